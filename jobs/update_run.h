// The firmware update run, as cartfw and the page both run it: the same
// commands, sleeps and console messages whichever front end started it.
#pragma once

#include <cstdint>

constexpr std::uint32_t kFlashBase = 0x08004000;  // block 0
constexpr std::uint32_t kBootFlagWaitMs = 1000;   // after setting the boot flag
constexpr std::uint32_t kRebootWaitMs = 5000;     // for the bootloader to come up
constexpr std::uint32_t kEraseWaitMs = 300;       // after erasing a block

// How a run ended. cartfw only prints; the page shows the ending too.
enum class UpdateEnd : std::uint8_t {
    kUpdated,         // every block verified; the device reboots into it
    kBootFlagFailed,  // the boot flag was not taken: the device is as it was
    kRebootFailed,    // the reboot was not taken: the boot flag is set
    kInitFailed,      // the bootloader did not begin: flash untouched
    kSerialFailed,    // no serial number: flash untouched
    kBlockFailed,     // a block did not verify: block 0 erased, in the bootloader
    kStopped,         // an interrupt between blocks: block 0 erased, in the bootloader
};

// An NES application at `revision`: switch to the bootloader, then update.
UpdateEnd update_switch_first(int revision);

// A device already in its bootloader: update at once.
UpdateEnd update_now();
