// The check task: what a dump file's own bytes say, with no device: its
// family (from its bytes or its extension), its header, its checksums and,
// with DATs, the release it is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jobs/dat.h"
#include "jobs/identify.h"
#include "jobs/job.h"

struct CheckResult {
    JobOutcome outcome;  // 0 passed, 3 a check of its own failed, 1 unreadable
    RomReport rom;       // passed: the header reads too
    std::string name;    // the file's name as given ("archive.zip: game.sfc" inside a zip)
};

// Checks the file at `path` ("-": standard input), read whole.
// `forced`: the family given; null: from the bytes or the extension.
CheckResult job_check_file(const std::string& path, const CartridgeRules* forced,
                           const DatSources& dats, const JobEvents& events);

// Checks bytes already read; `name` is the file's name (for its extension
// and for people). The bytes may be reordered in place.
CheckResult job_check_bytes(const std::string& name, std::vector<std::uint8_t>& bytes,
                            const CartridgeRules* forced, const DatSources& dats,
                            const JobEvents& events);

// The worse of two exit statuses: a failure outranks a mismatch.
int job_worse(int a, int b);

// A collection as collectors keep one: files, folders (walked to any depth;
// a file is taken when its extension names a family, or is .zip; a link is
// never followed into a folder) and the ROMs inside zip archives.
struct CollectionRequest {
    std::vector<std::string> paths;
    const CartridgeRules* forced = nullptr;
    DatSources dats;
    std::string missing;  // a DAT's name: then its games no file matched; empty: none
};

// What the collection holds, file by file; a file falls in one of named,
// bad and unknown when it could be read, and may fail its own checks too.
struct CheckTally {
    std::uint64_t files = 0;
    std::uint64_t named = 0;       // a DAT names it
    std::uint64_t bad = 0;         // a DAT names it, as a bad dump (baddump)
    std::uint64_t unknown = 0;     // no DAT names it
    std::uint64_t failing = 0;     // its cartridge's own checks fail
    std::uint64_t unreadable = 0;  // not read, or no family
};

struct CollectionResult {
    // The worst of the files' statuses (2: --missing names no DAT), and the
    // last message a file said.
    JobOutcome outcome;
    std::vector<CheckResult> files;
    CheckTally tally;
    bool looked_up = false;            // there was a DAT to look in
    std::vector<std::string> missing;  // the games of `missing` no file matched
    std::uint64_t games = 0;           // how many games it lists
};

// Checks every file of the collection, each report after a blank line, then
// the Summary line and, with `missing`, the games not found.
CollectionResult job_check_collection(const CollectionRequest& request, const JobEvents& events);
