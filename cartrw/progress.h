// The progress bar of long transfers: on standard error, only when that is a
// terminal and the transfer is over 64 KiB.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::uint64_t kProgressThreshold = 64 * 1024;

struct Progress {
    const char* verb = "";  // "read", "written", "verified"
    std::uint64_t total = 0;
    std::uint64_t started_ms = 0;
    std::uint64_t drawn_ms = 0;
    bool shown = false;   // drawn at all: the line is ended by progress_end
    int drawn_width = 0;  // columns of the line drawn last
};

void progress_begin(Progress& progress, const char* verb, std::uint64_t total);
void progress_update(Progress& progress, std::uint64_t done);
// Ends the bar's line (after a last update on success).
void progress_end(Progress& progress);

// "1.5 MiB", "512 B", "16.0 MiB": sizes for people.
void format_size(char (&text)[32], std::uint64_t bytes);

// The bar's line, without the leading carriage return: bytes, bar, rate and
// time left, at most 79 columns.
void format_progress_line(char (&line)[192], std::uint64_t done, std::uint64_t total,
                          std::uint64_t elapsed_ms);
