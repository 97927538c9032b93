// What the cartridge tasks share, whichever front end runs them: exit
// statuses, the events a task reports as it goes (report lines, messages,
// progress), the device's start-up, transfer reports and output files.
//
// A task prints nothing itself. It hands every line and message to the
// events the front end installed (the console prints them as they come; the
// page's server keeps them in the task's record) and returns a record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cartridge/digest.h"
#include "host/host.h"
#include "jobs/cartridge_io.h"

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitChecksum = 3;  // dump: written, but the cartridge's own checksum differs
// An output file that is there already with other bytes (without --force).
constexpr int kExitExists = kExitUsage;
// Stopped by an interrupt (Ctrl-C, SIGTERM), after its clean-up: 128 + SIGINT.
constexpr int kExitInterrupted = 130;

// One report line: "Family", "GB". A line with no key is text of its own
// (the summary line "SIZE bytes  CRC32 …  SHA-1 …", ending in a newline).
struct JobLine {
    std::string key;
    std::string value;  // shown: safe for a terminal
};

// How far a transfer is. `phase` is kBegin once (done 0), kUpdate as bytes
// arrive, and kEnd once, after a last update on success.
struct JobProgress {
    enum class Phase : std::uint8_t { kBegin, kUpdate, kEnd };
    Phase phase = Phase::kBegin;
    const char* verb = "";  // "read", "pass 2", "written", "verified"
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    unsigned pass = 1;  // dump: this pass of `passes`
    unsigned passes = 1;
};

// The front end's side of a task. Any of them may be null.
struct JobEvents {
    void (*line)(void* context, const JobLine& line) = nullptr;
    // A failure or a warning, in words without the program's name; `hint`:
    // a usage error, for which the console points at the help.
    void (*message)(void* context, int status, const std::string& text, bool hint) = nullptr;
    void (*progress)(void* context, const JobProgress& progress) = nullptr;
    void* context = nullptr;
};

// The events every task reports to until others are installed (the
// process's one front end installs its own at start).
void job_set_events(const JobEvents& events);
const JobEvents& job_events();

// What every task's record holds: the exit status it ends with, the last
// message it said (empty: none) and each report line in order.
struct JobOutcome {
    int status = kExitOk;
    std::string message;
    std::vector<std::string> warnings;  // messages that did not stop it
    std::vector<JobLine> lines;
};

// While a task runs, its lines and messages are also kept in `*outcome`
// (null: in none). Returns the one kept before.
JobOutcome* job_keep_in(JobOutcome* outcome);

// A message, as "cartrw: ..." on the console (with the help hint for a usage
// error); returns `status`.
int job_say(int status, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same without the help hint, whatever the status.
int job_refuse(int status, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A message that does not stop the task.
void job_warn(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A report line: the value is shown (text_shown), never interpreted.
void job_line(const char* key, const std::string& value);
// Text of its own (the summary line).
void job_text(const std::string& text);

// A transfer's progress through the events.
void job_progress_begin(const char* verb, std::uint64_t total, unsigned pass = 1,
                        unsigned passes = 1);
void job_progress_update(std::uint64_t done);
void job_progress_end();

// The system's reason for the last failed call on the user's files, shown.
std::string job_reason();

// Text from the user, the system, a cartridge or a DAT, for a terminal: the
// UTF-8 it is, with '?' for malformed bytes, control characters and the
// invisible format characters that can disguise text (text_shown).
std::string job_shown(const std::string& text);
std::string job_decimal(std::uint64_t value);
std::string job_hex(std::uint64_t value);  // "0x8000"

// "1.5 MiB", "512 B", "16.0 MiB": sizes for people.
void format_size(char (&text)[32], std::uint64_t bytes);

// The revision digits after the family tag, and a drive's place, for people.
std::string job_revision_text();
std::string job_drive_place(char letter);

// "no device found", with where the scan looked and what to do; kExitFailed.
int job_no_device();
// True when a device other than the one started answers on another drive.
bool job_several_devices();

// Which device a task uses: `letter` 0 for the first found, else that drive
// (`named` is how the user named it, for messages); `fc` starts an NES
// device for FC cartridges.
struct DeviceChoice {
    char letter = 0;
    std::string named;
    bool fc = false;
};

// True when the last start-up or probe read an identity (not all zero
// bytes): a device answers there, usable or not.
bool job_identity_read();

// Finds and starts the device; on failure says why. `*family` is the row
// (null for a device in its bootloader, when `allow_boot`).
int job_start_device(const DeviceChoice& device, const FamilyRow** family, bool allow_boot);

// Says why a transfer stopped; kExitOk when it did not. `writing`: the
// device was being written (it took bytes) rather than read (it gave them).
// A device that stopped answering is said to be gone; an interrupt gives
// kExitInterrupted (a write's caller says how far it got instead).
int job_transfer_failure(const TransferReport& report, const char* what, bool writing = false);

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

// The lines read, dump and check end with:
//   "SIZE bytes  CRC32 c  MD5 m\nSHA-1   s\nSHA-256 t\n".
std::string job_summary_line(std::uint64_t size, const Digests& digests);

// `count` cartridge bytes from `address` into `buffer`, reporting progress
// (begun by the caller) when `progress` is set.
TransferReport job_read_into(const FamilyRow& family, std::uint32_t address, std::uint8_t* buffer,
                             std::size_t count, bool progress = false);

// A TransferSink progress callback for job_progress_update (no context).
void job_show_progress(void* context, std::uint64_t done);

// A file of the user's (never a device file; "-" is standard input) into
// `*bytes`, whole, when it holds at most `limit` bytes.
enum class FileRead : std::uint8_t { kOk, kCannotRead, kTooBig, kFolder };
FileRead job_read_file(const std::string& path, std::uint64_t limit,
                       std::vector<std::uint8_t>* bytes);
// Says why job_read_file failed, for a file that may hold at most
// `limit_text` ("16 MiB"): "cannot read 'x': REASON", "'x' is a folder, not
// a file", "'x' is over 16 MiB"; kExitFailed.
int job_read_failure(FileRead result, const std::string& path, const char* limit_text,
                     const char* too_big_reason = nullptr);
// A file's path for people: "standard input" for "-".
std::string job_file_name(const std::string& path);

// A file name's extension in lower case, without its dot ("" for none).
std::string job_extension(const std::string& name);

// A path's last name, without the folders before it.
std::string job_base_name(const std::string& path);

// Walks a folder of the user's in name order, files before the folders
// beside them, to 32 levels, without recursion and never following a link
// into a folder: each file whose name `wanted` takes goes to `visit`, until
// one returns false. A folder that cannot be read is a warning; false when
// one could not be.
bool job_walk_folder(const std::string& top,
                     const std::function<bool(const std::string& name)>& wanted,
                     const std::function<bool(const std::string& path)>& visit);

// The folder a path's file is in ("." for a bare name) and the path of a
// name in a folder.
std::string job_folder_of(const std::string& path);
std::string job_path_in(const std::string& folder, const std::string& name);
// Makes `folder` and the folders above it that are not there yet (the
// user's data folder itself may not be, ~/.local/share); true when it is a
// folder afterwards. Why not: host_error_reason.
bool job_make_folders(const std::string& folder);
