/*
 * Runs the firmware update against an emulated device and checks the exact command sequence,
 * console transcript, sleeps and final flash of each run. describe turns each recorded command
 * sector into short text ("write ADDR+LEN", "erase ADDR", "checksum ADDR" or the set-bytes form),
 * so a whole run compares as a list of strings, and flash_work builds the expected flash part for
 * a given set of rewritten blocks. Each test builds an EmuConfig, attaches it, sets any faults on
 * device.faults, then either calls run_entry or sets g_drive_letter and calls update_now directly.
 * Parameterized suites cover the three ways the device can leave the bus on reboot and a table of
 * early failures that must leave the flash untouched.
 */
#include <cstring>

#include "fixture.h"
#include "jobs/update_run.h"
#include "updater/entry.h"

namespace {

// Every full run starts with the sample notice plus a newline and ends with kPrompt, so tests
// compare against these two texts.
const std::string kNotice = std::string(kSampleFirmwareNotice) + "\n";
const std::string kPrompt = "press any key to exit.\n";
// Address of block 0; block b starts 1024 * b bytes above it, both in flash_work and in the
// masked-bytes test.
constexpr std::uint32_t kBase = 0x08004000;

// A command as the tests name it: write sectors by address and length, the
// others by the bytes they set.
std::string describe(const EmuSector& s) {
    char text[64];
    // A write is named by the address copied from bytes 3 to 6 in host byte order and a 16-bit
    // length from bytes 7 and 8, low byte first: bytes 7 = 0x00 and 8 = 0x01 give 256, so a full
    // sector at the base prints as "write 08004000+256".
    if (s.target() == 0xF0 && s.operation() == 0xE4) {
        std::uint32_t address = 0;
        std::memcpy(&address, s.bytes + 3, 4);
        std::snprintf(text, sizeof text, "write %08X+%u", address, s.bytes[7] | s.bytes[8] << 8);
        return text;
    }
    if (s.target() == 0xF0 && (s.operation() == 0xE0 || s.operation() == 0xE2)) {
        std::uint32_t address = 0;
        std::memcpy(&address, s.bytes + 3, 4);
        std::snprintf(text, sizeof text, "%s %08X", s.operation() == 0xE0 ? "erase" : "checksum",
                      address);
        // An erase or checksum whose set bytes include index 7 is printed raw instead of by
        // address, so an unexpected length in it shows up as a mismatch in the comparison.
        if (set_bytes(s.bytes).find(" 7:") != std::string::npos)
            return set_bytes(s.bytes);
        return text;
    }
    // Any other command is shown only by its set bytes, the form the constants below are written
    // in.
    return set_bytes(s.bytes);
}

// One entry per recorded command, in the order the device took them.
std::vector<std::string> described(const EmuDevice& device) {
    std::vector<std::string> out;
    for (const EmuSector& s : device.commands) out.push_back(describe(s));
    return out;
}

std::string hex(std::uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", address);
    return text;
}

// Expected texts of the commands around the flash work; FailureCase.fail_operation names a failing
// one by the byte after "2:", as 0x07, 0xFF and 0x0A in the table match kBootFlag, kReboot and
// kBegin.
const std::string kNesInit = "1:0E 2:01 4:01 12:01";
const std::string kBootFlag = "1:F0 2:07 3:42 4:4F 5:4F 6:54";
const std::string kClearFlag = "1:F0 2:07 3:FF 4:FF 5:FF 6:FF";
const std::string kReboot = "1:F0 2:FF";
const std::string kBegin = "1:F0 2:0A";
const std::string kSerial = "1:F0 2:04";

// The flash work of an update in which the blocks in `rewritten` differ.
std::vector<std::string> flash_work(const std::vector<int>& rewritten) {
    // Block 0 is checked, erased and checked again first; the loop then walks blocks 19 down to 0,
    // checking each and, only for a block in `rewritten`, erasing it, writing its four 256-byte
    // sectors and checking again. Block 19 lies at 0x08004000 + 19 * 1024 = 08008C00, with writes
    // at 08008C00, 08008D00, 08008E00 and 08008F00; with all 20 blocks the list holds 3 + 20 * 7 =
    // 143 entries.
    std::vector<std::string> out = {"checksum " + hex(kBase), "erase " + hex(kBase),
                                    "checksum " + hex(kBase)};
    for (int b = 19; b >= 0; --b) {
        const std::uint32_t address = kBase + 1024 * static_cast<std::uint32_t>(b);
        out.push_back("checksum " + hex(address));
        if (std::find(rewritten.begin(), rewritten.end(), b) == rewritten.end())
            continue;
        out.push_back("erase " + hex(address));
        for (std::uint32_t j = 0; j < 4; ++j)
            out.push_back("write " + hex(address + 256 * j) + "+256");
        out.push_back("checksum " + hex(address));
    }
    return out;
}

// The numbers 0 to 19, so flash_work(all_blocks()) describes a full rewrite.
std::vector<int> all_blocks() {
    std::vector<int> blocks;
    for (int b = 0; b < 20; ++b) blocks.push_back(b);
    return blocks;
}

// The format picks the case: erase lines use "%.4X" and update lines "%.4x", as the console prints
// them.
std::string checksum_text(const std::uint8_t* block, const char* format) {
    char text[16];
    std::snprintf(text, sizeof text, format, emu_block_checksum(block));
    return text;
}

// 1024 bytes of 0xFF built by nesting: F8 is 8 bytes, F64 eight F8s, F512 eight F64s, and two
// F512s fill one block; it stands for block 0 after its erase.
const std::uint8_t kErased[1024] = {
#define F8 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF
#define F64 F8, F8, F8, F8, F8, F8, F8, F8
#define F512 F64, F64, F64, F64, F64, F64, F64, F64
    F512, F512};

class UpdateRun : public DeviceTest {
   protected:
    // Flash content the emulator starts from, derived from the image; its blocks give the
    // checksums printed before each block is updated.
    std::vector<std::uint8_t> old_flash() const { return emu_old_flash(pristine_image()); }

