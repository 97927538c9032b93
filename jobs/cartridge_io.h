// The cartridge command's work on the core: its operands, and reads and
// writes of any size through the operation table that start-up installed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

struct FamilyRow;

// Operands: decimal or "0x" hexadecimal digits only (no sign, no blanks).
// A length may end in K or M (KiB, MiB). Addresses end at 2^32 - 1, lengths
// at 2^32. False for anything else.
enum class OperandKind : std::uint8_t { kAddress, kLength, kValue };
bool parse_operand(const char* text, OperandKind kind, std::uint64_t* value);

// The device's reader takes a read of 1024 bytes or more only at a data-file
// offset that is a multiple of 1024 and for a count that is a multiple of
// 512. A request is widened to that, cut into pieces of at most `chunk`
// bytes (a multiple of 1024) and, where `split_line` is not 0, split there
// (SFC: the positioning command selects the half below or above 8 MiB).
struct ReadPiece {
    std::uint32_t address;  // what the read slot is asked for
    std::uint32_t count;
    std::uint32_t skip;  // the requested bytes within the piece
    std::uint32_t keep;
    bool operator==(const ReadPiece&) const = default;
};
std::vector<ReadPiece> plan_reads(std::uint32_t address, std::uint64_t length, std::uint32_t chunk,
                                  std::uint32_t split_line);

// Where read data goes and how a transfer reports progress; `take` returns
// false to stop (a failed output).
struct TransferSink {
    bool (*take)(void* context, const std::uint8_t* bytes, std::size_t count) = nullptr;
    void (*progress)(void* context, std::uint64_t done) = nullptr;
    void* context = nullptr;
    // Set by another thread to stop the transfer between pieces, as an
    // interrupt does (kInterrupted); null: only an interrupt stops it.
    const std::atomic<bool>* cancel = nullptr;
};

enum class TransferResult : std::uint8_t { kDone, kDeviceFailed, kOutputFailed, kInterrupted };

struct TransferReport {
    TransferResult result = TransferResult::kDone;
    std::uint32_t failed_address = 0;  // the piece that failed
    std::size_t delivered = 0;         // what the device gave of it
    std::size_t asked = 0;
    std::uint64_t done = 0;  // bytes handled in full before the transfer stopped
};

// Pieces for reads: 1 MiB (see the closing comment in cartridge_io.cpp).
constexpr std::uint32_t kReadChunk = 1U << 20;
// SFC reads never cross the 8 MiB line.
constexpr std::uint32_t kSfcSplitLine = 0x800000;

// Reads `length` cartridge bytes from `address` through the read slot, in
// the pieces plan_reads gives, handing exactly the requested bytes to the
// sink in order. Stops between pieces when the host reports an interrupt.
// `chunk` (a multiple of 1024) is for measuring other piece sizes.
TransferReport read_cartridge(const FamilyRow& family, std::uint32_t address, std::uint64_t length,
                              const TransferSink& sink, std::uint32_t chunk = kReadChunk);

// Cartridge bytes per write call: each call is one command-file write.
std::size_t write_chunk(const FamilyRow& family);
// The command-file bytes a write call of `count` bytes sends.
std::size_t write_batch_size(const FamilyRow& family, std::size_t count);

// The first address after the family's address space for writes (NES, FC2:
// 16-bit addresses; SFC, PCE: 24-bit) and reads (GB, SFC: 24-bit; others 2^32).
std::uint64_t write_limit(const FamilyRow& family);
std::uint64_t read_limit(const FamilyRow& family);
// True when `length` bytes from `address` end at `limit` or below.
bool range_fits(std::uint64_t address, std::uint64_t length, std::uint64_t limit);

// Writes `count` bytes to the cartridge through the write slot in chunks.
// `chunk` other than 0 is for measuring other chunk sizes.
TransferReport write_cartridge(const FamilyRow& family, std::uint32_t address,
                               const std::uint8_t* source, std::size_t count,
                               const TransferSink& sink, std::size_t chunk = 0);

// Reads the bytes back and compares; `differing` counts the bytes that
// differ and `first_difference` is the first such address.
struct VerifyReport {
    TransferReport transfer;
    std::uint64_t differing = 0;
    std::uint32_t first_difference = 0;
};
VerifyReport verify_cartridge(const FamilyRow& family, std::uint32_t address,
                              const std::uint8_t* expected, std::size_t count,
                              const TransferSink& sink);
