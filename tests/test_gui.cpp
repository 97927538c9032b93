// cartrw gui's server in process: its real handlers over loopback HTTP,
// with the core on the simulated host and the emulator behind drive D:.
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "cartridge/digest.h"
#include "cartrw/command.h"
#include "fixture.h"
#include "gui/gui.h"
#include "host/host.h"
#include "jobs/dat_library.h"
#include "jobs/job.h"
#include "jobs/update.h"
#include "jobs/write.h"
#include "support/host_sim.h"
#include "support/test_cartridges.h"
#include "updater/entry.h"

using nlohmann::json;

namespace {

std::string crc_hex(const std::vector<std::uint8_t>& bytes) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", crc32_of(bytes.data(), bytes.size()));
    return text;
}

class GuiServerTest : public DeviceTest {
   protected:
    GuiServer* server = nullptr;
    std::vector<std::uint8_t> rom = test_sfc(0x100000, "GUI TEST");

    // The device the server finds on D:.
    virtual EmuConfig device_config() {
        EmuConfig config = emu_config(EmuFamily::kSfc, "305");
        config.cartridge = rom;
        return config;
    }

    // How the server is started: any port, any device, dumps here.
    virtual GuiSettings server_settings() { return GuiSettings{}; }

    void SetUp() override {
        DeviceTest::SetUp();
        unsetenv("CARTRW_DAT");
        attach(device_config());
        server = gui_start(server_settings());
        ASSERT_NE(server, nullptr);
        // The first look at the drive map finds and identifies the device.
        for (int i = 0; i < 100 && state()["devices"].empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(state()["devices"].size(), 1U);
    }

    void TearDown() override {
        if (server != nullptr)
            gui_stop(server);
    }

    std::string port() const { return std::to_string(gui_port(server)); }
    std::string own_host() const { return "127.0.0.1:" + port(); }
    std::string own_origin() const { return "http://127.0.0.1:" + port(); }
    std::string cookie() const { return "cartrw-" + port() + "=" + gui_secret(server); }

    httplib::Headers page_headers() const {
        return {{"Host", own_host()}, {"Cookie", cookie()}, {"Origin", own_origin()}};
    }

    httplib::Result get(const std::string& path, const httplib::Headers& headers) {
        httplib::Client client("127.0.0.1", gui_port(server));
        return client.Get(path, headers);
    }

    httplib::Result post(const std::string& path, const std::string& body,
                         const httplib::Headers& headers, const char* type = "application/json") {
        httplib::Client client("127.0.0.1", gui_port(server));
        return client.Post(path, headers, body, type);
    }

    json state() {
        const httplib::Result result = get("/api/state", page_headers());
        if (!result || result->status != 200)
            return json::object();
        return json::parse(result->body, nullptr, false);
    }

    // Starts a task from the page and returns its record once it is done.
    json run_task(const std::string& path, const std::string& body,
                  const char* type = "application/json") {
        const httplib::Result started = post(path, body, page_headers(), type);
        EXPECT_TRUE(started);
        if (!started)
            return nullptr;
        EXPECT_EQ(started->status, 202) << started->body;
        EXPECT_TRUE(gui_wait_idle(server, 10000));
        const json now = state();
        return now["task"]["record"];
    }
};

TEST_F(GuiServerTest, TheFirstLookIdentifiesTheDeviceAndItsCartridge) {
    const json now = state();
    const json& device = now["devices"][0];
    EXPECT_EQ(device["drive"], "D:");
    EXPECT_EQ(device["identity"], "SFC_PCB02_FW305");
    EXPECT_EQ(device["family"], "SFC");
    EXPECT_EQ(device["state"], "no update for it here");
    const json& cartridge = now["cartridges"]["D"];
    EXPECT_EQ(cartridge["status"], 0);
    EXPECT_EQ(cartridge["title"], "GUI TEST");
    bool titled = false;
    for (const json& line : cartridge["lines"])
        titled = titled || (line["key"] == "Title" && line["value"] == "GUI TEST");
    EXPECT_TRUE(titled) << cartridge.dump();
    // The device's identity was read once: listing and identifying it are
    // the same start-up.
    std::size_t identity_reads = 0;
    for (const std::string& exchange : exchange_log())
        identity_reads += exchange.rfind("read K-PORTAL.DMP 32768+", 0) == 0;
    EXPECT_EQ(identity_reads, 1U);
}

TEST_F(GuiServerTest, AnIdleServerReadsNoDevice) {
    const std::size_t events = device.events.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // two looks at the drive map
    state();
    EXPECT_EQ(device.events.size(), events);
}

// Each refusal answers before anything reaches the device.
struct Refusal {
    const char* name;
    const char* method;
    const char* path;
    bool secret;
    const char* host;    // null: the server's own; "" none
    const char* origin;  // null: the page's own; "" none
    int status;
};

TEST_F(GuiServerTest, RefusedRequestsReachNoDevice) {
    const std::string other_port = "127.0.0.1:" + std::to_string(gui_port(server) + 1);
    const Refusal kRefusals[] = {
        {"no secret", "GET", "/api/state", false, nullptr, nullptr, 403},
        {"no secret, dump", "POST", "/api/dump", false, nullptr, nullptr, 403},
        {"no secret, page", "GET", "/", false, nullptr, nullptr, 403},
        {"no secret, script", "GET", "/app.js", false, nullptr, nullptr, 403},
        {"wrong secret in the address", "GET", "/?s=00", false, nullptr, nullptr, 403},
        {"rebound name", "POST", "/api/dump", true, "attacker.example", nullptr, 403},
        {"rebound name with the port", "GET", "/api/state", true, "evil.test:PORT", nullptr, 403},
        {"another port", "GET", "/api/state", true, "OTHER", nullptr, 403},
        {"foreign origin", "POST", "/api/dump", true, nullptr, "http://evil.test", 403},
        {"origin of another port", "POST", "/api/dump", true, nullptr, "OTHER", 403},
        {"no origin", "POST", "/api/dump", true, nullptr, "", 403},
        {"null origin", "POST", "/api/quit", true, nullptr, "null", 403},
        {"GET on dump", "GET", "/api/dump", true, nullptr, nullptr, 405},
        {"GET on quit", "GET", "/api/quit", true, nullptr, nullptr, 405},
        {"GET on info", "GET", "/api/info", true, nullptr, nullptr, 405},
        {"a file this run did not write", "GET", "/download/0", true, nullptr, nullptr, 404},
        {"a bad drive", "POST", "/api/info", true, nullptr, nullptr, 400},
    };
    const std::size_t events = device.events.size();
    const std::size_t commands = device.commands.size();
    for (const Refusal& r : kRefusals) {
        httplib::Headers headers;
        std::string host = r.host == nullptr ? own_host() : r.host;
        if (host == "OTHER")
            host = other_port;
        if (host.find("PORT") != std::string::npos)
            host.replace(host.find("PORT"), 4, port());
        headers.emplace("Host", host);
        if (r.secret)
            headers.emplace("Cookie", cookie());
        std::string origin = r.origin == nullptr ? own_origin() : r.origin;
        if (origin == "OTHER")
            origin = "http://" + other_port;
        if (!origin.empty())
            headers.emplace("Origin", origin);
        const std::string body = std::string(r.name) == "a bad drive" ? R"({"drive":"A"})" : "{}";
        const httplib::Result result =
            std::string(r.method) == "GET" ? get(r.path, headers) : post(r.path, body, headers);
        ASSERT_TRUE(result) << r.name;
        EXPECT_EQ(result->status, r.status) << r.name << ": " << result->body;
        // Every answer carries the page's protections, and no CORS.
        EXPECT_NE(
            result->get_header_value("Content-Security-Policy").find("frame-ancestors 'none'"),
            std::string::npos)
            << r.name;
        EXPECT_EQ(result->get_header_value("X-Content-Type-Options"), "nosniff") << r.name;
        EXPECT_FALSE(result->has_header("Access-Control-Allow-Origin")) << r.name;
    }
    EXPECT_FALSE(gui_quit_asked(server));
    EXPECT_TRUE(gui_wait_idle(server, 1000));
    EXPECT_EQ(device.events.size(), events);
    EXPECT_EQ(device.commands.size(), commands);
}

TEST_F(GuiServerTest, OversizedUploadsAreRefusedUnread) {
    const std::string dump((64U << 20) + 513, '\0');  // one past a copier-headed 64 MiB ROM
    const httplib::Result check =
        post("/api/check?name=big.sfc", dump, page_headers(), "application/octet-stream");
    ASSERT_TRUE(check);
    EXPECT_EQ(check->status, 413);
    const std::string dat((64U << 20) + 1, ' ');  // one past the largest DAT read
    const httplib::Result added =
        post("/api/dat?name=big.dat", dat, page_headers(), "application/octet-stream");
    ASSERT_TRUE(added);
    EXPECT_EQ(added->status, 413);
    EXPECT_TRUE(state()["task"].is_null());
    EXPECT_TRUE(sim_local_files().empty());
}

TEST_F(GuiServerTest, TheAddressSetsTheKeyInAStrictCookie) {
    httplib::Client client("127.0.0.1", gui_port(server));
    const httplib::Result opened =
        client.Get("/?s=" + gui_secret(server), httplib::Headers{{"Host", own_host()}});
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->status, 303);
    EXPECT_EQ(opened->get_header_value("Location"), "/");
    EXPECT_EQ(opened->get_header_value("Set-Cookie"),
              cookie() + "; Path=/; HttpOnly; SameSite=Strict");
    EXPECT_EQ(opened->get_header_value("Cache-Control"), "no-store");  // it carries the key
    EXPECT_EQ(gui_address(server), "http://127.0.0.1:" + port() + "/?s=" + gui_secret(server));
    EXPECT_GE(gui_secret(server).size(), 32U);  // 128 bits at least, in hex
    // localhost is the same server.
    const httplib::Result page = get("/", {{"Host", "localhost:" + port()}, {"Cookie", cookie()}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<script src=\"/app.js\""), std::string::npos);
    EXPECT_EQ(page->body.find("<script>"), std::string::npos);  // no inline script
}

