/*
 * Screens every request before the routes see it, and supplies the headers set on every answer.
 * The Host header is checked first, then the key. A GET of "/" with ?s= trades the key for an
 * HttpOnly, SameSite=Strict cookie through a 303 redirect back to "/". Every other request must
 * carry that cookie and then counts as the page being seen under gui.mutex. After that, a POST
 * must come from a loopback origin, and /api/ paths other than /api/state take POST only.
 */
#include "gui/request_gate.h"

namespace {

// Exact match, port included, so "localhost" without the port or any other name is refused;
// "[::1]" is accepted only when the IPv6 listener serves.
bool host_allowed(const GuiServer& gui, const httplib::Request& req) {
    const std::string host = req.get_header_value("Host");
    const std::string port = std::to_string(gui.port);
    return host == "127.0.0.1:" + port || host == "localhost:" + port ||
           (gui.serves6 && host == "[::1]:" + port);
}

bool origin_allowed(const GuiServer& gui, const httplib::Request& req) {
    const std::string origin = req.get_header_value("Origin");
    const std::string port = std::to_string(gui.port);
    return origin == "http://127.0.0.1:" + port || origin == "http://localhost:" + port ||
           (gui.serves6 && origin == "http://[::1]:" + port);
}

// Walks the Cookie header one pair at a time: with cookie_name "cartrw-8080" and "a=1;
// cartrw-8080=ab", the "a=1" pair is skipped and "ab" is returned; empty when no pair matches.
std::string cookie_secret(const GuiServer& gui, const httplib::Request& req) {
    const std::string cookies = req.get_header_value("Cookie");
    const std::string wanted = gui.cookie_name + "=";
    std::size_t at = 0;
    while (at < cookies.size()) {
        while (at < cookies.size() && (cookies[at] == ' ' || cookies[at] == ';')) ++at;
        std::size_t end = cookies.find(';', at);
        if (end == std::string::npos)
            end = cookies.size();
        // The "=" in wanted keeps a longer name such as "cartrw-80801" from matching.
        if (cookies.compare(at, wanted.size(), wanted) == 0)
            return cookies.substr(at + wanted.size(), end - at - wanted.size());
        at = end;
    }
    return "";
}

// rfind at position 0 is a prefix test; /api/state is the long poll, fetched by GET.
bool is_state_change(const std::string& path) {
    return path.rfind("/api/", 0) == 0 && path != "/api/state";
}

}  // namespace

void gate_refuse(httplib::Response& res, int status, const char* why) {
    res.status = status;
    res.set_content(std::string(why) + "\n", "text/plain; charset=utf-8");
}

bool gate_same_secret(const std::string& given, const std::string& secret) {
    unsigned char differs = given.size() == secret.size() ? 0 : 1;
    for (std::size_t i = 0; i < secret.size(); ++i)
        differs |= static_cast<unsigned char>((i < given.size() ? given[i] : 0) ^ secret[i]);
    return differs == 0;
}

httplib::Headers gate_headers() {
    return {{"Content-Security-Policy",
             "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
             "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
            {"X-Content-Type-Options", "nosniff"},
            {"X-Frame-Options", "DENY"},
            {"Referrer-Policy", "no-referrer"}};
}

// Every request passes here before anything else is done with it.
httplib::Server::HandlerResponse gate_screen(GuiServer& gui, const httplib::Request& req,
                                             httplib::Response& res) {
    if (!host_allowed(gui, req)) {
        gate_refuse(res, 403, "forbidden: this server answers to 127.0.0.1 and localhost only");
        return httplib::Server::HandlerResponse::Handled;
    }
    // The address opened carries the secret once; the page keeps it in a
    // cookie that no script reads and no other site sends.
    if (req.path == "/" && req.method == "GET" && req.has_param("s")) {
        if (!gate_same_secret(req.get_param_value("s"), gui.secret)) {
            gate_refuse(res, 403, "forbidden: this address is not the one cartrw gui printed");
            return httplib::Server::HandlerResponse::Handled;
        }
        res.set_header("Set-Cookie",
                       gui.cookie_name + "=" + gui.secret + "; Path=/; HttpOnly; SameSite=Strict");
        // The key is in this answer's request: kept by no cache.
        res.set_header("Cache-Control", "no-store");
        res.set_redirect("/", 303);
        return httplib::Server::HandlerResponse::Handled;
    }
    if (!gate_same_secret(cookie_secret(gui, req), gui.secret)) {
        gate_refuse(res, 403,
                    "forbidden: open the address cartrw gui printed (it carries this run's key)");
        return httplib::Server::HandlerResponse::Handled;
    }
    {
        // Set only after the key checks, so refused requests do not hold off the idle stop.
        std::lock_guard<std::mutex> lock(gui.mutex);
        gui.last_seen = Clock::now();
    }
    // A POST with no Origin header is refused too.
    if (req.method == "POST" && !origin_allowed(gui, req)) {
        gate_refuse(res, 403, "forbidden: a request from another site");
        return httplib::Server::HandlerResponse::Handled;
    }
    if (is_state_change(req.path) && req.method != "POST") {
        res.set_header("Allow", "POST");
        gate_refuse(res, 405, "only POST changes anything");
        return httplib::Server::HandlerResponse::Handled;
    }
    // Unhandled passes the request on to the routes.
    return httplib::Server::HandlerResponse::Unhandled;
}
