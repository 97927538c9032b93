// cartrw update: cartfw's run for scripts. The same commands, sleeps and
// console lines as cartfw, no key to press, and an exit status that says
// how it ended; --check reads the identity and sends nothing.
#include "cartrw_fixture.h"
#include "jobs/update.h"
#include "updater/entry.h"

namespace {

// Fixture comparing cartrw update with cartfw on the same emulated device. It also provides checks
// of what a run wrote to the device and what it read.
class CartrwUpdate : public CartrwTest {
   protected:
    // What cartfw does with the same device: its console, commands and sleeps.
    struct Run {
        // Everything cartfw printed to its console, including its closing key prompt.
        std::string console;
        std::vector<std::string> commands;
        // The sleep durations in the order they were requested.
        std::vector<std::uint32_t> sleeps;
    };

    // Runs cartfw's entry on a newly attached device and records its console, commands and sleeps.
    // It then resets and attaches the same config again, so the cartrw run that follows starts
    // from the state cartfw started from.
    Run cartfw_run(const EmuConfig& config) {
        sim_reset();
        startup_reset();
        attach(config);
        run_entry();
        Run run{sim_console(), command_list(device), sim_sleeps()};
        sim_reset();
        startup_reset();
        attach(config);
        return run;
    }

    bool device_holds_image() const {
        // Compares the device's whole flash with the start of pristine_image(), byte for byte. The
        // comparison is true once an update has written the image.
        return std::equal(device.flash.begin(), device.flash.end(), pristine_image().begin());
    }

