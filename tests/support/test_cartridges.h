// Test cartridges for the unit tests, made as tests/support/make_cartridge.py
// makes them (the same filler bytes, the same header layout): valid headers
// and checksums, set here with the cartridge code whose own vectors come
// from that script.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cartridge/cartridge.h"

// The value of a header's line `key`; "(no KEY)" when it has none.
std::string test_field(const CartHeader& header, const std::string& key);

// The filler: bits 16-23 of x = (x * 1103515245 + 12345) mod 2^31 from `seed`.
std::vector<std::uint8_t> test_body(std::size_t size, std::uint32_t seed);

// What a board shows over the power of two above the image's size.
std::vector<std::uint8_t> test_board_space(const std::vector<std::uint8_t>& rom);

std::vector<std::uint8_t> test_gb(std::size_t size, const std::string& title, bool color = false);
// place: 0x7FC0 (LoROM), 0xFFC0 (HiROM) or 0x40FFC0 (ExHiROM).
std::vector<std::uint8_t> test_sfc(std::size_t size, const std::string& title,
                                   std::uint32_t place = 0x7FC0);
// Sets the checksum and complement of the header at `place` for the ROM as it is.
void test_sfc_seal(std::vector<std::uint8_t>& rom, std::uint32_t place);
// Puts `text`'s bytes (no terminator) at `at`.
void test_put_text(std::vector<std::uint8_t>& rom, std::size_t at, const std::string& text);
// With `boot_crc32` not 0, the boot code (0x40-0xFFF) is made to have that
// CRC32, and the CRC pair is set by `rule`.
std::vector<std::uint8_t> test_n64(std::size_t size, const std::string& title,
                                   std::uint32_t boot_crc32 = 0,
                                   N64CrcRule rule = N64CrcRule::k6102);
// Sets the last four bytes of bytes[from, to) so that their CRC32 is `target`.
void test_forge_crc32(std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to,
                      std::uint32_t target);

// A GB header at `bank` + 0x100 with the logo and its header checksum
// (the first 16 title bytes `title`, zero-padded; no RAM).
void test_gb_header_at(std::vector<std::uint8_t>& rom, std::size_t bank, const std::string& title,
                       std::uint8_t type, std::uint8_t rom_code);
// The global checksum at `bank` + 0x14E: the sum of every byte but its own two.
void test_gb_global_at(std::vector<std::uint8_t>& rom, std::size_t bank);

// ----- DAT files and files on disk for the offline commands

struct TestDatRom {
    std::string game;
    std::string name;  // the rom's file name
    std::vector<std::uint8_t> bytes;
    std::string sha1 = "";  // empty: the bytes' own; "-": none in the DAT
};
// A DAT file's text listing `roms` (names escaped as XML wants them).
std::string test_dat(const std::string& header_name, const std::vector<TestDatRom>& roms);
// The test process's own temporary folder (made on demand, with a trailing
// '/'), and its removal.
std::string test_temp_dir();
void test_temp_cleanup();
// Writes a file in that folder and returns its path.
std::string test_temp_file(const std::string& name, const std::string& text);
std::string test_temp_file(const std::string& name, const std::vector<std::uint8_t>& bytes);
// The summary line read, dump and check print for these bytes.
std::string test_summary(const std::vector<std::uint8_t>& bytes);
