// cartrw dump on the simulated host: what it prints, the file it leaves (or
// does not), its exit status, and what it asks of the device.
#include <cstdio>

#include "cartridge/cartridge.h"
#include "cartridge/digest.h"
#include "cartrw_fixture.h"
#include "support/test_cartridges.h"

namespace {

// A read under 1 KiB fetches 2 KiB of the data file from the 1 KiB boundary.
constexpr std::size_t kSmallRead = 2048;

// Fixture for every dump test: CartrwTest supplies the simulated host and device, run(), out() and
// err(), and this class adds a way to put a ROM into the device before a run.
class CartrwDump : public CartrwTest {
   protected:
    // Files made with test_temp_file, such as the DAT lists below, are removed when each test
    // ends, so a name like "rename_Plain.dat" never carries over into a later test.
    ~CartrwDump() override { test_temp_cleanup(); }

    // Builds a device of the given family with firmware "305", which is where the start-up line
    // "Init GBX_PCB02_FW305 OK" checked in ReportTranscript comes from. It sets the ROM bytes and
    // the bus address they answer at, then attaches it. The default of 0 serves GB, SFC and PCE;
    // N64 rows pass 0x10000000 and NES/FC2 rows pass 0x8000.
    void attach_cartridge(EmuFamily family, const std::vector<std::uint8_t>& rom,
                          std::uint32_t address = 0) {
        EmuConfig config = emu_config(family, "305");
        config.cartridge = rom;
        config.cartridge_address = address;
        attach(config);
    }
};

// Formats the value the way the report prints checksums: "0x", then upper-case hex zero-padded to
// digits. For example, 0x3A with 2 digits gives "0x3A", and 0x5 with 4 digits gives "0x0005".
// Sixteen chars hold "0x", eight digits and the terminator.
std::string cart_hex_for_test(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// The cases' bytes are made when a case runs, not when the table is
// registered: every test process registers every table.
using MakeBytes = std::vector<std::uint8_t> (*)();

// One row of the per-family table. The image member is a function pointer that a captureless
// lambda converts to, so large images are built only by the test that uses them.
struct FamilyCase {
    const char* name;
    EmuFamily family;
    MakeBytes image;
    std::uint32_t address;
    std::string file;  // empty: FAMILY-CRC32.ext
    // The whole "Size:" line expected in the report; the test wraps it in newlines so it must
    // match a full line.
    const char* size_line;
    const char* check;  // the last check's name; null: the cartridge offers none
};

// The name the tool gives a cartridge that has no title. It is the family prefix, the image's
// CRC32 as eight upper-case hex digits, then the extension. For example, "PCE" with CRC 0x1A2B3C4D
// and ".pce" gives "PCE-1A2B3C4D.pce".
std::string crc_name(const char* family, const std::vector<std::uint8_t>& bytes,
                     const char* extension) {
    char name[64];
    std::snprintf(name, sizeof name, "%s-%08X%s", family, crc32_of(bytes.data(), bytes.size()),
                  extension);
    return name;
}

// Each FamilyCase row in the Table instantiation below runs TheFileIsTheCartridgeUnderItsName
// once.
class DumpFamilies : public CartrwDump, public ::testing::WithParamInterface<FamilyCase> {};

// Each family: the file is the image, under the header's name, sized by the
// family's rule, checked by what the cartridge carries; exit 0.
TEST_P(DumpFamilies, TheFileIsTheCartridgeUnderItsName) {
    const FamilyCase& c = GetParam();
    // The image is built once and used for the device, the expected name and the comparison, so
    // all three see the same bytes.
    const std::vector<std::uint8_t> image = c.image();
    // The row's own file name wins. Otherwise the CRC name is used: ".pce" for PCE, and ".prg" for
    // NES and FC2 with their own prefixes. The final branch is reached only by FC2 rows, because
    // every other family in the table gives a file.
    const std::string file = !c.file.empty()               ? c.file
                             : c.family == EmuFamily::kPce ? crc_name("PCE", image, ".pce")
                             : c.family == EmuFamily::kNes ? crc_name("NES", image, ".prg")
                                                           : crc_name("FC2", image, ".prg");
    attach_cartridge(c.family, image, c.address);
    EXPECT_EQ(run({"dump"}), 0) << err();
    // Exactly one local file means the dump left nothing beside it, neither a temporary nor a
    // second copy.
    ASSERT_EQ(sim_local_files().size(), 1U);  // no temporary left
    EXPECT_EQ(sim_local_files().begin()->first, file);
    // EXPECT_TRUE on == prints only the message on failure, where EXPECT_EQ would print both whole
    // vectors.
    EXPECT_TRUE(sim_local_files()[file] == image) << "the file is not the image";
    EXPECT_NE(out().find(std::string("\n") + c.size_line + "\n"), std::string::npos) << out();
    // A null check means the cartridge offers no checksum, so the advice line is expected instead.
    // Otherwise only the text up to "stored " is matched, because the values after it differ per
    // image.
    const std::string check =
        c.check == nullptr
            ? "\nCheck:     no checksum on this cartridge: compare the CRC32 with a database\n"
            : std::string("\nCheck:     ") + c.check + ": stored ";
    EXPECT_NE(out().find(check), std::string::npos) << out();
    // ", BAD" anywhere in the report would mean some check failed, and no row in this table has a
    // bad image.
    EXPECT_EQ(out().find(", BAD"), std::string::npos) << out();
    // Appended piecewise: g++ 12 at -O3 warns falsely (-Wrestrict) on "x" + s + ...
    std::string ending = "\n";
    // The summary block and the File line must appear together and in order, after a line break.
    ending.append(test_summary(image)).append("File:      ").append(file).append("\n");
    EXPECT_NE(out().find(ending), std::string::npos) << out();
}

// Rows are named by FamilyCase::name. The sizes in hex match the expected lines: 0x20000 is 128
// KiB, 0x180000 is 1.5 MiB, 0x600000 is 6 MiB, and 0x60000 is 384 KiB. The Size lines show what
// each family's size rests on: the header, open bus, repetition, or whether the PRG window halves
// are equal.
INSTANTIATE_TEST_SUITE_P(
    Table, DumpFamilies,
    ::testing::Values(
        FamilyCase{"Gb", EmuFamily::kGb, [] { return test_gb(0x20000, "POCKET TEST"); }, 0,
                   "POCKET TEST.gb", "Size:      128 KiB (header)", "Global checksum"},
        FamilyCase{"Gbc", EmuFamily::kGb, [] { return test_gb(0x8000, "COLOR", true); }, 0,
                   "COLOR.gbc", "Size:      32 KiB (header)", "Global checksum"},
        FamilyCase{"SfcLoRomOneAndAHalf", EmuFamily::kSfc,
                   [] { return test_sfc(0x180000, "SUPER TEST"); }, 0, "SUPER TEST.sfc",
                   "Size:      1.5 MiB (header: 2 MiB, mirrored tail)", "Checksum"},
        FamilyCase{"SfcHiRom", EmuFamily::kSfc, [] { return test_sfc(0x200000, "HIGH", 0xFFC0); },
                   0, "HIGH.sfc", "Size:      2 MiB (header)", "Checksum"},
        FamilyCase{"SfcExHiRomSixMiB", EmuFamily::kSfc,
                   [] { return test_sfc(0x600000, "EXTENDED", 0x40FFC0); }, 0, "EXTENDED.sfc",
                   "Size:      6 MiB (header: 8 MiB, mirrored tail)", "Checksum"},
        FamilyCase{"N64", EmuFamily::kN64,
                   [] { return test_n64(0x200000, "SIXTY-FOUR", 0x90BB6CB5); }, 0x10000000,
                   "SIXTY-FOUR.z64", "Size:      2 MiB (open bus at 2 MiB)",
                   "CRC pair (CIC 6102/7101)"},
        FamilyCase{"N64UnknownBootCode", EmuFamily::kN64,
                   [] { return test_n64(0x200000, "HOMEBREW"); }, 0x10000000, "HOMEBREW.z64",
                   "Size:      2 MiB (open bus at 2 MiB)",
                   "CRC pair (6102 rule; boot code unknown)"},
        FamilyCase{"Pce256K", EmuFamily::kPce, [] { return test_body(0x40000, 0xC3); }, 0, "",
                   "Size:      256 KiB (repeats above 256 KiB)", nullptr},
        // Two chips wired A A B B B B: written A B, as DAT files list the card.
        FamilyCase{"Pce384K", EmuFamily::kPce, [] { return test_body(0x60000, 0xC3); }, 0, "",
                   "Size:      384 KiB (two chips, read 256 KiB twice then 128 KiB four times)",
                   nullptr},
        FamilyCase{"Pce1M", EmuFamily::kPce, [] { return test_body(0x100000, 0xC3); }, 0, "",
                   "Size:      1 MiB (no repeat below 1 MiB)", nullptr},
        FamilyCase{"NesSixteenK", EmuFamily::kNes, [] { return test_body(0x4000, 0x96); }, 0x8000,
                   "", "Size:      16 KiB (PRG window halves equal)", nullptr},
        FamilyCase{"Fc2ThirtyTwoK", EmuFamily::kFc2, [] { return test_body(0x8000, 0x96); }, 0x8000,
                   "", "Size:      32 KiB (PRG window halves differ)", nullptr}),
    [](const ::testing::TestParamInfo<FamilyCase>& info) { return std::string(info.param.name); });

// Compares the entire standard output of a GB dump with the expected text, so any change to
// wording, order or spacing fails here.
TEST_F(CartrwDump, ReportTranscript) {
    const std::vector<std::uint8_t> rom = test_gb(0x8000, "TRANSCRIPT");
    attach_cartridge(EmuFamily::kGb, rom);
    EXPECT_EQ(run({"dump"}), 0);
    // The header checksum is byte 0x14D. The global checksum is built big-endian from 0x14E and
    // 0x14F, so bytes 0x12 and 0x34 give "0x1234". Both stored and computed values are expected to
    // equal these stored bytes.
    const std::string header = cart_hex_for_test(rom[0x14D], 2);
    const std::string global = cart_hex_for_test(rom[0x14E] << 8 | rom[0x14F], 4);
    EXPECT_EQ(out(),
              "Family:    GB\n"
              "Header:    GB at 0x100\n"
              "Title:     TRANSCRIPT\n"
              "CGB:       no, GB (0x00)\n"
              "Type:      MBC5+RAM+BATTERY (0x1B)\n"
              "ROM size:  32 KiB (0x00)\n"
              "RAM size:  32 KiB (0x03)\n"
              "Region:    not Japan (0x01)\n"
              "Version:   0\n"
              "Checksums: header " +
                  header + ", global " + global +
                  "\n"
                  "Size:      32 KiB (header)\n"
                  "Check:     Header checksum: stored " +
                  header + ", computed " + header +
                  ", good\n"
                  "Check:     Global checksum: stored " +
                  global + ", computed " + global + ", good\n" + test_summary(rom) +
                  "File:      TRANSCRIPT.gb\n");
    // On success, standard error holds only the start-up line.
    EXPECT_EQ(err(), "Init GBX_PCB02_FW305 OK\n");
}

// A checksum mismatch still writes the file but ends with status 3, keeping the bytes for the
// user.
TEST_F(CartrwDump, ChecksumMismatchKeepsTheFileAndExitsThree) {
    std::vector<std::uint8_t> rom = test_sfc(0x100000, "DIRTY");
    // Flipping one bit after test_sfc set the checksum makes the computed SFC checksum differ from
    // the stored one.
    rom[0x23456] ^= 0x10;  // after the checksum was set
    attach_cartridge(EmuFamily::kSfc, rom);
    EXPECT_EQ(run({"dump"}), 3);
    EXPECT_TRUE(sim_local_files()["DIRTY.sfc"] == rom);
    EXPECT_NE(out().find(", BAD\n"), std::string::npos) << out();
    // Skipping past the first newline drops the start-up line, and the rest of standard error must
    // be exactly this message.
    EXPECT_EQ(err().substr(err().find('\n') + 1),
              "cartrw: the dump does not match the cartridge's own checksum: clean the contacts "
              "and dump again (some cartridges carry a wrong checksum: the file is kept for you "
              "to judge)\n");
}

// A header that fails its own checksum ends the dump with status 1 before any ROM is read, unless
// --size says how much to take.
TEST_F(CartrwDump, MisreadGbHeaderStopsBeforeTheLongRead) {
    std::vector<std::uint8_t> rom = test_gb(0x40000, "MISREAD");
    rom[0x148] = 0x02;  // the size byte misread: the header checksum no longer fits
    attach_cartridge(EmuFamily::kGb, rom);
    EXPECT_EQ(run({"dump"}), 1);
    EXPECT_TRUE(sim_local_files().empty());
    // One less in a summed byte: the computed checksum is one more.
    EXPECT_NE(err().find("cartrw: the cartridge header does not read right (header checksum: "
                         "stored " +
                         cart_hex_for_test(rom[0x14D], 2) + ", computed " +
                         cart_hex_for_test(static_cast<std::uint8_t>(rom[0x14D] + 1), 2) +
                         "): clean the contacts, reseat the cartridge and try again (or give "
                         "--size to dump it as it reads)\n"),
              std::string::npos)
        << err();
    EXPECT_EQ(data_bytes_read(), kSmallRead);  // the header only

    // With --size the user takes the bytes as they read: the checks say BAD.
    sim_reset();
    attach_cartridge(EmuFamily::kGb, rom);
    // "256K" equals the 0x40000-byte image, so the whole ROM is read. The header and global checks
    // then fail on the altered byte, giving status 3.
    EXPECT_EQ(run({"dump", "--size=256K"}), 3);
    EXPECT_TRUE(sim_local_files()["MISREAD.gb"] == rom);
    EXPECT_NE(out().find("Size:      256 KiB (--size)\n"), std::string::npos) << out();
}

// With several passes, any disagreement ends with status 1 and writes nothing. When the passes
// agree, one file is written.
TEST_F(CartrwDump, PassesThatDisagreeLeaveNoFile) {
    attach_cartridge(EmuFamily::kGb, test_gb(0x40000, "FLAKY"));
    // One pass of this ROM is 262,144 bytes, which spans more than two 100,000-byte intervals, so
    // flipped bits fall inside the passes.
    device.faults.flaky_every = 100000;  // a bit flipped every 100,000 bytes read
    EXPECT_EQ(run({"dump", "--passes=2"}), 1);
    EXPECT_TRUE(sim_local_files().empty());
    EXPECT_NE(err().find("cartrw: pass 2 differs from pass 1: "), std::string::npos) << err();
    EXPECT_NE(err().find("; no file written: clean the contacts and dump again\n"),
              std::string::npos)
        << err();

    // Passes that agree: one file, each pass one read of the ROM.
    sim_reset();
    const std::vector<std::uint8_t> rom = test_gb(0x40000, "STEADY");
    attach_cartridge(EmuFamily::kGb, rom);
    EXPECT_EQ(run({"dump", "--passes=3"}), 0) << err();
    EXPECT_TRUE(sim_local_files()["STEADY.gb"] == rom);
    // Worked: 2,048 header bytes plus 3 × 262,144 ROM bytes gives 788,480. The passes are compared
    // without any further read.
    EXPECT_EQ(data_bytes_read(), kSmallRead + 3 * rom.size());
}

// A file there already is compared once the dump is read: the same bytes
// are a success with nothing written, other bytes a refusal (2, as for -o).
TEST_F(CartrwDump, AnExistingFileWithTheSameBytesSucceedsAndOtherBytesAreRefused) {
    const std::vector<std::uint8_t> rom = test_gb(0x40000, "TAKEN");
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string file;  // what TAKEN.gb holds before
        int status;
        const char* said;  // on standard error (after the start-up line), or in the report
        bool replaced;
    } kCases[] = {
        {"same bytes",
         {"dump"},
         "same",
         0,
         "File:      TAKEN.gb (there already with the same bytes: kept as it is)\n",
         false},
        {"same bytes, -o",
         {"dump", "-o", "TAKEN.gb"},
         "same",
         0,
         "File:      TAKEN.gb (there already with the same bytes: kept as it is)\n",
         false},
        {"other bytes",
         {"dump"},
         "other",
         2,
         "cartrw: 'TAKEN.gb' exists with other bytes: nothing written (--force replaces it)\n",
         false},
        {"other bytes, -o",
         {"dump", "-o", "TAKEN.gb"},
         "other",
         2,
         "cartrw: 'TAKEN.gb' exists with other bytes: nothing written (--force replaces it)\n",
         false},
        {"a longer file",
         {"dump"},
         "longer",
         2,
         "cartrw: 'TAKEN.gb' exists with other bytes: nothing written (--force replaces it)\n",
         false},
        {"other bytes, --force", {"dump", "-f"}, "other", 0, "File:      TAKEN.gb\n", true},
    };
    for (const auto& c : kCases) {
        sim_reset();
        attach_cartridge(EmuFamily::kGb, rom);
        // "same" leaves the ROM itself, "other" uses three unrelated bytes, and "longer" uses the
        // ROM plus one zero byte. An equal prefix with a different length is therefore still
        // refused.
        std::vector<std::uint8_t> before = rom;
        if (c.file == "other")
            before = {1, 2, 3};
        if (c.file == "longer")
            before.push_back(0);
        sim_local_files()["TAKEN.gb"] = before;
        EXPECT_EQ(run(c.args), c.status) << c.name << ": " << err();
        EXPECT_NE((err() + out()).find(c.said), std::string::npos)
            << c.name << ": " << err() << out();
        // The file becomes the ROM only when --force replaced it; in every other row it must hold
        // exactly what it held before.
        EXPECT_TRUE(sim_local_files()["TAKEN.gb"] == (c.replaced ? rom : before)) << c.name;
        EXPECT_EQ(sim_local_files().size(), 1U) << c.name << ": a temporary is left";
    }
}

// Where the file cannot go is found before the long read: only the header
// is read from the cartridge.
TEST_F(CartrwDump, TheDestinationIsCheckedBeforeTheLongRead) {
    const std::vector<std::uint8_t> rom = test_gb(0x40000, "EARLY");
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::uint64_t free_space;
        const char* message;
    } kCases[] = {
        {"a folder that is not there",
         {"dump", "-o", "nosuch/dir/x.gb"},
         UINT64_MAX,
         "cartrw: cannot create 'nosuch/dir/x.gb': No such file or directory\n"},
        {"a disk without room",
         {"dump"},
         1000,
         "cartrw: no room for 'EARLY.gb': it needs 256.0 KiB, the disk has 1000 B free (No "
         "space left on device)\n"},
        {"without room, in a folder",
         {"dump", "-o", "out"},
         4096,
         "cartrw: no room for 'out/EARLY.gb': it needs 256.0 KiB, the disk has 4.0 KiB free (No "
         "space left on device)\n"},
    };
    for (const auto& c : kCases) {
        sim_reset();
        attach_cartridge(EmuFamily::kGb, rom);
        // A key ending in "/" stands for a folder in the simulated local files, so "-o out"
        // resolves to a folder.
        sim_local_files()["out/"] = {};
        // UINT64_MAX makes room unlimited in the first row, so only the missing folder fails. The
        // other rows have less room than the 256 KiB the ROM needs, shown as "1000 B" and "4.0
        // KiB".
        sim_set_free_space(c.free_space);
        EXPECT_EQ(run(c.args), 1) << c.name;
        EXPECT_EQ(err().substr(err().find('\n') + 1), c.message) << c.name;
        EXPECT_EQ(data_bytes_read(), kSmallRead) << c.name;
        // The one remaining entry is the "out/" folder itself.
        EXPECT_EQ(sim_local_files().size(), 1U) << c.name << ": a file is left";
    }
}

