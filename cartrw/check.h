// cartrw check: dumps already on disk, judged as dump judges a cartridge
// (header, size rules, checksums, DAT lookup), with no device.
#pragma once

#include "cartrw/cli.h"

// Exit status: 0 every file passed, 3 a file's own checksum (or header)
// does not match, 1 a file could not be read or its family is unknown
// (this outranks 3), 2 a usage error.
int check_run(const Options& options, json* record);
