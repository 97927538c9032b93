// SFC: choosing the header among its three places, and the checksum.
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
constexpr std::uint32_t kVersion = 0x1B;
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

const char* region_name(std::uint8_t region) {
    switch (region) {
        case 0x00:
            return "Japan";
        case 0x01:
            return "North America";
        case 0x02:
            return "Europe";
        default:
            return nullptr;
    }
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

CartHeader sfc_identify(const std::uint8_t* const candidates[kSfcCandidateCount]) {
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
    const std::uint8_t rom_code = h[kRomSize];
    if (rom_code >= kMinRomCode && rom_code <= kMaxRomCode)
        header.rom_size = 1024ULL << rom_code;
    const std::uint8_t ram_code = h[kRamSize];
    const char* region = region_name(h[kRegion]);

    header.fields.push_back({"Header", std::string(kPlaceNames[best]) + " at " +
                                           cart_hex(header.header_at, 4) +
                                           (header.readable ? "" : " (no valid candidate)")});
    header.fields.push_back({"Title", header.title});
    header.fields.push_back({"Map mode", title_text
                                             ? "none: " + cart_hex(h[kMapMode], 2) +
                                                   " is the title's 22nd character; " +
                                                   kPlaceNames[best] + " by the header's place"
                                             : cart_hex(h[kMapMode], 2)});
    header.fields.push_back(
        {"Chipset", cart_hex(h[kChipset], 2) + (header.plain_sum ? " (SPC7110)" : "")});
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
                                     : "region " + cart_hex(h[kRegion], 2)});
    header.fields.push_back({"Version", "1." + std::to_string(h[kVersion])});
    header.fields.push_back({"Checksum", cart_hex(cart_le16(h + kChecksum), 4) + ", complement " +
                                             cart_hex(cart_le16(h + kComplement), 4)});
    return header;
}

namespace {

CartHeader identify(const CartFamily&, const std::uint8_t* const spans[]) {
    // The first span covers LoROM's and HiROM's candidates, the second ExHiROM's.
    const std::uint8_t* candidates[kSfcCandidateCount] = {
        spans[0], spans[0] + (kSfcCandidates[1] - kSfcCandidates[0]), spans[1]};
    return sfc_identify(candidates);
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
    return checks;
}

}  // namespace

const CartFamily kCartSfc = {
    .name = "SFC",
    .extensions = {".sfc", ".smc", nullptr, nullptr},
    .title_code = CartTitleCode::kJisX0201,
    .spans = {{kSfcCandidates[0], kSfcCandidates[1] + kSfcHeaderSize - kSfcCandidates[0]},
              {kSfcCandidates[2], kSfcHeaderSize}},
    .header_end = kSfcCandidates[0] + kSfcHeaderSize,
    .identify = identify,
    .read_length = CartReadLength::kHeader,
    .space = 16ULL << 20,
    .settle = settle,
    .checks = checks,
    .copier_header = true,
};
