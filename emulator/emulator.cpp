/*
 * Models the device behind three files: a command file taking sealed sectors, a reply file holding
 * the last reply and the identity, and a data file showing cartridge bytes. Each write to the
 * command file is split into sectors that run at once, or at sync time when the write cache is on
 * and the file was opened without sync. System sectors change the emulated flash, boot flag and
 * reboot, and cartridge sectors set the ROM base or store bytes. Data reads map addresses through
 * the configured board and lay stored bytes over them. EmuFaults can make the device vanish,
 * refuse reads or writes, or flip bits. Every file call is logged in events.
 */
#include "emulator/emulator.h"

#include <algorithm>
#include <cstring>

namespace {

// A sector counts only when byte 0 is this marker and bytes 510 and 511 hold the CRC of bytes 0 to
// 509, high byte first.
constexpr std::uint8_t kMarker = 'Z';
constexpr std::size_t kSealAt = 510;
// Chunk data starts at byte 12 and must end before the seal, so 498 bytes fit.
constexpr std::size_t kMaxChunk = kSealAt - 12;  // data bytes that fit in one write sector

// Target and operation bytes the device understands.
constexpr std::uint8_t kSystem = 0xF0;
constexpr std::uint8_t kGb = 0x03;
constexpr std::uint8_t kFc = 0x0E;
constexpr std::uint8_t kSfc = 0x0F;
constexpr std::uint8_t kN64 = 0x10;
constexpr std::uint8_t kPce = 0x11;

// emu_identity indexes this array by the EmuFamily value, so the order follows that enum.
const char* const kFamilyTags[] = {"GBX_PCB02_FW", "N64_PCB20_FW", "SFC_PCB02_FW",
                                   "FC2_PCB02_FW", "NES_PCB02_FW", "PCE_PCB02_FW"};

// Little-endian: bytes {0x34, 0x12} with a count of 2 give 0x1234.
std::uint32_t le(const std::uint8_t* at, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = value << 8 | at[i];
    }
    return value;
}

bool sector_is_sealed(const std::uint8_t* sector) {
    const std::uint16_t crc = emu_crc16(sector, kSealAt, 0);
    return sector[0] == kMarker && sector[kSealAt] == (crc >> 8) &&
           sector[kSealAt + 1] == (crc & 0xFF);
}

// Flash block index for a block-aligned address, or -1.
int flash_block(std::uint32_t address) {
    // Example: kEmuFlashBase + 2 * kEmuBlockSize gives block 2. kEmuFlashBase + 1 is not aligned
    // and gives -1.
    if (address < kEmuFlashBase)
        return -1;
    const std::uint32_t offset = address - kEmuFlashBase;
    if (offset % kEmuBlockSize != 0 || offset / kEmuBlockSize >= kEmuBlockCount)
        return -1;
    return static_cast<int>(offset / kEmuBlockSize);
}

bool block_erased(const EmuDevice& device, std::size_t block) {
    const auto first = device.flash.begin() + static_cast<long>(block * kEmuBlockSize);
    return std::all_of(first, first + kEmuBlockSize, [](std::uint8_t b) { return b == 0xFF; });
}

// The address comes from bytes 3 to 6 and the length from bytes 7 and 8. The first test keeps the
// unsigned subtraction in the range test from wrapping. A chunk that does not fit is counted as an
// unknown command and writes nothing.
void flash_write_chunk(EmuDevice& device, const std::uint8_t* sector) {
    const std::uint32_t address = le(sector + 3, 4);
    const std::uint32_t length = le(sector + 7, 2);
    if (address < kEmuFlashBase || length > kMaxChunk ||
        address - kEmuFlashBase + length > kEmuFlashSize) {
        ++device.unknown_commands;
        return;
    }
    const std::size_t start = address - kEmuFlashBase;
    for (std::size_t i = 0; i < length; ++i) {
        const std::size_t k = start + i;
        // Bytes of the faulted block are silently skipped, so the block keeps its old contents.
        if (static_cast<int>(k / kEmuBlockSize) == device.faults.never_verify_block) {
            continue;
        }
        // Data arrives XORed with the serial number, repeating every 8 bytes of flash offset.
        const std::uint8_t plain = sector[12 + i] ^ device.config.serial[k % 8];
        // Like real flash, a write can only clear bits. Writing over a block that was not erased
        // leaves the AND of old and new data.
        device.flash[k] &= plain;
    }
}

