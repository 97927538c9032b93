// What the cartrw commands share: their options, the console's side of the
// tasks (report lines, messages and the progress bar) and the device a
// command names.
#pragma once

#include <string>
#include <vector>

#include "jobs/job.h"
#include "jobs/record_json.h"

struct Options {
    std::vector<std::string> operands;  // the command first
    std::string output;
    bool has_output = false;
    bool force = false;
    bool verify = true;
    std::string drive;
    bool has_drive = false;
    bool fc = false;
    std::string size;  // dump: --size
    bool has_size = false;
    std::string passes;  // dump: --passes
    bool has_passes = false;
    std::vector<std::string> dats;  // dump, check: every --dat
    bool rename = false;            // dump: --rename
    bool report = false;            // dump: --report
    std::string family;             // check: --family
    bool has_family = false;
    std::string missing;  // check: --missing
    bool has_missing = false;
    bool help = false;  // -h, --help
    std::string port;   // gui: --port
    bool has_port = false;
    bool no_browser = false;  // gui: --no-browser
    bool desktop = false;     // gui: --desktop
    bool check = false;       // update: --check
    bool json = false;        // --json: the record on standard output
};

// The console's events: report lines on standard output ("Family:   GB"),
// messages on standard error as "cartrw: ..." (with "Try 'cartrw --help'."
// after a usage error) and the progress bar of long transfers; with `json`,
// no report lines (the record on standard output holds them). The print
// layer's texts (the device's start-up, the update) stay the console's.
JobEvents cli_console(bool json = false);

// The print layer's texts as the console prints them (a task's `console`
// event): on standard output, in their colours.
void cli_print_console(void* context, std::uint16_t attribute, const std::string& text);
// The same on standard error, without colours (with --json).
void cli_print_error(void* context, std::uint16_t attribute, const std::string& text);

// The drive letter --drive names (a letter or a mount point); 0, said as a
// usage error, when it names none.
char cli_drive_of(const Options& options);
// The device the options choose; kExitUsage (said) when --drive names none.
int cli_device_of(const Options& options, DeviceChoice* device);

// Finds and starts the device the options choose (job_start_device).
int cli_start_device(const Options& options, const FamilyRow** family, bool allow_boot);

// The output rules of read and dump: "-" is standard output, never a
// terminal; anything else as job_check_output.
int cli_check_output(const std::string& path, bool force);
