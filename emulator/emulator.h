// The device emulator: behaves as the cartridge reader/writer does behind its
// three files, so that the real tool can be run without the hardware. It is
// used in-process by the tests' simulated host and by the FUSE front end.
//
// What it presents:
// - "K-PORTAL.DMP", 0x8800 bytes: the reply to the last command at offset 0
//   (512 bytes, zero where the command left nothing), the 16-byte identity
//   at 0x8000, zeros elsewhere.
// - "DUMP.ROM", 16 MiB: cartridge bytes from the address the family's
//   positioning command set (GB 24-bit, N64 32-bit, SFC upper-8-MiB select;
//   the family's initialisation goes back to address 0);
//   FC2, NES and PCE present the cartridge from address 0. The cartridge
//   holds the configured image from its address as a board does: an image
//   that is not a power of two shows its last part doubled up to the next
//   one, and that space repeats above itself; an N64 cartridge answers past
//   its end with the open bus instead (each 16-bit big-endian word is the low
//   half of its own address). A 384 KiB PCE card is two chips, A (256 KiB)
//   and B (128 KiB), wired so that its 1 MiB space reads A A B B B B. A US
//   PCE card has its data lines in reverse bit order: each image byte reads
//   with its bits reversed (the image is given as DAT files list it). Some
//   HuCards carry more than a ROM (EmuBoard): RAM in their 1 MiB space,
//   whose bytes are not the ROM's and change between reads here (as a game's
//   saves would), or the Street Fighter II mapper, which answers a write to
//   0x1FF0-0x1FF3 by putting 512 KiB bank 0-3 of the ROM's last 2 MiB at
//   0x80000-0xFFFFF (bank 0 at power-on; the first 512 KiB stay at 0).
//   Written cartridge bytes read back (a board's ROM keeps its bytes where a
//   write selects a bank); every byte below the image, or of no image,
//   follows a fixed pattern of the address.
// - "CMD.CMD": every write is one batch of 512-byte sectors, processed in
//   order before the write returns. A sector whose marker or seal is wrong is
//   ignored and counted; a write that is not whole sectors is also counted
//   as a stray write (a host should never make one). Its size is that of the
//   last batch, or always 0 when the device reports the file as empty.
//
// A write-caching drive (a file system mounted without sync) models the
// host's page cache: a command-file write reaches the device only when the
// host makes it durable (emu_sync, or a write through a handle opened for
// synchronous or direct I/O). A batch still cached when the command file is
// truncated again never reaches the device; it is counted as lost.
//
// Its flash is twenty 1 KiB blocks from 0x08004000. Its block checksum is
// CRC-16/CCITT-FALSE (polynomial 0x1021, initial 0xFFFF, no reflection, no
// final XOR) over the block's 1,024 stored bytes. Written data arrives masked
// with the serial number (byte k of the flash XOR serial byte k mod 8) and is
// stored unmasked; programming ANDs into the erased (0xFF) bytes as flash does.
// Erase, checksum and write are taken only while the bootloader runs.
//
// Reboot: the device may leave the bus when it reboots, as a real one does
// (its drive goes away and is mounted again later): at once, before the
// host's flush and close have returned, or once the host has closed the
// command file. Either way it is gone for the host (as a vanished drive)
// until it comes back (emu_come_back), rebooted.
//
// With the boot flag "BOOT" the bootloader starts. Otherwise the
// application starts, unless flash block 0 is erased, in which case the
// bootloader stays. The application reports the new revision when the flash
// equals the reference firmware it was given, else its old revision.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

constexpr std::uint32_t kEmuFlashBase = 0x08004000;
constexpr std::size_t kEmuBlockSize = 1024;
constexpr std::size_t kEmuBlockCount = 20;
constexpr std::size_t kEmuFlashSize = kEmuBlockSize * kEmuBlockCount;
constexpr std::size_t kEmuSectorSize = 512;
constexpr std::uint32_t kEmuIdentityOffset = 0x8000;
constexpr std::uint64_t kEmuReplyFileSize = 0x8800;
constexpr std::uint64_t kEmuDataFileSize = 0x1000000;

