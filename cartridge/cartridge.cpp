// Titles, sizes, the checks of each family and the names of dumps.
#include "cartridge/cartridge.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cartridge/fields.h"

namespace {

constexpr std::size_t kMaxNameTitle = 64;
constexpr std::size_t kMaxDatName = 160;
constexpr std::size_t kMaxDatExtension = 9;  // the dot and up to eight characters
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

std::uint32_t cart_byte_sum(const std::uint8_t* bytes, std::uint64_t count) {
    // Four 16-bit lanes a word, each taking an even and an odd byte of each
    // word: 128 words add at most 128 * 2 * 255 = 65,280 to a lane.
    constexpr std::uint64_t kLanes = 0x00FF00FF00FF00FFULL;
    constexpr std::uint64_t kWordsPerFlush = 128;
    std::uint32_t sum = 0;
    std::uint64_t at = 0;
    while (count - at >= 8) {
        std::uint64_t lanes = 0;
        for (std::uint64_t n = 0; n < kWordsPerFlush && count - at >= 8; ++n, at += 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes + at, 8);
            lanes += (word & kLanes) + (word >> 8 & kLanes);
        }
        for (int lane = 0; lane < 4; ++lane) sum += (lanes >> (16 * lane)) & 0xFFFF;
    }
    for (; at < count; ++at) sum += bytes[at];
    return sum;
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

std::uint64_t cart_dump_size(const CartHeader& header, const std::uint8_t* rom, std::uint64_t count,
                             std::string* rule) {
    switch (header.kind) {
        case CartKind::kSfc: {
            const std::uint64_t size = cart_trim_doubled_tail(rom, count);
            *rule =
                size == count ? "header" : "header: " + cart_size_text(count) + ", mirrored tail";
            return size;
        }
        case CartKind::kN64:
            *rule = count < kN64MaxSize ? "open bus at " + cart_size_text(count)
                                        : "no open bus below " + cart_size_text(count);
            return count;
        case CartKind::kPce: {
            const std::uint64_t space = pce_repeat_size(rom, count);
            const std::uint64_t size = cart_trim_doubled_tail(rom, space);
            *rule = space == count ? "no repeat below " + cart_size_text(count)
                                   : "repeats above " + cart_size_text(space);
            if (size != space)
                *rule += ", mirrored tail";
            return size;
        }
        case CartKind::kNes: {
            if (count != kNesWindow) {
                *rule = "not the PRG window";
                return count;
            }
            const std::uint64_t size = nes_prg_size(rom);
            *rule = size == count ? "PRG window halves differ" : "PRG window halves equal";
            return size;
        }
        default:
            *rule = "header";
            return count;
    }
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

bool cart_title_names(const std::string& title) {
    for (std::size_t i = 0; i < title.size() && i < kMaxNameTitle; ++i) {
        if (is_alphanumeric(title[i]))
            return true;
    }
    return false;
}

std::string cart_file_name(const std::string& title, const char* extension, const char* family,
                           std::uint32_t crc32) {
    if (!cart_title_names(title)) {
        char fallback[48];
        std::snprintf(fallback, sizeof fallback, "%s-%08X", family, static_cast<unsigned>(crc32));
        return fallback + std::string(extension);
    }
    std::string name;
    for (std::size_t i = 0; i < title.size() && i < kMaxNameTitle; ++i)
        name += name_keeps(title[i]) ? title[i] : '_';
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (reserved_on_windows(name))
        name += '_';
    return name + extension;
}

std::string cart_dat_file_name(const std::string& rom_name) {
    std::string name;
    for (char c : rom_name) name += name_keeps(c) ? c : '_';
    // Windows drops trailing dots and blanks: the name must not change there.
    const auto trim = [&name] {
        while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
    };
    trim();
    if (reserved_on_windows(name)) {
        // "CON.sfc" is the device too: the '_' goes before the first dot.
        const std::size_t stem = std::min(name.find('.'), name.size());
        std::string safe = name.substr(0, stem);
        safe += '_';
        safe.append(name, stem, std::string::npos);
        name = safe;
    }
    // Too long: the end of the stem goes, the extension stays.
    const std::size_t dot = name.rfind('.');
    const std::size_t extension =
        dot != std::string::npos && name.size() - dot <= kMaxDatExtension ? name.size() - dot : 0;
    if (name.size() > kMaxDatName) {
        name.erase(kMaxDatName - extension, name.size() - kMaxDatName);
        trim();  // the cut may end on a dot or a blank
    }
    bool usable = false;
    for (char c : name) usable = usable || is_alphanumeric(c);
    return usable ? name : "";
}
