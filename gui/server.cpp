#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "cartfw_version.h"
#include "cartridge/cartridge.h"
#include "gui/guarded_server.h"
#include "gui/gui.h"
#include "gui/page_files.h"
#include "gui/request_gate.h"
#include "gui/server_state.h"
#include "gui/tasks.h"
#include "host/std_print.h"
#include "jobs/check.h"
#include "jobs/dat.h"
#include "jobs/dat_library.h"
#include "jobs/device.h"
#include "jobs/dump.h"
#include "jobs/record_json.h"
#include "jobs/update.h"
#include "jobs/write.h"

namespace {

// A path's text as UTF-8 on every host.
std::string utf8_of(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

// A file name for Content-Disposition's filename*: UTF-8, every byte but
// letters, digits and ".-_" as %XX (RFC 5987).
std::string disposition_name(const std::string& name) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || byte == '.' || byte == '-' || byte == '_') {
            out += c;
        } else {
            out += '%';
            out += kDigits[byte >> 4];
            out += kDigits[byte & 15];
        }
    }
    return out;
}

std::string hex_of(const unsigned char* bytes, std::size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

void reply_json(httplib::Response& res, const json& body, int status = 200) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace),
                    "application/json; charset=utf-8");
}

void busy(httplib::Response& res) {
    reply_json(res, {{"error", "busy: another task is running; wait for it to end"}}, 409);
}

// The device a request names: "E" from its body, else the one --drive gave.
bool device_of(GuiServer& gui, const json& body, DeviceChoice* device, std::string* why) {
    *device = gui.settings.device;
    if (body.is_object() && body.contains("drive") && body["drive"].is_string()) {
        const std::string drive = body["drive"].get<std::string>();
        if (drive.size() != 1 || drive[0] < 'D' || drive[0] > 'Z') {
            *why = "no such drive";
            return false;
        }
        if (device->letter != 0 && device->letter != drive[0]) {
            *why = "this page serves the drive given with --drive only";
            return false;
        }
        device->letter = drive[0];
        device->named = drive;
    }
    return true;
}

json parsed_body(const httplib::Request& req) {
    if (req.body.empty())
        return json::object();
    return json::parse(req.body, nullptr, false);
}

