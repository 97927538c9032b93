// The device tasks: which devices answer, and one device with its
// cartridge as info shows them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jobs/job.h"

// The firmware's state as the updater judges it.
enum class FirmwareState : std::uint8_t {
    kCurrent,          // nothing to update
    kUpdateAvailable,  // an NES device at an old revision
    kBootloader,       // in its bootloader: the update is to be finished
    kOther,            // a device the updater does not update
};
const char* firmware_state_text(FirmwareState state);

struct DeviceEntry {
    char letter = 0;
    std::string place;     // the drive's place for people
    std::string identity;  // shown; "-" for none
    std::string kind;      // "GB, firmware 123", "bootloader", "unknown"
    std::string family;    // empty: not recognised
    std::string revision;  // the digits after the family tag
    FirmwareState state = FirmwareState::kOther;
};

// The device on `letter`; false when none answers there. Asks its identity
// only (one read of the reply file).
bool job_device_on(char letter, DeviceEntry* entry);

// The device the last start-up found, from the identity it read (no
// exchange of its own).
void job_describe_started(DeviceEntry* entry);

// Every device that answers, drive by drive from D:.
std::vector<DeviceEntry> job_list_devices();

// The device and its cartridge, as info shows them: Drive, Identity,
// Family and Firmware lines, then the cartridge's identification lines
// (or the device's own header report).
struct InfoResult {
    JobOutcome outcome;
    DeviceEntry device;  // letter 0: no device answered
    std::string title;   // the cartridge's, from its header (empty: none)
    // identify_cartridge's fingerprint of its header (0: none read)
    std::uint32_t fingerprint = 0;
};
InfoResult job_info(const DeviceChoice& device, const JobEvents& events);

// The device's own header report (FamilyRow::info), its printed text as a
// report text; false when it failed.
bool job_device_report();