void run_system(EmuDevice& device, const std::uint8_t* sector) {
    const std::uint32_t address = le(sector + 3, 4);
    // The operations in this switch work in both modes. All other system operations need the
    // bootloader.
    switch (sector[2]) {
        case 0x03:  // GB preparation
            return;
        case 0x04:  // serial number
            std::copy(device.config.serial.begin(), device.config.serial.end(),
                      device.reply.begin());
            return;
        case 0x07:  // boot flag
            // Bytes 3 to 6 become the boot flag, and emu_reboot enters the bootloader when they
            // spell "BOOT".
            std::copy(sector + 3, sector + 7, device.boot_flag.begin());
            return;
        case 0x0A:  // begin update: the bootloader is always ready for one
            return;
        case 0xFF:
            ++device.reboot_commands;
            emu_reboot(device);
            // kNow drops the device at once, which stops the rest of the batch. kAfterClose waits
            // for emu_close.
            if (device.config.leave_on_reboot == EmuLeave::kNow) {
                device.left = true;
                device.vanished = true;
            } else if (device.config.leave_on_reboot == EmuLeave::kAfterClose) {
                device.leaving = true;
            }
            return;
        default:
            break;
    }
    if (!device.bootloader) {
        ++device.unknown_commands;
        return;
    }
    // Erase and checksum need a block-aligned address. A misaligned or out-of-range one breaks out
    // and is counted as unknown.
    const int block = flash_block(address);
    switch (sector[2]) {
        case 0xE0:
            if (block < 0)
                break;
            std::fill_n(device.flash.begin() + block * static_cast<long>(kEmuBlockSize),
                        kEmuBlockSize, 0xFF);
            return;
        case 0xE2: {
            if (block < 0)
                break;
            const std::uint16_t sum =
                emu_block_checksum(device.flash.data() + block * kEmuBlockSize);
            // The checksum is replied low byte first.
            device.reply[0] = static_cast<std::uint8_t>(sum & 0xFF);
            device.reply[1] = static_cast<std::uint8_t>(sum >> 8);
            return;
        }
        case 0xE4:
            flash_write_chunk(device, sector);
            return;
        default:
            break;
    }
    ++device.unknown_commands;
}

// What a HuCard holds besides its ROM, where in its 1 MiB space.
struct BoardRow {
    EmuBoard board;
    const char* name;
    std::uint32_t ram_at;  // card RAM: [ram_at, ram_at + ram_size); none when 0
    std::uint32_t ram_size;
    bool mapper;  // the Street Fighter II mapper
};
// Row 0 is the fallback for lookups by board and for every non-PCE family.
constexpr BoardRow kBoards[] = {
    {EmuBoard::kPlain, "plain", 0, 0, false},
    {EmuBoard::kSystemCard, "system-card", 0xD0000, 0x30000, false},
    {EmuBoard::kPopulous, "populous", 0x80000, 0x8000, false},
    {EmuBoard::kSf2, "sf2", 0, 0, true},
};
constexpr std::uint32_t kPceSpaceMask = 0xFFFFF;    // a HuCard decodes 20 address lines
constexpr std::uint32_t kMapperSelect = 0x1FF0;     // a write to 0x1FF0 + n selects bank n
constexpr std::uint32_t kMapperWindow = 0x80000;    // where the bank answers
constexpr std::uint32_t kMapperBankSize = 0x80000;  // each bank

const BoardRow& board_row(const EmuDevice& device) {
    for (const BoardRow& row : kBoards) {
        if (device.config.family == EmuFamily::kPce && row.board == device.config.board)
            return row;
    }
    return kBoards[0];
}

void store_cartridge(EmuDevice& device, std::uint32_t address, std::uint8_t value) {
    // On an SF2 board, any write whose 20-bit address with the low two bits cleared is 0x1FF0
    // selects a bank. For example, 0x1FF2 and 0x101FF2 both select bank 2. The byte itself is not
    // stored.
    if (board_row(device).mapper && (address & kPceSpaceMask & ~3U) == kMapperSelect) {
        device.bank = static_cast<std::uint8_t>(address & 3);  // the address is the command
        return;
    }
    if (device.config.mask_rom)
        return;  // the board's ROM ignores the write strobe
    // Stored bytes are kept by full address and laid over reads by emu_cartridge_bytes.
    device.cartridge[address] = value;
}

