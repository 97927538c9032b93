// Known-good dumps from DAT files, the catalogues collectors publish per
// platform, in either of their two forms:
//   - XML (Logiqx): <datafile> holds a <header> with the catalogue's <name>,
//     then one <game name="..."> (or <machine>) per release with a
//     <rom name size crc sha1 status/> per file;
//   - clrmamepro text: "clrmamepro ( name "..." ... )", then per release
//     "game ( name "..." rom ( name "..." size N crc X sha1 Y flags F ) )".
// The XML form's games may also sit in <dir> elements, nested (RomVault's
// form). One index per run, filled from every DAT given; a dump is looked
// up by its size and CRC32 and confirmed by SHA-1 where the DAT has one (a
// rom the DAT gives with a SHA-1 but no CRC32 by its size and SHA-1). A rom marked
// nodump is skipped (there is nothing to match); baddump and verified are
// kept and said.
//
// A DAT is a file from the internet: it is read with a size limit; XML is
// parsed by pugixml under a memory budget, and entity declarations are
// refused (nothing is ever expanded); clrmamepro text is read in one pass
// without recursion. Anything else is refused, naming what it looks like.
// Names from it are only shown (made safe where they are printed) or made
// into a file name by cart_dat_file_name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "jobs/job.h"

constexpr std::uint64_t kDatMaxFile = 64ULL << 20;      // the largest DAT file read
constexpr std::size_t kDatMemoryBudget = 256ULL << 20;  // the most its parsed form may take

// A name kept in the index's text.
struct DatText {
    std::uint32_t at = 0;
    std::uint32_t length = 0;
};

// What the DAT says of a dump it lists.
enum class DatStatus : std::uint8_t {
    kListed,    // no status
    kBadDump,   // known to be a bad dump of the release
    kVerified,  // checked against more than one cartridge
};

struct DatRom {
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    bool has_crc = true;  // false: known by size and SHA-1 alone
    DatStatus status = DatStatus::kListed;
    bool has_sha1 = false;
    std::uint8_t sha1[20] = {};
    DatText game;
    DatText name;            // the rom's file name, as the DAT gives it
    std::uint32_t dat = 0;   // which DAT: an index into DatIndex::dat_names
    std::uint32_t next = 0;  // the next rom in its hash chain (index + 1; 0: none)
};

struct DatIndex {
    std::vector<std::string> dat_names;  // each DAT's header name (or its file name)
    std::vector<DatRom> roms;
    std::string text;  // every game and rom name, end to end
    // Roms by CRC32: chains of roms from buckets[crc & (size - 1)]
    // (index + 1; 0: none). Built again once per DAT added.
    std::vector<std::uint32_t> buckets;
    // Roms a DAT gives without a CRC32, by index: looked up by SHA-1.
    std::vector<std::uint32_t> without_crc;
};

// Why a DAT was not taken: the message and the line it is about (0: none).
struct DatProblem {
    std::string message;
    std::uint64_t line = 0;
};

// Adds the roms of one DAT, whose text is `bytes` (parsed in place: changed),
// to the index. On false nothing was added and `*problem` says why.
// `fallback_name` names the DAT when its header gives no name; the parser,
// and what the DAT adds to the index, take at most `memory_budget` bytes.
bool dat_add(DatIndex& index, std::vector<std::uint8_t>& bytes, const std::string& fallback_name,
             DatProblem* problem, std::size_t memory_budget = kDatMemoryBudget);

std::string dat_text(const DatIndex& index, DatText text);

enum class DatMatch : std::uint8_t {
    kNotFound,
    kMatch,      // size and CRC32 match, and SHA-1 too where the DAT has it
    kCollision,  // size and CRC32 match, SHA-1 differs: not this dump
};
struct DatLookup {
    DatMatch match = DatMatch::kNotFound;
    const DatRom* rom = nullptr;  // the match, or the entry that collided
};

// `sha1` is the dump's SHA-1 as 40 hex digits.
DatLookup dat_lookup(const DatIndex& index, std::uint64_t size, std::uint32_t crc,
                     const char* sha1);

// The DATs of a run: every one of `dats` (a DAT that cannot be used is an
// error: kExitFailed), else, when there are none, those CARTRW_DAT lists,
// separated by the host's list separator (a DAT that cannot be used is a
// warning, and the others are still used). kExitOk when the index is ready
// (or there is none: `*used` false).
int dat_load(const std::vector<std::string>& dats, DatIndex* index, bool* used);

// Loads one DAT file into the index; kExitOk, or kExitFailed after saying
// why (as a warning when `from_environment`).
int dat_load_one(const std::string& path, bool from_environment, DatIndex* index);
// The same for a DAT's bytes already read (`path` names it; parsed in place).
int dat_load_bytes(const std::string& path, std::vector<std::uint8_t>& bytes, bool from_environment,
                   DatIndex* index);

// What a lookup found, apart from the index.
struct DatFinding {
    DatMatch match = DatMatch::kNotFound;
    std::string game;  // the match, or the entry that collided
    std::string dat;   // its DAT's name
    DatStatus status = DatStatus::kListed;
    std::string note;  // not found: why a DAT may not list these bytes
};

// Prints what a lookup found (dat_print) and returns it. `unlisted`: the
// bytes are part of a cartridge DATs list whole, said when not found.
DatFinding dat_report(const DatIndex& index, const DatLookup& lookup,
                      const std::string& unlisted = "");

// Prints what a lookup found: "DAT: <game> (<DAT name>)" (with ", verified"
// or a warning for a bad dump), "DAT: not found" (or, for part of a
// cartridge, `unlisted`) or the collision.
void dat_print(const DatIndex& index, const DatLookup& lookup, const std::string& unlisted = "");
