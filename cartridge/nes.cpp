// NES and FC: the PRG window 0x8000-0xFFFF. The device's header report
// describes the cartridge; the window is 16 KiB when its halves are equal.
#include <cstring>
#include <string>

#include "cartridge/cartridge.h"
#include "cartridge/fields.h"

namespace {

CartHeader identify(const CartFamily&, const std::uint8_t* const[]) {
    CartHeader header;
    header.family = &kCartNes;
    header.extension = ".prg";
    return header;
}

// The PRG window alone is a part of what DAT files list: PRG and CHR.
constexpr char kPrgOnly[] = "the DAT lists whole cartridges; this dump holds the PRG only";

// Each size other than the window is kept as counted. A full window is cut to its first half when
// nes_prg_size finds both halves equal.
CartLayout settle(const CartHeader&, std::uint8_t* rom, std::uint64_t count, bool from_file) {
    CartLayout layout{count, "", ""};
    // Any device read, and any file no larger than the window, is marked as a dump that DAT
    // entries for whole cartridges will not match.
    if (!from_file || count <= kNesWindow)
        layout.unlisted = kPrgOnly;
    if (count != kNesWindow) {
        layout.rule = from_file ? "file" : "not the PRG window";
        return layout;
    }
    layout.size = nes_prg_size(rom);
    // A size equal to the count means the halves differ and the whole window stays. Equal halves
    // return half the window, with the rule naming them equal.
    layout.rule = layout.size == count ? "PRG window halves differ" : "PRG window halves equal";
    if (from_file)
        layout.rule = cart_file_rule(count, layout);
    return layout;
}

std::vector<CartCheck> checks(const CartHeader&, const std::uint8_t*, std::uint64_t) {
    return {};
}

}  // namespace

namespace {

// A NES 2.0 size: the iNES byte with four more bits above it; a nibble of
// 0xF gives the size as 2^E * (2M + 1) instead.
std::string rom_size(std::uint8_t low, int high, std::uint64_t unit, const char* unit_text) {
    // A high nibble of 0xF switches to the exponent form. For example, low 0x0D gives exponent 3
    // and multiplier (1*2+1)=3, so 24 bytes.
    if (high == 0xF) {
        const int exponent = low >> 2;
        // The cap keeps the shift well inside 64 bits.
        if (exponent >= 40)
            return "beyond any cartridge";
        return cart_size_text((std::uint64_t{1} << exponent) *
                              static_cast<unsigned>((low & 3) * 2 + 1));
    }
    // The high nibble adds bits 8-11. For example, low 0x02 with high 0x1 gives 258 units.
    const std::uint64_t units = std::uint64_t{low} | std::uint64_t(high) << 8;
    // Zero units return an empty string, which nes_file_header shows as "none".
    if (units == 0)
        return "";
    return cart_size_text(units * unit) + " (" + std::to_string(units) + " x " + unit_text + ")";
}

}  // namespace

CartFileHeader nes_file_header(const std::uint8_t* bytes, std::uint64_t count) {
    CartFileHeader header;
    // A short buffer or a missing "NES\x1A" magic returns the default header, with no size or
    // fields set.
    if (count < kInesHeaderSize || std::memcmp(bytes, "NES\x1A", 4) != 0)
        return header;
    const std::uint8_t flags6 = bytes[6];
    const std::uint8_t flags7 = bytes[7];
    // Bits 2-3 of byte 7 equal to binary 10 mark NES 2.0; any other value is read as iNES.
    const bool nes2 = (flags7 & 0x0C) == 0x08;
    header.size = kInesHeaderSize;
    header.format = std::string(nes2 ? "NES 2.0" : "iNES") +
                    " header (16 bytes): skipped, the ROM checked and looked up from byte 16, "
                    "as No-Intro's NES DAT lists it";
    // Only NES 2.0 carries the upper size nibbles in byte 9; iNES sizes stop at 8 bits.
    const int prg_high = nes2 ? bytes[9] & 0x0F : 0;
    const int chr_high = nes2 ? bytes[9] >> 4 : 0;
    // Byte 6's upper nibble gives the mapper's bits 0-3 and byte 7's upper nibble bits 4-7. For
    // example, 0x10 and 0x40 give mapper 65.
    unsigned mapper = static_cast<unsigned>(flags6 >> 4 | (flags7 & 0xF0));
    if (nes2)
        mapper |= static_cast<unsigned>(bytes[8] & 0x0F) << 8;
    const std::string prg = rom_size(bytes[4], prg_high, 16 * 1024, "16 KiB");
    const std::string chr = rom_size(bytes[5], chr_high, 8 * 1024, "8 KiB");
    header.fields.push_back({"PRG ROM", prg.empty() ? "none" : prg});
    header.fields.push_back({"CHR ROM", chr.empty() ? "none (CHR RAM)" : chr});
    header.fields.push_back({"Mapper", std::to_string(mapper)});
    // The four-screen bit outranks the vertical bit.
    header.fields.push_back({"Mirroring", flags6 & 0x08   ? "four-screen"
                                          : flags6 & 0x01 ? "vertical"
                                                          : "horizontal"});
    header.fields.push_back({"Battery", flags6 & 0x02 ? "yes" : "no"});
    if (flags6 & 0x04)
        header.fields.push_back({"Trainer", "512 bytes, before the PRG ROM"});
    return header;
}

// Needs a full window readable at `window`: its first half is compared with its second.
std::uint64_t nes_prg_size(const std::uint8_t* window) {
    return std::memcmp(window, window + kNesWindow / 2, kNesWindow / 2) == 0 ? kNesWindow / 2
                                                                             : kNesWindow;
}

const CartFamily kCartNes = {
    .name = "NES",
    .extensions = {".prg", ".nes"},
    .title_code = CartTitleCode::kAscii,
    .identify = identify,
    .read_length = CartReadLength::kSpace,
    .space = kNesWindow,
    .settle = settle,
    .checks = checks,
    .file_header = nes_file_header,
};