void routes(GuiServer& gui, httplib::Server& http) {
    http.set_pre_routing_handler([&gui](const httplib::Request& req, httplib::Response& res) {
        return gate_screen(gui, req, res);
    });

    for (std::size_t i = 0; i < kPageFileCount; ++i) {
        const PageFile& file = kPageFiles[i];
        const std::string path = std::string(file.path) == "/index.html" ? "/" : file.path;
        http.Get(path, [&file](const httplib::Request&, httplib::Response& res) {
            res.set_header("Cache-Control", "no-store");
            res.set_content(reinterpret_cast<const char*>(file.bytes), file.size, file.type);
        });
    }

    http.Get("/api/state", [&gui](const httplib::Request& req, httplib::Response& res) {
        std::uint64_t since = 0;
        if (req.has_param("since"))
            since = std::strtoull(req.get_param_value("since").c_str(), nullptr, 10);
        // The answer waits for news, or ends when its page has gone.
        const Clock::time_point until = Clock::now() + std::chrono::seconds(kLongPollSeconds);
        std::unique_lock<std::mutex> lock(gui.mutex);
        ++gui.polls;
        bool gone = false;
        while (gui.version <= since && !gui.ended && Clock::now() < until) {
            gui.changed.wait_for(lock, kGoneCheckEvery);
            lock.unlock();
            gone = gate_client_gone();
            lock.lock();
            if (gone)
                break;
        }
        --gui.polls;
        gui.last_seen = Clock::now();
        if (gone)
            return gate_refuse(res, 410, "the page that asked has gone");
        gui.served = std::max(gui.served, gui.version);
        if (gui.ended)
            gui.changed.notify_all();  // the stop waits for this
        reply_json(res, state_json(gui));
    });

    http.Post("/api/dump", [&gui](const httplib::Request& req, httplib::Response& res) {
        const json body = parsed_body(req);
        DeviceChoice device;
        std::string why;
        if (body.is_discarded() || !device_of(gui, body, &device, &why))
            return reply_json(res, {{"error", why.empty() ? "not JSON" : why}}, 400);
        unsigned passes = 1;
        if (body.contains("passes")) {
            if (!body["passes"].is_number_unsigned() || body["passes"].get<unsigned>() < 1 ||
                body["passes"].get<unsigned>() > 3)
                return reply_json(res, {{"error", "passes: 1 to 3"}}, 400);
            passes = body["passes"].get<unsigned>();
        }
        // As dump's --rename: a DAT's name for a cartridge it lists.
        bool rename = false;
        if (body.contains("rename")) {
            if (!body["rename"].is_boolean())
                return reply_json(res, {{"error", "rename: true or false"}}, 400);
            rename = body["rename"].get<bool>();
        }
        // A file there with other bytes: asked about before the read
        // ("ask", the page's first try), replaced, or kept beside the new one.
        DumpExisting existing = DumpExisting::kAsk;
        if (body.contains("existing")) {
            const json& given = body["existing"];
            if (given == "replace")
                existing = DumpExisting::kReplace;
            else if (given == "keep both")
                existing = DumpExisting::kKeepBoth;
            else if (given != "ask")
                return reply_json(res, {{"error", "existing: ask, replace or keep both"}}, 400);
        }
        // The task's number: the page that asked answers its question.
        const std::uint64_t id = start_task(gui, "dump", [&gui, device, passes, rename, existing] {
            return dump_task(gui, device, passes, rename, existing);
        });
        if (id == 0)
            return busy(res);
        reply_json(res, {{"started", "dump"}, {"id", id}}, 202);
    });

    http.Post("/api/info", [&gui](const httplib::Request& req, httplib::Response& res) {
        const json body = parsed_body(req);
        DeviceChoice device;
        std::string why;
        if (body.is_discarded() || !device_of(gui, body, &device, &why) || device.letter == 0)
            return reply_json(res, {{"error", why.empty() ? "give the drive" : why}}, 400);
        if (!start_task(gui, "info", [&gui, device] { return info_task(gui, device); }))
            return busy(res);
        reply_json(res, {{"started", "info"}}, 202);
    });

    http.Post("/api/update", [&gui](const httplib::Request& req, httplib::Response& res) {
        const json body = parsed_body(req);
        DeviceChoice device;
        std::string why;
        if (body.is_discarded() || !device_of(gui, body, &device, &why) || device.letter == 0)
            return reply_json(res, {{"error", why.empty() ? "give the drive" : why}}, 400);
        if (!start_task(
                gui, "update", [&gui, device] { return update_task(gui, device); }, true))
            return busy(res);
        reply_json(res, {{"started", "update"}}, 202);
    });

    // The file's bytes as the body; ?drive=E&address=rom (where the ROM
    // starts) or a number, &name= the file's name.
    http.Post("/api/write", [&gui](const httplib::Request& req, httplib::Response& res) {
        if (req.body.size() > kWriteMaxFile)
            return reply_json(res, {{"error", "the file is over 16 MiB, the widest space written"}},
                              413);
        json target = json::object();
        if (req.has_param("drive"))
            target["drive"] = req.get_param_value("drive");
        DeviceChoice device;
        std::string why;
        if (!device_of(gui, target, &device, &why) || device.letter == 0)
            return reply_json(res, {{"error", why.empty() ? "give the drive" : why}}, 400);
        const std::string address_text =
            req.has_param("address") ? req.get_param_value("address") : "rom";
        const bool at_rom = address_text == "rom";
        std::uint64_t address = 0;
        if (!at_rom && !parse_operand(address_text.c_str(), OperandKind::kAddress, &address))
            return reply_json(res, {{"error", "address: rom, or a number (decimal or 0x hex)"}},
                              400);
        auto bytes = std::make_shared<std::vector<std::uint8_t>>(req.body.begin(), req.body.end());
        WriteRequest request;
        request.device = device;
        request.name = req.has_param("name") ? req.get_param_value("name") : "upload";
        request.at_rom = at_rom;
        request.address = address;
        // &expect=: the fingerprint of the cartridge the page's dialog named.
        if (req.has_param("expect")) {
            const std::string expect = req.get_param_value("expect");
            char* end = nullptr;
            request.fingerprint =
                static_cast<std::uint32_t>(std::strtoul(expect.c_str(), &end, 16));
            if (expect.size() != 8 || end != expect.c_str() + 8)
                return reply_json(res, {{"error", "expect: the cartridge's 8 hex digits"}}, 400);
            request.confirmed = true;
            std::lock_guard<std::mutex> lock(gui.mutex);
            const json& known = gui.cartridges.value(std::string(1, device.letter), json::object());
            if (known.value("fingerprint", json(nullptr)) == expect &&
                !known.value("title", std::string()).empty())
                request.named = "'" + known["title"].get<std::string>() + "'";
        }
        if (!start_task(
                gui, "write",
                [&gui, request, bytes]() mutable {
                    request.bytes = bytes.get();
                    return write_task(gui, request);
                },
                true))
            return busy(res);
        reply_json(res, {{"started", "write"}}, 202);
    });

    // Files come as the request's body, named by ?name=: read into memory,
    // never written anywhere.
    const auto upload = [&gui](const char* kind, std::uint64_t limit, const char* limit_text) {
        return [&gui, kind, limit, limit_text](const httplib::Request& req,
                                               httplib::Response& res) {
            if (req.body.size() > limit)
                return reply_json(res, {{"error", std::string("the file is over ") + limit_text}},
                                  413);
            // Several files come as a multipart form, each named by its filename.
            auto files = std::make_shared<Uploads>();
            if (req.is_multipart_form_data()) {
                for (const auto& [field, file] : req.files)
                    files->emplace_back(
                        file.filename.empty() ? field : file.filename,
                        std::vector<std::uint8_t>(file.content.begin(), file.content.end()));
                if (files->empty())
                    return reply_json(res, {{"error", "no file in the form"}}, 400);
            } else {
                files->emplace_back(req.has_param("name") ? req.get_param_value("name") : "upload",
                                    std::vector<std::uint8_t>(req.body.begin(), req.body.end()));
            }
            for (const auto& file : *files) {
                if (file.second.size() > limit)
                    return reply_json(
                        res, {{"error", "'" + file.first + "' is over " + limit_text}}, 413);
            }
            const std::string what = kind;
            const bool started = start_task(gui, what, [&gui, what, files] {
                if (what == "dat")
                    return dat_files_task(gui, *files);
                return files->size() == 1
                           ? check_task(gui, files->front().first, files->front().second)
                           : check_files_task(gui, *files);
            });
            if (!started)
                return busy(res);
            reply_json(res, {{"started", what}}, 202);
        };
    };
    http.Post("/api/check", upload("check", kCheckMaxUpload, "64 MiB, larger than any cartridge"));
    http.Post("/api/dat", upload("dat", kDatMaxFile, "64 MiB, the largest DAT read"));
    http.Post("/api/dat/remove", [&gui](const httplib::Request& req, httplib::Response& res) {
        const json body = json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("name") || !body["name"].is_string())
            return reply_json(res, {{"error", "give the name of a DAT"}}, 400);
        if (gui.settings.library.empty())
            return reply_json(res, {{"error", "there is no DAT library here"}}, 400);
        const std::string name = body["name"];
        if (!start_task(gui, "dat", [&gui, name] { return dat_remove_task(gui, name); }))
            return busy(res);
        reply_json(res, {{"started", "dat"}}, 202);
    });

    http.Post("/api/dat/rebuild", [&gui](const httplib::Request&, httplib::Response& res) {
        if (gui.settings.library.empty())
            return reply_json(res, {{"error", "there is no DAT library here"}}, 400);
        if (!start_task(gui, "dat", [&gui] { return dat_rebuild_task(gui); }))
            return busy(res);
        reply_json(res, {{"started", "dat"}}, 202);
    });

    // This run's dump reports, by their number, as text files.
    http.Get(R"(/report/(\d+))", [&gui](const httplib::Request& req, httplib::Response& res) {
        std::pair<std::string, std::string> report;
        {
            std::lock_guard<std::mutex> lock(gui.mutex);
            const std::size_t index = std::strtoull(req.matches[1].str().c_str(), nullptr, 10);
            if (index >= gui.reports.size())
                return gate_refuse(res, 404, "no such report from this run");
            report = gui.reports[index];
        }
        res.set_header("Content-Disposition",
                       "attachment; filename*=UTF-8''" + disposition_name(report.first));
        res.set_content(report.second, "text/plain; charset=utf-8");
    });

    // Stops a running dump between its pieces: nothing is written.
    http.Post("/api/cancel", [&gui](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(gui.mutex);
        if (!gui.task.running || gui.task.kind != "dump")
            return reply_json(res, {{"error", "no dump is running"}}, 409);
        gui.cancel = true;
        reply_json(res, {{"cancelled", "dump"}});
    });

    http.Post("/api/quit", [&gui](const httplib::Request&, httplib::Response& res) {
        {
            std::lock_guard<std::mutex> lock(gui.mutex);
            gui.quit = true;
            touch(gui);
        }
        reply_json(res, {{"quit", true}});
    });

    // Only files this run wrote, by their number.
    http.Get(R"(/download/(\d+))", [&gui](const httplib::Request& req, httplib::Response& res) {
        std::string path;
        {
            std::lock_guard<std::mutex> lock(gui.mutex);
            const std::size_t index = std::strtoull(req.matches[1].str().c_str(), nullptr, 10);
            if (index < gui.written.size())
                path = gui.written[index];
        }
        std::vector<std::uint8_t> bytes;
        if (path.empty() || job_read_file(path, kCheckMaxUpload, &bytes) != FileRead::kOk)
            return gate_refuse(res, 404, "no such file from this run");
        const std::string name = job_base_name(path);
        res.set_header("Content-Disposition",
                       "attachment; filename*=UTF-8''" + disposition_name(name));
        res.set_content(reinterpret_cast<const char*>(bytes.data()), bytes.size(),
                        "application/octet-stream");
    });
}

