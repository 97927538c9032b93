// The firmware update as a task: the device found and started as cartfw
// starts it, judged by the same identity rule, updated by the same run
// (jobs/update_run.h), then looked for again once it has rebooted.
//
// The run's console messages go through the print layer as cartfw prints
// them: to the console, or to the events' `console` when the front end that
// started the task set it (the page's log of the update).
#pragma once

#include "jobs/device.h"
#include "jobs/job.h"
#include "jobs/update_run.h"

// How long an updated device may take to come back (rebooted into its new
// firmware, its drive mounted again), looked for once a second.
constexpr int kUpdateReturnTries = 15;
constexpr std::uint32_t kUpdateReturnWaitMs = 1000;

// The update's own statuses, beside kExitOk (updated), kExitFailed (the
// update failed: its message says where the device was left), kExitUsage
// and kExitInterrupted.
constexpr int kExitCurrent = 4;          // the firmware is current: nothing was sent
constexpr int kExitUpdateAvailable = 5;  // looked only: an update is available
constexpr int kExitNotUpdated = 6;       // no device, or one this tool does not update

struct UpdateRequest {
    DeviceChoice device;
    // Only look: the device's identity is read and nothing is sent to it.
    bool check = false;
};

struct UpdateResult {
    JobOutcome outcome;
    bool ran = false;  // the run began (the device was told something)
    UpdateEnd end = UpdateEnd::kUpdated;
    DeviceEntry before;  // as found (letter 0: none)
    DeviceEntry after;   // as it answers at the end (letter 0: not back)
};

UpdateResult job_update(const UpdateRequest& request, const JobEvents& events);
