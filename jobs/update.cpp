/*
 * Runs the firmware update task, or only checks whether one applies. job_update brackets the work
 * in job_report_begin and job_report_end so its messages land in result.outcome. check reads the
 * identity and says whether an update applies. update starts the device, judges its identity,
 * hands off to update_switch_first or update_now, then polls with look_again until the rebooted
 * device answers. end_status turns a failed UpdateEnd into a message and an exit status naming the
 * drive letter captured before the run.
 */
#include "jobs/update.h"

#include "data/firmware_image.h"
#include "device_link/device_files.h"
#include "device_link/identity_check.h"
#include "device_link/startup.h"
#include "host/host.h"
#include "host/std_print.h"

namespace {

// The device as it answers on `letter` once it has rebooted: its drive may
// be gone for a while (a device leaves the bus to reboot).
void look_again(char letter, DeviceEntry* after) {
    // Up to kUpdateReturnTries looks, each after a kUpdateReturnWaitMs sleep: with 15 tries and
    // 1000 ms, the device has about fifteen seconds to return. A device still answering in its
    // bootloader does not count as back.
    for (int i = 0; i < kUpdateReturnTries; ++i) {
        host_sleep_ms(kUpdateReturnWaitMs);
        DeviceEntry entry;
        if (job_device_on(letter, &entry) && entry.state != FirmwareState::kBootloader) {
            *after = entry;
            return;
        }
        // An interrupt ends the wait and leaves `after` as the caller passed it.
        if (host_interrupted())
            return;
    }
    // After the last try the device is taken in whatever state it answers. A device still in its
    // bootloader therefore reaches the caller's not-current message.
    job_device_on(letter, after);
}

int end_status(UpdateEnd end, char letter) {
    switch (end) {
        case UpdateEnd::kUpdated:
            return kExitOk;
        case UpdateEnd::kBootFlagFailed:
            return job_say(kExitFailed,
                           "the device on %c: did not take the bootloader command: nothing was "
                           "changed; try again",
                           letter);
        case UpdateEnd::kRebootFailed:
            return job_say(kExitFailed,
                           "the device on %c: did not take the reboot command: unplug it, plug "
                           "it in again and update again",
                           letter);
        case UpdateEnd::kInitFailed:
        // Both endings leave flash untouched, so they share one message.
        case UpdateEnd::kSerialFailed:
            return job_say(kExitFailed,
                           "the bootloader on %c: did not begin the update: nothing was written; "
                           "update again",
                           letter);
        case UpdateEnd::kBlockFailed:
            return job_say(kExitFailed,
                           "some blocks did not verify: the device on %c: stays in its "
                           "bootloader; update again (unplug it and plug it in first if it "
                           "fails again)",
                           letter);
        case UpdateEnd::kStopped:
            return job_say(kExitInterrupted,
                           "the update was stopped before its end (never within a block): the "
                           "device on %c: stays in its bootloader; update again to finish it",
                           letter);
    }
    // Reached only for a value outside the named endings.
    return kExitFailed;
}

// What the identity says of an update, said; kExitOk when there is one to
// run.
int judge(Outcome outcome, int revision) {
    // The letter comes from the global that the probe or scan set.
    const char letter = g_drive_letter;
    if (outcome == Outcome::kCurrent)
        return job_refuse(kExitCurrent,
                          "the firmware on %c: is current (revision %d): nothing to update", letter,
                          revision);
    if (outcome == Outcome::kNotSupported)
        return job_refuse(kExitNotUpdated,
                          "the device on %c: is not one whose firmware cartfw updates "
                          "(identity '%s')",
                          letter, identity_display_text());
    // Every other outcome goes ahead.
    return kExitOk;
}

// Only looks: the identity is read (as a scan reads it) and nothing is sent.
int check(const DeviceChoice& device, UpdateResult* result) {
    // With a named letter, only that drive is probed; otherwise all drives are scanned. A count of
    // 0 or an unreadable identity means no device.
    startup_reset();
    const int found = device.letter != 0 ? probe_drive(device.letter) : scan_drives();
    if (found == 0 || !job_identity_read()) {
        if (device.letter != 0)
            return job_say(kExitNotUpdated, "no device on %c: (%s)", device.letter,
                           job_shown(device.named).c_str());
        job_no_device();
        return kExitNotUpdated;
    }
    job_describe_started(&result->before);
    int revision = 0;
    const Outcome outcome = classify_identity(&revision);
    job_line("Drive",
             std::string(1, g_drive_letter) + ": (" + job_drive_place(g_drive_letter) + ")");
    job_line("Identity", identity_display_text());
    const int status = judge(outcome, revision);
    if (status != kExitOk)
        return status;
    job_line("Update", outcome == Outcome::kBootloader
                           ? "available: the device is in its bootloader, its update not "
                             "finished"
                           : "available: firmware revision " + std::to_string(revision) +
                                 " is brought up to date");
    // A device that can be updated gives kExitUpdateAvailable rather than kExitOk.
    return kExitUpdateAvailable;
}

int update(const DeviceChoice& device, UpdateResult* result) {
    if (kFirmwareIsSample)
        print_std("%s\n", kSampleFirmwareNotice);
    const FamilyRow* family = nullptr;
    // No device, or one no family of this tool knows.
    if (job_start_device(device, &family, true) != kExitOk)
        return kExitNotUpdated;
    // Captured before the run, so the later messages and look_again use the drive the device
    // started on.
    const char letter = g_drive_letter;
    job_describe_started(&result->before);
    int revision = 0;
    const Outcome outcome = classify_identity(&revision);
    const int status = judge(outcome, revision);
    if (status != kExitOk)
        return status;
    // This is the last point where an interrupt changes nothing on the device; ran stays false.
    if (host_interrupted())
        return job_say(kExitInterrupted, "stopped before the update began");
    result->ran = true;
    // Old firmware must first be switched into its bootloader; every other accepted outcome
    // updates at once.
    result->end = outcome == Outcome::kOldFirmware ? update_switch_first(revision) : update_now();
    if (result->end != UpdateEnd::kUpdated) {
        // After a failed run, the device is looked at once, with no waiting, to record how it was
        // left.
        job_device_on(letter, &result->after);
        return end_status(result->end, letter);
    }
    // Every block verified; the update is done once the device runs it.
    look_again(letter, &result->after);
    if (result->after.letter == 0)
        return job_say(kExitFailed,
                       "every block was written and verified, but the device on %c: has not "
                       "come back since its reboot: unplug it and plug it in again, and update "
                       "it again if it then shows as in its bootloader",
                       letter);
    // A device that came back but not as current, for example still in its bootloader, fails even
    // though every block verified.
    if (result->after.state != FirmwareState::kCurrent)
        return job_say(kExitFailed,
                       "every block was written and verified, but the device on %c: came back "
                       "as '%s' (%s): update it again",
                       letter, job_shown(result->after.identity).c_str(),
                       firmware_state_text(result->after.state));
    return kExitOk;
}

}  // namespace

UpdateResult job_update(const UpdateRequest& request, const JobEvents& events) {
    UpdateResult result;
    const JobReport before = job_report_begin(events, &result.outcome);
    result.outcome.status =
        request.check ? check(request.device, &result) : update(request.device, &result);
    job_report_end(before);
    return result;
}
