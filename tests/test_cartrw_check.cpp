// cartrw check on the simulated host: files on disk judged as dump judges a
// cartridge, other byte orders and copier headers, the exit status over
// several files, and the DAT lookup with --dat and CARTRW_DAT.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "cartrw_fixture.h"
#include "jobs/identify.h"
#include "support/test_cartridges.h"

namespace {

// Gives each test of check a place for its input files: file() and dat() write into the temporary
// folder under a "check_" prefix, and the destructor calls test_temp_cleanup once the test ends.
class CartrwCheck : public CartrwTest {
   protected:
    ~CartrwCheck() override { test_temp_cleanup(); }

    // A file named `name` in the temporary folder.
    std::string file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        // Paths built by hand with test_temp_dir() and the same "check_" prefix, such as
        // check_missing.gb or check_none.dat, point into this folder but are never written, so
        // they stand for files that do not exist.
        return test_temp_file("check_" + name, bytes);
    }
    std::string dat(const std::string& name, const std::string& text) {
        return test_temp_file("check_" + name, text);
    }
};

// Swaps each pair of bytes, the .v64 order. For example, 80 37 12 40 becomes 37 80 40 12. With an
// odd size, the last byte stays where it is.
std::vector<std::uint8_t> swapped16(std::vector<std::uint8_t> bytes) {
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
    return bytes;
}

// Reverses each 4-byte word, the .n64 order. For example, 80 37 12 40 becomes 40 12 37 80. A tail
// of fewer than four bytes is left as it was.
std::vector<std::uint8_t> little32(std::vector<std::uint8_t> bytes) {
    for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) {
        std::swap(bytes[i], bytes[i + 3]);
        std::swap(bytes[i + 1], bytes[i + 2]);
    }
    return bytes;
}

// Puts 512 bytes in front of the ROM, all zero except the first. The file is 512 bytes longer than
// the ROM, and the ROM starts at offset 512.
std::vector<std::uint8_t> with_copier_header(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> out(512 + bytes.size(), 0);
    out[0] = 0x40;  // a copier's block count: anything but the ROM
    std::copy(bytes.begin(), bytes.end(), out.begin() + 512);
    return out;
}

