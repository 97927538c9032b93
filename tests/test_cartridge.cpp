// What a cartridge's own bytes say: headers, checksums, sizes and names.
// Checksum vectors marked "script" were computed by
// tests/support/make_cartridge.py, which implements each rule on its own in
// Python; those marked "by hand" were worked out on paper.
#include <gtest/gtest.h>

#include <cstring>

#include "cartridge/cartridge.h"
#include "cartridge/fields.h"
#include "support/test_cartridges.h"

namespace {

std::string field(const CartHeader& header, const std::string& key) {
    for (const CartField& f : header.fields) {
        if (f.key == key)
            return f.value;
    }
    return "(no " + key + ")";
}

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
        N64BootCode code;
        std::uint32_t crc1, crc2;
    } kCases[] = {{N64BootCode::k6102, 0x7265F209, 0x19A1C174},
                  {N64BootCode::k6103, 0x63541215, 0x646A6C15},
                  {N64BootCode::k6105, 0x58111EE3, 0x3E831566},
                  {N64BootCode::k6106, 0x3D2D1F26, 0x48DC291C}};
    for (const auto& c : kCases) {
        const N64Crc crc = n64_crc(rom.data(), c.code);
        EXPECT_EQ(crc.crc1, c.crc1) << n64_boot_code_name(c.code);
        EXPECT_EQ(crc.crc2, c.crc2) << n64_boot_code_name(c.code);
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
    EXPECT_EQ(field(header, "Type"), "MBC5+RAM+BATTERY (0x1B)");
    EXPECT_EQ(field(header, "ROM size"), "256 KiB (0x03)");
    EXPECT_EQ(field(header, "RAM size"), "32 KiB (0x03)");
    EXPECT_EQ(field(header, "CGB"), "no, GB (0x00)");
}

TEST(CartHeaders, GbcTitleEndsBeforeTheFlag) {
    std::vector<std::uint8_t> rom = test_gb(0x8000, "ABCDEFGHIJKLMNO", true);
    const CartHeader header = gb_identify(rom.data(), rom.size());
    EXPECT_EQ(header.title, "ABCDEFGHIJKLMNO");  // 15 characters, not the 0x80
    EXPECT_STREQ(header.extension, ".gbc");
    EXPECT_EQ(field(header, "CGB"), "GBC, also GB (0x80)");
}

TEST(CartHeaders, GbOddTypeAndSizeAreShownByNumber) {
    std::vector<std::uint8_t> rom = test_gb(0x8000, "ODD");
    rom[0x147] = 0xFC;
    rom[0x148] = 0x52;
    rom[0x14D] = gb_header_checksum(rom.data());
    const CartHeader header = gb_identify(rom.data(), rom.size());
    EXPECT_TRUE(header.readable);
    EXPECT_EQ(field(header, "Type"), "type 0xFC");
    EXPECT_EQ(field(header, "ROM size"), "unknown (0x52)");
    EXPECT_EQ(header.rom_size, 0U);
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
    EXPECT_EQ(field(header, "Header"), c.header);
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
    EXPECT_EQ(field(header, "Game code"), "NTEE");
    EXPECT_STREQ(header.extension, ".z64");
    std::vector<std::uint8_t> swapped = rom;
    std::swap(swapped[0], swapped[1]);  // a byte-swapped ROM is not read as one
    EXPECT_FALSE(n64_identify(swapped.data(), swapped.size()).readable);
}

// ----- checks over a whole dump

TEST(CartChecks, GoodDumpsPassAndOneChangedByteFails) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> rom;
        std::size_t checks;
    };
    const Case kCases[] = {{"GB", test_gb(0x10000, "GOOD"), 2},
                           {"SFC 1.5 MiB", test_sfc(0x180000, "GOOD"), 1},
                           {"N64", test_n64(0x200000, "GOOD"), 1}};
    for (const Case& c : kCases) {
        const CartHeader header = c.name[0] == 'G'   ? gb_identify(c.rom.data(), c.rom.size())
                                  : c.name[0] == 'S' ? [&] {
                                        const std::uint8_t* p[3] = {c.rom.data() + 0x7FC0,
                                                                    c.rom.data() + 0xFFC0,
                                                                    c.rom.data()};
                                        return sfc_identify(p);
                                    }()
                                                     : n64_identify(c.rom.data(), c.rom.size());
        std::vector<CartCheck> checks = cart_checks(header, c.rom.data(), c.rom.size());
        ASSERT_EQ(checks.size(), c.checks) << c.name;
        for (const CartCheck& check : checks)
            EXPECT_TRUE(check.passed) << c.name << ": " << check.name;
        std::vector<std::uint8_t> bad = c.rom;
        bad[0x1000 + 0x234] ^= 0x04;  // in every family's checked body
        checks = cart_checks(header, bad.data(), bad.size());
        EXPECT_FALSE(checks.back().passed) << c.name;
    }
    CartHeader pce;
    pce.kind = CartKind::kPce;
    EXPECT_EQ(cart_checks(pce, nullptr, 0).size(), 0U);
}

