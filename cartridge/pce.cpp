// PCE: HuCards carry no header. A card decodes at most 1 MiB; a 384 KiB
// card is wired as two chips; a US card has its data lines in reverse bit
// order, which its reset vector shows.
#include <array>
#include <cstring>
#include <string>

#include "cartridge/cartridge.h"
#include "cartridge/fields.h"

namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kBlock = 128 * kKiB;
constexpr std::uint64_t kRepeatSizes[] = {128 * kKiB, 256 * kKiB, 512 * kKiB};
// A 384 KiB card, in 128 KiB blocks of its 1 MiB space: chip A (256 KiB)
// twice, then chip B (128 KiB) four times; each block equals the one named.
constexpr int kTwoChipBlocks[] = {0, 1, 0, 1, 4, 4, 4, 4};
// What identification reads: the page holding Populous's mark and the
// interrupt vectors (reset last), the System Card's version text and its
// name at the end of its ROM.
constexpr CartSpan kSpans[] = {{0x1F00, 0x100}, {0x2900, 0x100}, {0x3FF00, 0x100}};
constexpr std::uint32_t kVectors = 0x1FF0;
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

// The byte at `at` among the spans' bytes; null when no span holds it.
const std::uint8_t* span_byte(const std::uint8_t* const spans[], std::uint32_t at) {
    for (std::size_t i = 0; i < sizeof kSpans / sizeof kSpans[0]; ++i) {
        if (at >= kSpans[i].at && at - kSpans[i].at < kSpans[i].size)
            return spans[i] + (at - kSpans[i].at);
    }
    return nullptr;
}

// The card's text `text` at `at`, as the card holds it (a US card's bytes
// read bit-reversed).
bool has_mark(const std::uint8_t* const spans[], const PceKnownCard::Mark& mark, bool reversed) {
    for (std::uint32_t i = 0; mark.text[i] != '\0'; ++i) {
        const std::uint8_t* byte = span_byte(spans, mark.at + i);
        if (byte == nullptr || (reversed ? cart_reverse_bits(*byte) : *byte) !=
                                   static_cast<std::uint8_t>(mark.text[i]))
            return false;
    }
    return true;
}

const PceKnownCard* known_card(const std::uint8_t* const spans[], bool reversed) {
    for (std::size_t i = 0; i < kPceKnownCardCount; ++i) {
        const PceKnownCard& card = kPceKnownCards[i];
        bool all = true;
        for (const PceKnownCard::Mark& mark : card.marks)
            all = all && (mark.text == nullptr || has_mark(spans, mark, reversed));
        if (all)
            return &card;
    }
    return nullptr;
}

std::string marks_text(const PceKnownCard& card) {
    std::string text;
    for (const PceKnownCard::Mark& mark : card.marks) {
        if (mark.text == nullptr)
            continue;
        text += text.empty() ? "" : ", ";
        text += std::string("\"") + mark.text + "\" at " + cart_hex(mark.at, 4);
    }
    return text;
}

CartHeader identify(const CartFamily&, const std::uint8_t* const spans[]) {
    CartHeader header;
    header.family = &kCartPce;
    header.extension = ".pce";
    header.fields.push_back({"Header", "none (PCE cards carry no header)"});
    const std::uint8_t* vectors = span_byte(spans, kVectors);
    const std::uint8_t high = vectors[kPceResetHigh - kVectors];
    const std::uint16_t reset = static_cast<std::uint16_t>(high << 8 | vectors[0xE]);
    header.bit_reversed = pce_is_bit_reversed(high);
    if (header.bit_reversed) {
        const std::uint16_t straight = static_cast<std::uint16_t>(cart_reverse_bits(high) << 8 |
                                                                  cart_reverse_bits(vectors[0xE]));
        header.fields.push_back(
            {"Wiring", "US card: data lines in reverse bit order (reset vector " +
                           cart_hex(reset, 4) + " reads " + cart_hex(straight, 4) + " reversed)"});
    } else {
        header.fields.push_back(
            {"Wiring", "as read (reset vector " + cart_hex(reset, 4) +
                           (high >= kResetPageLow ? ")" : ", outside 0xE000-0xFFFF)")});
    }
    if (const PceKnownCard* card = known_card(spans, header.bit_reversed)) {
        header.card = card->name;
        header.rom_size = card->rom_size;
        header.title = card->name;
        header.fields.push_back({"Card", std::string(card->name) + " (" + marks_text(*card) + ")"});
        header.fields.push_back({"RAM", cart_size_text(card->ram_size) + " at " +
                                            cart_hex(card->ram_at, 5) + "-" +
                                            cart_hex(card->ram_at + card->ram_size - 1, 5) +
                                            ": not part of the ROM, not dumped"});
    }
    return header;
}

CartLayout settle(const CartHeader& header, std::uint8_t* rom, std::uint64_t count,
                  bool from_file) {
    CartLayout layout;
    if (header.mapper != nullptr) {
        // Read bank by bank: already in the order DAT files list the card.
        layout = {count,
                  std::string(header.mapper->name) + ": " +
                      cart_size_text(header.mapper->window_at) + ", then banks 0-" +
                      std::to_string(header.mapper->banks - 1) + " read at " +
                      cart_hex(header.mapper->window_at, 5),
                  ""};
    } else if (header.card != nullptr && count >= header.rom_size) {
        // The card's ROM, without the RAM its space also holds.
        layout = {header.rom_size, std::string(header.card) + ": its ROM, without its RAM", ""};
        if (from_file)
            layout.rule = cart_file_rule(count, layout);
    } else if (!from_file) {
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

// The System Card's name sits at the end of its 256 KiB; its version text
// at one place in the Japanese card and another in the US one. The Arcade
// Card carries the same ROM.
const PceKnownCard kPceKnownCards[] = {
    {"Super System Card 3.0 (Japan)",
     {{0x3FFB6, "PC Engine CD-ROM SYSTEM"}, {0x29D1, "VER. 3."}},
     256 * kKiB,
     0xD0000,
     0x30000},
    {"Super System Card 3.0 (USA)",
     {{0x3FFB6, "PC Engine CD-ROM SYSTEM"}, {0x29C4, "VER. 3."}},
     256 * kKiB,
     0xD0000,
     0x30000},
    {"Populous", {{0x1F26, "POPULOUS"}, {0, nullptr}}, 512 * kKiB, 0x80000, 0x8000},
};
const std::size_t kPceKnownCardCount = sizeof kPceKnownCards / sizeof kPceKnownCards[0];

// The first 512 KiB stay at 0; a write to 0x1FF0 + n puts 512 KiB bank n of
// the last 2 MiB at 0x80000.
const CartMapper kPceSf2Mapper = {"Street Fighter II mapper", 0x1FF0, 4, 0x80000, 0x80000};

const CartFamily kCartPce = {
    .name = "PCE",
    .extensions = {".pce", ".sgx"},
    .title_code = CartTitleCode::kAscii,
    .spans = {kSpans[0], kSpans[1], kSpans[2]},
    .identify = identify,
    .read_length = CartReadLength::kSpace,
    .space = kPceSpace,
    .settle = settle,
    .checks = checks,
    .copier_header = true,
    .mapper = &kPceSf2Mapper,
};
