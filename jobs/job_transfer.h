// Cartridge transfers as tasks use them: bytes read into memory, progress
// through the task's events, and why a transfer stopped in words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cartridge/digest.h"
#include "jobs/cartridge_io.h"

// Says why a transfer stopped; kExitOk when it did not. `writing`: the
// device was being written (it took bytes) rather than read (it gave them).
// A device that stopped answering is said to be gone; an interrupt gives
// kExitInterrupted (a write's caller says how far it got instead).
int job_transfer_failure(const TransferReport& report, const char* what, bool writing = false);

// The lines read, dump and check end with:
//   "SIZE bytes  CRC32 c  MD5 m\nSHA-1   s\nSHA-256 t\n".
std::string job_summary_line(std::uint64_t size, const Digests& digests);

// `count` cartridge bytes from `address` into `buffer`, reporting progress
// (begun by the caller) when `progress` is set.
TransferReport job_read_into(const FamilyRow& family, std::uint32_t address, std::uint8_t* buffer,
                             std::size_t count, bool progress = false);

// A TransferSink progress callback for job_progress_update (no context).
void job_show_progress(void* context, std::uint64_t done);
