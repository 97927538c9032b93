// Titles, sizes, the checks of each family and the names of dumps.
#include "cartridge/cartridge.h"

#include <cstdio>
#include <cstring>

#include "cartridge/fields.h"

namespace {

constexpr std::size_t kMaxNameTitle = 64;
constexpr std::uint64_t kPceSizes[] = {128 * 1024, 256 * 1024, 512 * 1024, 1024 * 1024};

bool is_blank(char c) {
    return c == ' ' || c == '\0';
}

bool is_alphanumeric(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool name_keeps(char c) {
    return is_alphanumeric(c) || (c != '\0' && std::strchr(" -_.()!&',", c) != nullptr);
}

// Every byte equals the first.
bool uniform(const std::uint8_t* bytes, std::uint64_t count) {
    for (std::uint64_t i = 1; i < count; ++i) {
        if (bytes[i] != bytes[0])
            return false;
    }
    return true;
}

// bytes[from, end) repeats bytes[from - period, from) over and over.
bool repeats(const std::uint8_t* bytes, std::uint64_t from, std::uint64_t end,
             std::uint64_t period) {
    for (std::uint64_t at = from; at < end; at += period) {
        const std::uint64_t n = end - at < period ? end - at : period;
        if (std::memcmp(bytes + at, bytes + from - period, n) != 0)
            return false;
    }
    return true;
}

// Names Windows gives to devices, in any case and with any extension.
bool reserved_on_windows(const std::string& stem) {
    static const char* const kNames[] = {"CON", "PRN", "AUX", "NUL"};
    std::string upper;
    for (char c : stem) {
        if (c == '.')
            break;
        upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    }
    while (!upper.empty() && upper.back() == ' ') upper.pop_back();
    for (const char* name : kNames) {
        if (upper == name)
            return true;
    }
    return upper.size() == 4 &&
           (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) &&
           upper[3] >= '0' && upper[3] <= '9';
}

}  // namespace

std::string cart_title(const std::uint8_t* bytes, std::size_t count) {
    std::size_t n = 0;
    while (n < count && bytes[n] != 0) ++n;
    std::string title(reinterpret_cast<const char*>(bytes), n);
    while (!title.empty() && is_blank(title.back())) title.pop_back();
    return title;
}

std::string cart_shown(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E)
            c = '?';
    }
    return out;
}

std::string cart_hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
    return text;
}

std::string cart_size_text(std::uint64_t bytes) {
    char text[32];
    constexpr std::uint64_t kKiB = 1024;
    constexpr std::uint64_t kMiB = kKiB * 1024;
    if (bytes >= kMiB && bytes % (kMiB / 4) == 0) {
        // 1 MiB, 1.25 MiB, 1.5 MiB, 2.5 MiB: as many decimals as it needs.
        const std::uint64_t quarters = bytes / (kMiB / 4);
        if (quarters % 4 == 0) {
            std::snprintf(text, sizeof text, "%llu MiB",
                          static_cast<unsigned long long>(quarters / 4));
        } else if (quarters % 2 == 0) {
            std::snprintf(text, sizeof text, "%llu.5 MiB",
                          static_cast<unsigned long long>(quarters / 4));
        } else {
            std::snprintf(text, sizeof text, "%llu.%s MiB",
                          static_cast<unsigned long long>(quarters / 4),
                          quarters % 4 == 1 ? "25" : "75");
        }
    } else if (bytes >= kKiB && bytes % kKiB == 0) {
        std::snprintf(text, sizeof text, "%llu KiB", static_cast<unsigned long long>(bytes / kKiB));
    } else {
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    }
    return text;
}

std::uint64_t cart_trim_doubled_tail(const std::uint8_t* rom, std::uint64_t size) {
    if (size < 8 || (size & (size - 1)) != 0)
        return size;
    const std::uint64_t low = size / 2;
    for (const std::uint64_t tail : {low / 4, low / 2}) {
        if (uniform(rom + low, tail))
            continue;
        if (repeats(rom, low + tail, size, tail))
            return low + tail;
    }
    return size;
}

std::uint64_t pce_repeat_size(const std::uint8_t* rom, std::uint64_t count) {
    for (std::uint64_t size : kPceSizes) {
        if (size < count && repeats(rom, size, count, size))
            return size;
    }
    return count;
}

std::uint64_t nes_prg_size(const std::uint8_t* window) {
    return std::memcmp(window, window + kNesWindow / 2, kNesWindow / 2) == 0 ? kNesWindow / 2
                                                                             : kNesWindow;
}

std::vector<CartCheck> cart_checks(const CartHeader& header, const std::uint8_t* rom,
                                   std::uint64_t size) {
    switch (header.kind) {
        case CartKind::kGb:
            return gb_checks(rom, size);
        case CartKind::kSfc:
            return sfc_checks(header, rom, size);
        case CartKind::kN64:
            return n64_checks(rom, size);
        default:
            return {};
    }
}

std::string cart_file_name(const std::string& title, const char* extension, const char* family,
                           std::uint32_t crc32) {
    std::string name;
    bool usable = false;
    for (char c : title) {
        if (name.size() == kMaxNameTitle)
            break;
        name += name_keeps(c) ? c : '_';
        usable = usable || is_alphanumeric(c);
    }
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (!usable) {
        char fallback[48];
        std::snprintf(fallback, sizeof fallback, "%s-%08X", family, static_cast<unsigned>(crc32));
        return fallback + std::string(extension);
    }
    if (reserved_on_windows(name))
        name += '_';
    return name + extension;
}
