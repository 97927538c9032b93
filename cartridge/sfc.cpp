// SFC: choosing the header among its three places, and the checksum.
#include <cstring>
#include <string>

#include "cartridge/cartridge.h"
#include "cartridge/fields.h"
#include "cartridge/text.h"

namespace {

// Offsets from a candidate's start.
constexpr std::uint32_t kTitleSize = 21;
constexpr std::uint32_t kMapMode = 0x15;
constexpr std::uint32_t kChipset = 0x16;
constexpr std::uint32_t kRomSize = 0x17;
constexpr std::uint32_t kRamSize = 0x18;
constexpr std::uint32_t kRegion = 0x19;
constexpr std::uint32_t kFixed = 0x1A;  // 0x33: the extended header is there
constexpr std::uint32_t kVersion = 0x1B;
constexpr std::uint8_t kExtendedMark = 0x33;
// Offsets in the extended header, 0x10 bytes before a candidate.
constexpr std::uint32_t kExtendedCode = 0x2;     // 4 characters
constexpr std::uint32_t kExtendedSubtype = 0xF;  // a custom chip's kind
constexpr std::uint64_t kMinOverdump = 256 * 1024;
constexpr std::uint32_t kComplement = 0x1C;
constexpr std::uint32_t kChecksum = 0x1E;

constexpr int kScorePair = 4;
constexpr int kScoreMap = 2;
constexpr int kScoreTitleText = 1;  // LoROM, HiROM: the title runs on into the map byte
constexpr int kScoreSize = 1;
constexpr std::uint8_t kMinRomCode = 8;   // 256 KiB
constexpr std::uint8_t kMaxRomCode = 14;  // 16 MiB: all the reader reaches
constexpr std::uint8_t kSpc7110Map = 0x3A;
constexpr std::uint64_t kSpc7110Doubled = 3ULL << 20;  // the ROM whose sum counts twice

const char* const kPlaceNames[kSfcCandidateCount] = {"LoROM", "HiROM", "ExHiROM"};

// A map mode is 0x20-0x3F. A byte with other top bits is the 22nd
// character of a title one longer than its field (some retail cartridges
// have one), where the place itself says LoROM or HiROM.
bool is_title_text(std::uint8_t mode, std::size_t place) {
    return (mode & 0xE0) != 0x20 && place < 2;
}

bool map_fits(std::uint8_t mode, std::size_t place) {
    if ((mode & 0xE0) != 0x20)
        return false;
    const std::uint8_t low = mode & 0x0F;
    switch (place) {
        case 0:
            return low == 0x0 || low == 0x2 || low == 0x3;
        case 1:
            return low == 0x1 || low == 0xA;
        default:
            return low == 0x5;
    }
}

std::size_t place_index(std::uint32_t place) {
    for (std::size_t i = 0; i < kSfcCandidateCount; ++i) {
        if (kSfcCandidates[i] == place)
            return i;
    }
    return kSfcCandidateCount;
}

// The destination byte, as the public header documentation lists it.
constexpr const char* kRegions[] = {
    "Japan",     "North America", "Europe",        "Scandinavia", "Finland", "Denmark",
    "France",    "Netherlands",   "Spain",         "Germany",     "Italy",   "China",
    "Indonesia", "South Korea",   "International", "Canada",      "Brazil",  "Australia",
};

const char* region_name(std::uint8_t region) {
    return region < sizeof kRegions / sizeof kRegions[0] ? kRegions[region] : nullptr;
}

// The chipset byte: its low nibble says what is on the board beside the
// ROM, its high nibble which coprocessor (when there is one); 0xF is a
// custom chip, told apart by the byte before the header (0x7FBF).
constexpr const char* kBoardParts[] = {"ROM",
                                       "ROM, RAM",
                                       "ROM, RAM, battery",
                                       "ROM, coprocessor",
                                       "ROM, coprocessor, RAM",
                                       "ROM, coprocessor, RAM, battery",
                                       "ROM, coprocessor, battery"};
constexpr const char* kCoprocessors[16] = {"DSP",   "Super FX", "OBC1",  "SA-1",  "S-DD1", "S-RTC",
                                           nullptr, nullptr,    nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr,    "other", "custom"};
struct CustomChip {
    std::uint8_t subtype;
    const char* name;
};
constexpr CustomChip kCustomChips[] = {
    {0x00, "SPC7110"}, {0x01, "ST010/ST011"}, {0x02, "ST018"}, {0x10, "Cx4"}};

// Boards whose ROM a plain linear read does not give whole.
struct LinearLimit {
    const char* chip;
    std::uint64_t reach;  // the most a linear read shows; 0: any size, but see `note`
    const char* note;
};
constexpr LinearLimit kLinearLimits[] = {
    // The S-DD1 shows its ROM at 0xC00000-0xFFFFFF in four 1 MiB banks it
    // selects itself: after reset the first 4 MiB (Star Ocean is 6 MiB).
    {"S-DD1", 4ULL << 20,
     "an S-DD1 board shows only 4 MiB of its ROM at a time, in banks it selects itself"},
    // The SA-1 maps the ROM itself, once the console's lockout chip answers.
    {"SA-1", 0,
     "an SA-1 board maps its ROM itself, once the console's lockout chip answers: a linear read "
     "may not give the ROM whole"},
};

const char* coprocessor(std::uint8_t chipset, int subtype) {
    if ((chipset & 0x0F) < 3)
        return nullptr;
    const char* name = kCoprocessors[chipset >> 4];
    if (name != nullptr && chipset >> 4 == 0xF && subtype >= 0) {
        for (const CustomChip& chip : kCustomChips) {
            if (chip.subtype == subtype)
                return chip.name;
        }
    }
    return name;
}

std::string chipset_text(std::uint8_t chipset, const char* chip) {
    const std::uint8_t parts = chipset & 0x0F;
    if (parts >= sizeof kBoardParts / sizeof kBoardParts[0] || (parts >= 3 && chip == nullptr))
        return chip != nullptr ? cart_hex(chipset, 2) + " (" + chip + ")" : cart_hex(chipset, 2);
    std::string text = kBoardParts[parts];
    if (chip != nullptr) {
        const std::size_t at = text.find("coprocessor");
        text.replace(at, 11, chip);
    }
    return cart_hex(chipset, 2) + " (" + text + ")";
}

bool is_code_text(const std::uint8_t* bytes, std::size_t count) {
    bool any = false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t c = bytes[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' '))
            return false;
        any = any || c != ' ';
    }
    return any;
}

