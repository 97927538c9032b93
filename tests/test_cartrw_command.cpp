// The cartridge command as a user meets it, on the simulated host: exit
// status, what goes to standard output and standard error, what reaches the
// device, and the output-file rules.
#include <cstdio>
#include <fstream>

#include "cartridge/digest.h"
#include "cartrw_fixture.h"

namespace {

class CartrwCommand : public CartrwTest {
   protected:
    void attach_family(EmuFamily family, const std::string& revision = "305") {
        EmuConfig config = emu_config(family, revision);
        config.cartridge = image;
        config.cartridge_address = 0x8000;
        attach(config);
    }

    // Command sectors after the family's initialisation.
    std::size_t commands_after_init(std::size_t init_sectors) const {
        return device.commands.size() - init_sectors;
    }

    std::vector<std::uint8_t> image = make_image();

    static std::vector<std::uint8_t> make_image() {
        std::vector<std::uint8_t> bytes(0x8000);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 13 + (i >> 9));
        // Reset code at 0xC000: LDA #$01, STA $2000, JMP $C000.
        const std::uint8_t code[] = {0xA9, 0x01, 0x8D, 0x00, 0x20, 0x4C, 0x00, 0xC0};
        std::copy(std::begin(code), std::end(code), bytes.begin() + 0x4000);
        bytes[0x7FFC] = 0x00;
        bytes[0x7FFD] = 0xC0;
        return bytes;
    }
};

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
    sim_local_files()["taken.bin"] = {1, 2, 3};
    sim_local_files()["folder/"] = {};
    EXPECT_EQ(run(c.args), 2);
    EXPECT_EQ(err(), std::string("cartrw: ") + c.message + "\nTry 'cartrw --help'.\n");
    EXPECT_TRUE(device.events.empty());
    EXPECT_EQ(out(), "");
    EXPECT_EQ(sim_local_files().size(), 2U);
    EXPECT_EQ(sim_local_files()["taken.bin"], (std::vector<std::uint8_t>{1, 2, 3}));
}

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
        UsageCase{"ReadOntoAnExistingFile",
                  {"read", "0", "16", "-o", "taken.bin"},
                  "'taken.bin' exists (--force replaces it)"},
        UsageCase{"OntoAFolderEvenWithForce",
                  {"read", "0", "16", "-f", "-o", "folder/"},
                  "'folder/' is not a regular file (for a device or a pipe use -o -)"},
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
                  "invalid --size '0' (1 or more, decimal or 0x hex, optionally ending in K or M)"},
        UsageCase{
            "DumpSizeOverSixtyFourMiB",
            {"dump", "--size=65M"},
            "invalid --size '65M' (1 or more, decimal or 0x hex, optionally ending in K or M)"},
        UsageCase{"DumpOntoAnExistingFile",
                  {"dump", "-o", "taken.bin"},
                  "'taken.bin' exists (--force replaces it)"},
        UsageCase{"TraceAboveFF00",
                  {"trace", "0xFF01"},
                  "ADDRESS 0xFF01 is above 0xFF00 (the 256 bytes traced end at 0x10000)"},
        UsageCase{"ParamAbove255", {"param", "256"}, "VALUE must be 0 to 255"},
        UsageCase{"ParamMissing", {"param"}, "param needs VALUE"},
        UsageCase{"DriveThatIsNone", {"--drive=12", "info"}, "'12' is not a drive"}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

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
    const std::string path = ::testing::TempDir() + "cartrw_refusal_" + c.name + ".bin";
    std::ofstream(path, std::ios::binary) << "abc";
    std::vector<std::string> args = c.args;
    for (std::string& arg : args) {
        if (arg == "FILE")
            arg = path;
    }
    std::string message = c.message;
    if (const std::size_t at = message.find("'FILE'"); at != std::string::npos)
        message.replace(at + 1, 4, path);
    EXPECT_EQ(run(args), c.status);
    EXPECT_EQ(commands_after_init(c.init_sectors), 0U);
    EXPECT_EQ(err(), std::string("Init ") + identity_display_text() + " OK\ncartrw: " + message +
                         (c.status == 2 ? "\nTry 'cartrw --help'.\n" : "\n"));
    EXPECT_EQ(out(), "");
    EXPECT_EQ(out().find("please init"), std::string::npos);
    std::remove(path.c_str());
}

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
    const std::vector<std::uint8_t> want(image.begin() + 3, image.begin() + 3 + 0x100);
    EXPECT_EQ(sim_local_files()["dump.bin"], want);
    EXPECT_EQ(sim_local_files().size(), 1U);  // no temporary left
    EXPECT_EQ(err(), "Init NES_PCB02_FW305 OK\n");
    Crc32 crc;
    crc32_update(crc, want.data(), want.size());
    Sha1 sha;
    sha1_update(sha, want.data(), want.size());
    char sha_hex[41];
    sha1_final(sha, sha_hex);
    char crc_hex[9];
    std::snprintf(crc_hex, sizeof crc_hex, "%08x", crc32_final(crc));
    EXPECT_EQ(out(), std::string("256 bytes  CRC32 ") + crc_hex + "  SHA-1 " + sha_hex + "\n");
}

