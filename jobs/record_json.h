// The tasks' records as JSON, as the page and `cartrw --json` both give
// them: one view of each record, so that the console, the page and a script
// read the same facts under the same names. Text is the UTF-8 the console
// shows (titles, DAT names and paths as job_shown makes them).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "jobs/check.h"
#include "jobs/dat_library.h"
#include "jobs/device.h"
#include "jobs/dump.h"
#include "jobs/update.h"
#include "jobs/write.h"

using nlohmann::json;

// What every record holds: "status", "status_text" (the status in people's
// words), "message" (the last one said; "" none), "warnings", "lines"
// (each {"key", "value"}, as the console shows them).
json record_outcome(const JobOutcome& outcome);
const char* record_status_words(int status);

// "01234abc": a CRC32 as the records give it.
std::string record_crc(std::uint32_t crc);

// A ROM's findings: "family" and "title" always; once its bytes were judged
// "size", "crc32", "md5", "sha1", "sha256", "passed", "checks", "trust",
// "partial" and, looked up, "dat".
json record_rom(const RomReport& rom);

// A device: "drive", "letter", "place", "identity", "kind", "family",
// "revision", "state", "updatable" and "write" (where its family's
// cartridges are written; null: not here).
json record_device(const DeviceEntry& entry);

// info: the outcome, "device" (null: none answered), "title" and
// "fingerprint".
json record_info(const InfoResult& info);

// dump: the outcome, the ROM's findings, "file" (the name written or kept;
// null: none), "path" (where), "kept", "report_file", and "asked"/"there"
// when the task stopped to ask about a file at the name.
json record_dump(const DumpResult& result);

// check of one file: the outcome, the ROM's findings and "checked" (the
// file's name as given).
json record_check(const CheckResult& result);

// check of a collection: the outcome, "files" (each a check record),
// "summary" (its counts) and, with --missing, "missing" and "games".
json record_collection(const CollectionResult& result);

// update: the outcome, "ran", "changed", "end", "before" and "after" (the
// device as found and as it answers at the end; null: none).
json record_update(const UpdateResult& result);

// write: the outcome, "family", "address", "size", "written", "verified",
// "differing", "first_difference" and "changed".
json record_write(const WriteResult& result);

// The DAT library's DATs: each "name", "version", "roms", "origin", "added".
json record_dats(const DatLibraryList& list);

// A record as one line of text: invalid UTF-8 (there should be none) is
// replaced, never thrown over.
std::string record_text(const json& record);