std::uint64_t power_of_two_above(std::uint64_t size) {
    std::uint64_t p = 1;
    while (p < size) p <<= 1;
    return p;
}

// The sum of the space a board fills with `size` bytes: the largest power of
// two below, then the rest doubled up (itself filled the same way).
std::uint32_t mirrored_sum(const std::uint8_t* rom, std::uint64_t size) {
    const std::uint64_t space = power_of_two_above(size);
    if (size == space)
        return cart_byte_sum(rom, size);
    const std::uint64_t low = space / 2;
    const std::uint64_t rest = size - low;
    const std::uint64_t rest_space = power_of_two_above(rest);
    return cart_byte_sum(rom, low) +
           mirrored_sum(rom + low, rest) * static_cast<std::uint32_t>(low / rest_space);
}

bool is_spc7110(const std::uint8_t* candidate) {
    const std::uint8_t chipset = candidate[kChipset];
    return candidate[kMapMode] == kSpc7110Map && (chipset == 0xF5 || chipset == 0xF9);
}

}  // namespace

int sfc_candidate_score(const std::uint8_t* candidate, std::uint32_t place) {
    const std::size_t index = place_index(place);
    int score = 0;
    if ((cart_le16(candidate + kComplement) ^ cart_le16(candidate + kChecksum)) == 0xFFFF)
        score += kScorePair;
    if (index < kSfcCandidateCount && map_fits(candidate[kMapMode], index))
        score += kScoreMap;
    else if (is_title_text(candidate[kMapMode], index))
        score += kScoreTitleText;
    const std::uint8_t code = candidate[kRomSize];
    if (code >= kMinRomCode && code <= kMaxRomCode && place < (1024ULL << code))
        score += kScoreSize;
    return score;
}

