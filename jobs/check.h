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
};

// Checks the file at `path` ("-": standard input), read whole.
// `forced`: the family given; null: from the bytes or the extension.
CheckResult job_check_file(const std::string& path, const CartridgeRules* forced,
                           const DatSources& dats);

// Checks bytes already read; `name` is the file's name (for its extension
// and for people). The bytes may be reordered in place.
CheckResult job_check_bytes(const std::string& name, std::vector<std::uint8_t>& bytes,
                            const CartridgeRules* forced, const DatSources& dats);

// The worse of two exit statuses: a failure outranks a mismatch.
int job_worse(int a, int b);
