// The print layer. The standard formatted print: the platform's printf to
// standard output, flushed at the end of each call so that it stays in order
// with the raw console writes. The console messages of the update: each
// formats into a 1024-byte buffer and is written with one raw console write,
// the coloured ones in their own text attribute. Every layer prints through
// it; it rests on host.h alone.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

constexpr std::uint16_t kAttributeSuccess = 10;  // bright green
constexpr std::uint16_t kAttributeError = 12;    // bright red
constexpr std::uint16_t kAttributeCurrent = 0;   // the console's own, untouched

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

// In bright red, then the remembered attribute again. Returns the length.
int print_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// In bright green, then the remembered attribute again. Returns the length.
int print_success(const char* format, ...) __attribute__((format(printf, 1, 2)));

// In the console's current attribute. Returns the length.
int print_plain(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where a front end that shows the console's texts elsewhere (the page's
// log of an update) takes them: each print call's text as printed, with
// the attribute it is printed in (kAttributeCurrent for the standard print
// and print_plain).
struct PrintTap {
    void (*take)(void* context, std::uint16_t attribute, const std::string& text) = nullptr;
    void* context = nullptr;
};

// While `tap.take` is set, every text of the print layer on this thread goes
// to it instead of the console; each thread has its own (a task sets it from
// the events it was given). Returns the one set before, for the caller to set
// again: the innermost diversion takes the texts.
PrintTap print_divert(const PrintTap& tap);

// On this thread, the standard formatted print goes to standard error from
// now on (true: standard output may be carrying data) or back to standard
// output; returns the route before.
bool print_status_to_error(bool to_error);

// Diverts every text to the end of `*into` (a front end that shows a report
// elsewhere, or keeps the console for itself); returns the one set before.
PrintTap print_collect(std::string* into);
