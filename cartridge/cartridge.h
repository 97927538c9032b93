// What a cartridge's own bytes say: its header, its size, its checksums and
// a file name for its dump. Pure functions over byte spans: no device, no
// host, no files, so that a dump being made and a file already on disk are
// judged by the same code.
//
// Each family is one record (CartFamily), filled by field name; what a
// family lacks keeps its default. The record holds the bytes its
// identification reads, how a dump is sized, how its bytes are put into the order DAT files
// list, its checks, how its titles read, its file names and file forms. Each
// family's file ends with its record; kCartFamilies lists them, and nothing
// else varies by family.
//
// Addresses here are offsets into the ROM as the reader lays it out (the
// N64 ROM from its first byte, not the bus address 0x10000000).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct CartFamily;
struct CartMapper;

// One line of an identification report: "Key: value". Values quote the
// cartridge's text as it is (a title may hold anything): the caller makes
// them safe to show.
struct CartField {
    std::string key;  // at most 9 characters, so that the values line up
    std::string value;
};

// What the header says.
struct CartHeader {
    const CartFamily* family = nullptr;
    // The header was read correctly (GB: its header checksum matches; SFC: a
    // candidate has a matching complement and a map mode that fits its place;
    // N64: something other than the open bus or one byte value throughout).
    // Families without a header: true.
    bool readable = true;
    std::string unreadable;  // when not readable: what failed, with its values
    std::string title;       // UTF-8, as the family's title code reads it; empty: none
    std::vector<CartField> fields;
    std::uint64_t rom_size = 0;   // declared by the header; 0 when it says none
    std::uint32_t header_at = 0;  // SFC: the candidate chosen; GB: the bank holding it (MMM01)
    const char* extension = "";   // ".gb", ".gbc", ".sfc", ".z64", ".pce", ".prg"
    // What the family's rules need from the header.
    bool bit_reversed = false;  // PCE: a US card, each byte read with its bits reversed
    bool plain_sum = false;     // SFC: an SPC7110 board, summed whole (not mirrored)
    int boot_chip = -1;         // N64: the row of kN64BootChips the boot code is; -1: unknown
    // A card known by its own bytes whose space holds more than its ROM (PCE:
    // RAM): its name; its ROM is the first `rom_size` bytes. Null: none.
    const char* card = nullptr;
    // The dump found the family's mapper on the card and read its banks.
    const CartMapper* mapper = nullptr;
    // SFC: a board whose ROM a linear read does not give whole: why, and
    // the most it reaches (0: unknown, the read may still fall short).
    const char* linear_note = nullptr;
    std::uint64_t linear_reach = 0;
};

// A mapper some cards of a family carry: a write to `select_at` + n (its
// data ignored) puts bank n at `window_at`. The ROM, as DAT files list it,
// is the first `window_at` bytes, then each bank's window in turn.
struct CartMapper {
    const char* name;  // "Street Fighter II mapper"
    std::uint32_t select_at;
    std::uint32_t banks;
    std::uint32_t window_at;
    std::uint32_t window_size;
};
constexpr std::uint64_t cart_mapper_size(const CartMapper& mapper) {
    return mapper.window_at + std::uint64_t{mapper.banks} * mapper.window_size;
}

// A check of the dump against what the cartridge carries.
struct CartCheck {
    std::string name;  // "Header checksum", "Global checksum", "Checksum", "CRC pair"
    std::string stored;
    std::string computed;
    bool passed = false;
    // A check of the bytes' pattern, not a stored value: what it found,
    // shown instead of the stored and computed values.
    std::string found = "";
};

// What a family's sizing rule made of the bytes read: the ROM is their first
// `size` bytes, in the order DAT files list it.
struct CartLayout {
    std::uint64_t size = 0;
    std::string rule;  // how the size was found: "header", "repeats above 256 KiB", ...
    std::string form;  // how the bytes were reordered; empty: kept as they were read
    // The bytes are part of a cartridge that DAT files list whole: what to
    // say when a DAT does not list them; empty: they are the whole ROM.
    std::string unlisted = "";
};