TEST_F(GuiServerTest, DumpRecordHasTheVerdictTheFileAndItsDownload) {
    const json record = run_task("/api/dump", R"({"drive":"D","passes":2})");
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record["status"], 0) << record.dump();
    EXPECT_EQ(record["status_text"], "done");
    EXPECT_EQ(record["trust"], "checks passed");  // no DAT here; its own checksum agrees
    EXPECT_TRUE(record["partial"].is_null());
    EXPECT_EQ(record["crc32"], crc_hex(rom));
    EXPECT_EQ(record["file"], "GUI TEST.sfc");
    EXPECT_EQ(record["size"], rom.size());
    ASSERT_EQ(sim_local_files().count("GUI TEST.sfc"), 1U);
    EXPECT_TRUE(sim_local_files()["GUI TEST.sfc"] == rom);
    const httplib::Result download = get(record["download"].get<std::string>(), page_headers());
    ASSERT_TRUE(download);
    EXPECT_EQ(download->status, 200);
    EXPECT_TRUE(std::vector<std::uint8_t>(download->body.begin(), download->body.end()) == rom);
    // Sent as GUI%20TEST.sfc; the test's client decodes header values.
    EXPECT_EQ(download->get_header_value("Content-Disposition"),
              "attachment; filename*=UTF-8''GUI TEST.sfc");
    // The lines are dump's own, the summary among them.
    bool summary = false;
    for (const json& line : record["lines"])
        summary = summary || (line["key"] == "" && line["value"] == test_summary(rom));
    EXPECT_TRUE(summary) << record.dump();
}

TEST_F(GuiServerTest, ANameTakenByOtherBytesIsAskedAboutBeforeTheLongRead) {
    // An earlier dump of another revision, whose own checks pass.
    const std::vector<std::uint8_t> earlier = test_sfc(0x80000, "GUI TEST");
    sim_local_files()["GUI TEST.sfc"] = earlier;
    // What reading the header alone takes, as info does.
    std::uint64_t read = device.data_reads;
    run_task("/api/info", R"({"drive":"D"})");
    const std::uint64_t header_reads = device.data_reads - read;
    read = device.data_reads;
    // The answer names the task, for the page that asked to answer its question.
    const httplib::Result started = post("/api/dump", R"({"drive":"D"})", page_headers());
    ASSERT_TRUE(started);
    ASSERT_EQ(started->status, 202);
    ASSERT_TRUE(gui_wait_idle(server, 10000));
    const json now = state();
    EXPECT_EQ(json::parse(started->body)["id"], now["task"]["id"]);
    const json asked = now["task"]["record"];
    EXPECT_EQ(asked["asked"], true) << asked.dump();
    EXPECT_EQ(asked["there"]["file"], "GUI TEST.sfc");
    EXPECT_EQ(asked["there"]["bytes"], earlier.size());
    EXPECT_EQ(asked["there"]["trust"], "checks passed");
    EXPECT_TRUE(asked["there"]["modified"].is_number());
    EXPECT_EQ(device.data_reads - read, header_reads);  // the header, not the ROM
    EXPECT_TRUE(sim_local_files()["GUI TEST.sfc"] == earlier);
    // The choices: each answer as the page gives it, then what is in the folder.
    const struct {
        const char* existing;
        const char* file;  // the record's
        bool kept;         // the earlier file is still there
    } kChoices[] = {
        {"keep both", "GUI TEST (2).sfc", true},
        {"keep both", "GUI TEST (2).sfc", true},  // the same bytes there: kept as it is
        {"replace", "GUI TEST.sfc", false},
    };
    for (const auto& c : kChoices) {
        read = device.data_reads;
        const json record =
            run_task("/api/dump", std::string(R"({"drive":"D","existing":")") + c.existing + "\"}");
        EXPECT_EQ(record["status"], 0) << record.dump();
        EXPECT_EQ(record["file"], c.file) << c.existing;
        EXPECT_GT(device.data_reads - read, header_reads) << c.existing;  // and the ROM
        EXPECT_TRUE(sim_local_files()[c.file] == rom) << c.existing;
        EXPECT_EQ(sim_local_files()["GUI TEST.sfc"] == earlier, c.kept) << c.existing;
    }
    EXPECT_EQ(sim_local_files().count("GUI TEST (3).sfc"), 0U);
    const httplib::Result bad =
        post("/api/dump", R"({"drive":"D","existing":"merge"})", page_headers());
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
}

