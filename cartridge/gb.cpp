// GB and GBC: the header at 0x100-0x14F and its two checksums.
#include <cstdio>

#include "cartridge/cartridge.h"
#include "cartridge/fields.h"
#include "cartridge/text.h"

namespace {

constexpr std::uint32_t kTitle = 0x134;
constexpr std::uint32_t kTitleEnd = 0x144;  // 16 bytes; 15 on a GBC cartridge
constexpr std::uint32_t kCgbFlag = 0x143;
constexpr std::uint32_t kType = 0x147;
constexpr std::uint32_t kRomSize = 0x148;
constexpr std::uint32_t kRamSize = 0x149;
constexpr std::uint32_t kHeaderChecksum = 0x14D;
constexpr std::uint32_t kGlobalChecksum = 0x14E;
constexpr std::uint8_t kMaxRomSizeCode = 8;  // 8 MiB

struct TypeName {
    std::uint8_t type;
    const char* name;
};

// The cartridge types of the header byte 0x147, as the public documentation
// of the header lists them.
constexpr TypeName kTypeNames[] = {
    {0x00, "ROM ONLY"},
    {0x01, "MBC1"},
    {0x02, "MBC1+RAM"},
    {0x03, "MBC1+RAM+BATTERY"},
    {0x05, "MBC2"},
    {0x06, "MBC2+BATTERY"},
    {0x08, "ROM+RAM"},
    {0x09, "ROM+RAM+BATTERY"},
    {0x0B, "MMM01"},
    {0x0C, "MMM01+RAM"},
    {0x0D, "MMM01+RAM+BATTERY"},
    {0x0F, "MBC3+TIMER+BATTERY"},
    {0x10, "MBC3+TIMER+RAM+BATTERY"},
    {0x11, "MBC3"},
    {0x12, "MBC3+RAM"},
    {0x13, "MBC3+RAM+BATTERY"},
    {0x19, "MBC5"},
    {0x1A, "MBC5+RAM"},
    {0x1B, "MBC5+RAM+BATTERY"},
    {0x1C, "MBC5+RUMBLE"},
    {0x1D, "MBC5+RUMBLE+RAM"},
    {0x1E, "MBC5+RUMBLE+RAM+BATTERY"},
    {0x20, "MBC6"},
    {0x22, "MBC7+SENSOR+RUMBLE+RAM+BATTERY"},
    {0xFC, "POCKET CAMERA"},
    {0xFD, "BANDAI TAMA5"},
    {0xFE, "HuC3"},
    {0xFF, "HuC1+RAM+BATTERY"},
};

// Cartridge RAM by the header byte 0x149 (code 1 is listed by old documents
// only).
constexpr std::uint32_t kRamKiB[] = {0, 2, 8, 32, 128, 64};

bool is_color(std::uint8_t flag) {
    return flag == 0x80 || flag == 0xC0;
}

}  // namespace

const char* gb_cartridge_type_name(std::uint8_t type) {
    for (const TypeName& row : kTypeNames) {
        if (row.type == type)
            return row.name;
    }
    return nullptr;
}

std::uint8_t gb_header_checksum(const std::uint8_t* rom) {
    std::uint8_t x = 0;
    for (std::uint32_t at = kTitle; at < kHeaderChecksum; ++at)
        x = static_cast<std::uint8_t>(x - rom[at] - 1);
    return x;
}

std::uint16_t gb_global_checksum(const std::uint8_t* rom, std::size_t size) {
    std::uint32_t sum = cart_byte_sum(rom, size);
    if (size >= kGlobalChecksum + 2)
        sum -= rom[kGlobalChecksum] + rom[kGlobalChecksum + 1];
    return static_cast<std::uint16_t>(sum);
}