// A header other tools put before the ROM in a file, that says what the
// cartridge holds (NES: iNES): its size, the Format line and its fields.
struct CartFileHeader {
    std::size_t size = 0;  // 0: none
    std::string format;
    std::vector<CartField> fields;
};

// A piece of the ROM that identification reads.
struct CartSpan {
    std::uint32_t at;
    std::uint32_t size;  // 0: no span
};
constexpr std::size_t kCartMaxSpans = 3;

// How title bytes read as text.
enum class CartTitleCode : std::uint8_t {
    kAscii,     // printable ASCII
    kJisX0201,  // printable ASCII, and 0xA1-0xDF as half-width katakana (Japanese releases)
};

// How many bytes a dump reads before the sizing rule settles the size.
enum class CartReadLength : std::uint8_t {
    kHeader,  // the size the header declares
    kProbe,   // up to the first `probe_step` boundary whose probe `ends` (at most `space`)
    kSpace,   // the family's whole space, `space` bytes
};

struct CartFamily {
    const char* name;  // "GB", "SFC", "N64", "PCE", "NES"
    // Extensions that name the family in a file name, any case; the first is
    // a dump's unless the header chooses (GB: ".gbc" for a GBC cartridge).
    const char* extensions[6];
    CartTitleCode title_code;
    CartSpan spans[kCartMaxSpans] = {};  // what identification reads; none by default
    std::uint32_t header_end = 0;        // a file shorter than this holds no header
    // The header from the spans' bytes (spans[i] holds spans[i].size bytes).
    CartHeader (*identify)(const CartFamily& family, const std::uint8_t* const spans[]);
    // A whole ROM whose header may sit elsewhere (GB: an MMM01 menu at the
    // end): the header to use instead of `header`; null: the spans say all.
    CartHeader (*identify_whole)(const CartHeader& header, const std::uint8_t* rom,
                                 std::uint64_t count) = nullptr;
    CartReadLength read_length;
    std::uint64_t space;           // kSpace: the bytes read; kProbe and kHeader: the most
    std::uint64_t probe_step = 0;  // kProbe: where a probe is read
    std::uint32_t probe_size = 0;  // kProbe: its bytes
    // kProbe: the probe read at bus `address` shows that no ROM is there.
    bool (*ends)(const std::uint8_t* probe, std::size_t count, std::uint32_t address) = nullptr;
    // The ROM in `count` bytes read as read_length reads them, or in a file
    // (`from_file`); may move bytes about within `rom`.
    CartLayout (*settle)(const CartHeader& header, std::uint8_t* rom, std::uint64_t count,
                         bool from_file);
    // Every check the cartridge offers for a dump of `size` bytes.
    std::vector<CartCheck> (*checks)(const CartHeader& header, const std::uint8_t* rom,
                                     std::uint64_t size);
    // Files: other tools put a 512-byte copier header before the ROM.
    bool copier_header = false;
    // Files: a header of the file's own before the ROM, that a DAT does not
    // list (checked and looked up without it); null: none.
    CartFileHeader (*file_header)(const std::uint8_t* bytes, std::uint64_t count) = nullptr;
    // A file's first bytes show the family, whatever its name (N64: a known
    // first word, in any byte order).
    bool (*file_shows)(const std::uint8_t* bytes, std::uint64_t count) = nullptr;
    // Files in another byte order that their first bytes show: puts them in
    // the cartridge's order and says which order they were in; null when
    // the bytes are in the cartridge's order.
    const char* (*file_order)(std::uint8_t* bytes, std::uint64_t count) = nullptr;
    // A mapper some of the family's cards carry, for a dump to look for when
    // the space reads as one ROM filling it; null: none.
    const CartMapper* mapper = nullptr;
};

extern const CartFamily kCartGb;
extern const CartFamily kCartSfc;
extern const CartFamily kCartN64;
extern const CartFamily kCartPce;
extern const CartFamily kCartNes;
// Every family, in the order their names are listed to users.
extern const CartFamily* const kCartFamilies[];
extern const std::size_t kCartFamilyCount;