// When writes fail, the error names the output file and its system message rather than a cartridge
// read, and no partial file remains.
TEST_F(CartrwDump, AFullDiskIsNamedAsTheOutputsFailureNotTheReads) {
    attach_cartridge(EmuFamily::kGb, test_gb(0x40000, "FULL"));
    sim_fail_local_writes("No space left on device");
    EXPECT_EQ(run({"dump"}), 1);
    EXPECT_EQ(err().substr(err().find('\n') + 1),
              "cartrw: cannot write 'FULL.gb': No space left on device\n");
    EXPECT_TRUE(sim_local_files().empty());
}

// A folder given to -o receives the file under the title's name. The two entries counted are the
// folder and the file.
TEST_F(CartrwDump, AnOutputFolderTakesTheFileUnderItsOwnName) {
    const std::vector<std::uint8_t> rom = test_gb(0x40000, "INFOLDER");
    attach_cartridge(EmuFamily::kGb, rom);
    sim_local_files()["out/"] = {};
    EXPECT_EQ(run({"dump", "-o", "out"}), 0) << err();
    EXPECT_TRUE(sim_local_files()["out/INFOLDER.gb"] == rom);
    EXPECT_NE(out().find("File:      out/INFOLDER.gb\n"), std::string::npos) << out();
    EXPECT_EQ(sim_local_files().size(), 2U);
}