// A header byte (2 digits) or big-endian word (4 digits) as the report shows it.
std::string hex_byte(std::uint8_t value) {
    // Three chars hold two hex digits and the terminator. A uint8_t never needs more than two
    // digits, so the text is never cut short.
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

// With digits 2 it reads the one byte at `at`. Any other count reads a big-endian word from `at`
// and `at + 1`. For example, 0x12 then 0x34 gives "0x1234", and digits 2 on 0x0A gives "0x0A".
std::string field_of(const std::vector<std::uint8_t>& rom, std::size_t at, int digits) {
    const unsigned value =
        digits == 2 ? rom[at] : static_cast<unsigned>(rom[at] << 8 | rom[at + 1]);
    char text[16];
    // The '*' takes its width from digits, so the zero padding gives two or four digits to match
    // the report's own form.
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// Compares the whole report text. The checksum fields are read back from the bytes test_gb wrote,
// so "computed" is expected to equal "stored" and both checks are expected to say good.
TEST_F(CartrwCheck, ReportTranscriptWithTheDat) {
    const std::vector<std::uint8_t> rom = test_gb(0x8000, "ON DISK");
    const std::string path = file("transcript.gb", rom);
    const std::string list = dat(
        "transcript.dat", test_dat("Handhelds", {{"On Disk (World)", "On Disk (World).gb", rom}}));
    // The DAT is given with --dat=, and the path follows it as the one FILE.
    EXPECT_EQ(run({"check", "--dat=" + list, path}), 0) << err();
    EXPECT_EQ(out(), "File:      " + path +
                         "\n"
                         "Family:    GB\n"
                         "Header:    GB at 0x100\n"
                         "Title:     ON DISK\n"
                         "CGB:       no, GB (0x00)\n"
                         "Type:      MBC5+RAM+BATTERY (0x1B)\n"
                         "ROM size:  32 KiB (0x00)\n"
                         "RAM size:  32 KiB (0x03)\n"
                         "Region:    not Japan (0x01)\n"
                         "Version:   0\n"
                         "Checksums: header " +
                         field_of(rom, 0x14D, 2) + ", global " + field_of(rom, 0x14E, 4) +
                         "\n"
                         "Size:      32 KiB (file)\n"
                         "Check:     Header checksum: stored " +
                         field_of(rom, 0x14D, 2) + ", computed " + field_of(rom, 0x14D, 2) +
                         ", good\n"
                         "Check:     Global checksum: stored " +
                         field_of(rom, 0x14E, 4) + ", computed " + field_of(rom, 0x14E, 4) +
                         ", good\n" + test_summary(rom) +
                         "DAT:       On Disk (World) (Handhelds)\n");
    EXPECT_EQ(err(), "");
    EXPECT_TRUE(device.events.empty());  // no device touched
}

// The cases' bytes are made when a case runs, not when the table is
// registered: every test process registers every table.
using MakeBytes = std::vector<std::uint8_t> (*)();

// One row of the table. The file on disk may differ from its ROM by byte order, a copier header,
// mirroring or bit order, while the summary and the DAT entry are those of the canonical ROM.
struct FamilyFile {
    const char* name;
    std::string file;
    MakeBytes bytes;                 // the file
    MakeBytes rom;                   // what is checked and looked up
    std::vector<std::string> lines;  // lines the report holds
};

// The parameter is a FamilyFile row, so each row runs AreCheckedAndLookedUpInCanonicalForm once.
class CheckFiles : public CartrwCheck, public ::testing::WithParamInterface<FamilyFile> {};

// Every family and form: checked in its canonical form (the summary is the
// ROM's, not the file's), found in the DAT, exit 0.
TEST_P(CheckFiles, AreCheckedAndLookedUpInCanonicalForm) {
    const FamilyFile& c = GetParam();
    const std::vector<std::uint8_t> rom = c.rom();
    const std::string path = file(c.file, c.bytes());
    // The DAT lists the canonical ROM, not the file's bytes, so a match shows that check turned
    // the file into the ROM before hashing it.
    const std::string list =
        dat(std::string(c.name) + ".dat", test_dat("Set", {{"Listed", "listed.bin", rom}}));
    // This case gives --dat and its FILE as two separate arguments, the other form of the option.
    EXPECT_EQ(run({"check", "--dat", list, path}), 0) << out() << err();
    // The summary must be followed at once by the DAT line. This ties the lookup to the digests
    // printed just above it.
    EXPECT_NE(out().find(test_summary(rom) + "DAT:       Listed (Set)\n"), std::string::npos)
        << out();
    // Each expected line only has to occur somewhere in the report, so one row can check a few
    // fields without fixing the rest of the text.
    for (const std::string& line : c.lines)
        EXPECT_NE(out().find(line), std::string::npos) << line << "\n" << out();
}

// 0x180000 bytes is the 1.5 MiB that the Sfc rows expect as "Size".
std::vector<std::uint8_t> sfc() {
    return test_sfc(0x180000, "DISK SFC");
}
std::vector<std::uint8_t> n64() {
    return test_n64(0x200000, "DISK N64");
}
// 0x60000 bytes is 384 KiB, which is three 128 KiB blocks, the blocks pce_two_chip_space lays out.
std::vector<std::uint8_t> pce() {
    return test_body(0x60000, 21);
}
// 16 KiB, the size the NesWindow row expects after the two equal halves are folded.
std::vector<std::uint8_t> prg() {
    return test_body(0x4000, 22);
}

std::vector<std::uint8_t> n64_homebrew() {
    // test_n64 starts with 0x80371240, the word the Z64 row expects, so this one byte makes the
    // word 0x80371241.
    std::vector<std::uint8_t> rom = test_n64(0x200000, "HOMEBREW");
    rom[3] = 0x41;  // 0x80371241: the CRC pair does not cover the first word
    return rom;
}

// A 64DD IPL's first word, 0x80270740: the CRC pair does not cover it.
std::vector<std::uint8_t> n64_ipl() {
    std::vector<std::uint8_t> rom = test_n64(0x200000, "IPL");
    // On top of 0x80371240 from test_n64, these two bytes give 0x80270740. Bytes 0 and 3 stay 0x80
    // and 0x40.
    rom[1] = 0x27;
    rom[2] = 0x07;
    return rom;
}

// A title one character longer than its field: 'S' in the map mode byte.
std::vector<std::uint8_t> sfc_long_title() {
    // "CONTRA3 THE ALIEN WARS" is 22 characters. Written from 0x7FC0, the 22nd, 'S', lands at
    // 0x7FC0 + 0x15, the map mode byte that sfc_with_chip also sets.
    std::vector<std::uint8_t> rom = test_sfc(0x100000, "");
    test_put_text(rom, 0x7FC0, "CONTRA3 THE ALIEN WARS");
    // Sealed after the title is written, so the stored checksum covers the 'S' and the row can
    // expect ", good".
    test_sfc_seal(rom, 0x7FC0);
    return rom;
}

// An iNES file: "NES" 0x1A, 2 x 16 KiB of PRG, 1 x 8 KiB of CHR, mapper 1
// (flags 6 0x13: vertical mirroring, a battery), then PRG and CHR.
std::vector<std::uint8_t> nes_cart() {
    // 0xA000 bytes is 40 KiB: 32 KiB of PRG and 8 KiB of CHR, the counts the iNES header gives.
    return test_body(0xA000, 24);
}
std::vector<std::uint8_t> ines() {
    // The eight bytes not listed are zero, which fills out the 16-byte header.
    const std::uint8_t header[16] = {'N', 'E', 'S', 0x1A, 2, 1, 0x13, 0x00};
    const std::vector<std::uint8_t> cart = nes_cart();
    // 16 header bytes plus 40 KiB. The Ines row still expects "Size: 40 KiB", the size without the
    // header.
    std::vector<std::uint8_t> file(sizeof header + cart.size());
    std::copy(header, header + sizeof header, file.begin());
    std::copy(cart.begin(), cart.end(), file.begin() + sizeof header);
    return file;
}

// A Super System Card 3.0 as a raw read of its space leaves it: the ROM
// repeated, and 192 KiB of RAM from 0xD0000.
std::vector<std::uint8_t> system_card() {
    // 0x40000 bytes is the card's 256 KiB ROM. The two texts are at the same offsets as in
    // system_card_rom, and the report is expected to name this card from them.
    std::vector<std::uint8_t> rom = test_body(0x40000, 25);
    test_put_text(rom, 0x3FFB6, "PC Engine CD-ROM SYSTEM");
    test_put_text(rom, 0x29D1, "VER. 3.");
    return rom;
}

// Four copies of the 256 KiB ROM fill 1 MiB. The 0x30000 bytes of RAM then overwrite from 0xD0000
// up to 0x100000, the very end of the space, so the last 192 KiB no longer match the ROM.
std::vector<std::uint8_t> system_card_space() {
    std::vector<std::uint8_t> space;
    const std::vector<std::uint8_t> rom = system_card();
    for (int i = 0; i < 4; ++i) space.insert(space.end(), rom.begin(), rom.end());
    const std::vector<std::uint8_t> ram = test_body(0x30000, 26);
    std::copy(ram.begin(), ram.end(), space.begin() + 0xD0000);
    return space;
}

// An MMM01 compilation: the first game's header at 0x100, the menu's in the
// last 32 KiB.
std::vector<std::uint8_t> mmm01() {
    // 256 KiB. The first game's header sits at 0x100 of bank 0, and the menu's sits at 0x38100, in
    // the last 32 KiB (0x40000 - 0x8000 = 0x38000).
    std::vector<std::uint8_t> rom = test_body(0x40000, 27);
    test_gb_header_at(rom, 0, "FIRST GAME", 0x01, 0x02);
    test_gb_header_at(rom, 0x38000, "MENU", 0x0B, 0x03);
    test_gb_global_at(rom, 0x38000);
    return rom;
}

// The card's 1 MiB space: chip A (256 KiB) twice, then chip B (128 KiB) four times.
std::vector<std::uint8_t> pce_two_chip_space() {
    // The card is cut into 128 KiB blocks: 0 and 1 are chip A, and 2 is chip B. Eight blocks of
    // 0x20000 make the 1 MiB space, and the check is expected to fold it back to the 384 KiB card.
    const std::vector<std::uint8_t> card = pce();
    std::vector<std::uint8_t> space;
    for (const int block : {0, 1, 0, 1, 2, 2, 2, 2})
        space.insert(space.end(), card.begin() + block * 0x20000,
                     card.begin() + (block + 1) * 0x20000);
    return space;
}

// A card whose reset vector (0xE010) lies in the first page, as DAT files list it.
std::vector<std::uint8_t> pce_us() {
    // The vector is stored low byte first at 0x1FFE and 0x1FFF: 0x10 then 0xE0 gives 0xE010.
    std::vector<std::uint8_t> card = test_body(0x40000, 23);
    card[0x1FFE] = 0x10;
    card[0x1FFF] = 0xE0;
    return card;
}

// Moves each byte's bit n to bit 7 - n. For example, 0x01 becomes 0x80 and 0x10 becomes 0x08, and
// doing it twice gives the byte back.
std::vector<std::uint8_t> reversed(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> out = bytes;
    for (std::uint8_t& byte : out) {
        std::uint8_t r = 0;
        for (int bit = 0; bit < 8; ++bit)
            r = static_cast<std::uint8_t>(r | ((byte >> bit & 1) << (7 - bit)));
        byte = r;
    }
    return out;
}

// The result is the input followed by itself, so a 16 KiB PRG gives a 32 KiB file whose halves are
// equal.
std::vector<std::uint8_t> twice(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> out = bytes;
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

// The name of each row is also its test name. The byte makers are passed as functions and called
// inside the test, so building the table makes no ROMs.
INSTANTIATE_TEST_SUITE_P(
    Table, CheckFiles,
    ::testing::Values(
        FamilyFile{"Gbc",
                   "c.GBC",
                   [] { return test_gb(0x20000, "COLOUR", true); },
                   [] { return test_gb(0x20000, "COLOUR", true); },
                   {"Family:    GB", "Size:      128 KiB (file)"}},
        FamilyFile{"Sfc",
                   "s.sfc",
                   sfc,
                   sfc,
                   {
                       "Family:    SFC",
                       "Size:      1.5 MiB (file)",
                       "Check:     Checksum: stored 0x",
                   }},
        FamilyFile{"SfcOverdumpWithDoubledTail",
                   "o.sfc",
                   [] { return test_board_space(sfc()); },
                   sfc,
                   {"Size:      1.5 MiB (file: 2 MiB, mirrored tail)"}},
        FamilyFile{"SmcWithCopierHeader",
                   "s.smc",
                   [] { return with_copier_header(sfc()); },
                   sfc,
                   {"Format:    copier header (512 bytes): checked without it",
                    "Header:    LoROM at 0x7FC0"}},
        FamilyFile{"Z64", "n.z64", n64, n64, {"Header:    N64, first word 0x80371240"}},
        // Homebrew's own first word: read as big-endian, its CRC pair checked as usual.
        FamilyFile{"N64Homebrew",
                   "h.z64",
                   n64_homebrew,
                   n64_homebrew,
                   {"Header:    N64, first word 0x80371241 (not 0x80371240: homebrew, read as "
                    "big-endian)",
                    ", good\n"}},
        FamilyFile{"V64",
                   "n.v64",
                   [] { return swapped16(n64()); },
                   n64,
                   {"Format:    .v64 (16-bit words byte-swapped): checked as .z64", ", good\n"}},
        FamilyFile{"N64LittleEndian",
                   "n.n64",
                   [] { return little32(n64()); },
                   n64,
                   {"Format:    .n64 (32-bit words little-endian): checked as .z64"}},
        // The first word tells, whatever the name says.
        FamilyFile{
            "V64NamedZ64", "v.z64", [] { return swapped16(n64()); }, n64, {"Family:    N64"}},
        FamilyFile{"V64UnknownExtension",
                   "v.rom",
                   [] { return swapped16(n64()); },
                   n64,
                   {"Family:    N64"}},
        FamilyFile{"Pce",
                   "p.pce",
                   pce,
                   pce,
                   {"Header:    none (PCE cards carry no header)",
                    "Check:     no checksum on this cartridge: compare the CRC32 with a database"}},
        // The 1 MiB space of a 384 KiB card as a raw read leaves it (A A B B B B).
        FamilyFile{"PceTwoChipSpace",
                   "raw.pce",
                   pce_two_chip_space,
                   pce,
                   {"Size:      384 KiB (file: 1 MiB, two chips, read 256 KiB twice then 128 KiB "
                    "four times)"}},
        // A US card read raw (every byte bit-reversed): checked as DAT files list it.
        FamilyFile{"PceUsCardReadRaw",
                   "us.pce",
                   [] { return reversed(pce_us()); },
                   pce_us,
                   {"Wiring:    US card: data lines in reverse bit order",
                    "Format:    US card read bit-reversed: checked with each byte's bits reversed "
                    "back, as DAT files list it"}},
        FamilyFile{"PceUsCardAsListed", "us2.pce", pce_us, pce_us, {"Wiring:    as read"}},
        FamilyFile{"PceWithCopierHeader",
                   "p2.pce",
                   [] { return with_copier_header(pce()); },
                   pce,
                   {"Format:    copier header (512 bytes): checked without it"}},
        FamilyFile{"NesWindow",
                   "w.prg",
                   [] { return twice(prg()); },
                   prg,
                   {"Size:      16 KiB (file: 32 KiB, PRG window halves equal)"}},
        // Homebrew and the 64DD IPL in the other orders: the first byte tells.
        FamilyFile{"V64Homebrew",
                   "h.v64",
                   [] { return swapped16(n64_homebrew()); },
                   n64_homebrew,
                   {"Format:    .v64 (16-bit words byte-swapped): checked as .z64",
                    "first word 0x80371241", "Title:     HOMEBREW\n", ", good\n"}},
        FamilyFile{"N64LittleEndianHomebrew",
                   "h.n64",
                   [] { return little32(n64_homebrew()); },
                   n64_homebrew,
                   {"Format:    .n64 (32-bit words little-endian): checked as .z64",
                    "Title:     HOMEBREW\n", ", good\n"}},
        FamilyFile{"V64Ipl",
                   "ipl.v64",
                   [] { return swapped16(n64_ipl()); },
                   n64_ipl,
                   {"Header:    N64, first word 0x80270740 (a 64DD IPL's)\n", "Title:     IPL\n",
                    ", good\n"}},
        FamilyFile{"N64IplUnknownExtension",
                   "ipl.bin",
                   [] { return little32(n64_ipl()); },
                   n64_ipl,
                   {"Family:    N64", "Title:     IPL\n", ", good\n"}},
        // The forms collectors keep files in.
        FamilyFile{"Fig",
                   "s.fig",
                   [] { return with_copier_header(sfc()); },
                   sfc,
                   {"Family:    SFC", "Format:    copier header (512 bytes): checked without it"}},
        FamilyFile{"Swc",
                   "s.swc",
                   [] { return with_copier_header(sfc()); },
                   sfc,
                   {"Family:    SFC", "Format:    copier header (512 bytes): checked without it"}},
        FamilyFile{"Bs", "s.BS", sfc, sfc, {"Family:    SFC"}},
        FamilyFile{"Sgx", "p.sgx", pce, pce, {"Family:    PCE"}},
        FamilyFile{"Ines",
                   "g.nes",
                   ines,
                   nes_cart,
                   {"Family:    NES\nFormat:    iNES header (16 bytes): skipped, the ROM checked "
                    "and looked up from byte 16, as No-Intro's NES DAT lists it\n"
                    "PRG ROM:   32 KiB (2 x 16 KiB)\nCHR ROM:   8 KiB (1 x 8 KiB)\n"
                    "Mapper:    1\nMirroring: vertical\nBattery:   yes\n",
                    "Size:      40 KiB (file)"}},
        // Retail boards the plain rules got wrong.
        FamilyFile{
            "SfcTitleIntoTheMapByte",
            "contra.sfc",
            sfc_long_title,
            sfc_long_title,
            {"Title:     CONTRA3 THE ALIEN WARS\n", "Check:     Checksum: stored 0x", ", good\n"}},
        FamilyFile{"PceSystemCardWithItsRam",
                   "syscard.pce",
                   system_card_space,
                   system_card,
                   {"Card:      Super System Card 3.0 (Japan)",
                    "Size:      256 KiB (file: 1 MiB, Super System Card 3.0 (Japan): its ROM, "
                    "without its RAM)"}},
        FamilyFile{"GbMmm01Menu",
                   "m.gb",
                   mmm01,
                   mmm01,
                   {"Header:    MMM01 menu at 0x38100 (the first game's header is at 0x100)\n"
                    "Title:     MENU\n",
                    "Check:     Global checksum: stored"}}),
    [](const ::testing::TestParamInfo<FamilyFile>& info) { return info.param.name; });

// One flipped bit in the body leaves the header readable but breaks the SFC checksum. The report
// says BAD, the exit status is 3, and the error names the file.
TEST_F(CartrwCheck, DamagedFileExitsThree) {
    std::vector<std::uint8_t> rom = test_sfc(0x100000, "DAMAGED");
    // 0x12345 lies inside the 1 MiB body, past the header at 0x7FC0.
    rom[0x12345] ^= 0x01;
    const std::string path = file("damaged.sfc", rom);
    EXPECT_EQ(run({"check", path}), 3);
    EXPECT_NE(out().find(", BAD\n"), std::string::npos) << out();
    EXPECT_EQ(err(), "cartrw: '" + path + "' does not match the cartridge's own checksum\n");
}

TEST_F(CartrwCheck, UnreadableHeaderExitsThree) {
    std::vector<std::uint8_t> rom = test_gb(0x8000, "MISREAD");
    rom[0x134] ^= 0x20;  // the title: the header checksum no longer matches
    const std::string path = file("misread.gb", rom);
    EXPECT_EQ(run({"check", path}), 3);
    // The title byte went up by 0x20: the computed checksum is 0x20 less.
    const std::string stored = "0x" + hex_byte(rom[0x14D]);
    // The cast wraps within a byte, so a stored 0x10 gives a computed 0xF0.
    const std::string computed = "0x" + hex_byte(static_cast<std::uint8_t>(rom[0x14D] - 0x20));
    EXPECT_NE(out().find("Check:     the header does not read as a GB header: header checksum: "
                         "stored " +
                         stored + ", computed " + computed + "\n"),
              std::string::npos)
        << out();
}

// "-" reads the file from standard input, which the simulated host fills from the string, with the
// family given by --family.
TEST_F(CartrwCheck, StandardInputIsCheckedWithTheFamilyGiven) {
    const std::vector<std::uint8_t> rom = test_gb(0x8000, "PIPED");
    sim_set_input(std::string(rom.begin(), rom.end()));
    EXPECT_EQ(run({"check", "--family=GB", "-"}), 0) << err();
    // The first report line names standard input where a path would stand.
    EXPECT_EQ(out().substr(0, out().find('\n') + 1), "File:      standard input\n");
    EXPECT_NE(out().find("Title:     PIPED\n"), std::string::npos) << out();
    // 32768 is the 0x8000 bytes that were piped in.
    EXPECT_NE(out().find("32768 bytes  CRC32 "), std::string::npos) << out();

    // After the reset the simulated input holds nothing, so the second run has an empty stream and
    // fails with status 1.
    sim_reset();
    EXPECT_EQ(run({"check", "--family=GB", "-"}), 1);
    EXPECT_EQ(err(), "cartrw: standard input is empty\n");
}

struct StatusCase {
    const char* name;
    std::vector<std::string> files;  // "good", "bad", "missing", "unknown", "empty", "folder"
    int status;
};

class CheckStatus : public CartrwCheck, public ::testing::WithParamInterface<StatusCase> {};

// A failure outranks a mismatch, which outranks a pass; every file is
// checked whatever came before.
TEST_P(CheckStatus, IsTheWorstOfTheFiles) {
    std::vector<std::uint8_t> bad = test_gb(0x8000, "BAD");
    bad[0x4000] ^= 0xFF;
    // "missing" is a path that is never written, "unknown" is a GB ROM under a .bin name with no
    // --family, and "empty" is a file of zero bytes.
    const std::vector<std::string> paths = {
        file("good.gb", test_gb(0x8000, "GOOD")), file("bad.gb", bad),
        test_temp_dir() + "check_missing.gb", file("unknown.bin", test_gb(0x8000, "X")),
        file("empty.gb", {})};
    const std::vector<std::string> names = {"good", "bad", "missing", "unknown", "empty"};
    std::vector<std::string> args = {"check"};
    for (const std::string& f : GetParam().files) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == f)
                args.push_back(paths[i]);
        }
    }
    // The status ranks 1 over 3 over 0. "BadAfterMissing" gives 1, and "OneBad" gives 3 although
    // two of its three files pass.
    EXPECT_EQ(run(args), GetParam().status) << err();
    // Counts the "File:" lines. One per argument shows that a failing or missing file did not stop
    // the files after it.
    std::size_t reports = 0;
    for (std::size_t at = out().find("File:"); at != std::string::npos;
         at = out().find("File:", at + 1))
        ++reports;
    EXPECT_EQ(reports, GetParam().files.size());
}

