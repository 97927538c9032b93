// Helpers the family files share: titles, hex text, byte order, and each
// family's checks for cart_checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cartridge/cartridge.h"

// The header's title bytes up to the first zero, trailing blanks trimmed.
std::string cart_title(const std::uint8_t* bytes, std::size_t count);
// "0x3A" with `digits` upper-case hex digits.
std::string cart_hex(std::uint32_t value, int digits);

inline std::uint16_t cart_be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
inline std::uint16_t cart_le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint32_t cart_be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// The sum of `count` bytes (modulo 2^32), eight bytes at a time.
std::uint32_t cart_byte_sum(const std::uint8_t* bytes, std::uint64_t count);

std::vector<CartCheck> gb_checks(const std::uint8_t* rom, std::uint64_t size);
std::vector<CartCheck> sfc_checks(const CartHeader& header, const std::uint8_t* rom,
                                  std::uint64_t size);
std::vector<CartCheck> n64_checks(const std::uint8_t* rom, std::uint64_t size);
