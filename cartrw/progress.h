// The progress bar of long transfers: on standard error, only when that is a
// terminal and the transfer is over 64 KiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "jobs/job.h"

constexpr std::uint64_t kProgressThreshold = 64 * 1024;

struct Progress {
    const char* verb = "";  // "read", "written", "verified"
    std::uint64_t total = 0;
    std::uint64_t started_ms = 0;
    std::uint64_t drawn_ms = 0;
    bool shown = false;   // a bar for this transfer (a terminal, a long transfer)
    bool drawn = false;   // a line drawn: progress_end ends it
    int drawn_width = 0;  // columns of the line drawn last
};

void progress_begin(Progress& progress, const char* verb, std::uint64_t total);
void progress_update(Progress& progress, std::uint64_t done);
// Ends the bar's line (after a last update on success).
void progress_end(Progress& progress);

// The bar's line, without the leading carriage return: the verb, bytes, bar,
// rate and time left, fitted to a terminal `columns` wide (0: unknown, taken
// as 80) without its last column. A narrower terminal loses the bar first,
// then the rate, then the padding, the verb and the time left; the bytes
// done stay. Empty below 20 columns: no line at all.
std::string format_progress_line(const char* verb, std::uint64_t done, std::uint64_t total,
                                 std::uint64_t elapsed_ms, int columns);
