/*
 * Shared plumbing for the jobs: one static JobState holds the installed events, the outcome record
 * being filled and the transfer's progress, and every message, line and progress step passes
 * through it to both. Around that it starts and probes the device, and turns transfer and
 * file-read results into exit statuses with their messages. Output is written to a temporary
 * ".part" file that is then renamed into place. Path helpers, a depth-bounded folder walk, a
 * whole-file reader with a size limit and reads from the cartridge into a buffer complete it.
 * job_output_open must come before job_output_write, which is followed by job_output_publish or
 * job_output_discard.
 */
#include "jobs/job.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cartridge/text.h"
#include "device_link/device_files.h"
#include "device_link/startup.h"
#include "host/host.h"
#include "host/std_print.h"

namespace {

// Bounds the temporary names tried: ".part", then ".part1" up to ".part99".
constexpr int kTemporaryAttempts = 100;

// The events installed, the record kept in and the transfer under way.
struct JobState {
    JobEvents events;
    // Null while no job keeps a record: messages and lines then only go to the events.
    JobOutcome* outcome = nullptr;
    JobProgress progress;
};

JobState& state() {
    // A single process-wide state, created on first use and changed only by job_set_events,
    // job_keep_in and the progress calls.
    static JobState job;
    return job;
}

void message(int status, bool hint, bool warning, const char* format, std::va_list arguments) {
    std::string text;
    format_print_whole(&text, format, arguments);
    JobState& job = state();
    // Warnings are appended, but any other message replaces the single message, so the record
    // keeps the last one said.
    if (job.outcome != nullptr) {
        if (warning) {
            job.outcome->warnings.push_back(text);
        } else {
            job.outcome->message = text;
        }
    }
    if (job.events.message != nullptr)
        job.events.message(job.events.context, status, text, hint);
}

void progress_event(JobProgress::Phase phase) {
    JobState& job = state();
    job.progress.phase = phase;
    if (job.events.progress != nullptr)
        job.events.progress(job.events.context, job.progress);
}

}  // namespace

void job_set_events(const JobEvents& events) {
    state().events = events;
}

const JobEvents& job_events() {
    return state().events;
}

JobOutcome* job_keep_in(JobOutcome* outcome) {
    // The previous record is returned so the caller can put it back when its own job ends.
    JobOutcome* before = state().outcome;
    state().outcome = outcome;
    return before;
}

int job_say(int status, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    // Only a usage status marks the message as a hint; job_refuse never does. Both return the
    // status, so callers can write return job_say(...).
    message(status, status == kExitUsage, false, format, arguments);
    va_end(arguments);
    return status;
}

int job_refuse(int status, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    message(status, false, false, format, arguments);
    va_end(arguments);
    return status;
}

void job_warn(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    // Warnings carry kExitOk and go to the record's warnings, never its message.
    message(kExitOk, false, true, format, arguments);
    va_end(arguments);
}

void job_line(const char* key, const std::string& value) {
    // The value is passed through job_shown before reaching either the event or the record,
    // whereas job_text passes its text on unchanged with an empty key.
    JobLine line{key, job_shown(value)};
    JobState& job = state();
    if (job.events.line != nullptr)
        job.events.line(job.events.context, line);
    if (job.outcome != nullptr)
        job.outcome->lines.push_back(std::move(line));
}

void job_text(const std::string& text) {
    JobLine line{"", text};
    JobState& job = state();
    if (job.events.line != nullptr)
        job.events.line(job.events.context, line);
    if (job.outcome != nullptr)
        job.outcome->lines.push_back(std::move(line));
}

void job_progress_begin(const char* verb, std::uint64_t total, unsigned pass, unsigned passes) {
    JobProgress& progress = state().progress;
    progress.verb = verb;
    // Each begin restarts the count at zero for the new pass.
    progress.done = 0;
    progress.total = total;
    progress.pass = pass;
    progress.passes = passes;
    progress_event(JobProgress::Phase::kBegin);
}

void job_progress_update(std::uint64_t done) {
    state().progress.done = done;
    progress_event(JobProgress::Phase::kUpdate);
}