CartHeader gb_identify(const std::uint8_t* bytes, std::size_t count) {
    CartHeader header;
    header.family = &kCartGb;
    header.extension = ".gb";
    if (count < kGbHeaderEnd) {
        header.readable = false;
        header.unreadable = "it ends before the header does (" + cart_hex(kGbHeaderEnd, 3) + ")";
        return header;
    }
    const std::uint8_t flag = bytes[kCgbFlag];
    const std::uint32_t title_end = is_color(flag) ? kCgbFlag : kTitleEnd;
    header.title = text_title(bytes + kTitle, title_end - kTitle, kCartGb.title_code);
    header.extension = is_color(flag) ? ".gbc" : ".gb";
    header.readable = gb_header_checksum(bytes) == bytes[kHeaderChecksum];
    if (!header.readable)
        header.unreadable = "header checksum: stored " + cart_hex(bytes[kHeaderChecksum], 2) +
                            ", computed " + cart_hex(gb_header_checksum(bytes), 2);

    const std::uint8_t type = bytes[kType];
    const char* type_name = gb_cartridge_type_name(type);
    const std::uint8_t rom_code = bytes[kRomSize];
    const std::uint8_t ram_code = bytes[kRamSize];
    if (rom_code <= kMaxRomSizeCode)
        header.rom_size = (32ULL * 1024) << rom_code;

    header.fields.push_back({"Header", "GB at 0x100"});
    header.fields.push_back({"Title", header.title});
    header.fields.push_back({"CGB", flag == 0xC0   ? "GBC only (0xC0)"
                                    : flag == 0x80 ? "GBC, also GB (0x80)"
                                                   : "no, GB (" + cart_hex(flag, 2) + ")"});
    header.fields.push_back({"Type", type_name != nullptr
                                         ? std::string(type_name) + " (" + cart_hex(type, 2) + ")"
                                         : "type " + cart_hex(type, 2)});
    header.fields.push_back(
        {"ROM size", header.rom_size != 0
                         ? cart_size_text(header.rom_size) + " (" + cart_hex(rom_code, 2) + ")"
                         : "unknown (" + cart_hex(rom_code, 2) + ")"});
    const std::size_t ram_rows = sizeof kRamKiB / sizeof kRamKiB[0];
    header.fields.push_back({"RAM size", ram_code == 0 ? std::string("none (0x00)")
                                         : ram_code < ram_rows
                                             ? cart_size_text(kRamKiB[ram_code] * 1024ULL) + " (" +
                                                   cart_hex(ram_code, 2) + ")"
                                             : "unknown (" + cart_hex(ram_code, 2) + ")"});
    header.fields.push_back({"Checksums", "header " + cart_hex(bytes[kHeaderChecksum], 2) +
                                              ", global " +
                                              cart_hex(cart_be16(bytes + kGlobalChecksum), 4)});
    return header;
}

namespace {

CartHeader identify(const CartFamily&, const std::uint8_t* const spans[]) {
    return gb_identify(spans[0], kGbHeaderEnd);
}

// The header's size was read; a file is its own size.
CartLayout settle(const CartHeader& header, std::uint8_t*, std::uint64_t count, bool from_file) {
    CartLayout layout{count, from_file ? "file" : "header", ""};
    if (from_file && header.rom_size != 0 && header.rom_size != count)
        layout.rule += ", the header says " + cart_size_text(header.rom_size);
    return layout;
}

std::vector<CartCheck> checks(const CartHeader&, const std::uint8_t* rom, std::uint64_t size) {
    std::vector<CartCheck> checks;
    if (size < kGbHeaderEnd)
        return checks;
    const std::uint8_t header = gb_header_checksum(rom);
    checks.push_back({"Header checksum", cart_hex(rom[kHeaderChecksum], 2), cart_hex(header, 2),
                      header == rom[kHeaderChecksum]});
    const std::uint16_t stored = cart_be16(rom + kGlobalChecksum);
    const std::uint16_t global = gb_global_checksum(rom, static_cast<std::size_t>(size));
    checks.push_back(
        {"Global checksum", cart_hex(stored, 4), cart_hex(global, 4), stored == global});
    return checks;
}

}  // namespace

const CartFamily kCartGb = {
    .name = "GB",
    .extensions = {".gb", ".gbc", nullptr, nullptr},
    .title_code = CartTitleCode::kAscii,
    .spans = {{0, kGbHeaderEnd}},
    .header_end = kGbHeaderEnd,
    .identify = identify,
    .read_length = CartReadLength::kHeader,
    .space = 8ULL << 20,
    .settle = settle,
    .checks = checks,
};
