// Known-good dumps from DAT files, the catalogues collectors publish per
// platform, in either of their two forms:
//   - XML (Logiqx): <datafile> holds a <header> with the catalogue's <name>,
//     then one <game name="..."> (or <machine>) per release with a
//     <rom name size crc md5 sha1 sha256 status/> per file;
//   - clrmamepro text: "clrmamepro ( name "..." version "..." ... )", then per
//     release "game ( name "..." rom ( name "..." size N crc X sha1 Y flags F ) )".
// The XML form's games may also sit in <dir> elements, nested (RomVault's
// form). A dump matches a rom when the sizes agree and so does every check
// value the DAT gives for it (CRC32, MD5, SHA-1, SHA-256; at least one):
// it is looked up by its CRC32, or by the others for a rom the DAT gives
// without one. The same size and CRC32 with another digest is a collision,
// not a match. A rom marked nodump is skipped (there is nothing to match);
// baddump and verified are kept and said. The DATs of one run sit in a
// DatIndex in memory; the user's library (jobs/dat_library.h) holds them
// between runs.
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

#include "cartridge/digest.h"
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

// Which check values a DAT gives for a rom.
enum DatHas : std::uint8_t {
    kDatHasCrc = 1,
    kDatHasMd5 = 2,
    kDatHasSha1 = 4,
    kDatHasSha256 = 8,
};

// A rom as a DAT lists it: its size and the check values given (`has`).
struct DatSums {
    std::uint64_t size = 0;
    std::uint8_t has = 0;
    Digests digests;
};

struct DatRom {
    DatSums sums;
    DatStatus status = DatStatus::kListed;
    DatText game;
    DatText name;            // the rom's file name, as the DAT gives it
    std::uint32_t dat = 0;   // which DAT: an index into DatIndex::dats
    std::uint32_t next = 0;  // the next rom in its hash chain (index + 1; 0: none)
};

// What a DAT's header says of it.
struct DatInfo {
    std::string name;     // its header's name, or its file's
    std::string version;  // empty: none given
    std::string date;
    std::string header;  // the header rule its files are listed by ("No-Intro_NES.xml")
};

struct DatIndex {
    std::vector<DatInfo> dats;
    std::vector<DatRom> roms;
    std::string text;  // every game and rom name, end to end
    // Roms by CRC32: chains of roms from buckets[crc & (size - 1)]
    // (index + 1; 0: none). Built again once per DAT added.
    std::vector<std::uint32_t> buckets;
    // Roms a DAT gives without a CRC32, by index: looked up by the others.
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
    kMatch,      // the size and every check value the DAT gives match
    kCollision,  // size and CRC32 match, another check value differs: not this dump
};
struct DatLookup {
    DatMatch match = DatMatch::kNotFound;
    const DatRom* rom = nullptr;  // the match, or the entry that collided
};

// A dump as it is looked up: its bytes' size and check values, and for a
// file with a header of its own (iNES) also the whole file's, which only
// DATs without a header rule list.
struct DatQuery {
    std::uint64_t size = 0;
    Digests digests;
    bool has_whole = false;
    std::uint64_t whole_size = 0;
    Digests whole;
};

// How a rom of a DAT compares with a dump's size and check values.
DatMatch dat_compare(const DatSums& rom, std::uint64_t size, const Digests& digests);
// The first check value the rom gives that differs from the dump's ("SHA-1",
// "MD5", "SHA-256", "CRC32"); null when none does.
const char* dat_difference(const DatSums& rom, const Digests& digests);

// The first match in the order the DATs were added, else the first collision.
DatLookup dat_lookup(const DatIndex& index, const DatQuery& query);

// The DATs of a run: every one of `dats` (a DAT that cannot be used is an
// error: kExitFailed), else, when there are none, those CARTRW_DAT lists,
// separated by the host's list separator (a DAT that cannot be used is a
// warning, and the others are still used). kExitOk when the index is ready
// (or there is none: `*used` false).
int dat_load(const std::vector<std::string>& dats, DatIndex* index, bool* used);

// A DAT file's bytes, or a zip archive's (a pack of DATs): a file is read
// up to kDatMaxFile, and further, up to kArchiveMaxFile, only when it
// starts as a zip archive.
FileRead dat_read_file(const std::string& path, std::vector<std::uint8_t>* bytes);
// Says why dat_read_file did not read a file ("is over 64 MiB, ...").
std::string dat_read_failure(FileRead read);

// Loads one DAT file (or every DAT in a zip archive) into the index; kExitOk, or kExitFailed after
// saying why (as a warning when `from_environment`).
int dat_load_one(const std::string& path, bool from_environment, DatIndex* index);
// The same for a DAT's bytes already read (`path` names it; parsed in place).
int dat_load_bytes(const std::string& path, std::vector<std::uint8_t>& bytes, bool from_environment,
                   DatIndex* index);

// What a lookup found, apart from the index.
struct DatFinding {
    DatMatch match = DatMatch::kNotFound;
    std::string game;               // the match, or the entry that collided
    std::string rom_name;           // its file name, as the DAT gives it
    std::string dat;                // its DAT's name
    std::string version;            // and version (empty: none given)
    const char* differs = nullptr;  // a collision: the check value that differs
    DatStatus status = DatStatus::kListed;
    std::string note;  // not found: why a DAT may not list these bytes
};

// The finding of a lookup in a run's index.
DatFinding dat_finding(const DatIndex& index, const DatLookup& lookup);

// Where a task looks a dump up: the DATs given for this run, then the
// user's library.
struct DatSources {
    const DatIndex* run = nullptr;  // null: none given
    std::string library;            // the library's folder; empty: none
};

// Looks a dump up in the run's DATs, then in the library (a library that
// cannot be read is a warning). `*looked_up`: there was a DAT to look in.
// `unlisted`: the bytes are part of a cartridge DATs list whole, said as the
// finding's note when not found.
DatFinding dat_find(const DatSources& sources, const DatQuery& query, const std::string& unlisted,
                    bool* looked_up);

// Prints what a lookup found: "DAT: <game> (<DAT name> <version>)" (with
// ", verified" or a warning for a bad dump), "DAT: not found" (or, for part
// of a cartridge, the note) or the collision.
void dat_print(const DatFinding& finding);