    // A bool adds as 0 or 1, so n counts the events that match both kind and file.
    long count_events(EmuEvent::Kind kind, EmuFile file) const {
        long n = 0;
        for (const EmuEvent& e : device.events) n += e.kind == kind && e.file == file;
        return n;
    }

    // Compares device.flash byte for byte with the image over the whole length of the flash.
    bool flash_is_right() const {
        return std::equal(device.flash.begin(), device.flash.end(), pristine_image().begin());
    }
};

// However the device leaves the bus when it reboots (not at all, once the
// file is closed, or the moment it takes the command, so that the flush after
// the reboot's write fails), the update runs to its end in one go.
class UpdateRunLeaving : public UpdateRun, public ::testing::WithParamInterface<EmuLeave> {};

TEST_P(UpdateRunLeaving, SwitchFirstFromRevision302UpdatesEveryBlock) {
    EmuConfig config = emu_config(EmuFamily::kNes, "302");
    config.leave_on_reboot = GetParam();
    attach(config);
    const std::vector<std::uint8_t> old = old_flash();
    EXPECT_EQ(run_entry(), 0);
    // Left before the close: the drive was gone when the reboot's file was closed.
    long gone_at_close = 0;
    // Counts failed closes of any file: with kNow there are two, one for each reboot in the
    // expected command list, while the other two modes let the close finish before the device
    // leaves.
    for (const EmuEvent& e : device.events) gone_at_close += e.kind == EmuEvent::kClose && !e.ok;
    EXPECT_EQ(gone_at_close, GetParam() == EmuLeave::kNow ? 2 : 0);

    // Starting in the application costs init, boot flag and reboot, then begin and serial in the
    // bootloader; the flash work follows, and the flag is cleared before the final reboot.
    std::vector<std::string> expected = {kNesInit, kBootFlag, kReboot, kBegin, kSerial};
    for (const std::string& line : flash_work(all_blocks())) expected.push_back(line);
    expected.push_back(kClearFlag);
    expected.push_back(kReboot);
    EXPECT_EQ(described(device), expected);
    EXPECT_EQ(device.bad_sectors, 0);

    Transcript expected_console;
    expected_console
        .plain(kNotice + "Init NES_PCB02_FW302 OK\n" + "Current firmware ver is : 302\n")
        .green("Try to reboot device to bootloader\n")
        .plain("Please wait......\n")
        .green("Start update firmware.\n")
        .plain("SN:13579BDF\n")
        .plain("Erase block 0 (" + checksum_text(old.data(), "%.4X") + ").\n")
        .plain("Erase block 0 finished " + checksum_text(kErased, "%.4X") + "\n");
    // Update lines run from 19 down, each with the lowercase checksum of what the block held
    // before; the "\r" keeps the line open for the ": success" that follows.
    for (int b = 19; b >= 0; --b) {
        // Block 0 was erased before the loop.
        const std::uint8_t* before = b == 0 ? kErased : old.data() + 1024 * b;
        expected_console
            .plain("Update block " + std::to_string(b) + " (" + checksum_text(before, "%.4x") +
                   ")\r")
            .green(": success");
    }
    expected_console.green("\nUpdate firmware success.\n").plain(kPrompt);
    EXPECT_EQ(sim_console(), expected_console.str());

    // 1000 and 5000 belong to the switch to the bootloader; then one 300 follows each of the 20
    // rewritten blocks, as the bootloader-only and one-block runs below also show.
    std::vector<std::uint32_t> sleeps = {1000, 5000};
    sleeps.insert(sleeps.end(), 20, 300);
    EXPECT_EQ(sim_sleeps(), sleeps);

    EXPECT_TRUE(flash_is_right());
    EXPECT_FALSE(device.bootloader);
    EXPECT_EQ(current_image(), pristine_image());
    RecordProperty("command_writes",
                   static_cast<int>(count_events(EmuEvent::kWrite, EmuFile::kCommand)));
    RecordProperty("reply_reads", static_cast<int>(count_events(EmuEvent::kRead, EmuFile::kReply)));
    // One write per command (a block's four sectors in one), one read per reply.
    EXPECT_EQ(count_events(EmuEvent::kWrite, EmuFile::kCommand), 90);
    // The 40 are two checksum replies for each of the 20 blocks; the 90 writes are 5 commands
    // before the flash work, 3 + 20 * 4 inside it and 2 after.
    EXPECT_EQ(count_events(EmuEvent::kRead, EmuFile::kReply), 1 + 1 + 2 + 40);

    // Run again, as the user would: the device now reports the new revision.
    sim_reset();
    // Simulator and startup state are reset and the same device object is brought back and
    // attached as D:, so the second run meets the flash the first one wrote.
    startup_reset();
    emu_come_back(device);
    sim_attach_device('D', &device);
    EXPECT_EQ(run_entry(), 0);
    EXPECT_EQ(sim_console(),
              kNotice + "Init NES_PCB02_FW305 OK\n" + "Firmware not need update 305\n" + kPrompt);
}

// Gives each EmuLeave instance a readable test name; the final return is reached only by a value
// outside the three enumerators.
std::string leave_name(const ::testing::TestParamInfo<EmuLeave>& info) {
    switch (info.param) {
        case EmuLeave::kNever:
            return "Stays";
        case EmuLeave::kAfterClose:
            return "LeavesAfterClose";
        case EmuLeave::kNow:
            return "LeavesAtOnce";
    }
    return "";
}

INSTANTIATE_TEST_SUITE_P(OnReboot, UpdateRunLeaving,
                         ::testing::Values(EmuLeave::kNever, EmuLeave::kAfterClose, EmuLeave::kNow),
                         leave_name);

TEST_F(UpdateRun, UpdateNowFromTheBootloader) {
    EmuConfig config = emu_config();
    config.bootloader = true;
    attach(config);
    EXPECT_EQ(run_entry(), 0);
    std::vector<std::string> expected = {kBegin, kSerial};
    for (const std::string& line : flash_work(all_blocks())) expected.push_back(line);
    expected.push_back(kClearFlag);
    expected.push_back(kReboot);
    EXPECT_EQ(described(device), expected);
    const std::string console = sim_console();
    // rfind from position 0 can only match at the start, so this checks that the console begins
    // with the notice and the start line in their raw tagged form.
    EXPECT_EQ(console.rfind(kNotice + "[10]Start update firmware.\n[/]SN:13579BDF\n", 0), 0u)
        << console;
    EXPECT_NE(console.find("\nUpdate firmware success.\n[/]" + kPrompt), std::string::npos);
    // No switch sleeps when starting in the bootloader, only one 300 per rewritten block.
    EXPECT_EQ(sim_sleeps(), std::vector<std::uint32_t>(20, 300));
    EXPECT_TRUE(flash_is_right());
    EXPECT_FALSE(device.bootloader);
    EXPECT_EQ(device.revision, "305");
}

TEST_F(UpdateRun, SecondUpdateRewritesOnlyBlockZero) {
    EmuConfig config = emu_config();
    config.bootloader = true;
    // The flash already holds the image, so only block 0, which is always erased first, differs
    // and gets rewritten.
    config.flash = pristine_image();
    attach(config);
    // update_now skips the entry's init and prompt, so the drive letter is set by hand and only
    // the tail of the console is compared.
    g_drive_letter = 'D';
    update_now();
    std::vector<std::string> expected = {kBegin, kSerial};
    for (const std::string& line : flash_work({0})) expected.push_back(line);
    expected.push_back(kClearFlag);
    expected.push_back(kReboot);
    EXPECT_EQ(described(device), expected);

    Transcript expected_tail;
    // Blocks that already match print one green success line without a checksum.
    for (int b = 19; b >= 1; --b)
        expected_tail.green("Update block " + std::to_string(b) + " success\r");
    expected_tail.plain("Update block 0 (" + checksum_text(kErased, "%.4x") + ")\r")
        .green(": success")
        .green("\nUpdate firmware success.\n");
    const std::string tail = expected_tail.str();
    const std::string console = sim_console();
    ASSERT_GE(console.size(), tail.size());
    EXPECT_EQ(console.substr(console.size() - tail.size()), tail);
    EXPECT_EQ(sim_sleeps(), std::vector<std::uint32_t>{300});
    EXPECT_TRUE(flash_is_right());
}

TEST_F(UpdateRun, BytesOnTheWireAreTheImageMaskedWithTheSerial) {
    EmuConfig config = emu_config();
    config.bootloader = true;
    // Eight distinct bytes, so a byte masked with the wrong serial position differs from the
    // expected value.
    config.serial = {0x01, 0x80, 0x7F, 0xFE, 0x00, 0x55, 0xAA, 0xC3};
    attach(config);
    g_drive_letter = 'D';
    update_now();
    std::size_t checked = 0;
    for (const EmuSector& s : device.commands) {
        if (s.target() != 0xF0 || s.operation() != 0xE4)
            continue;
        std::uint32_t address = 0;
        std::memcpy(&address, s.bytes + 3, 4);
        // Sector data starts at byte 12 and k is the byte's offset in the image: byte 5 of the
        // write at 08004100 is k = 261 and is masked with serial[261 % 8] = serial[5] = 0x55.
        for (std::size_t i = 0; i < 256; ++i) {
            const std::size_t k = address - kBase + i;
            ASSERT_EQ(s.bytes[12 + i], pristine_image()[k] ^ config.serial[k % 8]) << "byte " << k;
            ++checked;
        }
    }
    // The count of checked bytes equals the image size, one per image byte in a full rewrite.
    EXPECT_EQ(checked, kFirmwareImageSize);
    EXPECT_EQ(current_image(), pristine_image());
}

TEST_F(UpdateRun, BlockThatNeverVerifiesStillLetsLaterBlocksRunAndEndsInFailure) {
    EmuConfig config = emu_config();
    config.bootloader = true;
    attach(config);
    // Block 7's checksum never matches, whatever is written into it.
    device.faults.never_verify_block = 7;
    g_drive_letter = 'D';
    update_now();

    // Blocks 6 to 0 were still written after block 7 failed.
    for (int b = 6; b >= 0; --b) {
        // Block 0 is exempt because after the failure it is erased again, which the checks below
        // expect.
        EXPECT_TRUE(std::equal(device.flash.begin() + 1024 * b,
                               device.flash.begin() + 1024 * (b + 1),
                               pristine_image().begin() + 1024 * b) ||
                    b == 0)
            << "block " << b;
    }
    const std::vector<std::string> commands = described(device);
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands.back(), "erase " + hex(kBase)) << "block 0 is erased again, nothing after";
    EXPECT_EQ(std::count(commands.begin(), commands.end(), kReboot), 0);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), kClearFlag), 0);
    // Block 0 ends as all 0xFF, and with no reboot or flag clear sent the device is left in the
    // bootloader.
    EXPECT_TRUE(std::equal(device.flash.begin(), device.flash.begin() + 1024, kErased));

    const std::string console = sim_console();
    EXPECT_NE(console.find("[12]\nUpdate block 7 failure\n[/]"), std::string::npos) << console;
    EXPECT_NE(console.find("Update block 6 ("), std::string::npos);
    const std::string ending = "[12]\nUpdate firmware failure.try again\n[/]";
    EXPECT_EQ(console.substr(console.size() - ending.size()), ending);
    EXPECT_EQ(console.find("Update firmware success"), std::string::npos);
    EXPECT_EQ(current_image(), pristine_image());
}