// The largest ROM of any family: what a dump or a file can hold.
constexpr std::uint64_t kCartMaxSize = 64ULL << 20;

// The family a file's extension names (any case); null for none.
const CartFamily* cart_family_of_extension(const std::string& path);
// ".gb .gbc ... .prg", for messages.
std::string cart_extension_list();

// The header from the bytes of the family's spans.
CartHeader cart_identify(const CartFamily& family, const std::uint8_t* const spans[]);
// The same from a file's ROM (`count` bytes from its first); a span past the
// end reads as zeros.
CartHeader cart_identify_file(const CartFamily& family, const std::uint8_t* rom,
                              std::uint64_t count);
// The ROM in bytes read by the family's rule (`from_file` false) or in a
// file's bytes; reorders them in place where the cartridge needs it.
CartLayout cart_settle(const CartHeader& header, std::uint8_t* rom, std::uint64_t count,
                       bool from_file);
// Every check the cartridge offers for a dump of `size` bytes (none for PCE
// and NES).
std::vector<CartCheck> cart_checks(const CartHeader& header, const std::uint8_t* rom,
                                   std::uint64_t size);

// ----- GB and GBC: header at 0x100-0x14F

constexpr std::uint32_t kGbHeaderEnd = 0x150;

// `bytes` holds the ROM from 0 for at least kGbHeaderEnd bytes.
CartHeader gb_identify(const std::uint8_t* bytes, std::size_t count);
// An MMM01 compilation's menu sits in the last 32 KiB, with its header at
// (size - 32 KiB) + 0x100, while 0x100 holds the first game's: the menu's
// header when it has the logo and an MMM01 type (0x0B-0x0D), else the one
// at 0x100.
CartHeader gb_identify_rom(const std::uint8_t* rom, std::uint64_t count);
// The 48 bytes of the logo at 0x104-0x133 that the boot ROM checks.
extern const std::uint8_t kGbLogo[48];
// The header checksum (0x14D) over 0x134-0x14C.
std::uint8_t gb_header_checksum(const std::uint8_t* rom);
// The global checksum (0x14E-0x14F): the 16-bit sum of every byte but those two.
std::uint16_t gb_global_checksum(const std::uint8_t* rom, std::size_t size);
// "MBC1+RAM+BATTERY" for 0x03; null for a type the table does not name.
const char* gb_cartridge_type_name(std::uint8_t type);

// ----- SFC: header candidates at 0x7FC0 (LoROM), 0xFFC0 (HiROM), 0x40FFC0 (ExHiROM)

constexpr std::uint32_t kSfcHeaderSize = 0x40;    // bytes read at each candidate
constexpr std::uint32_t kSfcExtendedSize = 0x10;  // the extended header before each
constexpr std::uint32_t kSfcCandidateCount = 3;
constexpr std::uint32_t kSfcCandidates[kSfcCandidateCount] = {0x7FC0, 0xFFC0, 0x40FFC0};

// `candidates[i]` holds kSfcHeaderSize bytes from kSfcCandidates[i].
//
// Each candidate scores: 4 when its checksum and complement add up to
// 0xFFFF, 2 when its map mode fits its place (LoROM: low nibble 0, 2 or 3;
// HiROM: 1 or 0xA; ExHiROM: 5; all with bit 5 set), or 1 at LoROM's and
// HiROM's places when the map byte is no map mode at all (its top bits are
// not 001: the 22nd character of a title one longer than its field, as some
// retail cartridges have), 1 when its ROM size byte is 8 to 14 (256 KiB to
// 16 MiB) and covers the candidate's place. The highest score wins; a tie
// goes to the lower place (LoROM, then HiROM, then ExHiROM). The header is
// read right with a complement pair and either a map mode that fits, or
// title text in the map byte with a ROM size that fits; else it is
// unreadable: the candidate is still reported, but a dump needs a size from
// the user.
// `extended[i]`, when given, holds the kSfcExtendedSize bytes before
// candidate i (the game code, a custom chip's kind).
CartHeader sfc_identify(const std::uint8_t* const candidates[kSfcCandidateCount],
                        const std::uint8_t* const extended[kSfcCandidateCount] = nullptr);