TEST(CartChecks, N64NamesTheBootCodeThatMatches) {
    const std::vector<std::uint8_t> rom = test_n64(0x101000, "BOOT");
    const std::vector<CartCheck> checks =
        cart_checks(n64_identify(rom.data(), rom.size()), rom.data(), rom.size());
    ASSERT_EQ(checks.size(), 1U);
    EXPECT_EQ(checks[0].name, "CRC pair (6101/6102)");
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

TEST(CartSizes, PceRepeatsAboveItsSize) {
    const struct {
        std::size_t card;
        std::uint64_t repeat;
    } kCases[] = {{0x20000, 0x20000},
                  {0x40000, 0x40000},
                  {0x60000, 0x80000},
                  {0x100000, 0x100000},
                  {0x200000, 0x200000}};
    for (const auto& c : kCases) {
        const std::vector<std::uint8_t> card = test_board_space(test_body(c.card, 3));
        std::vector<std::uint8_t> space;
        while (space.size() < 0x200000) space.insert(space.end(), card.begin(), card.end());
        const std::uint64_t repeat = pce_repeat_size(space.data(), space.size());
        EXPECT_EQ(repeat, c.repeat) << c.card;
        EXPECT_EQ(cart_trim_doubled_tail(space.data(), repeat), c.card) << c.card;
    }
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
                      NameCase{"PathEscape", "../x", ".._x.sfc"},
                      NameCase{"BackslashAndColon", "C:\\x/y", "C__x_y.sfc"},
                      NameCase{"ControlBytes", std::string("A\x1b[2J\x07", 6), "A__2J_.sfc"},
                      NameCase{"HighBytes", "\xb1\xb2 GAME", "__ GAME.sfc"},
                      NameCase{"AllBlanks", "     ", "SFC-1A2B3C4D.sfc"},
                      NameCase{"Empty", "", "SFC-1A2B3C4D.sfc"},
                      NameCase{"TwentyOneDots", std::string(21, '.'), "SFC-1A2B3C4D.sfc"},
                      NameCase{"DotDot", "..", "SFC-1A2B3C4D.sfc"},
                      NameCase{"WindowsDevice", "CON", "CON_.sfc"},
                      NameCase{"WindowsPort", "com1", "com1_.sfc"},
                      NameCase{"Long", std::string(80, 'A'), std::string(64, 'A') + ".sfc"}),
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
        NameCase{"ParentFolders", "../../etc/cron.d/x.gb", ".._.._etc_cron.d_x.gb"},
        NameCase{"AbsolutePath", "/tmp/x.gb", "_tmp_x.gb"},
        NameCase{"WindowsPath", "C:\\Windows\\x.gb", "C__Windows_x.gb"},
        NameCase{"ControlBytes", std::string("a\x1b]0;t\x07\n.gb", 11), "a__0_t__.gb"},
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
        NameCase{"LongDevice", "CON." + std::string(200, 'x'), "CON_." + std::string(155, 'x')}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.name; });

// ----- files on disk

TEST(CartFiles, N64ByteOrdersAreToldByTheFirstWord) {
    const std::vector<std::uint8_t> z64 = test_n64(0x101000, "ORDER TEST");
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
    } kCases[] = {{&v64, N64ByteOrder::kSwapped16}, {&n64, N64ByteOrder::kLittle32}};
    EXPECT_EQ(n64_byte_order(z64.data(), z64.size()), N64ByteOrder::kBigEndian);
    for (const auto& c : kCases) {
        EXPECT_EQ(n64_byte_order(c.bytes->data(), c.bytes->size()), c.order);
        n64_to_big_endian(c.bytes->data(), c.bytes->size(), c.order);
        EXPECT_TRUE(*c.bytes == z64);
    }
    // Too short to tell, or any other first word: taken as it is.
    const std::uint8_t swapped[] = {0x37, 0x80, 0x40};
    EXPECT_EQ(n64_byte_order(swapped, sizeof swapped), N64ByteOrder::kBigEndian);
    const std::uint8_t other[] = {0x12, 0x40, 0x37, 0x80};
    EXPECT_EQ(n64_byte_order(other, sizeof other), N64ByteOrder::kBigEndian);
    // A partial word at the end stays.
    std::uint8_t odd[] = {0x37, 0x80, 0x40, 0x12, 0xAA};
    n64_to_big_endian(odd, sizeof odd, N64ByteOrder::kSwapped16);
    EXPECT_EQ(odd[0], 0x80);
    EXPECT_EQ(odd[4], 0xAA);
}