void run_cartridge(EmuDevice& device, const std::uint8_t* sector) {
    const std::uint8_t target = sector[1];
    const std::uint8_t op = sector[2];
    if (op == 0x01 &&
        (target == kGb || target == kFc || target == kSfc || target == kN64 || target == kPce)) {
        // Any family's initialisation operation resets the base, so reads start at address 0.
        device.rom_base = 0;  // family initialisation: the data file shows address 0
        return;
    }
    if (target == kGb && op == 0x06) {
        // GB takes a 3-byte base from bytes 4 to 6, and N64 a 4-byte base from bytes 3 to 6. SFC
        // chooses between 0 and 0x800000 by byte 3.
        device.rom_base = le(sector + 4, 3);
    } else if (target == kN64 && op == 0x02) {
        device.rom_base = le(sector + 3, 4);
    } else if (target == kSfc && op == 0x04) {
        device.rom_base = sector[3] != 0 ? 0x800000 : 0;
    } else if (target == kSfc && op == 0x03) {
        store_cartridge(device, le(sector + 3, 3), sector[7]);
    } else if (target == kPce && op == 0x02) {
        store_cartridge(device, le(sector + 3, 3), sector[6]);
    } else if (target == kFc && op == 0x05) {
        // FC block write: the address is in bytes 4 and 5, the count in bytes 8 and 9, and the
        // data from byte 12.
        const std::uint32_t address = le(sector + 4, 2);
        const std::uint32_t count = std::min<std::uint32_t>(le(sector + 8, 2), kMaxChunk);
        for (std::uint32_t i = 0; i < count; ++i) {
            // Addresses wrap within 16 bits: a block starting at 0xFFFF stores its second byte at
            // 0.
            store_cartridge(device, (address + i) & 0xFFFF, sector[12 + i]);
        }
    } else if (target == kFc && op == 0x02) {
        // FC parameter: taken; it changes nothing the host can read back.
    } else if (target == kFc && op == 0x12) {
        device.reply[0] = device.config.misc;
    } else {
        ++device.unknown_commands;
    }
}

void run_batch(EmuDevice& device, const std::uint8_t* data, std::size_t count) {
    // A device that left the bus in the middle takes nothing more.
    for (std::size_t at = 0; at < count && !device.vanished; at += kEmuSectorSize) {
        // A trailing partial sector or one with a bad seal is counted as bad and skipped. The
        // sectors around it still run.
        if (count - at < kEmuSectorSize || !sector_is_sealed(data + at)) {
            ++device.bad_sectors;
            continue;
        }
        EmuSector sector;
        std::memcpy(sector.bytes, data + at, kEmuSectorSize);
        device.commands.push_back(sector);
        // The reply is cleared before every command, so after a batch the reply file shows only
        // the last command's reply.
        device.reply.fill(0);
        if (sector.target() == kSystem) {
            run_system(device, sector.bytes);
        } else {
            run_cartridge(device, sector.bytes);
        }
    }
}

// Where a board with a ROM of `size` bytes finds `offset`: the space is the
// power of two above the size and repeats above itself (address lines the
// board does not decode); within it, a part beyond the largest power of two
// below the size is doubled up (wired as the next power of two), as often as
// it fits.
std::uint64_t board_offset(std::uint64_t offset, std::uint64_t size) {
    // Example with a 0x60000-byte ROM and offset 0x70000: the space is 0x80000 and the offset lies
    // past the ROM. The base becomes 0x40000, the offset 0x30000 and the size 0x20000. The next
    // pass gives 0x30000 % 0x20000 = 0x10000, so the result is 0x50000.
    std::uint64_t base = 0;
    for (;;) {
        std::uint64_t space = 1;
        while (space < size) space <<= 1;
        offset %= space;
        if (offset < size) {
            return base + offset;
        }
        base += space / 2;
        offset -= space / 2;
        size -= space / 2;
    }
}