// A dump held part way through its long read (past its first progress): a
// cartridge of four 1 MiB reads.
class HeldDumpTest : public GuiServerTest {
   protected:
    HeldDumpTest() { rom = test_sfc(0x400000, "GUI TEST"); }

    void SetUp() override {
        GuiServerTest::SetUp();
        sim_hold_data_reads(true);
        const httplib::Result started = post("/api/dump", R"({"drive":"D"})", page_headers());
        ASSERT_TRUE(started);
        ASSERT_EQ(started->status, 202);
        ASSERT_TRUE(sim_wait_read_held(5000));
        for (int i = 0; i < 64 && !read_under_way(); ++i) {
            sim_let_reads_pass(1);
            ASSERT_TRUE(sim_wait_read_held(5000));
        }
        ASSERT_TRUE(read_under_way());
    }

    void TearDown() override {
        sim_hold_data_reads(false);
        GuiServerTest::TearDown();
    }

    bool read_under_way() {
        const json task = state()["task"];
        return task.contains("progress") && task["progress"]["done"].get<std::uint64_t>() > 0;
    }
};

TEST_F(HeldDumpTest, EveryPageSeesTheRunningDumpAndASecondTaskIsRefusedAsBusy) {
    const std::size_t commands = device.commands.size();
    // Two pages (another tab, a reload) see the same running dump.
    for (int page = 0; page < 2; ++page) {
        const json task = state()["task"];
        EXPECT_EQ(task["kind"], "dump");
        EXPECT_EQ(task["running"], true);
        EXPECT_EQ(task["progress"]["total"], rom.size()) << task.dump();
        EXPECT_FALSE(task.contains("record"));
    }
    const struct {
        const char* path;
        const char* body;
    } kStarts[] = {{"/api/dump", R"({"drive":"D"})"},   {"/api/info", R"({"drive":"D"})"},
                   {"/api/check?name=x.sfc", "bytes"},  {"/api/dat?name=x.dat", "<datafile/>"},
                   {"/api/update", R"({"drive":"D"})"}, {"/api/write?drive=D&name=x.sfc", "bytes"}};
    for (const auto& start : kStarts) {
        const httplib::Result refused = post(start.path, start.body, page_headers());
        ASSERT_TRUE(refused) << start.path;
        EXPECT_EQ(refused->status, 409) << start.path;
        EXPECT_NE(refused->body.find("busy"), std::string::npos) << refused->body;
    }
    EXPECT_EQ(device.commands.size(), commands);  // nothing reached the device
    sim_hold_data_reads(false);
    ASSERT_TRUE(gui_wait_idle(server, 10000));
    const json record = state()["task"]["record"];
    EXPECT_EQ(record["status"], 0) << record.dump();
    EXPECT_TRUE(sim_local_files()["GUI TEST.sfc"] == rom);
}

TEST_F(HeldDumpTest, StoppingTheServerCancelsTheDumpAndLeavesNoFile) {
    std::thread stopping([this] { gui_stop(server); });
    for (int i = 0; i < 500 && !host_interrupted(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(host_interrupted());
    sim_hold_data_reads(false);  // the read under way ends; the next piece sees the stop
    stopping.join();
    server = nullptr;
    EXPECT_TRUE(sim_local_files().empty());
}

TEST_F(HeldDumpTest, CancelStopsTheDumpLeavingNoFileAndTheServerServing) {
    const httplib::Result cancelled = post("/api/cancel", "{}", page_headers());
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->status, 200);
    sim_hold_data_reads(false);  // the read under way ends; the next piece sees the cancel
    ASSERT_TRUE(gui_wait_idle(server, 10000));
    const json record = state()["task"]["record"];
    EXPECT_EQ(record["status"], 130) << record.dump();
    EXPECT_EQ(record["message"], "read interrupted");
    EXPECT_TRUE(sim_local_files().empty());
    EXPECT_FALSE(host_interrupted());  // the page goes on: only the dump stopped
    // Nothing to cancel now; the next dump runs whole.
    const httplib::Result idle = post("/api/cancel", "{}", page_headers());
    ASSERT_TRUE(idle);
    EXPECT_EQ(idle->status, 409);
    EXPECT_EQ(run_task("/api/dump", R"({"drive":"D"})")["status"], 0);
}

TEST_F(GuiServerTest, AFailedDumpSaysWhyAndLeavesNoFile) {
    device.faults.vanish_after = device.exchanges + 4;  // within the dump's start or its read
    const json record = run_task("/api/dump", R"({"drive":"D"})");
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record["status"], 1) << record.dump();
    EXPECT_FALSE(record["message"].get<std::string>().empty()) << record.dump();
    EXPECT_FALSE(record.contains("download"));
    EXPECT_TRUE(sim_local_files().empty());
}

TEST_F(GuiServerTest, ADatAddedOnThePageNamesTheDump) {
    const std::string sha_text = digest_hex(digest_of(rom.data(), rom.size()).sha1);
    const std::string dat =
        "<?xml version=\"1.0\"?>\n<datafile><header><name>Page Set</name></header>"
        "<game name=\"Gui Test (World)\"><rom name=\"Gui Test (World).sfc\" size=\"" +
        std::to_string(rom.size()) + "\" crc=\"" + crc_hex(rom) + "\" sha1=\"" + sha_text +
        "\"/></game></datafile>\n";
    const json added = run_task("/api/dat?name=page.dat", dat, "application/octet-stream");
    EXPECT_EQ(added["status"], 0) << added.dump();
    EXPECT_EQ(state()["dats"], json::array({"Page Set"}));
    const json record = run_task("/api/dump", R"({"drive":"D"})");
    EXPECT_EQ(record["dat"]["match"], "match") << record.dump();
    EXPECT_EQ(record["dat"]["game"], "Gui Test (World)");
    EXPECT_EQ(record["file"], "GUI TEST.sfc");  // the title's name, as dump without --rename
    // Asked to, the dump takes the DAT's name for the file.
    const json renamed = run_task("/api/dump", R"({"drive":"D","rename":true})");
    EXPECT_EQ(renamed["status"], 0) << renamed.dump();
    EXPECT_EQ(renamed["file"], "Gui Test (World).sfc");
    EXPECT_TRUE(sim_local_files()["Gui Test (World).sfc"] == rom);
    const httplib::Result refused =
        post("/api/dump", R"({"drive":"D","rename":"yes"})", page_headers());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    // A file checked on the page is looked up too.
    std::string bytes(rom.begin(), rom.end());
    const json checked = run_task("/api/check?name=x.sfc", bytes, "application/octet-stream");
    EXPECT_EQ(checked["status"], 0) << checked.dump();
    EXPECT_EQ(checked["crc32"], crc_hex(rom));
    EXPECT_EQ(checked["dat"]["match"], "match");
}

