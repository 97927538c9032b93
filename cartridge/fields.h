// Helpers the family files share: hex text, byte order, sums and the
// pieces of the sizing rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cartridge/cartridge.h"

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

bool cart_power_of_two(std::uint64_t value);
// bytes[from, end) repeats bytes[from - period, from) over and over.
bool cart_repeats(const std::uint8_t* bytes, std::uint64_t from, std::uint64_t end,
                  std::uint64_t period);
// Every byte equals the first.
bool cart_uniform(const std::uint8_t* bytes, std::uint64_t count);
// The Size line's rule for a file of `count` bytes that `layout` sized: "file",
// or "file: 2 MiB, mirrored tail" when the rule took bytes off.
std::string cart_file_rule(std::uint64_t count, const CartLayout& layout);
