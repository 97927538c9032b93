// Finding and starting the device a task uses, and saying why not.
#pragma once

#include <string>

#include "device_link/startup.h"

// The revision digits after the family tag, and a drive's place, for people.
std::string job_revision_text();
std::string job_drive_place(char letter);

// "no device found", with where the scan looked and what to do; kExitFailed.
int job_no_device();
// True when a device other than the one started answers on another drive.
bool job_several_devices();

// Which device a task uses: `letter` 0 for the first found, else that drive
// (`named` is how the user named it, for messages); `fc` starts an NES
// device for FC cartridges.
struct DeviceChoice {
    char letter = 0;
    std::string named;
    bool fc = false;
};

// True when the last start-up or probe read an identity (not all zero
// bytes): a device answers there, usable or not.
bool job_identity_read();

// Finds and starts the device; on failure says why. `*family` is the row
// (null for a device in its bootloader, when `allow_boot`).
int job_start_device(const DeviceChoice& device, const FamilyRow** family, bool allow_boot);