// A 384 KiB HuCard is two chips, A (256 KiB) and B (128 KiB), wired so that
// its 1 MiB space reads A A B B B B: 128 KiB blocks 0, 1, 0, 1, 2, 2, 2, 2.
constexpr std::uint64_t kPceTwoChipSize = 384 * 1024;
constexpr std::uint64_t kPceSpace = 1024 * 1024;
constexpr std::uint64_t kPceChipA = 256 * 1024;
constexpr std::uint64_t kPceChipB = 128 * 1024;

std::uint64_t cartridge_offset(const EmuDevice& device, std::uint64_t offset, std::uint64_t size) {
    // With the mapper, offsets from 0x80000 up move by the bank: with bank 2, 0x80010 becomes
    // 0x180010 before the board mapping.
    if (board_row(device).mapper) {
        offset &= kPceSpaceMask;
        if (offset >= kMapperWindow)
            offset += std::uint64_t{device.bank} * kMapperBankSize;
        return board_offset(offset, size);
    }
    if (device.config.family == EmuFamily::kPce && size == kPceTwoChipSize) {
        offset %= kPceSpace;
        // Example: offset 0x50000 is below 512 KiB and reads chip A at 0x10000. Offset 0x90000
        // reads chip B at 0x40000 + 0x10000 = 0x50000.
        return offset < 2 * kPceChipA ? offset % kPceChipA : kPceChipA + offset % kPceChipB;
    }
    return board_offset(offset, size);
}

// Mirrors the bit order: 0x01 becomes 0x80 and 0x03 becomes 0xC0. It is applied to every image
// byte of a us_card.
std::uint8_t reversed_bits(std::uint8_t byte) {
    std::uint8_t out = 0;
    for (int bit = 0; bit < 8; ++bit) {
        out = static_cast<std::uint8_t>(out | ((byte >> bit & 1) << (7 - bit)));
    }
    return out;
}

std::uint32_t data_address(const EmuDevice& device, std::uint64_t offset) {
    switch (device.config.family) {
        case EmuFamily::kGb:
        case EmuFamily::kN64:
        case EmuFamily::kSfc:
            // Only these families read relative to the base set by their commands. The others read
            // the data file offset as the address.
            return static_cast<std::uint32_t>(device.rom_base + offset);
        default:
            return static_cast<std::uint32_t>(offset);
    }
}

// A dirty contact: every Nth data-file byte read comes back with one bit
// flipped (a different bit each time).
void flake(EmuDevice& device, std::uint8_t* bytes, std::size_t count) {
    // The count of data bytes read persists across calls. With every = 3, the third byte flips bit
    // 1, the sixth bit 2, and the 24th bit 0.
    const long every = device.faults.flaky_every;
    for (std::size_t i = 0; i < count && every > 0; ++i) {
        ++device.data_bytes_read;
        if (device.data_bytes_read % every == 0) {
            bytes[i] ^= static_cast<std::uint8_t>(1U << (device.data_bytes_read / every % 8));
        }
    }
}

void record(EmuDevice& device, EmuEvent::Kind kind, EmuFile file, std::uint64_t offset,
            std::size_t size, bool ok) {
    device.events.push_back(EmuEvent{kind, file, offset, size, ok});
}

}  // namespace

void emu_init(EmuDevice& device, const EmuConfig& config) {
    device = EmuDevice{};
    device.config = config;
    device.bootloader = config.bootloader;
    device.revision = config.revision;
    // A flash image of the exact size is used as given. Otherwise the flash is derived from the
    // firmware.
    if (config.flash.size() == kEmuFlashSize) {
        std::copy(config.flash.begin(), config.flash.end(), device.flash.begin());
    } else {
        const std::vector<std::uint8_t> old = emu_old_flash(config.firmware);
        std::copy(old.begin(), old.end(), device.flash.begin());
    }
    // The boot flag starts as all 0xFF so that it never spells "BOOT" until a command writes it.
    device.boot_flag.fill(0xFF);
}

std::vector<std::uint8_t> emu_old_flash(const std::vector<std::uint8_t>& firmware) {
    std::vector<std::uint8_t> old(kEmuFlashSize, 0x00);
    for (std::size_t k = 0; k < kEmuFlashSize; ++k) {
        // Every byte is XORed with 0x3C, and bytes past the firmware become 0x3C.
        old[k] = static_cast<std::uint8_t>((k < firmware.size() ? firmware[k] : 0) ^ 0x3C);
    }
    return old;
}