TEST_F(GuiServerTest, CheckedFilesGiveCheckReportAndItsStatus) {
    std::vector<std::uint8_t> bad = rom;
    bad[0x23456] ^= 0x10;
    const json record = run_task("/api/check?name=bad.sfc", std::string(bad.begin(), bad.end()),
                                 "application/octet-stream");
    EXPECT_EQ(record["status"], 3) << record.dump();
    EXPECT_EQ(record["message"], "'bad.sfc' does not match the cartridge's own checksum");
    EXPECT_EQ(record["passed"], false);
    const json none = run_task("/api/check?name=notes.txt", "hello", "application/octet-stream");
    EXPECT_EQ(none["status"], 1);
    EXPECT_NE(none["message"].get<std::string>().find("the extension names no family"),
              std::string::npos);
    EXPECT_TRUE(sim_local_files().empty());  // an upload is never written anywhere
}

TEST_F(GuiServerTest, APortInUseIsRefusedWithExitOne) {
    // Another server on the port (here: a second cartrw gui) keeps it; the
    // new one neither shares it nor starts.
    std::string said;
    JobEvents events;
    events.context = &said;
    events.message = [](void* context, int, const std::string& text, bool) {
        *static_cast<std::string*>(context) += text + "\n";
    };
    const JobReport before = job_report_begin(events, nullptr);
    GuiSettings taken;
    taken.port = gui_port(server);
    EXPECT_EQ(gui_start(taken), nullptr);
    EXPECT_EQ(gui_run(taken, false), 1);
    job_report_end(before);
    EXPECT_NE(said.find("cannot serve the page on 127.0.0.1:" + port() + ": the port is in use"),
              std::string::npos)
        << said;
    EXPECT_EQ(sim_console(), "");  // no address was printed
}

// True when this machine has an IPv6 loopback to bind.
bool has_ipv6_loopback() {
    httplib::Server probe;
    return probe.bind_to_any_port("::1") > 0;
}