namespace {

// Read right: a complement pair, and a map mode that fits the place, or
// title text there with a ROM size that fits.
bool readable(int score, const std::uint8_t* candidate, std::size_t index) {
    if (score < kScorePair)
        return false;
    if (map_fits(candidate[kMapMode], index))
        return true;
    return is_title_text(candidate[kMapMode], index) &&
           score == kScorePair + kScoreTitleText + kScoreSize;
}

}  // namespace

std::uint16_t sfc_checksum(const std::uint8_t* rom, std::uint64_t size) {
    return size == 0 ? 0 : static_cast<std::uint16_t>(mirrored_sum(rom, size));
}

std::uint16_t sfc_spc7110_checksum(const std::uint8_t* rom, std::uint64_t size) {
    const std::uint32_t sum = cart_byte_sum(rom, size);
    return static_cast<std::uint16_t>(size == kSpc7110Doubled ? 2 * sum : sum);
}

CartHeader sfc_identify(const std::uint8_t* const candidates[kSfcCandidateCount],
                        const std::uint8_t* const extended[kSfcCandidateCount]) {
    std::size_t best = 0;
    int best_score = -1;
    for (std::size_t i = 0; i < kSfcCandidateCount; ++i) {
        const int score = sfc_candidate_score(candidates[i], kSfcCandidates[i]);
        if (score > best_score) {  // a tie keeps the lower place
            best = i;
            best_score = score;
        }
    }
    const std::uint8_t* h = candidates[best];
    const std::uint8_t* x = extended != nullptr ? extended[best] : nullptr;
    const bool title_text = is_title_text(h[kMapMode], best);
    CartHeader header;
    header.family = &kCartSfc;
    header.header_at = kSfcCandidates[best];
    header.readable = readable(best_score, h, best);
    if (!header.readable)
        header.unreadable =
            "no header place has a checksum and complement adding to 0xFFFF and a "
            "map mode that fits it (best: " +
            cart_hex(kSfcCandidates[best], 4) + ", checksum " +
            cart_hex(cart_le16(candidates[best] + kChecksum), 4) + ", complement " +
            cart_hex(cart_le16(candidates[best] + kComplement), 4) + ", map mode " +
            cart_hex(candidates[best][kMapMode], 2) + ")";
    header.extension = ".sfc";
    header.title = text_title(h, title_text ? kTitleSize + 1 : kTitleSize, kCartSfc.title_code);
    header.plain_sum = is_spc7110(h);
    const std::uint8_t chipset = h[kChipset];
    const char* chip = coprocessor(chipset, x != nullptr ? x[kExtendedSubtype] : -1);
    if (header.plain_sum)
        chip = "SPC7110";
    for (const LinearLimit& limit : kLinearLimits) {
        if (chip != nullptr && std::string(chip) == limit.chip) {
            header.linear_reach = limit.reach;
            header.linear_note = limit.note;
        }
    }
    const std::uint8_t rom_code = h[kRomSize];
    if (rom_code >= kMinRomCode && rom_code <= kMaxRomCode)
        header.rom_size = 1024ULL << rom_code;
    const std::uint8_t ram_code = h[kRamSize];
    const char* region = region_name(h[kRegion]);

    header.fields.push_back({"Header", std::string(kPlaceNames[best]) + " at " +
                                           cart_hex(header.header_at, 4) +
                                           (header.readable ? "" : " (no valid candidate)")});
    header.fields.push_back({"Title", header.title});
    // The extended header before it (0x7FB0) holds the game code when the
    // old maker byte says 0x33.
    if (x != nullptr && h[kFixed] == kExtendedMark && is_code_text(x + kExtendedCode, 4))
        header.fields.push_back(
            {"Game code", std::string(reinterpret_cast<const char*>(x + kExtendedCode), 4)});
    header.fields.push_back({"Map mode", title_text
                                             ? "none: " + cart_hex(h[kMapMode], 2) +
                                                   " is the title's 22nd character; " +
                                                   kPlaceNames[best] + " by the header's place"
                                             : cart_hex(h[kMapMode], 2)});
    header.fields.push_back({"Chipset", chipset_text(chipset, chip)});
    header.fields.push_back(
        {"ROM size", header.rom_size != 0
                         ? cart_size_text(header.rom_size) + " (" + cart_hex(rom_code, 2) + ")"
                         : "unknown (" + cart_hex(rom_code, 2) + ")"});
    header.fields.push_back(
        {"RAM size", ram_code == 0 ? std::string("none (0x00)")
                     : ram_code <= 10
                         ? cart_size_text(1024ULL << ram_code) + " (" + cart_hex(ram_code, 2) + ")"
                         : "unknown (" + cart_hex(ram_code, 2) + ")"});
    header.fields.push_back(
        {"Region", region != nullptr ? std::string(region) + " (" + cart_hex(h[kRegion], 2) + ")"
                                     : "unknown (" + cart_hex(h[kRegion], 2) + ")"});
    header.fields.push_back({"Version", "1." + std::to_string(h[kVersion])});
    header.fields.push_back({"Checksum", cart_hex(cart_le16(h + kChecksum), 4) + ", complement " +
                                             cart_hex(cart_le16(h + kComplement), 4)});
    return header;
}