EmuFile emu_file_from_name(const char* name) {
    for (EmuFile file : {EmuFile::kCommand, EmuFile::kReply, EmuFile::kData}) {
        // Names must match exactly, case included. An unknown name gives kNone.
        if (std::strcmp(name, emu_file_name(file)) == 0)
            return file;
    }
    return EmuFile::kNone;
}

const char* emu_file_name(EmuFile file) {
    switch (file) {
        case EmuFile::kCommand:
            return "CMD.CMD";
        case EmuFile::kReply:
            return "K-PORTAL.DMP";
        case EmuFile::kData:
            return "DUMP.ROM";
        default:
            return "";
    }
}

std::uint64_t emu_file_size(const EmuDevice& device, EmuFile file) {
    switch (file) {
        case EmuFile::kCommand:
            // The command file reports the size of the last accepted write, or 0 when the
            // configuration asks for an empty file.
            return device.config.empty_command_file ? 0 : device.command_file_size;
        case EmuFile::kReply:
            return kEmuReplyFileSize;
        case EmuFile::kData:
            return kEmuDataFileSize;
        default:
            return 0;
    }
}

bool emu_open(EmuDevice& device, EmuFile file, bool for_write, bool sync) {
    ++device.exchanges;
    // Every open counts as an exchange. With vanish_after = N, the (N+1)th open and everything
    // after it fail, because vanished stays set.
    if (device.faults.vanish_after >= 0 && device.exchanges > device.faults.vanish_after) {
        device.vanished = true;
    }
    const bool ok = !device.vanished && file != EmuFile::kNone;
    if (ok && for_write && file == EmuFile::kCommand) {
        // Only an open of the command file for writing sets the sync mode that emu_write consults.
        device.command_sync = sync;
    }
    record(device, EmuEvent::kOpen, file, 0, 0, ok);
    return ok;
}

bool emu_truncate(EmuDevice& device, EmuFile file) {
    if (device.vanished || file != EmuFile::kCommand)
        return false;
    device.command_file_size = 0;
    // Truncating drops a cached batch that was never synced and counts it as lost.
    if (!device.cached_batch.empty()) {
        ++device.lost_batches;
        device.cached_batch.clear();
    }
    return true;
}

bool emu_sync(EmuDevice& device, EmuFile file) {
    if (device.vanished)
        return false;
    if (file == EmuFile::kCommand && !device.cached_batch.empty()) {
        // The batch is taken out of the cache before it runs, so a sync runs it only once.
        const std::vector<std::uint8_t> batch = std::move(device.cached_batch);
        device.cached_batch.clear();
        run_batch(device, batch.data(), batch.size());
    }
    return true;
}

long emu_read(EmuDevice& device, EmuFile file, std::uint64_t offset, std::uint8_t* destination,
              std::size_t count) {
    // Refusals: a vanished device, any read of the command file, and reply reads below the
    // identity offset once the exchange count passes reply_unreadable_after.
    const bool refused =
        device.vanished || file == EmuFile::kCommand ||
        (file == EmuFile::kReply && device.faults.reply_unreadable_after >= 0 &&
         device.exchanges > device.faults.reply_unreadable_after && offset < kEmuIdentityOffset);
    record(device, EmuEvent::kRead, file, offset, count, !refused);
    if (refused) {
        return -1;
    }
    const std::uint64_t size = emu_file_size(device, file);
    // Reads at or past the end return 0, and reads that straddle the end are cut short to the file
    // size.
    if (offset >= size) {
        return 0;
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, size - offset));
    if (file == EmuFile::kReply) {
        const auto identity = emu_identity(device);
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t at = offset + i;
            std::uint8_t value = 0;
            // The reply file shows the reply buffer in its first sector and the 16 identity bytes
            // at kEmuIdentityOffset. Everything else reads as 0.
            if (at < kEmuSectorSize) {
                value = device.reply[at];
            } else if (at >= kEmuIdentityOffset && at < kEmuIdentityOffset + 16) {
                value = identity[at - kEmuIdentityOffset];
            }
            destination[i] = value;
        }
    } else {
        // data_reads changes what card RAM returns, so each data read sees fresh RAM contents.
        ++device.data_reads;
        emu_cartridge_bytes(device, data_address(device, offset), destination, n);
        flake(device, destination, n);
    }
    return static_cast<long>(n);
}

