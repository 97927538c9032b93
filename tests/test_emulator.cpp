// The emulator is the tests' stand-in for the hardware; these check that it
// behaves as the device does, so that the other tests mean something.
#include <cstring>

#include "emulator/emulator_state.h"
#include "fixture.h"

namespace {

// A sector sealed by the emulator's own rules, independent of the tool.
std::vector<std::uint8_t> sealed(std::uint8_t target, std::uint8_t op,
                                 std::initializer_list<std::pair<int, std::uint8_t>> set = {}) {
    std::vector<std::uint8_t> s(512, 0);
    s[0] = 'Z';
    s[1] = target;
    s[2] = op;
    for (const auto& [at, value] : set) s[static_cast<std::size_t>(at)] = value;
    emu_seal(s.data());
    return s;
}

TEST(Emulator, ChecksumsAreTheDocumentedCrcs) {
    const auto* text = reinterpret_cast<const std::uint8_t*>("123456789");
    EXPECT_EQ(emu_crc16(text, 9, 0xFFFF), 0x29B1);  // CRC-16/CCITT-FALSE check value
    EXPECT_EQ(emu_crc16(text, 9, 0), 0x31C3);       // CRC-16/XMODEM check value
    std::uint8_t block[1024];
    std::memset(block, 0xFF, sizeof block);
    EXPECT_EQ(emu_block_checksum(block), emu_crc16(block, sizeof block, 0xFFFF));
}

TEST(Emulator, SampleChecksumsAreTheDevicesChecksumsOfTheImage) {
    for (std::size_t b = 0; b < kFirmwareBlockCount; ++b) {
        EXPECT_EQ(emu_block_checksum(pristine_image().data() + b * 1024), g_firmware.checksums[b])
            << "block " << b;
    }
}

TEST(Emulator, BadSealIsIgnoredAndCounted) {
    EmuDevice device;
    emu_init(device, emu_config());
    std::vector<std::uint8_t> batch = sealed(0xF0, 0x04);
    std::vector<std::uint8_t> broken = sealed(0xF0, 0x07);
    broken[511] ^= 1;
    batch.insert(batch.end(), broken.begin(), broken.end());
    std::vector<std::uint8_t> unmarked = sealed(0xF0, 0x0A);
    unmarked[0] = 'Y';
    batch.insert(batch.end(), unmarked.begin(), unmarked.end());
    ASSERT_TRUE(emu_open(device, EmuFile::kCommand, true));
    EXPECT_EQ(emu_write(device, EmuFile::kCommand, batch.data(), batch.size()), 1536);
    emu_close(device, EmuFile::kCommand);
    EXPECT_EQ(device.bad_sectors, 2);
    ASSERT_EQ(device.commands.size(), 1u);
    EXPECT_EQ(device.commands[0].operation(), 0x04);
    std::uint8_t reply[8];
    EXPECT_EQ(emu_read(device, EmuFile::kReply, 0, reply, 8), 8);
    EXPECT_EQ(std::memcmp(reply, device.config.serial.data(), 8), 0);
}

TEST(Emulator, BootFlagAndRebootSwitchBetweenApplicationAndBootloader) {
    EmuDevice device;
    emu_init(device, emu_config());
    auto send = [&](std::vector<std::uint8_t> sector) {
        emu_open(device, EmuFile::kCommand, true);
        emu_write(device, EmuFile::kCommand, sector.data(), sector.size());
        emu_close(device, EmuFile::kCommand);
    };
    auto identity = [&] {
        return std::string(reinterpret_cast<const char*>(emu_identity(device).data()), 15);
    };
    EXPECT_EQ(identity(), "NES_PCB02_FW302");
    // Flash commands are not taken by the application.
    send(sealed(0xF0, 0xE0));
    EXPECT_EQ(device.unknown_commands, 1);

    const std::vector<std::uint8_t> boot =
        sealed(0xF0, 0x07, {{3, 'B'}, {4, 'O'}, {5, 'O'}, {6, 'T'}});
    send(boot);
    send(sealed(0xF0, 0xFF));
    EXPECT_TRUE(device.bootloader);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(emu_identity(device).data())), "BOOT0301");

    // Cleared flag, block 0 erased: the bootloader stays.
    device.boot_flag.fill(0xFF);
    std::fill_n(device.flash.begin(), 1024, 0xFF);
    emu_reboot(device);
    EXPECT_TRUE(device.bootloader);

    // Right content: the application with the new revision.
    std::copy(pristine_image().begin(), pristine_image().end(), device.flash.begin());
    emu_reboot(device);
    EXPECT_FALSE(device.bootloader);
    EXPECT_EQ(identity(), "NES_PCB02_FW305");
}

