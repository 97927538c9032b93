/*
 * Tests for the command and reply file layer: how a sector is checksummed and sealed, how a batch
 * of sectors reaches CMD.CMD in one open, write and close, and how replies and data are read back
 * from K-PORTAL.DMP and DUMP.ROM. Each test sets up a drive through the fixture, either an
 * attached device or simulated files, and sets g_drive_letter before calling the file functions.
 * The logs that the fixture exposes (exchange_log, sim_reads, command_list) show which host
 * operations ran and what the device took.
 */
#include <cstring>

#include "device_link/device_files.h"
#include "fixture.h"

namespace {

std::vector<std::uint8_t> counting_bytes(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    // Adding i / 256 shifts each 256-byte page, so page n holds a different run of bytes from page
    // 0 (i = 256 gives 1793, stored as 1). A read taken from the wrong offset then fails to
    // compare equal.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    return bytes;
}

TEST(SectorSeal, MatchesTheXmodemCheckValue) {
    const char* text = "123456789";
    // The expected value is the check value over the nine ASCII digits.
    EXPECT_EQ(sector_crc16(reinterpret_cast<const std::uint8_t*>(text), 9), 0x31C3);
}

TEST(SectorSeal, ZeroSectorGetsMarkerAndCrcHighByteFirst) {
    CommandSector sector = {};
    seal_sector(sector.bytes);
    // The CRC input is bytes 0 to 509 after sealing: the 'Z' marker followed by 509 zero bytes of
    // the empty body.
    std::uint8_t expected_input[510] = {'Z'};
    const std::uint16_t crc = sector_crc16(expected_input, 510);
    EXPECT_EQ(sector.bytes[0], 'Z');
    // The 16-bit CRC lands in the last two bytes, with the high byte at 510 and the low byte at
    // 511.
    EXPECT_EQ(sector.bytes[510], crc >> 8);
    EXPECT_EQ(sector.bytes[511], crc & 0xFF);
    // set_bytes reports nothing, so the seal set no byte of the body.
    EXPECT_EQ(set_bytes(sector.bytes), "");
}

class DeviceFiles : public DeviceTest {};

TEST_F(DeviceFiles, SendingFourSectorsSealsEachAndWritesOnce) {
    attach(emu_config());
    g_drive_letter = 'D';
    std::vector<std::uint8_t> buffer(2048, 0);
    for (int s = 0; s < 4; ++s) {
        buffer[s * 512 + 1] = 0xF0;
        buffer[s * 512 + 2] = 0x0A;
        buffer[s * 512 + 3] = static_cast<std::uint8_t>(s);
    }
    // All 2048 bytes go out in a single write, with every sector sealed in place. A device that
    // rejected any seal would raise bad_sectors.
    EXPECT_EQ(send_command_sectors(buffer.data(), buffer.size()), 2048u);
    EXPECT_EQ(exchange_log(),
              (std::vector<std::string>{"open CMD.CMD", "write CMD.CMD 2048", "close CMD.CMD"}));
    EXPECT_EQ(device.bad_sectors, 0);
    // The first entry has no "3:" because byte 3 of sector 0 is zero, and zero bytes are not
    // listed.
    EXPECT_EQ(command_list(device), (std::vector<std::string>{"1:F0 2:0A", "1:F0 2:0A 3:01",
                                                              "1:F0 2:0A 3:02", "1:F0 2:0A 3:03"}));
}

TEST_F(DeviceFiles, ZeroLengthCreatesAnEmptyCommandFileAndReturnsZero) {
    sim_add_drive('D', true);
    sim_put_file('D', "CMD.CMD", {1, 2, 3});
    g_drive_letter = 'D';
    std::uint8_t unused = 0;
    // A zero length still opens and truncates the command file: the three bytes placed there
    // beforehand are gone afterwards. The buffer itself is left untouched.
    EXPECT_EQ(send_command_sectors(&unused, 0), 0u);
    EXPECT_TRUE(sim_file('D', "CMD.CMD").empty());
    EXPECT_EQ(unused, 0);
}

TEST_F(DeviceFiles, FailedWriteReturnsZero) {
    sim_add_drive('D', true);
    sim_fail_writes('D');
    g_drive_letter = 'D';
    CommandSector sector = {};
    EXPECT_EQ(send_command_sectors(sector.bytes, sizeof sector.bytes), 0u);
}

// A device that reboots the moment it takes the sector is gone before the
// flush: only the send of a leaving batch counts that as sent. A write that
// failed outright counts for neither.
TEST_F(DeviceFiles, OnlyALeavingBatchCountsAWriteWhoseFlushFoundTheDeviceGone) {
    EmuConfig config = emu_config();
    config.leave_on_reboot = EmuLeave::kNow;
    g_drive_letter = 'D';
    CommandSector reboot = {};
    reboot.bytes[1] = kTargetSystem;
    reboot.bytes[2] = 0xFF;
    attach(config);
    // The device did take the reboot (reboot_commands is 1), yet an ordinary send reports 0
    // because the flush found it gone.
    EXPECT_EQ(send_command_sectors(reboot.bytes, sizeof reboot.bytes), 0u);
    EXPECT_EQ(device.reboot_commands, 1);
    attach(config);
    // The leaving send reports all 512 bytes even though the close failed, as the log shows.
    EXPECT_EQ(send_leaving_sectors(reboot.bytes, sizeof reboot.bytes), 512u);
    EXPECT_EQ(exchange_log(), (std::vector<std::string>{"open CMD.CMD", "write CMD.CMD 512",
                                                        "close CMD.CMD failed"}));
    // Gone before the write: nothing was sent.
    EXPECT_EQ(send_leaving_sectors(reboot.bytes, sizeof reboot.bytes), 0u);
    attach(config);
    device.faults.fail_operation = 0xFF;
    EXPECT_EQ(send_leaving_sectors(reboot.bytes, sizeof reboot.bytes), 0u);
}

struct ReadCase {
    const char* name;
    std::uint32_t offset;
    std::size_t count;
    std::uint32_t read_at;  // where the host read started
    std::size_t read_size;  // how much it asked for
    std::uint32_t first;    // file offset of the first delivered byte
};

class ReadWidening : public DeviceTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadWidening, ReadsFromTheBoundaryAndDeliversTheRequest) {
    const ReadCase& c = GetParam();
    const std::vector<std::uint8_t> file = counting_bytes(0x10000);
    sim_add_drive('D', true);
    sim_put_file('D', "K-PORTAL.DMP", file);
    g_drive_letter = 'D';
    // Eight extra bytes preset to 0xEE catch any copy that runs past count.
    std::vector<std::uint8_t> out(c.count + 8, 0xEE);
    // The whole request is delivered from a file large enough to cover every case.
    EXPECT_EQ(read_reply(c.offset, out.data(), c.count), c.count);
    ASSERT_EQ(sim_reads().size(), 1u);
    EXPECT_EQ(sim_reads()[0].path, "D:\\K-PORTAL.DMP");
    EXPECT_EQ(sim_reads()[0].offset, c.read_at);
    EXPECT_EQ(sim_reads()[0].size, c.read_size);
    EXPECT_TRUE(
        std::equal(out.begin(), out.begin() + static_cast<long>(c.count), file.begin() + c.first));
    EXPECT_EQ(out[c.count], 0xEE) << "wrote past the requested count";
}

