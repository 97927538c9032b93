// cartrw dump: the dump task (jobs/dump.h) from the command line.
#pragma once

#include "cartrw/cli.h"

// Exit status: 0 the dump passed every check the cartridge offers (or it
// offers none), 3 the file was written but a checksum of the cartridge's own
// differs, 1 the device or a file failed, the passes disagree or the header
// is unreadable, 2 a usage error.
int dump_run(const Options& options, json* record);