INSTANTIATE_TEST_SUITE_P(
    Table, CheckStatus,
    ::testing::Values(StatusCase{"AllGood", {"good", "good"}, 0},
                      StatusCase{"OneBad", {"good", "bad", "good"}, 3},
                      StatusCase{"Missing", {"missing"}, 1},
                      StatusCase{"MissingAfterBad", {"bad", "missing"}, 1},
                      StatusCase{"BadAfterMissing", {"missing", "bad", "good"}, 1},
                      StatusCase{"UnknownExtension", {"unknown"}, 1},
                      StatusCase{"Empty", {"empty"}, 1}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return info.param.name; });

// "gb" in lower case is taken as GB, while a name outside the list is a usage error with status 2.
TEST_F(CartrwCheck, FamilyOptionNamesTheFamily) {
    const std::vector<std::uint8_t> rom = test_gb(0x8000, "NAMED");
    const std::string path = file("named.bin", rom);
    EXPECT_EQ(run({"check", "--family=gb", path}), 0) << err();
    EXPECT_NE(out().find("Title:     NAMED\n"), std::string::npos);
    // Clears the captured output and error, so the second run's message is compared alone.
    sim_reset();
    EXPECT_EQ(run({"check", "--family=Atari", path}), 2);
    EXPECT_EQ(err(),
              "cartrw: unknown --family 'Atari' (GB, SFC, N64, PCE, NES or FC2)\nTry 'cartrw "
              "--help'.\n");
}

