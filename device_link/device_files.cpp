/*
 * Exchanges everything with the device through three files on the drive named by g_drive_letter.
 * Commands are written to the command file as sealed 512-byte sectors. Replies and ROM data are
 * read back from the reply and data files. Sealing stores the marker in byte 0 and a CRC-16 of
 * bytes 0-509 in bytes 510-511. Reads are realigned to 1 KiB boundaries, and small ones pass
 * through a scratch buffer.
 */
#include "device_link/device_files.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "host/host.h"

// device_path reads this at every call, so changing it redirects every later send and read.
char g_drive_letter = 0;

const char kCommandFileFormat[] = "%c:\\CMD.CMD";
const char kReplyFileFormat[] = "%c:\\K-PORTAL.DMP";
const char kDataFileFormat[] = "%c:\\DUMP.ROM";

namespace {

constexpr std::size_t kReadBoundary = 1024;  // reads start on this boundary
constexpr std::size_t kScratchSize = 2048;   // one widened small read

// Builds the MSB-first table for polynomial 0x1021 at compile time. Entry i is i placed in the
// high byte and run through eight shift-and-xor steps.
constexpr std::array<std::uint16_t, 256> make_crc_table() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i << 8;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
        }
        table[i] = static_cast<std::uint16_t>(crc);
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> kCrcTable = make_crc_table();

}  // namespace

void device_path(char (&path)[kPathSize], const char* format) {
    std::snprintf(path, kPathSize, format, g_drive_letter);
}

std::uint16_t sector_crc16(const std::uint8_t* bytes, std::size_t length) {
    unsigned crc = 0;
    for (std::size_t i = 0; i < length; ++i) {
        // The top byte of crc xored with the next input byte picks the table entry; the mask keeps
        // crc to 16 bits after the shift.
        crc = ((crc << 8) ^ kCrcTable[((crc >> 8) ^ bytes[i]) & 0xFF]) & 0xFFFF;
    }
    return static_cast<std::uint16_t>(crc);
}

void seal_sector(std::uint8_t* sector) {
    // The marker is stored before the CRC is taken because the CRC covers byte 0.
    sector[0] = kSectorMarker;
    const std::uint16_t crc = sector_crc16(sector, kSealOffset);
    // The high byte goes first, so a CRC of 0x1234 is stored as 0x12 then 0x34.
    sector[kSealOffset] = static_cast<std::uint8_t>(crc >> 8);
    sector[kSealOffset + 1] = static_cast<std::uint8_t>(crc & 0xFF);
}

namespace {

using HostWrite = long (*)(HostFile, const void*, std::size_t);

// A length of 0 still opens the command file, then returns 0.
std::size_t send_sectors(std::uint8_t* buffer, std::size_t length, HostWrite write) {
    // Only whole sectors are sealed; a trailing partial sector would have no
    // room for its seal and is sent as the caller left it.
    for (std::size_t at = 0; at + kSectorSize <= length; at += kSectorSize) {
        seal_sector(buffer + at);
    }
    char path[kPathSize];
    device_path(path, kCommandFileFormat);
    const HostFile file = host_open_write(path);
    if (file == kHostNoFile) {
        return 0;
    }
    std::size_t written = 0;
    if (length > 0) {
        const long result = write(file, buffer, length);
        // A failed write reports 0. A partial write reports the bytes it took, which the caller
        // can compare with `length`.
        written = result > 0 ? static_cast<std::size_t>(result) : 0;
    }
    host_close(file);
    return written;
}

}  // namespace

std::size_t send_command_sectors(std::uint8_t* buffer, std::size_t length) {
    return send_sectors(buffer, length, host_write);
}

std::size_t send_leaving_sectors(std::uint8_t* buffer, std::size_t length) {
    return send_sectors(buffer, length, host_write_leaving);
}

std::size_t read_device_file(const char* path, std::uint8_t* destination, std::size_t count,
                             std::uint32_t offset) {
    if (destination == nullptr) {
        return 0;
    }
    const HostFile file = host_open_read(path);
    if (file == kHostNoFile) {
        return 0;
    }
    // Reads start at the boundary at or below `offset`. For example, offset 0x8010 gives start
    // 0x8000 and skip 16.
    const std::uint32_t start = offset - offset % kReadBoundary;
    std::size_t delivered = 0;
    if (host_seek(file, start)) {
        // A read of a boundary or more goes straight into `destination` from `start`. A smaller
        // read takes a 2048-byte block, where skip (below 1024) plus count (below 1024) always
        // fits.
        if (count >= kReadBoundary) {
            const long got = host_read(file, destination, count);
            delivered = got > 0 ? static_cast<std::size_t>(got) : 0;
        } else {
            std::uint8_t scratch[kScratchSize] = {};
            const long got = host_read(file, scratch, kScratchSize);
            const std::size_t skip = offset % kReadBoundary;
            // Deliver only bytes the device really returned.
            if (got > 0 && static_cast<std::size_t>(got) > skip) {
                const std::size_t available = static_cast<std::size_t>(got) - skip;
                delivered = count < available ? count : available;
                std::memcpy(destination, scratch + skip, delivered);
            }
        }
    }
    host_close(file);
    return delivered;
}

std::size_t read_reply(std::uint32_t offset, std::uint8_t* destination, std::size_t count) {
    char path[kPathSize];
    device_path(path, kReplyFileFormat);
    return read_device_file(path, destination, count, offset);
}

std::size_t read_data(std::uint32_t offset, std::uint8_t* destination, std::size_t count) {
    char path[kPathSize];
    device_path(path, kDataFileFormat);
    return read_device_file(path, destination, count, offset);
}
