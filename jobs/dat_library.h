// The user's DAT library: the DATs a user added, kept between runs and used
// by every dump and check. Its folder (dat_library_folder) holds
//   dats/CRC-SIZE.dat  a copy of each DAT as it was added (named by its
//                  CRC32 and size; its bytes tell two of one name apart),
//                  so that nothing depends on where it came from;
//   index.sqlite   an SQLite database of every copy's roms, looked up without
//                  reading a DAT again. dat_library_rebuild makes it again
//                  from the copies (after damage, or for a new layout).
// Each change is one transaction: a DAT is in the index whole or not at all,
// whenever the process stops. Processes may use the library at once: SQLite
// locks it, a lookup never waits for a change, and a change waits its turn.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jobs/dat.h"

// The library's folder: "cartrw" in the user's data folder
// (host_user_data_folder). Empty when the user has none.
std::string dat_library_folder();

// The index's path in a library folder, for messages.
std::string dat_library_index_path(const std::string& folder);

// A lookup in the library. A library that was never made holds nothing.
struct DatLibraryFind {
    DatFinding finding;
    std::uint64_t dats = 0;  // the DATs it holds
    std::string problem;     // the index cannot be read: why, and what to do
};
DatLibraryFind dat_library_find(const std::string& folder, const DatQuery& query);

// A DAT in the library, as `dat list` shows it.
struct DatLibraryEntry {
    DatInfo info;
    std::string origin;  // where it was added from
    std::string added;   // when, in UTC ("2026-12-13 18:00:00")
    std::string file;    // its copy's name in dats/
    std::uint64_t roms = 0;
};

struct DatLibraryList {
    std::vector<DatLibraryEntry> dats;  // by name
    std::string problem;
};
DatLibraryList dat_library_list(const std::string& folder);

enum class DatAddOutcome : std::uint8_t {
    kAdded,
    kReplaced,    // an older version of the same DAT (by its header's name) was there
    kSame,        // the same file was there: nothing changed
    kNewerThere,  // a newer version of it is there: nothing changed
    kRefused,     // not a DAT that can be used: `message` says why
    kFailed,      // the library could not be changed: `message` says why
};

struct DatAddResult {
    DatAddOutcome outcome = DatAddOutcome::kFailed;
    DatLibraryEntry entry;  // the DAT added, or the one there
    std::string replaced;   // kReplaced: the version it replaced
    std::string message;
};

// Adds one DAT's bytes. `origin`: where it came from, for people;
// `fallback_name`: its name when its header gives none.
DatAddResult dat_library_add(const std::string& folder, const std::vector<std::uint8_t>& bytes,
                             const std::string& origin, const std::string& fallback_name);

// A DAT's bytes made ready for the library: what can be done before the
// library is touched, so a task can do it on a thread of its own while the
// DAT before is written. Touches neither the host nor the job's state.
struct DatPrepared {
    std::vector<std::uint8_t> bytes;  // the DAT as it came: its copy's bytes
    std::uint32_t crc = 0;            // of `bytes`: the copy's name
    DatIndex parsed;
    std::vector<std::uint8_t> keys;  // its roms as the index keeps them
    std::vector<std::uint8_t> records;
    std::string problem;  // not a DAT that can be used: why (then `parsed` is empty)
};
// Prepares `prepared->bytes`; `fallback_name`: the DAT's name when its
// header gives none.
void dat_library_prepare(DatPrepared* prepared, const std::string& fallback_name);

// Several DATs added in one transaction (a pack): far fewer writes of the
// index than one transaction each, and still each DAT whole or not at all.
// The writer holds the library's write lock until it is committed or
// abandoned (either frees it); null, with `*problem`, when the library
// cannot be changed. The copies reach the disk before the commit that
// names them, all at once (one wait, not one a DAT).
struct DatLibraryWriter;
DatLibraryWriter* dat_library_writer(const std::string& folder, std::string* problem);
DatAddResult dat_library_write(DatLibraryWriter* writer, const DatPrepared& prepared,
                               const std::string& origin);
bool dat_library_commit(DatLibraryWriter* writer, std::string* problem);
void dat_library_abandon(DatLibraryWriter* writer);

enum class DatRemoveOutcome : std::uint8_t { kRemoved, kNotThere, kFailed };
// Removes the DAT of that name (as `dat list` shows it); `*problem` says why
// it failed.
DatRemoveOutcome dat_library_remove(const std::string& folder, const std::string& name,
                                    std::string* problem);

struct DatRebuildResult {
    bool done = false;
    std::uint64_t dats = 0;
    std::uint64_t roms = 0;
    std::vector<std::string> left_out;  // copies that cannot be used: "FILE: why"
    std::string problem;
};
// Makes the index again from the copies, keeping where each came from when
// the old index still says so.
DatRebuildResult dat_library_rebuild(const std::string& folder);

// Which of two versions of a DAT is newer, by the numbers in them in order
// ("20240101-123456", "2024-01-01 12-34-56", "1.2.10"): <0, 0 or >0 as `a` is
// older, the same or newer than `b`.
int dat_version_compare(const std::string& a, const std::string& b);

// The games a DAT of the library lists (with a rom to match), by name;
// false with `*problem` when the library cannot be read. `*found`: there is
// a DAT of that name.
bool dat_library_games(const std::string& folder, const std::string& name,
                       std::vector<std::string>* games, bool* found, std::string* problem);

// ----- the tasks the front ends run on the library (report lines and
// messages to the installed events)

// What `dat add` did with each DAT it found.
struct DatAddItem {
    std::string source;  // the file it came from, for people
    DatAddResult result;
};
struct DatAddReport {
    JobOutcome
        outcome;  // 0; 1 when a DAT was left out (the others are added) or the library failed
    std::vector<DatAddItem> items;
};
// Adds DAT files, and every .dat and .xml file in folders (walked
// recursively, links never followed into folders).
DatAddReport job_dat_add(const std::string& folder, const std::vector<std::string>& paths,
                         const JobEvents& events);
// The same for a file's bytes already read (a DAT or a zip of DATs; `name`
// names it): the page's upload.
DatAddReport job_dat_add_bytes(const std::string& folder, const std::string& name,
                               std::vector<std::uint8_t>& bytes, const JobEvents& events);

struct DatListReport {
    JobOutcome outcome;
    DatLibraryList list;
};
DatListReport job_dat_list(const std::string& folder, const JobEvents& events);

// Removes DATs by name; 1 when one is not there (the others are removed).
JobOutcome job_dat_remove(const std::string& folder, const std::vector<std::string>& names,
                          const JobEvents& events);

JobOutcome job_dat_rebuild(const std::string& folder, const JobEvents& events);