// A DAT without the ROM says "not found" and still exits 0, so a lookup with no match does not
// change the status.
TEST_F(CartrwCheck, DatSaysNotFoundOrCollision) {
    const std::vector<std::uint8_t> rom = test_gb(0x8000, "LOOKED UP");
    const std::string path = file("looked.gb", rom);
    const std::string other =
        dat("other.dat", test_dat("Other", {{"Else", "e.gb", test_body(64, 3)}}));
    EXPECT_EQ(run({"check", "--dat=" + other, path}), 0);
    EXPECT_NE(out().find(test_summary(rom) + "DAT:       not found\n"), std::string::npos) << out();

    sim_reset();
    // The entry's size and CRC32 are the ROM's, but its SHA-1 is 40 'a' digits that are not the
    // ROM's. This is what the report calls a collision.
    const std::string collided = dat(
        "collided.dat", test_dat("Sums", {{"Lookalike (USA)", "l.gb", rom, std::string(40, 'a')}}));
    EXPECT_EQ(run({"check", "--dat=" + collided, path}), 0);
    EXPECT_NE(out().find("DAT:       collision: size and CRC32 match Lookalike (USA) (Sums), but "
                         "the SHA-1 differs: not that dump\n"),
              std::string::npos)
        << out();
}

// A clrmamepro DAT answers as an XML one does; what it says of the dump is
// said: verified, or a bad dump (a match, with a warning; the exit status is
// the file's own).
TEST_F(CartrwCheck, ClrmameproDatAndWhatItSaysOfTheDump) {
    const std::vector<std::uint8_t> rom = test_gb(0x8000, "TEXT DAT");
    const std::string path = file("text.gb", rom);
    const std::string digests = test_summary(rom);  // "... CRC32 c ...\nSHA-1   s\n..."
    // "CRC32 " is 6 characters, followed by the 8 hex digits of the CRC32.
    const std::string crc = digests.substr(digests.find("CRC32 ") + 6, 8);
    // "SHA-1   " is 8 characters, followed by the 40 hex digits of the SHA-1.
    const std::string sha1 = digests.substr(digests.find("SHA-1   ") + 8, 40);
    const struct {
        const char* flags;
        const char* line;
    } kCases[] = {
        {"", "DAT:       Text Dat (World) (Text Set)\n"},
        {" flags verified", "DAT:       Text Dat (World) (Text Set), verified\n"},
        {" flags baddump",
         "DAT:       Text Dat (World) (Text Set), but the DAT lists this dump as bad (baddump): "
         "the release has a better dump to look for\n"},
    };
    for (const auto& c : kCases) {
        sim_reset();
        // The flags text goes inside the rom ( ... ) entry after the sha1. Size 32768 is the
        // file's 0x8000 bytes.
        const std::string list = dat("text.dat",
                                     "clrmamepro (\n\tname \"Text Set\"\n)\n\ngame (\n"
                                     "\tname \"Text Dat (World)\"\n"
                                     "\trom ( name \"Text Dat (World).gb\" size 32768 crc " +
                                         crc + " sha1 " + sha1 + c.flags + " )\n)\n");
        // Even a baddump match exits 0, since the status comes from the file's own checks.
        EXPECT_EQ(run({"check", "--dat=" + list, path}), 0) << err();
        EXPECT_NE(out().find(digests + c.line), std::string::npos) << out();
    }
}

