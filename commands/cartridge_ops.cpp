/*
 * Builds each cartridge family's command sectors and sends them through device_files. A read first
 * sends a sector that selects the address or bank, then reads the data file. A write packs its
 * bytes into a batch of sectors that goes out in one command-file write. Each sector carries the
 * target in byte 1 and the operation in byte 2, and the sender adds the marker and seal.
 * report_nes_header is the one operation that reads the reply file.
 */
#include "commands/cartridge_ops.h"

#include <cstring>
#include <vector>

#include "commands/sector_fields.h"
#include "device_link/device_files.h"
#include "host/std_print.h"

namespace {

// An operation byte only has meaning together with its target. 0x02, for example, is the N64
// address, the PCE write or the FC parameter, depending on byte 1.
constexpr std::uint8_t kOpGbAddress = 0x06;        // GB: 24-bit ROM address
constexpr std::uint8_t kOpN64Address = 0x02;       // N64: 32-bit ROM address
constexpr std::uint8_t kOpSfcBank = 0x04;          // SFC: upper 8 MiB select
constexpr std::uint8_t kOpFcWrite = 0x05;          // FC2/NES: write bytes
constexpr std::uint8_t kOpPceWrite = 0x02;         // PCE: write one byte
constexpr std::uint8_t kOpSfcWrite = 0x03;         // SFC: write one byte
constexpr std::uint8_t kOpFcParameter = 0x02;      // FC2/NES: parameter
constexpr std::uint8_t kOpNesHeader = 0x12;        // FC2/NES: header report
constexpr std::uint32_t kSfcUpperHalf = 0x800000;  // first address of the upper 8 MiB

// Sends one zeroed sector with `length` parameter bytes copied in at offset `field`. field plus
// length must stay below 510, where the seal is written.
std::size_t send_one(std::uint8_t target, std::uint8_t operation, std::size_t field,
                     const std::uint8_t* parameters, std::size_t length) {
    CommandSector sector = {};
    sector.bytes[1] = target;
    sector.bytes[2] = operation;
    std::memcpy(sector.bytes + field, parameters, length);
    return send_command_sectors(sector.bytes, sizeof sector.bytes);
}

// A zero-filled buffer of `sectors` sectors, each with target and operation.
std::vector<std::uint8_t> sector_batch(std::size_t sectors, std::uint8_t target,
                                       std::uint8_t operation) {
    // Zero-filled so unused parameters and the tail of a short last chunk go out as zeros. Bytes 0
    // and 510-511 are overwritten later by the seal.
    std::vector<std::uint8_t> buffer(sectors * kSectorSize, 0);
    for (std::size_t at = 0; at < buffer.size(); at += kSectorSize) {
        buffer[at + 1] = target;
        buffer[at + 2] = operation;
    }
    return buffer;
}

// FC2/NES write sectors: bytes 4-5 address, 8-9 count, data from 12.
std::size_t write_fc_chunks(std::uint32_t address, const std::uint8_t* source, std::size_t count,
                            std::size_t chunk) {
    // Chunks round up. For example, count 600 with chunk 256 gives 3 sectors holding 256, 256 and
    // 88 bytes at offsets 0, 256 and 512. A count of 0 gives an empty batch.
    const std::size_t sectors = (count + chunk - 1) / chunk;
    std::vector<std::uint8_t> buffer = sector_batch(sectors, kTargetFc, kOpFcWrite);
    for (std::size_t j = 0; j < sectors; ++j) {
        std::uint8_t* sector = buffer.data() + j * kSectorSize;
        const std::size_t done = j * chunk;
        const std::size_t length = count - done < chunk ? count - done : chunk;
        // The address field holds 16 bits, so only the low 16 bits of each chunk's address are
        // sent.
        put_le16(sector + 4, (address + static_cast<std::uint32_t>(done)) & 0xFFFF);
        put_le16(sector + 8, static_cast<std::uint32_t>(length));
        std::memcpy(sector + 12, source + done, length);
    }
    return send_command_sectors(buffer.data(), buffer.size());
}

// One sector per byte: 24-bit address at byte 3, the data byte at `data_field`.
std::size_t write_byte_sectors(std::uint8_t target, std::uint8_t operation, std::size_t data_field,
                               std::uint32_t address, const std::uint8_t* source,
                               std::size_t count) {
    // One whole sector per byte, so 300 bytes make a 153,600-byte batch sent in a single write.
    std::vector<std::uint8_t> buffer = sector_batch(count, target, operation);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* sector = buffer.data() + i * kSectorSize;
        // Each sector holds the next address, masked to 24 bits.
        put_le24(sector + 3, (address + static_cast<std::uint32_t>(i)) & 0xFFFFFF);
        sector[data_field] = source[i];
    }
    return send_command_sectors(buffer.data(), buffer.size());
}

}  // namespace