TEST_F(UpdateRun, UnreadableChecksumNeverVerifiesEvenAgainstZero) {
    EmuConfig config = emu_config();
    config.bootloader = true;
    config.flash = pristine_image();
    attach(config);
    // begin (1), serial write (2), serial read (3): every later reply fails.
    device.faults.reply_unreadable_after = 3;
    // g_firmware is global, so its checksums are saved, zeroed for this run and restored before
    // any check; with zeros expected, an unread reply taken as 0 would look like a match, which
    // must never happen.
    const FirmwareImageSet saved = g_firmware;
    std::fill(std::begin(g_firmware.checksums), std::end(g_firmware.checksums), 0);
    g_drive_letter = 'D';
    update_now();
    g_firmware = saved;

    const std::string console = sim_console();
    EXPECT_EQ(console.find("success"), std::string::npos) << console;
    // With every checksum reply unreadable, blocks from 19 down to 0 each report failure and
    // nothing is rebooted.
    EXPECT_NE(console.find("[12]\nUpdate block 19 failure\n[/]"), std::string::npos);
    EXPECT_NE(console.find("\nUpdate block 0 failure\n\nUpdate firmware failure.try again\n[/]"),
              std::string::npos);
    const std::vector<std::string> commands = described(device);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), kReboot), 0);
    EXPECT_EQ(current_image(), pristine_image());
}

