#include "host/std_print.h"

#include <cstdio>

#include "host/host.h"

int format_print_buffer(char* buffer, const char* format, std::va_list arguments) {
    const int wanted = std::vsnprintf(buffer, kPrintBufferSize, format, arguments);
    if (wanted < 0) {
        buffer[0] = '\0';
        return 0;
    }
    return wanted < kPrintBufferSize ? wanted : kPrintBufferSize - 1;
}

int print_std(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    char buffer[kPrintBufferSize];
    const int length = format_print_buffer(buffer, format, arguments);
    va_end(arguments);
    host_print_text(buffer, static_cast<std::size_t>(length));
    return length;
}