namespace {

CartHeader identify(const CartFamily&, const std::uint8_t* const spans[]) {
    // The first span covers LoROM's and HiROM's candidates, the second
    // ExHiROM's; each with the extended header before it.
    const std::uint8_t* extended[kSfcCandidateCount] = {
        spans[0], spans[0] + (kSfcCandidates[1] - kSfcCandidates[0]), spans[1]};
    const std::uint8_t* candidates[kSfcCandidateCount] = {extended[0] + kSfcExtendedSize,
                                                          extended[1] + kSfcExtendedSize,
                                                          extended[2] + kSfcExtendedSize};
    return sfc_identify(candidates, extended);
}

// The header's power-of-two size was read: a tail doubled up is trimmed. A
// file is its own size unless it is a power of two (a dump of that space).
CartLayout settle(const CartHeader&, std::uint8_t* rom, std::uint64_t count, bool from_file) {
    CartLayout layout;
    layout.size = count;
    if (from_file && !cart_power_of_two(count)) {
        layout.rule = "file";
        return layout;
    }
    layout.size = cart_trim_doubled_tail(rom, count);
    if (from_file) {
        layout.rule = "mirrored tail";
        layout.rule = cart_file_rule(count, layout);
    } else {
        layout.rule = layout.size == count ? "header"
                                           : "header: " + cart_size_text(count) + ", mirrored tail";
    }
    return layout;
}

std::vector<CartCheck> checks(const CartHeader& header, const std::uint8_t* rom,
                              std::uint64_t size) {
    std::vector<CartCheck> checks;
    if (size < header.header_at + kSfcHeaderSize)
        return checks;
    const std::uint16_t stored = cart_le16(rom + header.header_at + kChecksum);
    const std::uint16_t computed =
        header.plain_sum ? sfc_spc7110_checksum(rom, size) : sfc_checksum(rom, size);
    checks.push_back({header.plain_sum ? "Checksum (SPC7110: the whole ROM's sum)" : "Checksum",
                      cart_hex(stored, 4), cart_hex(computed, 4), stored == computed});
    // A ROM never repeats itself whole: twice the same half is a read of a
    // space twice the ROM's size.
    const std::uint64_t half = size / 2;
    if (cart_power_of_two(size) && half >= kMinOverdump &&
        std::memcmp(rom, rom + half, static_cast<std::size_t>(half)) == 0)
        checks.push_back({"Overdump", "", "", false,
                          "the upper " + cart_size_text(half) + " repeats the lower " +
                              cart_size_text(half) + ": possibly an overdump of a " +
                              cart_size_text(half) + " ROM"});
    return checks;
}

}  // namespace

const CartFamily kCartSfc = {
    .name = "SFC",
    .extensions = {".sfc", ".smc", ".fig", ".swc", ".bs"},
    .title_code = CartTitleCode::kJisX0201,
    .spans = {{kSfcCandidates[0] - kSfcExtendedSize,
               kSfcCandidates[1] + kSfcHeaderSize - kSfcCandidates[0] + kSfcExtendedSize},
              {kSfcCandidates[2] - kSfcExtendedSize, kSfcHeaderSize + kSfcExtendedSize}},
    .header_end = kSfcCandidates[0] + kSfcHeaderSize,
    .identify = identify,
    .read_length = CartReadLength::kHeader,
    .space = 16ULL << 20,
    .settle = settle,
    .checks = checks,
    .copier_header = true,
};
