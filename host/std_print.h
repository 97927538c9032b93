// The standard formatted print: the platform's printf to standard output,
// flushed at the end of each call so that it stays in order with the raw
// console writes. Every layer prints through it; it rests on host.h alone.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

constexpr int kPrintBufferSize = 1024;  // one formatted console message

// printf-style, the whole text however long, flushed at the end of each
// call. Returns the length printed.
int print_std(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats into `buffer` (kPrintBufferSize bytes), as the console messages'
// fixed buffer does; returns the length that fits. A text too long for it is
// cut at kPrintBufferSize - 1 characters, the last of which read " [cut]\n".
int format_print_buffer(char* buffer, const char* format, std::va_list arguments)
    __attribute__((format(printf, 2, 0)));

// Formats the whole text into `*text`; returns its length.
int format_print_whole(std::string* text, const char* format, std::va_list arguments)
    __attribute__((format(printf, 2, 0)));

// While `into` is not null, print_std appends its text there instead of
// printing it (a front end that shows a report elsewhere). Null: printed.
// Returns the one set before, for the caller to set again.
std::string* print_collect(std::string* into);