void job_progress_end() {
    progress_event(JobProgress::Phase::kEnd);
}

void format_size(char (&text)[32], std::uint64_t bytes) {
    if (bytes < 1024) {
        std::snprintf(text, sizeof text, "%u B", static_cast<unsigned>(bytes));
    } else if (bytes < 1024 * 1024) {
        // For example 1536 bytes prints "1.5 KiB"; below 1024 the count is printed whole.
        std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
    } else if (bytes < 1024ULL * 1024 * 1024) {
        std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / 1048576.0);
    } else {
        std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / 1073741824.0);
    }
}

std::string job_shown(const std::string& text) {
    return text_shown(text);
}

std::string job_reason() {
    const std::string reason = host_error_reason();
    // The host's reason is made displayable; an empty one becomes "unknown error".
    return reason.empty() ? "unknown error" : job_shown(reason);
}

std::string job_decimal(std::uint64_t value) {
    return std::to_string(value);
}

std::string job_hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

bool job_identity_read() {
    // True once any identity byte is nonzero, that is, once a device's identity has been read.
    for (std::size_t i = 0; i < kIdentitySize; ++i) {
        if (g_device_identity.bytes[i] != 0)
            return true;
    }
    return false;
}

// The revision digits after the family tag, for people.
std::string job_revision_text() {
    const char* text = identity_display_text();
    // A display text no longer than the family tag yields an empty string.
    return std::strlen(text) > kFamilyTagSize ? text + kFamilyTagSize : "";
}

std::string job_drive_place(char letter) {
    const std::string where = host_drive_location(letter);
    // Without a location from the host the drive is shown as its letter, e.g. "E:".
    return where.empty() ? std::string(1, letter) + ":" : job_shown(where);
}

int job_no_device() {
    return job_say(kExitFailed,
                   "no device found: looked in %s; a device mounted elsewhere is used with "
                   "--drive=MOUNT_POINT",
                   host_drive_search_text());
}

bool job_several_devices() {
    // The scan that found the device stopped at it, every drive before it
    // without one: only the drives after it are asked, up to the first that
    // answers.
    const DeviceIdentity identity = g_device_identity;
    // probe_drive overwrites the global identity and drive letter, so both are saved here and
    // restored after the scan.
    const char used = g_drive_letter;
    const std::uint32_t mask = host_logical_drives();
    bool another = false;
    for (char letter = static_cast<char>(used + 1); letter <= 'Z' && !another; ++letter)
        another = (mask >> (letter - 'A') & 1U) != 0 && probe_drive(letter) != 0;
    g_device_identity = identity;
    g_drive_letter = used;
    return another;
}

// Finds and starts the device; on failure says why. `*family` is the row.
int job_start_device(const DeviceChoice& device, const FamilyRow** family, bool allow_boot) {
    const char letter = device.letter;
    // "Init ... OK" is a status line: standard output may be carrying data.
    startup_reset();
    // Startup's status lines go to standard error while it runs, then printing returns to normal.
    host_print_to_error(true);
    const int started = device_startup(letter, device.fc ? 1 : 0);
    host_print_to_error(false);
    *family = recognise_family(g_device_identity);
    // Success needs both a started device and a recognised family; anything else falls through to
    // naming the cause.
    if (started != 0 && *family != nullptr)
        return kExitOk;
    *family = nullptr;
    // No identity at all means no device: on the named drive when one was given, otherwise in
    // every place searched.
    if (!job_identity_read()) {
        if (letter != 0)
            return job_say(kExitFailed, "no device on %c: (%s)", letter,
                           job_shown(device.named).c_str());
        return job_no_device();
    }
    if (identity_is_bootloader(g_device_identity)) {
        if (allow_boot)
            return kExitOk;
        return job_say(kExitFailed,
                       "the device on %c: is in its bootloader: run cartfw to finish its update",
                       g_drive_letter);
    }
    return job_say(kExitFailed, "the device on %c: is not supported (identity '%s')",
                   g_drive_letter, identity_display_text());
}

void job_show_progress(void*, std::uint64_t done) {
    // Adapter for a transfer's progress callback; its context is ignored.
    job_progress_update(done);
}

