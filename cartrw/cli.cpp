/*
 * Links the job layer to the terminal. The JobEvents it builds print report lines, messages and a
 * progress bar, and its other helpers turn --drive into a device choice and check where read and
 * dump may write. The progress bar lives in one static Console that every task's progress events
 * share, so each kBegin resets it before a new transfer draws; the other helpers keep no state.
 */
#include "cartrw/cli.h"

#include "cartrw/progress.h"
#include "host/host.h"
#include "host/std_print.h"

namespace {

struct Console {
    Progress progress;
};

// A function-local static: built on first use, then the same bar for every progress event of the
// run.
Console& console() {
    static Console state;
    return state;
}

void print_line(void*, const JobLine& line) {
    // A line with no key is printed as it is, with no newline added. A keyed line pads its label,
    // e.g. "Family:" (7 bytes) to ten columns, then a blank, then the value.
    if (line.key.empty()) {
        print_std("%s", line.value.c_str());
        return;
    }
    const std::string label = line.key + ":";
    print_std("%-10s %s\n", label.c_str(), line.value.c_str());
}

void print_message(void*, int, const std::string& message, bool hint) {
    std::string text = "cartrw: ";
    text += message;
    text += '\n';
    host_error_text(text.data(), text.size());
    // 21 is the byte length of the hint text, its newline included.
    if (hint)
        host_error_text("Try 'cartrw --help'.\n", 21);
}

void draw_progress(void*, const JobProgress& progress) {
    Progress& bar = console().progress;
    switch (progress.phase) {
        case JobProgress::Phase::kBegin:
            // A fresh Progress first, so nothing of the last transfer's bar carries into this one.
            bar = Progress{};
            progress_begin(bar, progress.verb, progress.total);
            break;
        case JobProgress::Phase::kUpdate:
            progress_update(bar, progress.done);
            break;
        case JobProgress::Phase::kEnd:
            progress_end(bar);
            break;
    }
}

// The letter a --drive value names: "E", "e:", "E:\", or the mount point of
// a drive (Linux). 0 when it names none.
char drive_letter_of(const std::string& name) {
    // Clearing bit 0x20 upper-cases an ASCII letter. letter_only accepts "e", "e:" and "e:\"
    // whatever the first character is, and the range test then keeps letters only. Anything else,
    // such as a mount point, is left to host_drive_at.
    const char first = name.empty() ? '\0' : static_cast<char>(name[0] & ~0x20);
    const bool letter_only = name.size() == 1 || name == std::string(1, name[0]) + ":" ||
                             name == std::string(1, name[0]) + ":\\";
    if (first >= 'A' && first <= 'Z' && letter_only)
        return first;
    return name.empty() ? '\0' : host_drive_at(name.c_str());
}

}  // namespace

void cli_print_console(void*, std::uint16_t attribute, const std::string& text) {
    // kAttributeCurrent means no colour change, so the text goes out as plain printed text. Any
    // other attribute is set only around this write, and the console's attribute is put back
    // afterwards.
    if (attribute == kAttributeCurrent) {
        host_print_text(text.data(), text.size());
        return;
    }
    const std::uint16_t remembered = host_console_attribute();
    host_set_console_attribute(attribute);
    host_console_write(text.data(), text.size());
    host_set_console_attribute(remembered);
}

void cli_print_error(void*, std::uint16_t, const std::string& text) {
    host_error_text(text.data(), text.size());
}

JobEvents cli_console(bool json) {
    JobEvents events;
    // With --json the lines are in the record on standard output.
    events.line = json ? nullptr : print_line;
    events.message = print_message;
    events.progress = draw_progress;
    return events;
}

char cli_drive_of(const Options& options) {
    const char letter = drive_letter_of(options.drive);
    // The status job_say returns is dropped: callers see the 0 and return kExitUsage themselves,
    // as cli_device_of does.
    if (letter == 0)
        job_say(kExitUsage,
                "'%s' is not a drive: give its letter or the mount point of the device (the root "
                "of a mounted file system)",
                job_shown(options.drive).c_str());
    return letter;
}

int cli_device_of(const Options& options, DeviceChoice* device) {
    device->fc = options.fc;
    device->named = options.drive;
    device->letter = 0;
    // The letter is looked up only when --drive was given. Otherwise it stays 0 and
    // job_start_device chooses the device.
    if (options.has_drive && (device->letter = cli_drive_of(options)) == 0)
        return kExitUsage;
    return kExitOk;
}

int cli_start_device(const Options& options, const FamilyRow** family, bool allow_boot) {
    DeviceChoice device;
    const int status = cli_device_of(options, &device);
    return status != kExitOk ? status : job_start_device(device, family, allow_boot);
}

int cli_check_output(const std::string& path, bool force) {
    // File descriptor 1 is standard output. Cartridge bytes are refused only when it is a
    // terminal; a pipe or a redirected file passes with no further check.
    if (path == "-")
        return host_is_terminal(1)
                   ? job_say(kExitUsage,
                             "cartridge bytes are not written to a terminal: give -o FILE")
                   : kExitOk;
    return job_check_output(path, force);
}
