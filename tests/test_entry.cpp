/*
 * Tests for the updater entry: how a device identity is sorted into an Outcome and its revision
 * read, how revision text is parsed, how console messages cap their length, and what a whole
 * run_entry prints for each kind of device. Every run prints the sample firmware notice first and
 * the exit prompt last, and reads one key. Identities come either from an attached device or from
 * a simulated reply file, so the classification and the printing are both checked against raw
 * identity bytes.
 */
#include <cstring>

#include "fixture.h"
#include "host/std_print.h"
#include "updater/entry.h"

namespace {

// Every run's console output starts with this notice.
const std::string kNotice = std::string(kSampleFirmwareNotice) + "\n";
// The prompt ends every run's console output, and the run then waits for a single key.
const std::string kPrompt = "press any key to exit.\n";

struct ClassifyCase {
    const char* name;
    const char* identity;  // up to 16 bytes
    Outcome outcome;
    int revision;  // checked for the two NES outcomes
};

class Classify : public DeviceTest, public ::testing::WithParamInterface<ClassifyCase> {};

TEST_P(Classify, FollowsTheTableTopToBottom) {
    const ClassifyCase& c = GetParam();
    // The text is copied without its terminator, and the empty case copies nothing at all.
    std::memcpy(g_device_identity.bytes, c.identity, std::strlen(c.identity));
    int revision = -1;
    EXPECT_EQ(classify_identity(&revision), c.outcome);
    // The revision is checked only for the two outcomes that carry one.
    if (c.outcome == Outcome::kOldFirmware || c.outcome == Outcome::kCurrent) {
        EXPECT_EQ(revision, c.revision);
    }
}

// Only the NES_PCB02_FW prefix with a revision of at least 302 is accepted: 302 and 303 are old,
// and 304 or more is current. NonDigitAfter3 shows that parsing stops at the first non-digit,
// giving 3, which is still classed as old, while 299 is refused. Of the two bootloader identities,
// only BOOT0301 is taken. A matching revision under another prefix is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, Classify,
    ::testing::Values(ClassifyCase{"Rev302", "NES_PCB02_FW302", Outcome::kOldFirmware, 302},
                      ClassifyCase{"Rev303", "NES_PCB02_FW303", Outcome::kOldFirmware, 303},
                      ClassifyCase{"Rev304", "NES_PCB02_FW304", Outcome::kCurrent, 304},
                      ClassifyCase{"Rev310", "NES_PCB02_FW310", Outcome::kCurrent, 310},
                      ClassifyCase{"Rev3999", "NES_PCB02_FW3999", Outcome::kCurrent, 3999},
                      ClassifyCase{"Rev299", "NES_PCB02_FW299", Outcome::kNotSupported, 0},
                      ClassifyCase{"NonDigitAfter3", "NES_PCB02_FW3x1", Outcome::kOldFirmware, 3},
                      ClassifyCase{"Bootloader", "BOOT0301", Outcome::kBootloader, 0},
                      ClassifyCase{"BootloaderOtherVersion", "BOOT0302", Outcome::kNotSupported, 0},
                      ClassifyCase{"OtherFamily", "GBX_PCB02_FW302", Outcome::kNotSupported, 0},
                      ClassifyCase{"Fc2SameRevision", "FC2_PCB02_FW302", Outcome::kNotSupported, 0},
                      ClassifyCase{"NoDevice", "", Outcome::kNotSupported, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct ParseCase {
    const char* text;
    int value;
};

TEST(ParseRevision, ReadsLikeTheStandardDecimalConversion) {
    // Leading whitespace is skipped, a sign is honoured, and trailing text is ignored. Empty or
    // non-numeric text gives 0, and values out of range clamp to the int limits.
    const ParseCase cases[] = {{"302", 302},
                               {"  42x", 42},
                               {"-7", -7},
                               {"+15", 15},
                               {"", 0},
                               {"x3", 0},
                               {"99999999999", 2147483647},
                               {"-99999999999", -2147483647 - 1},
                               {"\t\n 8", 8}};
    for (const ParseCase& c : cases) {
        EXPECT_EQ(parse_revision(c.text), c.value) << '"' << c.text << '"';
    }
}

// The standard formatted print prints a long text whole; the console
// messages keep their fixed buffer, and a text cut there says so at its end.
TEST(Printing, LongTextsArePrintedWholeAndACutMessageIsMarked) {
    sim_reset();
    const std::string text(3000, 'x');
    // 3002 is the 3000 x characters plus the '.' and the newline, all printed.
    EXPECT_EQ(print_std("%s.\n", text.c_str()), 3002);
    EXPECT_EQ(sim_console(), text + ".\n");

    sim_reset();
    // The message is cut to 1023 characters, and the shown text ends with the cut mark just before
    // the closing tag.
    EXPECT_EQ(print_error("%s", text.c_str()), 1023);
    const std::string shown = sim_console();
    const std::string mark = " [cut]\n[/]";
    ASSERT_GT(shown.size(), mark.size());
    EXPECT_EQ(shown.substr(shown.size() - mark.size()), mark) << shown.substr(shown.size() - 40);

    sim_reset();
    const std::string fits(1023, 'y');
    // Exactly 1023 characters fit, so the message is wrapped in its tags with no cut mark.
    EXPECT_EQ(print_success("%s", fits.c_str()), 1023);
    EXPECT_EQ(sim_console(), "[10]" + fits + "[/]");
}

class EntryRun : public DeviceTest {};

TEST_F(EntryRun, NoDevicePrintsAnEmptyIdentity) {
    EXPECT_EQ(run_entry(), 0);
    // With no identity, the empty text leaves two spaces between "Device" and "not support".
    EXPECT_EQ(sim_console(), kNotice + "Device  not support\n" + kPrompt);
    EXPECT_EQ(sim_char_reads(), 1);
    EXPECT_EQ(sim_starts(), 1);
}

TEST_F(EntryRun, UnsupportedFamilyIsInitialisedThenRefused) {
    // The identity is echoed in an Init line before the refusal, so the device was initialised
    // first.
    attach(emu_config(EmuFamily::kGb, "302"));
    EXPECT_EQ(run_entry(), 0);
    EXPECT_EQ(sim_console(), kNotice + "Init GBX_PCB02_FW302 OK\n" +
                                 "Device GBX_PCB02_FW302 not support\n" + kPrompt);
    EXPECT_EQ(sim_char_reads(), 1);
}

TEST_F(EntryRun, CurrentNesFirmwareNeedsNoUpdate) {
    attach(emu_config(EmuFamily::kNes, "304"));
    EXPECT_EQ(run_entry(), 0);
    EXPECT_EQ(sim_console(),
              kNotice + "Init NES_PCB02_FW304 OK\n" + "Firmware not need update 304\n" + kPrompt);
    // The single command sent has its nonzero bytes listed by index, and no sleep was needed.
    EXPECT_EQ(command_list(device), (std::vector<std::string>{"1:0E 2:01 4:01 12:01"}));
    EXPECT_TRUE(sim_sleeps().empty());
    EXPECT_EQ(sim_char_reads(), 1);
}

TEST_F(EntryRun, UnreadableIdentityCountsAsNoDevice) {
    attach(emu_config());
    emu_vanish(device);
    EXPECT_EQ(run_entry(), 0);
    EXPECT_EQ(sim_console(), kNotice + "Device  not support\n" + kPrompt);
}

// A drive whose reply file holds `identity` at 0x8000, as a hostile or
// broken device could present it.
struct ShownCase {
    const char* name;
    std::string identity;  // up to 16 bytes
    std::string shown;     // what the run prints before the prompt
};

class IdentityOnConsole : public DeviceTest, public ::testing::WithParamInterface<ShownCase> {};

TEST_P(IdentityOnConsole, ShowsOnlyPrintableBytes) {
    const ShownCase& c = GetParam();
    // The file reaches 2048 bytes past the identity offset, so the read there finds a full block.
    std::vector<std::uint8_t> reply(kIdentityOffset + 2048, 0);
    std::copy(c.identity.begin(), c.identity.end(), reply.begin() + kIdentityOffset);
    sim_add_drive('D', true);
    sim_put_file('D', "K-PORTAL.DMP", reply);
    EXPECT_EQ(run_entry(), 0);
    EXPECT_EQ(sim_console(), kNotice + c.shown + kPrompt);
}

// Each escape, BEL, byte of 0x7F or above, and delete is shown as '?', while printable '~' is
// kept. Output stops at the first zero byte. A known prefix still gets its Init line even when
// escapes follow it, and sixteen printable bytes are shown whole.
INSTANTIATE_TEST_SUITE_P(
    Table, IdentityOnConsole,
    ::testing::Values(ShownCase{"TitleAndClearSequences", "\x1b]0;owned\x07\x1b[2J",
                                "Device ?]0;owned??[2J not support\n"},
                      ShownCase{"KnownTagThenEscape", "NES_PCB02_FW\x1b[2J",
                                "Init NES_PCB02_FW?[2J OK\nDevice NES_PCB02_FW?[2J not support\n"},
                      ShownCase{"EightBitControlsAndDelete",
                                std::string("GBX_PCB02_FW\x9b\xff\x7f~", 16),
                                "Init GBX_PCB02_FW???~ OK\nDevice GBX_PCB02_FW???~ not support\n"},
                      ShownCase{"NothingAfterAZeroByte", std::string("AB\0\x1b[2J", 6),
                                "Device AB not support\n"},
                      ShownCase{"SixteenPrintableBytes", "PCE_PCB02_FW1234",
                                "Init PCE_PCB02_FW1234 OK\nDevice PCE_PCB02_FW1234 not support\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