// In IdentityPlusOne, 16 bytes are asked for at 0x8001; the host reads 2048 from 0x8000 and the
// copy starts one byte in. EndOfScratch asks for 1023 bytes at 0x83FF, which ends at 0x87FE,
// inside that same 2048-byte read. DirectLargeRead and DirectAtBoundary are read exactly as asked.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadWidening,
    ::testing::Values(ReadCase{"Identity", 0x8000, 16, 0x8000, 2048, 0x8000},
                      ReadCase{"TwoReplyBytes", 0, 2, 0, 2048, 0},
                      ReadCase{"IdentityPlusOne", 0x8001, 16, 0x8000, 2048, 0x8001},
                      ReadCase{"EndOfScratch", 0x83FF, 1024 - 1, 0x8000, 2048, 0x83FF},
                      ReadCase{"DirectLargeRead", 0, 2048, 0, 2048, 0},
                      ReadCase{"DirectAtBoundary", 0x400, 1024, 0x400, 1024, 0x400}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceFiles, ShortFileDeliversOnlyBytesReallyRead) {
    // 0x8005 bytes: only five identity bytes exist past 0x8000.
    std::vector<std::uint8_t> file(0x8005, 0);
    std::memcpy(file.data() + 0x8000, "ABCDE", 5);
    sim_add_drive('D', true);
    sim_put_file('D', "K-PORTAL.DMP", file);
    g_drive_letter = 'D';
    std::uint8_t out[16];
    std::memset(out, 0xEE, sizeof out);
    // The 2048-byte read at 0x8000 returns only five bytes, so only five are delivered and
    // counted.
    EXPECT_EQ(read_reply(0x8000, out, 16), 5u);
    EXPECT_EQ(std::memcmp(out, "ABCDE", 5), 0);
    EXPECT_EQ(out[5], 0xEE) << "delivered scratch bytes that were never read";
    // Past the end of the file nothing is delivered at all.
    EXPECT_EQ(read_reply(0x8010, out, 4), 0u);
}

