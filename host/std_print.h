// The standard formatted print: the platform's printf to standard output,
// flushed at the end of each call so that it stays in order with the raw
// console writes. Every layer prints through it; it rests on host.h alone.
#pragma once

#include <cstdarg>
#include <cstddef>

constexpr int kPrintBufferSize = 1024;  // one formatted message

// printf-style, flushed at the end of each call. Returns the length printed.
int print_std(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats into `buffer` (kPrintBufferSize bytes); returns the length that
// fits: the text is cut at kPrintBufferSize - 1 characters, as a fixed
// message buffer cuts it.
int format_print_buffer(char* buffer, const char* format, std::va_list arguments)
    __attribute__((format(printf, 2, 0)));