enum class EmuFile : std::uint8_t { kCommand, kReply, kData, kNone };
enum class EmuFamily : std::uint8_t { kGb, kN64, kSfc, kFc2, kNes, kPce };
// HuCard boards with more than a ROM on them.
enum class EmuBoard : std::uint8_t {
    kPlain,
    kSystemCard,  // Super System Card 3.0: 256 KiB of ROM, 192 KiB of RAM at 0xD0000
    kPopulous,    // 512 KiB of ROM, 32 KiB of battery RAM at 0x80000
    kSf2,         // the Street Fighter II mapper (a 2.5 MiB ROM)
};
// The board's name as the emulator's options give it ("system-card"), and back.
const char* emu_board_name(EmuBoard board);
bool emu_board_from_name(const char* name, EmuBoard* board);
// When a rebooting device leaves the bus.
enum class EmuLeave : std::uint8_t {
    kNever,       // it stays (the drive is the same before and after)
    kAfterClose,  // once the host has closed the file that carried the reboot
    kNow,         // as it takes the reboot command, before the host's flush
};

struct EmuConfig {
    EmuFamily family = EmuFamily::kNes;
    std::string revision = "302";      // application revision digits
    std::string new_revision = "305";  // reported once the flash is right
    bool bootloader = false;           // start in the bootloader
    std::array<std::uint8_t, 8> serial = {0x13, 0x57, 0x9B, 0xDF, 0x24, 0x68, 0xAC, 0xE0};
    std::vector<std::uint8_t> firmware;   // the right flash content (20,480 bytes)
    std::vector<std::uint8_t> flash;      // initial flash; empty: an old firmware
    std::uint8_t misc = 0x0A;             // FC/NES header report MISC byte
    bool write_cache = false;             // command writes wait in a host cache until synced
    std::vector<std::uint8_t> cartridge;  // cartridge contents from cartridge_address
    std::uint32_t cartridge_address = 0;
    bool us_card = false;               // PCE: image bytes read bit-reversed
    EmuBoard board = EmuBoard::kPlain;  // PCE: what the card holds besides its ROM
    bool mask_rom = false;  // a mask-ROM board: cartridge writes are taken and change nothing
    EmuLeave leave_on_reboot = EmuLeave::kNever;
    bool empty_command_file = false;  // "CMD.CMD" always reports 0 bytes
};

struct EmuFaults {
    long vanish_after = -1;            // exchanges (opens) allowed before the drive vanishes
    int fail_operation = -1;           // command writes whose first sector has this operation fail
    long reply_unreadable_after = -1;  // exchanges after which reads of the reply area
                                       // (below 0x8000) fail; 0: from the start
    int never_verify_block = -1;       // writes to this block are lost
    long flaky_every = 0;              // every Nth data-file byte read has a bit flipped
};

struct EmuEvent {
    enum Kind : std::uint8_t { kOpen, kRead, kWrite, kClose } kind;
    EmuFile file;
    std::uint64_t offset;  // read: position; others 0
    std::size_t size;      // read or write: bytes asked for
    bool ok;
};

struct EmuSector {
    std::uint8_t bytes[kEmuSectorSize];
    std::uint8_t target() const { return bytes[1]; }
    std::uint8_t operation() const { return bytes[2]; }
};