// Both an interrupt and a device lost mid-read leave no file. An interrupt ends with 130, the
// status shells use for an interrupted process (128 + 2).
TEST_F(CartrwDump, InterruptedOrFailedDumpLeavesNoFile) {
    attach_cartridge(EmuFamily::kSfc, test_sfc(0x200000, "STOPPED"));
    sim_set_interrupted(true);
    EXPECT_EQ(run({"dump"}), 130);
    EXPECT_TRUE(sim_local_files().empty());
    EXPECT_NE(err().find(" interrupted\n"), std::string::npos) << err();

    sim_reset();
    attach_cartridge(EmuFamily::kSfc, test_sfc(0x200000, "GONE"));
    // The ROM here is 2 MiB, so losing the device after one MiB stops the read halfway, and the
    // run ends with status 1.
    device.faults.vanish_after = 8;  // start-up, the two header reads, then one MiB of ROM
    EXPECT_EQ(run({"dump"}), 1);
    EXPECT_TRUE(sim_local_files().empty());
}

// With "-o -" the ROM bytes go to standard output unchanged, so the whole report moves to standard
// error and standard output holds nothing else.
TEST_F(CartrwDump, ToStandardOutputTheReportGoesToStandardError) {
    const std::vector<std::uint8_t> rom = test_gb(0x8000, "PIPED");
    attach_cartridge(EmuFamily::kGb, rom);
    EXPECT_EQ(run({"dump", "-o", "-"}), 0);
    EXPECT_EQ(sim_stdout_bytes(), rom);
    EXPECT_EQ(out(), "");
    EXPECT_NE(err().find("Title:     PIPED\n"), std::string::npos);
    EXPECT_NE(err().find(test_summary(rom) + "File:      standard output\n"), std::string::npos);
    EXPECT_TRUE(sim_local_files().empty());
}

