// The cartridge command as a user meets it, on the simulated host: exit
// status, what goes to standard output and standard error, what reaches the
// device, and the output-file rules.
#include <cstdio>
#include <fstream>

#include "cartridge/digest.h"
#include "cartrw_fixture.h"
#include "support/test_cartridges.h"

namespace {

// These tests run the cartrw command through run() on a simulated host with an emulated cartridge
// device attached. Each test then checks the exit status, the text on standard output and standard
// error, the events and command sectors the device saw, and the simulated local files left behind.
// CartrwCommand attaches a device of a chosen family that holds a fixed 32 KiB image at 0x8000,
// and counts command sectors beyond the family's initialisation. out() and err() build up across
// runs until sim_reset, which also detaches every device, so each later phase attaches its device
// again.
class CartrwCommand : public CartrwTest {
   protected:
    void attach_family(EmuFamily family, const std::string& revision = "305") {
        // Starts from the family's standard emulator setup and keeps its revision, so identities
        // read like NES_PCB02_FW305. Only the cartridge contents and their base address are
        // replaced.
        EmuConfig config = emu_config(family, revision);
        config.cartridge = image;
        // With the base at 0x8000, CPU address 0x8000 + i holds image[i]; a read at 0x8003 returns
        // image[3] onward, as ReadWritesExactlyTheBytesAndASummary expects.
        config.cartridge_address = 0x8000;
        attach(config);
    }

    // Command sectors after the family's initialisation.
    std::size_t commands_after_init(std::size_t init_sectors) const {
        // The count is unsigned, so it assumes the initialisation has already sent init_sectors
        // sectors. For example, a GB device sends 2 at init; after a refused GB write the size is
        // still 2, so this returns 0.
        return device.commands.size() - init_sectors;
    }

    std::vector<std::uint8_t> image = make_image();

    static std::vector<std::uint8_t> make_image() {
        // 0x8000 bytes fill CPU addresses 0x8000 to 0xFFFF, which includes the 6502 reset vector
        // at 0xFFFC.
        std::vector<std::uint8_t> bytes(0x8000);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 13 + (i >> 9));
        // Reset code at 0xC000: LDA #$01, STA $2000, JMP $C000.
        const std::uint8_t code[] = {0xA9, 0x01, 0x8D, 0x00, 0x20, 0x4C, 0x00, 0xC0};
        // Image offset 0x4000 is CPU address 0xC000, where the trace test expects this code to
        // start.
        std::copy(std::begin(code), std::end(code), bytes.begin() + 0x4000);
        // Offsets 0x7FFC/0x7FFD are CPU 0xFFFC/0xFFFD, and the reset vector is stored low byte
        // first. 0x00 then 0xC0 make it point at 0xC000.
        bytes[0x7FFC] = 0x00;
        bytes[0x7FFD] = 0xC0;
        return bytes;
    }
};

// One row of the usage table. name becomes the test's suffix, args are the words after the program
// name, and message is the text that follows "cartrw: ".
struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* message;  // the first line on standard error
};

class CartrwUsage : public CartrwCommand, public ::testing::WithParamInterface<UsageCase> {};

// A usage error exits 2 with a message and the hint, before the device is
// touched at all.
TEST_P(CartrwUsage, ExitsTwoBeforeTouchingTheDevice) {
    const UsageCase& c = GetParam();
    attach_family(EmuFamily::kNes);
    // These seeded entries show whether a usage error creates, replaces or removes any local file.
    // A key ending in "/" stands for a folder, which the OntoAFolderEvenWithForce row targets.
    sim_local_files()["taken.bin"] = {1, 2, 3};
    sim_local_files()["folder/"] = {};
    EXPECT_EQ(run(c.args), 2);
    EXPECT_EQ(err(), std::string("cartrw: ") + c.message + "\nTry 'cartrw --help'.\n");
    // No events at all means not even the identity exchange ran, so every check in this table has
    // to happen before the device is looked for.
    EXPECT_TRUE(device.events.empty());
    EXPECT_EQ(out(), "");
    // Exactly the two seeded entries remain, and taken.bin keeps its bytes, so -f does not cause a
    // replacement on a usage error.
    EXPECT_EQ(sim_local_files().size(), 2U);
    EXPECT_EQ(sim_local_files()["taken.bin"], (std::vector<std::uint8_t>{1, 2, 3}));
}

