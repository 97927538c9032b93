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
    std::string family;
    std::string title;
    std::uint64_t size = 0;  // the ROM's bytes checked (without a copier header)
    std::uint32_t crc = 0;
    std::string sha1;
    bool passed = false;  // every check passed and the header reads
    DatMatch dat_match = DatMatch::kNotFound;
    std::string dat_game;
    std::string dat_name;
    DatStatus dat_status = DatStatus::kListed;
};

// Checks the file at `path` ("-": standard input), read whole.
// `forced`: the family given; null: from the bytes or the extension.
CheckResult job_check_file(const std::string& path, const CartridgeRules* forced,
                           const DatIndex* dat);

// Checks bytes already read; `name` is the file's name (for its extension
// and for people). The bytes may be reordered in place.
CheckResult job_check_bytes(const std::string& name, std::vector<std::uint8_t>& bytes,
                            const CartridgeRules* forced, const DatIndex* dat);

// The worse of two exit statuses: a failure outranks a mismatch.
int job_worse(int a, int b);
