/*
 * Parses the cartridge command's operands and carries out cartridge reads, writes and verifies
 * through the read and write slots of g_operations, reporting each to a TransferSink. A read first
 * asks plan_reads for pieces widened to the device's alignment, reads each piece whole into one
 * reused buffer and hands only the requested bytes to the sink. A write sends fixed chunks and
 * checks that each call sent the command-file bytes expected for it. After every piece or chunk,
 * report_progress calls the sink's progress and stops the transfer on an interrupt or the cancel
 * flag. A verify is a read whose sink compares against the expected bytes instead of keeping them.
 */
#include "jobs/cartridge_io.h"

#include <charconv>
#include <cstring>

#include "commands/cartridge_ops.h"
#include "device_link/device_files.h"
#include "device_link/startup.h"
#include "host/host.h"

namespace {

constexpr std::uint32_t kReadAlign = 1024;  // data-file offset of a large read
constexpr std::uint32_t kCountUnit = 512;   // count of a large read
constexpr std::uint64_t kAddressSpace = 0x100000000ULL;

// A command-file write of at most 256 sectors (128 KiB): the byte-per-sector
// families write 256 bytes a call, FC2 64 KiB (see cartridge_io.h).
constexpr std::size_t kSectorsPerWrite = 256;

// Reports progress first, then says whether to go on: false when the host saw an interrupt or the
// sink's cancel flag is set.
bool report_progress(const TransferSink& sink, std::uint64_t done) {
    if (sink.progress != nullptr)
        sink.progress(sink.context, done);
    return !host_interrupted() && (sink.cancel == nullptr || !sink.cancel->load());
}

}  // namespace

