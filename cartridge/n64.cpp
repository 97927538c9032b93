// N64: the big-endian header, the open-bus answer past the ROM's end, and
// the CRC pair the boot code checks.
#include "cartridge/cartridge.h"
#include "cartridge/fields.h"

namespace {

constexpr std::uint32_t kCrc1 = 0x10;
constexpr std::uint32_t kCrc2 = 0x14;
constexpr std::uint32_t kTitle = 0x20;
constexpr std::uint32_t kTitleSize = 20;
constexpr std::uint32_t kGameCode = 0x3B;
constexpr std::uint32_t kGameCodeSize = 4;
constexpr std::uint32_t kVersion = 0x3F;
constexpr std::uint32_t k6105Table = 0x0750;  // 6105: words mixed in from the boot code

struct BootCodeRow {
    N64BootCode code;
    const char* name;
    std::uint32_t seed;
};

constexpr BootCodeRow kBootCodes[] = {
    {N64BootCode::k6102, "6101/6102", 0xF8CA4DDC},
    {N64BootCode::k6103, "6103", 0xA3886759},
    {N64BootCode::k6105, "6105", 0xDF26F436},
    {N64BootCode::k6106, "6106", 0x1FEA617A},
};

const BootCodeRow& boot_code_row(N64BootCode code) {
    for (const BootCodeRow& row : kBootCodes) {
        if (row.code == code)
            return row;
    }
    return kBootCodes[0];
}

std::uint32_t rotate_left(std::uint32_t value, std::uint32_t bits) {
    bits &= 31;
    return bits == 0 ? value : (value << bits | value >> (32 - bits));
}

}  // namespace

const char* n64_boot_code_name(N64BootCode code) {
    return boot_code_row(code).name;
}

N64Crc n64_crc(const std::uint8_t* rom, N64BootCode code) {
    const std::uint32_t seed = boot_code_row(code).seed;
    std::uint32_t t1 = seed, t2 = seed, t3 = seed, t4 = seed, t5 = seed, t6 = seed;
    for (std::uint32_t at = kN64CrcStart; at < kN64CrcStart + kN64CrcLength; at += 4) {
        const std::uint32_t d = cart_be32(rom + at);
        if (t6 + d < t6)
            ++t4;
        t6 += d;
        t3 ^= d;
        const std::uint32_t r = rotate_left(d, d & 0x1F);
        t5 += r;
        t2 ^= t2 > d ? r : (t6 ^ d);
        if (code == N64BootCode::k6105) {
            t1 += cart_be32(rom + k6105Table + (at & 0xFF)) ^ d;
        } else {
            t1 += t5 ^ d;
        }
    }
    switch (code) {
        case N64BootCode::k6103:
            return {(t6 ^ t4) + t3, (t5 ^ t2) + t1};
        case N64BootCode::k6106:
            return {t6 * t4 + t3, t5 * t2 + t1};
        default:
            return {t6 ^ t4 ^ t3, t5 ^ t2 ^ t1};
    }
}

bool n64_is_open_bus(const std::uint8_t* bytes, std::size_t count, std::uint32_t address) {
    if (count < 2 || address % 2 != 0)
        return false;
    for (std::size_t i = 0; i + 1 < count; i += 2) {
        if (cart_be16(bytes + i) != ((address + i) & 0xFFFF))
            return false;
    }
    return true;
}

CartHeader n64_identify(const std::uint8_t* bytes, std::size_t count) {
    CartHeader header;
    header.kind = CartKind::kN64;
    header.extension = ".z64";
    if (count < kN64HeaderSize) {
        header.readable = false;
        return header;
    }
    const std::uint32_t first = cart_be32(bytes);
    header.readable = first == kN64FirstWord;
    header.title = cart_title(bytes + kTitle, kTitleSize);
    const std::string game_code(reinterpret_cast<const char*>(bytes + kGameCode), kGameCodeSize);
    header.fields.push_back({"Header", "N64 at 0x10000000, first word " + cart_hex(first, 8) +
                                           (header.readable ? "" : " (not 0x80371240)")});
    header.fields.push_back({"Title", header.title});
    header.fields.push_back({"Game code", game_code});
    header.fields.push_back({"Version", std::to_string(bytes[kVersion])});
    header.fields.push_back({"CRC pair", cart_hex(cart_be32(bytes + kCrc1), 8) + " " +
                                             cart_hex(cart_be32(bytes + kCrc2), 8)});
    return header;
}

std::vector<CartCheck> n64_checks(const std::uint8_t* rom, std::uint64_t size) {
    std::vector<CartCheck> checks;
    if (size < kN64CrcStart + kN64CrcLength)
        return checks;
    const std::uint32_t crc1 = cart_be32(rom + kCrc1);
    const std::uint32_t crc2 = cart_be32(rom + kCrc2);
    const std::string stored = cart_hex(crc1, 8) + " " + cart_hex(crc2, 8);
    for (N64BootCode code : kN64BootCodes) {
        const N64Crc crc = n64_crc(rom, code);
        if (crc.crc1 == crc1 && crc.crc2 == crc2) {
            checks.push_back({std::string("CRC pair (") + n64_boot_code_name(code) + ")", stored,
                              cart_hex(crc.crc1, 8) + " " + cart_hex(crc.crc2, 8), true});
            return checks;
        }
    }
    const N64Crc usual = n64_crc(rom, N64BootCode::k6102);
    checks.push_back({"CRC pair", stored,
                      cart_hex(usual.crc1, 8) + " " + cart_hex(usual.crc2, 8) +
                          " with 6101/6102, and no other boot code gives it",
                      false});
    return checks;
}
