// cartrw --json: standard output carries one JSON document, the record the
// task returned (the page's fields) with "format" and "command"; messages,
// progress and the print layer's texts stay on standard error; a failure is
// a record too.
#include <nlohmann/json.hpp>

#include "cartridge/digest.h"
#include "cartrw_fixture.h"
#include "jobs/update.h"
#include "support/test_cartridges.h"

using nlohmann::json;

namespace {

class CartrwJson : public CartrwTest {
   protected:
    // Standard output as the one JSON document it must be.
    json document() const {
        // The raw bytes written to standard output. They are a separate capture from out(): a test
        // can see out() empty while these bytes hold the JSON record.
        const std::vector<std::uint8_t>& bytes = sim_stdout_bytes();
        const std::string text(bytes.begin(), bytes.end());
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        // The first newline must be the last character, so the document is exactly one line. For
        // example "{...}\n" passes, while "{\n...}\n" finds its first newline early and fails.
        EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line: " << text;
        // With no callback and exceptions turned off, nlohmann returns a discarded value for
        // invalid text instead of throwing. A broken document therefore fails the next check, and
        // the test goes on to report the text.
        const json parsed = json::parse(text, nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << text;
        return parsed;
    }

    void attach_gb(const std::string& title) {
        // A GB device that reports firmware revision "305" and holds a 0x8000-byte (32768) test
        // image whose header carries the given title.
        EmuConfig config = emu_config(EmuFamily::kGb, "305");
        config.cartridge = test_gb(0x8000, title);
        attach(config);
    }

    // Every record's own fields, with their types.
    static void expect_envelope(const json& record, const char* command, int status) {
        EXPECT_EQ(record["format"], 1);
        EXPECT_EQ(record["command"], command);
        // The status field holds the run's exit status, not a success flag. A --check that finds
        // an update records kExitUpdateAvailable here, not 0.
        EXPECT_EQ(record["status"], status);
        // These are type checks only: the values differ by command, but the failure table runs
        // this same check, so these keys appear on failure too.
        EXPECT_TRUE(record["status_text"].is_string());
        EXPECT_TRUE(record["message"].is_string());
        EXPECT_TRUE(record["warnings"].is_array());
        EXPECT_TRUE(record["lines"].is_array());
    }
};

TEST_F(CartrwJson, InfoGivesTheDeviceAndTheCartridgeAndPrintsNoLines) {
    attach_gb("JSON INFO");
    EXPECT_EQ(run({"info", "--json"}), kExitOk) << err();
    EXPECT_EQ(out(), "");  // the report lines are in the record only
    // Under --json the device's init line goes to standard error, and the console capture stays
    // empty.
    EXPECT_EQ(err(), "Init GBX_PCB02_FW305 OK\n");
    const json record = document();
    expect_envelope(record, "info", 0);
    EXPECT_EQ(record["title"], "JSON INFO");
    // attach() without a drive letter puts the device on D:, as the record shows.
    EXPECT_EQ(record["device"]["drive"], "D:");
    EXPECT_EQ(record["device"]["family"], "GB");
    EXPECT_EQ(record["device"]["identity"], "GBX_PCB02_FW305");
    // A GB device is not one the updater handles, so its state says that no update for it is here.
    EXPECT_EQ(record["device"]["state"], "no update for it here");
    EXPECT_TRUE(record["fingerprint"].is_string());
    // Each report line becomes a key/value object. The C++ "\\" is one backslash, so the value
    // reads D: (D:\).
    EXPECT_EQ(record["lines"][0], (json{{"key", "Drive"}, {"value", "D: (D:\\)"}}));
}

TEST_F(CartrwJson, ListGivesEveryDevice) {
    // The NES device at D: reports the old revision 302, which the first entry shows as updatable.
    attach(emu_config(EmuFamily::kNes, "302"), 'D');
    EmuDevice second;
    // A second device is initialised here as an SFC at revision 305 and attached by hand on F:, so
    // two drives answer.
    emu_init(second, emu_config(EmuFamily::kSfc, "305"));
    sim_attach_device('F', &second);
    EXPECT_EQ(run({"--json", "list"}), kExitOk) << err();
    EXPECT_EQ(out(), "");
    const json record = document();
    expect_envelope(record, "list", 0);
    // Devices come in drive order, D: then F:, as the index checks below rely on.
    ASSERT_EQ(record["devices"].size(), 2U);
    EXPECT_EQ(record["devices"][0]["drive"], "D:");
    EXPECT_EQ(record["devices"][0]["state"], "update available");
    EXPECT_EQ(record["devices"][0]["updatable"], true);
    EXPECT_EQ(record["devices"][1]["drive"], "F:");
    EXPECT_EQ(record["devices"][1]["family"], "SFC");
    EXPECT_EQ(record["devices"][1]["write"]["rom_start"], 0);
}

TEST_F(CartrwJson, DumpGivesTheFileAndItsDigests) {
    attach_gb("JSON DUMP");
    const std::vector<std::uint8_t> rom = test_gb(0x8000, "JSON DUMP");
    EXPECT_EQ(run({"dump", "--json"}), kExitOk) << err();
    EXPECT_EQ(out(), "");
    const json record = document();
    expect_envelope(record, "dump", 0);
    // The file name is the cartridge title plus ".gb", and path is the same name here.
    EXPECT_EQ(record["file"], "JSON DUMP.gb");
    EXPECT_EQ(record["path"], "JSON DUMP.gb");
    EXPECT_EQ(record["family"], "GB");
    EXPECT_EQ(record["size"], 0x8000);
    char crc[9];
    // "%08x" writes eight lowercase hex digits, zero-padded; for example 0x1A2B becomes
    // "00001a2b". The buffer holds those eight digits plus the terminating NUL. The digest is
    // taken over the same image the device holds, so the dump's CRC must equal it.
    std::snprintf(crc, sizeof crc, "%08x", digest_of(rom.data(), rom.size()).crc32);
    EXPECT_EQ(record["crc32"], crc);
    EXPECT_EQ(record["passed"], true);
    EXPECT_EQ(record["trust"], "checks passed");
    EXPECT_EQ(record["checks"], 2);  // the header and global checksums
    EXPECT_EQ(record["kept"], false);
    // The dump is also written to the simulated local files under the recorded name.
    EXPECT_EQ(sim_local_files().count("JSON DUMP.gb"), 1U);
}

TEST_F(CartrwJson, CheckGivesEachFileAndTheSummaryWithTextAsUtf8) {
    // The file goes straight into the simulated local files under a name with non-ASCII letters
    // and a long dash. No device is attached, since check reads the local file.
    sim_local_files()["Pokémon — Édition.gb"] = test_gb(0x8000, "UTF8");
    EXPECT_EQ(run({"check", "--json", "Pokémon — Édition.gb"}), kExitOk) << err();
    EXPECT_EQ(out(), "");
    const json record = document();
    expect_envelope(record, "check", 0);
    ASSERT_EQ(record["files"].size(), 1U);
    EXPECT_EQ(record["files"][0]["checked"], "Pokémon — Édition.gb");
    EXPECT_EQ(record["files"][0]["title"], "UTF8");
    EXPECT_EQ(record["summary"]["files"], 1);
    // The summary counts the one file and also counts it as unknown.
    EXPECT_EQ(record["summary"]["unknown"], 1);
    // The document holds the name's own UTF-8 bytes, not escapes.
    const std::string text(sim_stdout_bytes().begin(), sim_stdout_bytes().end());
    EXPECT_NE(text.find("Pokémon — Édition.gb"), std::string::npos) << text;
}

TEST_F(CartrwJson, UpdateGivesHowItEndedAndKeepsCartfwsLinesOnStandardError) {
    attach(emu_config(EmuFamily::kNes, "302"));
    // --check ends with kExitUpdateAvailable, and the record's status carries that same value.
    EXPECT_EQ(run({"update", "--check", "--json"}), kExitUpdateAvailable) << err();
    json record = document();
    expect_envelope(record, "update", kExitUpdateAvailable);
    EXPECT_EQ(record["status_text"], "update available");
    EXPECT_EQ(record["ran"], false);
    EXPECT_EQ(record["before"]["revision"], "302");
    EXPECT_TRUE(device.commands.empty());

    // Clear the simulated I/O and the startup state, then put the same device object back on D:.
    // The second run then starts fresh against the device whose command log the check left empty.
    sim_reset();
    startup_reset();
    sim_attach_device('D', &device);
    EXPECT_EQ(run({"update", "--json"}), kExitOk) << err();
    EXPECT_EQ(out(), "");
    // cartfw's own success line stays on standard error, while standard output carries only the
    // record.
    EXPECT_NE(err().find("Update firmware success.\n"), std::string::npos) << err();
    record = document();
    expect_envelope(record, "update", 0);
    EXPECT_EQ(record["ran"], true);
    EXPECT_EQ(record["end"], "updated");
    EXPECT_EQ(record["before"]["state"], "update available");
    // The before and after entries give the device's state on either side of the update.
    EXPECT_EQ(record["after"]["state"], "current");
}

TEST_F(CartrwJson, DatListGivesTheLibrary) {
    // No device is attached: listing the DAT library needs none.
    EXPECT_EQ(run({"dat", "list", "--json"}), kExitOk) << err();
    const json record = document();
    expect_envelope(record, "dat list", 0);
    EXPECT_TRUE(record["dats"].is_array());
    EXPECT_TRUE(record["folder"].is_string());
}

// One failing run: its arguments, the command and exit status its record must carry, the text its
// message must start with, and the case's test name.
struct FailureCase {
    const char* name;
    std::vector<std::string> args;
    const char* command;
    int status;
    const char* message;
};

class CartrwJsonFailure : public CartrwJson, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CartrwJsonFailure, IsARecordWithItsStatusAndMessage) {
    const FailureCase& c = GetParam();
    EXPECT_EQ(run(c.args), c.status);
    const json record = document();
    expect_envelope(record, c.command, c.status);
    // rfind with position 0 only tries a match at the start of the string, so this is a prefix
    // test: the record's message may continue past c.message.
    EXPECT_EQ(record["message"].get<std::string>().rfind(c.message, 0), 0U) << record.dump();
    // The device key is optional. When a failure record has it, its value must be null.
    if (record.contains("device")) {
        EXPECT_TRUE(record["device"].is_null()) << record.dump();  // none answered
    }
    // The message is said on standard error as without --json.
    EXPECT_NE(err().find(std::string("cartrw: ") + c.message), std::string::npos) << err();
}

// Each case's name field names its instance of the test. The status varies by case: bad options
// and a drive path that is no drive give kExitUsage, and a missing device for update gives
// kExitNotUpdated.
INSTANTIATE_TEST_SUITE_P(
    Table, CartrwJsonFailure,
    ::testing::Values(
        FailureCase{"NoDevice", {"info", "--json"}, "info", kExitFailed, "no device found"},
        FailureCase{"NoDeviceToList", {"list", "--json"}, "list", kExitFailed, "no device found"},
        FailureCase{"NoDriveThere",
                    {"list", "--json", "--drive=/not/a/drive"},
                    "list",
                    kExitUsage,
                    "'/not/a/drive' is not a drive"},
        FailureCase{
            "NoDeviceToUpdate", {"update", "--json"}, "update", kExitNotUpdated, "no device found"},
        FailureCase{"BytesOnStandardOutput",
                    {"dump", "--json", "-o", "-"},
                    "dump",
                    kExitUsage,
                    "--json gives the record on standard output: the dump's bytes need -o FILE"},
        FailureCase{"NotForRead",
                    {"read", "0", "16", "-o", "x", "--json"},
                    "read",
                    kExitUsage,
                    "--json is for list, info, dump, check, update and dat list"},
        FailureCase{"UnknownOption",
                    {"info", "--json", "--what"},
                    "info",
                    kExitUsage,
                    "unknown option '--what'"},
        FailureCase{"UnreadableFile",
                    {"check", "--json", "missing.gb"},
                    "check",
                    kExitFailed,
                    "cannot read 'missing.gb'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CartrwJson, HelpWithJsonIsTheHelp) {
    EXPECT_EQ(run({"info", "--json", "--help"}), kExitOk);
    // --help wins over --json. No record reaches standard output, and the usage text goes to the
    // console capture.
    EXPECT_TRUE(sim_stdout_bytes().empty());
    EXPECT_NE(out().find("Usage: cartrw"), std::string::npos) << out();
}

}  // namespace
