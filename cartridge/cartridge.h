// What a cartridge's own bytes say: its header, its size, its checksums and
// a file name for its dump. Pure functions over byte spans: no device, no
// host, no files, so that a dump being made and a file already on disk are
// judged by the same code.
//
// Addresses here are offsets into the ROM as the reader lays it out (the
// N64 ROM from its first byte, not the bus address 0x10000000).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class CartKind : std::uint8_t { kGb, kSfc, kN64, kPce, kNes };

// One line of an identification report: "Key: value". Values quote the
// cartridge's bytes as they are (a title may hold anything): the caller
// makes them safe to show.
struct CartField {
    std::string key;  // at most 9 characters, so that the values line up
    std::string value;
};

// What the header says.
struct CartHeader {
    CartKind kind = CartKind::kGb;
    // The header was read correctly (GB: its header checksum matches; SFC: a
    // candidate has a matching complement and a map mode that fits its place;
    // N64: the first word is right). Families without a header: true.
    bool readable = true;
    std::string title;  // raw bytes, blanks trimmed; empty: none
    std::vector<CartField> fields;
    std::uint64_t rom_size = 0;   // declared by the header; 0 when it says none
    std::uint32_t header_at = 0;  // SFC: the candidate chosen
    const char* extension = "";   // ".gb", ".gbc", ".sfc", ".z64", ".pce", ".prg"
};

// A check of the dump against what the cartridge carries.
struct CartCheck {
    std::string name;  // "Header checksum", "Global checksum", "Checksum", "CRC pair"
    std::string stored;
    std::string computed;
    bool passed = false;
};

// ----- GB and GBC: header at 0x100-0x14F

constexpr std::uint32_t kGbHeaderEnd = 0x150;

// `bytes` holds the ROM from 0 for at least kGbHeaderEnd bytes.
CartHeader gb_identify(const std::uint8_t* bytes, std::size_t count);
// The header checksum (0x14D) over 0x134-0x14C.
std::uint8_t gb_header_checksum(const std::uint8_t* rom);
// The global checksum (0x14E-0x14F): the 16-bit sum of every byte but those two.
std::uint16_t gb_global_checksum(const std::uint8_t* rom, std::size_t size);
// "MBC1+RAM+BATTERY" for 0x03; null for a type this table does not name.
const char* gb_cartridge_type_name(std::uint8_t type);

// ----- SFC: header candidates at 0x7FC0 (LoROM), 0xFFC0 (HiROM), 0x40FFC0 (ExHiROM)

constexpr std::uint32_t kSfcHeaderSize = 0x40;  // bytes read at each candidate
constexpr std::uint32_t kSfcCandidateCount = 3;
constexpr std::uint32_t kSfcCandidates[kSfcCandidateCount] = {0x7FC0, 0xFFC0, 0x40FFC0};

// `candidates[i]` holds kSfcHeaderSize bytes from kSfcCandidates[i].
//
// Each candidate scores: 4 when its checksum and complement add up to
// 0xFFFF, 2 when its map mode fits its place (LoROM: low nibble 0, 2 or 3;
// HiROM: 1 or 0xA; ExHiROM: 5; all with bit 5 set), 1 when its ROM size
// byte is 8 to 14 (256 KiB to 16 MiB) and covers the candidate's place.
// The highest score wins; a tie goes to the lower place (LoROM, then HiROM,
// then ExHiROM). Below 6 (no complement pair, or a map mode that does not
// fit) the header is unreadable: the candidate is still reported, but a
// dump needs a size from the user.
CartHeader sfc_identify(const std::uint8_t* const candidates[kSfcCandidateCount]);
int sfc_candidate_score(const std::uint8_t* candidate, std::uint32_t place);
// The 16-bit sum of the ROM with a tail that is not a power of two doubled
// up to one (as a board mirrors it).
std::uint16_t sfc_checksum(const std::uint8_t* rom, std::uint64_t size);

// ----- N64: big-endian, header at 0

constexpr std::uint32_t kN64HeaderSize = 0x40;
constexpr std::uint32_t kN64FirstWord = 0x80371240;
constexpr std::uint32_t kN64CrcStart = 0x1000;  // after the boot code
constexpr std::uint32_t kN64CrcLength = 0x100000;
constexpr std::uint32_t kN64ProbeSize = 512;  // bytes read at each MiB boundary
constexpr std::uint64_t kN64MaxSize = 64ULL << 20;

CartHeader n64_identify(const std::uint8_t* bytes, std::size_t count);
// True when `count` bytes read at bus `address` are what an address with no
// ROM behind it answers: each big-endian 16-bit word is the low 16 bits of
// its own address.
bool n64_is_open_bus(const std::uint8_t* bytes, std::size_t count, std::uint32_t address);

// The boot-code variants whose seeds the CRC pair is computed with.
struct N64Crc {
    std::uint32_t crc1;
    std::uint32_t crc2;
};
enum class N64BootCode : std::uint8_t { k6102, k6103, k6105, k6106 };
constexpr N64BootCode kN64BootCodes[] = {N64BootCode::k6102, N64BootCode::k6103, N64BootCode::k6105,
                                         N64BootCode::k6106};
