// The dump task: identifies the cartridge from its own header, sizes it,
// reads it (as often as asked, and only keeps bytes every pass agrees on),
// checks it against the cartridge's own checksums and names the file.
#pragma once

#include <cstdint>
#include <string>

#include "jobs/dat.h"
#include "jobs/identify.h"
#include "jobs/job.h"

constexpr unsigned kDumpMaxPasses = 9;

struct DumpRequest {
    DeviceChoice device;
    unsigned passes = 1;     // 1 to kDumpMaxPasses
    std::uint64_t size = 0;  // bytes to read; 0: as the cartridge says
    std::string output;      // the file; empty: named after the read, in `folder`
    std::string folder = ".";
    bool to_stdout = false;  // the bytes on standard output (the reports on standard error)
    bool force = false;      // replace a file there with other bytes
    bool rename = false;     // name the file from the DAT's match
    bool report = false;     // write the dump report beside the file (NAME.txt)
    std::string tool;        // the program and its version, for the report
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
};

// The report's file beside a dump: its name with ".txt" for its extension.
std::string job_report_path(const std::string& dump);

// Starts the device and dumps its cartridge. Every line and message goes to
// the installed events as it is known, and into the record.
DumpResult job_dump(const DumpRequest& request);
