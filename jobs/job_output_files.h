// A task's output files: the rules for a path, and a file's bytes kept
// apart under a name of its own until they are whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/host.h"

// The output rules for a file path: a regular file or nothing (a folder is
// named as one), and a file that is there is refused unless `force`.
int job_check_output(const std::string& path, bool force);

// Where a file's bytes go until they are whole: a new file beside the
// output under a name of its own, renamed over it at the end.
struct OutputFile {
    std::string path;       // the output's own name
    std::string temporary;  // the new file's
    HostFile file = kHostNoFile;
    std::string failure;  // why a write failed (the system's reason)
};

// Creates the new file beside `path`; says why when it cannot ("cannot
// create 'x': Permission denied"). With `needed` not 0, also refuses (and
// removes the file) when the file system is known to have less room.
int job_output_open(const std::string& path, std::uint64_t needed, OutputFile* out);
// Appends bytes; false (with the reason kept) when that failed.
bool job_output_write(OutputFile& out, const void* bytes, std::size_t count);
// Makes the file durable and renames it to `out.path` (replacing a file
// there only when `force`); on failure removes it and says why.
int job_output_publish(OutputFile& out, bool force);
// Removes the new file (a failed or refused output).
void job_output_discard(OutputFile& out);
// "cannot write 'x': REASON" for a failed write.
int job_output_failure(const OutputFile& out);