// A --dat that cannot be used stops the run before any file, naming the
// DAT and the line.
TEST_F(CartrwCheck, BrokenDatGivenByHandFailsFirst) {
    const std::string path = file("first.gb", test_gb(0x8000, "FIRST"));
    const std::string good =
        dat("good.dat", test_dat("Good", {{"Other", "o.gb", test_gb(0x8000, "OTHER")}}));
    const std::string broken = dat("broken.dat",
                                   "<datafile>\n<game name=\"x\">\n<rom name=\"r\" size=\"1\" "
                                   "crc=\"xyz\"/>\n</game>\n</datafile>\n");
    // The good DAT comes first, yet the broken second one still stops the run with nothing written
    // to standard output, so no file was reported.
    EXPECT_EQ(run({"check", "--dat=" + good, "--dat=" + broken, path}), 1);
    EXPECT_EQ(out(), "");
    EXPECT_EQ(err(), "cartrw: DAT '" + broken +
                         "' line 3: the crc \"xyz\" is not a CRC32 in hexadecimal\n");

    sim_reset();
    // A DAT path that does not exist fails in the same way, with the system's error text after the
    // path.
    EXPECT_EQ(run({"check", "--dat=" + test_temp_dir() + "check_none.dat", path}), 1);
    EXPECT_EQ(err(), "cartrw: DAT '" + test_temp_dir() +
                         "check_none.dat' cannot be read: No such file or directory\n");
}