namespace {

// Whether the device still answers on its drive: its identity can be read.
bool device_answers() {
    const DeviceIdentity identity = g_device_identity;
    const char letter = g_drive_letter;
    // Probing overwrites the global identity and drive letter, so they are saved around it.
    const bool answers = probe_drive(letter) != 0;
    g_device_identity = identity;
    g_drive_letter = letter;
    return answers;
}

}  // namespace

int job_transfer_failure(const TransferReport& report, const char* what, bool writing) {
    switch (report.result) {
        case TransferResult::kDeviceFailed:
            // A device failure is worded by whether the drive still answers: gone, or a short
            // transfer such as "gave 256 of 512 bytes".
            if (!device_answers())
                return job_say(kExitFailed,
                               "%s failed at 0x%X: the device is gone (its drive %c: no longer "
                               "answers): connect it again and start over",
                               what, report.failed_address, g_drive_letter);
            return job_say(kExitFailed, "%s failed at 0x%X: the device %s %s of %s bytes", what,
                           report.failed_address, writing ? "took" : "gave",
                           job_decimal(report.delivered).c_str(),
                           job_decimal(report.asked).c_str());
        case TransferResult::kOutputFailed:
            // The caller names the output and its reason.
            return kExitFailed;
        case TransferResult::kInterrupted:
            return job_say(kExitInterrupted, "%s interrupted", what);
        default:
            // kDone and any other result count as success.
            return kExitOk;
    }
}

int job_check_output(const std::string& path, bool force) {
    const HostPathKind there = host_path_kind(path.c_str());
    // A folder or a special file is a usage error; an existing file is refused with kExitExists
    // unless forced; a missing path passes.
    if (there == HostPathKind::kFolder)
        return job_say(kExitUsage, "'%s' is a folder: give a file name in it",
                       job_shown(path).c_str());
    if (there == HostPathKind::kOther)
        return job_say(kExitUsage, "'%s' is not a regular file (for a device or a pipe use -o -)",
                       job_shown(path).c_str());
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
        out->temporary = path + ".part" + (attempt == 0 ? "" : std::to_string(attempt));
        out->file = host_create_new(out->temporary.c_str());
        // Only a name that is taken is worth another try.
        if (out->file == kHostNoFile &&
            host_path_kind(out->temporary.c_str()) == HostPathKind::kNone)
            break;
    }
    if (out->file == kHostNoFile)
        return job_say(kExitFailed, "cannot create '%s': %s", job_shown(path).c_str(),
                       job_reason().c_str());
    const std::uint64_t room = host_free_space(out->temporary.c_str());
    // The free-space check is skipped when nothing is needed or the host reports UINT64_MAX; on a
    // shortfall the temporary file is removed before reporting.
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
    if (host_file_write(out.file, bytes, count))
        return true;
    // The reason is stored for job_output_failure; the write itself reports nothing.
    out.failure = job_reason();
    return false;
}

int job_output_failure(const OutputFile& out) {
    return job_say(kExitFailed, "cannot write '%s': %s", job_shown(out.path).c_str(),
                   out.failure.empty() ? "unknown error" : out.failure.c_str());
}

void job_output_discard(OutputFile& out) {
    if (out.file == kHostNoFile)
        return;
    host_file_finish(out.file);
    host_remove(out.temporary.c_str());
    // Clearing the handle makes a second discard do nothing.
    out.file = kHostNoFile;
}

int job_output_publish(OutputFile& out, bool force) {
    const HostFile file = out.file;
    // The handle is cleared first so a later discard cannot touch the finished file.
    out.file = kHostNoFile;
    if (!host_file_finish(file)) {
        out.failure = job_reason();
        host_remove(out.temporary.c_str());
        return job_output_failure(out);
    }
    if (host_rename(out.temporary.c_str(), out.path.c_str(), force))
        return kExitOk;
    const std::string reason = job_reason();
    host_remove(out.temporary.c_str());
    // If the path is occupied now and force is off, another file took the name after the earlier
    // check, so the result is kExitExists, not a failure.
    if (host_path_kind(out.path.c_str()) != HostPathKind::kNone && !force)
        return job_refuse(kExitExists, "cannot write '%s': it appeared meanwhile",
                          job_shown(out.path).c_str());
    return job_say(kExitFailed, "cannot write '%s': %s", job_shown(out.path).c_str(),
                   reason.c_str());
}

