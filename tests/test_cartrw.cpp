// The cartridge command's building blocks: operand parsing, the read plan
// that meets the device's alignment rule, the check values, and reads and
// writes of any size through the installed operations against the emulator.
#include <cstring>
#include <numeric>

#include "cartridge/digest.h"
#include "cartrw/progress.h"
#include "fixture.h"
#include "host/host.h"
#include "jobs/cartridge_io.h"

// Plans print as "{0xADDRESS, 0xCOUNT, 0xSKIP, 0xKEEP}" in failures.
void PrintTo(const ReadPiece& p, std::ostream* out) {
    *out << "{0x" << std::hex << p.address << ", 0x" << p.count << ", 0x" << p.skip << ", 0x"
         << p.keep << "}";
}

namespace {

// ----- operands

struct OperandCase {
    const char* text;
    // Chooses the rules: an address fits 32 bits and takes no suffix, a length takes K or M and
    // may reach 4 GiB, and a plain value takes no suffix.
    OperandKind kind;
    bool ok;
    // Compared only when ok is true; a refused case's value is not used.
    std::uint64_t value;
};

class Operand : public ::testing::TestWithParam<OperandCase> {};

TEST_P(Operand, ParsesOrRefuses) {
    const OperandCase& c = GetParam();
    // A sentinel: a refused parse must leave the output untouched, so the second check expects
    // 12345 whenever ok is false.
    std::uint64_t value = 12345;
    EXPECT_EQ(parse_operand(c.text, c.kind, &value), c.ok) << "'" << c.text << "'";
    EXPECT_EQ(value, c.ok ? c.value : 12345U) << "'" << c.text << "'";
}

// Short names keep each table row on one line.
constexpr OperandKind kA = OperandKind::kAddress;
constexpr OperandKind kL = OperandKind::kLength;
constexpr OperandKind kV = OperandKind::kValue;

// Limits come in pairs: 0xFFFFFFFF and 4294967295 are the largest address, and one more in either
// base is refused. 4096M is exactly 0x100000000, the largest length, and 4097M is refused. "0x10K"
// shows that a suffix multiplies a hex number: 16 × 1024 = 16384. Signs, blanks, fractions,
// doubled or unknown suffixes, and a bare prefix or suffix are refused.
INSTANTIATE_TEST_SUITE_P(
    Table, Operand,
    ::testing::Values(OperandCase{"0", kA, true, 0}, OperandCase{"32768", kA, true, 32768},
                      OperandCase{"0x8000", kA, true, 0x8000}, OperandCase{"0X1f", kA, true, 0x1F},
                      OperandCase{"0xFFFFFFFF", kA, true, 0xFFFFFFFFU},
                      OperandCase{"4294967295", kA, true, 0xFFFFFFFFU},
                      OperandCase{"4294967296", kA, false, 0},
                      OperandCase{"0x100000000", kA, false, 0},
                      OperandCase{"16K", kA, false, 0},  // no suffix on an address
                      OperandCase{"16K", kL, true, 16384}, OperandCase{"16k", kL, true, 16384},
                      OperandCase{"2M", kL, true, 2097152}, OperandCase{"0x10K", kL, true, 16384},
                      OperandCase{"4096M", kL, true, 0x100000000ULL},
                      OperandCase{"4097M", kL, false, 0},
                      OperandCase{"0x100000000", kL, true, 0x100000000ULL},
                      OperandCase{"18446744073709551615", kL, false, 0},
                      OperandCase{"99999999999999999999999", kA, false, 0},
                      OperandCase{"", kA, false, 0}, OperandCase{"0x", kA, false, 0},
                      OperandCase{"K", kL, false, 0}, OperandCase{"M", kL, false, 0},
                      OperandCase{"-1", kA, false, 0}, OperandCase{"+1", kA, false, 0},
                      OperandCase{" 1", kA, false, 0}, OperandCase{"1 ", kA, false, 0},
                      OperandCase{"1.5", kL, false, 0}, OperandCase{"12Q", kL, false, 0},
                      OperandCase{"1KK", kL, false, 0}, OperandCase{"0x1G", kA, false, 0},
                      OperandCase{"5", kV, true, 5}, OperandCase{"1K", kV, false, 0}));

// ----- the read plan

struct PlanCase {
    const char* name;
    std::uint32_t address;
    // 64-bit, so that a length running exactly to the top of the 32-bit address space can be
    // given.
    std::uint64_t length;
    // Largest count one piece may have; a chunk that is not a multiple of 1024 gives no pieces at
    // all.
    std::uint32_t chunk;
    // An address no piece may straddle; 0 means none.
    std::uint32_t split;
    // Each piece is {address, count, skip, keep}: the device reads count bytes from address, and
    // the bytes from skip to skip + keep are the ones asked for.
    std::vector<ReadPiece> pieces;
};

class Plan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(Plan, AlignsSplitsAndTrims) {
    const PlanCase& c = GetParam();
    // Pieces compare as a whole vector, so both their order and their number matter.
    EXPECT_EQ(plan_reads(c.address, c.length, c.chunk, c.split), c.pieces);
}

constexpr std::uint32_t kMiB = 1U << 20;

// Worked example, LargeUnaligned: 2 MiB from 0x10 starts at the aligned 0 and keeps MiB − 0x10 of
// the first MiB, then all of the next. It reads 0x200 at 2 MiB to keep the last 0x10, so the kept
// bytes add up to 2 MiB. ResetVector starts at the 1024 boundary 0xFC00, and its bytes lie past
// the first 512, so it gives count 1024 and skip 0x3FC. An empty plan stands for nothing asked, a
// range past 2^32, or a bad chunk.
INSTANTIATE_TEST_SUITE_P(
    Table, Plan,
    ::testing::Values(
        PlanCase{"SmallAligned", 0, 100, kMiB, 0, {{0, 512, 0, 100}}},
        PlanCase{"SmallUnaligned", 0x8003, 5, kMiB, 0, {{0x8000, 512, 3, 5}}},
        // Past the first 512 bytes: a count of 1024 from a 1024 boundary.
        PlanCase{"CrossesA512Line", 0x81FE, 4, kMiB, 0, {{0x8000, 1024, 0x1FE, 4}}},
        PlanCase{"ResetVector", 0xFFFC, 2, kMiB, 0, {{0xFC00, 1024, 0x3FC, 2}}},
        PlanCase{"LargeAligned",
                 0,
                 3 * kMiB,
                 kMiB,
                 0,
                 {{0, kMiB, 0, kMiB}, {kMiB, kMiB, 0, kMiB}, {2 * kMiB, kMiB, 0, kMiB}}},
        PlanCase{"LargeUnaligned",
                 0x10,
                 2 * kMiB,
                 kMiB,
                 0,
                 {{0, kMiB, 0x10, kMiB - 0x10}, {kMiB, kMiB, 0, kMiB}, {2 * kMiB, 0x200, 0, 0x10}}},
        PlanCase{"SplitAtTheSfcLine",
                 0x7FFF00,
                 0x200,
                 kMiB,
                 0x800000,
                 {{0x7FFC00, 0x400, 0x300, 0x100}, {0x800000, 0x200, 0, 0x100}}},
        PlanCase{"ChunkEndingOnTheLineIsNotSplitAgain",
                 0x700000,
                 2 * kMiB,
                 kMiB,
                 0x800000,
                 {{0x700000, kMiB, 0, kMiB}, {0x800000, kMiB, 0, kMiB}}},
        PlanCase{"UnalignedChunksMeetTheLine",
                 0x7FF800,
                 kMiB,
                 kMiB,
                 0x800000,
                 {{0x7FF800, 0x800, 0, 0x800}, {0x800000, kMiB - 0x800, 0, kMiB - 0x800}}},
        PlanCase{"EndsAtTheTopOfTheAddressSpace",
                 0xFFFFFF00U,
                 0x100,
                 kMiB,
                 0,
                 {{0xFFFFFC00U, 0x400, 0x300, 0x100}}},
        PlanCase{"Nothing", 0x8000, 0, kMiB, 0, {}},
        PlanCase{"PastTheAddressSpace", 0xFFFFFF00U, 0x101, kMiB, 0, {}},
        PlanCase{"ChunkNotAMultipleOf1024", 0, 4096, 1000, 0, {}}),
    [](const ::testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

// Every plan, over a grid of addresses and lengths, keeps the device's rule
// and hands over exactly the bytes asked for, in order.
TEST(PlanGrid, EveryPieceKeepsTheRuleAndTheBytesAreExact) {
    // Addresses on and beside the 512 and 1024 boundaries, around the 0x800000 line, and near the
    // top of the 32-bit space.
    const std::uint32_t addresses[] = {0,        1,          511,        512,      1023,
                                       1024,     0x7FFFFF,   0x7FFC01,   0x800000, 0x8001FF,
                                       0xFFFFFF, 0x10000000, 0xFFFFF000U};
    // Lengths on and beside 512 and 1024, plus lengths that span many chunks, such as 3000000.
    const std::uint64_t lengths[] = {1, 2, 511, 512, 513, 1023, 1024, 1025, 4096, 65537, 3000000};
    const std::uint32_t chunks[] = {1024, 4096, kMiB};
    for (std::uint32_t address : addresses) {
        for (std::uint64_t length : lengths) {
            // Ranges ending past 2^32 get no pieces, so their kept total could never match;
            // PastTheAddressSpace covers them instead.
            if (address + length > 0x100000000ULL)
                continue;
            for (std::uint32_t chunk : chunks) {
                for (std::uint32_t split : {0U, 0x800000U}) {
                    const auto pieces = plan_reads(address, length, chunk, split);
                    // 64-bit, so it can reach 2^32 when a range ends at the top of the address
                    // space.
                    std::uint64_t next = address;  // next requested byte
                    std::uint64_t kept = 0;
                    for (std::size_t i = 0; i < pieces.size(); ++i) {
                        const ReadPiece& p = pieces[i];
                        SCOPED_TRACE(::testing::Message()
                                     << std::hex << "address 0x" << address << " length 0x"
                                     << length << " chunk 0x" << chunk << " piece " << i);
                        ASSERT_LE(p.count, chunk);
                        // Pieces under 1024 bytes are not held to the alignment rule here.
                        if (p.count >= 1024) {
                            ASSERT_EQ(p.address % 1024, 0U);
                            ASSERT_EQ(p.count % 512, 0U);
                        }
                        ASSERT_LE(p.skip + p.keep, p.count);
                        // Each piece's kept bytes start where the previous piece's ended: no gap,
                        // no overlap, and the pieces come in address order.
                        ASSERT_EQ(p.address + p.skip, next);
                        if (split != 0) {
                            // No piece may begin below the line and end above it; ending exactly
                            // on it is allowed.
                            ASSERT_FALSE(p.address < split && p.address + p.count > split);
                        }
                        next += p.keep;
                        kept += p.keep;
                    }
                    // Together with the continuity check above, this proves the plan hands over
                    // exactly the requested bytes.
                    ASSERT_EQ(kept, length);
                }
            }
        }
    }
}

// ----- check values

// The four check values of `text`, fed to the code `piece` bytes at a time.
Digests digests_in_pieces(const std::string& text, std::size_t piece) {
    // digest_begin, any number of updates, then digest_end; the state carries partial blocks from
    // one call to the next.
    Digesting state;
    digest_begin(state);
    // The last piece is shorter when the text size is not a multiple of piece: 56 bytes at 55
    // gives 55, then 1.
    for (std::size_t at = 0; at < text.size(); at += piece) {
        const std::size_t n = std::min(piece, text.size() - at);
        digest_update(state, reinterpret_cast<const std::uint8_t*>(text.data()) + at, n);
    }
    return digest_end(state);
}

// The published test vectors: RFC 1321 (MD5), FIPS 180 (SHA-1, SHA-256),
// and CRC-32's check value ("123456789").
struct DigestVector {
    const char* name;
    std::string text;
    // Expected values; the three hashes are lowercase hex strings, compared through digest_hex.
    std::uint32_t crc32;
    const char* md5;
    const char* sha1;
    const char* sha256;
};

class DigestVectors : public ::testing::TestWithParam<DigestVector> {};

TEST_P(DigestVectors, MatchThePublishedValuesWhateverThePieces) {
    const DigestVector& v = GetParam();
    // MD5, SHA-1 and SHA-256 work on 64-byte blocks, and 55 bytes is the longest tail whose
    // padding fits its block. Sizes 55, 56, 63, 64 and 65 put piece ends on each side of those
    // edges. 1 << 20 takes every text except the million bytes in a single call.
    for (std::size_t piece : {1U, 3U, 55U, 56U, 63U, 64U, 65U, 1000U, 1U << 20}) {
        if (piece == 1 && v.text.size() > 100000)
            continue;  // a million calls tell no more than three bytes at a time
        const Digests d = digests_in_pieces(v.text, piece);
        EXPECT_EQ(d.crc32, v.crc32) << piece;
        EXPECT_EQ(digest_hex(d.md5), v.md5) << piece;
        EXPECT_EQ(digest_hex(d.sha1), v.sha1) << piece;
        EXPECT_EQ(digest_hex(d.sha256), v.sha256) << piece;
    }
    // The one-shot helpers must give the same values as the streamed form.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(v.text.data());
    EXPECT_EQ(crc32_of(bytes, v.text.size()), v.crc32);
    EXPECT_EQ(digest_hex(digest_of(bytes, v.text.size()).sha256), v.sha256);
}

// TwoBlocks is 56 bytes, so its padding spills into a second block; Empty checks the result of no
// update at all.
INSTANTIATE_TEST_SUITE_P(
    Digest, DigestVectors,
    ::testing::Values(
        DigestVector{"Empty", "", 0x00000000U, "d41d8cd98f00b204e9800998ecf8427e",
                     "da39a3ee5e6b4b0d3255bfef95601890afd80709",
                     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        DigestVector{"Abc", "abc", 0x352441C2U, "900150983cd24fb0d6963f7d28e17f72",
                     "a9993e364706816aba3e25717850c26c9cd0d89d",
                     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        DigestVector{"CheckValue", "123456789", 0xCBF43926U, "25f9e794323b453885f5181f1b624d0b",
                     "f7c3bc1d808e04732adf679965ccc34ca7ae3441",
                     "15e2b0d3c33891ebb0f1ef609ec419420c20e320ce94c65fbc8c3312448eb225"},
        DigestVector{"TwoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                     0x171A3F5FU, "8215ef0796a20bcaaae116d3876c664a",
                     "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
                     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        DigestVector{"MillionA", std::string(1000000, 'a'), 0xDC25BFBCU,
                     "7707d6ae4e027c70eea2a935c2296f21", "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
                     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}),
    [](const ::testing::TestParamInfo<DigestVector>& info) {
        // The name becomes the test's name, so it must be unique and usable as an identifier.
        return std::string(info.param.name);
    });

// ----- the progress line

TEST(ProgressLine, ShowsBytesRateAndTimeLeftWithinAnEightyColumnLine) {
    // Worked numbers: 4 MiB in 2000 gives 2.0 MiB/s, and the remaining 12 MiB at that rate takes 6
    // s, shown as 0:06. 4/16 of the 18-cell bar is 4.5 cells, shown as four marks.
    EXPECT_EQ(format_progress_line("read", 4 * kMiB, 16 * kMiB, 2000, 80),
              "read        4.0 MiB / 16.0 MiB   [####..............]    2.0 MiB/s  0:06 left");
    // With nothing elapsed there is no rate: the rate becomes a dash and the time left a
    // placeholder.
    EXPECT_EQ(format_progress_line("read", 0, 16 * kMiB, 0, 80),
              "read            0 B / 16.0 MiB   [..................]            -  --:-- left");
    // Unknown width: 80 columns. The widest still leaves the last column free.
    for (std::uint64_t elapsed : {1ULL, 1000000000ULL}) {
        // 0xFFFF0000 bytes in 1 gives a very high rate, and the same bytes in 1000000000 a very
        // long time left. Neither may widen the line.
        const std::string line =
            format_progress_line("verified", 0xFFFF0000ULL, 0x100000000ULL, elapsed, 0);
        // A width of 0 means unknown, taken as 80 columns.
        EXPECT_LE(line.size(), 79U) << line;
    }
}

TEST(ProgressLine, NarrowTerminalsLoseTheBarThenTheRateNeverTheBytes) {
    // Each row is the widest form strictly narrower than the columns. The full line is 77
    // characters and needs 78. Without the bar it is 56 and needs 57; without the rate, 43 and
    // needs 44. The compact form is 30 and needs 31, and without the label 21, needing 22. The
    // bytes alone show at 20 and 21 columns, and nothing below 20.
    const struct {
        int columns;
        const char* line;
    } kCases[] = {
        {80, "verified    4.0 MiB / 16.0 MiB   [####..............]    2.0 MiB/s  0:06 left"},
        {78, "verified    4.0 MiB / 16.0 MiB   [####..............]    2.0 MiB/s  0:06 left"},
        {77, "verified    4.0 MiB / 16.0 MiB      2.0 MiB/s  0:06 left"},
        {57, "verified    4.0 MiB / 16.0 MiB      2.0 MiB/s  0:06 left"},
        {56, "verified    4.0 MiB / 16.0 MiB    0:06 left"},
        {50, "verified    4.0 MiB / 16.0 MiB    0:06 left"},
        {44, "verified    4.0 MiB / 16.0 MiB    0:06 left"},
        {43, "verified 4.0 MiB/16.0 MiB 0:06"},
        {31, "verified 4.0 MiB/16.0 MiB 0:06"},
        {30, "4.0 MiB/16.0 MiB 0:06"},
        {22, "4.0 MiB/16.0 MiB 0:06"},
        {21, "4.0 MiB"},
        {20, "4.0 MiB"},
        {19, ""},
        {1, ""},
    };
    for (const auto& c : kCases) {
        const std::string line =
            format_progress_line("verified", 4 * kMiB, 16 * kMiB, 2000, c.columns);
        EXPECT_EQ(line, c.line) << c.columns << " columns";
        // The line is always strictly shorter than the width, leaving the last column free.
        EXPECT_LT(static_cast<int>(line.size()), c.columns) << c.columns << " columns";
    }
}

// What a terminal shows on the bar's line after `text`: each carriage
// return starts over at column 0 and overwrites only what it writes again.
std::string terminal_line(const std::string& text) {
    // The row as the terminal holds it; it only grows, since a carriage return erases nothing.
    std::string screen;
    std::size_t column = 0;
    for (const char c : text) {
        if (c == '\r') {
            column = 0;
            continue;
        }
        if (column < screen.size()) {
            screen[column] = c;
        } else {
            screen += c;
        }
        ++column;
    }
    // Trailing blanks are invisible, so they are dropped. An empty or all-blank row gives npos +
    // 1, which wraps to 0 and yields an empty string.
    return screen.substr(0, screen.find_last_not_of(' ') + 1);
}

TEST(ProgressBar, AShorterLineAfterALongerOneLeavesNothingBehind) {
    sim_reset();
    sim_set_terminal(2, true);
    Progress progress;
    // The first line says "--:-- left"; the last, two seconds later, "0:00 left":
    // one column shorter.
    progress_begin(progress, "read", 16 * kMiB);
    host_sleep_ms(2000);
    progress_update(progress, 16 * kMiB);
    // The screen reads as exactly the final line only if the last write also covered the longer
    // first line's extra column.
    EXPECT_EQ(terminal_line(sim_error_text()),
              format_progress_line("read", 16 * kMiB, 16 * kMiB, 2000, 80));
    progress_end(progress);
    // Ending the bar finishes its line with a newline, so later output starts on a fresh line.
    EXPECT_EQ(sim_error_text().back(), '\n');
}

// ----- reads and writes through the operation table

class CartridgeIo : public DeviceTest {
   protected:
    // Starts the emulator with image placed at address at and runs the device start-up. It clears
    // the recorded commands and events so that a test sees only its own traffic, and returns the
    // row recognise_family finds for the started device.
    const FamilyRow* start(EmuFamily family, std::vector<std::uint8_t> image = {},
                           std::uint32_t at = 0) {
        EmuConfig config = emu_config(family, "305");
        config.cartridge = std::move(image);
        config.cartridge_address = at;
        attach(config);
        EXPECT_EQ(device_startup('D', 0), 1);
        device.commands.clear();
        device.events.clear();
        return recognise_family(g_device_identity);
    }

    // Sink callback: appends each delivered block to the vector in context; returning true lets
    // the transfer go on.
    static bool collect(void* context, const std::uint8_t* bytes, std::size_t count) {
        auto* out = static_cast<std::vector<std::uint8_t>*>(context);
        out->insert(out->end(), bytes, bytes + count);
        return true;
    }

    // out receives only what the transfer passes to the sink, which may be less than the report
    // counts.
    TransferReport read(const FamilyRow& family, std::uint32_t address, std::uint64_t length,
                        std::vector<std::uint8_t>* out) {
        TransferSink sink;
        sink.take = collect;
        sink.context = out;
        return read_cartridge(family, address, length, sink);
    }

    // The emulator's cartridge contents at address, read directly rather than through the device;
    // the reference for reads and writes.
    std::vector<std::uint8_t> expected(std::uint32_t address, std::size_t length) const {
        std::vector<std::uint8_t> bytes(length);
        emu_cartridge_bytes(device, address, bytes.data(), length);
        return bytes;
    }

    // Keeps only the exchange-log lines that read DUMP.ROM; rfind at position 0 tests for the
    // prefix.
    std::vector<std::string> data_reads() const {
        std::vector<std::string> out;
        for (const std::string& line : exchange_log()) {
            if (line.rfind("read DUMP.ROM", 0) == 0)
                out.push_back(line);
        }
        return out;
    }
};

// Bytes change with position both within and across 256-byte pages, so a piece read from the wrong
// place shows up. For salt 1, byte 0 is 0x01 and byte 0x100 is 0x701 ^ 1, giving 0x00.
std::vector<std::uint8_t> counting_image(std::size_t size, std::uint8_t salt) {
    std::vector<std::uint8_t> image(size);
    for (std::size_t i = 0; i < size; ++i) {
        image[i] = static_cast<std::uint8_t>((i * 7 + salt) ^ (i >> 8));
    }
    return image;
}

// The image covers 0x7FF000 to 0x801000, across the 8 MiB line. Reading 0x200 from 0x7FFF03 ends
// at 0x800103, so the plan gives one piece on each side: the first starts at 0x7FFC00 (8387584),
// the second at the line. Each piece sends one command, the upper one with an extra 3:01 field,
// and the upper piece's data read begins at offset 0.
TEST_F(CartridgeIo, SfcReadAcrossTheEightMiBLineSelectsEachHalf) {
    const std::vector<std::uint8_t> image = counting_image(0x2000, 0x5A);
    const FamilyRow* family = start(EmuFamily::kSfc, image, 0x7FF000);
    std::vector<std::uint8_t> got;
    EXPECT_EQ(read(*family, 0x7FFF03, 0x200, &got).result, TransferResult::kDone);
    // Image offsets 0xF03 up to 0x1103, counted from the image's start at 0x7FF000.
    EXPECT_EQ(got, std::vector<std::uint8_t>(image.begin() + 0xF03, image.begin() + 0x1103));
    EXPECT_EQ(command_list(device), (std::vector<std::string>{"1:0F 2:04", "1:0F 2:04 3:01"}));
    EXPECT_EQ(data_reads(),
              (std::vector<std::string>{"read DUMP.ROM 8387584+1024", "read DUMP.ROM 0+2048"}));
}

// Reading 2 MiB from 0x100001 takes three pieces, starting at 0x100000, 0x200000 and 0x300000.
// Each gets its own positioning command, and every data read starts at offset 0 of DUMP.ROM.
TEST_F(CartridgeIo, GbAndN64ReadsPositionEachPieceAndReadFromOffsetZero) {
    const FamilyRow* gb = start(EmuFamily::kGb, counting_image(3 * kMiB, 1), 0);
    std::vector<std::uint8_t> got;
    EXPECT_EQ(read(*gb, 0x100001, 2 * kMiB, &got).result, TransferResult::kDone);
    EXPECT_EQ(got, expected(0x100001, 2 * kMiB));
    EXPECT_EQ(command_list(device),
              (std::vector<std::string>{"1:03 2:06 6:10", "1:03 2:06 6:20", "1:03 2:06 6:30"}));
    EXPECT_EQ(data_reads(),
              (std::vector<std::string>{"read DUMP.ROM 0+1048576", "read DUMP.ROM 0+1048576",
                                        "read DUMP.ROM 0+2048"}));

    // A fresh start with the N64 image at 0x10000000; 0x1000 bytes fit one piece, so only one
    // command is sent.
    const FamilyRow* n64 = start(EmuFamily::kN64, counting_image(0x1000, 2), 0x10000000);
    got.clear();
    EXPECT_EQ(read(*n64, 0x10000000, 0x1000, &got).result, TransferResult::kDone);
    EXPECT_EQ(got, counting_image(0x1000, 2));
    EXPECT_EQ(command_list(device), (std::vector<std::string>{"1:10 2:02 6:10"}));
    // Address 0 sends no positioning: after a new start-up the device shows
    // address 0 again, not where the last read left it.
    got.clear();
    ASSERT_EQ(device_startup('D', 0), 1);
    device.commands.clear();
    EXPECT_EQ(read(*n64, 0, 0x10, &got).result, TransferResult::kDone);
    EXPECT_EQ(got, expected(0, 0x10));
    // A read at address 0 sends no command at all.
    EXPECT_TRUE(command_list(device).empty());
}

// For NES the data read's offset is the cartridge address itself. 0x7FFD bytes from 0x8003 become
// one 0x8000-byte read at 32768, kept from skip 3, with no command.
TEST_F(CartridgeIo, PlainReadOfAnyAddressAndLengthGivesExactlyTheBytes) {
    const std::vector<std::uint8_t> image = counting_image(0x8000, 3);
    const FamilyRow* nes = start(EmuFamily::kNes, image, 0x8000);
    std::vector<std::uint8_t> got;
    EXPECT_EQ(read(*nes, 0x8003, 0x7FFD, &got).result, TransferResult::kDone);
    EXPECT_EQ(got, std::vector<std::uint8_t>(image.begin() + 3, image.end()));
    EXPECT_TRUE(command_list(device).empty());
    EXPECT_EQ(data_reads(), (std::vector<std::string>{"read DUMP.ROM 32768+32768"}));
}

TEST_F(CartridgeIo, ShortDeviceReadFailsNamingThePiece) {
    const FamilyRow* pce = start(EmuFamily::kPce);
    std::vector<std::uint8_t> got;
    // The data file ends at 16 MiB: the last piece comes back short.
    const TransferReport report = read(*pce, 0xFFFC00, 0x800, &got);
    EXPECT_EQ(report.result, TransferResult::kDeviceFailed);
    EXPECT_EQ(report.failed_address, 0xFFFC00U);
    // delivered counts what the device returned for the failing piece, and failed_address is that
    // piece's start.
    EXPECT_EQ(report.delivered, 0x400U);
    EXPECT_EQ(report.asked, 0x800U);
    // The short piece reaches the sink not at all, not even its first 0x400 bytes.
    EXPECT_TRUE(got.empty());
}

TEST_F(CartridgeIo, WritesGoInChunksOfOneCommandFileWriteEach) {
    struct Case {
        EmuFamily family;
        std::size_t count;
        // For NES, PCE and SFC the sizes total 512 bytes per data byte, at most 256 × 512 per
        // write: 600 bytes give 256 + 256 + 88, and 257 give 256 + 1. FC2 takes 65536 data bytes
        // in one 131072-byte write.
        std::vector<std::size_t> batches;  // command-file write sizes
    };
    const Case cases[] = {
        {EmuFamily::kNes, 600, {256 * 512, 256 * 512, 88 * 512}},
        {EmuFamily::kPce, 256, {256 * 512}},
        {EmuFamily::kSfc, 257, {256 * 512, 512}},
        {EmuFamily::kFc2, 0x10000, {256 * 512}},
    };
    for (const Case& c : cases) {
        // Tags failures with the family, since all cases share one test.
        SCOPED_TRACE(static_cast<int>(c.family));
        // start clears the events each time, so each case counts only its own writes.
        const FamilyRow* family = start(c.family);
        const std::vector<std::uint8_t> bytes = counting_image(c.count, 9);
        TransferSink sink;
        EXPECT_EQ(write_cartridge(*family, 0x0, bytes.data(), bytes.size(), sink).result,
                  TransferResult::kDone);
        std::vector<std::size_t> batches;
        for (const EmuEvent& e : device.events) {
            if (e.kind == EmuEvent::kWrite)
                batches.push_back(e.size);
        }
        EXPECT_EQ(batches, c.batches);
        // The emulator holds exactly the bytes written, and verify reads them back with no
        // difference.
        EXPECT_EQ(expected(0, c.count), bytes);
        const VerifyReport verify = verify_cartridge(*family, 0, bytes.data(), bytes.size(), sink);
        EXPECT_EQ(verify.transfer.result, TransferResult::kDone);
        EXPECT_EQ(verify.differing, 0U);
    }
}

TEST_F(CartridgeIo, VerifyCountsDifferencesAndNamesTheFirst) {
    const FamilyRow* nes = start(EmuFamily::kNes);
    const std::vector<std::uint8_t> bytes = counting_image(2000, 4);
    TransferSink sink;
    ASSERT_EQ(write_cartridge(*nes, 0x8000, bytes.data(), bytes.size(), sink).result,
              TransferResult::kDone);
    // Changes two written bytes behind the device's back, one mid-range and the very last, so the
    // comparison must reach the final byte.
    device.cartridge[0x8000 + 1500] ^= 0xFF;
    device.cartridge[0x8000 + 1999] ^= 0x01;
    const VerifyReport verify = verify_cartridge(*nes, 0x8000, bytes.data(), bytes.size(), sink);
    EXPECT_EQ(verify.transfer.result, TransferResult::kDone);
    EXPECT_EQ(verify.differing, 2U);
    // first_difference is a cartridge address, not an offset into bytes.
    EXPECT_EQ(verify.first_difference, 0x8000U + 1500);
}

TEST_F(CartridgeIo, FailedCommandWriteStopsTheWrite) {
    const FamilyRow* nes = start(EmuFamily::kNes);
    // An injected device fault makes the command-file write fail.
    device.faults.fail_operation = 0x05;
    const std::vector<std::uint8_t> bytes = counting_image(300, 4);
    TransferSink sink;
    const TransferReport report = write_cartridge(*nes, 0x8000, bytes.data(), bytes.size(), sink);
    EXPECT_EQ(report.result, TransferResult::kDeviceFailed);
    // The failed address is where the failing write began; nothing counts as delivered.
    EXPECT_EQ(report.failed_address, 0x8000U);
    EXPECT_EQ(report.delivered, 0U);
    EXPECT_EQ(device.events.back().kind, EmuEvent::kClose);  // nothing after the failed write
    std::size_t writes = 0;
    for (const EmuEvent& e : device.events) writes += e.kind == EmuEvent::kWrite ? 1 : 0;
    // 300 bytes would need two writes (256 and 44 records), so a single write shows the second was
    // never tried.
    EXPECT_EQ(writes, 1U);
}

}  // namespace