// CARTRW_DAT lists DATs with the host's separator; one that cannot be used
// is a warning and the others still answer; --dat replaces the list.
TEST_F(CartrwCheck, DatListFromTheEnvironment) {
    // The entry and the first part of the report come from the same rom, so "Listed (Env)" can
    // only come from the good DAT.
    const std::vector<std::uint8_t> rom = test_gb(0x8000, "LISTED");
    const std::string path = file("listed.gb", rom);
    const std::string good = dat("env_good.dat", test_dat("Env", {{"Listed", "l.gb", rom}}));
    const std::string broken = dat("env_broken.dat", "<datafile>\n<game>\n</game></datafile>");
    const struct {
        char separator;
        std::string list;
    } kLists[] = {{':', broken + ":" + good + ":"}, {';', ";" + broken + ";" + good}};
    for (const auto& c : kLists) {
        sim_reset();
        // The simulated host's separator decides which of the two lists splits into the two DATs.
        sim_set_list_separator(c.separator);
        // The final 1 overwrites any CARTRW_DAT left from before.
        ASSERT_EQ(setenv("CARTRW_DAT", c.list.c_str(), 1), 0);
        EXPECT_EQ(run({"check", path}), 0) << c.list;
        EXPECT_EQ(err(), "cartrw: warning: DAT '" + broken +
                             "' line 2: a <game> without a name (from CARTRW_DAT; not used)\n");
        EXPECT_NE(out().find("DAT:       Listed (Env)\n"), std::string::npos) << out();
    }
    // A DAT that lists nothing to match is said to, not only "not found".
    sim_reset();
    const std::string other = dat("env_other.dat", test_dat("Other", {}));
    EXPECT_EQ(run({"check", "--dat=" + other, path}), 0);
    EXPECT_EQ(err(), "cartrw: warning: DAT '" + other +
                         "' lists no rom with a size and a crc or sha1: no dump can be found in "
                         "it\n");
    EXPECT_NE(out().find("DAT:       not found\n"), std::string::npos) << out();
    unsetenv("CARTRW_DAT");
}

