// Shared test fixture: the real core on the simulated host, with the device
// emulator behind drive letters.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "data/firmware_image.h"
#include "device_link/device_files.h"
#include "device_link/startup.h"
#include "emulator/emulator.h"
#include "tests/support/host_sim.h"
#include "trace6502/trace.h"

// The built-in image as it was when the test binary started.
inline const std::vector<std::uint8_t>& pristine_image() {
    // Copied from g_firmware.image on the first call only; every later call returns that same
    // vector, so a change made to the image afterwards shows up as a difference in SetUp.
    static const std::vector<std::uint8_t> image(g_firmware.image,
                                                 g_firmware.image + kFirmwareImageSize);
    return image;
}

// A fresh copy of the image as it is now, for comparing with pristine_image.
inline std::vector<std::uint8_t> current_image() {
    return {g_firmware.image, g_firmware.image + kFirmwareImageSize};
}

inline EmuConfig emu_config(EmuFamily family = EmuFamily::kNes,
                            const std::string& revision = "302") {
    EmuConfig config;
    config.family = family;
    config.revision = revision;
    // The emulated device is given the pristine copy, not the image as it currently stands.
    config.firmware = pristine_image();
    return config;
}

// The bytes 1..509 of a sector that are not zero, as "index:XX" words.
inline std::string set_bytes(const std::uint8_t* sector) {
    std::string out;
    char word[16];
    // Bytes 0, 510 and 511 are never reported. A sector whose only set bytes are byte 3 = 0x1F and
    // byte 40 = 0x02 gives "3:1F 40:02".
    for (int i = 1; i < 510; ++i) {
        if (sector[i] != 0) {
            std::snprintf(word, sizeof word, "%s%d:%02X", out.empty() ? "" : " ", i, sector[i]);
            out += word;
        }
    }
    return out;
}

inline std::vector<std::string> command_list(const EmuDevice& device) {
    std::vector<std::string> out;
    for (const EmuSector& sector : device.commands) {
        out.push_back(set_bytes(sector.bytes));
    }
    return out;
}

// The console transcript a test expects, rendered as the simulated console
// renders it: text in another attribute wrapped as "[10]...[/]".
class Transcript {
   public:
    Transcript& plain(const std::string& text) { return add(kSimDefaultAttribute, text); }
    Transcript& green(const std::string& text) { return add(10, text); }
    Transcript& red(const std::string& text) { return add(12, text); }
    // Renders as sim_console does, so str() can be compared with the console text as is:
    // plain("a").green("b") gives "a[10]b[/]".
    std::string str() const {
        std::string out;
        for (const auto& [attribute, text] : chunks_) {
            if (attribute == kSimDefaultAttribute) {
                out += text;
                continue;
            }
            out += '[';
            out += std::to_string(attribute);
            out += ']';
            out += text;
            out += "[/]";
        }
        return out;
    }

   private:
    Transcript& add(std::uint16_t attribute, const std::string& text) {
        // Text with the same attribute as the last chunk joins that chunk, as the simulated
        // console joins its writes: green("a").green("b") gives "[10]ab[/]", not two bracketed
        // runs.
        if (!chunks_.empty() && chunks_.back().first == attribute) {
            chunks_.back().second += text;
        } else {
            chunks_.emplace_back(attribute, text);
        }
        return *this;
    }
    std::vector<std::pair<std::uint16_t, std::string>> chunks_;
};

class DeviceTest : public ::testing::Test {
   protected:
    EmuDevice device;

    void SetUp() override {
        // Clears the simulated host, the start-up state and memory, so nothing carries over from
        // an earlier test.
        sim_reset();
        startup_reset();
        g_memory = {};
        ASSERT_EQ(current_image(), pristine_image()) << "an earlier test left the image masked";
    }

    // Initialises the emulator from config and makes it the drive at letter, replacing any drive
    // already there.
    void attach(const EmuConfig& config, char letter = 'D') {
        emu_init(device, config);
        sim_attach_device(letter, &device);
    }

    // Operations in order: "open K-PORTAL.DMP", "read K-PORTAL.DMP 32768+2048", ...
    std::vector<std::string> exchange_log() const {
        std::vector<std::string> out;
        for (const EmuEvent& e : device.events) {
            // Indexed by e.kind, so the event kinds must stay numbered 0 to 3 in this order.
            static const char* const kKinds[] = {"open", "read", "write", "close"};
            std::string line = kKinds[e.kind];
            line += ' ';
            line += emu_file_name(e.file);
            if (e.kind == EmuEvent::kRead) {
                line += ' ';
                line += std::to_string(e.offset);
                line += '+';
                line += std::to_string(e.size);
            } else if (e.kind == EmuEvent::kWrite) {
                line += ' ';
                line += std::to_string(e.size);
            }
            // Failed operations stay in the log, marked at the end.
            if (!e.ok)
                line += " failed";
            out.push_back(line);
        }
        return out;
    }
};
