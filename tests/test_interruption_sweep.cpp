// The device vanishes at every exchange of a whole switch-first update in
// turn, comes back with whatever its flash and boot flag hold (as after an
// unplug), and the user runs the tool again, at most twice. Every point must
// end with the device in its application firmware with every block right.
#include <functional>
#include <iostream>

#include "cartrw/command.h"
#include "fixture.h"
#include "jobs/update.h"
#include "updater/entry.h"

namespace {

class InterruptionSweep : public DeviceTest {
   protected:
    bool device_is_current() const {
        return !device.bootloader &&
               std::equal(device.flash.begin(), device.flash.end(), pristine_image().begin());
    }

    // One run of the tool as a user starts it.
    void run_tool() {
        sim_reset();
        startup_reset();
        sim_attach_device('D', &device);
        run_entry();
        ASSERT_EQ(current_image(), pristine_image()) << "the run left the image masked";
    }

    // One update from the page: the same run as the page's task.
    UpdateResult run_task() {
        sim_reset();
        startup_reset();
        sim_attach_device('D', &device);
        const UpdateResult result = job_update(UpdateRequest{}, JobEvents{});
        EXPECT_EQ(current_image(), pristine_image()) << "the task left the image masked";
        return result;
    }

    // One "cartrw update", as a script runs it; its exit status.
    int run_cartrw_update() {
        sim_reset();
        startup_reset();
        sim_attach_device('D', &device);
        char program[] = "cartrw";
        char command[] = "update";
        char* argv[] = {program, command, nullptr};
        const int status = cartrw_main(2, argv);
        EXPECT_EQ(current_image(), pristine_image()) << "cartrw left the image masked";
        return status;
    }

    void sweep_as_cartfw(const std::function<int()>& run);

    // What the device holds and runs.
    std::string device_state() const {
        std::string out = device.bootloader ? "bootloader " : "application " + device.revision;
        out += " flag " + std::string(device.boot_flag.begin(), device.boot_flag.end());
        for (std::size_t b = 0; b < 20; ++b) {
            const auto block = device.flash.begin() + static_cast<long>(1024 * b);
            const bool right = std::equal(block, block + 1024,
                                          pristine_image().begin() + static_cast<long>(1024 * b));
            const bool erased =
                std::all_of(block, block + 1024, [](std::uint8_t x) { return x == 0xFF; });
            out += right ? 'R' : erased ? 'E' : 'o';
        }
        return out;
    }
};

TEST_F(InterruptionSweep, EveryExchangeRecoversWithinTwoMoreRuns) {
    attach(emu_config(EmuFamily::kNes, "302"));
    run_tool();
    ASSERT_TRUE(device_is_current());
    const long exchanges = device.exchanges;
    ASSERT_GT(exchanges, 100);

    long recovered = 0;
    std::vector<std::string> stuck;
    for (long k = 1; k <= exchanges; ++k) {
        emu_init(device, emu_config(EmuFamily::kNes, "302"));
        device.faults.vanish_after = k - 1;  // exchange k is the first to fail
        run_tool();
        for (int again = 0; again < 2 && !device_is_current(); ++again) {
            emu_replug(device);
            if (device_is_current())
                break;
            run_tool();
        }
        emu_replug(device);
        if (device_is_current()) {
            ++recovered;
        } else {
            stuck.push_back("exchange " + std::to_string(k) +
                            (device.bootloader ? ": bootloader" : ": application ") +
                            device.revision);
        }
    }
    std::cout << "recovered " << recovered << " of " << exchanges << "\n";
    RecordProperty("recovered", static_cast<int>(recovered));
    RecordProperty("exchanges", static_cast<int>(exchanges));
    EXPECT_EQ(recovered, exchanges) << ::testing::PrintToString(stuck);
}

// A front end's update (`run` runs it once, on the device as it is, and
// gives its exit status) at every exchange: the device is left as cartfw
// leaves it, an update that did not happen is never reported as done, and a
// run or two more recover the device.
void InterruptionSweep::sweep_as_cartfw(const std::function<int()>& run) {
    attach(emu_config(EmuFamily::kNes, "302"));
    run_tool();
    const long exchanges = device.exchanges;
    std::vector<std::string> differing;
    std::vector<std::string> stuck;
    for (long k = 1; k <= exchanges; ++k) {
        emu_init(device, emu_config(EmuFamily::kNes, "302"));
        device.faults.vanish_after = k - 1;
        run_tool();
        const std::string by_cartfw = device_state();

        emu_init(device, emu_config(EmuFamily::kNes, "302"));
        device.faults.vanish_after = k - 1;
        const int first = run();
        if (device_state() != by_cartfw)
            differing.push_back("exchange " + std::to_string(k) + ": " + device_state() +
                                " / cartfw: " + by_cartfw);
        emu_replug(device);
        if (first == kExitOk) {
            EXPECT_TRUE(device_is_current()) << "exchange " << k << ": updated, it said";
        }
        for (int again = 0; again < 2 && !device_is_current(); ++again) {
            const int next = run();
            emu_replug(device);
            EXPECT_EQ(next == kExitOk, device_is_current()) << "exchange " << k;
        }
        if (!device_is_current())
            stuck.push_back("exchange " + std::to_string(k) + ": " + device_state());
    }
    EXPECT_TRUE(differing.empty()) << ::testing::PrintToString(differing);
    EXPECT_TRUE(stuck.empty()) << ::testing::PrintToString(stuck);
}

// The page's update task.
TEST_F(InterruptionSweep, TheUpdateTaskEndsEveryInterruptionAsCartfwDoes) {
    sweep_as_cartfw([this] { return run_task().outcome.status; });
}

// A script's "cartrw update".
TEST_F(InterruptionSweep, CartrwUpdateEndsEveryInterruptionAsCartfwDoes) {
    sweep_as_cartfw([this] { return run_cartrw_update(); });
}

}  // namespace
