/*
 * Turns the device identity that the last probe or start-up left in shared globals
 * (g_device_identity, g_drive_letter) into DeviceEntry records, and prints one device and its
 * cartridge for info. describe_identity is the common step: job_device_on probes a drive first,
 * job_describe_started relies on a start-up already done, and job_list_devices probes every
 * present drive. job_info runs info between job_report_begin and job_report_end, so its printed
 * lines and status land in the result's outcome.
 */
#include "jobs/device.h"

#include <string>

#include "cartridge/cartridge.h"
#include "device_link/device_files.h"
#include "device_link/identity_check.h"
#include "device_link/startup.h"
#include "host/std_print.h"
#include "jobs/identify.h"

// kOther, like any value no case names, falls through to the text after the switch.
const char* firmware_state_text(FirmwareState state) {
    switch (state) {
        case FirmwareState::kCurrent:
            return "current";
        case FirmwareState::kUpdateAvailable:
            return "update available";
        case FirmwareState::kBootloader:
            return "in its bootloader";
        case FirmwareState::kOther:
            break;
    }
    return "not updated by cartfw";
}

namespace {

// The entry for the identity the last probe or start-up read.
void describe_identity(char letter, DeviceEntry* entry) {
    entry->letter = letter;
    entry->place = job_drive_place(letter);
    const char* identity = identity_display_text();
    // An empty identity text is shown as "-", as DeviceEntry::identity documents.
    entry->identity = identity[0] != '\0' ? identity : "-";
    entry->kind = "unknown";
    entry->family.clear();
    entry->revision.clear();
    if (const FamilyRow* family = recognise_family(g_device_identity)) {
        entry->family = family->name;
        entry->revision = job_revision_text();
        entry->kind = entry->family + ", firmware " + entry->revision;
    } else if (identity_is_bootloader(g_device_identity)) {
        entry->kind = "bootloader";
    }
    // The revision classify_identity writes is not used here; only its outcome sets the state.
    int revision = 0;
    switch (classify_identity(&revision)) {
        case Outcome::kOldFirmware:
            entry->state = FirmwareState::kUpdateAvailable;
            break;
        case Outcome::kCurrent:
            entry->state = FirmwareState::kCurrent;
            break;
        case Outcome::kBootloader:
            entry->state = FirmwareState::kBootloader;
            break;
        case Outcome::kNotSupported:
            entry->state = FirmwareState::kOther;
            break;
    }
}

}  // namespace

void job_describe_started(DeviceEntry* entry) {
    describe_identity(g_drive_letter, entry);
}

bool job_device_on(char letter, DeviceEntry* entry) {
    // A zero from probe_drive means no device answered, and the entry is left untouched.
    if (probe_drive(letter) == 0)
        return false;
    describe_identity(letter, entry);
    return true;
}

std::vector<DeviceEntry> job_list_devices() {
    std::vector<DeviceEntry> devices;
    const std::uint32_t mask = host_logical_drives();
    // Bit n of the mask is drive 'A'+n, so D: is bit 3; A: to C: are never probed.
    for (char letter = 'D'; letter <= 'Z'; ++letter) {
        DeviceEntry entry;
        if ((mask >> (letter - 'A') & 1U) != 0 && job_device_on(letter, &entry))
            devices.push_back(entry);
    }
    return devices;
}

bool job_device_report() {
    std::string text;
    // While info() runs, everything it prints goes into text. The earlier tap is restored before
    // job_text, so the collected text is reported through the usual path rather than collected
    // again.
    const PrintTap before = print_collect(&text);
    const bool read = g_operations.info() != 0;
    print_divert(before);
    if (!text.empty())
        job_text(text);
    return read;
}

namespace {

int info(const DeviceChoice& device, InfoResult* result) {
    const FamilyRow* family = nullptr;
    const int status = job_start_device(device, &family, true);
    // Any device that answered is described, one this tool cannot use too.
    if (job_identity_read())
        describe_identity(status == kExitOk ? g_drive_letter : device.letter, &result->device);
    // Any failed start returns here, after the device has been described if its identity was read.
    if (status != kExitOk)
        return status;
    job_line("Drive",
             std::string(1, g_drive_letter) + ": (" + job_drive_place(g_drive_letter) + ")");
    job_line("Identity", identity_display_text());
    // A device that started but has no family is reported as being in its bootloader.
    if (family == nullptr) {
        job_line("Firmware", "bootloader (run cartfw to finish the update)");
        return kExitOk;
    }
    job_line("Family", family->name);
    job_line("Firmware", job_revision_text());
    // A header report that failed ("read header error.") is a failed info.
    if (family->info != nullptr)
        return job_device_report() ? kExitOk : kExitFailed;
    // The other families' cartridges describe themselves.
    CartHeader header;
    // The title is copied even when the read fails, and the read's status becomes info's result.
    const int read = identify_cartridge(*family, &header, &result->fingerprint);
    result->title = header.title;
    return read;
}

}  // namespace

InfoResult job_info(const DeviceChoice& device, const JobEvents& events) {
    InfoResult result;
    const JobReport before = job_report_begin(events, &result.outcome);
    result.outcome.status = info(device, &result);
    job_report_end(before);
    return result;
}