TEST(CartFiles, CopierHeaderIsTheOddHalfKilobyteOfSfcAndPce) {
    const struct {
        CartKind kind;
        std::uint64_t size;
        bool header;
    } kCases[] = {
        {CartKind::kSfc, 0x180000 + 512, true},
        {CartKind::kSfc, 0x180000, false},
        {CartKind::kSfc, 0x8000 + 1024, false},
        {CartKind::kPce, 0x60000 + 512, true},
        {CartKind::kGb, 0x8000 + 512, false},
        {CartKind::kN64, 0x100000 + 512, false},
        {CartKind::kSfc, 512, true},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(cart_has_copier_header(c.kind, c.size), c.header) << c.size;
}

TEST(CartFiles, FileSizesFollowTheReadRulesOnlyWhereTheyApply) {
    const std::vector<std::uint8_t> sfc = test_sfc(0x180000, "FILE TEST");
    const std::vector<std::uint8_t> board = test_board_space(sfc);  // 2 MiB, tail doubled
    const std::uint8_t* candidates[kSfcCandidateCount];
    std::vector<std::uint8_t> zeros(kSfcHeaderSize);
    for (std::uint32_t i = 0; i < kSfcCandidateCount; ++i)
        candidates[i] =
            kSfcCandidates[i] < sfc.size() ? sfc.data() + kSfcCandidates[i] : zeros.data();
    const CartHeader header = sfc_identify(candidates);
    std::string rule;
    EXPECT_EQ(cart_file_size(header, board.data(), board.size(), &rule), sfc.size());
    EXPECT_EQ(rule, "file: 2 MiB, mirrored tail");
    EXPECT_EQ(cart_file_size(header, sfc.data(), sfc.size(), &rule), sfc.size());
    EXPECT_EQ(rule, "file");

    CartHeader nes;
    nes.kind = CartKind::kNes;
    std::vector<std::uint8_t> window = test_body(0x4000, 7);
    window.insert(window.end(), window.begin(), window.end());
    EXPECT_EQ(cart_file_size(nes, window.data(), window.size(), &rule), 0x4000u);
    EXPECT_EQ(rule, "file: 32 KiB, PRG window halves equal");
    // A 16 KiB NES file is already its size.
    EXPECT_EQ(cart_file_size(nes, window.data(), 0x4000, &rule), 0x4000u);
    EXPECT_EQ(rule, "file");

    // N64 files are their own size, whatever follows.
    CartHeader n64;
    n64.kind = CartKind::kN64;
    EXPECT_EQ(cart_file_size(n64, board.data(), board.size(), &rule), board.size());
}

TEST(CartFiles, IdentifyingAShortFileReadsNoFurtherThanItsEnd) {
    const std::vector<std::uint8_t> sfc = test_sfc(0x8000, "SMALL TEST");
    const CartHeader header = cart_identify_file(CartKind::kSfc, sfc.data(), sfc.size());
    EXPECT_TRUE(header.readable);
    EXPECT_EQ(header.header_at, 0x7FC0u);
    // Files shorter than a header: unreadable, never read past the end.
    const std::vector<std::uint8_t> tiny(10, 0x80);
    EXPECT_FALSE(cart_identify_file(CartKind::kGb, tiny.data(), tiny.size()).readable);
    EXPECT_FALSE(cart_identify_file(CartKind::kN64, tiny.data(), tiny.size()).readable);
    EXPECT_FALSE(cart_identify_file(CartKind::kSfc, tiny.data(), tiny.size()).readable);
    const std::vector<std::uint8_t> n64 = test_n64(0x101000, "AT ZERO");
    EXPECT_EQ(field(cart_identify_file(CartKind::kN64, n64.data(), n64.size()), "Header"),
              "N64 at 0, first word 0x80371240");
}

}  // namespace