TEST_F(GuiServerTest, TheIpv6LoopbackAtTheSamePortIsThisServer) {
    if (!has_ipv6_loopback())
        GTEST_SKIP() << "no IPv6 loopback here";
    httplib::Client client("::1", gui_port(server));
    const httplib::Result answer =
        client.Get("/api/state", {{"Host", "[::1]:" + port()}, {"Cookie", cookie()}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(json::parse(answer->body)["devices"].size(), 1U);
}

TEST_F(GuiServerTest, APortWhoseIpv6LoopbackIsHeldIsNotServed) {
    if (!has_ipv6_loopback())
        GTEST_SKIP() << "no IPv6 loopback here";
    // Another process listening on [::1]:PORT would be sent the key by a
    // browser that opens localhost:PORT.
    httplib::Server other;
    const int held = other.bind_to_any_port("::1");
    ASSERT_GT(held, 0);
    GuiSettings named;
    named.port = held;
    JobOutcome said;
    JobOutcome* const before = job_keep_in(&said);
    EXPECT_EQ(gui_start(named), nullptr);
    job_keep_in(before);
    EXPECT_NE(said.message.find(":" + std::to_string(held) + ": the port is in use"),
              std::string::npos)
        << said.message;
    // Left to choose, the server takes a port that is free on both.
    const GuiSettings any_port;
    GuiServer* chosen = gui_start(any_port);
    ASSERT_NE(chosen, nullptr);
    EXPECT_NE(gui_port(chosen), held);
    gui_stop(chosen);
}

TEST_F(GuiServerTest, TheAddressGoesToStandardOutputBeforeAnyTaskRuns) {
    // Printed before the server's threads start: the first look at the
    // drives starts each device with the print route moved to standard
    // error, and the address must not go there with it.
    gui_stop(server);
    server = nullptr;
    GuiSettings settings;
    settings.announce = true;
    GuiServer* other = gui_start(settings);
    ASSERT_NE(other, nullptr);
    const std::string address = gui_address(other);
    // The first look at the drives (a device started) has run by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    gui_stop(other);
    EXPECT_EQ(sim_console().substr(0, address.size() + 1), address + "\n") << sim_console();
    EXPECT_EQ(sim_error_text().find("http://"), std::string::npos) << sim_error_text();
}

// ----- writes

std::string as_body(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// What the emulated cartridge holds now from `address`.
std::vector<std::uint8_t> cartridge_bytes(const EmuDevice& device, std::uint32_t address,
                                          std::size_t count) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < count; ++i) {
        const auto at = device.cartridge.find(address + static_cast<std::uint32_t>(i));
        bytes.push_back(at == device.cartridge.end() ? 0 : at->second);
    }
    return bytes;
}

TEST_F(GuiServerTest, AWriteFromThePageIsReadBackAndVerified) {
    const std::vector<std::uint8_t> patch = test_body(3000, 0x40);
    // "rom": where the family's ROM starts (SFC: 0); else the address given.
    const struct {
        const char* address;
        std::uint32_t at;
        const char* shown;
    } kCases[] = {{"rom", 0, "0x0"}, {"0x12000", 0x12000, "0x12000"}, {"4096", 4096, "0x1000"}};
    for (const auto& c : kCases) {
        const json record =
            run_task(std::string("/api/write?drive=D&name=patch.bin&address=") + c.address,
                     as_body(patch), "application/octet-stream");
        ASSERT_TRUE(record.is_object()) << c.address;
        EXPECT_EQ(record["status"], 0) << record.dump();
        EXPECT_EQ(record["verified"], true);
        EXPECT_EQ(record["family"], "SFC");
        EXPECT_EQ(record["address"], c.at);
        EXPECT_EQ(record["size"], patch.size());
        EXPECT_EQ(record["lines"].back()["value"],
                  std::string("3000 bytes written at ") + c.shown + " and verified\n");
        EXPECT_TRUE(cartridge_bytes(device, c.at, patch.size()) == patch) << c.address;
    }
    EXPECT_TRUE(sim_local_files().empty());  // the file is never written anywhere
}

TEST_F(GuiServerTest, AWriteThatDoesNotReadBackSaysWhereAndHowMuch) {
    device.config.mask_rom = true;  // a ROM board: the writes change nothing
    std::vector<std::uint8_t> patch = test_sfc(0x100000, "GUI TEST");
    patch.resize(0x2000);
    for (std::size_t i = 0x1000; i < 0x1010; ++i) patch[i] ^= 0x5A;  // 16 bytes other than the ROM
    const json record = run_task("/api/write?drive=D&name=patch.sfc&address=rom", as_body(patch),
                                 "application/octet-stream");
    EXPECT_EQ(record["status"], 1) << record.dump();
    EXPECT_EQ(record["verified"], false);
    EXPECT_EQ(record["differing"], 16);
    EXPECT_EQ(record["first_difference"], 0x1000);
    EXPECT_EQ(record["message"], "verify failed: 16 of 8192 bytes differ, the first at 0x1000");
}

TEST_F(GuiServerTest, AWriteConfirmedForOneCartridgeIsRefusedOnAnother) {
    const std::vector<std::uint8_t> patch = test_body(0x100, 0x41);
    const std::string confirmed = state()["cartridges"]["D"]["fingerprint"];
    const std::string path = "/api/write?drive=D&name=patch.bin&expect=" + confirmed;
    // Swapped in the same slot between two looks at the drives.
    device.config.cartridge = test_sfc(0x100000, "OTHER GAME");
    const std::size_t commands = device.commands.size();
    const json refused = run_task(path, as_body(patch), "application/octet-stream");
    EXPECT_EQ(refused["status"], 1) << refused.dump();
    EXPECT_EQ(refused["message"],
              "the cartridge in D: is not the one this write was confirmed for ('GUI TEST'): "
              "nothing was written (look at the cartridge again, then write)");
    EXPECT_EQ(refused["written"], 0);
    // The init sector and the header's bank selects only: no SFC byte write.
    for (std::size_t i = commands; i < device.commands.size(); ++i)
        EXPECT_NE(device.commands[i].operation(), 0x03);
    EXPECT_TRUE(device.cartridge.empty());
    // Looked at again, the other cartridge is the one confirmed and written.
    const json info = run_task("/api/info", R"({"drive":"D"})");
    EXPECT_EQ(info["title"], "OTHER GAME");
    EXPECT_NE(info["fingerprint"], confirmed);
    const json written = run_task(
        "/api/write?drive=D&name=patch.bin&expect=" + info["fingerprint"].get<std::string>(),
        as_body(patch), "application/octet-stream");
    EXPECT_EQ(written["status"], 0) << written.dump();
    EXPECT_TRUE(cartridge_bytes(device, 0, patch.size()) == patch);
    // The key itself must be the cartridge's.
    const httplib::Result bad = post("/api/write?drive=D&name=x.bin&expect=nothex!!", "x",
                                     page_headers(), "application/octet-stream");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
}

TEST_F(GuiServerTest, WritesTheDeviceCannotMakeAreRefusedBeforeAnyCommand) {
    const struct {
        const char* name;
        const char* path;
        std::size_t bytes;
        int status;
        const char* error;  // the 4xx answer's, or the record's message
    } kCases[] = {
        {"past the space", "/api/write?drive=D&name=big.bin&address=0xFFFF00", 0x200, 2,
         "SFC cartridges are written below 0x1000000 only (ADDRESS + size of 'big.bin')"},
        {"empty file", "/api/write?drive=D&name=empty.bin", 0, 1,
         "'empty.bin' is empty: nothing to write"},
        {"bad address", "/api/write?drive=D&name=x.bin&address=-1", 16, 400,
         "address: rom, or a number (decimal or 0x hex)"},
        {"no drive", "/api/write?name=x.bin", 16, 400, "give the drive"},
        {"over 16 MiB", "/api/write?drive=D&name=x.bin", kWriteMaxFile + 1, 413,
         "the file is over 16 MiB, the widest space written"},
    };
    for (const auto& c : kCases) {
        const std::size_t commands = device.commands.size();
        const std::string body(c.bytes, 'x');
        if (c.status >= 400) {
            const httplib::Result refused =
                post(c.path, body, page_headers(), "application/octet-stream");
            ASSERT_TRUE(refused) << c.name;
            EXPECT_EQ(refused->status, c.status) << c.name;
            EXPECT_EQ(json::parse(refused->body, nullptr, false)["error"], c.error) << c.name;
            EXPECT_EQ(device.commands.size(), commands) << c.name;
            continue;
        }
        const json record = run_task(c.path, body, "application/octet-stream");
        EXPECT_EQ(record["status"], c.status) << c.name;
        EXPECT_EQ(record["message"], c.error) << c.name;
        // Only the device's start-up (its init sector) reached it; no write.
        for (std::size_t i = commands; i < device.commands.size(); ++i)
            EXPECT_EQ(device.commands[i].operation(), 0x01) << c.name;
    }
}

// An NES device: its dumps hold the PRG only and carry no checksum.
class NesGuiTest : public GuiServerTest {
   protected:
    EmuConfig device_config() override {
        EmuConfig config = emu_config(EmuFamily::kNes, "305");
        config.cartridge = test_body(0x8000, 7);
        config.cartridge_address = 0x8000;
        return config;
    }
};

TEST_F(NesGuiTest, AnNesDumpWithoutADatIsNotVerifiedAndNotWhole) {
    const json record = run_task("/api/dump", R"({"drive":"D"})");
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record["status"], 0) << record.dump();
    EXPECT_EQ(record["trust"], "not verified");
    EXPECT_EQ(record["checks"], 0);
    EXPECT_EQ(record["partial"],
              "PRG only (0x8000-0xFFFF): an iNES file would need the CHR data too");
}

// A GB device: the page offers no write, and a write asked anyway is refused
// with the command line's words.
class GbGuiTest : public GuiServerTest {
   protected:
    EmuConfig device_config() override {
        EmuConfig config = emu_config(EmuFamily::kGb, "305");
        config.cartridge = test_gb(0x8000, "GB TEST");
        return config;
    }
};

TEST_F(GbGuiTest, TheDeviceCannotWriteGbCartridges) {
    const json now = state();
    EXPECT_TRUE(now["devices"][0]["write"].is_null()) << now["devices"][0].dump();
    EXPECT_EQ(now["devices"][0]["updatable"], false);
    const std::vector<std::string> start_up = command_list(device);
    const std::size_t before = start_up.size();
    const json record =
        run_task("/api/write?drive=D&name=x.gb", "0123456789", "application/octet-stream");
    EXPECT_EQ(record["status"], 1) << record.dump();
    EXPECT_EQ(record["message"], "GB cartridges cannot be written from this device");
    // Only the device's two init sectors again, as its first start-up sent.
    const std::vector<std::string> sent = command_list(device);
    ASSERT_EQ(sent.size(), before + 2);
    EXPECT_EQ(sent[before], start_up[0]);
    EXPECT_EQ(sent[before + 1], start_up[1]);
}

