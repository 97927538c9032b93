// How a task reports as it goes, whichever front end runs it: exit
// statuses, the events it hands its report lines, messages and progress to,
// the record it keeps them in, and text for people.
//
// A task prints nothing itself. It hands every line and message to the
// events the front end gave it (the console prints them as they come; the
// page's server keeps them in the task's record) and returns a record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/std_print.h"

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

// The front end's side of a task, given to each task it runs. Any of them
// may be null.
struct JobEvents {
    void (*line)(void* context, const JobLine& line) = nullptr;
    // A failure or a warning, in words without the program's name; `hint`:
    // a usage error, for which the console points at the help.
    void (*message)(void* context, int status, const std::string& text, bool hint) = nullptr;
    void (*progress)(void* context, const JobProgress& progress) = nullptr;
    // The print layer's texts while the task runs (the device's start-up,
    // the update's messages as cartfw prints them), each with the attribute
    // it is printed in. Null: where this thread's print layer sends them
    // (the console, unless the front end diverted it).
    void (*console)(void* context, std::uint16_t attribute, const std::string& text) = nullptr;
    void* context = nullptr;
};

// What every task's record holds: the exit status it ends with, the last
// message it said (empty: none) and each report line in order.
struct JobOutcome {
    int status = kExitOk;
    std::string message;
    std::vector<std::string> warnings;  // messages that did not stop it
    std::vector<JobLine> lines;
};

// Where the task running on this thread reports: the events it was given,
// the record it keeps its lines and messages in, the transfer under way and
// the print layer's route before it began. Each thread has its own, so two
// tasks on two threads never report to each other's events.
struct JobReport {
    JobEvents events;
    JobOutcome* outcome = nullptr;
    JobProgress progress;
    bool diverted = false;  // the print layer's texts go to `events.console`
    PrintTap print_before;  // … and before, to this
};

// A task begins: from now on, on this thread, its lines, messages and
// progress go to `events` and are kept in `*outcome` (null: in none), and
// the print layer's texts go to `events.console` when it is set. Returns
// the report before, for job_report_end when the task ends.
JobReport job_report_begin(const JobEvents& events, JobOutcome* outcome);
void job_report_end(const JobReport& before);

// Within a task, its lines and messages are kept in `*outcome` instead
// (a part's own record); returns the one kept before.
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