struct EmuDevice {
    EmuConfig config;
    EmuFaults faults;
    // Device state.
    bool bootloader = false;
    std::string revision;
    std::array<std::uint8_t, kEmuFlashSize> flash{};
    std::array<std::uint8_t, 4> boot_flag{};
    std::array<std::uint8_t, kEmuSectorSize> reply{};
    std::map<std::uint32_t, std::uint8_t> cartridge;  // written cartridge bytes
    std::uint32_t rom_base = 0;                       // set by the positioning command
    std::uint8_t bank = 0;                            // PCE Street Fighter II mapper: 0-3
    std::uint64_t data_reads = 0;                     // data-file reads: what card RAM shows
    bool vanished = false;
    std::size_t command_file_size = 0;
    std::vector<std::uint8_t> cached_batch;  // write-caching drive: written, not yet synced
    bool command_sync = false;               // the command file's handle writes through
    long reboot_commands = 0;                // reboot commands taken
    bool leaving = false;                    // rebooted; leaves the bus after the close
    bool left = false;                       // left the bus on a reboot; not back yet
    // What the host did.
    long exchanges = 0;  // opens seen
    std::vector<EmuEvent> events;
    std::vector<EmuSector> commands;    // accepted sectors, in order
    long bad_sectors = 0;               // sectors ignored for a wrong marker or seal
    long unknown_commands = 0;          // accepted sectors it has no meaning for
    long lost_batches = 0;              // cached batches dropped by a truncation
    long stray_writes = 0;              // command-file writes that are not whole sectors
    std::uint64_t data_bytes_read = 0;  // data-file bytes read (for flaky_every)
};

void emu_init(EmuDevice& device, const EmuConfig& config);

// File name (case as the device presents it) to file, kNone when unknown.
EmuFile emu_file_from_name(const char* name);
const char* emu_file_name(EmuFile file);
std::uint64_t emu_file_size(const EmuDevice& device, EmuFile file);

// The host's exchanges. Open returns false once the drive has vanished;
// read and write return the byte count or -1. `sync`: the handle was opened
// for synchronous or direct I/O, so its writes bypass a write cache.
bool emu_open(EmuDevice& device, EmuFile file, bool for_write, bool sync = false);
// The command file is truncated (created anew, or opened with truncation).
bool emu_truncate(EmuDevice& device, EmuFile file);
// The host makes what it wrote durable (fsync): a cached batch reaches the
// device now.
bool emu_sync(EmuDevice& device, EmuFile file);
long emu_read(EmuDevice& device, EmuFile file, std::uint64_t offset, std::uint8_t* destination,
              std::size_t count);
long emu_write(EmuDevice& device, EmuFile file, const std::uint8_t* source, std::size_t count);
void emu_close(EmuDevice& device, EmuFile file);

// The drive is gone from now on.
void emu_vanish(EmuDevice& device);

// A device that left the bus on its reboot is there again (the host mounted
// it anew); its logs and state go on.
void emu_come_back(EmuDevice& device);

// A write of the command file that is not whole sectors: never a batch.
bool emu_is_stray_write(EmuFile file, std::size_t size);

// The 16 identity bytes as the reply file shows them.
std::array<std::uint8_t, 16> emu_identity(const EmuDevice& device);

// CRC-16 with polynomial 0x1021, bit by bit, no reflection: with initial 0
// the sector seal (CRC-16/XMODEM), with 0xFFFF the block checksum
// (CRC-16/CCITT-FALSE).
std::uint16_t emu_crc16(const std::uint8_t* bytes, std::size_t length, std::uint16_t initial);
std::uint16_t emu_block_checksum(const std::uint8_t* block);

// Marks and seals a sector as the device expects it (tests build commands
// with it independently of the tool).
void emu_seal(std::uint8_t* sector);

// The byte the cartridge holds at `address`.
std::uint8_t emu_cartridge_byte(const EmuDevice& device, std::uint32_t address);
// `count` cartridge bytes from `address` (wrapping at 2^32).
void emu_cartridge_bytes(const EmuDevice& device, std::uint32_t address, std::uint8_t* destination,
                         std::size_t count);

// Reboot as the device does (also what the reboot command does).
void emu_reboot(EmuDevice& device);

// A device that is unplugged and plugged back: same flash, boot flag, serial
// and cartridge; fresh logs, no faults.
void emu_replug(EmuDevice& device);

// An "old firmware" flash content for a reference firmware.
std::vector<std::uint8_t> emu_old_flash(const std::vector<std::uint8_t>& firmware);
