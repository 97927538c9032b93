/*
 * Writes formatted messages to the console. Each public print function collects its variadic
 * arguments and hands them to write_message. write_message formats them into a stack buffer with
 * format_print_buffer, then sends the text with one host_console_write. For the coloured variants,
 * it saves the current attribute first, switches to the message colour, writes, and then restores
 * the saved attribute.
 */
#include "updater/console.h"

#include <cstdarg>

#include "host/host.h"
#include "host/std_print.h"

namespace {

int write_message(bool coloured, std::uint16_t attribute, const char* format,
                  std::va_list arguments) {
    char buffer[kPrintBufferSize];
    const int length = format_print_buffer(buffer, format, arguments);
    if (!coloured) {
        host_console_write(buffer, static_cast<std::size_t>(length));
        return length;
    }
    // The attribute is read before it is changed so that later output returns to whatever colour
    // was active.
    const std::uint16_t remembered = host_console_attribute();
    host_set_console_attribute(attribute);
    host_console_write(buffer, static_cast<std::size_t>(length));
    host_set_console_attribute(remembered);
    return length;
}

}  // namespace

int print_error(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    const int length = write_message(true, kAttributeError, format, arguments);
    va_end(arguments);
    return length;
}

int print_success(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    const int length = write_message(true, kAttributeSuccess, format, arguments);
    va_end(arguments);
    return length;
}

int print_plain(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    // The attribute argument is ignored here because coloured is false.
    const int length = write_message(false, 0, format, arguments);
    va_end(arguments);
    return length;
}