// A PRG-only dump is part of what a DAT lists for an NES cartridge: a DAT
// that does not list it says so; a whole iNES cartridge is "not found".
TEST_F(CartrwCheck, NesPrgOnlyAgainstAWholeCartridgeDat) {
    // The DAT lists only whole cartridges, each 40 KiB of PRG and CHR.
    const std::string list = dat(
        "nes.dat", test_dat("Nintendo - NES", {{"Whole (USA)", "Whole (USA).nes", nes_cart()}}));
    // A 16 KiB PRG file cannot be any entry of that list, so the report says that the DAT lists
    // whole cartridges rather than "not found".
    EXPECT_EQ(run({"check", "--dat=" + list, file("prg.prg", prg())}), 0) << err();
    EXPECT_NE(
        out().find("DAT:       the DAT lists whole cartridges; this dump holds the PRG only\n"),
        std::string::npos)
        << out();
    sim_reset();
    std::vector<std::uint8_t> other = ines();
    // Byte 20 is the fifth byte after the 16-byte iNES header, so the cartridge checked from byte
    // 16 no longer matches the listed one.
    other[20] ^= 0xFF;
    EXPECT_EQ(run({"check", "--dat=" + list, file("other.nes", other)}), 0) << err();
    EXPECT_NE(out().find("DAT:       not found\n"), std::string::npos) << out();
}

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* message;
};

