// cartrw dump: identifies the cartridge from its own header, sizes it, reads
// it (as often as asked, and only keeps bytes every pass agrees on), checks
// it against the cartridge's own checksums and names the file.
#pragma once

#include "cartrw/cli.h"

// Exit status: 0 the dump passed every check the cartridge offers (or it
// offers none), 3 the file was written but a checksum of the cartridge's own
// differs, 1 the device or a file failed, the passes disagree or the header
// is unreadable, 2 a usage error.
int dump_run(const Options& options);