// A write-caching drive: what reaches the device depends on how the host
// wrote the command file.
TEST(Emulator, WriteCachingDriveTakesOnlyDurableWrites) {
    EmuDevice device;
    EmuConfig config = emu_config();
    config.write_cache = true;
    emu_init(device, config);
    const std::vector<std::uint8_t> serial = sealed(0xF0, 0x04);
    auto write = [&](bool sync_open) {
        ASSERT_TRUE(emu_open(device, EmuFile::kCommand, true, sync_open));
        ASSERT_TRUE(emu_truncate(device, EmuFile::kCommand));
        ASSERT_EQ(emu_write(device, EmuFile::kCommand, serial.data(), serial.size()), 512);
    };

    // Written and closed, never synced: the next truncation drops it.
    write(false);
    emu_close(device, EmuFile::kCommand);
    EXPECT_TRUE(device.commands.empty());
    write(false);
    EXPECT_EQ(device.lost_batches, 1);
    EXPECT_TRUE(device.commands.empty());
    // Synced: taken, and the reply is there.
    EXPECT_TRUE(emu_sync(device, EmuFile::kCommand));
    emu_close(device, EmuFile::kCommand);
    ASSERT_EQ(device.commands.size(), 1u);
    std::uint8_t reply[8];
    EXPECT_EQ(emu_read(device, EmuFile::kReply, 0, reply, 8), 8);
    EXPECT_EQ(std::memcmp(reply, device.config.serial.data(), 8), 0);
    // A handle opened for synchronous I/O writes through.
    write(true);
    EXPECT_EQ(device.commands.size(), 2u);
    EXPECT_EQ(device.lost_batches, 1);
}

// Where a rebooting device is after each step of the exchange that carried
// the reboot: still there (true) or gone from the bus (false).
struct LeaveCase {
    EmuLeave leave;
    bool after_write;
    bool after_close;
};

TEST(Emulator, ARebootingDeviceLeavesTheBusWhenConfiguredAndComesBackRebooted) {
    for (const LeaveCase& c :
         {LeaveCase{EmuLeave::kNever, true, true}, LeaveCase{EmuLeave::kAfterClose, true, false},
          LeaveCase{EmuLeave::kNow, false, false}}) {
        SCOPED_TRACE(static_cast<int>(c.leave));
        EmuDevice device;
        EmuConfig config = emu_config();
        config.bootloader = true;
        config.leave_on_reboot = c.leave;
        emu_init(device, config);
        // The reboot and a sector behind it in the same batch.
        std::vector<std::uint8_t> batch = sealed(0xF0, 0xFF);
        const std::vector<std::uint8_t> serial = sealed(0xF0, 0x04);
        batch.insert(batch.end(), serial.begin(), serial.end());
        ASSERT_TRUE(emu_open(device, EmuFile::kCommand, true));
        ASSERT_EQ(emu_write(device, EmuFile::kCommand, batch.data(), batch.size()), 1024);
        EXPECT_EQ(emu_sync(device, EmuFile::kCommand), c.after_write);
        // Gone at once: what followed the reboot was never taken.
        EXPECT_EQ(device.commands.size(), c.after_write ? 2u : 1u);
        emu_close(device, EmuFile::kCommand);
        EXPECT_EQ(emu_open(device, EmuFile::kReply, false), c.after_close);
        EXPECT_EQ(device.left, !c.after_close);
        emu_come_back(device);
        EXPECT_TRUE(emu_open(device, EmuFile::kReply, false));
        EXPECT_FALSE(device.bootloader);  // rebooted into the application
    }
    // Coming back does not undo a drive that vanished for another reason.
    EmuDevice device;
    emu_init(device, emu_config());
    emu_vanish(device);
    emu_come_back(device);
    EXPECT_FALSE(emu_open(device, EmuFile::kReply, false));
}

TEST(Emulator, CountsCommandWritesThatAreNotWholeSectorsAsStray) {
    EmuDevice device;
    EmuConfig config = emu_config();
    config.empty_command_file = true;
    emu_init(device, config);
    const std::vector<std::uint8_t> serial = sealed(0xF0, 0x04);
    ASSERT_TRUE(emu_open(device, EmuFile::kCommand, true));
    EXPECT_EQ(emu_write(device, EmuFile::kCommand, serial.data(), 1), 1);
    EXPECT_EQ(emu_write(device, EmuFile::kCommand, serial.data(), serial.size()), 512);
    EXPECT_EQ(device.stray_writes, 1);
    EXPECT_EQ(device.commands.size(), 1u);
    // An empty-reading command file stays empty whatever was written.
    EXPECT_EQ(emu_file_size(device, EmuFile::kCommand), 0u);
    // The log marks the stray write, and only that one.
    ASSERT_EQ(device.events.size(), 3u);
    EXPECT_NE(emu_event_json(device.events[1]).find("\"stray\":true"), std::string::npos);
    EXPECT_EQ(emu_event_json(device.events[2]).find("stray"), std::string::npos);
}