// Some rows carry a worked limit. The escape and bell bytes each print as '?'. 0xFFFFFFFF plus 2
// overflows 32 bits. 65M is above the 64 MiB cap. 0xFF01 plus the 256 traced bytes would reach
// 0x10101, while 0xFF00 ends exactly at 0x10000.
INSTANTIATE_TEST_SUITE_P(
    Table, CartrwUsage,
    ::testing::Values(
        UsageCase{"NoCommand", {}, "no command given"},
        UsageCase{"UnknownCommand", {"erase"}, "unknown command 'erase'"},
        UsageCase{"UnknownOption", {"--colour", "list"}, "unknown option '--colour'"},
        UsageCase{"UnknownShortOption", {"-x", "list"}, "unknown option '-x'"},
        UsageCase{
            "ControlBytesInAnArgumentAreNotEchoed", {"\x1b]0;x\x07"}, "unknown command '?]0;x?'"},
        UsageCase{"FlagWithAValue", {"--force=yes", "list"}, "option '--force' takes no value"},
        UsageCase{"OutputWithoutValue", {"read", "0", "1", "-o"}, "option '-o' needs a value"},
        UsageCase{"ListTakesNoOperand", {"list", "E"}, "list takes no operand"},
        UsageCase{"ReadMissingLength",
                  {"read", "0x8000", "-o", "x.bin"},
                  "read needs ADDRESS and LENGTH"},
        UsageCase{"ReadBadAddress",
                  {"read", "0x80G0", "16", "-o", "x.bin"},
                  "invalid ADDRESS '0x80G0' (decimal or 0x hex)"},
        UsageCase{"ReadBadLength",
                  {"read", "0", "16Q", "-o", "x.bin"},
                  "invalid LENGTH '16Q' (decimal or 0x hex, optionally ending in K or M)"},
        UsageCase{"ReadZeroLength", {"read", "0", "0", "-o", "x.bin"}, "LENGTH must be 1 or more"},
        UsageCase{"ReadPastTheAddressSpace",
                  {"read", "0xFFFFFFFF", "2", "-o", "x.bin"},
                  "ADDRESS + LENGTH goes past 0xFFFFFFFF"},
        UsageCase{
            "ReadWithoutOutput", {"read", "0", "16"}, "read needs -o FILE (- for standard output)"},
        UsageCase{"ReadWithAnEmptyOutput",
                  {"read", "0", "16", "--output="},
                  "read needs -o FILE (- for standard output)"},
        UsageCase{"OntoAFolderEvenWithForce",
                  {"read", "0", "16", "-f", "-o", "folder/"},
                  "'folder/' is a folder: give a file name in it"},
        UsageCase{
            "OutputForAnotherCommand", {"info", "-o", "x.bin"}, "-o is for read and dump only"},
        UsageCase{"SizeForAnotherCommand",
                  {"read", "0", "1", "-o", "x", "--size=1"},
                  "--size is for dump only"},
        UsageCase{"DumpWithAnOperand", {"dump", "0x100"}, "dump takes no operand"},
        UsageCase{"DumpNoPasses", {"dump", "--passes=0"}, "invalid --passes '0' (1 to 9)"},
        UsageCase{"DumpTenPasses", {"dump", "--passes", "10"}, "invalid --passes '10' (1 to 9)"},
        UsageCase{"DumpSizeZero",
                  {"dump", "--size=0"},
                  "invalid --size '0' (1 byte to 64 MiB, the largest cartridge; decimal or 0x "
                  "hex, optionally ending in K or M)"},
        UsageCase{"DumpSizeOverSixtyFourMiB",
                  {"dump", "--size=65M"},
                  "invalid --size '65M' (1 byte to 64 MiB, the largest cartridge; decimal or 0x "
                  "hex, optionally ending in K or M)"},
        UsageCase{"TraceAboveFF00",
                  {"trace", "0xFF01"},
                  "ADDRESS 0xFF01 is above 0xFF00 (the 256 bytes traced end at 0x10000)"},
        UsageCase{"ParamAbove255", {"param", "256"}, "VALUE must be 0 to 255"},
        UsageCase{"ParamMissing", {"param"}, "param needs VALUE"},
        UsageCase{"DriveThatIsNone",
                  {"--drive=12", "info"},
                  "'12' is not a drive: give its letter or the mount point of the device (the "
                  "root of a mounted file system)"},
        UsageCase{"ListOnADriveThatIsNone",
                  {"list", "--drive=/no/such/mount"},
                  "'/no/such/mount' is not a drive: give its letter or the mount point of the "
                  "device (the root of a mounted file system)"},
        UsageCase{"DriveForCheck",
                  {"check", "--drive=E", "x.gb"},
                  "--drive is for the commands that use the device"},
        UsageCase{"HelpOfAnUnknownCommand", {"help", "erase"}, "unknown command 'erase'"},
        UsageCase{"HelpOptionOfAnUnknownCommand", {"erase", "--help"}, "unknown command 'erase'"},
        UsageCase{"StandardInputWithoutFamily",
                  {"check", "-"},
                  "checking standard input (-) needs --family=NAME"},
        UsageCase{"StandardInputTwice",
                  {"check", "--family=GB", "-", "-"},
                  "standard input (-) can be checked once only"}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

// One row of the refusal table. init_sectors is how many sectors that family's initialisation
// sends. status is 1 when the family lacks the feature and 2 when the request goes past the
// family's address range, which also adds the help hint.
struct RefusalCase {
    const char* name;
    EmuFamily family;
    std::size_t init_sectors;
    std::vector<std::string> args;
    int status;
    const char* message;
};

class CartrwRefusal : public CartrwCommand, public ::testing::WithParamInterface<RefusalCase> {};

// What a family lacks is named, nothing is sent for it, and the default
// slot's text never shows.
TEST_P(CartrwRefusal, NamesTheFamilyAndSendsNothing) {
    const RefusalCase& c = GetParam();
    attach_family(c.family);
    // A real 3-byte file is created for each case so that write rows refuse because of the family,
    // not because the file is missing.
    const std::string path = ::testing::TempDir() + "cartrw_refusal_" + c.name + ".bin";
    std::ofstream(path, std::ios::binary) << "abc";
    std::vector<std::string> args = c.args;
    for (std::string& arg : args) {
        // The literal operand "FILE" is replaced with the temporary path, so the command receives
        // a file that exists.
        if (arg == "FILE")
            arg = path;
    }
    std::string message = c.message;
    // The match includes the opening quote, so at + 1 skips the quote and the 4 letters of FILE
    // are replaced. "'FILE'" therefore becomes "'<path>'", which matches how the command quotes
    // the name.
    if (const std::size_t at = message.find("'FILE'"); at != std::string::npos)
        message.replace(at + 1, 4, path);
    EXPECT_EQ(run(args), c.status);
    // Zero beyond the init sectors shows the refusal comes after initialisation but before any
    // command for the request itself.
    EXPECT_EQ(commands_after_init(c.init_sectors), 0U);
    // The Init line proves the device was initialised before the refusal. Only status 2 adds the
    // help hint; status 1 ends with a bare newline.
    EXPECT_EQ(err(), std::string("Init ") + identity_display_text() + " OK\ncartrw: " + message +
                         (c.status == 2 ? "\nTry 'cartrw --help'.\n" : "\n"));
    EXPECT_EQ(out(), "");
    EXPECT_EQ(out().find("please init"), std::string::npos);
    std::remove(path.c_str());
}

// The range rows are worked out as follows. 0xFFFE plus the 3 bytes of "abc" ends at 0x10001, past
// the NES 16-bit limit. 0xFFFFFF plus 2 ends at 0x1000001, past the GB 24-bit limit.
INSTANTIATE_TEST_SUITE_P(
    Table, CartrwRefusal,
    ::testing::Values(
        RefusalCase{"GbWrite",
                    EmuFamily::kGb,
                    2,
                    {"write", "0", "FILE"},
                    1,
                    "GB cartridges cannot be written from this device"},
        RefusalCase{"N64Write",
                    EmuFamily::kN64,
                    1,
                    {"write", "0", "FILE"},
                    1,
                    "N64 cartridges cannot be written from this device"},
        RefusalCase{"GbTrace",
                    EmuFamily::kGb,
                    2,
                    {"trace", "0x100"},
                    1,
                    "GB cartridges cannot be traced from this device"},
        RefusalCase{"N64Trace",
                    EmuFamily::kN64,
                    1,
                    {"trace"},
                    1,
                    "N64 cartridges cannot be traced from this device"},
        RefusalCase{"PceTraceWithoutAddress",
                    EmuFamily::kPce,
                    1,
                    {"trace"},
                    2,
                    "PCE cartridges have no reset vector here: give ADDRESS"},
        RefusalCase{"SfcParam",
                    EmuFamily::kSfc,
                    1,
                    {"param", "3"},
                    1,
                    "SFC cartridges take no parameter from this device"},
        RefusalCase{"NesWritePastSixteenBits",
                    EmuFamily::kNes,
                    1,
                    {"write", "0xFFFE", "FILE"},
                    2,
                    "NES cartridges are written below 0x10000 only (ADDRESS + size of 'FILE')"},
        RefusalCase{"GbReadPastTwentyFourBits",
                    EmuFamily::kGb,
                    2,
                    {"read", "0xFFFFFF", "2", "-o", "-"},
                    2,
                    "GB cartridges are read below 0x1000000 only"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST_F(CartrwCommand, ReadWritesExactlyTheBytesAndASummary) {
    attach_family(EmuFamily::kNes);
    EXPECT_EQ(run({"read", "0x8003", "0x100", "-o", "dump.bin"}), 0);
    // Address 0x8003 is image offset 3, and 0x100 bytes run from offset 3 to offset 0x103.
    const std::vector<std::uint8_t> want(image.begin() + 3, image.begin() + 3 + 0x100);
    EXPECT_EQ(sim_local_files()["dump.bin"], want);
    EXPECT_EQ(sim_local_files().size(), 1U);  // no temporary left
    // When the data goes to a file, standard error carries only the Init line and the size/CRC
    // summary goes to standard output.
    EXPECT_EQ(err(), "Init NES_PCB02_FW305 OK\n");
    EXPECT_EQ(out(), test_summary(want));
}

TEST_F(CartrwCommand, ReadToStandardOutputPutsTheSummaryOnStandardError) {
    attach_family(EmuFamily::kNes);
    // With "-o -", the data bytes go to standard output and the summary moves to standard error,
    // so out() stays empty.
    EXPECT_EQ(run({"read", "0x8000", "3", "-o", "-"}), 0);
    EXPECT_EQ(sim_stdout_bytes(), std::vector<std::uint8_t>(image.begin(), image.begin() + 3));
    EXPECT_EQ(out(), "");
    EXPECT_NE(err().find("\n3 bytes  CRC32 "), std::string::npos);

    sim_reset();
    attach_family(EmuFamily::kNes);
    // Marking descriptor 1 as a terminal makes the same read a usage error with status 2, and not
    // one data byte reaches it.
    sim_set_terminal(1, true);
    EXPECT_EQ(run({"read", "0x8000", "3", "-o", "-"}), 2);
    EXPECT_TRUE(sim_stdout_bytes().empty());
}

TEST_F(CartrwCommand, ForceReplacesAnExistingFile) {
    attach_family(EmuFamily::kNes);
    sim_local_files()["dump.bin"] = {9, 9};
    // The 4 new bytes replace the 2 existing ones outright, with nothing of the old content kept.
    EXPECT_EQ(run({"read", "0x8000", "4", "--force", "-o", "dump.bin"}), 0);
    EXPECT_EQ(sim_local_files()["dump.bin"],
              std::vector<std::uint8_t>(image.begin(), image.begin() + 4));
}

TEST_F(CartrwCommand, FailedOrInterruptedReadLeavesNoFile) {
    attach_family(EmuFamily::kNes);
    // Start-up's two exchanges and the first piece, then the drive is gone.
    device.faults.vanish_after = 3;
    EXPECT_EQ(run({"read", "0", "3M", "-o", "dump.bin"}), 1);
    // The failure after one completed piece still removes the partial output, so no file is left.
    EXPECT_TRUE(sim_local_files().empty());
    EXPECT_NE(err().find("cartrw: read failed at 0x100000: the device is gone (its drive D: no "
                         "longer answers): connect it again and start over\n"),
              std::string::npos)
        << err();

    sim_reset();
    attach_family(EmuFamily::kNes);
    // The interrupt flag is already set, yet one data read happens. The command therefore checks
    // for interruption after each piece, not before the first one, and exits with 130.
    sim_set_interrupted(true);
    EXPECT_EQ(run({"read", "0", "3M", "-o", "dump.bin"}), 130);
    EXPECT_TRUE(sim_local_files().empty());
    EXPECT_NE(err().find("cartrw: read interrupted\n"), std::string::npos);
    std::size_t data_reads = 0;
    for (const EmuEvent& e : device.events)
        data_reads += e.kind == EmuEvent::kRead && e.file == EmuFile::kData ? 1 : 0;
    EXPECT_EQ(data_reads, 1U);  // stopped after the first piece
}

TEST_F(CartrwCommand, WriteSendsTheBytesAndReadsThemBack) {
    attach_family(EmuFamily::kNes);
    const std::string path = ::testing::TempDir() + "cartrw_write.bin";
    // The file holds the 3 bytes 'x', 'y' and 'z', which land at 0x9000 to 0x9002.
    std::ofstream(path, std::ios::binary) << "xyz";
    EXPECT_EQ(run({"write", "0x9000", path}), 0);
    EXPECT_EQ(out(), "3 bytes written at 0x9000 and verified\n");
    EXPECT_EQ(emu_cartridge_byte(device, 0x9002), 'z');
    // The NES initialisation sends one sector, so the three write commands make four in total.
    ASSERT_EQ(device.commands.size(), 4U);  // the initialisation, then one batch of three
    // set_bytes lists the nonzero offsets as offset:hex. Bytes 4 and 5 give address 0x9002 low
    // byte first, and byte 12 is 0x7A, the 'z' that ends up at 0x9002.
    EXPECT_EQ(set_bytes(device.commands[3].bytes), "1:0E 2:05 4:02 5:90 8:01 12:7A");

    sim_reset();
    attach_family(EmuFamily::kNes);
    // --no-verify comes before the command word and only changes the summary to "(not verified)".
    EXPECT_EQ(run({"--no-verify", "write", "0x9000", path}), 0);
    EXPECT_EQ(out(), "3 bytes written at 0x9000 (not verified)\n");
    std::remove(path.c_str());

    // Once the file is removed, the same write fails with status 1 and the system's reason text.
    EXPECT_EQ(run({"write", "0x9000", path}), 1);
    // err() still holds the earlier runs' text, so the check takes it from the last "cartrw:"
    // onward.
    EXPECT_EQ(err().substr(err().rfind("cartrw:")),
              "cartrw: cannot read '" + path + "': No such file or directory\n");
}

TEST_F(CartrwCommand, InfoShowsTheDeviceAndTheHeaderReport) {
    attach_family(EmuFamily::kNes);
    EXPECT_EQ(run({"info"}), 0);
    // The lines after Firmware come from the family's header report; for NES they are the MISC
    // byte and its decoded fields.
    EXPECT_EQ(out(),
              "Drive:     D: (D:\\)\nIdentity:  NES_PCB02_FW305\nFamily:    NES\n"
              "Firmware:  305\nMISC byte: 0A\nIRQ: 0\nVRAM/CS: 0\nMirror: V\n");

    sim_reset();
    EmuConfig boot = emu_config();
    boot.bootloader = true;
    // A device in its bootloader reports a BOOT identity and no family, so info leaves out the
    // Family line.
    attach(boot);
    EXPECT_EQ(run({"info"}), 0);
    EXPECT_EQ(out(),
              "Drive:     D: (D:\\)\nIdentity:  BOOT0301\n"
              "Firmware:  bootloader (run cartfw to finish the update)\n");
    EXPECT_EQ(run({"read", "0", "1", "-o", "-"}), 1);
    EXPECT_NE(err().find("cartrw: the device on D: is in its bootloader: run cartfw to finish its "
                         "update\n"),
              std::string::npos);
    EXPECT_TRUE(device.commands.empty());
}

TEST_F(CartrwCommand, InfoFailsWhenTheHeaderReplyCannotBeRead) {
    attach_family(EmuFamily::kNes);
    // A limit of 0 lets the identity read but makes the first reply unreadable, so info prints the
    // device lines, then "read header error.", and exits 1.
    device.faults.reply_unreadable_after = 0;  // the identity still reads
    EXPECT_EQ(run({"info"}), 1);
    EXPECT_EQ(out(),
              "Drive:     D: (D:\\)\nIdentity:  NES_PCB02_FW305\nFamily:    NES\n"
              "Firmware:  305\nread header error.\n");
}

TEST_F(CartrwCommand, TraceStartsAtTheResetVector) {
    attach_family(EmuFamily::kNes);
    EXPECT_EQ(run({"trace"}), 0);
    const std::string lines = out();
    // The first line reports the vector read from 0xFFFC/0xFFFD, here 0xC000 from make_image.
    EXPECT_EQ(lines.substr(0, lines.find('\n') + 1), "Reset vector at 0xFFFC: 0xC000\n");
    EXPECT_NE(lines.find("\nC000  A9 01     LDA #$01"), std::string::npos) << lines;
    // LDA #$01 takes 2 bytes and STA $2000 takes 3, so JMP starts at 0xC000 + 2 + 3 = 0xC005.
    EXPECT_NE(lines.find("\nC005  4C 00 C0  JMP $C000"), std::string::npos) << lines;
    // The header line and the disassembly make 11 lines for this image.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 11);
}

TEST_F(CartrwCommand, ListShowsEveryDeviceAndSkipsOthers) {
    EmuDevice second;
    EmuConfig boot = emu_config();
    boot.bootloader = true;
    emu_init(second, boot);
    EmuDevice fixed;
    emu_init(fixed, emu_config());
    attach_family(EmuFamily::kSfc);
    sim_attach_device('F', &second);
    // G is attached as a non-removable drive, so the scan skips it even though a working device
    // sits there.
    sim_attach_device('G', &fixed, false);  // not removable
    EXPECT_EQ(run({"list"}), 0);
    // Listing reads only identities: neither device receives a command sector.
    EXPECT_EQ(out(),
              "D:  D:\\  SFC_PCB02_FW305  SFC, firmware 305\n"
              "F:  F:\\  BOOT0301  bootloader\n");
    EXPECT_TRUE(device.commands.empty());
    EXPECT_TRUE(second.commands.empty());

    // --drive lists that drive only.
    EXPECT_EQ(run({"list", "--drive=F"}), 0);
    // The first run's two lines are still in out(), and the third line is this run's listing of F
    // alone.
    EXPECT_EQ(out(),
              "D:  D:\\  SFC_PCB02_FW305  SFC, firmware 305\n"
              "F:  F:\\  BOOT0301  bootloader\n"
              "F:  F:\\  BOOT0301  bootloader\n");
    // Naming G directly does not make a non-removable device count; the result is status 1.
    EXPECT_EQ(run({"list", "--drive=G"}), 1);
    EXPECT_EQ(err(), "cartrw: no device on G: (G)\n");

    sim_reset();
    // With no device left after the reset, the message names the drives scanned and how to reach a
    // device mounted elsewhere.
    EXPECT_EQ(run({"list"}), 1);
    EXPECT_EQ(err(),
              "cartrw: no device found: looked in the removable drives D: to Z:; a device mounted "
              "elsewhere is used with --drive=MOUNT_POINT\n");
}

// With a second device attached, a read names the drive it used; finding
// the second asks each later drive once, and the scan's own drives not again.
TEST_F(CartrwCommand, ASecondDeviceMakesTheReadNameItsDrive) {
    EmuDevice other;
    emu_init(other, emu_config(EmuFamily::kGb, "305"));
    attach_family(EmuFamily::kNes);  // on D:, found first
    sim_attach_device('F', &other);
    EXPECT_EQ(run({"read", "0x8000", "4", "-o", "x.bin"}), 0) << err();
    EXPECT_EQ(out().substr(0, out().find('\n') + 1), "Drive:     D: (D:\\)\n");
    // The three events are a single open, read and close of F's identity, and no command sector
    // reaches F.
    EXPECT_EQ(other.events.size(), 3U);  // one identity exchange: open, read, close
    EXPECT_TRUE(other.commands.empty());

    // Alone, or named with --drive: no line.
    sim_reset();
    attach_family(EmuFamily::kNes);
    EXPECT_EQ(run({"read", "0x8000", "4", "-o", "y.bin"}), 0) << err();
    // With only D: attached, the read output has no Drive line.
    EXPECT_EQ(out().find("Drive:"), std::string::npos) << out();
}

TEST_F(CartrwCommand, DriveOptionProbesOnlyThatDrive) {
    EmuDevice other;
    emu_init(other, emu_config(EmuFamily::kGb, "305"));
    sim_attach_device('E', &other);
    attach_family(EmuFamily::kPce);  // on D:, found first by a scan
    // The drive letter is accepted in lower case with a colon. D: sees no event at all, so only
    // the named drive is probed.
    EXPECT_EQ(run({"--drive=e:", "info"}), 0);
    EXPECT_NE(out().find("Family:    GB\n"), std::string::npos);
    EXPECT_TRUE(device.events.empty());

    // F has nothing attached, so --drive F gives status 1.
    EXPECT_EQ(run({"--drive", "F", "info"}), 1);
    EXPECT_NE(err().find("cartrw: no device on F: (F)\n"), std::string::npos);
}

TEST_F(CartrwCommand, FcFlagReachesTheFc2Initialisation) {
    attach_family(EmuFamily::kFc2);
    EXPECT_EQ(run({"--fc", "param", "0x2A"}), 0);
    ASSERT_EQ(device.commands.size(), 2U);
    // FC2 initialisation is one sector, and with --fc its byte 12 is 01.
    EXPECT_EQ(set_bytes(device.commands[0].bytes), "1:0E 2:01 4:01 12:01");
    // The parameter sector carries the value in byte 12; 0x2A is the 42 that is reported back.
    EXPECT_EQ(set_bytes(device.commands[1].bytes), "1:0E 2:02 12:2A");
    EXPECT_EQ(out(), "Parameter 42 sent\n");
}

}  // namespace

// What the user is told when a file, the disk or the device fails: the
// system's reason, the side that failed, and an exit status a script can
// rely on.
struct MessageCase {
    const char* name;
    // Each placeholder is replaced at its first occurrence only, in the args and in the expected
    // message alike.
    std::vector<std::string> args;  // "$DIR" stands for a folder on disk, "$FILE" for a file
    const char* setup;              // "", "full disk", "interrupt", "taken"
    int status;
    const char* message;  // the last line on standard error
};

class CartrwMessages : public CartrwCommand, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(CartrwMessages, SayWhyWithTheirStatus) {
    const MessageCase& c = GetParam();
    attach_family(EmuFamily::kNes);
    const std::string folder = test_temp_dir();
    const std::string file = test_temp_file("messages.bin", std::string("xyz"));
    // Replaces $DIR with the test folder and $FILE with the 3-byte test file, each at most once
    // per string.
    const auto placed = [&](std::string text) {
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"$DIR", folder},
                                       std::pair<std::string, std::string>{"$FILE", file}}) {
            const std::size_t at = text.find(from);
            if (at != std::string::npos)
                text.replace(at, from.size(), to);
        }
        return text;
    };
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(placed(arg));
    const std::string setup = c.setup;
    // Each setup string selects at most one of these changes to the simulated host; an empty setup
    // changes nothing.
    if (setup == "full disk")
        sim_fail_local_writes("No space left on device");
    if (setup == "interrupt")
        sim_set_interrupted(true);
    if (setup == "taken")
        sim_local_files()["taken.bin"] = {1};
    // Printing err() on failure shows the whole run's text next to the unexpected status.
    EXPECT_EQ(run(args), c.status) << err();
    const std::string message = placed(c.message);
    const std::string said = err();
    const std::size_t last = said.rfind("cartrw:");
    // Only the text from the last "cartrw:" onward is compared. If no such prefix appears, the
    // whole of err() must equal the message. Afterwards the seeded taken.bin must be the only
    // local file, and in every other case no file may remain.
    EXPECT_EQ(last == std::string::npos ? said : said.substr(last), message + "\n");
    // Nothing is left behind but what was there.
    EXPECT_EQ(sim_local_files().size(), setup == "taken" ? 1U : 0U);
}

// WriteInterrupted shows that the reported span is inclusive: 3 bytes from 0x9000 end at 0x9002.
// ReadOntoAnExistingFile exits with 2, like a usage error, but prints no help hint.
INSTANTIATE_TEST_SUITE_P(
    Table, CartrwMessages,
    ::testing::Values(
        MessageCase{
            "CheckAFolderOfNoRom",
            {"check", "$DIR"},
            "",
            1,
            "cartrw: no ROM file found (a file is taken by its extension: .gb .gbc .sfc .smc .fig "
            ".swc .bs .z64 .v64 .n64 .pce .sgx .prg .nes; and the ROMs in .zip archives)"},
        MessageCase{"CheckAMissingFile",
                    {"check", "$DIR/no-such.gb"},
                    "",
                    1,
                    "cartrw: cannot read '$DIR/no-such.gb': No such file or directory"},
        MessageCase{"WriteAFolder",
                    {"write", "0x9000", "$DIR"},
                    "",
                    1,
                    "cartrw: '$DIR' is a folder, not a file"},
        MessageCase{"ReadIntoAMissingFolder",
                    {"read", "0x8000", "16", "-o", "nosuch/x.bin"},
                    "",
                    1,
                    "cartrw: cannot create 'nosuch/x.bin': No such file or directory"},
        MessageCase{"ReadOntoAFullDisk",
                    {"read", "0x8000", "16", "-o", "x.bin"},
                    "full disk",
                    1,
                    "cartrw: cannot write 'x.bin': No space left on device"},
        MessageCase{"ReadOntoAnExistingFile",
                    {"read", "0x8000", "16", "-o", "taken.bin"},
                    "taken",
                    2,
                    "cartrw: 'taken.bin' exists (--force replaces it)"},
        MessageCase{"ReadInterrupted",
                    {"read", "0", "3M", "-o", "x.bin"},
                    "interrupt",
                    130,
                    "cartrw: read interrupted"},
        MessageCase{"WriteInterrupted",
                    {"write", "0x9000", "$FILE"},
                    "interrupt",
                    130,
                    "cartrw: write interrupted: 3 bytes were written from 0x9000 (to 0x9002); the "
                    "rest of the cartridge is as it was"}),
    [](const ::testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.name); });

