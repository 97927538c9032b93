/*
 * Keeps one JobReport per thread and sends a task's messages, lines and progress both to the front
 * end's JobEvents and into its JobOutcome. job_report_begin saves the report before it and, when a
 * console event is given, diverts the print layer to it. job_report_end restores both, so begins
 * and ends must pair in nesting order on one thread. Also formats sizes, numbers and the system's
 * reasons as text for messages.
 */
#include "jobs/job_report.h"

#include <cstdarg>
#include <cstdio>

#include "cartridge/text.h"
#include "host/host.h"
#include "host/std_print.h"

namespace {

thread_local JobReport t_report;

JobReport& state() {
    return t_report;
}

// `context` is the address of the thread's stored JobEvents, so print texts reach the front end
// with its own context.
void take_console(void* context, std::uint16_t attribute, const std::string& text) {
    const JobEvents& events = *static_cast<const JobEvents*>(context);
    events.console(events.context, attribute, text);
}

void message(int status, bool hint, bool warning, const char* format, std::va_list arguments) {
    std::string text;
    format_print_whole(&text, format, arguments);
    JobReport& job = state();
    // A warning is appended, while any other message replaces the last one. A null outcome keeps
    // nothing, but the message event still gets the text.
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
    JobReport& job = state();
    // The phase is stored before the event fires, so the front end reads a complete JobProgress.
    job.progress.phase = phase;
    if (job.events.progress != nullptr)
        job.events.progress(job.events.context, job.progress);
}

}  // namespace

JobReport job_report_begin(const JobEvents& events, JobOutcome* outcome) {
    // A copy of the old report, returned so the caller can restore it. `now` is the same
    // thread-local object, which is then overwritten.
    JobReport before = state();
    JobReport& now = state();
    now.events = events;
    now.outcome = outcome;
    now.progress = JobProgress{};
    now.diverted = events.console != nullptr;
    if (now.diverted) {
        PrintTap tap;
        tap.take = take_console;
        tap.context = &now.events;
        now.print_before = print_divert(tap);
    }
    return before;
}

void job_report_end(const JobReport& before) {
    // The print route is put back only when this task diverted it, and before the old report
    // replaces this one.
    if (state().diverted)
        print_divert(state().print_before);
    state() = before;
}

JobOutcome* job_keep_in(JobOutcome* outcome) {
    // Returns the record in use before, so the caller can put it back after the part.
    JobOutcome* before = state().outcome;
    state().outcome = outcome;
    return before;
}

int job_say(int status, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    // Only kExitUsage gets the help hint.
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
    message(kExitOk, false, true, format, arguments);
    va_end(arguments);
}

void job_line(const char* key, const std::string& value) {
    // Only the value passes through job_shown; the key and job_text's text do not.
    JobLine line{key, job_shown(value)};
    JobReport& job = state();
    if (job.events.line != nullptr)
        job.events.line(job.events.context, line);
    if (job.outcome != nullptr)
        job.outcome->lines.push_back(std::move(line));
}

void job_text(const std::string& text) {
    JobLine line{"", text};
    JobReport& job = state();
    if (job.events.line != nullptr)
        job.events.line(job.events.context, line);
    if (job.outcome != nullptr)
        job.outcome->lines.push_back(std::move(line));
}

void job_progress_begin(const char* verb, std::uint64_t total, unsigned pass, unsigned passes) {
    JobProgress& progress = state().progress;
    progress.verb = verb;
    // `done` goes back to 0 at each begin, so each pass counts from the start.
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

// 1023 gives "1023 B", 1536 gives "1.5 KiB" and 16777216 gives "16.0 MiB".
void format_size(char (&text)[32], std::uint64_t bytes) {
    if (bytes < 1024) {
        std::snprintf(text, sizeof text, "%u B", static_cast<unsigned>(bytes));
    } else if (bytes < 1024 * 1024) {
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
    // An empty system reason becomes "unknown error".
    return reason.empty() ? "unknown error" : job_shown(reason);
}

std::string job_decimal(std::uint64_t value) {
    return std::to_string(value);
}

std::string job_hex(std::uint64_t value) {
    char text[24];
    // Upper-case digits: 32768 gives "0x8000" and 255 gives "0xFF".
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}