class CheckUsage : public CartrwCheck, public ::testing::WithParamInterface<UsageCase> {};

// Each row must fail with status 2, print its message followed by the --help hint, and write
// nothing to standard output.
TEST_P(CheckUsage, IsRefusedBeforeAnything) {
    EXPECT_EQ(run(GetParam().args), 2);
    EXPECT_EQ(err(), std::string("cartrw: ") + GetParam().message + "\nTry 'cartrw --help'.\n");
    EXPECT_EQ(out(), "");
}

// Each row is a bad command line: a missing FILE, or an option given to a command that does not
// take it.
INSTANTIATE_TEST_SUITE_P(
    Table, CheckUsage,
    ::testing::Values(
        UsageCase{"NoFile", {"check"}, "check needs a FILE or a FOLDER"},
        UsageCase{"RenameOnCheck", {"check", "--rename", "x.gb"}, "--rename is for dump only"},
        UsageCase{"DatOnRead",
                  {"read", "0", "1", "-o", "x", "--dat=d"},
                  "--dat is for dump and check only"},
        UsageCase{"FamilyOnDump", {"dump", "--family=GB"}, "--family is for check only"},
        UsageCase{"DatWithoutFile", {"check", "--dat="}, "option '--dat' needs a FILE"},
        UsageCase{"OutputOnCheck", {"check", "-o", "x", "y.gb"}, "-o is for read and dump only"}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return info.param.name; });

}  // namespace

// A ROM's verdict is the strongest proof it had: a DAT's good match, then
// the cartridge's own checks; with neither it is not verified, never passed.
TEST(RomTrust, TheStrongestProofNamesTheVerdict) {
    // By the table, kVerified needs a lookup and a kMatch whose status is not kBadDump. Without
    // it, passed checks (checks > 0) give kChecksPassed, failed ones give kFailed, and zero checks
    // give kNotVerified.
    const struct {
        const char* name;
        bool passed;
        int checks;
        bool looked_up;
        DatMatch match;
        DatStatus status;
        RomTrust want;
    } kCases[] = {
        {"own checks agree, no DAT", true, 2, false, DatMatch::kNotFound, DatStatus::kListed,
         RomTrust::kChecksPassed},
        {"no checksum, no DAT (NES)", true, 0, false, DatMatch::kNotFound, DatStatus::kListed,
         RomTrust::kNotVerified},
        {"no checksum, not in the DATs", true, 0, true, DatMatch::kNotFound, DatStatus::kListed,
         RomTrust::kNotVerified},
        {"no checksum, a DAT's match", true, 0, true, DatMatch::kMatch, DatStatus::kListed,
         RomTrust::kVerified},
        {"a wrong checksum the DAT lists as good", false, 1, true, DatMatch::kMatch,
         DatStatus::kVerified, RomTrust::kVerified},
        {"own checks fail, no DAT", false, 1, false, DatMatch::kNotFound, DatStatus::kListed,
         RomTrust::kFailed},
        {"a known bad dump", true, 1, true, DatMatch::kMatch, DatStatus::kBadDump,
         RomTrust::kChecksPassed},
        {"a bad dump without checksum", true, 0, true, DatMatch::kMatch, DatStatus::kBadDump,
         RomTrust::kNotVerified},
        {"a collision", true, 0, true, DatMatch::kCollision, DatStatus::kListed,
         RomTrust::kNotVerified},
        {"a DAT match not looked up", true, 0, false, DatMatch::kMatch, DatStatus::kListed,
         RomTrust::kNotVerified},
    };
    for (const auto& c : kCases) {
        // Every case sets judged, so only the proofs differ between rows.
        RomReport rom;
        rom.judged = true;
        rom.passed = c.passed;
        rom.checks = c.checks;
        rom.looked_up = c.looked_up;
        rom.dat.match = c.match;
        rom.dat.status = c.status;
        // Comparing the names makes a failing case show words, with c.name telling which row
        // failed.
        EXPECT_EQ(identify_trust_name(identify_trust(rom)), identify_trust_name(c.want)) << c.name;
    }
}
