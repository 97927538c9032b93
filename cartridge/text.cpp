// UTF-8 text from cartridges and DAT files: decoding, showing, naming.
#include "cartridge/text.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;
constexpr std::size_t kMaxExtension = 9;  // the dot and up to eight characters

struct Range {
    std::uint32_t first;
    std::uint32_t last;
};

// Format characters (Unicode's Cf) that show nothing yet change how text
// around them reads: bidi marks, embeddings, overrides and isolates,
// zero-width characters, invisible operators, the byte order mark,
// interlinear annotations and tag characters.
constexpr Range kHidden[] = {
    {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x061C, 0x061C}, {0x115F, 0x1160}, {0x17B4, 0x17B5},
    {0x180B, 0x180F},   {0x200B, 0x200F},   {0x202A, 0x202E}, {0x2060, 0x206F}, {0x3164, 0x3164},
    {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0}, {0xFFF0, 0xFFF8}, {0xFFF9, 0xFFFB},
    {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
};

bool is_name_forbidden(std::uint32_t c) {
    return c < 0x80 && c != 0 && std::strchr("<>:\"/\\|?*", static_cast<int>(c)) != nullptr;
}

bool is_ascii_alphanumeric(std::uint32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Names Windows gives to devices, in any case and with any extension; the
// superscript digits count as digits there.
bool reserved_on_windows(const std::string& name) {
    std::string stem;
    for (char c : name) {
        if (c == '.')
            break;
        stem += upper(c);
    }
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    static const char* const kNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* reserved : kNames) {
        if (stem == reserved)
            return true;
    }
    if (stem.compare(0, 3, "COM") != 0 && stem.compare(0, 3, "LPT") != 0)
        return false;
    const std::string digit = stem.substr(3);
    return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" ||
           digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// Cuts `name` so that it keeps at most `max_chars` characters and
// `max_bytes` bytes, from the end of the stem: an extension stays.
std::string cut(const std::string& name, std::size_t max_chars, std::size_t max_bytes) {
    const std::size_t dot = name.rfind('.');
    const std::size_t extension =
        dot != std::string::npos && dot > 0 && name.size() - dot <= kMaxExtension
            ? name.size() - dot
            : 0;
    std::size_t chars = 0;
    for (std::size_t at = 0; at < name.size();) {
        text_next(name, &at);
        ++chars;
    }
    if (chars <= max_chars && name.size() <= max_bytes)
        return name;
    // The stem keeps whole characters while both limits leave room for the extension.
    const std::string stem = name.substr(0, name.size() - extension);
    std::size_t kept = 0;
    std::size_t kept_chars = 0;
    for (std::size_t at = 0; at < stem.size();) {
        std::size_t next = at;
        text_next(stem, &next);
        if (kept_chars + 1 + extension > max_chars || next + extension > max_bytes)
            break;
        at = kept = next;
        ++kept_chars;
    }
    return stem.substr(0, kept) + name.substr(name.size() - extension);
}

void trim_dots_and_blanks(std::string& name) {
    while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
}

}  // namespace

std::uint32_t text_next(const std::string& text, std::size_t* at) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(*at);
    ++*at;
    if (lead < 0x80)
        return lead;
    std::size_t extra = 0;
    std::uint32_t value = 0;
    std::uint32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
        value = lead & 0x1F;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        value = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        value = lead & 0x07;
        least = 0x10000;
    } else {
        return kTextMalformed;
    }
    if (text.size() - *at < extra)
        return kTextMalformed;
    for (std::size_t i = 0; i < extra; ++i) {
        const std::uint8_t next = byte(*at + i);
        if ((next & 0xC0) != 0x80)
            return kTextMalformed;
        value = value << 6 | (next & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return kTextMalformed;
    *at += extra;
    return value;
}

void text_append(std::string& text, std::uint32_t c) {
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        text += static_cast<char>(0xC0 | c >> 6);
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        text += static_cast<char>(0xE0 | c >> 12);
        text += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | c >> 18);
        text += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        text += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool text_is_control(std::uint32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool text_is_hidden(std::uint32_t c) {
    for (const Range& range : kHidden) {
        if (c >= range.first && c <= range.last)
            return true;
    }
    return false;
}

std::string text_shown(const std::string& text) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        const std::uint32_t c = text_next(text, &at);
        if (c == kTextMalformed || text_is_control(c) || text_is_hidden(c)) {
            shown += '?';
        } else {
            shown.append(text, start, at - start);
        }
    }
    return shown;
}

std::string text_title(const std::uint8_t* bytes, std::size_t count, CartTitleCode code) {
    std::size_t n = 0;
    while (n < count && bytes[n] != 0) ++n;
    while (n > 0 && bytes[n - 1] == ' ') --n;
    std::string title;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = bytes[i];
        if (b >= 0x20 && b <= 0x7E) {
            title += static_cast<char>(b);
        } else if (code == CartTitleCode::kJisX0201 && b >= 0xA1 && b <= 0xDF) {
            text_append(title, 0xFF61 + (b - 0xA1U));  // half-width katakana
        } else {
            text_append(title, kReplacement);
        }
    }
    return title;
}

std::string text_file_name(const std::string& name, std::size_t max_chars, std::size_t max_bytes) {
    std::string safe;
    bool usable = false;
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t start = at;
        const std::uint32_t c = text_next(name, &at);
        if (c == kTextMalformed || c == kReplacement || text_is_control(c) || text_is_hidden(c) ||
            is_name_forbidden(c)) {
            safe += '_';
            continue;
        }
        safe.append(name, start, at - start);
        usable = usable || is_ascii_alphanumeric(c) || c >= 0x80;
    }
    if (!usable)
        return "";
    // A leading dot hides the file on Linux.
    if (safe.front() == '.')
        safe.front() = '_';
    // Windows drops trailing dots and blanks: the name must not change there.
    trim_dots_and_blanks(safe);
    if (reserved_on_windows(safe)) {
        // "CON.sfc" is the device too: the '_' goes after the stem.
        // Built piece by piece: g++ 12 sees a false overlap in an insert.
        const std::size_t stem = std::min(safe.find('.'), safe.size());
        std::string marked = safe.substr(0, stem);
        marked += '_';
        marked.append(safe, stem, std::string::npos);
        safe = std::move(marked);
    }
    safe = cut(safe, max_chars, max_bytes);
    trim_dots_and_blanks(safe);  // the cut may end on a dot or a blank
    return safe;
}
