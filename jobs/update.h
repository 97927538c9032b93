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

struct UpdateResult {
    JobOutcome outcome;  // 0 updated; 1 failed; 2 nothing to update; 130 stopped
    bool ran = false;    // the run began (the device was told something)
    UpdateEnd end = UpdateEnd::kUpdated;
    DeviceEntry before;  // as found (letter 0: none)
    DeviceEntry after;   // as it answers at the end (letter 0: not back)
};

UpdateResult job_update(const DeviceChoice& device, const JobEvents& events);
