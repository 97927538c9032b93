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

std::string field(const CartHeader& header, const std::string& key) {
    for (const CartField& f : header.fields) {
        if (f.key == key)
            return f.value;
    }
    return "(no " + key + ")";
}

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
    EXPECT_EQ(field(header, "Title"), c.title);
    EXPECT_EQ(field(header, "Map mode"), c.map_field);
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
    std::vector<std::uint8_t> rom;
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
    std::vector<std::uint8_t> read = space_with_ram(c.rom, c.ram_at, c.ram_size);
    if (c.us) {
        for (std::uint8_t& byte : read) byte = cart_reverse_bits(byte);
    }
    std::vector<std::uint8_t> file = read;
    const CartHeader header = cart_identify_file(kCartPce, read.data(), read.size());
    ASSERT_NE(header.card, nullptr);
    EXPECT_STREQ(header.card, c.card);
    EXPECT_EQ(header.bit_reversed, c.us);
    EXPECT_EQ(field(header, "Card"), c.card_field);
    EXPECT_EQ(field(header, "RAM"), c.ram_field);
    const CartLayout layout = cart_settle(header, read.data(), read.size(), false);
    EXPECT_EQ(layout.size, c.rom.size());
    EXPECT_EQ(layout.rule, std::string(c.card) + ": its ROM, without its RAM");
    EXPECT_TRUE(std::equal(c.rom.begin(), c.rom.end(), read.begin()));

    // A file of the whole space is checked as the ROM it holds.
    const CartLayout from_file = cart_settle(header, file.data(), file.size(), true);
    EXPECT_EQ(from_file.size, c.rom.size());
    EXPECT_EQ(from_file.rule, "file: 1 MiB, " + std::string(c.card) + ": its ROM, without its RAM");
}

INSTANTIATE_TEST_SUITE_P(
    Table, PceRamCards,
    ::testing::Values(
        RamCardCase{"SystemCardJapan", system_card(0x29D1), 0xD0000, 0x30000, false,
                    "Super System Card 3.0 (Japan)",
                    "Super System Card 3.0 (Japan) (\"PC Engine CD-ROM SYSTEM\" at 0x3FFB6, "
                    "\"VER. 3.\" at 0x29D1)",
                    "192 KiB at 0xD0000-0xFFFFF: not part of the ROM, not dumped"},
        RamCardCase{"SystemCardUsa", system_card(0x29C4), 0xD0000, 0x30000, true,
                    "Super System Card 3.0 (USA)",
                    "Super System Card 3.0 (USA) (\"PC Engine CD-ROM SYSTEM\" at 0x3FFB6, "
                    "\"VER. 3.\" at 0x29C4)",
                    "192 KiB at 0xD0000-0xFFFFF: not part of the ROM, not dumped"},
        RamCardCase{"Populous", populous(), 0x80000, 0x8000, false, "Populous",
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
    EXPECT_EQ(field(header, "Card"), "(no Card)");
    EXPECT_EQ(cart_settle(header, rom.data(), rom.size(), true).size, rom.size());
}

}  // namespace