TEST_F(CartrwCommand, HelpIsPrintedWholeAndEachCommandHasItsPart) {
    // --help and -h must give the same full text; sim_reset empties out() before each one.
    for (const char* flag : {"--help", "-h"}) {
        sim_reset();
        EXPECT_EQ(run({flag}), 0);
        const std::string help = out();
        EXPECT_GT(help.size(), 1024U);  // past the size a formatted print was once cut at
        EXPECT_EQ(help.substr(0, help.find('\n')),
                  "Usage: cartrw [OPTION]... COMMAND [OPERAND]...");
        const std::string last =
            "  130  interrupted (Ctrl-C, SIGTERM): no partial file is left; an interrupted\n"
            "       write says how many bytes it wrote, and from where\n";
        ASSERT_GE(help.size(), last.size());
        // The help must end exactly with the exit-status 130 entry, which shows nothing after it
        // is cut off.
        EXPECT_EQ(help.substr(help.size() - last.size()), last) << help;
        for (const char* part :
             {"\nCommands:\n", "\nOptions:\n", "\nExit status:\n", "--drive=MOUNT_POINT",
              "--size=LENGTH        dump LENGTH bytes (at most 64 MiB)"})
            EXPECT_NE(help.find(part), std::string::npos) << part;
        // At most 80 columns; every description starts in column 27.
        std::size_t start = 0;
        // Walks the help line by line up to each newline; text after the last newline is not
        // checked.
        for (std::size_t end = help.find('\n'); end != std::string::npos;
             start = end + 1, end = help.find('\n', start)) {
            const std::string line = help.substr(start, end - start);
            EXPECT_LE(line.size(), 80U) << line;
            // A line counts as an option or command entry when it starts with two spaces, its
            // third character is '-' or a lowercase letter, a two-space gap appears before index
            // 27, and it is longer than 27 characters.
            const bool item = line.rfind("  ", 0) == 0 && line.size() > 27 &&
                              (line[2] == '-' || (line[2] >= 'a' && line[2] <= 'z')) &&
                              line.find("  ", 2) < 27;
            if (item) {
                // Index 26 must be a space and index 27 must not, so every description begins at
                // index 27.
                EXPECT_TRUE(line[26] == ' ' && line[27] != ' ') << line;
            }
        }
    }
    // "help COMMAND" and "COMMAND --help" are the same part: that command's
    // usage, its description and only the options it takes.
    sim_reset();
    EXPECT_EQ(run({"help", "dump"}), 0);
    const std::string dump = out();
    sim_reset();
    EXPECT_EQ(run({"dump", "--help"}), 0);
    // "help dump" and "dump --help" must print byte-for-byte the same text.
    EXPECT_EQ(out(), dump);
    EXPECT_EQ(dump.substr(0, dump.find('\n')), "Usage: cartrw [OPTION]... dump [-o FILE|FOLDER]");
    EXPECT_NE(dump.find("--passes=N"), std::string::npos) << dump;
    // The dump part must name --passes but not --family, and must not list the read command.
    EXPECT_EQ(dump.find("--family"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("\n  read "), std::string::npos) << dump;
    sim_reset();
    EXPECT_EQ(run({"help", "check"}), 0);
    EXPECT_NE(out().find("--family=NAME"), std::string::npos) << out();
    // check uses no device, so its help leaves out --drive, and asking for any help sends the
    // device nothing.
    EXPECT_EQ(out().find("--drive"), std::string::npos) << out();
    EXPECT_TRUE(device.events.empty());
}
