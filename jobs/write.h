// The write task: a file's bytes to the cartridge, then read back and
// compared.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jobs/job.h"

constexpr std::uint64_t kWriteMaxFile = 0x1000000;  // 16 MiB: the widest write space

struct WriteRequest {
    DeviceChoice device;
    std::string name;  // the file's path or name, for messages ("-": standard input)
    const std::vector<std::uint8_t>* bytes = nullptr;
    bool at_rom = false;  // from where the family's ROM starts instead of `address`
    std::uint64_t address = 0;
    bool verify = true;
    // The cartridge the write was confirmed for (a page's dialog names it):
    // its header is read again first, and a cartridge whose fingerprint
    // (identify_cartridge's) differs is refused before anything is written.
    bool confirmed = false;
    std::uint32_t fingerprint = 0;
    std::string named;  // how the confirmation named it ("'WRITE TEST'")
};

struct WriteResult {
    JobOutcome outcome;  // 0 written (and verified), 1, 2, 130
    std::string family;  // the device's family; empty: not started
    std::uint32_t address = 0;
    std::uint64_t size = 0;
    std::uint64_t written = 0;  // bytes the device took before the write ended
    bool verified = false;
    std::uint64_t differing = 0;  // read back: bytes that differ
    std::uint32_t first_difference = 0;
};

// Where a family's cartridges are written: false when this device cannot
// write them (GB, N64); else where the ROM starts and the first address
// past the space.
bool job_write_space(const std::string& family, std::uint32_t* rom_start, std::uint64_t* limit);

// Starts the device, writes the bytes and, with `verify`, reads them back.
// The last line says what was done ("N bytes written at 0xA and verified").
WriteResult job_write(const WriteRequest& request, const JobEvents& events);
