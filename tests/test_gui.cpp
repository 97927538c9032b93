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
#include "fixture.h"
#include "gui/gui.h"
#include "host/host.h"
#include "jobs/job.h"
#include "support/host_sim.h"
#include "support/test_cartridges.h"

using nlohmann::json;

namespace {

std::string crc_hex(const std::vector<std::uint8_t>& bytes) {
    Crc32 crc;
    crc32_update(crc, bytes.data(), bytes.size());
    char text[9];
    std::snprintf(text, sizeof text, "%08x", crc32_final(crc));
    return text;
}

class GuiServerTest : public DeviceTest {
   protected:
    GuiServer* server = nullptr;
    std::vector<std::uint8_t> rom = test_sfc(0x100000, "GUI TEST");

    void SetUp() override {
        DeviceTest::SetUp();
        unsetenv("CARTRW_DAT");
        EmuConfig config = emu_config(EmuFamily::kSfc, "305");
        config.cartridge = rom;
        attach(config);
        const GuiSettings settings;  // any port, any device, dumps here
        server = gui_start(settings);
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
    EXPECT_EQ(device["state"], "not updated by cartfw");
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
    EXPECT_EQ(record["status_text"], "passed");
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
    } kStarts[] = {{"/api/dump", R"({"drive":"D"})"},
                   {"/api/info", R"({"drive":"D"})"},
                   {"/api/check?name=x.sfc", "bytes"},
                   {"/api/dat?name=x.dat", "<datafile/>"}};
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
    Sha1 sha;
    sha1_update(sha, rom.data(), rom.size());
    char sha_text[41];
    sha1_final(sha, sha_text);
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
    const JobEvents before = job_events();
    job_set_events(events);
    GuiSettings taken;
    taken.port = gui_port(server);
    EXPECT_EQ(gui_start(taken), nullptr);
    EXPECT_EQ(gui_run(taken, false), 1);
    job_set_events(before);
    EXPECT_NE(said.find("cannot serve the page on 127.0.0.1:" + port() + ": the port is in use"),
              std::string::npos)
        << said;
    EXPECT_EQ(sim_console(), "");  // no address was printed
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

TEST_F(GuiServerTest, QuitFromThePageIsAsked) {
    const httplib::Result quit = post("/api/quit", "{}", page_headers());
    ASSERT_TRUE(quit);
    EXPECT_EQ(quit->status, 200);
    EXPECT_TRUE(gui_quit_asked(server));
}

}  // namespace