// An N64 ROM of 3 MiB is sized by probing for open bus.
TEST_F(CartrwDump, N64SizeFromOpenBusProbes) {
    const std::vector<std::uint8_t> rom = test_n64(0x300000, "PROBED");
    attach_cartridge(EmuFamily::kN64, rom, 0x10000000);
    EXPECT_EQ(run({"dump"}), 0) << err();
    EXPECT_TRUE(sim_local_files()["PROBED.z64"] == rom);
    // The header and boot code (4 KiB), probes at 1, 2 and 3 MiB (one small
    // read each), then the ROM.
    EXPECT_EQ(data_bytes_read(), 0x1000 + 3 * kSmallRead + rom.size());
}

// The title's path characters are turned into a plain name in the current folder. Tracing
// "../../etc/x" plus the escape: the leading dot becomes '_', each '/' becomes '_', the inner dots
// stay, and the escape becomes '_', giving "_._.._etc_x_[2J".
TEST_F(CartrwDump, HostileTitleStaysInTheCurrentFolder) {
    const std::vector<std::uint8_t> rom = test_sfc(0x100000, "../../etc/x\x1b[2J");
    attach_cartridge(EmuFamily::kSfc, rom);
    EXPECT_EQ(run({"dump"}), 0);
    ASSERT_EQ(sim_local_files().size(), 1U);
    // The escape byte is no title text (U+FFFD, shown as such and named '_').
    EXPECT_EQ(sim_local_files().begin()->first, "_._.._etc_x_[2J.sfc");
    EXPECT_NE(out().find("Title:     ../../etc/x\uFFFD[2J\n"), std::string::npos) << out();
}