TEST_F(CartrwCommand, ReadToStandardOutputPutsTheSummaryOnStandardError) {
    attach_family(EmuFamily::kNes);
    EXPECT_EQ(run({"read", "0x8000", "3", "-o", "-"}), 0);
    EXPECT_EQ(sim_stdout_bytes(), std::vector<std::uint8_t>(image.begin(), image.begin() + 3));
    EXPECT_EQ(out(), "");
    EXPECT_NE(err().find("\n3 bytes  CRC32 "), std::string::npos);

    sim_reset();
    attach_family(EmuFamily::kNes);
    sim_set_terminal(1, true);
    EXPECT_EQ(run({"read", "0x8000", "3", "-o", "-"}), 2);
    EXPECT_TRUE(sim_stdout_bytes().empty());
}

TEST_F(CartrwCommand, ForceReplacesAnExistingFile) {
    attach_family(EmuFamily::kNes);
    sim_local_files()["dump.bin"] = {9, 9};
    EXPECT_EQ(run({"read", "0x8000", "4", "--force", "-o", "dump.bin"}), 0);
    EXPECT_EQ(sim_local_files()["dump.bin"],
              std::vector<std::uint8_t>(image.begin(), image.begin() + 4));
}

TEST_F(CartrwCommand, FailedOrInterruptedReadLeavesNoFile) {
    attach_family(EmuFamily::kNes);
    // Start-up's two exchanges and the first piece, then the drive is gone.
    device.faults.vanish_after = 3;
    EXPECT_EQ(run({"read", "0", "3M", "-o", "dump.bin"}), 1);
    EXPECT_TRUE(sim_local_files().empty());
    EXPECT_NE(err().find("cartrw: read failed at 0x100000: the device took 0 of 1048576 bytes\n"),
              std::string::npos)
        << err();

    sim_reset();
    attach_family(EmuFamily::kNes);
    sim_set_interrupted(true);
    EXPECT_EQ(run({"read", "0", "3M", "-o", "dump.bin"}), 1);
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
    std::ofstream(path, std::ios::binary) << "xyz";
    EXPECT_EQ(run({"write", "0x9000", path}), 0);
    EXPECT_EQ(out(), "3 bytes written at 0x9000 and verified\n");
    EXPECT_EQ(emu_cartridge_byte(device, 0x9002), 'z');
    ASSERT_EQ(device.commands.size(), 4U);  // the initialisation, then one batch of three
    EXPECT_EQ(set_bytes(device.commands[3].bytes), "1:0E 2:05 4:02 5:90 8:01 12:7A");

    sim_reset();
    attach_family(EmuFamily::kNes);
    EXPECT_EQ(run({"--no-verify", "write", "0x9000", path}), 0);
    EXPECT_EQ(out(), "3 bytes written at 0x9000 (not verified)\n");
    std::remove(path.c_str());

    EXPECT_EQ(run({"write", "0x9000", path}), 1);
    EXPECT_EQ(err().substr(err().rfind("cartrw:")), "cartrw: cannot read '" + path + "'\n");
}

TEST_F(CartrwCommand, InfoShowsTheDeviceAndTheHeaderReport) {
    attach_family(EmuFamily::kNes);
    EXPECT_EQ(run({"info"}), 0);
    EXPECT_EQ(out(),
              "Drive:     D: (D:\\)\nIdentity:  NES_PCB02_FW305\nFamily:    NES\n"
              "Firmware:  305\nMISC byte: 0A\nIRQ: 0\nVRAM/CS: 0\nMirror: V\n");

    sim_reset();
    EmuConfig boot = emu_config();
    boot.bootloader = true;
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
    EXPECT_EQ(lines.substr(0, lines.find('\n') + 1), "Reset vector at 0xFFFC: 0xC000\n");
    EXPECT_NE(lines.find("\nC000  A9 01     LDA #$01"), std::string::npos) << lines;
    EXPECT_NE(lines.find("\nC005  4C 00 C0  JMP $C000"), std::string::npos) << lines;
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
    sim_attach_device('G', &fixed, false);  // not removable
    EXPECT_EQ(run({"list"}), 0);
    EXPECT_EQ(out(),
              "D:  D:\\  SFC_PCB02_FW305  SFC, firmware 305\n"
              "F:  F:\\  BOOT0301  bootloader\n");
    EXPECT_TRUE(device.commands.empty());
    EXPECT_TRUE(second.commands.empty());

    sim_reset();
    EXPECT_EQ(run({"list"}), 1);
    EXPECT_EQ(err(), "cartrw: no device found\n");
}

TEST_F(CartrwCommand, DriveOptionProbesOnlyThatDrive) {
    EmuDevice other;
    emu_init(other, emu_config(EmuFamily::kGb, "305"));
    sim_attach_device('E', &other);
    attach_family(EmuFamily::kPce);  // on D:, found first by a scan
    EXPECT_EQ(run({"--drive=e:", "info"}), 0);
    EXPECT_NE(out().find("Family:    GB\n"), std::string::npos);
    EXPECT_TRUE(device.events.empty());

    EXPECT_EQ(run({"--drive", "F", "info"}), 1);
    EXPECT_NE(err().find("cartrw: no device on F: (F)\n"), std::string::npos);
}

TEST_F(CartrwCommand, FcFlagReachesTheFc2Initialisation) {
    attach_family(EmuFamily::kFc2);
    EXPECT_EQ(run({"--fc", "param", "0x2A"}), 0);
    ASSERT_EQ(device.commands.size(), 2U);
    EXPECT_EQ(set_bytes(device.commands[0].bytes), "1:0E 2:01 4:01 12:01");
    EXPECT_EQ(set_bytes(device.commands[1].bytes), "1:0E 2:02 12:2A");
    EXPECT_EQ(out(), "Parameter 42 sent\n");
}

}  // namespace
