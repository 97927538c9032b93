// cartrw: reads and writes cartridges through the cartridge reader/writer,
// on the same core as cartfw: lists devices, shows a device and its
// cartridge header, dumps and writes cartridge bytes, traces 6502 code and
// sends the FC parameter.
#pragma once

#include "jobs/job.h"

// What `cartrw gui` runs once its options are checked: the page's server,
// which the program's entry hands in (cartrw itself knows nothing of it).
// Its arguments: the port (0: any), the device chosen, whether to open the
// browser, and whether it was started from the desktop (no console to stop
// it: it stops by itself once no page is open, and dumps go to the user's
// documents).
using GuiEntry = int (*)(int port, const DeviceChoice& device, bool open_browser, bool desktop);

// The whole command: parses the arguments, runs one command and returns the
// exit status (0 success, 1 the device or a file failed, 2 usage error).
// With no arguments in a console of its own (Windows: started from
// Explorer) it serves the page as from the desktop.
int cartrw_main(int argc, char** argv, GuiEntry gui = nullptr);