// A US card reads bit-reversed in this slot: the dump says so and writes the
// card as DAT files list it.
TEST_F(CartrwDump, UsCardIsWrittenAsDatsListIt) {
    std::vector<std::uint8_t> card = test_body(0x40000, 0xC3);
    card[0x1FFE] = 0x00;
    // The reset vector is stored little-endian at 0x1FFE–0x1FFF, so 0x00, 0xE0 gives 0xE000.
    // Reversing the bits of 0xE0 (11100000) gives 0x07 (00000111), which is why it reads as
    // 0x0700.
    card[0x1FFF] = 0xE0;  // reset at 0xE000: the card's first page
    EmuConfig config = emu_config(EmuFamily::kPce, "305");
    config.cartridge = card;
    config.us_card = true;
    attach(config);
    EXPECT_EQ(run({"dump"}), 0) << err();
    const std::string name = crc_name("PCE", card, ".pce");
    EXPECT_TRUE(sim_local_files()[name] == card);
    // The wiring comes from the reset vector in the one read of the space.
    EXPECT_EQ(data_bytes_read(), kPceSpace);
    EXPECT_NE(out().find("Wiring:    US card: data lines in reverse bit order (reset vector 0x0700 "
                         "reads 0xE000 reversed)\n"),
              std::string::npos)
        << out();
    EXPECT_NE(out().find("Format:    US card: each byte's bits reversed back, as DAT files list "
                         "it\nSize:      256 KiB (repeats above 256 KiB)\n"),
              std::string::npos)
        << out();
}