bool parse_operand(const char* text, OperandKind kind, std::uint64_t* value) {
    if (text == nullptr)
        return false;
    const char* end = text + std::strlen(text);
    int base = 10;
    // A "0x" prefix counts only with a digit after it: "0x" alone stays base 10 and fails at the
    // 'x'.
    if (end - text > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    std::uint64_t scale = 1;
    // Only lengths take a suffix: "4K" gives 4096 and "2M" 2097152; an address ending in K fails
    // on the stray letter.
    if (kind == OperandKind::kLength && end > text) {
        const char last = end[-1];
        if (last == 'K' || last == 'k') {
            scale = 1024;
            --end;
        } else if (last == 'M' || last == 'm') {
            scale = 1024 * 1024;
            --end;
        }
    }
    std::uint64_t number = 0;
    const auto [stop, error] = std::from_chars(text, end, number, base);
    // Empty digits ("K" alone), a sign, a blank or a trailing character all fail here.
    if (text == end || error != std::errc() || stop != end)
        return false;
    const std::uint64_t max = kind == OperandKind::kLength ? kAddressSpace : kAddressSpace - 1;
    // Dividing the maximum keeps number * scale from overflowing: "4096M" is 2^32, a length's
    // maximum, while "4097M" fails.
    if (number > max / scale)
        return false;
    *value = number * scale;
    return true;
}

std::vector<ReadPiece> plan_reads(std::uint32_t address, std::uint64_t length, std::uint32_t chunk,
                                  std::uint32_t split_line) {
    std::vector<ReadPiece> pieces;
    // An empty plan stands for a refused request: zero length, a chunk that is not a multiple of
    // 1024, or a range past 2^32.
    if (length == 0 || chunk < kReadAlign || chunk % kReadAlign != 0 ||
        address + length > kAddressSpace) {
        return pieces;
    }
    const std::uint64_t wanted_end = address + length;
    const std::uint64_t start = address - address % kReadAlign;
    // Example: address 0x1234 (4660) and length 100 end at 4760; the start drops to 4096 and the
    // span of 664 rounds up to 1024, giving one piece {4096, 1024, skip 564, keep 100}.
    const std::uint64_t span = (wanted_end - start + kCountUnit - 1) / kCountUnit * kCountUnit;
    const std::uint64_t end = start + span;  // never past 2^32: that is a multiple of 512
    for (std::uint64_t at = start; at < end;) {
        std::uint64_t limit = at + chunk < end ? at + chunk : end;
        // The split line is a multiple of 1024, so pieces after it still start aligned; a piece
        // that ends exactly on the line needs no cut.
        if (split_line != 0 && at < split_line && split_line < limit)
            limit = split_line;
        const std::uint64_t first = at > address ? at : address;
        // `keep` comes out 0 for a piece holding none of the requested bytes, and read_cartridge
        // then hands the sink nothing for it.
        const std::uint64_t last = limit < wanted_end ? limit : wanted_end;
        pieces.push_back(ReadPiece{static_cast<std::uint32_t>(at),
                                   static_cast<std::uint32_t>(limit - at),
                                   static_cast<std::uint32_t>(first - at),
                                   static_cast<std::uint32_t>(last > first ? last - first : 0)});
        at = limit;
    }
    return pieces;
}

TransferReport read_cartridge(const FamilyRow& family, std::uint32_t address, std::uint64_t length,
                              const TransferSink& sink, std::uint32_t chunk) {
    TransferReport report;
    // Only the SFC reader splits at 8 MiB; every other family reads across it.
    const std::uint32_t split = family.read == read_rom_sfc ? kSfcSplitLine : 0;
    const std::vector<ReadPiece> pieces = plan_reads(address, length, chunk, split);
    // One buffer of `chunk` bytes serves every piece, since no piece is larger.
    std::vector<std::uint8_t> buffer(pieces.empty() ? 0 : chunk);
    std::uint64_t done = 0;
    for (const ReadPiece& piece : pieces) {
        const std::size_t got = g_operations.read(piece.address, buffer.data(), piece.count);
        // A short read stops at once; `done` counts only the bytes passed on before this piece.
        if (got < piece.count) {
            report.result = TransferResult::kDeviceFailed;
            report.failed_address = piece.address;
            report.delivered = got;
            report.asked = piece.count;
            report.done = done;
            return report;
        }
        if (piece.keep > 0 && !sink.take(sink.context, buffer.data() + piece.skip, piece.keep)) {
            report.result = TransferResult::kOutputFailed;
            report.done = done;
            return report;
        }
        // `done` counts requested bytes handed on, not the widened bytes read.
        done += piece.keep;
        report.done = done;
        if (!report_progress(sink, done)) {
            report.result = TransferResult::kInterrupted;
            return report;
        }
    }
    return report;
}

std::size_t write_chunk(const FamilyRow& family) {
    return family.write == write_fc2_blocks ? kSectorsPerWrite * kFcBlockSize : kSectorsPerWrite;
}

std::size_t write_batch_size(const FamilyRow& family, std::size_t count) {
    const std::size_t sectors =
        family.write == write_fc2_blocks ? (count + kFcBlockSize - 1) / kFcBlockSize : count;
    return sectors * kSectorSize;
}

std::uint64_t write_limit(const FamilyRow& family) {
    if (family.write == write_nes_bytes || family.write == write_fc2_blocks)
        return 0x10000;
    if (family.write == write_sfc_bytes || family.write == write_pce_bytes)
        return 0x1000000;
    // A limit of 0 makes range_fits false for any range, so such a family refuses every write.
    return 0;  // no write
}

bool range_fits(std::uint64_t address, std::uint64_t length, std::uint64_t limit) {
    // Comparing with limit - address cannot wrap: with limit 0x10000, 16 bytes at 0xFFF0 fit and
    // 17 do not.
    return address < limit && length <= limit - address;
}

std::uint64_t read_limit(const FamilyRow& family) {
    if (family.read == read_rom_gb || family.read == read_rom_sfc)
        return 0x1000000;
    return kAddressSpace;
}

TransferReport write_cartridge(const FamilyRow& family, std::uint32_t address,
                               const std::uint8_t* source, std::size_t count,
                               const TransferSink& sink, std::size_t chunk) {
    TransferReport report;
    if (chunk == 0)
        chunk = write_chunk(family);
    for (std::size_t done = 0; done < count;) {
        // The last chunk is what remains: 600 bytes with a chunk of 256 go as 256, 256 and 88.
        const std::size_t n = count - done < chunk ? count - done : chunk;
        const std::uint32_t at = address + static_cast<std::uint32_t>(done);
        // The slot seals the sectors in a buffer of its own; the source stays.
        const std::size_t sent = g_operations.write(at, source + done, n);
        // The write slot's return is compared with command-file bytes, not with cartridge bytes.
        if (sent != write_batch_size(family, n)) {
            report.result = TransferResult::kDeviceFailed;
            report.failed_address = at;
            report.delivered = sent;
            report.asked = write_batch_size(family, n);
            report.done = done;
            return report;
        }
        done += n;
        report.done = done;
        if (!report_progress(sink, done)) {
            report.result = TransferResult::kInterrupted;
            return report;
        }
    }
    return report;
}

namespace {

// State for one verify: `compared` is how far into `expected` the read has got, and `outer` is the
// caller's sink, used for progress only.
struct Comparison {
    const std::uint8_t* expected;
    std::uint32_t address;
    std::size_t compared = 0;
    VerifyReport* report;
    const TransferSink* outer;
};

bool compare_piece(void* context, const std::uint8_t* bytes, std::size_t count) {
    Comparison& c = *static_cast<Comparison*>(context);
    for (std::size_t i = 0; i < count; ++i) {
        // Counts every differing byte but keeps the address of only the first.
        if (bytes[i] != c.expected[c.compared + i]) {
            if (c.report->differing == 0)
                c.report->first_difference = c.address + static_cast<std::uint32_t>(c.compared + i);
            ++c.report->differing;
        }
    }
    c.compared += count;
    // Always true: a difference never stops the read, so the whole range gets compared.
    return true;
}

void forward_progress(void* context, std::uint64_t done) {
    const Comparison& c = *static_cast<Comparison*>(context);
    if (c.outer->progress != nullptr)
        c.outer->progress(c.outer->context, done);
}

}  // namespace

VerifyReport verify_cartridge(const FamilyRow& family, std::uint32_t address,
                              const std::uint8_t* expected, std::size_t count,
                              const TransferSink& sink) {
    VerifyReport report;
    Comparison comparison{expected, address, 0, &report, &sink};
    // No cancel flag is set on this sink, so only a host interrupt stops a verify between pieces.
    TransferSink compare;
    compare.take = compare_piece;
    compare.progress = forward_progress;
    compare.context = &comparison;
    // The read's report comes back as it is; after a device failure the counts cover only the
    // bytes read before it.
    report.transfer = read_cartridge(family, address, count, compare);
    return report;
}