// ----- the firmware update

struct UpdateCase {
    const char* name;
    bool bootloader;  // found in its bootloader instead of at revision 302
    EmuLeave leave;
};

EmuConfig update_config(const UpdateCase& c) {
    EmuConfig config = emu_config(EmuFamily::kNes, "302");
    config.bootloader = c.bootloader;
    config.leave_on_reboot = c.leave;
    return config;
}

// The page's log as the simulated console renders a transcript.
std::string rendered_log(const json& log) {
    Transcript out;
    for (const json& entry : log) {
        const std::string tone = entry["tone"];
        const std::string text = entry["text"];
        if (tone == "success") {
            out.green(text);
        } else if (tone == "error") {
            out.red(text);
        } else {
            out.plain(text);
        }
    }
    return out.str();
}

// An NES device to update from the page. Before the server starts, cartfw
// itself updates the same device (a twin in the same state), for the
// transcript, commands and sleeps the page's update must repeat.
class GuiUpdateTest : public GuiServerTest, public ::testing::WithParamInterface<UpdateCase> {
   protected:
    std::string cartfw_console;
    std::vector<std::string> cartfw_commands;
    std::vector<std::uint32_t> cartfw_sleeps;

    virtual UpdateCase update_case() { return GetParam(); }

    EmuConfig device_config() override { return update_config(update_case()); }

    void SetUp() override {
        DeviceTest::SetUp();
        EmuDevice twin;
        emu_init(twin, device_config());
        sim_attach_device('D', &twin);
        run_entry();
        cartfw_console = sim_console();
        const std::string prompt = "press any key to exit.\n";
        ASSERT_EQ(cartfw_console.substr(cartfw_console.size() - prompt.size()), prompt);
        cartfw_console.resize(cartfw_console.size() - prompt.size());
        cartfw_commands = command_list(twin);
        cartfw_sleeps = sim_sleeps();
        GuiServerTest::SetUp();
    }
};

TEST_P(GuiUpdateTest, ThePageRunsCartfwsUpdateAndShowsItsTranscript) {
    const json found = state()["devices"][0];
    EXPECT_EQ(found["updatable"], true);
    EXPECT_EQ(found["state"], update_case().bootloader ? "in its bootloader" : "update available");
    const std::size_t first_look = device.commands.size();
    const json record = run_task("/api/update", R"({"drive":"D"})");
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record["status"], 0) << record.dump();
    EXPECT_EQ(record["end"], "updated");
    EXPECT_EQ(record["after"]["state"], "current") << record.dump();
    EXPECT_EQ(record["after"]["revision"], "305");
    // The log is what cartfw prints, in order and in its colours; none of it
    // reached the console.
    const json task = state()["task"];
    EXPECT_EQ(rendered_log(task["log"]), cartfw_console);
    EXPECT_EQ(sim_console(), "");
    // The same commands and the same sleeps, then a look for the device
    // once it has rebooted.
    const std::vector<std::string> sent = command_list(device);
    ASSERT_GE(sent.size(), first_look + cartfw_commands.size());
    EXPECT_EQ(std::vector<std::string>(
                  sent.begin() + static_cast<long>(first_look),
                  sent.begin() + static_cast<long>(first_look + cartfw_commands.size())),
              cartfw_commands);
    const std::vector<std::uint32_t> slept = sim_sleeps();
    ASSERT_GE(slept.size(), cartfw_sleeps.size());
    EXPECT_EQ(std::vector<std::uint32_t>(slept.begin(),
                                         slept.begin() + static_cast<long>(cartfw_sleeps.size())),
              cartfw_sleeps);
    // Every block ended right, and the device list says so.
    EXPECT_TRUE(std::equal(device.flash.begin(), device.flash.end(), pristine_image().begin()));
    EXPECT_FALSE(device.bootloader);
    EXPECT_EQ(current_image(), pristine_image());
    EXPECT_EQ(task["progress"]["done"], 20);
    EXPECT_EQ(task["progress"]["verb"], "blocks");
    EXPECT_EQ(state()["devices"][0]["state"], "current");
    // Current now: a second update is refused and sends nothing but start-up.
    const json again = run_task("/api/update", R"({"drive":"D"})");
    EXPECT_EQ(again["status"], kExitCurrent) << again.dump();
    EXPECT_EQ(again["status_text"], "nothing to update");
    EXPECT_EQ(again["message"], "the firmware on D: is current (revision 305): nothing to update");
    EXPECT_EQ(again["ran"], false);
}

INSTANTIATE_TEST_SUITE_P(Devices, GuiUpdateTest,
                         ::testing::Values(UpdateCase{"Revision302", false, EmuLeave::kNever},
                                           UpdateCase{"Bootloader", true, EmuLeave::kNever},
                                           UpdateCase{"LeavesAtOnceOnReboot", false,
                                                      EmuLeave::kNow}),
                         [](const auto& info) { return std::string(info.param.name); });

// An update held at a sleep: at block 19's wait after its erase.
class HeldUpdateTest : public GuiUpdateTest {
   protected:
    UpdateCase update_case() override { return {"Revision302", false, EmuLeave::kNever}; }

    std::vector<std::uint8_t> old_flash;

    void SetUp() override {
        GuiUpdateTest::SetUp();
        old_flash.assign(device.flash.begin(), device.flash.end());
        sim_hold_sleeps(true);
        const httplib::Result started = post("/api/update", R"({"drive":"D"})", page_headers());
        ASSERT_TRUE(started);
        ASSERT_EQ(started->status, 202);
        // The boot flag's 1 s and the reboot's 5 s; then block 19's erase wait.
        for (int sleep = 0; sleep < 2; ++sleep) {
            ASSERT_TRUE(sim_wait_read_held(5000));
            sim_let_reads_pass(1);
        }
        ASSERT_TRUE(sim_wait_read_held(5000));
    }

    void TearDown() override {
        sim_hold_sleeps(false);
        GuiUpdateTest::TearDown();
    }

    bool block_is_right(std::size_t block) const {
        return std::equal(device.flash.begin() + static_cast<long>(1024 * block),
                          device.flash.begin() + static_cast<long>(1024 * (block + 1)),
                          pristine_image().begin() + static_cast<long>(1024 * block));
    }
    bool block_is_old(std::size_t block) const {
        return std::equal(device.flash.begin() + static_cast<long>(1024 * block),
                          device.flash.begin() + static_cast<long>(1024 * (block + 1)),
                          old_flash.begin() + static_cast<long>(1024 * block));
    }

