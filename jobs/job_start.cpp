#include "jobs/job_start.h"

#include <cstring>

#include "device_link/device_files.h"
#include "device_link/startup.h"
#include "host/host.h"
#include "host/std_print.h"
#include "jobs/job_report.h"

bool job_identity_read() {
    for (std::size_t i = 0; i < kIdentitySize; ++i) {
        if (g_device_identity.bytes[i] != 0)
            return true;
    }
    return false;
}

// The revision digits after the family tag, for people.
std::string job_revision_text() {
    const char* text = identity_display_text();
    return std::strlen(text) > kFamilyTagSize ? text + kFamilyTagSize : "";
}

std::string job_drive_place(char letter) {
    const std::string where = host_drive_location(letter);
    return where.empty() ? std::string(1, letter) + ":" : job_shown(where);
}

int job_no_device() {
    return job_say(kExitFailed,
                   "no device found: looked in %s; a device mounted elsewhere is used with "
                   "--drive=MOUNT_POINT",
                   host_drive_search_text());
}

bool job_several_devices() {
    // The scan that found the device stopped at it, every drive before it
    // without one: only the drives after it are asked, up to the first that
    // answers.
    const DeviceIdentity identity = g_device_identity;
    const char used = g_drive_letter;
    const std::uint32_t mask = host_logical_drives();
    bool another = false;
    for (char letter = static_cast<char>(used + 1); letter <= 'Z' && !another; ++letter)
        another = (mask >> (letter - 'A') & 1U) != 0 && probe_drive(letter) != 0;
    g_device_identity = identity;
    g_drive_letter = used;
    return another;
}

// Finds and starts the device; on failure says why. `*family` is the row.
int job_start_device(const DeviceChoice& device, const FamilyRow** family, bool allow_boot) {
    const char letter = device.letter;
    // "Init ... OK" is a status line: standard output may be carrying data.
    startup_reset();
    const bool before = print_status_to_error(true);
    const int started = device_startup(letter, device.fc ? 1 : 0);
    print_status_to_error(before);
    *family = recognise_family(g_device_identity);
    if (started != 0 && *family != nullptr)
        return kExitOk;
    *family = nullptr;
    if (!job_identity_read()) {
        if (letter != 0)
            return job_say(kExitFailed, "no device on %c: (%s)", letter,
                           job_shown(device.named).c_str());
        return job_no_device();
    }
    if (identity_is_bootloader(g_device_identity)) {
        if (allow_boot)
            return kExitOk;
        return job_say(kExitFailed,
                       "the device on %c: is in its bootloader: run cartfw to finish its update",
                       g_drive_letter);
    }
    return job_say(kExitFailed, "the device on %c: is not supported (identity '%s')",
                   g_drive_letter, identity_display_text());
}