int sfc_candidate_score(const std::uint8_t* candidate, std::uint32_t place);
// The 16-bit sum of the ROM with a tail that is not a power of two doubled
// up to one (as a board mirrors it).
std::uint16_t sfc_checksum(const std::uint8_t* rom, std::uint64_t size);
// SPC7110 boards (map mode 0x3A, chipset 0xF5 or 0xF9): the plain 16-bit sum
// of the whole ROM, doubled for a 3 MiB ROM.
std::uint16_t sfc_spc7110_checksum(const std::uint8_t* rom, std::uint64_t size);

// ----- N64: big-endian, header at 0, boot code at 0x40-0xFFF

constexpr std::uint32_t kN64HeaderSize = 0x40;
constexpr std::uint32_t kN64BootEnd = 0x1000;  // the header and the boot code
constexpr std::uint32_t kN64FirstWord = 0x80371240;
constexpr std::uint32_t kN64CrcStart = 0x1000;  // after the boot code
constexpr std::uint32_t kN64CrcLength = 0x100000;
constexpr std::uint32_t kN64ProbeSize = 512;  // bytes read at each MiB boundary
constexpr std::uint64_t kN64MaxSize = 64ULL << 20;

// `bytes` holds the ROM from 0 (kN64BootEnd bytes name the boot chip).
CartHeader n64_identify(const std::uint8_t* bytes, std::size_t count);
// True when `count` bytes read at bus `address` are what an address with no
// ROM behind it answers: each big-endian 16-bit word is the low 16 bits of
// its own address.
bool n64_is_open_bus(const std::uint8_t* bytes, std::size_t count, std::uint32_t address);

// The rules the boot code checks the CRC pair with: each its own seed; 6105
// mixes in words of the boot code, 6103 and 6106 combine the sums otherwise.
enum class N64CrcRule : std::uint8_t { k6102, k6103, k6105, k6106 };
constexpr N64CrcRule kN64CrcRules[] = {N64CrcRule::k6102, N64CrcRule::k6103, N64CrcRule::k6105,
                                       N64CrcRule::k6106};
// A boot chip, known by the CRC32 of the boot code it expects (0x40-0xFFF).
struct N64BootChip {
    const char* name;  // "6102/7101": the NTSC and PAL chips that share a boot code
    std::uint32_t boot_crc32;
    N64CrcRule rule;
};
extern const N64BootChip kN64BootChips[];
extern const std::size_t kN64BootChipCount;
// The row of kN64BootChips whose boot code `rom` holds (kN64BootEnd bytes), or -1.
int n64_boot_chip(const std::uint8_t* rom);
struct N64Crc {
    std::uint32_t crc1;
    std::uint32_t crc2;
};
// The pair over kN64CrcLength bytes from kN64CrcStart; `rom` must cover them.
N64Crc n64_crc(const std::uint8_t* rom, N64CrcRule rule);
const char* n64_crc_rule_name(N64CrcRule rule);  // "6102", ...

// N64 files come in three byte orders, told apart by where the first byte
// of every ROM, 0x80, sits in the first word (whatever the other three:
// homebrew starts 0x80371241, a 64DD IPL 0x80270740).
enum class N64ByteOrder : std::uint8_t {
    kBigEndian,  // .z64: as the cartridge holds it, 0x80371240 first
    kSwapped16,  // .v64: each 16-bit word's bytes swapped, 0x37804012 first
    kLittle32,   // .n64: each 32-bit word little-endian, 0x40123780 first
};
// The order the first byte 0x80 shows (byte 0, 1 or 3); kBigEndian when it
// is nowhere (a file too short, or not a ROM's start).
N64ByteOrder n64_byte_order(const std::uint8_t* bytes, std::size_t count);
// The first word, put in order, is one that names an N64 file by its
// content alone: 0x80371240, 0x80371241 or 0x80270740.
bool n64_known_first_word(const std::uint8_t* bytes, std::size_t count);
// Puts `bytes` into big-endian order in place (a partial word at the end
// stays as it is).
void n64_to_big_endian(std::uint8_t* bytes, std::size_t count, N64ByteOrder order);