// ----- DAT files

struct RenameCase {
    // One --rename case: the ROM name written in the DAT, and the local file name the dump must
    // get.
    const char* name;
    std::string rom_name;  // the DAT's name for the dump
    std::string file;      // the file the dump becomes
};

// Each RenameCase row runs NamesTheFileFromTheDat once.
class DumpRename : public CartrwDump, public ::testing::WithParamInterface<RenameCase> {};

// --rename takes the DAT's name, made safe: never a path, never a device.
TEST_P(DumpRename, NamesTheFileFromTheDat) {
    const std::vector<std::uint8_t> rom = test_gb(0x8000, "TITLE NAME");
    attach_cartridge(EmuFamily::kGb, rom);
    // The DAT file name includes the case name, so each row writes its own list.
    const std::string list =
        test_temp_file(std::string("rename_") + GetParam().name + ".dat",
                       test_dat("Catalogue", {{"Game (Europe)", GetParam().rom_name, rom}}));
    EXPECT_EQ(run({"dump", "--dat=" + list, "--rename"}), 0) << err();
    ASSERT_EQ(sim_local_files().size(), 1U);
    EXPECT_EQ(sim_local_files().begin()->first, GetParam().file);
    EXPECT_TRUE(sim_local_files().begin()->second == rom);
    // The DAT line shows the game's name followed by the catalogue's name in parentheses, and it
    // sits between the summary and the File line.
    EXPECT_NE(out().find(test_summary(rom) + "DAT:       Game (Europe) (Catalogue)\nFile:      " +
                         GetParam().file + "\n"),
              std::string::npos)
        << out();
}

