// Retail boards whose bytes break the plain rules: an SFC title that runs
// into the map byte, HuCards with RAM in their space. Each fixture is built
// from the boards' public facts (where the text sits, what the RAM covers),
// not from the tool's own tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "cartridge/cartridge.h"
#include "support/test_cartridges.h"

namespace {

CartHeader sfc_header_of(const std::vector<std::uint8_t>& rom) {
    return cart_identify_file(kCartSfc, rom.data(), rom.size());
}

// ----- SFC: a 22-character title, its last character in the map byte

struct TitleCase {
    const char* name;
    std::size_t size;
    std::uint32_t place;
    std::string title;          // 22 characters: the last lands on the map byte
    std::uint8_t rom_code = 0;  // 0: the size's own
    bool pair = true;           // the checksum and complement add to 0xFFFF
    bool readable;
    const char* map_field;
};

class SfcLongTitle : public ::testing::TestWithParam<TitleCase> {};

TEST_P(SfcLongTitle, IsReadWhereTheRestOfTheHeaderHolds) {
    const TitleCase& c = GetParam();
    std::vector<std::uint8_t> rom = test_sfc(c.size, "", c.place);
    test_put_text(rom, c.place, c.title);
    if (c.rom_code != 0)
        rom[c.place + 0x17] = c.rom_code;
    test_sfc_seal(rom, c.place);
    if (!c.pair)
        rom[c.place + 0x1C] ^= 0x01;
    const CartHeader header = sfc_header_of(rom);
    EXPECT_EQ(header.readable, c.readable) << header.unreadable;
    EXPECT_EQ(header.header_at, c.place);
    if (!c.readable)
        return;
    EXPECT_EQ(header.title, c.title);
    EXPECT_EQ(test_field(header, "Title"), c.title);
    EXPECT_EQ(test_field(header, "Map mode"), c.map_field);
    EXPECT_EQ(header.rom_size, c.size);
    const CartLayout layout = cart_settle(header, rom.data(), rom.size(), true);
    const std::vector<CartCheck> checks = cart_checks(header, rom.data(), layout.size);
    ASSERT_EQ(checks.size(), 1U);
    EXPECT_TRUE(checks[0].passed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SfcLongTitle,
    ::testing::Values(
        // Contra III: The Alien Wars (USA): 1 MiB LoROM, 'S' (0x53) at 0x7FD5.
        TitleCase{"LoRomS", 0x100000, 0x7FC0, "CONTRA3 THE ALIEN WARS", 0, true, true,
                  "none: 0x53 is the title's 22nd character; LoROM by the header's place"},
        // Others leave 'E' (0x45) there; at HiROM's place, HiROM.
        TitleCase{"HiRomE", 0x200000, 0xFFC0, "SOME HIGH ROM TITLE HE", 0, true, true,
                  "none: 0x45 is the title's 22nd character; HiROM by the header's place"},
        // No complement pair: the byte is not enough to trust the place.
        TitleCase{"NoPair", 0x100000, 0x7FC0, "CONTRA3 THE ALIEN WARS", 0, false, false, ""},
        // A size byte below 256 KiB does not fit: not a header.
        TitleCase{"SizeDoesNotFit", 0x100000, 0x7FC0, "CONTRA3 THE ALIEN WARS", 0x07, true, false,
                  ""}),
    [](const ::testing::TestParamInfo<TitleCase>& info) { return info.param.name; });

// A place whose map mode fits beats one with title text in the map byte.
TEST(SfcLongTitleText, AFittingMapModeWins) {
    std::vector<std::uint8_t> rom = test_sfc(0x200000, "HIGH", 0xFFC0);
    std::memcpy(rom.data() + 0x7FC0, rom.data() + 0xFFC0, kSfcHeaderSize);
    rom[0x7FC0 + 0x15] = 'S';  // LoROM's place: a pair, a size, title text
    EXPECT_EQ(sfc_candidate_score(rom.data() + 0x7FC0, 0x7FC0), 6);
    EXPECT_EQ(sfc_candidate_score(rom.data() + 0xFFC0, 0xFFC0), 7);
    EXPECT_EQ(sfc_header_of(rom).header_at, 0xFFC0U);
    // ExHiROM's place is not one a title runs on from.
    EXPECT_EQ(sfc_candidate_score(rom.data() + 0x7FC0, 0x40FFC0), 4);
}

// ----- SFC: the chipset, the extended header, the region, overdumps

struct ChipCase {
    const char* name;
    std::uint8_t map_mode;
    std::uint8_t chipset;
    int subtype;  // the byte at 0x7FBF; -1: left as the filler
    const char* shown;
    std::uint64_t reach;  // what a linear read reaches; 0: all
    bool note;            // a linear read may not give the ROM whole
};

class SfcChips : public ::testing::TestWithParam<ChipCase> {};

// The chipset byte as the public header documentation reads it: what is on
// the board, and which coprocessor; boards a linear read cannot take whole.
TEST_P(SfcChips, AreNamedFromTheChipsetByte) {
    const ChipCase& c = GetParam();
    std::vector<std::uint8_t> rom = test_sfc(0x100000, "CHIPS");
    rom[0x7FC0 + 0x15] = c.map_mode;
    rom[0x7FC0 + 0x16] = c.chipset;
    if (c.subtype >= 0)
        rom[0x7FBF] = static_cast<std::uint8_t>(c.subtype);
    test_sfc_seal(rom, 0x7FC0);
    const CartHeader header = sfc_header_of(rom);
    EXPECT_TRUE(header.readable);
    EXPECT_EQ(test_field(header, "Chipset"), c.shown);
    EXPECT_EQ(header.linear_reach, c.reach);
    EXPECT_EQ(header.linear_note != nullptr, c.note);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SfcChips,
    ::testing::Values(
        ChipCase{"RomOnly", 0x20, 0x00, -1, "0x00 (ROM)", 0, false},
        ChipCase{"Battery", 0x20, 0x02, -1, "0x02 (ROM, RAM, battery)", 0, false},
        ChipCase{"Dsp", 0x20, 0x03, -1, "0x03 (ROM, DSP)", 0, false},
        ChipCase{"SuperFx", 0x20, 0x15, -1, "0x15 (ROM, Super FX, RAM, battery)", 0, false},
        // Star Ocean, Street Fighter Alpha 2: map mode 0x32.
        ChipCase{"Sdd1", 0x32, 0x43, -1, "0x43 (ROM, S-DD1)", 4ULL << 20, true},
        ChipCase{"Sdd1Battery", 0x32, 0x45, -1, "0x45 (ROM, S-DD1, RAM, battery)", 4ULL << 20,
                 true},
        ChipCase{"Sa1", 0x23, 0x35, -1, "0x35 (ROM, SA-1, RAM, battery)", 0, true},
        // Mega Man X2 and X3: a custom chip, its kind 0x10 at 0x7FBF.
        ChipCase{"Cx4", 0x20, 0xF3, 0x10, "0xF3 (ROM, Cx4)", 0, false},
        ChipCase{"CustomUnknownKind", 0x20, 0xF3, 0x7E, "0xF3 (ROM, custom)", 0, false},
        ChipCase{"Unknown", 0x20, 0x99, -1, "0x99", 0, false}),
    [](const ::testing::TestParamInfo<ChipCase>& info) { return info.param.name; });

TEST(SfcExtendedHeader, GivesTheGameCodeWhenTheMakerByteSays0x33) {
    std::vector<std::uint8_t> rom = test_sfc(0x100000, "CODED");
    test_put_text(rom, 0x7FB0, "01AQTE");  // maker "01", game code "AQTE"
    rom[0x7FDA] = 0x33;
    test_sfc_seal(rom, 0x7FC0);
    EXPECT_EQ(test_field(sfc_header_of(rom), "Game code"), "AQTE");
    rom[0x7FDA] = 0x01;  // an old maker byte: no extended header
    test_sfc_seal(rom, 0x7FC0);
    EXPECT_EQ(test_field(sfc_header_of(rom), "Game code"), "(no Game code)");
    // Bytes that are no code (not capitals, digits or blanks) are not shown.
    test_put_text(rom, 0x7FB2, "a\x01b\x02");
    rom[0x7FDA] = 0x33;
    test_sfc_seal(rom, 0x7FC0);
    EXPECT_EQ(test_field(sfc_header_of(rom), "Game code"), "(no Game code)");
}

TEST(SfcRegions, AreNamedFromTheWholeTable) {
    const struct {
        std::uint8_t code;
        const char* shown;
    } kCases[] = {{0x00, "Japan (0x00)"},       {0x01, "North America (0x01)"},
                  {0x02, "Europe (0x02)"},      {0x09, "Germany (0x09)"},
                  {0x0D, "South Korea (0x0D)"}, {0x11, "Australia (0x11)"},
                  {0x12, "unknown (0x12)"}};
    for (const auto& c : kCases) {
        std::vector<std::uint8_t> rom = test_sfc(0x80000, "REGION");
        rom[0x7FC0 + 0x19] = c.code;
        test_sfc_seal(rom, 0x7FC0);
        EXPECT_EQ(test_field(sfc_header_of(rom), "Region"), c.shown);
    }
}

TEST(SfcOverdump, AFileWhoseHalvesAreEqualIsNamed) {
    const std::vector<std::uint8_t> rom = test_sfc(0x100000, "TWICE");
    std::vector<std::uint8_t> doubled = rom;
    doubled.insert(doubled.end(), rom.begin(), rom.end());
    const CartHeader header = sfc_header_of(doubled);
    const std::vector<CartCheck> checks = cart_checks(header, doubled.data(), doubled.size());
    ASSERT_EQ(checks.size(), 2U);
    EXPECT_EQ(checks[1].name, "Overdump");
    EXPECT_FALSE(checks[1].passed);
    EXPECT_EQ(checks[1].found,
              "the upper 1 MiB repeats the lower 1 MiB: possibly an overdump of a 1 MiB ROM");
    EXPECT_EQ(cart_checks(header, rom.data(), rom.size()).size(), 1U);
}

// ----- PCE: cards with RAM in their 1 MiB space

constexpr std::uint32_t kKiB = 1024;

// A card's 1 MiB space as the reader sees it: the ROM repeated, with RAM
// bytes (here a fill no ROM holds) over [ram_at, ram_at + ram_size).
std::vector<std::uint8_t> space_with_ram(const std::vector<std::uint8_t>& rom, std::uint32_t ram_at,
                                         std::uint32_t ram_size) {
    std::vector<std::uint8_t> space;
    while (space.size() < kPceSpace) space.insert(space.end(), rom.begin(), rom.end());
    space.resize(kPceSpace);
    const std::vector<std::uint8_t> ram = test_body(ram_size, 0x77);
    std::copy(ram.begin(), ram.end(), space.begin() + ram_at);
    return space;
}

std::vector<std::uint8_t> system_card(std::uint32_t version_at) {
    std::vector<std::uint8_t> rom = test_body(256 * kKiB, 0x31);
    test_put_text(rom, 0x3FFB6, "PC Engine CD-ROM SYSTEM");
    test_put_text(rom, version_at, "VER. 3.");
    rom[0x1FFE] = 0x00;
    rom[0x1FFF] = 0xE0;
    return rom;
}

std::vector<std::uint8_t> populous() {
    std::vector<std::uint8_t> rom = test_body(512 * kKiB, 0x32);
    test_put_text(rom, 0x1F26, "POPULOUS");
    rom[0x1FFE] = 0x00;
    rom[0x1FFF] = 0xE0;
    return rom;
}

struct RamCardCase {
    const char* name;
    std::vector<std::uint8_t> (*rom)();  // made when the case runs
    std::uint32_t ram_at;
    std::uint32_t ram_size;
    bool us;  // read bit-reversed, as a US card
    const char* card;
    const char* card_field;
    const char* ram_field;
};

class PceRamCards : public ::testing::TestWithParam<RamCardCase> {};

// The ROM only, whether read from the card or from a file that kept the RAM.
TEST_P(PceRamCards, AreTheirRomOnly) {
    const RamCardCase& c = GetParam();
    const std::vector<std::uint8_t> rom = c.rom();
    std::vector<std::uint8_t> read = space_with_ram(rom, c.ram_at, c.ram_size);
    if (c.us) {
        for (std::uint8_t& byte : read) byte = cart_reverse_bits(byte);
    }
    std::vector<std::uint8_t> file = read;
    const CartHeader header = cart_identify_file(kCartPce, read.data(), read.size());
    ASSERT_NE(header.card, nullptr);
    EXPECT_STREQ(header.card, c.card);
    EXPECT_EQ(header.bit_reversed, c.us);
    EXPECT_EQ(test_field(header, "Card"), c.card_field);
    EXPECT_EQ(test_field(header, "RAM"), c.ram_field);
    const CartLayout layout = cart_settle(header, read.data(), read.size(), false);
    EXPECT_EQ(layout.size, rom.size());
    EXPECT_EQ(layout.rule, std::string(c.card) + ": its ROM, without its RAM");
    EXPECT_TRUE(std::equal(rom.begin(), rom.end(), read.begin()));

    // A file of the whole space is checked as the ROM it holds.
    const CartLayout from_file = cart_settle(header, file.data(), file.size(), true);
    EXPECT_EQ(from_file.size, rom.size());
    EXPECT_EQ(from_file.rule, "file: 1 MiB, " + std::string(c.card) + ": its ROM, without its RAM");
}

INSTANTIATE_TEST_SUITE_P(
    Table, PceRamCards,
    ::testing::Values(
        RamCardCase{"SystemCardJapan", [] { return system_card(0x29D1); }, 0xD0000, 0x30000, false,
                    "Super System Card 3.0 (Japan)",
                    "Super System Card 3.0 (Japan) (\"PC Engine CD-ROM SYSTEM\" at 0x3FFB6, "
                    "\"VER. 3.\" at 0x29D1)",
                    "192 KiB at 0xD0000-0xFFFFF: not part of the ROM, not dumped"},
        RamCardCase{"SystemCardUsa", [] { return system_card(0x29C4); }, 0xD0000, 0x30000, true,
                    "Super System Card 3.0 (USA)",
                    "Super System Card 3.0 (USA) (\"PC Engine CD-ROM SYSTEM\" at 0x3FFB6, "
                    "\"VER. 3.\" at 0x29C4)",
                    "192 KiB at 0xD0000-0xFFFFF: not part of the ROM, not dumped"},
        RamCardCase{"Populous", populous, 0x80000, 0x8000, false, "Populous",
                    "Populous (\"POPULOUS\" at 0x1F26)",
                    "32 KiB at 0x80000-0x87FFF: not part of the ROM, not dumped"}),
    [](const ::testing::TestParamInfo<RamCardCase>& info) { return info.param.name; });

// Only both marks name the System Card: an older card with the system's
// name but another version has no RAM to leave out.
TEST(PceRamCardMarks, AllMarksAreNeeded) {
    std::vector<std::uint8_t> rom = test_body(256 * kKiB, 0x31);
    test_put_text(rom, 0x3FFB6, "PC Engine CD-ROM SYSTEM");
    test_put_text(rom, 0x29D1, "VER. 2.");
    const CartHeader header = cart_identify_file(kCartPce, rom.data(), rom.size());
    EXPECT_EQ(header.card, nullptr);
    EXPECT_EQ(test_field(header, "Card"), "(no Card)");
    EXPECT_EQ(cart_settle(header, rom.data(), rom.size(), true).size, rom.size());
}

// ----- GB: MMM01 compilations, MBC1 multicarts, the game code

std::vector<std::string> check_lines(const CartHeader& header,
                                     const std::vector<std::uint8_t>& rom) {
    std::vector<std::string> lines;
    for (const CartCheck& check : cart_checks(header, rom.data(), rom.size()))
        lines.push_back(check.name + (check.passed ? ": good" : ": BAD"));
    return lines;
}

TEST(GbMmm01, TheMenuHeaderInTheLastBankNamesTheCompilation) {
    std::vector<std::uint8_t> rom = test_body(256 * kKiB, 0x51);
    test_gb_header_at(rom, 0, "FIRST GAME", 0x01, 0x02);  // the first game: MBC1, 128 KiB
    test_gb_header_at(rom, 0x38000, "MENU", 0x0B, 0x03);  // the menu: MMM01, 256 KiB
    test_gb_global_at(rom, 0x38000);
    const CartHeader header = cart_identify_file(kCartGb, rom.data(), rom.size());
    EXPECT_TRUE(header.readable);
    EXPECT_EQ(header.title, "MENU");
    EXPECT_EQ(header.header_at, 0x38000U);
    EXPECT_EQ(header.rom_size, 256 * kKiB);
    EXPECT_EQ(test_field(header, "Header"),
              "MMM01 menu at 0x38100 (the first game's header is at 0x100)");
    EXPECT_EQ(test_field(header, "Type"), "MMM01 (0x0B)");
    EXPECT_EQ(check_lines(header, rom),
              (std::vector<std::string>{"Header checksum: good", "Global checksum: good"}));
    EXPECT_EQ(cart_settle(header, rom.data(), rom.size(), true).rule, "file");

    // Without the logo there, or with another type, the last bank is game
    // data: the header at 0x100 is the cartridge's.
    for (const auto change : {+[](std::uint8_t* menu) { menu[0x104] ^= 0xFF; },
                              +[](std::uint8_t* menu) { menu[0x147] = 0x01; }}) {
        std::vector<std::uint8_t> other = rom;
        change(other.data() + 0x38000);
        const CartHeader first = cart_identify_file(kCartGb, other.data(), other.size());
        EXPECT_EQ(first.title, "FIRST GAME");
        EXPECT_EQ(first.header_at, 0U);
    }
}

TEST(GbMbc1m, BanksRepeatedAtTheMultiplexedBitAreABadDump) {
    // A 1 MiB MBC1 multicart read as a plain MBC1: 256 KiB, then the same again.
    std::vector<std::uint8_t> rom = test_body(1024 * kKiB, 0x52);
    test_gb_header_at(rom, 0, "MULTICART", 0x01, 0x05);
    std::copy(rom.begin(), rom.begin() + 256 * kKiB, rom.begin() + 256 * kKiB);
    test_gb_global_at(rom, 0);
    std::copy(rom.begin(), rom.begin() + 256 * kKiB, rom.begin() + 256 * kKiB);
    const CartHeader header = cart_identify_file(kCartGb, rom.data(), rom.size());
    const std::vector<CartCheck> checks = cart_checks(header, rom.data(), rom.size());
    ASSERT_EQ(checks.size(), 3U);
    EXPECT_EQ(checks[2].name, "Banks");
    EXPECT_FALSE(checks[2].passed);
    EXPECT_EQ(checks[2].found,
              "banks 0x10-0x1F repeat banks 0x00-0x0F: an MBC1 multicart (MBC1M) read as a plain "
              "MBC1, a bad dump");

    // The same ROM without the repeat, or on another mapper: no such check.
    std::vector<std::uint8_t> plain = test_body(1024 * kKiB, 0x52);
    test_gb_header_at(plain, 0, "MULTICART", 0x01, 0x05);
    EXPECT_EQ(cart_checks(header, plain.data(), plain.size()).size(), 2U);
    rom[0x147] = 0x19;  // MBC5
    const CartHeader mbc5 = cart_identify_file(kCartGb, rom.data(), rom.size());
    EXPECT_EQ(cart_checks(mbc5, rom.data(), rom.size()).size(), 2U);
}

TEST(GbGameCode, IsSplitOffTheTitleOfLaterColorCartridges) {
    const struct {
        std::string title;  // the 15 bytes at 0x134
        const char* shown;
        const char* code;
    } kCases[] = {
        {"POKEMON_GLDAAUE", "POKEMON_GLD", "AAUE"},
        {std::string("PM_CRYSTAL\0BYTE", 15), "PM_CRYSTAL", "BYTE"},
        {"ZELDA", "ZELDA", "(no Game code)"},
        // Four capitals, but not a kind of code: title text.
        {"SOME GAME  ZXYW", "SOME GAME  ZXYW", "(no Game code)"},
    };
    for (const auto& c : kCases) {
        std::vector<std::uint8_t> rom = test_gb(0x8000, c.title, true);
        const CartHeader header = gb_identify(rom.data(), rom.size());
        EXPECT_EQ(header.title, c.shown) << c.title;
        EXPECT_EQ(test_field(header, "Game code"), c.code) << c.title;
    }
}

}  // namespace