const char* n64_boot_code_name(N64BootCode code);  // "6101/6102", ...
// The pair over kN64CrcLength bytes from kN64CrcStart; `size` must cover them.
N64Crc n64_crc(const std::uint8_t* rom, N64BootCode code);

// ----- Sizes

// The size of a power-of-two space whose upper half holds a tail doubled up
// (as a board wires a ROM that is not a power of two): for `size` bytes,
// the smallest true size A + B with A = size / 2 and B = A / 2 or A / 4
// whose tail repeats through the upper half. A tail that is one byte value
// throughout is padding, not a doubled chip: `size` stays.
std::uint64_t cart_trim_doubled_tail(const std::uint8_t* rom, std::uint64_t size);
// PCE: a card decodes at most 2 MiB; the smallest of 128 KiB, 256 KiB, 512 KiB and 1 MiB above
// which the `count` bytes repeat themselves, else `count`.
constexpr std::uint64_t kPceSpace = 2ULL << 20;
std::uint64_t pce_repeat_size(const std::uint8_t* rom, std::uint64_t count);
// NES: the PRG window 0x8000-0xFFFF (32 KiB) is 16 KiB when its halves are equal.
constexpr std::uint32_t kNesWindow = 0x8000;
std::uint64_t nes_prg_size(const std::uint8_t* window);

// The true size of a ROM whose `count` bytes were read as the family's rule
// reads them (GB, SFC: the header's size; N64: up to the open bus; PCE: its
// 2 MiB space; NES: the PRG window), and in `*rule` how it was found:
// "header", "header: 2 MiB, mirrored tail", "open bus at 8 MiB", ...
std::uint64_t cart_dump_size(const CartHeader& header, const std::uint8_t* rom, std::uint64_t count,
                             std::string* rule);

// ----- Checks and names

// Every check the cartridge offers for a dump of `size` bytes (none for
// PCE and NES).
std::vector<CartCheck> cart_checks(const CartHeader& header, const std::uint8_t* rom,
                                   std::uint64_t size);

// The file name of a dump: the title, made safe, plus the extension; or
// "FAMILY-CRC32.ext" when the title gives no usable name.
//   - trailing blanks go; spaces stay;
//   - anything but letters, digits, space and -_.()!&', becomes '_';
//   - at most 64 characters;
//   - a title without a letter or a digit is not usable (empty, blanks,
//     dots only: never ".", "..");
//   - a name that Windows keeps for a device (CON, NUL, COM1, ...) gets a '_'.
std::string cart_file_name(const std::string& title, const char* extension, const char* family,
                           std::uint32_t crc32);
// True when the title gives the name (else cart_file_name falls back on the CRC32).
bool cart_title_names(const std::string& title);
// A file name from a ROM name a DAT file gives (extension included), under
// the same rules, but at most 160 characters (a longer stem is cut, the
// extension kept); trailing dots go too. Empty when it gives no usable name.
std::string cart_dat_file_name(const std::string& rom_name);

// ----- Files: a dump on disk, as other tools leave it

// N64 files come in three byte orders, told apart by their first word.
enum class N64ByteOrder : std::uint8_t {
    kBigEndian,  // .z64: as the cartridge holds it, 0x80371240 first
    kSwapped16,  // .v64: each 16-bit word's bytes swapped, 0x37804012 first
    kLittle32,   // .n64: each 32-bit word little-endian, 0x40123780 first
};
// The order the first word shows; kBigEndian for any other first word.
N64ByteOrder n64_byte_order(const std::uint8_t* bytes, std::size_t count);
// Puts `bytes` into big-endian order in place (a partial word at the end
// stays as it is).
void n64_to_big_endian(std::uint8_t* bytes, std::size_t count, N64ByteOrder order);

// Copiers put a 512-byte header before SFC and PCE ROMs: a file whose
// size is 512 more than a whole number of KiB has one.
constexpr std::size_t kCopierHeaderSize = 512;
bool cart_has_copier_header(CartKind kind, std::uint64_t size);

// The header of a file's ROM (`count` bytes from its first): GB, SFC and
// N64 read their header from the bytes (a candidate past the end reads as
// zeros), PCE and NES have none.
CartHeader cart_identify_file(CartKind kind, const std::uint8_t* rom, std::uint64_t count);

// The true size of a ROM file of `count` bytes: a power-of-two SFC or PCE
// file and a 32 KiB NES file go through the rules cart_dump_size applies to
// a read ("file: 2 MiB, mirrored tail"); anything else is its own size
// ("file").
std::uint64_t cart_file_size(const CartHeader& header, const std::uint8_t* rom, std::uint64_t count,
                             std::string* rule);

// "1.5 MiB", "384 KiB", "100 B": sizes as the reports show them.
std::string cart_size_text(std::uint64_t bytes);
