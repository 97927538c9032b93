// cartrw update: the firmware update task (jobs/update.h) from the command
// line, for scripts: the run cartfw makes, its messages on the console as
// cartfw prints them, no key to press, and an exit status for each ending.
#pragma once

#include "cartrw/cli.h"

// Exit status: 0 updated, 4 already current, 5 (--check) an update is
// available, 1 the update failed (its message says where the device was
// left), 6 no device or one this tool does not update, 130 interrupted, 2 a
// usage error.
int update_run(const Options& options, json* record);
