/*
 * Formats printf-style text and sends it to the console, to standard output or standard error, or
 * to a per-thread tap. print_std formats the whole text however long and writes it through
 * host_print_text, or through host_error_text when this thread's status route says so. The
 * coloured and plain messages format into a fixed buffer, cut when too long, and go out in one raw
 * console write with the attribute switched around it. A tap set on the thread by print_divert or
 * print_collect takes every text before either route. Each setter returns the previous value, so
 * diversions nest when callers restore it.
 */
#include "host/std_print.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "host/host.h"

namespace {

constexpr char kCutMark[] = " [cut]\n";

}  // namespace

int format_print_buffer(char* buffer, const char* format, std::va_list arguments) {
    const int wanted = std::vsnprintf(buffer, kPrintBufferSize, format, arguments);
    if (wanted < 0) {
        buffer[0] = '\0';
        return 0;
    }
    if (wanted < kPrintBufferSize)
        return wanted;
    // Too long for the buffer: the end says so, where nobody can miss it.
    const int at = kPrintBufferSize - static_cast<int>(sizeof kCutMark);
    std::memcpy(buffer + at, kCutMark, sizeof kCutMark);
    return kPrintBufferSize - 1;
}

int format_print_whole(std::string* text, const char* format, std::va_list arguments) {
    std::va_list again;
    // A va_list can be walked only once, so the copy serves the second, full-length format.
    va_copy(again, arguments);
    char small[kPrintBufferSize];
    const int wanted = std::vsnprintf(small, sizeof small, format, arguments);
    if (wanted < 0) {
        va_end(again);
        text->clear();
        return 0;
    }
    if (wanted < kPrintBufferSize) {
        text->assign(small, static_cast<std::size_t>(wanted));
    } else {
        // wanted + 1 leaves room for the terminator vsnprintf writes.
        std::vector<char> large(static_cast<std::size_t>(wanted) + 1);
        std::vsnprintf(large.data(), large.size(), format, again);
        text->assign(large.data(), static_cast<std::size_t>(wanted));
    }
    va_end(again);
    return wanted;
}

namespace {

// Each thread's own route: a front end's diversion on one thread never
// moves another thread's texts.
thread_local PrintTap t_tap;
thread_local bool t_status_to_error = false;

void append_text(void* context, std::uint16_t, const std::string& text) {
    *static_cast<std::string*>(context) += text;
}

int write_message(std::uint16_t attribute, const char* format, std::va_list arguments) {
    char buffer[kPrintBufferSize];
    const int length = format_print_buffer(buffer, format, arguments);
    const auto size = static_cast<std::size_t>(length);
    if (t_tap.take != nullptr) {
        t_tap.take(t_tap.context, attribute, std::string(buffer, size));
        return length;
    }
    // The current attribute skips reading and restoring the console attribute.
    if (attribute == kAttributeCurrent) {
        host_console_write(buffer, size);
        return length;
    }
    // The attribute is read before and put back after, so the message's colour never carries into
    // later text.
    const std::uint16_t remembered = host_console_attribute();
    host_set_console_attribute(attribute);
    host_console_write(buffer, size);
    host_set_console_attribute(remembered);
    return length;
}

}  // namespace

PrintTap print_divert(const PrintTap& tap) {
    const PrintTap before = t_tap;
    t_tap = tap;
    return before;
}

bool print_status_to_error(bool to_error) {
    const bool before = t_status_to_error;
    t_status_to_error = to_error;
    return before;
}

PrintTap print_collect(std::string* into) {
    PrintTap tap;
    tap.take = append_text;
    tap.context = into;
    return print_divert(tap);
}

int print_std(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::string text;
    const int length = format_print_whole(&text, format, arguments);
    va_end(arguments);
    // The tap always gets kAttributeCurrent here, whichever console route the text would have
    // taken.
    if (t_tap.take != nullptr) {
        t_tap.take(t_tap.context, kAttributeCurrent, text);
    } else if (t_status_to_error) {
        host_error_text(text.data(), text.size());
    } else {
        host_print_text(text.data(), text.size());
    }
    return length;
}

int print_error(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    const int length = write_message(kAttributeError, format, arguments);
    va_end(arguments);
    return length;
}

int print_success(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    const int length = write_message(kAttributeSuccess, format, arguments);
    va_end(arguments);
    return length;
}

int print_plain(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    const int length = write_message(kAttributeCurrent, format, arguments);
    va_end(arguments);
    return length;
}