    // Only the identity was read: no command written, no other file opened.
    void expect_identity_read_only() const {
        EXPECT_TRUE(device.commands.empty()) << ::testing::PrintToString(command_list(device));
        // Every logged exchange must name K-PORTAL.DMP, so a run that touched any other file fails
        // here.
        for (const std::string& exchange : exchange_log())
            EXPECT_TRUE(exchange.find("K-PORTAL.DMP") != std::string::npos) << exchange;
    }
};

TEST_F(CartrwUpdate, FromRevision302ItRunsCartfwsUpdateWithItsLinesAndExitsZero) {
    EmuConfig config = emu_config(EmuFamily::kNes, "302");
    const Run cartfw = cartfw_run(config);
    // After cartfw_run re-attaches, the device must not hold the image yet. Otherwise the checks
    // below could pass without cartrw writing anything.
    ASSERT_TRUE(device_holds_image() == false);

    EXPECT_EQ(run({"update"}), kExitOk) << err();
    EXPECT_TRUE(device_holds_image());
    EXPECT_FALSE(device.bootloader);
    EXPECT_EQ(command_list(device), cartfw.commands);
    // cartfw's sleeps, then the looks for the device back after its reboot.
    const std::vector<std::uint32_t> sleeps = sim_sleeps();
    // cartrw may sleep more than cartfw while it waits for the device to come back after the
    // reboot. Only the leading sleeps, as many as cartfw had, must match.
    ASSERT_GE(sleeps.size(), cartfw.sleeps.size());
    EXPECT_EQ(std::vector<std::uint32_t>(sleeps.begin(), sleeps.begin() + cartfw.sleeps.size()),
              cartfw.sleeps);
    const std::string press = "press any key to exit.\n";
    // cartfw's console must end in its key prompt. cartrw's console must be that same text with
    // the prompt cut off; for example "...success.\npress any key to exit.\n" becomes
    // "...success.\n".
    ASSERT_EQ(cartfw.console.substr(cartfw.console.size() - press.size()), press);
    EXPECT_EQ(out(), cartfw.console.substr(0, cartfw.console.size() - press.size()));
    EXPECT_EQ(sim_char_reads(), 0);  // no key asked for
    // A successful update says nothing on standard error.
    EXPECT_EQ(err(), "");
}

// One update ending: the device's family, revision and bootloader flag, whether --check is given,
// the exit status, and the texts expected.
struct StatusCase {
    const char* name;
    EmuFamily family;
    const char* revision;
    bool bootloader;
    bool check;
    int status;
    const char* said;         // on standard error ("" none)
    const char* shown;        // on standard output ("" anything)
    bool identity_read_only;  // nothing was sent to the device
};

class CartrwUpdateStatus : public CartrwUpdate, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(CartrwUpdateStatus, EachEndingHasItsExitStatus) {
    const StatusCase& c = GetParam();
    EmuConfig config = emu_config(c.family, c.revision);
    // A device set into its bootloader still reports the configured revision in these cases.
    config.bootloader = c.bootloader;
    attach(config);
    std::vector<std::string> args = {"update"};
    if (c.check)
        args.push_back("--check");
    EXPECT_EQ(run(args), c.status) << err();
    // find("") returns 0, so an empty said always passes this check. The next check then requires
    // standard error to be empty.
    EXPECT_NE(err().find(c.said), std::string::npos) << err();
    if (*c.said == '\0') {
        EXPECT_EQ(err(), "");
    }
    // The same rule applies to shown: an empty string passes whatever standard output holds.
    EXPECT_NE(out().find(c.shown), std::string::npos) << out();
    if (c.identity_read_only)
        expect_identity_read_only();
    // A check, or any non-zero ending, must leave the image unwritten. A plain run that exits
    // kExitOk is not checked here.
    if (c.check || c.status != kExitOk) {
        EXPECT_FALSE(device_holds_image());
    }
}

// A device already in its bootloader at revision 302 is updated and exits kExitOk, while --check
// on it reports an update available. A GB device is refused with kExitNotUpdated whether or not
// --check is given.
INSTANTIATE_TEST_SUITE_P(
    Table, CartrwUpdateStatus,
    ::testing::Values(
        StatusCase{"Current", EmuFamily::kNes, "305", false, false, kExitCurrent,
                   "cartrw: the firmware on D: is current (revision 305): nothing to update\n",
                   "Init NES_PCB02_FW305 OK\n", false},
        StatusCase{"CheckCurrent", EmuFamily::kNes, "305", false, true, kExitCurrent,
                   "cartrw: the firmware on D: is current (revision 305): nothing to update\n",
                   "Identity:  NES_PCB02_FW305\n", true},
        StatusCase{"CheckOld", EmuFamily::kNes, "302", false, true, kExitUpdateAvailable, "",
                   "Update:    available: firmware revision 302 is brought up to date\n", true},
        StatusCase{"CheckBootloader", EmuFamily::kNes, "302", true, true, kExitUpdateAvailable, "",
                   "Update:    available: the device is in its bootloader, its update not "
                   "finished\n",
                   true},
        StatusCase{"OtherFamily", EmuFamily::kGb, "305", false, false, kExitNotUpdated,
                   "cartrw: the device on D: is not one whose firmware cartfw updates "
                   "(identity 'GBX_PCB02_FW305')\n",
                   "", false},
        StatusCase{"CheckOtherFamily", EmuFamily::kGb, "305", false, true, kExitNotUpdated,
                   "cartrw: the device on D: is not one whose firmware cartfw updates", "", true},
        StatusCase{"Bootloader", EmuFamily::kNes, "302", true, false, kExitOk, "",
                   "Update firmware success.\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CartrwUpdate, NoDeviceExitsSix) {
    // No device is attached. A missing device is an update that did not happen, not a general
    // failure.
    EXPECT_EQ(run({"update"}), kExitNotUpdated);
    EXPECT_NE(err().find("cartrw: no device found: looked in "), std::string::npos) << err();
    sim_reset();
    EXPECT_EQ(run({"update", "--check"}), kExitNotUpdated);
    EXPECT_NE(err().find("cartrw: no device found"), std::string::npos) << err();
    sim_reset();
    // When a drive is named and nothing answers there, the message names that drive instead of the
    // drives searched.
    EXPECT_EQ(run({"update", "--drive=E:"}), kExitNotUpdated);
    EXPECT_NE(err().find("cartrw: no device on E: (E:)"), std::string::npos) << err();
}

TEST_F(CartrwUpdate, ABlockThatNeverVerifiesFailsAndSaysTheDeviceStaysInItsBootloader) {
    EmuConfig config = emu_config(EmuFamily::kNes, "302");
    config.bootloader = true;
    attach(config);
    // Block 7 never verifies in the emulated device. The run prints that block's failure, exits
    // kExitFailed and leaves the device in its bootloader.
    device.faults.never_verify_block = 7;
    EXPECT_EQ(run({"update"}), kExitFailed);
    EXPECT_NE(out().find("Update block 7 failure"), std::string::npos) << out();
    EXPECT_NE(err().find("cartrw: some blocks did not verify: the device on D: stays in its "
                         "bootloader; update again"),
              std::string::npos)
        << err();
    EXPECT_TRUE(device.bootloader);
}

TEST_F(CartrwUpdate, CtrlCMidUpdateExitsOneHundredThirtyAndTheNextRunFinishes) {
    attach(emu_config(EmuFamily::kNes, "302"));
    // The switch to the bootloader sleeps twice; the third sleep is the first
    // block's erase.
    sim_interrupt_at_sleep(4);
    // The interrupt lands after the switch to the bootloader. The run exits kExitInterrupted with
    // the device in its bootloader and its image not written.
    EXPECT_EQ(run({"update"}), kExitInterrupted) << out();
    EXPECT_NE(err().find("cartrw: the update was stopped before its end (never within a "
                         "block): the device on D: stays in its bootloader; update again to "
                         "finish it"),
              std::string::npos)
        << err();
    EXPECT_TRUE(device.bootloader);
    EXPECT_FALSE(device_holds_image());

    // Clear the interrupt, replug the device, reset the simulated state and attach the same device
    // object again. The next run then starts from the bootloader and completes the update.
    sim_set_interrupted(false);
    emu_replug(device);
    sim_reset();
    startup_reset();
    sim_attach_device('D', &device);
    EXPECT_EQ(run({"update"}), kExitOk) << err();
    EXPECT_TRUE(device_holds_image());
    EXPECT_FALSE(device.bootloader);
}

TEST_F(CartrwUpdate, UsageErrors) {
    // update takes no operand, and --check given to info is refused as a usage error too.
    EXPECT_EQ(run({"update", "now"}), kExitUsage);
    EXPECT_NE(err().find("cartrw: update takes no operand"), std::string::npos) << err();
    sim_reset();
    EXPECT_EQ(run({"info", "--check"}), kExitUsage);
    EXPECT_NE(err().find("cartrw: --check is for update only"), std::string::npos) << err();
}

}  // namespace
