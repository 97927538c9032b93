// The cartrw command run in-process on the simulated host, as a user runs it.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "cartrw/command.h"
#include "fixture.h"

class CartrwTest : public DeviceTest {
   protected:
    // The DATs a user's environment lists are not the test's.
    CartrwTest() { unsetenv("CARTRW_DAT"); }

    // Runs "cartrw ARGS..." and returns the exit status.
    int run(std::vector<std::string> args) {
        args.insert(args.begin(), "cartrw");
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        return cartrw_main(static_cast<int>(args.size()), argv.data());
    }

    std::string out() const { return sim_console(); }
    std::string err() const { return sim_error_text(); }

    // The data-file bytes the device gave.
    std::size_t data_bytes_read() const {
        std::size_t total = 0;
        for (const EmuEvent& e : device.events) {
            if (e.kind == EmuEvent::kRead && e.file == EmuFile::kData && e.ok)
                total += e.size;
        }
        return total;
    }
};