// The headers, limits and routes of one of the page's servers.
void configure(GuiServer& gui, GuardedServer& http) {
    http.set_default_headers(gate_headers());
    // The port is this run's alone. The library's default lets another
    // socket share it (SO_REUSEPORT on Linux; SO_REUSEADDR on Windows, which
    // there even takes a port from a listener): a second server would start
    // and half the page's requests go to it.
    http.set_socket_options([](socket_t sock) {
        int yes = 1;
#ifdef _WIN32
        setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
                   sizeof yes);
#else
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
    });
    routes(gui, http);
}

// Binds 127.0.0.1 and, when the system has an IPv6 loopback, [::1] at the
// same port: a process that held [::1]:PORT would otherwise be sent the key
// by a browser that opens localhost:PORT. A port whose [::1] is taken is
// given up for another (or refused, when --port named it). Said when none.
bool bind_ports(GuiServer& gui) {
    const int wanted = gui.settings.port;
    const int probe = gui.http6.bind_to_any_port("::1");
    gui.http6.unbind();
    const bool has6 = probe > 0;
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int port = wanted == 0 ? gui.http.bind_to_any_port("127.0.0.1")
                         : gui.http.bind_to_port("127.0.0.1", wanted) ? wanted
                                                                      : -1;
        if (port <= 0)
            break;
        if (!has6 || gui.http6.bind_to_port("::1", port)) {
            gui.port = port;
            gui.serves6 = has6;
            return true;
        }
        gui.http.unbind();
        if (wanted != 0)
            break;
    }
    if (wanted == 0)
        job_say(kExitFailed, "cannot serve the page on 127.0.0.1: no port was free");
    else
        job_say(kExitFailed,
                "cannot serve the page on 127.0.0.1:%d: the port is in use (give another "
                "with --port, or leave --port out and the system picks one)",
                wanted);
    return false;
}

}  // namespace