// Rows cover the name kept as written, path parts turned into '_', "CON" given a trailing '_', an
// escape byte replaced, letters beyond ASCII kept, and a name of dots that falls back to the
// title.
INSTANTIATE_TEST_SUITE_P(
    Table, DumpRename,
    ::testing::Values(RenameCase{"Plain", "Game (Europe) (En,Fr).gb", "Game (Europe) (En,Fr).gb"},
                      RenameCase{"PathEscape", "../../home/x/.profile", "_._.._home_x_.profile"},
                      RenameCase{"WindowsDevice", "CON.gb", "CON_.gb"},
                      RenameCase{"ControlBytes", "a\x1b[2Jb.gb", "a_[2Jb.gb"},
                      // Kept as the DAT writes it, letters beyond ASCII too.
                      RenameCase{"AsWritten",
                                 "Pok\u00E9mon - Edici\u00F3n [!] + ~#1, Nintendo's.gb",
                                 "Pok\u00E9mon - Edici\u00F3n [!] + ~#1, Nintendo's.gb"},
                      // No usable name in the DAT: the title names it.
                      RenameCase{"Unusable", "...", "TITLE NAME.gb"}),
    [](const ::testing::TestParamInfo<RenameCase>& info) { return info.param.name; });

// Without --rename, a DAT match is only reported; the file keeps the header title's name.
TEST_F(CartrwDump, DatLookupWithoutRenameKeepsTheTitleName) {
    const std::vector<std::uint8_t> rom = test_gb(0x8000, "KEPT");
    attach_cartridge(EmuFamily::kGb, rom);
    const std::string list =
        test_temp_file("kept.dat", test_dat("Catalogue", {{"Kept (USA)", "Kept (USA).gb", rom}}));
    EXPECT_EQ(run({"dump", "--dat=" + list}), 0) << err();
    EXPECT_TRUE(sim_local_files()["KEPT.gb"] == rom);
    EXPECT_NE(
        out().find(test_summary(rom) + "DAT:       Kept (USA) (Catalogue)\nFile:      KEPT.gb\n"),
        std::string::npos)
        << out();
}

