// What the two DAT readers share (the XML one and the clrmamepro one): the
// fields of one rom as the DAT writes them, how they enter the index, and how
// a problem names its line. Internal to jobs/dat*.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/dat.h"

// Where the DAT's lines end, one bit per byte, noted before a parser
// changes the text in place: a problem's offset becomes its line.
using DatLineMap = std::vector<std::uint64_t>;
DatLineMap dat_line_map(const std::vector<std::uint8_t>& bytes);
// 1 + the newlines before `offset`; 0 for no offset (negative).
std::uint64_t dat_line_at(const DatLineMap& lines, std::ptrdiff_t offset);

// Sets `*problem` and returns false.
bool dat_fail(DatProblem* problem, std::uint64_t line, std::string message);

// A rom's fields as the DAT writes them; a field it does not give has no data.
struct DatRomFields {
    std::string_view name;
    std::string_view size;
    std::string_view crc;
    std::string_view md5;
    std::string_view sha1;
    std::string_view sha256;
    std::string_view status;  // "baddump", "nodump", "verified", ...
};

// One DAT's entries going into the index; dat_entries_end either keeps them
// (with the DAT's name) or takes them all back.
struct DatEntries {
    DatIndex* index;
    std::size_t first_rom;
    std::size_t first_text;
    std::uint32_t dat;
    std::size_t memory_budget;  // the most the index's roms and names may take
    DatText game;               // the game of the roms being added
    bool game_kept = false;
};
DatEntries dat_entries_begin(DatIndex& index, std::size_t memory_budget);
// A new game; its name is kept once one of its roms is.
void dat_entries_game(DatEntries& entries);
// One rom of the current game named `game`. `what` names the rom's element
// in messages ("<rom>", "rom ( )"). False (and `*problem`) when it is
// malformed.
bool dat_entries_rom(DatEntries& entries, std::string_view game, const DatRomFields& fields,
                     const char* what, std::uint64_t line, DatProblem* problem);
// True when the index can still take names and stays within the memory
// budget (else `*problem`).
bool dat_entries_fit(DatEntries& entries, DatProblem* problem);
// `info`: the DAT's header, its name empty when it gives none.
bool dat_entries_end(DatEntries& entries, bool keep, DatInfo info,
                     const std::string& fallback_name);

// The readers: each adds one DAT's roms through DatEntries, or says why not.
bool dat_read_xml(DatIndex& index, std::vector<std::uint8_t>& bytes,
                  const std::string& fallback_name, const DatLineMap& lines, DatProblem* problem,
                  std::size_t memory_budget);
bool dat_read_clrmamepro(DatIndex& index, const std::vector<std::uint8_t>& bytes,
                         const std::string& fallback_name, DatProblem* problem,
                         std::size_t memory_budget);
// The message for a DAT that would take more than `memory_budget`.
std::string dat_too_large(std::size_t memory_budget);

// Hex digits into exactly `count` bytes.
bool dat_parse_hex(std::string_view text, std::uint8_t* bytes, std::size_t count);
