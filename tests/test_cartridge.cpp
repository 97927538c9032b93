// What a cartridge's own bytes say: headers, checksums, sizes and names.
// Checksum vectors marked "script" were computed by
// tests/support/make_cartridge.py, which implements each rule on its own in
// Python; those marked "by hand" were worked out on paper.
#include <gtest/gtest.h>

#include <cstring>

#include "cartridge/cartridge.h"
#include "cartridge/fields.h"
#include "cartridge/text.h"
#include "support/test_cartridges.h"

namespace {

// ----- checksums

TEST(CartChecksums, GbHeaderChecksumOfZerosIsMinus25) {
    // By hand: 25 bytes (0x134-0x14C) each take 1 away: 0 - 25 = 0xE7.
    std::vector<std::uint8_t> rom(0x150, 0);
    EXPECT_EQ(gb_header_checksum(rom.data()), 0xE7);
    rom[0x134] = 0x10;  // and 0x10 more: 0xE7 - 0x10 = 0xD7
    EXPECT_EQ(gb_header_checksum(rom.data()), 0xD7);
}

TEST(CartChecksums, ByteSumOfFullBytesFillsNoLane) {
    // By hand: n bytes of 0xFF sum to n * 255, whatever the word grouping
    // (the worst case for the eight-bytes-at-a-time lanes), and an odd tail.
    for (const std::size_t n : {std::size_t{0}, std::size_t{7}, std::size_t{1024},
                                std::size_t{4097}, std::size_t{1} << 20}) {
        const std::vector<std::uint8_t> bytes(n, 0xFF);
        EXPECT_EQ(cart_byte_sum(bytes.data(), n), n * 255) << n;
    }
}

TEST(CartChecksums, GbVectorsFromTheScript) {
    const std::vector<std::uint8_t> rom = test_body(0x8000, 0x5A);
    EXPECT_EQ(gb_header_checksum(rom.data()), 0xD1);                // script
    EXPECT_EQ(gb_global_checksum(rom.data(), rom.size()), 0x58C2);  // script
}

TEST(CartChecksums, GbGlobalChecksumLeavesOutItsOwnTwoBytes) {
    // By hand: 0x150 bytes of 1 but the two at 0x14E: 0x14E.
    std::vector<std::uint8_t> rom(0x150, 1);
    rom[0x14E] = 0xAB;
    rom[0x14F] = 0xCD;
    EXPECT_EQ(gb_global_checksum(rom.data(), rom.size()), 0x14E);
}

struct SfcSumCase {
    std::size_t size;
    std::uint16_t sum;  // script: sum of the board's space
};

class SfcChecksum : public ::testing::TestWithParam<SfcSumCase> {};

// The 16-bit sum over the space with the tail doubled up, for sizes that are
// and are not powers of two.
TEST_P(SfcChecksum, SumsTheTailDoubledUp) {
    const std::vector<std::uint8_t> rom = test_body(GetParam().size, 0xA5);
    EXPECT_EQ(sfc_checksum(rom.data(), rom.size()), GetParam().sum);
}

INSTANTIATE_TEST_SUITE_P(
    Script, SfcChecksum,
    ::testing::Values(SfcSumCase{0x100000, 0xDF20}, SfcSumCase{0x140000, 0xE540},
                      SfcSumCase{0x180000, 0x5540}, SfcSumCase{0x280000, 0x0C80},
                      SfcSumCase{0x300000, 0x9880}, SfcSumCase{0x600000, 0x2900}));

TEST(CartChecksums, N64CrcPairPerBootCode) {
    // Script: the CRC pair over test_body(0x101000, 0x3C).
    const std::vector<std::uint8_t> rom = test_body(0x101000, 0x3C);
    const struct {
        N64CrcRule rule;
        std::uint32_t crc1, crc2;
    } kCases[] = {{N64CrcRule::k6102, 0x7265F209, 0x19A1C174},
                  {N64CrcRule::k6103, 0x63541215, 0x646A6C15},
                  {N64CrcRule::k6105, 0x58111EE3, 0x3E831566},
                  {N64CrcRule::k6106, 0x3D2D1F26, 0x48DC291C}};
    for (const auto& c : kCases) {
        const N64Crc crc = n64_crc(rom.data(), c.rule);
        EXPECT_EQ(crc.crc1, c.crc1) << n64_crc_rule_name(c.rule);
        EXPECT_EQ(crc.crc2, c.crc2) << n64_crc_rule_name(c.rule);
    }
}

// SPC7110 boards sum the whole ROM once (doubled for 3 MiB), where other
// boards sum the space with the tail mirrored. By hand: a ROM of zeros with
// a 2 at its start and a 5 at the start of its last MiB.
TEST(CartChecksums, Spc7110SumsTheWholeRomDoubledForThreeMib) {
    const struct {
        std::uint64_t size;
        std::uint16_t spc7110;
        std::uint16_t mirrored;
    } kCases[] = {
        {3ULL << 20, (2 + 5) * 2, 2 + 5 * 2},  // the 1 MiB tail mirrors twice in 4 MiB
        {5ULL << 20, 2 + 5, 2 + 5 * 4},        // ... four times in 8 MiB
        {2ULL << 20, 2 + 5, 2 + 5},            // a power of two: one rule
    };
    for (const auto& c : kCases) {
        std::vector<std::uint8_t> rom(c.size, 0);
        rom[0] = 2;
        rom[c.size - (1ULL << 20)] = 5;
        EXPECT_EQ(sfc_spc7110_checksum(rom.data(), rom.size()), c.spc7110) << c.size;
        EXPECT_EQ(sfc_checksum(rom.data(), rom.size()), c.mirrored) << c.size;
    }
}

// ----- headers

TEST(CartHeaders, GbHeaderFields) {
    const std::vector<std::uint8_t> rom = test_gb(0x40000, "POCKET TEST");
    const CartHeader header = gb_identify(rom.data(), rom.size());
    EXPECT_TRUE(header.readable);
    EXPECT_EQ(header.title, "POCKET TEST");
    EXPECT_STREQ(header.extension, ".gb");
    EXPECT_EQ(header.rom_size, 0x40000U);
    EXPECT_EQ(test_field(header, "Type"), "MBC5+RAM+BATTERY (0x1B)");
    EXPECT_EQ(test_field(header, "ROM size"), "256 KiB (0x03)");
    EXPECT_EQ(test_field(header, "RAM size"), "32 KiB (0x03)");
    EXPECT_EQ(test_field(header, "CGB"), "no, GB (0x00)");
}

TEST(CartHeaders, GbcTitleEndsBeforeTheFlag) {
    std::vector<std::uint8_t> rom = test_gb(0x8000, "ABCDEFGHIJKLMNO", true);
    const CartHeader header = gb_identify(rom.data(), rom.size());
    EXPECT_EQ(header.title, "ABCDEFGHIJKLMNO");  // 15 characters, not the 0x80
    EXPECT_STREQ(header.extension, ".gbc");
    EXPECT_EQ(test_field(header, "CGB"), "GBC, also GB (0x80)");
}

TEST(CartHeaders, GbOddTypeAndSizeAreShownByNumber) {
    std::vector<std::uint8_t> rom = test_gb(0x8000, "ODD");
    rom[0x147] = 0x04;  // no board has it
    rom[0x148] = 0x52;
    rom[0x14D] = gb_header_checksum(rom.data());
    const CartHeader header = gb_identify(rom.data(), rom.size());
    EXPECT_TRUE(header.readable);
    EXPECT_EQ(test_field(header, "Type"), "type 0x04");
    EXPECT_EQ(test_field(header, "ROM size"), "unknown (0x52)");
    EXPECT_EQ(header.rom_size, 0U);
}

// The whole public table of the header byte 0x147 (the Pan Docs), and
// nothing between its rows.
TEST(CartHeaders, GbTypesAreThePublicTable) {
    const struct {
        std::uint8_t type;
        const char* name;
    } kTable[] = {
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
    std::size_t row = 0;
    for (int type = 0; type < 256; ++type) {
        const char* name = gb_cartridge_type_name(static_cast<std::uint8_t>(type));
        if (row < sizeof kTable / sizeof kTable[0] && kTable[row].type == type) {
            EXPECT_STREQ(name, kTable[row].name) << type;
            ++row;
        } else {
            EXPECT_EQ(name, nullptr) << type;
        }
    }
    std::vector<std::uint8_t> rom = test_gb(0x8000, "CAMERA");
    rom[0x147] = 0xFC;
    rom[0x14D] = gb_header_checksum(rom.data());
    EXPECT_EQ(test_field(gb_identify(rom.data(), rom.size()), "Type"), "POCKET CAMERA (0xFC)");
}

TEST(CartHeaders, GbHeaderWithAWrongChecksumIsUnreadable) {
    std::vector<std::uint8_t> rom = test_gb(0x8000, "DIRTY");
    rom[0x147] ^= 0x01;  // one bit misread
    EXPECT_FALSE(gb_identify(rom.data(), rom.size()).readable);
}

struct SfcPlaceCase {
    const char* name;
    std::size_t size;
    std::uint32_t place;
    const char* header;
};

class SfcPlaces : public ::testing::TestWithParam<SfcPlaceCase> {};

// The candidate whose complement pair and map mode fit wins, whatever the
// other places hold (there: the filler, or a mirror of the real header).
TEST_P(SfcPlaces, ChoosesTheValidCandidate) {
    const SfcPlaceCase& c = GetParam();
    const std::vector<std::uint8_t> space =
        test_board_space(test_sfc(c.size, "SUPER TEST", c.place));
    auto at = [&](std::uint32_t place) { return space.data() + place % space.size(); };
    const std::uint8_t* candidates[kSfcCandidateCount] = {at(0x7FC0), at(0xFFC0), at(0x40FFC0)};
    const CartHeader header = sfc_identify(candidates);
    EXPECT_TRUE(header.readable);
    EXPECT_EQ(header.header_at, c.place);
    EXPECT_EQ(test_field(header, "Header"), c.header);
    EXPECT_EQ(header.title, "SUPER TEST");
}

INSTANTIATE_TEST_SUITE_P(
    Table, SfcPlaces,
    ::testing::Values(SfcPlaceCase{"LoRom", 0x100000, 0x7FC0, "LoROM at 0x7FC0"},
                      SfcPlaceCase{"HiRom", 0x200000, 0xFFC0, "HiROM at 0xFFC0"},
                      // 0x40FFC0 mirrors 0xFFC0: the map mode rules the mirror out.
                      SfcPlaceCase{"HiRomMirroredAtExHi", 0x400000, 0xFFC0, "HiROM at 0xFFC0"},
                      SfcPlaceCase{"ExHiRom", 0x600000, 0x40FFC0, "ExHiROM at 0x40FFC0"}),
    [](const ::testing::TestParamInfo<SfcPlaceCase>& info) { return info.param.name; });

TEST(CartHeaders, SfcScoresAndTheTieRule) {
    std::vector<std::uint8_t> lo = test_sfc(0x100000, "LO", 0x7FC0);
    const std::uint8_t* header = lo.data() + 0x7FC0;
    EXPECT_EQ(sfc_candidate_score(header, 0x7FC0), 7);  // pair, map, size
    EXPECT_EQ(sfc_candidate_score(header, 0xFFC0), 5);  // LoROM's map mode at HiROM's place
    // The same valid header at both places: the tie goes to LoROM.
    std::vector<std::uint8_t> both(0x10000, 0);
    std::memcpy(both.data() + 0x7FC0, header, kSfcHeaderSize);
    std::memcpy(both.data() + 0xFFC0, header, kSfcHeaderSize);
    both[0xFFC0 + 0x15] = 0x21;
    const std::uint8_t* candidates[kSfcCandidateCount] = {both.data() + 0x7FC0,
                                                          both.data() + 0xFFC0, both.data()};
    EXPECT_EQ(sfc_identify(candidates).header_at, 0x7FC0U);
    // No candidate with a complement pair: unreadable.
    std::vector<std::uint8_t> blank(0x40, 0);
    const std::uint8_t* none[kSfcCandidateCount] = {blank.data(), blank.data(), blank.data()};
    EXPECT_FALSE(sfc_identify(none).readable);
}

TEST(CartHeaders, N64HeaderFields) {
    const std::vector<std::uint8_t> rom = test_n64(0x101000, "SIXTY-FOUR TEST");
    const CartHeader header = n64_identify(rom.data(), rom.size());
    EXPECT_TRUE(header.readable);
    EXPECT_EQ(header.title, "SIXTY-FOUR TEST");
    EXPECT_EQ(test_field(header, "Game code"), "NTEE");
    EXPECT_EQ(test_field(header, "Header"), "N64, first word 0x80371240");
    EXPECT_STREQ(header.extension, ".z64");
}

// Homebrew may carry any first word and is read as big-endian; only what no
// ROM answers (the open bus of an empty slot, one byte value) is no header.
TEST(CartHeaders, N64AnyFirstWordIsAHeaderButTheOpenBusIsNot) {
    std::vector<std::uint8_t> homebrew = test_n64(0x101000, "HOMEBREW");
    const std::uint8_t word[4] = {0x80, 0x37, 0x12, 0x41};
    std::memcpy(homebrew.data(), word, 4);
    const CartHeader header = n64_identify(homebrew.data(), homebrew.size());
    EXPECT_TRUE(header.readable);
    EXPECT_EQ(test_field(header, "Header"),
              "N64, first word 0x80371241 (not 0x80371240: homebrew, read as big-endian)");
    EXPECT_EQ(n64_byte_order(homebrew.data(), homebrew.size()), N64ByteOrder::kBigEndian);
    // Its CRC pair is checked as usual.
    const std::vector<CartCheck> checks = cart_checks(header, homebrew.data(), homebrew.size());
    ASSERT_EQ(checks.size(), 1U);
    EXPECT_TRUE(checks[0].passed);

    std::vector<std::uint8_t> bus(0x1000);
    for (std::size_t i = 0; i < bus.size(); i += 2) bus[i + 1] = static_cast<std::uint8_t>(i);
    for (std::size_t i = 0; i < bus.size(); i += 2) bus[i] = static_cast<std::uint8_t>(i >> 8);
    EXPECT_FALSE(n64_identify(bus.data(), bus.size()).readable);
    const std::vector<std::uint8_t> blank(0x1000, 0xFF);
    EXPECT_FALSE(n64_identify(blank.data(), blank.size()).readable);
}

// The boot chip is named by the CRC32 of the boot code at 0x40-0xFFF (the
// values published with the public N64 checksum tools), and the CRC pair
// is checked by that chip's rule alone.
TEST(CartHeaders, N64BootChipFromTheBootCodeCrc32) {
    const struct {
        std::uint32_t boot_crc32;
        N64CrcRule rule;
        const char* chip;
    } kCases[] = {
        {0x6170A4A1, N64CrcRule::k6102, "6101"},      {0x90BB6CB5, N64CrcRule::k6102, "6102/7101"},
        {0x009E9EA3, N64CrcRule::k6102, "7102"},      {0x0B050EE0, N64CrcRule::k6103, "6103/7103"},
        {0x98BC2C86, N64CrcRule::k6105, "6105/7105"}, {0xACC8580A, N64CrcRule::k6106, "6106/7106"},
    };
    for (const auto& c : kCases) {
        const std::vector<std::uint8_t> rom = test_n64(0x101000, "CHIP", c.boot_crc32, c.rule);
        const CartHeader header = n64_identify(rom.data(), rom.size());
        char expected[80];
        std::snprintf(expected, sizeof expected, "CIC %s (boot code CRC32 0x%08X)", c.chip,
                      c.boot_crc32);
        EXPECT_EQ(test_field(header, "Boot chip"), expected);
        std::vector<CartCheck> checks = cart_checks(header, rom.data(), rom.size());
        ASSERT_EQ(checks.size(), 1U) << c.chip;
        EXPECT_TRUE(checks[0].passed) << c.chip;
        EXPECT_EQ(checks[0].name, std::string("CRC pair (CIC ") + c.chip + ")");
        // The pair of another rule is not taken for this chip's.
        const N64CrcRule other =
            c.rule == N64CrcRule::k6102 ? N64CrcRule::k6103 : N64CrcRule::k6102;
        const std::vector<std::uint8_t> wrong = test_n64(0x101000, "CHIP", c.boot_crc32, other);
        checks = cart_checks(header, wrong.data(), wrong.size());
        EXPECT_FALSE(checks[0].passed) << c.chip;
    }
}

TEST(CartHeaders, N64UnknownBootCodeTriesEachRule) {
    const std::vector<std::uint8_t> rom = test_n64(0x101000, "ODD BOOT", 0, N64CrcRule::k6106);
    const CartHeader header = n64_identify(rom.data(), rom.size());
    EXPECT_EQ(header.boot_chip, -1);
    EXPECT_EQ(test_field(header, "Boot chip").compare(0, 25, "unknown (boot code CRC32 "), 0);
    const std::vector<CartCheck> checks = cart_checks(header, rom.data(), rom.size());
    ASSERT_EQ(checks.size(), 1U);
    EXPECT_TRUE(checks[0].passed);
    EXPECT_EQ(checks[0].name, "CRC pair (6106 rule; boot code unknown)");
}

// An SPC7110 board's header (HiROM, map mode 0x3A, chipset 0xF5 or 0xF9)
// carries the plain sum: a good dump passes.
TEST(CartHeaders, Spc7110GoodDumpsPass) {
    for (const std::uint64_t size : {3ULL << 20, 5ULL << 20}) {
        for (const std::uint8_t chipset : {std::uint8_t{0xF5}, std::uint8_t{0xF9}}) {
            std::vector<std::uint8_t> rom = test_sfc(size, "SPC7110 TEST", 0xFFC0);
            rom[0xFFC0 + 0x15] = 0x3A;
            rom[0xFFC0 + 0x16] = chipset;
            const std::uint8_t blank[4] = {0xFF, 0xFF, 0x00, 0x00};
            std::memcpy(rom.data() + 0xFFC0 + 0x1C, blank, 4);
            std::uint32_t sum = 0;  // worked by the rule: every byte once, twice for 3 MiB
            for (std::uint8_t byte : rom) sum += byte;
            if (size == (3ULL << 20))
                sum *= 2;
            const std::uint16_t checksum = static_cast<std::uint16_t>(sum);
            const std::uint16_t complement = checksum ^ 0xFFFF;
            const std::uint8_t pair[4] = {
                static_cast<std::uint8_t>(complement), static_cast<std::uint8_t>(complement >> 8),
                static_cast<std::uint8_t>(checksum), static_cast<std::uint8_t>(checksum >> 8)};
            std::memcpy(rom.data() + 0xFFC0 + 0x1C, pair, 4);
            const CartHeader header = cart_identify_file(kCartSfc, rom.data(), rom.size());
            EXPECT_TRUE(header.readable);
            EXPECT_TRUE(header.plain_sum);
            EXPECT_EQ(test_field(header, "Chipset"),
                      chipset == 0xF5 ? "0xF5 (ROM, SPC7110, RAM, battery)" : "0xF9 (SPC7110)");
            const std::vector<CartCheck> checks = cart_checks(header, rom.data(), rom.size());
            ASSERT_EQ(checks.size(), 1U);
            EXPECT_TRUE(checks[0].passed) << size << " " << int{chipset};
            // The same ROM on another board would be summed mirrored: not this checksum.
            CartHeader plain = header;
            plain.plain_sum = false;
            EXPECT_FALSE(cart_checks(plain, rom.data(), rom.size())[0].passed) << size;
        }
    }
}

// ----- checks over a whole dump

TEST(CartChecks, GoodDumpsPassAndOneChangedByteFails) {
    struct Case {
        const CartFamily* family;
        std::vector<std::uint8_t> rom;
        std::size_t checks;
    };
    const Case kCases[] = {{&kCartGb, test_gb(0x10000, "GOOD"), 2},
                           {&kCartSfc, test_sfc(0x180000, "GOOD"), 1},
                           {&kCartN64, test_n64(0x200000, "GOOD"), 1}};
    for (const Case& c : kCases) {
        const CartHeader header = cart_identify_file(*c.family, c.rom.data(), c.rom.size());
        std::vector<CartCheck> checks = cart_checks(header, c.rom.data(), c.rom.size());
        ASSERT_EQ(checks.size(), c.checks) << c.family->name;
        for (const CartCheck& check : checks)
            EXPECT_TRUE(check.passed) << c.family->name << ": " << check.name;
        std::vector<std::uint8_t> bad = c.rom;
        bad[0x1000 + 0x234] ^= 0x04;  // in every family's checked body
        checks = cart_checks(header, bad.data(), bad.size());
        EXPECT_FALSE(checks.back().passed) << c.family->name;
    }
    const CartHeader pce = cart_identify_file(kCartPce, nullptr, 0);
    EXPECT_EQ(cart_checks(pce, nullptr, 0).size(), 0U);
}

// ----- sizes

struct TrimCase {
    const char* name;
    std::size_t size;  // the image; the board shows the power of two above
};

class DoubledTail : public ::testing::TestWithParam<TrimCase> {};

TEST_P(DoubledTail, TrimsTheBoardSpaceToTheImage) {
    const std::vector<std::uint8_t> image = test_body(GetParam().size, 7);
    const std::vector<std::uint8_t> space = test_board_space(image);
    EXPECT_EQ(cart_trim_doubled_tail(space.data(), space.size()), image.size());
}

INSTANTIATE_TEST_SUITE_P(Layouts, DoubledTail,
                         ::testing::Values(TrimCase{"Mib1_25", 0x140000},
                                           TrimCase{"Mib1_5", 0x180000},
                                           TrimCase{"Mib2_5", 0x280000}, TrimCase{"Mib3", 0x300000},
                                           TrimCase{"Mib6", 0x600000}, TrimCase{"Mib2", 0x200000},
                                           TrimCase{"Kib384", 0x60000}),
                         [](const ::testing::TestParamInfo<TrimCase>& info) {
                             return info.param.name;
                         });

TEST(CartSizes, PaddingIsNotADoubledTail) {
    // A full 2 MiB ROM whose upper MiB is 0xFF padding stays 2 MiB.
    std::vector<std::uint8_t> rom = test_body(0x200000, 9);
    std::fill(rom.begin() + 0x100000, rom.end(), 0xFF);
    EXPECT_EQ(cart_trim_doubled_tail(rom.data(), rom.size()), rom.size());
}

// A card's 1 MiB space as the slot reads it: a power-of-two card repeats
// itself; a 384 KiB card is chips A (256 KiB) and B (128 KiB) wired as
// 128 KiB blocks 0, 1, 0, 1, 2, 2, 2, 2 (A A B B B B); a 768 KiB card is
// read with its tail doubled.
std::vector<std::uint8_t> pce_space(const std::vector<std::uint8_t>& card) {
    std::vector<std::uint8_t> space;
    if (card.size() == 0x60000) {
        const auto block = [&](int n) { return card.begin() + n * 0x20000; };
        for (const int n : {0, 1, 0, 1, 2, 2, 2, 2})
            space.insert(space.end(), block(n), block(n + 1));
        return space;
    }
    const std::vector<std::uint8_t> board = test_board_space(card);
    while (space.size() < 0x100000) space.insert(space.end(), board.begin(), board.end());
    space.resize(0x100000);
    return space;
}

TEST(CartSizes, PceCardsFromTheirMegabyteSpace) {
    const struct {
        std::size_t card;
        const char* rule;
    } kCases[] = {
        {0x20000, "repeats above 128 KiB"},
        {0x40000, "repeats above 256 KiB"},
        {0x60000, "two chips, read 256 KiB twice then 128 KiB four times"},
        {0x80000, "repeats above 512 KiB"},
        {0xC0000, "no repeat below 1 MiB, mirrored tail"},
        {0x100000, "no repeat below 1 MiB"},
    };
    for (const auto& c : kCases) {
        const std::vector<std::uint8_t> card = test_body(c.card, 3);
        std::vector<std::uint8_t> space = pce_space(card);
        const CartLayout layout = pce_card_layout(space.data(), space.size());
        EXPECT_EQ(layout.size, c.card) << c.card;
        EXPECT_EQ(layout.rule, c.rule) << c.card;
        // The file is the card as DATs list it: A then B for two chips.
        EXPECT_TRUE(std::equal(card.begin(), card.end(), space.begin())) << c.card;
    }
}

TEST(CartSizes, PceTwoChipsNeedARealSecondChip) {
    // 256 KiB of A then padding where B would be: not a 384 KiB card.
    const std::vector<std::uint8_t> a = test_body(0x40000, 4);
    std::vector<std::uint8_t> space(a.begin(), a.end());
    space.insert(space.end(), a.begin(), a.end());
    space.resize(0x100000, 0xFF);
    EXPECT_EQ(pce_card_layout(space.data(), space.size()).size, 0x100000U);
}

// US cards: the reset vector's high byte (0x1FFF, the first page mapped at
// 0xE000) lies in 0xE0-0xFF as the card reads, or only bit-reversed.
TEST(CartSizes, PceUsCardsAreKnownByTheirResetVector) {
    const struct {
        std::uint8_t high;
        bool reversed;
    } kCases[] = {
        {0xE0, false}, {0xFF, false}, {0xF3, false}, {0x07, true},  // 0xE0 reversed
        {0x0F, true},                                               // 0xF0 reversed
        {0xE7, false},  // reads 0xE7 either way: taken as it reads
        {0x00, false},  // neither fits: taken as it reads
        {0x80, false},  // 0x01 reversed: neither fits
    };
    for (const auto& c : kCases) EXPECT_EQ(pce_is_bit_reversed(c.high), c.reversed) << int{c.high};
    EXPECT_EQ(cart_reverse_bits(0x01), 0x80);
    EXPECT_EQ(cart_reverse_bits(0xE0), 0x07);
    EXPECT_EQ(cart_reverse_bits(0xB4), 0x2D);
}

TEST(CartSizes, PceUsCardIsWrittenAsDatsListIt) {
    // The card as DAT files list it: reset vector 0xE123 in its first page.
    std::vector<std::uint8_t> card = test_body(0x40000, 6);
    card[0x1FFE] = 0x23;
    card[0x1FFF] = 0xE1;
    // Read in this slot: every byte bit-reversed.
    std::vector<std::uint8_t> read = pce_space(card);
    for (std::uint8_t& byte : read) byte = cart_reverse_bits(byte);
    const CartHeader header = cart_identify_file(kCartPce, read.data(), read.size());
    EXPECT_TRUE(header.bit_reversed);
    EXPECT_EQ(test_field(header, "Wiring"),
              "US card: data lines in reverse bit order (reset vector 0x87C4 reads 0xE123 "
              "reversed)");
    const CartLayout layout = cart_settle(header, read.data(), read.size(), false);
    EXPECT_EQ(layout.size, card.size());
    EXPECT_EQ(layout.form, "US card: each byte's bits reversed back, as DAT files list it");
    EXPECT_TRUE(std::equal(card.begin(), card.end(), read.begin()));

    // Read as it is: taken as it reads.
    std::vector<std::uint8_t> straight = pce_space(card);
    const CartHeader as_is = cart_identify_file(kCartPce, straight.data(), straight.size());
    EXPECT_FALSE(as_is.bit_reversed);
    EXPECT_EQ(test_field(as_is, "Wiring"), "as read (reset vector 0xE123)");
    EXPECT_TRUE(cart_settle(as_is, straight.data(), straight.size(), false).form.empty());
}

TEST(CartSizes, NesWindowHalves) {
    std::vector<std::uint8_t> window = test_body(0x4000, 5);
    window.insert(window.end(), window.begin(), window.end());
    EXPECT_EQ(nes_prg_size(window.data()), 0x4000U);
    window[0x7FFF] ^= 1;
    EXPECT_EQ(nes_prg_size(window.data()), 0x8000U);
}

TEST(CartSizes, N64OpenBusIsTheAddressInEachWord) {
    std::vector<std::uint8_t> bus(512);
    const std::uint32_t address = 0x10300000;
    for (std::size_t i = 0; i < bus.size(); i += 2) {
        bus[i] = static_cast<std::uint8_t>((address + i) >> 8);
        bus[i + 1] = static_cast<std::uint8_t>(address + i);
    }
    EXPECT_TRUE(n64_is_open_bus(bus.data(), bus.size(), address));
    EXPECT_FALSE(n64_is_open_bus(bus.data(), bus.size(), address + 0x100));
    bus[300] ^= 0x40;
    EXPECT_FALSE(n64_is_open_bus(bus.data(), bus.size(), address));
}

TEST(CartSizes, SizeTexts) {
    EXPECT_EQ(cart_size_text(0x180000), "1.5 MiB");
    EXPECT_EQ(cart_size_text(0x140000), "1.25 MiB");
    EXPECT_EQ(cart_size_text(0x60000), "384 KiB");
    EXPECT_EQ(cart_size_text(0x4000000), "64 MiB");
    EXPECT_EQ(cart_size_text(100), "100 B");
}

// ----- names

struct NameCase {
    const char* name;
    std::string title;
    std::string expected;
};

class DumpNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(DumpNames, StayInTheCurrentFolder) {
    EXPECT_EQ(cart_file_name(GetParam().title, ".sfc", "SFC", 0x1A2B3C4D), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DumpNames,
    ::testing::Values(NameCase{"Plain", "SUPER TEST", "SUPER TEST.sfc"},
                      NameCase{"KeptPunctuation", "A-B_C.(D)!&',", "A-B_C.(D)!&',.sfc"},
                      NameCase{"PathEscape", "../x", "_._x.sfc"},
                      NameCase{"Hidden", ".PROFILE", "_PROFILE.sfc"},
                      NameCase{"BackslashAndColon", "C:\\x/y", "C__x_y.sfc"},
                      NameCase{"ControlBytes", std::string("A\x1b[2J\x07", 6), "A_[2J_.sfc"},
                      NameCase{"HighBytes", "\xb1\xb2 GAME", "__ GAME.sfc"},
                      NameCase{"AllBlanks", "     ", "SFC-1A2B3C4D.sfc"},
                      NameCase{"Empty", "", "SFC-1A2B3C4D.sfc"},
                      NameCase{"TwentyOneDots", std::string(21, '.'), "SFC-1A2B3C4D.sfc"},
                      NameCase{"DotDot", "..", "SFC-1A2B3C4D.sfc"},
                      NameCase{"WindowsDevice", "CON", "CON_.sfc"},
                      NameCase{"WindowsPort", "com1", "com1_.sfc"},
                      NameCase{"Long", std::string(80, 'A'), std::string(64, 'A') + ".sfc"},
                      // Japanese titles, decoded from JIS X 0201, name the file as they read.
                      NameCase{"Katakana", "\uFF7D\uFF70\uFF8A\uFF9F\uFF70 \uFF8F\uFF98\uFF75",
                               "\uFF7D\uFF70\uFF8A\uFF9F\uFF70 \uFF8F\uFF98\uFF75.sfc"},
                      NameCase{"NotText", "GAME\uFFFD", "GAME_.sfc"},
                      NameCase{"BidiOverride", "A\u202Egnp.exe", "A_gnp.exe.sfc"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.name; });

class DatNames : public ::testing::TestWithParam<NameCase> {};

// A ROM name from a DAT keeps its extension and never leaves the folder or
// names a device.
TEST_P(DatNames, StayInTheCurrentFolder) {
    EXPECT_EQ(cart_dat_file_name(GetParam().title), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DatNames,
    ::testing::Values(
        NameCase{"Plain", "Alpha, Beta (USA).sfc", "Alpha, Beta (USA).sfc"},
        NameCase{"ParentFolders", "../../etc/cron.d/x.gb", "_._.._etc_cron.d_x.gb"},
        NameCase{"Hidden", ".bashrc.gb", "_bashrc.gb"},
        NameCase{"AbsolutePath", "/tmp/x.gb", "_tmp_x.gb"},
        NameCase{"WindowsPath", "C:\\Windows\\x.gb", "C__Windows_x.gb"},
        NameCase{"ControlBytes", std::string("a\x1b]0;t\x07\n.gb", 11), "a_]0;t__.gb"},
        // As the DAT writes it: every mark a file name may hold, letters beyond ASCII.
        NameCase{"AsTheDatWritesIt",
                 "Super Mario Bros. + Duck Hunt [!] ~ #1, Nintendo's (Japan, USA) - "
                 "Pok\u00E9mon \u30DD\u30B1\u30E2\u30F3 Edici\u00F3n; {a} @=$%^`.nes",
                 "Super Mario Bros. + Duck Hunt [!] ~ #1, Nintendo's (Japan, USA) - "
                 "Pok\u00E9mon \u30DD\u30B1\u30E2\u30F3 Edici\u00F3n; {a} @=$%^`.nes"},
        NameCase{"EachForbiddenMark", "a<b>c:d\"e/f\\g|h?i*j.gb", "a_b_c_d_e_f_g_h_i_j.gb"},
        NameCase{"C1Control", "a\u0085b\u009Bc.gb", "a_b_c.gb"},
        NameCase{"BidiOverride", "x\u202Ecod.exe.sfc", "x_cod.exe.sfc"},
        NameCase{"BidiIsolateAndZeroWidth", "a\u2066b\u200Bc\u2069.gb", "a_b_c_.gb"},
        NameCase{"MalformedUtf8", "Pok\xE9mon.gb", "Pok_mon.gb"},
        NameCase{"Surrogate",
                 "a\xED\xA0\x80"
                 "b.gb",
                 "a___b.gb"},
        NameCase{"DeviceSuperscript", "COM\u00B9.txt", "COM\u00B9_.txt"},
        NameCase{"NotADevice", "CONSOLE.sfc", "CONSOLE.sfc"},
        NameCase{"DeviceWithExtension", "CON.sfc", "CON_.sfc"},
        NameCase{"DeviceInLowerCase", "nul", "nul_"},
        NameCase{"PortWithExtensions", "COM1.tar.gz", "COM1_.tar.gz"},
        NameCase{"TrailingDotsAndBlanks", "game.sfc. . ", "game.sfc"},
        NameCase{"DotsOnly", "..", ""}, NameCase{"Empty", "", ""},
        NameCase{"NoLetterOrDigit", "_ -._", ""},
        NameCase{"Long", std::string(200, 'A') + ".sfc", std::string(156, 'A') + ".sfc"},
        // Cut after 160 characters, on a dot: the dot goes too.
        NameCase{"LongCutOnADot", std::string(159, 'A') + ".not an extension",
                 std::string(159, 'A')},
        NameCase{"LongDevice", "CON." + std::string(200, 'x'), "CON_." + std::string(155, 'x')},
        // 160 characters, but at most 240 bytes: two-byte letters are cut sooner.
        NameCase{"LongInUtf8",
                 [] {
                     std::string name;
                     for (int i = 0; i < 200; ++i) name += "\u00E9";
                     return name + ".gb";
                 }(),
                 [] {
                     std::string name;
                     for (int i = 0; i < 118; ++i) name += "\u00E9";
                     return name + ".gb";
                 }()}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.name; });

// ----- files on disk

// Where the first byte, 0x80, sits tells the order, whatever the first
// word: retail, homebrew and the 64DD IPL's.
TEST(CartFiles, N64ByteOrdersAreToldByTheFirstByte) {
    for (const std::uint32_t word : {0x80371240U, 0x80371241U, 0x80270740U}) {
        std::vector<std::uint8_t> z64 = test_n64(0x101000, "ORDER TEST");
        for (int i = 0; i < 4; ++i) z64[i] = static_cast<std::uint8_t>(word >> (24 - 8 * i));
        std::vector<std::uint8_t> v64 = z64;
        std::vector<std::uint8_t> n64 = z64;
        for (std::size_t i = 0; i < z64.size(); i += 2) std::swap(v64[i], v64[i + 1]);
        for (std::size_t i = 0; i < z64.size(); i += 4) {
            std::swap(n64[i], n64[i + 3]);
            std::swap(n64[i + 1], n64[i + 2]);
        }
        const struct {
            std::vector<std::uint8_t>* bytes;
            N64ByteOrder order;
        } kCases[] = {{&z64, N64ByteOrder::kBigEndian},
                      {&v64, N64ByteOrder::kSwapped16},
                      {&n64, N64ByteOrder::kLittle32}};
        for (const auto& c : kCases) {
            EXPECT_TRUE(n64_known_first_word(c.bytes->data(), c.bytes->size())) << std::hex << word;
            const N64ByteOrder order = n64_byte_order(c.bytes->data(), c.bytes->size());
            EXPECT_EQ(order, c.order) << std::hex << word;
            n64_to_big_endian(c.bytes->data(), c.bytes->size(), order);
            EXPECT_TRUE(*c.bytes == z64) << std::hex << word;
            EXPECT_EQ(cart_identify_file(kCartN64, c.bytes->data(), c.bytes->size()).title,
                      "ORDER TEST");
        }
    }
    // Another first word names no N64 file by its content.
    const std::uint8_t unknown[] = {0x80, 0x37, 0x12, 0x42};
    EXPECT_FALSE(n64_known_first_word(unknown, sizeof unknown));
    // Too short to tell, or no 0x80 where a first byte goes: taken as it is.
    const std::uint8_t swapped[] = {0x37, 0x80, 0x40};
    EXPECT_EQ(n64_byte_order(swapped, sizeof swapped), N64ByteOrder::kBigEndian);
    const std::uint8_t other[] = {0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(n64_byte_order(other, sizeof other), N64ByteOrder::kBigEndian);
    // A partial word at the end stays.
    std::uint8_t odd[] = {0x37, 0x80, 0x40, 0x12, 0xAA};
    n64_to_big_endian(odd, sizeof odd, N64ByteOrder::kSwapped16);
    EXPECT_EQ(odd[0], 0x80);
    EXPECT_EQ(odd[4], 0xAA);
}

TEST(CartFiles, CopierHeaderIsTheOddHalfKilobyteOfSfcAndPce) {
    const struct {
        const CartFamily* family;
        std::uint64_t size;
        bool header;
    } kCases[] = {
        {&kCartSfc, 0x180000 + 512, true},
        {&kCartSfc, 0x180000, false},
        {&kCartSfc, 0x8000 + 1024, false},
        {&kCartPce, 0x60000 + 512, true},
        {&kCartGb, 0x8000 + 512, false},
        {&kCartN64, 0x100000 + 512, false},
        {&kCartSfc, 512, true},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(cart_has_copier_header(*c.family, c.size), c.header) << c.size;
}

TEST(CartFiles, FileSizesFollowTheReadRulesOnlyWhereTheyApply) {
    const std::vector<std::uint8_t> sfc = test_sfc(0x180000, "FILE TEST");
    std::vector<std::uint8_t> board = test_board_space(sfc);  // 2 MiB, tail doubled
    const CartHeader header = cart_identify_file(kCartSfc, sfc.data(), sfc.size());
    CartLayout layout = cart_settle(header, board.data(), board.size(), true);
    EXPECT_EQ(layout.size, sfc.size());
    EXPECT_EQ(layout.rule, "file: 2 MiB, mirrored tail");
    std::vector<std::uint8_t> bytes = sfc;
    layout = cart_settle(header, bytes.data(), bytes.size(), true);
    EXPECT_EQ(layout.size, sfc.size());
    EXPECT_EQ(layout.rule, "file");

    const CartHeader nes = cart_identify_file(kCartNes, nullptr, 0);
    std::vector<std::uint8_t> window = test_body(0x4000, 7);
    window.insert(window.end(), window.begin(), window.end());
    layout = cart_settle(nes, window.data(), window.size(), true);
    EXPECT_EQ(layout.size, 0x4000u);
    EXPECT_EQ(layout.rule, "file: 32 KiB, PRG window halves equal");
    // A 16 KiB NES file is already its size.
    layout = cart_settle(nes, window.data(), 0x4000, true);
    EXPECT_EQ(layout.size, 0x4000u);
    EXPECT_EQ(layout.rule, "file");

    // N64 files are their own size, whatever follows.
    const CartHeader n64 = cart_identify_file(kCartN64, board.data(), board.size());
    EXPECT_EQ(cart_settle(n64, board.data(), board.size(), true).size, board.size());

    // A PCE file of the 1 MiB space of a 384 KiB card is that card; a 2 MiB
    // file that repeats its first MiB is sized from the first.
    const std::vector<std::uint8_t> card = test_body(0x60000, 8);
    std::vector<std::uint8_t> pce = pce_space(card);
    pce.insert(pce.end(), pce.begin(), pce.end());
    const CartHeader hucard = cart_identify_file(kCartPce, pce.data(), pce.size());
    layout = cart_settle(hucard, pce.data(), pce.size(), true);
    EXPECT_EQ(layout.size, card.size());
    EXPECT_EQ(layout.rule, "file: 2 MiB, two chips, read 256 KiB twice then 128 KiB four times");
    EXPECT_TRUE(std::equal(card.begin(), card.end(), pce.begin()));
    // A 384 KiB file is already the card.
    std::vector<std::uint8_t> as_listed = card;
    EXPECT_EQ(cart_settle(hucard, as_listed.data(), as_listed.size(), true).rule, "file");
}

TEST(CartFiles, IdentifyingAShortFileReadsNoFurtherThanItsEnd) {
    const std::vector<std::uint8_t> sfc = test_sfc(0x8000, "SMALL TEST");
    const CartHeader header = cart_identify_file(kCartSfc, sfc.data(), sfc.size());
    EXPECT_TRUE(header.readable);
    EXPECT_EQ(header.header_at, 0x7FC0u);
    // Files shorter than a header: unreadable, never read past the end.
    const std::vector<std::uint8_t> tiny(10, 0x80);
    EXPECT_FALSE(cart_identify_file(kCartGb, tiny.data(), tiny.size()).readable);
    EXPECT_FALSE(cart_identify_file(kCartN64, tiny.data(), tiny.size()).readable);
    EXPECT_FALSE(cart_identify_file(kCartSfc, tiny.data(), tiny.size()).readable);
    EXPECT_TRUE(cart_identify_file(kCartPce, tiny.data(), tiny.size()).readable);
}

// ----- text

TEST(CartText, TitlesDecodeHalfWidthKatakanaWhereTheFamilyHasIt) {
    // 0xBD 0xB0 0xCA 0xDF 0xB0 in JIS X 0201: "ｽｰﾊﾟｰ" (U+FF7D U+FF70 U+FF8A U+FF9F U+FF70).
    const std::uint8_t bytes[] = {0xBD, 0xB0, 0xCA, 0xDF, 0xB0, ' ', 'A',
                                  0xA1, 0xDF, 0x80, 0x07, ' ',  ' '};
    EXPECT_EQ(text_title(bytes, sizeof bytes, CartTitleCode::kJisX0201),
              "\uFF7D\uFF70\uFF8A\uFF9F\uFF70 A\uFF61\uFF9F\uFFFD\uFFFD");
    EXPECT_EQ(text_title(bytes, 7, CartTitleCode::kAscii), "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD A");
    // The SFC and N64 headers read so; a GB title is ASCII.
    std::vector<std::uint8_t> rom = test_sfc(0x80000, "");
    std::memcpy(rom.data() + 0x7FC0, bytes, 5);
    EXPECT_EQ(cart_identify_file(kCartSfc, rom.data(), rom.size()).title,
              "\uFF7D\uFF70\uFF8A\uFF9F\uFF70");
    EXPECT_EQ(cart_file_name("\uFF7D\uFF70\uFF8A\uFF9F\uFF70", ".sfc", "SFC", 0),
              "\uFF7D\uFF70\uFF8A\uFF9F\uFF70.sfc");
}

TEST(CartText, ShownTextKeepsUtf8AndReplacesWhatCanDeceive) {
    const struct {
        std::string text;
        std::string shown;
    } kCases[] = {
        {"Pok\u00E9mon \u30DD\u30B1\u30E2\u30F3 [!] +~#",
         "Pok\u00E9mon \u30DD\u30B1\u30E2\u30F3 [!] +~#"},
        {"a\x1b[31mred", "a?[31mred"},
        {"a\x7F\u0085\u009Bb", "a???b"},
        {"evil\u202Ecod.exe", "evil?cod.exe"},
        {"\u2066x\u2069 \u200By\u200D\uFEFF", "?x? ?y??"},
        {"tag\U000E0041", "tag?"},
        {"Pok\xE9mon", "Pok?mon"},
        {"\xC0\xAF", "??"},  // an overlong '/'
        {"cut \xE3\x83", "cut ??"},
    };
    for (const auto& c : kCases) EXPECT_EQ(text_shown(c.text), c.shown) << c.text;
}

// ----- the table

TEST(CartFamilies, EveryRowIsComplete) {
    for (std::size_t i = 0; i < kCartFamilyCount; ++i) {
        const CartFamily& family = *kCartFamilies[i];
        SCOPED_TRACE(family.name);
        EXPECT_NE(family.extensions[0], nullptr);
        EXPECT_NE(family.identify, nullptr);
        EXPECT_NE(family.settle, nullptr);
        EXPECT_NE(family.checks, nullptr);
        for (std::size_t j = 0; j < i; ++j) EXPECT_STRNE(kCartFamilies[j]->name, family.name);
        for (const char* extension : family.extensions) {
            if (extension != nullptr) {
                EXPECT_EQ(cart_family_of_extension(std::string("x") + extension), &family);
            }
        }
        if (family.read_length == CartReadLength::kProbe) {
            EXPECT_NE(family.ends, nullptr);
            EXPECT_GT(family.probe_step, 0U);
            EXPECT_GT(family.probe_size, 0U);
        }
        EXPECT_GT(family.space, 0U);
        // Its header describes it.
        std::vector<std::uint8_t> zeros(0x2000, 0);
        EXPECT_EQ(cart_identify_file(family, zeros.data(), zeros.size()).family, &family);
    }
    EXPECT_EQ(cart_family_of_extension("GAME.V64"), &kCartN64);
    EXPECT_EQ(cart_family_of_extension("game.bin"), nullptr);
}

}  // namespace