// --report writes what a catalogue asks for with a new dump beside it: the
// tool, the date, the device, the passes and every line the dump printed.
TEST_F(CartrwDump, ReportIsWrittenBesideTheDump) {
    const std::vector<std::uint8_t> rom = test_gb(0x8000, "REPORTED");
    attach_cartridge(EmuFamily::kGb, rom);
    const std::string list = test_temp_file(
        "reported.dat", test_dat("Catalogue", {{"Reported (USA)", "Reported (USA).gb", rom}}));
    EXPECT_EQ(run({"dump", "--passes=2", "--report", "--dat=" + list}), 0) << err();
    EXPECT_TRUE(sim_local_files()["REPORTED.gb"] == rom);
    // The report takes the dump's name with ".txt" in place of ".gb".
    const std::vector<std::uint8_t>& bytes = sim_local_files()["REPORTED.txt"];
    const std::string report(bytes.begin(), bytes.end());
    // rfind with a start of 0 returns 0 only when the report begins with this text.
    EXPECT_EQ(report.rfind("Dump report\nTool:      cartrw ", 0), 0u) << report;
    // The simulated clock gives a fixed time, so the Date line can be matched exactly.
    EXPECT_NE(report.find("\nDate:      2026-01-02 03:04:05 UTC\n"
                          "Device:    GBX_PCB02_FW305 on D: ("),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("\nFirmware:  305\nPasses:    2, every pass agreed with the first\n"
                          "Family:    GB\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("Title:     REPORTED\n"), std::string::npos) << report;
    EXPECT_NE(report.find(test_summary(rom) + "DAT:       Reported (USA) (Catalogue)\n"
                                              "File:      REPORTED.gb\n"),
              std::string::npos)
        << report;
    EXPECT_NE(out().find("File:      REPORTED.gb\nReport:    REPORTED.txt\n"), std::string::npos)
        << out();
    sim_reset();
    // Without a cartridge attached, --report with standard output as the destination, and --report
    // on check, are both usage errors with status 2.
    EXPECT_EQ(run({"dump", "--report", "-o", "-"}), 2);
    EXPECT_EQ(run({"check", "--report", "x.gb"}), 2);
}

// An empty catalogue finds no match, so the report says "not found" and --rename falls back to the
// title's name.
TEST_F(CartrwDump, RenameOfADumpTheDatDoesNotKnowKeepsTheTitleName) {
    const std::vector<std::uint8_t> rom = test_gb(0x8000, "UNKNOWN");
    attach_cartridge(EmuFamily::kGb, rom);
    const std::string list = test_temp_file("unknown.dat", test_dat("Catalogue", {}));
    EXPECT_EQ(run({"dump", "--dat=" + list, "--rename"}), 0) << err();
    EXPECT_TRUE(sim_local_files()["UNKNOWN.gb"] == rom);
    EXPECT_NE(out().find("DAT:       not found\nFile:      UNKNOWN.gb\n"), std::string::npos);
}

// With --rename the name is known only after the read: a file there is
// refused then, and nothing is replaced.
TEST_F(CartrwDump, RenameOntoAnExistingFileIsRefused) {
    const std::vector<std::uint8_t> rom = test_gb(0x8000, "TWICE");
    attach_cartridge(EmuFamily::kGb, rom);
    const std::string list =
        test_temp_file("twice.dat", test_dat("Catalogue", {{"Twice", "Twice.gb", rom}}));
    // One byte that differs from the ROM, so the comparison made after the read refuses to replace
    // it.
    sim_local_files()["Twice.gb"] = {7};
    EXPECT_EQ(run({"dump", "--dat=" + list, "--rename"}), 2);
    EXPECT_NE(err().find("cartrw: 'Twice.gb' exists with other bytes: nothing written (--force "
                         "replaces it)\n"),
              std::string::npos)
        << err();
    EXPECT_EQ(sim_local_files().size(), 1U);
    // The file must still hold exactly its one byte, showing the refusal replaced nothing.
    EXPECT_EQ(sim_local_files()["Twice.gb"], std::vector<std::uint8_t>{7});
}

// A DAT that cannot be used stops the dump before the device is touched.
TEST_F(CartrwDump, BrokenDatStopsBeforeTheDevice) {
    attach_cartridge(EmuFamily::kGb, test_gb(0x8000, "UNTOUCHED"));
    // This XML is cut off inside a start tag, so parsing fails on its second line.
    const std::string list = test_temp_file("broken_dump.dat", "<datafile>\n<game");
    EXPECT_EQ(run({"dump", "--dat=" + list}), 1);
    EXPECT_EQ(err(), "cartrw: DAT '" + list +
                         "' line 2: not well-formed XML: Error parsing start element tag\n");
    // An empty event list means no command reached the device before the DAT error.
    EXPECT_TRUE(device.events.empty());
    EXPECT_TRUE(sim_local_files().empty());
}

// Both misuses of --rename end with status 2 and a pointer to --help, and neither reaches the
// device.
TEST_F(CartrwDump, RenameNeedsADatAndNoOutputFile) {
    attach_cartridge(EmuFamily::kGb, test_gb(0x8000, "USAGE"));
    EXPECT_EQ(run({"dump", "--rename"}), 2);
    EXPECT_EQ(err(),
              "cartrw: --rename needs a DAT: add one to the library (cartrw dat add FILE), or "
              "give --dat=FILE\nTry 'cartrw --help'.\n");
    sim_reset();
    // -o fixes the name before the DAT could give one, so it conflicts with --rename. This check
    // fires even though x.dat was never created.
    EXPECT_EQ(run({"dump", "--rename", "--dat=x.dat", "-o", "y.gb"}), 2);
    EXPECT_EQ(err(),
              "cartrw: --rename names the file from the DAT: give it without -o\nTry 'cartrw "
              "--help'.\n");
    EXPECT_TRUE(device.events.empty());
}

}  // namespace