TEST(Emulator, VanishAfterCountsExchanges) {
    EmuDevice device;
    emu_init(device, emu_config());
    device.faults.vanish_after = 1;
    EXPECT_TRUE(emu_open(device, EmuFile::kReply, false));
    emu_close(device, EmuFile::kReply);
    EXPECT_FALSE(emu_open(device, EmuFile::kReply, false));
    std::uint8_t byte;
    EXPECT_EQ(emu_read(device, EmuFile::kReply, 0x8000, &byte, 1), -1);
}

// A cartridge behaves as its board: a tail beyond the largest power of two
// doubled up, the space repeating above itself; N64 answers past its end
// with the open bus (each 16-bit word the low half of its address).
TEST(Emulator, CartridgeBytesFollowTheBoard) {
    std::vector<std::uint8_t> image(0x600);  // 1 KiB + a 512-byte tail
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i / 3);
    EmuDevice device;
    EmuConfig config = emu_config(EmuFamily::kPce);
    config.cartridge = image;
    config.cartridge_address = 0x100;
    emu_init(device, config);
    const struct {
        std::uint32_t address;
        std::uint8_t value;
    } kBytes[] = {{0x100 + 0x5FF, image[0x5FF]},  {0x100 + 0x600, image[0x400]},
                  {0x100 + 0x7FF, image[0x5FF]},  {0x100 + 0x800, image[0]},
                  {0x100 + 0x1C05, image[0x405]}, {0x100 + 0x1005, image[0x5]}};
    for (const auto& b : kBytes)
        EXPECT_EQ(emu_cartridge_byte(device, b.address), b.value) << std::hex << b.address;
    // Below the image: the fixed pattern, not the image.
    EmuDevice plain;
    emu_init(plain, emu_config(EmuFamily::kPce));
    EXPECT_EQ(emu_cartridge_byte(device, 0xFF), emu_cartridge_byte(plain, 0xFF));

    EmuDevice n64;
    config = emu_config(EmuFamily::kN64);
    config.cartridge = image;
    config.cartridge_address = 0x10000000;
    emu_init(n64, config);
    EXPECT_EQ(emu_cartridge_byte(n64, 0x100005FF), image[0x5FF]);
    std::uint8_t bus[4];
    emu_cartridge_bytes(n64, 0x10100002, bus, sizeof bus);
    EXPECT_EQ(std::vector<std::uint8_t>(bus, bus + 4), (std::vector<std::uint8_t>{0, 2, 0, 4}));
}

// A 384 KiB HuCard is two chips, A (256 KiB) and B (128 KiB), wired so that
// its 1 MiB space reads A A B B B B (128 KiB blocks 0, 1, 0, 1, 2, 2, 2, 2);
// a US card reads every byte bit-reversed.
TEST(Emulator, HuCardsAreWiredAsTheRealBoards) {
    std::vector<std::uint8_t> image(0x60000);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i / 0x20000 * 0x40 + i % 7);
    EmuDevice device;
    EmuConfig config = emu_config(EmuFamily::kPce);
    config.cartridge = image;
    emu_init(device, config);
    const std::size_t kBlocks[] = {0, 1, 0, 1, 2, 2, 2, 2};
    for (std::uint32_t space = 0; space < 2; ++space) {  // and the space repeats above
        for (std::size_t n = 0; n < 8; ++n) {
            const std::uint32_t at = space * 0x100000 + static_cast<std::uint32_t>(n) * 0x20000 + 5;
            EXPECT_EQ(emu_cartridge_byte(device, at), image[kBlocks[n] * 0x20000 + 5]) << n;
        }
    }
    EmuDevice us;
    config.us_card = true;
    image.assign({0x01, 0xE0, 0x0F, 0xB4});
    config.cartridge = image;
    emu_init(us, config);
    std::uint8_t bytes[4];
    emu_cartridge_bytes(us, 0, bytes, sizeof bytes);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 4),
              (std::vector<std::uint8_t>{0x80, 0x07, 0xF0, 0x2D}));
}

TEST(Emulator, FlakyContactFlipsOneBitOfEveryNthDataByte) {
    EmuDevice device;
    EmuConfig config = emu_config(EmuFamily::kPce);
    config.cartridge.assign(64, 0);
    emu_init(device, config);
    device.faults.flaky_every = 10;
    std::uint8_t first[16];
    std::uint8_t second[16];
    ASSERT_TRUE(emu_open(device, EmuFile::kData, false));
    ASSERT_EQ(emu_read(device, EmuFile::kData, 0, first, sizeof first), 16);
    ASSERT_EQ(emu_read(device, EmuFile::kData, 0, second, sizeof second), 16);
    emu_close(device, EmuFile::kData);
    // Counted across reads: bytes 10, 20 and 30 read (the 10th of the first
    // read, the 4th and 14th of the second), a different bit each time.
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(first[i], i == 9 ? 0x02 : 0x00) << i;
        EXPECT_EQ(second[i], i == 3 ? 0x04 : i == 13 ? 0x08 : 0x00) << i;
    }
}

}  // namespace