long emu_write(EmuDevice& device, EmuFile file, const std::uint8_t* source, std::size_t count) {
    // A fail_operation fault refuses any write whose byte 2, the first sector's operation, matches
    // it.
    const bool refused = device.vanished || file != EmuFile::kCommand ||
                         (device.faults.fail_operation >= 0 && count >= 3 &&
                          source[2] == device.faults.fail_operation);
    record(device, EmuEvent::kWrite, file, 0, count, !refused);
    // A stray write is counted even when the write is refused.
    if (emu_is_stray_write(file, count)) {
        ++device.stray_writes;
    }
    if (refused) {
        return -1;
    }
    device.command_file_size = count;
    // With the cache on, a write through a handle opened without sync runs only at emu_sync. A
    // truncate before then loses it.
    if (device.config.write_cache && !device.command_sync) {
        device.cached_batch.assign(source, source + count);
    } else {
        run_batch(device, source, count);
    }
    return static_cast<long>(count);
}

void emu_close(EmuDevice& device, EmuFile file) {
    record(device, EmuEvent::kClose, file, 0, 0, !device.vanished);
    // A device rebooted in kAfterClose mode drops off the bus here, at the next close of any file.
    if (device.leaving) {
        device.leaving = false;
        device.left = true;
        device.vanished = true;
    }
}

void emu_vanish(EmuDevice& device) {
    device.vanished = true;
}

void emu_come_back(EmuDevice& device) {
    // Only a drop caused by a reboot is undone. Drops from emu_vanish or vanish_after stay until
    // emu_replug.
    if (device.left) {
        device.left = false;
        device.vanished = false;
    }
}

bool emu_is_stray_write(EmuFile file, std::size_t size) {
    return file == EmuFile::kCommand && size % kEmuSectorSize != 0;
}

// A bootloader answers "BOOT0301". An application answers its family tag followed by the revision
// text, cut to 16 bytes and zero-padded.
std::array<std::uint8_t, 16> emu_identity(const EmuDevice& device) {
    std::array<std::uint8_t, 16> id{};
    std::string text;
    if (device.bootloader) {
        text = "BOOT0301";
    } else {
        text = std::string(kFamilyTags[static_cast<int>(device.config.family)]) + device.revision;
    }
    std::memcpy(id.data(), text.data(), std::min<std::size_t>(text.size(), id.size()));
    return id;
}

std::uint16_t emu_crc16(const std::uint8_t* bytes, std::size_t length, std::uint16_t initial) {
    std::uint16_t crc = initial;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= static_cast<std::uint16_t>(bytes[i] << 8);
        for (int bit = 0; bit < 8; ++bit) {
            // MSB-first CRC-16 with polynomial 0x1021. Sector seals start it at 0, and block
            // checksums start it at 0xFFFF.
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<std::uint16_t>(crc << 1);
        }
    }
    return crc;
}

std::uint16_t emu_block_checksum(const std::uint8_t* block) {
    return emu_crc16(block, kEmuBlockSize, 0xFFFF);
}

void emu_seal(std::uint8_t* sector) {
    // The marker is written before the CRC is computed, so the CRC covers it.
    sector[0] = kMarker;
    const std::uint16_t crc = emu_crc16(sector, kSealAt, 0);
    sector[kSealAt] = static_cast<std::uint8_t>(crc >> 8);
    sector[kSealAt + 1] = static_cast<std::uint8_t>(crc & 0xFF);
}

std::uint8_t emu_cartridge_byte(const EmuDevice& device, std::uint32_t address) {
    std::uint8_t value = 0;
    emu_cartridge_bytes(device, address, &value, 1);
    return value;
}