    // Block 19 finished, written and verified; the rest as they were but
    // block 0, erased; the device still in its bootloader.
    void expect_stopped_after_block_19() {
        EXPECT_TRUE(device.bootloader);
        EXPECT_TRUE(block_is_right(19));
        for (std::size_t b = 1; b < 19; ++b) EXPECT_TRUE(block_is_old(b)) << "block " << b;
        EXPECT_TRUE(std::all_of(device.flash.begin(), device.flash.begin() + 1024,
                                [](std::uint8_t byte) { return byte == 0xFF; }));
        EXPECT_EQ(current_image(), pristine_image());
    }
};

TEST_F(HeldUpdateTest, EveryPageSeesTheUpdateAndAnInterruptWaitsForTheBlock) {
    // A reload (or another tab) sees the update going on, its log so far.
    for (int page = 0; page < 2; ++page) {
        const json task = state()["task"];
        EXPECT_EQ(task["kind"], "update");
        EXPECT_EQ(task["running"], true);
        EXPECT_EQ(task["progress"]["total"], 20) << task.dump();
        const std::string last = task["log"].back()["text"];
        EXPECT_EQ(last.rfind("Update block 19 (", 0), 0U) << last;  // begun, not yet verified
        EXPECT_EQ(last.back(), '\r') << last;
    }
    const httplib::Result refused = post("/api/update", R"({"drive":"D"})", page_headers());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 409);
    // Ctrl-C or Quit now: block 19 is finished, no other block begun.
    sim_set_interrupted(true);
    sim_hold_sleeps(false);
    ASSERT_TRUE(gui_wait_idle(server, 10000));
    const json task = state()["task"];
    const json& record = task["record"];
    EXPECT_EQ(record["status"], 130) << record.dump();
    EXPECT_EQ(record["end"], "stopped");
    EXPECT_EQ(record["after"]["state"], "in its bootloader");
    EXPECT_EQ(task["log"].back()["tone"], "error");
    EXPECT_EQ(task["log"].back()["text"],
              "\nUpdate stopped after 1 of 20 blocks: the device stays in its bootloader; "
              "update it again\n");
    expect_stopped_after_block_19();
    // The next update from the page finishes it.
    sim_set_interrupted(false);
    const json again = run_task("/api/update", R"({"drive":"D"})");
    EXPECT_EQ(again["status"], 0) << again.dump();
    EXPECT_TRUE(std::equal(device.flash.begin(), device.flash.end(), pristine_image().begin()));
    EXPECT_FALSE(device.bootloader);
}