// One row of the failure table: the fault fields are set on device.faults before the run and the
// rest are compared after it.
struct FailureCase {
    const char* name;
    bool bootloader;
    int fail_operation;           // command write that fails
    long reply_unreadable_after;  // -1: replies readable
    std::string console_tail;     // what the run ends with, before the prompt
    // Every sleep the run made, in order; empty when it stopped before any.
    std::vector<std::uint32_t> sleeps;
    bool boot_flag_set;      // "BOOT" on the device afterwards
    bool still_application;  // the device was not rebooted
};

class UpdateFailure : public UpdateRun, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(UpdateFailure, LeavesDeviceAndImageAsTheTableSays) {
    const FailureCase& c = GetParam();
    EmuConfig config = emu_config();
    config.bootloader = c.bootloader;
    attach(config);
    device.faults.fail_operation = c.fail_operation;
    device.faults.reply_unreadable_after = c.reply_unreadable_after;
    // Copy of the flash before the run; every row fails before any flash work, so it must come out
    // unchanged.
    const std::vector<std::uint8_t> flash_before(device.flash.begin(), device.flash.end());
    EXPECT_EQ(run_entry(), 0);

    const std::string console = sim_console();
    const std::string tail = c.console_tail + kPrompt;
    ASSERT_GE(console.size(), tail.size()) << console;
    EXPECT_EQ(console.substr(console.size() - tail.size()), tail);
    EXPECT_EQ(sim_sleeps(), c.sleeps);
    EXPECT_EQ(std::vector<std::uint8_t>(device.flash.begin(), device.flash.end()), flash_before)
        << "flash touched";
    const bool boot_flag_set = std::memcmp(device.boot_flag.data(), "BOOT", 4) == 0;
    EXPECT_EQ(boot_flag_set, c.boot_flag_set);
    EXPECT_EQ(!device.bootloader, c.still_application);
    EXPECT_EQ(current_image(), pristine_image());
    // No erase or write command may appear at all, while checksum commands are not excluded.
    for (const EmuSector& s : device.commands) {
        EXPECT_FALSE(s.target() == 0xF0 && (s.operation() == 0xE0 || s.operation() == 0xE4))
            << "flash work after a failure: " << describe(s);
    }
}

// Columns: name, start in the bootloader, failing command write, replies
// unreadable after N exchanges, how the run ends, sleeps, "BOOT" left in the
// boot flag, still running the application.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, UpdateFailure,
    ::testing::Values(
        FailureCase{"BootFlagNotSent", false, 0x07, -1,
                    "[12]set bootloader error.\n[/]", {}, false, true},
        FailureCase{"RebootNotSent", false, 0xFF, -1,
                    "[12]set reboot error.\n[/]", {1000}, true, true},
        FailureCase{"BeginUpdateNotSent", true, 0x0A, -1,
                    "[10]Start update firmware.\n[/][12]update init error.\n[/]", {}, false, false},
        FailureCase{"SerialNotRead", true, -1, 0,
                    "[10]Start update firmware.\n[/][12]read serial number error.\n[/]", {}, false, false},
        FailureCase{"SerialNotReadAfterSwitch", false, -1, 0,
                    "[10]Start update firmware.\n[/][12]read serial number error.\n[/]", {1000, 5000}, true, false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on });

}  // namespace
