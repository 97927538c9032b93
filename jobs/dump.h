// The dump task: identifies the cartridge from its own header, sizes it,
// reads it (as often as asked, and only keeps bytes every pass agrees on),
// checks it against the cartridge's own checksums and names the file.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "jobs/dat.h"
#include "jobs/identify.h"
#include "jobs/job.h"

constexpr unsigned kDumpMaxPasses = 9;

// What a dump does with a file already at its name that holds other bytes
// (one with the same bytes is always kept as it is).
enum class DumpExisting {
    kRefuse,    // nothing written (the console's way without --force)
    kReplace,   // the new file replaces it (--force)
    kKeepBoth,  // the new file goes beside it, as "NAME (2).ext"
    // When the name is known before the read (from the title) and a file is
    // there, the dump ends before reading, with DumpResult::there saying what
    // that file is, for the user to choose; a name known only after the read
    // keeps both.
    kAsk,
};

struct DumpRequest {
    DeviceChoice device;
    unsigned passes = 1;     // 1 to kDumpMaxPasses
    std::uint64_t size = 0;  // bytes to read; 0: as the cartridge says
    std::string output;      // the file; empty: named after the read, in `folder`
    std::string folder = ".";
    bool to_stdout = false;  // the bytes on standard output (the reports on standard error)
    DumpExisting existing = DumpExisting::kRefuse;
    // Set by another thread to stop the dump between pieces, as an
    // interrupt does: no file is written (null: only an interrupt stops it).
    const std::atomic<bool>* cancel = nullptr;
    bool rename = false;  // name the file from the DAT's match
    bool report = false;  // write the dump report beside the file (NAME.txt)
    std::string tool;     // the program and its version, for the report
    DatSources dats;
};

struct DumpResult {
    JobOutcome outcome;  // 0 passed; 3 written, a checksum of its own differs; 1; 2; 130
    RomReport rom;
    std::string file;   // the file written (or kept): its path; empty: none
    bool kept = false;  // a file with the same bytes was there: kept as it is
    // What a catalogue's maintainers ask for with a new dump (job_dump_report),
    // once a file was written or kept; and where it was written (--report).
    std::string report;
    std::string report_file;
    // DumpExisting::kAsk found a file at the name before the read: what it is.
    bool asked = false;
    struct There {
        std::string file;  // its path
        std::uint64_t size = 0;
        std::int64_t modified = 0;  // seconds since 1970 (UTC)
        RomReport rom;              // what a check of it finds
    } there;
};

// The report's file beside a dump: its name with ".txt" for its extension.
std::string job_report_path(const std::string& dump);

// Starts the device and dumps its cartridge. Every line and message goes to
// the installed events as it is known, and into the record.
DumpResult job_dump(const DumpRequest& request, const JobEvents& events);