std::size_t read_rom_plain(std::uint32_t address, std::uint8_t* destination, std::size_t count) {
    return read_data(address, destination, count);
}

// The address goes out as 24 bits at byte 4 of a GB address sector; the data file is then read
// from offset 0.
std::size_t read_rom_gb(std::uint32_t address, std::uint8_t* destination, std::size_t count) {
    std::uint8_t field[3];
    put_le24(field, address);
    send_one(kTargetGb, kOpGbAddress, 4, field, sizeof field);
    return read_data(0, destination, count);
}

std::size_t read_rom_n64(std::uint32_t address, std::uint8_t* destination, std::size_t count) {
    // At address 0 no address sector is sent, and the data file is read straight away.
    if (address != 0) {
        std::uint8_t field[4];
        put_le32(field, address);
        send_one(kTargetN64, kOpN64Address, 3, field, sizeof field);
    }
    return read_data(0, destination, count);
}

std::size_t read_rom_sfc(std::uint32_t address, std::uint8_t* destination, std::size_t count) {
    // The bank flag selects the half and the read uses the remaining bits. For example, 0x900000
    // sends flag 1 and reads data offset 0x100000, while 0x100000 sends flag 0 and reads the same
    // offset.
    const std::uint8_t upper = address >= kSfcUpperHalf ? 1 : 0;
    send_one(kTargetSfc, kOpSfcBank, 3, &upper, 1);
    return read_data(address & (kSfcUpperHalf - 1), destination, count);
}

// For families without a write operation: nothing is sent and 0 is returned.
std::size_t write_none(std::uint32_t, const std::uint8_t*, std::size_t) {
    return 0;
}

// NES writes go one byte per sector (chunk 1).
std::size_t write_nes_bytes(std::uint32_t address, const std::uint8_t* source, std::size_t count) {
    return write_fc_chunks(address, source, count, 1);
}

// FC2 writes go up to kFcBlockSize data bytes per sector.
std::size_t write_fc2_blocks(std::uint32_t address, const std::uint8_t* source, std::size_t count) {
    return write_fc_chunks(address, source, count, kFcBlockSize);
}

// The PCE sector holds its data byte at offset 6, the SFC one below at 7.
std::size_t write_pce_bytes(std::uint32_t address, const std::uint8_t* source, std::size_t count) {
    return write_byte_sectors(kTargetPce, kOpPceWrite, 6, address, source, count);
}

std::size_t write_sfc_bytes(std::uint32_t address, const std::uint8_t* source, std::size_t count) {
    return write_byte_sectors(kTargetSfc, kOpSfcWrite, 7, address, source, count);
}

std::size_t send_fc_parameter(std::uint32_t value) {
    // Only the low byte is sent, at byte 12, so 0x1234 goes out as 0x34.
    const std::uint8_t low = static_cast<std::uint8_t>(value & 0xFF);
    return send_one(kTargetFc, kOpFcParameter, 12, &low, 1);
}

int report_nes_header() {
    CommandSector sector = {};
    sector.bytes[1] = kTargetFc;
    sector.bytes[2] = kOpNesHeader;
    send_command_sectors(sector.bytes, sizeof sector.bytes);
    // Only a reply that really came back describes the cartridge; the sent
    // sector still in the buffer would read as a made-up header.
    if (read_reply(0, sector.bytes, sizeof sector.bytes) == 0) {
        print_std("read header error.\n");
        return 0;
    }
    // Bit 5 is printed as IRQ, bit 4 as VRAM/CS, and the low nibble as the mirroring.
    const unsigned misc = sector.bytes[0];
    print_std("MISC byte: %.2X\n", misc);
    print_std("IRQ: %d\n", (misc >> 5) & 1);
    print_std("VRAM/CS: %d\n", (misc >> 4) & 1);
    // Four low-nibble patterns name a mirroring; any other is printed as its hex digit.
    switch (misc & 0x0F) {
        case 0x0:
            print_std("Mirror: 4L\n");
            break;
        case 0xA:
            print_std("Mirror: V\n");
            break;
        case 0xC:
            print_std("Mirror: H\n");
            break;
        case 0xF:
            print_std("Mirror: 4H\n");
            break;
        default:
            print_std("Mirror: Unknow(%X)\n", misc & 0x0F);
            break;
    }
    return 1;
}