GuiSettings gui_desktop_settings() {
    GuiSettings settings;
    const std::string documents = host_documents_folder();
    settings.folder = job_path_in(documents.empty() ? "." : documents, kGuiDumpFolderName);
    settings.idle_ms = kGuiDesktopIdleMs;
    settings.desktop = true;
    return settings;
}

GuiServer* gui_start(const GuiSettings& settings) {
    auto* gui = new GuiServer;
    gui->settings = settings;
    gui->last_seen = Clock::now();  // the browser opened has its minute too
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::absolute(settings.folder, error);
    gui->folder_shown = job_shown(error ? settings.folder : utf8_of(folder.lexically_normal()));
    while (gui->folder_shown.size() > 1 &&
           std::string(host_path_separators()).find(gui->folder_shown.back()) !=
               std::string::npos &&
           gui->folder_shown[gui->folder_shown.size() - 2] != ':')
        gui->folder_shown.pop_back();
    // DATs from CARTRW_DAT that cannot be used are said on the console and
    // on the page.
    JobOutcome loaded;
    JobOutcome* const before = job_keep_in(&loaded);
    const int status = dat_load({}, &gui->dat, &gui->dat_used);
    job_keep_in(before);
    if (status != kExitOk) {
        delete gui;
        return nullptr;
    }
    gui->dat_warnings = loaded.warnings;
    gui->dat_names = page_dat_names(*gui, &gui->dat_warnings, &gui->library);
    unsigned char secret[kSecretBytes];
    if (!host_random_bytes(secret, sizeof secret)) {
        job_say(kExitFailed, "the system gave no random bytes for the page's key");
        delete gui;
        return nullptr;
    }
    gui->secret = hex_of(secret, sizeof secret);
    configure(*gui, gui->http);
    configure(*gui, gui->http6);
    if (!bind_ports(*gui)) {
        delete gui;
        return nullptr;
    }
    gui->cookie_name = "cartrw-" + std::to_string(gui->port);
    if (settings.announce) {
        const std::string started =
            gui_address(gui) + "\n" +
            (settings.desktop
                 ? "The page opens in your browser (if it does not, open the address above). "
                   "Closing this window stops it, as does the page's Quit button or a minute "
                   "with no page open. Dumps go to "
                 : "Serving the page until Ctrl-C or its Quit button; dumps go to ") +
            gui->folder_shown + "\n";
        host_print_text(started.data(), started.size());
    }
    gui->listener = std::thread([gui] { gui->http.listen_after_bind(); });
    if (gui->serves6)
        gui->listener6 = std::thread([gui] { gui->http6.listen_after_bind(); });
    gui->watcher = std::thread(watch, gui);
    return gui;
}

