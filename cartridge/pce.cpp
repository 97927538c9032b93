// PCE: HuCards carry no header. A card decodes at most 1 MiB; a 384 KiB
// card is wired as two chips; a US card has its data lines in reverse bit
// order, which its reset vector shows.
#include <array>
#include <cstring>

#include "cartridge/cartridge.h"
#include "cartridge/fields.h"

namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kBlock = 128 * kKiB;
constexpr std::uint64_t kRepeatSizes[] = {128 * kKiB, 256 * kKiB, 512 * kKiB};
// A 384 KiB card, in 128 KiB blocks of its 1 MiB space: chip A (256 KiB)
// twice, then chip B (128 KiB) four times; each block equals the one named.
constexpr int kTwoChipBlocks[] = {0, 1, 0, 1, 4, 4, 4, 4};
constexpr std::uint32_t kSpanAt = 0x1FF0;     // the interrupt vectors, reset last
constexpr std::uint8_t kResetPageLow = 0xE0;  // reset maps the card's first page at 0xE000

// Each byte with its bits in reverse order.
constexpr auto kReversed = [] {
    std::array<std::uint8_t, 256> table{};
    for (int byte = 0; byte < 256; ++byte) {
        int out = 0;
        for (int bit = 0; bit < 8; ++bit) out |= ((byte >> bit) & 1) << (7 - bit);
        table[static_cast<std::size_t>(byte)] = static_cast<std::uint8_t>(out);
    }
    return table;
}();

bool block_is(const std::uint8_t* rom, int block, int as) {
    return block == as || std::memcmp(rom + block * kBlock, rom + as * kBlock, kBlock) == 0;
}

bool two_chip_layout(const std::uint8_t* rom, std::uint64_t count) {
    if (count != kPceSpace)
        return false;
    for (int block = 0; block < 8; ++block) {
        if (!block_is(rom, block, kTwoChipBlocks[block]))
            return false;
    }
    // B must be a chip, not padding; and A must not be B (a smaller card).
    return !cart_uniform(rom + 4 * kBlock, kBlock) &&
           std::memcmp(rom, rom + 4 * kBlock, kBlock) != 0;
}

CartHeader identify(const CartFamily&, const std::uint8_t* const spans[]) {
    CartHeader header;
    header.family = &kCartPce;
    header.extension = ".pce";
    header.fields.push_back({"Header", "none (PCE cards carry no header)"});
    const std::uint8_t high = spans[0][kPceResetHigh - kSpanAt];
    const std::uint16_t reset = static_cast<std::uint16_t>(high << 8 | spans[0][0xE]);
    header.bit_reversed = pce_is_bit_reversed(high);
    if (header.bit_reversed) {
        const std::uint16_t straight = static_cast<std::uint16_t>(cart_reverse_bits(high) << 8 |
                                                                  cart_reverse_bits(spans[0][0xE]));
        header.fields.push_back(
            {"Wiring", "US card: data lines in reverse bit order (reset vector " +
                           cart_hex(reset, 4) + " reads " + cart_hex(straight, 4) + " reversed)"});
    } else {
        header.fields.push_back(
            {"Wiring", "as read (reset vector " + cart_hex(reset, 4) +
                           (high >= kResetPageLow ? ")" : ", outside 0xE000-0xFFFF)")});
    }
    return header;
}

CartLayout settle(const CartHeader& header, std::uint8_t* rom, std::uint64_t count,
                  bool from_file) {
    CartLayout layout;
    if (!from_file) {
        layout = pce_card_layout(rom, count);
    } else if (cart_power_of_two(count) &&
               (count <= kPceSpace || cart_repeats(rom, kPceSpace, count, kPceSpace))) {
        // A dump of the space (and of its repeat above): the card's rules.
        layout = pce_card_layout(rom, count < kPceSpace ? count : kPceSpace);
        layout.rule = cart_file_rule(count, layout);
    } else {
        layout = {count, "file", ""};
    }
    if (header.bit_reversed) {
        for (std::uint64_t i = 0; i < layout.size; ++i) rom[i] = cart_reverse_bits(rom[i]);
        layout.form = from_file ? "US card read bit-reversed: checked with each byte's bits "
                                  "reversed back, as DAT files list it"
                                : "US card: each byte's bits reversed back, as DAT files list it";
    }
    return layout;
}

std::vector<CartCheck> checks(const CartHeader&, const std::uint8_t*, std::uint64_t) {
    return {};
}

}  // namespace

std::uint8_t cart_reverse_bits(std::uint8_t byte) {
    return kReversed[byte];
}

bool pce_is_bit_reversed(std::uint8_t high) {
    return high < kResetPageLow && cart_reverse_bits(high) >= kResetPageLow;
}

CartLayout pce_card_layout(std::uint8_t* rom, std::uint64_t count) {
    for (std::uint64_t size : kRepeatSizes) {
        if (size < count && cart_repeats(rom, size, count, size))
            return {size, "repeats above " + cart_size_text(size), ""};
    }
    if (two_chip_layout(rom, count)) {
        // A then B, as the card's two chips hold them.
        std::memmove(rom + 2 * kBlock, rom + 4 * kBlock, kBlock);
        return {3 * kBlock, "two chips, read 256 KiB twice then 128 KiB four times", ""};
    }
    const std::uint64_t size = cart_trim_doubled_tail(rom, count);
    if (size != count)
        return {size, "no repeat below " + cart_size_text(count) + ", mirrored tail", ""};
    return {count, "no repeat below " + cart_size_text(count), ""};
}

const CartFamily kCartPce = {
    .name = "PCE",
    .extensions = {".pce", nullptr, nullptr, nullptr},
    .title_code = CartTitleCode::kAscii,
    .spans = {{kSpanAt, 0x10}},
    .identify = identify,
    .read_length = CartReadLength::kSpace,
    .space = kPceSpace,
    .settle = settle,
    .checks = checks,
    .copier_header = true,
};