void emu_cartridge_bytes(const EmuDevice& device, std::uint32_t address, std::uint8_t* destination,
                         std::size_t count) {
    const std::vector<std::uint8_t>& image = device.config.cartridge;
    const std::uint32_t image_at = device.config.cartridge_address;
    const bool n64 = device.config.family == EmuFamily::kN64;
    const BoardRow& board = board_row(device);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t at = address + static_cast<std::uint32_t>(i);
        // Unsigned wrap-around makes into_image huge for addresses below image_at. The at >=
        // image_at tests below keep those addresses out of the image.
        const std::uint32_t into_image = at - image_at;
        const std::uint32_t in_space = into_image & kPceSpaceMask;
        // Card RAM repeats every 1 MiB of image offset. For example, system-card RAM answers at
        // image offsets 0xD0000 to 0xFFFFF.
        if (!image.empty() && at >= image_at && board.ram_size != 0 && in_space >= board.ram_at &&
            in_space - board.ram_at < board.ram_size) {
            // Card RAM: what the owner's games left there, other at each read.
            const std::uint32_t mixed =
                (in_space ^ static_cast<std::uint32_t>(device.data_reads * 0x9E3779B9U)) *
                2246822519U;
            destination[i] = static_cast<std::uint8_t>(mixed >> 24);
        } else if (!image.empty() && at >= image_at) {
            if (n64 && into_image >= image.size()) {
                // Open bus: each 16-bit word reads as the low half of its address.
                const std::uint32_t word = (at & ~1U) & 0xFFFF;
                destination[i] = static_cast<std::uint8_t>(at % 2 == 0 ? word >> 8 : word);
            } else {
                const std::uint8_t byte = image[cartridge_offset(device, into_image, image.size())];
                destination[i] = device.config.us_card ? reversed_bits(byte) : byte;
            }
        } else {
            // Outside the image: a fixed pattern of the address and family.
            const std::uint32_t mixed = (at ^ (at >> 13)) * 2654435761U;
            destination[i] = static_cast<std::uint8_t>(
                (mixed >> 24) ^ static_cast<std::uint32_t>(device.config.family));
        }
    }
    // Written bytes read back.
    if (device.cartridge.empty() || count == 0) {
        return;
    }
    // Stored bytes replace the computed ones. A range such as 0xFFFFFFFE with 4 bytes wraps: its
    // last address is 1, and the bytes at 0 and 1 land at indices 2 and 3.
    const std::uint32_t last = address + static_cast<std::uint32_t>(count - 1);
    auto overlay = [&](std::uint32_t from, std::uint32_t to, std::size_t skip) {
        for (auto it = device.cartridge.lower_bound(from);
             it != device.cartridge.end() && it->first <= to; ++it) {
            destination[skip + (it->first - from)] = it->second;
        }
    };
    if (last >= address) {
        overlay(address, last, 0);
    } else {  // the range wraps at 2^32
        overlay(address, 0xFFFFFFFFU, 0);
        overlay(0, last, static_cast<std::size_t>(0x100000000ULL - address));
    }
}

void emu_reboot(EmuDevice& device) {
    static const std::uint8_t kBoot[4] = {'B', 'O', 'O', 'T'};
    device.rom_base = 0;
    // A "BOOT" flag or an erased block 0 both start the bootloader.
    if (std::equal(device.boot_flag.begin(), device.boot_flag.end(), kBoot) ||
        block_erased(device, 0)) {
        device.bootloader = true;
        return;
    }
    device.bootloader = false;
    // The new revision appears only when the flash equals the configured firmware byte for byte.
    // Any other application keeps the configured old revision.
    const bool right =
        device.config.firmware.size() == kEmuFlashSize &&
        std::equal(device.flash.begin(), device.flash.end(), device.config.firmware.begin());
    device.revision = right ? device.config.new_revision : device.config.revision;
}

const char* emu_board_name(EmuBoard board) {
    for (const BoardRow& row : kBoards) {
        if (row.board == board)
            return row.name;
    }
    // An unknown board value is named "plain".
    return kBoards[0].name;
}

bool emu_board_from_name(const char* name, EmuBoard* board) {
    for (const BoardRow& row : kBoards) {
        if (std::strcmp(row.name, name) == 0) {
            *board = row.board;
            return true;
        }
    }
    return false;
}

void emu_replug(EmuDevice& device) {
    // A replug clears faults, bus state, logs, counters, the reply, any cached batch and the bank,
    // then reboots. Flash, the boot flag, stored cartridge bytes and data_bytes_read survive.
    device.faults = EmuFaults{};
    device.vanished = false;
    device.leaving = false;
    device.left = false;
    device.stray_writes = 0;
    device.exchanges = 0;
    device.events.clear();
    device.commands.clear();
    device.bad_sectors = 0;
    device.unknown_commands = 0;
    device.reply.fill(0);
    device.cached_batch.clear();
    device.bank = 0;  // power-on: the mapper shows bank 0
    emu_reboot(device);
}
