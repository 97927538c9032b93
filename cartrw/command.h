// cartrw: reads and writes cartridges through the cartridge reader/writer,
// on the same core as cartfw: lists devices, shows a device and its
// cartridge header, dumps and writes cartridge bytes, traces 6502 code and
// sends the FC parameter.
#pragma once

// The whole command: parses the arguments, runs one command and returns the
// exit status (0 success, 1 the device or a file failed, 2 usage error).
int cartrw_main(int argc, char** argv);
