/*
 * Checks an output path before a task writes, then writes the bytes into a new ".part" file beside
 * it and renames that over the path only once the file is whole. OutputFile carries the state from
 * job_output_open through job_output_write to a final job_output_publish or job_output_discard.
 * Every failure is said through job_say or job_refuse with the system's reason.
 */
#include "jobs/job_output_files.h"

#include "host/host.h"
#include "jobs/job_report.h"

namespace {

// The names tried are "x.part", then "x.part1" through "x.part99".
constexpr int kTemporaryAttempts = 100;

}  // namespace

int job_check_output(const std::string& path, bool force) {
    const HostPathKind there = host_path_kind(path.c_str());
    if (there == HostPathKind::kFolder)
        return job_say(kExitUsage, "'%s' is a folder: give a file name in it",
                       job_shown(path).c_str());
    if (there == HostPathKind::kOther)
        return job_say(kExitUsage, "'%s' is not a regular file (for a device or a pipe use -o -)",
                       job_shown(path).c_str());
    // A path with nothing there passes. An existing file without `force` is refused with
    // kExitExists and no help hint.
    if (there == HostPathKind::kFile && !force)
        return job_refuse(kExitExists, "'%s' exists (--force replaces it)",
                          job_shown(path).c_str());
    return kExitOk;
}

int job_output_open(const std::string& path, std::uint64_t needed, OutputFile* out) {
    out->path = path;
    out->failure.clear();
    out->file = kHostNoFile;
    for (int attempt = 0; attempt < kTemporaryAttempts && out->file == kHostNoFile; ++attempt) {
        // The loop ends as soon as a create succeeds.
        out->temporary = path + ".part" + (attempt == 0 ? "" : std::to_string(attempt));
        out->file = host_create_new(out->temporary.c_str());
        // Only a name that is taken is worth another try.
        if (out->file == kHostNoFile &&
            host_path_kind(out->temporary.c_str()) == HostPathKind::kNone)
            break;
    }
    // The reason given is that of the last failed create.
    if (out->file == kHostNoFile)
        return job_say(kExitFailed, "cannot create '%s': %s", job_shown(path).c_str(),
                       job_reason().c_str());
    const std::uint64_t room = host_free_space(out->temporary.c_str());
    // UINT64_MAX means the free space is unknown. The check is then skipped, as it is when
    // `needed` is 0.
    if (needed != 0 && room != UINT64_MAX && room < needed) {
        job_output_discard(*out);
        char needed_text[32];
        char room_text[32];
        format_size(needed_text, needed);
        format_size(room_text, room);
        return job_say(kExitFailed,
                       "no room for '%s': it needs %s, the disk has %s free (No space left on "
                       "device)",
                       job_shown(path).c_str(), needed_text, room_text);
    }
    return kExitOk;
}

bool job_output_write(OutputFile& out, const void* bytes, std::size_t count) {
    // On failure the file stays open, so the caller must still publish or discard it.
    if (host_file_write(out.file, bytes, count))
        return true;
    out.failure = job_reason();
    return false;
}

int job_output_failure(const OutputFile& out) {
    return job_say(kExitFailed, "cannot write '%s': %s", job_shown(out.path).c_str(),
                   out.failure.empty() ? "unknown error" : out.failure.c_str());
}

void job_output_discard(OutputFile& out) {
    // Returns early once the file has been cleared, so a second discard, or a discard after
    // publish, does nothing.
    if (out.file == kHostNoFile)
        return;
    host_file_finish(out.file);
    host_remove(out.temporary.c_str());
    out.file = kHostNoFile;
}

int job_output_publish(OutputFile& out, bool force) {
    const HostFile file = out.file;
    // Cleared before finishing, so a later discard cannot finish the file again.
    out.file = kHostNoFile;
    if (!host_file_finish(file)) {
        out.failure = job_reason();
        host_remove(out.temporary.c_str());
        return job_output_failure(out);
    }
    if (host_rename(out.temporary.c_str(), out.path.c_str(), force))
        return kExitOk;
    // The reason is taken before host_remove, because the remove may change the system's last
    // error.
    const std::string reason = job_reason();
    host_remove(out.temporary.c_str());
    // If the path exists now and `force` is not set, another writer created it after the check,
    // which gives kExitExists.
    if (host_path_kind(out.path.c_str()) != HostPathKind::kNone && !force)
        return job_refuse(kExitExists, "cannot write '%s': it appeared meanwhile",
                          job_shown(out.path).c_str());
    return job_say(kExitFailed, "cannot write '%s': %s", job_shown(out.path).c_str(),
                   reason.c_str());
}