std::string job_file_name(const std::string& path) {
    // "-" stands for standard input; any other path is shown quoted.
    if (path == "-")
        return "standard input";
    std::string name = "'";
    name += job_shown(path);
    name += '\'';
    return name;
}

int job_read_failure(FileRead result, const std::string& path, const char* limit_text,
                     const char* too_big_reason) {
    const std::string name = job_file_name(path);
    switch (result) {
        case FileRead::kFolder:
            return job_say(kExitFailed, "%s is a folder, not a file", name.c_str());
        case FileRead::kTooBig:
            return job_say(kExitFailed, "%s is over %s%s%s", name.c_str(), limit_text,
                           too_big_reason != nullptr ? ", " : "",
                           too_big_reason != nullptr ? too_big_reason : "");
        case FileRead::kCannotRead:
            return job_say(kExitFailed, "cannot read %s: %s", name.c_str(), job_reason().c_str());
        default:
            return kExitOk;
    }
}

std::string job_folder_of(const std::string& path) {
    const std::size_t slash = path.find_last_of(host_path_separators());
    if (slash == std::string::npos)
        return ".";
    // "a/b.bin" gives "a", "/b.bin" gives "/", and "b.bin" gives ".".
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string job_base_name(const std::string& path) {
    const std::size_t slash = path.find_last_of(host_path_separators());
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string job_extension(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    const std::size_t slash = name.find_last_of(host_path_separators());
    // A dot before the last separator is not an extension, so "dir.v1/rom" gives "". The result is
    // lower-cased, so "ROM.SFC" gives "sfc".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    std::string extension = name.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return extension;
}

bool job_walk_folder(const std::string& top,
                     const std::function<bool(const std::string& name)>& wanted,
                     const std::function<bool(const std::string& path)>& visit) {
    constexpr int kMaxDepth = 32;
    bool all_read = true;
    // Depth-first with an explicit stack; folders at depth 32 have their subfolders skipped.
    std::vector<std::pair<std::string, int>> folders{{top, 0}};
    while (!folders.empty()) {
        const auto [folder, depth] = folders.back();
        folders.pop_back();
        std::vector<HostFolderEntry> entries;
        if (!host_list_folder(folder.c_str(), &entries)) {
            job_warn("warning: cannot read the folder '%s': %s", job_shown(folder).c_str(),
                     job_reason().c_str());
            // An unreadable folder is warned about and skipped, and the walk then returns false.
            all_read = false;
            continue;
        }
        // Names from the last: the folders go on the stack so that the first
        // comes off it first.
        std::sort(
            entries.begin(), entries.end(),
            [](const HostFolderEntry& a, const HostFolderEntry& b) { return a.name > b.name; });
        std::vector<std::string> files;
        for (const HostFolderEntry& entry : entries) {
            const std::string path = job_path_in(folder, entry.name);
            if (entry.kind == HostPathKind::kFolder && depth < kMaxDepth)
                folders.emplace_back(path, depth + 1);
            else if (entry.kind == HostPathKind::kFile && wanted(entry.name))
                files.push_back(path);
        }
        for (auto file = files.rbegin(); file != files.rend(); ++file) {
            if (!visit(*file))
                return all_read;
        }
    }
    return all_read;
}

bool job_make_folders(const std::string& folder) {
    const char* separators = host_path_separators();
    for (std::size_t at = 0; at < folder.size(); ++at) {
        if (std::strchr(separators, folder[at]) == nullptr)
            continue;
        const std::string made = folder.substr(0, at);
        // Empty prefixes (a leading separator), drive prefixes such as "C:" and existing folders
        // are skipped; each other prefix is created in order before the full path.
        if (made.empty() || made.back() == ':' ||
            host_path_kind(made.c_str()) == HostPathKind::kFolder)
            continue;
        if (!host_make_folder(made.c_str()))
            return false;
    }
    return host_make_folder(folder.c_str());
}

std::string job_path_in(const std::string& folder, const std::string& name) {
    // "." or an empty folder yields the bare name; a folder already ending in a separator is
    // joined without another.
    if (folder.empty() || folder == ".")
        return name;
    const char last = folder.back();
    if (std::strchr(host_path_separators(), last) != nullptr)
        return folder + name;
    return folder + host_path_separators()[0] + name;
}

FileRead job_read_file(const std::string& path, std::uint64_t limit,
                       std::vector<std::uint8_t>* bytes) {
    bytes->clear();
    if (path != "-" && host_path_kind(path.c_str()) == HostPathKind::kFolder)
        return FileRead::kFolder;
    std::FILE* file = host_open_user_file(path.c_str());
    if (file == nullptr)
        return FileRead::kCannotRead;
    const bool standard_input = path == "-";
    // A file that tells its size is read in one go (and refused at once when
    // too big); a pipe or a device is read until it ends or passes the limit.
    std::size_t room = 65536;
    if (!standard_input && std::fseek(file, 0, SEEK_END) == 0) {
        const long end = std::ftell(file);
        if (end >= 0 && static_cast<std::uint64_t>(end) > limit) {
            std::fclose(file);
            return FileRead::kTooBig;
        }
        if (end >= 0)
            room = static_cast<std::size_t>(end) + 1;  // one more shows the end
        std::rewind(file);
    }
    // Reading limit+1 bytes proves the input too big. With a limit of 100, a pipe of 150 bytes
    // grows the buffer to 101, fills it, then stops with kTooBig.
    const std::size_t most = static_cast<std::size_t>(limit) + 1;
    FileRead result = FileRead::kOk;
    std::size_t used = 0;
    bytes->resize(std::min(room, most));
    for (;;) {
        if (used == bytes->size()) {
            // The read stops here rather than draining, because a pipe or device may never end.
            if (used == most) {
                result = FileRead::kTooBig;  // read no further: the file may never end
                break;
            }
            bytes->resize(std::min(used * 2, most));
        }
        const long got = host_read_user_file(file, bytes->data() + used, bytes->size() - used);
        if (got <= 0) {
            if (got < 0)
                result = FileRead::kCannotRead;
            break;
        }
        used += static_cast<std::size_t>(got);
    }
    if (file != stdin)
        std::fclose(file);
    // On any failure the bytes are emptied, so callers never see a partial file.
    bytes->resize(result == FileRead::kOk ? used : 0);
    return result;
}

std::string job_summary_line(std::uint64_t size, const Digests& digests) {
    char crc[9];
    // The CRC32 is eight lower-case hex digits; MD5 shares its line, and SHA-1 and SHA-256 each
    // get a line.
    std::snprintf(crc, sizeof crc, "%08x", digests.crc32);
    return job_decimal(size) + " bytes  CRC32 " + crc + "  MD5 " + digest_hex(digests.md5) +
           "\nSHA-1   " + digest_hex(digests.sha1) + "\nSHA-256 " + digest_hex(digests.sha256) +
           "\n";
}

namespace {

struct BufferFill {
    std::uint8_t* at;
    bool progress;
};

// Each piece is copied at the cursor, which then advances, so pieces land back to back from the
// buffer's start; every piece is accepted.
bool fill_buffer(void* context, const std::uint8_t* bytes, std::size_t count) {
    BufferFill& fill = *static_cast<BufferFill*>(context);
    std::memcpy(fill.at, bytes, count);
    fill.at += count;
    return true;
}

void fill_progress(void* context, std::uint64_t done) {
    BufferFill& fill = *static_cast<BufferFill*>(context);
    if (fill.progress)
        job_progress_update(done);
}

}  // namespace

TransferReport job_read_into(const FamilyRow& family, std::uint32_t address, std::uint8_t* buffer,
                             std::size_t count, bool progress) {
    // Progress updates reach the job only when `progress` is set; header reads pass no such flag
    // here.
    BufferFill fill{buffer, progress};
    TransferSink sink;
    sink.take = fill_buffer;
    sink.progress = fill_progress;
    sink.context = &fill;
    return read_cartridge(family, address, count, sink);
}