TEST_F(HeldUpdateTest, StoppingTheServerLetsTheBlockBeingWrittenFinish) {
    // A page waiting for news when Quit comes hears how the update ended.
    const std::uint64_t since = state()["version"];
    json heard;
    std::thread waiting([this, since, &heard] {
        // As the page does: each answer's version is the next question's.
        for (std::uint64_t version = since;;) {
            const httplib::Result answer =
                get("/api/state?since=" + std::to_string(version), page_headers());
            if (!answer || answer->status != 200)
                return;
            heard = json::parse(answer->body, nullptr, false);
            if (!heard["task"]["running"].get<bool>())
                return;
            version = heard["version"];
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::thread stopping([this] { gui_stop(server); });
    for (int i = 0; i < 500 && !host_interrupted(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(host_interrupted());
    sim_hold_sleeps(false);
    stopping.join();
    waiting.join();
    server = nullptr;
    expect_stopped_after_block_19();
    EXPECT_EQ(heard["task"]["record"]["end"], "stopped") << heard.dump();
    EXPECT_EQ(heard["devices"][0]["state"], "in its bootloader");
    EXPECT_NE(sim_error_text().find("cartrw: stopping the firmware update once the block being "
                                    "written is done; keep the device plugged in\n"),
              std::string::npos)
        << sim_error_text();
}

// ----- the DAT library on the page

class LibraryGuiTest : public GuiServerTest {
   protected:
    GuiSettings server_settings() override {
        sim_set_disk(test_temp_dir());
        sim_set_user_data(test_temp_dir() + "data");
        GuiSettings settings;
        settings.library = dat_library_folder();
        return settings;
    }
    ~LibraryGuiTest() override { test_temp_cleanup(); }
};

// DATs added on the page go into the library (several at once, a zip too),
// are listed with their version, looked up by the dump, removed on request,
// and a dump's report is offered.
TEST_F(LibraryGuiTest, AddsListsUsesAndRemovesDats) {
    const std::string dat = test_dat("Page Library", {{"Gui Test (World)", "g.sfc", rom}});
    const std::string other = test_dat("Other Set", {{"Other", "o.sfc", test_body(64, 1)}});
    // Two files in one multipart form.
    httplib::MultipartFormDataItems items = {{"file", dat, "page.dat", "application/octet-stream"},
                                             {"file", other, "other.xml", "text/xml"}};
    httplib::Headers headers = page_headers();
    httplib::Client client("127.0.0.1", gui_port(server));
    const httplib::Result started = client.Post("/api/dat", headers, items);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->status, 202) << started->body;
    EXPECT_TRUE(gui_wait_idle(server, 10000));
    const json added = state()["task"]["record"];
    EXPECT_EQ(added["status"], 0) << added.dump();
    const json library = state()["library"];
    ASSERT_EQ(library.size(), 2u) << library.dump();
    EXPECT_EQ(library[0]["name"], "Other Set");
    EXPECT_EQ(library[1]["name"], "Page Library");
    EXPECT_EQ(library[1]["roms"], 1);
    EXPECT_EQ(library[1]["origin"], "page.dat");

    const json dumped = run_task("/api/dump", R"({"drive":"D"})");
    EXPECT_EQ(dumped["dat"]["match"], "match") << dumped.dump();
    EXPECT_EQ(dumped["dat"]["dat"], "Page Library");
    ASSERT_TRUE(dumped.contains("report")) << dumped.dump();
    const httplib::Result report = get(dumped["report"].get<std::string>(), headers);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->status, 200);
    EXPECT_EQ(report->body.rfind("Dump report\n", 0), 0u) << report->body;
    EXPECT_NE(report->body.find("DAT:       Gui Test (World) (Page Library)\n"), std::string::npos);

    const json removed = run_task("/api/dat/remove", R"({"name":"Other Set"})");
    EXPECT_EQ(removed["status"], 0) << removed.dump();
    EXPECT_EQ(state()["library"].size(), 1u);
    const json rebuilt = run_task("/api/dat/rebuild", "{}");
    EXPECT_EQ(rebuilt["status"], 0) << rebuilt.dump();
    EXPECT_EQ(state()["library"].size(), 1u);
    // The next start finds it there.
    EXPECT_EQ(dat_library_list(dat_library_folder()).dats.size(), 1u);
}

// ----- started from the desktop

// A page started from the desktop, whose idle limit is short here.
class DesktopGuiTest : public GuiServerTest {
   protected:
    GuiSettings server_settings() override {
        GuiSettings settings = gui_desktop_settings();
        settings.idle_ms = 300;
        return settings;
    }

    // Whether the server gives up within `milliseconds`.
    bool idle_within(int milliseconds) {
        for (int waited = 0; waited < milliseconds; waited += 20) {
            if (gui_idle_over(server))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return gui_idle_over(server);
    }
};

TEST_F(DesktopGuiTest, DumpsGoToCartridgeDumpsInTheDocumentsMadeWhenFirstUsed) {
    const GuiSettings desktop = gui_desktop_settings();
    EXPECT_EQ(desktop.folder, "Documents/Cartridge dumps");
    EXPECT_EQ(desktop.idle_ms, 60000);
    const std::string shown = state()["folder"];
    EXPECT_EQ(shown.substr(shown.size() - std::string("/Documents/Cartridge dumps").size()),
              "/Documents/Cartridge dumps");
    EXPECT_EQ(sim_local_files().count("Documents/Cartridge dumps/"), 0U);  // not made yet
    const json record = run_task("/api/dump", R"({"drive":"D"})");
    EXPECT_EQ(record["status"], 0) << record.dump();
    EXPECT_EQ(sim_local_files().count("Documents/Cartridge dumps/"), 1U);
    EXPECT_TRUE(sim_local_files()["Documents/Cartridge dumps/GUI TEST.sfc"] == rom);
}

TEST_F(DesktopGuiTest, TheConsoleWindowSaysWhereThePageIsAndHowItStops) {
    gui_stop(server);
    server = nullptr;
    GuiSettings settings = gui_desktop_settings();
    settings.announce = true;
    GuiServer* other = gui_start(settings);
    ASSERT_NE(other, nullptr);
    const std::string address = gui_address(other);
    gui_stop(other);
    const std::string said = sim_console();
    EXPECT_EQ(said.substr(0, address.size() + 1), address + "\n") << said;
    EXPECT_NE(said.find("Closing this window stops it, as does the page's Quit button or a "
                        "minute with no page open. Dumps go to "),
              std::string::npos)
        << said;
    EXPECT_EQ(said.substr(said.size() - std::string("/Documents/Cartridge dumps\n").size()),
              "/Documents/Cartridge dumps\n");
}

TEST_F(DesktopGuiTest, AFileWhereTheFolderWouldBeFailsTheDumpInWords) {
    sim_local_files()["Documents/Cartridge dumps"] = {1, 2, 3};
    const json record = run_task("/api/dump", R"({"drive":"D"})");
    EXPECT_EQ(record["status"], 1) << record.dump();
    const std::string message = record["message"];
    EXPECT_EQ(message.rfind("cannot make the folder ", 0), 0U) << message;
    EXPECT_NE(message.find("Cartridge dumps: File exists"), std::string::npos) << message;
}

TEST_F(DesktopGuiTest, TheServerEndsOnlyWithNoPageOpenAndNoTaskRunning) {
    // A page waiting for news keeps it.
    std::thread waiting([this] {
        httplib::Client client("127.0.0.1", gui_port(server));
        client.set_read_timeout(30, 0);
        const json now = state();
        client.Get("/api/state?since=" + std::to_string(now["version"].get<std::uint64_t>()),
                   page_headers());
    });
    EXPECT_FALSE(idle_within(900));
    // A dump under way keeps it too; its end (a change) answers the page.
    sim_hold_data_reads(true);
    ASSERT_EQ(post("/api/dump", R"({"drive":"D"})", page_headers())->status, 202);
    waiting.join();
    ASSERT_TRUE(sim_wait_read_held(5000));
    EXPECT_FALSE(idle_within(900));
    sim_hold_data_reads(false);
    ASSERT_TRUE(gui_wait_idle(server, 10000));
    // No page and no task: it gives up.
    EXPECT_TRUE(idle_within(5000));
}

TEST_F(GuiServerTest, AServerStartedFromAConsoleNeverGivesUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_FALSE(gui_idle_over(server));
}

// cartrw with no arguments: the page, as from the desktop, when its console
// is its own (Explorer started it); the usage in a command prompt.
struct GuiCall {
    int calls = 0;
    int port = -1;
    bool open_browser = false;
    bool desktop = false;
};
GuiCall g_gui_call;

int record_gui(int port, const DeviceChoice&, bool open_browser, bool desktop) {
    g_gui_call = {g_gui_call.calls + 1, port, open_browser, desktop};
    return 0;
}

TEST(CartrwStart, NoArgumentsInAConsoleOfItsOwnServeThePageAsFromTheDesktop) {
    const struct {
        bool own_console;
        std::vector<std::string> args;
        int status;
        int calls;
        bool desktop;
    } kCases[] = {{true, {}, 0, 1, true},
                  {false, {}, 2, 0, false},
                  {true, {"gui", "--no-browser"}, 0, 1, false},
                  {false, {"gui", "--desktop"}, 0, 1, true},
                  {false, {"info", "--desktop"}, 2, 0, false}};
    for (const auto& c : kCases) {
        sim_reset();
        sim_set_own_console(c.own_console);
        g_gui_call = {};
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "cartrw");
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        EXPECT_EQ(cartrw_main(static_cast<int>(args.size()), argv.data(), record_gui), c.status)
            << ::testing::PrintToString(c.args) << sim_error_text();
        EXPECT_EQ(g_gui_call.calls, c.calls) << ::testing::PrintToString(c.args);
        if (c.calls == 1) {
            EXPECT_EQ(g_gui_call.desktop, c.desktop) << ::testing::PrintToString(c.args);
            EXPECT_EQ(g_gui_call.open_browser, c.args.size() != 2 || c.args[1] != "--no-browser");
        }
    }
    EXPECT_EQ(sim_error_text(), "cartrw: --desktop is for gui only\nTry 'cartrw --help'.\n");
}

TEST_F(GuiServerTest, StoppingAServerAtOnceNeverHangs) {
    // A Quit or Ctrl-C in the first instant: the listening loop may not
    // have begun yet.
    for (int i = 0; i < 20; ++i) {
        GuiServer* other = gui_start(GuiSettings{});
        ASSERT_NE(other, nullptr);
        gui_stop(other);
    }
}

TEST_F(GuiServerTest, QuitFromThePageIsAsked) {
    const httplib::Result quit = post("/api/quit", "{}", page_headers());
    ASSERT_TRUE(quit);
    EXPECT_EQ(quit->status, 200);
    EXPECT_TRUE(gui_quit_asked(server));
}

}  // namespace