TEST_F(DeviceFiles, EmptyFileAndMissingFileDeliverNothing) {
    sim_add_drive('D', true);
    sim_put_file('D', "K-PORTAL.DMP", {});
    g_drive_letter = 'D';
    std::uint8_t out[4] = {};
    // An empty reply file and an empty data file both deliver nothing.
    EXPECT_EQ(read_reply(0, out, 2), 0u);
    EXPECT_EQ(read_data(0, out, 2), 0u);
    // A null output pointer with a nonzero count returns 0.
    EXPECT_EQ(read_reply(0, nullptr, 2), 0u);
}

TEST_F(DeviceFiles, ShortLargeReadReturnsTheCountRead) {
    sim_add_drive('D', true);
    sim_put_file('D', "DUMP.ROM", counting_bytes(3000));
    g_drive_letter = 'D';
    std::vector<std::uint8_t> out(4096);
    // A 3000-byte file read at 2048 holds only 3000 - 2048 = 952 more bytes, so that is the count
    // returned.
    EXPECT_EQ(read_data(2048, out.data(), 2048), 952u);
}

TEST_F(DeviceFiles, VanishedDriveSendsAndReadsNothing) {
    attach(emu_config());
    g_drive_letter = 'D';
    emu_vanish(device);
    CommandSector sector = {};
    std::uint8_t out[16] = {};
    // Once the drive has vanished, every call returns 0 and the device's command list stays empty.
    EXPECT_EQ(send_command_sectors(sector.bytes, sizeof sector.bytes), 0u);
    EXPECT_EQ(read_reply(0x8000, out, 16), 0u);
    EXPECT_EQ(read_data(0, out, 16), 0u);
    EXPECT_TRUE(device.commands.empty());
}

TEST_F(DeviceFiles, PathsUseTheSelectedDriveLetter) {
    g_drive_letter = 'Q';
    char path[kPathSize];
    // Each format puts the selected drive letter in front of a root path with a backslash.
    device_path(path, kCommandFileFormat);
    EXPECT_STREQ(path, "Q:\\CMD.CMD");
    device_path(path, kReplyFileFormat);
    EXPECT_STREQ(path, "Q:\\K-PORTAL.DMP");
    device_path(path, kDataFileFormat);
    EXPECT_STREQ(path, "Q:\\DUMP.ROM");
}

}  // namespace