int gui_port(const GuiServer* server) {
    return server->port;
}

const std::string& gui_secret(const GuiServer* server) {
    return server->secret;
}

std::string gui_address(const GuiServer* server) {
    return "http://127.0.0.1:" + std::to_string(server->port) + "/?s=" + server->secret;
}

bool gui_quit_asked(GuiServer* server) {
    std::lock_guard<std::mutex> lock(server->mutex);
    return server->quit;
}

bool gui_idle_over(GuiServer* server) {
    std::lock_guard<std::mutex> lock(server->mutex);
    return server->settings.idle_ms > 0 && !server->task.running && server->polls == 0 &&
           Clock::now() - server->last_seen >= std::chrono::milliseconds(server->settings.idle_ms);
}

bool gui_wait_idle(GuiServer* server, int milliseconds) {
    std::unique_lock<std::mutex> lock(server->mutex);
    return server->changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                    [server] { return !server->task.running; });
}

void gui_stop(GuiServer* server) {
    bool news = false;  // a task was running: how it ended is news for the pages
    {
        std::lock_guard<std::mutex> lock(server->mutex);
        server->stopping = true;
        news = server->task.running;
        if (server->task.running) {
            host_raise_interrupt();  // the task stops between pieces and removes its file
            if (server->task.kind == "update") {
                const std::string text =
                    "cartrw: stopping the firmware update once the block being written is "
                    "done; keep the device plugged in\n";
                host_error_text(text.data(), text.size());
            }
        }
        server->changed.notify_all();
    }
    // Pages waiting for news hear how the task ended (an update stopped
    // after its block, the device as it is then) before the server goes.
    if (server->worker.joinable())
        server->worker.join();
    {
        // An open page is given a moment to fetch that news.
        std::unique_lock<std::mutex> lock(server->mutex);
        server->ended = true;
        server->changed.notify_all();
        if (news && server->served > 0)
            server->changed.wait_for(lock, kLastNewsWait,
                                     [server] { return server->served >= server->version; });
    }
    // The library's stop does nothing before its listening loop has begun,
    // which would then run for ever: a Quit or Ctrl-C in the first instant
    // waits for it to begin.
    for (int i = 0; i < 5000 && !server->http.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server->http.stop();
    if (server->listener.joinable())
        server->listener.join();
    if (server->serves6) {
        for (int i = 0; i < 5000 && !server->http6.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        server->http6.stop();
        server->listener6.join();
    }
    if (server->watcher.joinable())
        server->watcher.join();
    delete server;
}

namespace {

// The browser is sent the page's address through a file that only this user
// can read: given to the browser on its command line, the key would be seen
// by every local user where host_arguments_public. The file's path, or
// empty when it could not be written.
std::string write_launcher(const GuiServer& server) {
    const std::string data = host_user_data_folder();
    if (data.empty())
        return "";
    const std::string folder = job_path_in(data, "cartrw");
    const std::string path =
        job_path_in(folder, "page-" + std::to_string(gui_port(&server)) + ".html");
    // The address holds letters, digits and ":/.?=" only: nothing to escape.
    const std::string address = gui_address(&server);
    const std::string page =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"refresh\" content=\"0;url=" +
        address + "\">\n<title>cartrw</title></head>\n<body><p><a href=\"" + address +
        "\">Open the cartridge reader's page</a></p></body></html>\n";
    if (!job_make_folders(folder) ||
        !host_write_private_file(path.c_str(), page.data(), page.size()))
        return "";
    return path;
}

}  // namespace

int gui_run(const GuiSettings& settings, bool open_browser) {
    GuiSettings announced = settings;
    announced.announce = true;
    GuiServer* server = gui_start(announced);
    if (server == nullptr)
        return kExitFailed;
    // The server's threads now run the tasks, whose print route and events
    // are theirs: the console is written here through the host directly.
    const std::string address = gui_address(server);
    std::string launcher;
    if (open_browser) {
        // Where other users can read the browser's arguments, it is given
        // the launcher file instead of the address.
        if (host_arguments_public())
            launcher = write_launcher(*server);
        const std::string target = host_arguments_public() ? launcher : address;
        if (target.empty() || !host_open_browser(target.c_str())) {
            const std::string warning =
                "cartrw: warning: no browser could be opened: open the address above in "
                "yours\n";
            host_error_text(warning.data(), warning.size());
        }
    }
    while (!host_interrupted() && !gui_quit_asked(server) && !gui_idle_over(server)) {
        std::unique_lock<std::mutex> lock(server->mutex);
        server->changed.wait_for(lock, std::chrono::milliseconds(100));
    }
    gui_stop(server);
    if (!launcher.empty())
        host_remove(launcher.c_str());
    return kExitOk;
}