// ----- PCE: no header; a card decodes at most 1 MiB

constexpr std::uint64_t kPceSpace = 1ULL << 20;
// Cards known by text at fixed places, whose 1 MiB space holds RAM besides
// the ROM (the owner's saves, or a CD system's work RAM): the dump is their
// ROM only.
struct PceKnownCard {
    const char* name;
    struct Mark {
        std::uint32_t at;
        const char* text;  // null: no mark
    } marks[2];
    std::uint64_t rom_size;
    std::uint32_t ram_at;
    std::uint32_t ram_size;
};
extern const PceKnownCard kPceKnownCards[];
extern const std::size_t kPceKnownCardCount;
// Street Fighter II' Champion Edition: 2.5 MiB behind a write to 0x1FF0-0x1FF3.
extern const CartMapper kPceSf2Mapper;
constexpr std::uint32_t kPceResetHigh = 0x1FFF;  // the reset vector's high byte
// The card's size in its 1 MiB space (`count` bytes, at most kPceSpace):
// the smallest of 128, 256 and 512 KiB above which the space repeats; a
// 384 KiB card (256 KiB chip A, 128 KiB chip B, read A A B B B B) moved
// into A B; a tail doubled up; else the whole space.
CartLayout pce_card_layout(std::uint8_t* rom, std::uint64_t count);
// True when the card reads bit-reversed (a US card): the reset vector's high
// byte `high` does not lie in 0xE0-0xFF, but its bit-reversal does.
bool pce_is_bit_reversed(std::uint8_t high);
std::uint8_t cart_reverse_bits(std::uint8_t byte);

// ----- NES: the PRG window 0x8000-0xFFFF (32 KiB) is 16 KiB when its halves are equal

constexpr std::uint32_t kNesWindow = 0x8000;
std::uint64_t nes_prg_size(const std::uint8_t* window);
// An iNES (or NES 2.0) file's 16-byte header: "NES" 0x1A, the PRG ROM in
// 16 KiB units, the CHR ROM in 8 KiB units, flags 6 and 7 (mapper,
// mirroring, battery, trainer). No-Intro's NES DAT lists the file from
// byte 16.
constexpr std::size_t kInesHeaderSize = 16;
CartFileHeader nes_file_header(const std::uint8_t* bytes, std::uint64_t count);

// ----- Shared rules

// The size of a power-of-two space whose upper half holds a tail doubled up
// (as a board wires a ROM that is not a power of two): for `size` bytes,
// the smallest true size A + B with A = size / 2 and B = A / 2 or A / 4
// whose tail repeats through the upper half. A tail that is one byte value
// throughout is padding, not a doubled chip: `size` stays.
std::uint64_t cart_trim_doubled_tail(const std::uint8_t* rom, std::uint64_t size);

// "1.5 MiB", "384 KiB", "100 B": sizes as the reports show them.
std::string cart_size_text(std::uint64_t bytes);

// Copiers put a 512-byte header before SFC and PCE ROMs: a file whose
// size is 512 more than a whole number of KiB has one.
constexpr std::size_t kCopierHeaderSize = 512;
bool cart_has_copier_header(const CartFamily& family, std::uint64_t size);

// ----- Names

// The file name of a dump: the title under cart_safe_name's rules, at most
// 64 characters, plus the extension; or "FAMILY-CRC32.ext" when the title
// gives no usable name.
std::string cart_file_name(const std::string& title, const char* extension, const char* family,
                           std::uint32_t crc32);
// True when the title gives the name (else cart_file_name falls back on the CRC32).
bool cart_title_names(const std::string& title);
// A file name from a ROM name a DAT file gives (extension included), kept
// as the DAT writes it under cart_safe_name's rules, at most 160 characters
// (a longer stem is cut, the extension kept). Empty when it gives no usable
// name.
std::string cart_dat_file_name(const std::string& rom_name);
