/*
 * Front end of cartrw. cartrw_main starts the host and parses the arguments GNU style into
 * Options; run_command then checks which options the named command allows and dispatches to a run_
 * function here or to the dump, check, dat and update commands. The help text is built from two
 * tables, one entry per command and one per option letter, so a command's own help lists only the
 * letters it names. What is said while the command runs is collected through job_report_begin.
 * With --json the print layer's text goes to standard error, and at the end one record holding
 * format, command and status goes to standard output.
 */
#include "cartrw/command.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cartfw_version.h"
#include "cartridge/digest.h"
#include "cartrw/check.h"
#include "cartrw/cli.h"
#include "cartrw/dat.h"
#include "cartrw/dump.h"
#include "cartrw/progress.h"
#include "cartrw/update.h"
#include "device_link/device_files.h"
#include "device_link/startup.h"
#include "host/host.h"
#include "host/std_print.h"
#include "jobs/cartridge_io.h"
#include "jobs/device.h"
#include "jobs/identify.h"
#include "jobs/write.h"
#include "trace6502/trace.h"

namespace {

// The highest start address trace takes: the block traced from there ends at 0x10000 at most, as
// the usage message says.
constexpr std::uint32_t kHighestTraceAddress = 0xFF00;
// The reset vector is two bytes, low byte first (see the decoding in run_trace).
constexpr std::size_t kVectorSize = 2;
// The version of the records --json gives: it grows when a field changes
// its meaning or goes (new fields may come without it).
constexpr int kJsonFormat = 1;

// The help: one part per command, the options each takes, and what is said
// of every command. "cartrw help COMMAND" shows one command's part.
struct CommandHelp {
    // Matched exactly, both for the full list and for "cartrw help COMMAND".
    const char* name;
    const char* synopsis;     // after the command's name
    const char* description;  // lines of kCommandColumn's indent, each ending in '\n'
    // Each letter picks one kOptionHelp entry. An empty string, as help's is, lists no option.
    const char* options;      // the option letters it takes: see kOptionHelp
};

// Options by letter: o output, f force, v no-verify, d drive, c fc, s size,
// p passes, t dat, r rename, e report, m family, i missing, n port,
// b no-browser, k desktop, u check, j json.
struct OptionHelp {
    // The key that a CommandHelp's options string is searched for with strchr.
    char letter;
    const char* text;
};

// The order here is the order of the command list in the full help.
const CommandHelp kCommandHelp[] = {
    {"list", "", "the devices attached: drive, place, identity, kind\n", "dj"},
    {"info", "",
     "the device, its firmware and what the cartridge's\n"
     "header says\n",
     "dcj"},
    {"dump", "[-o FILE|FOLDER]",
     "the whole cartridge, sized and checked by its own\n"
     "header, into a file named after its title (in\n"
     "FOLDER when -o names one)\n",
     "ofdcsptrej"},
    {"read", "ADDRESS LENGTH -o FILE",
     "LENGTH cartridge bytes from ADDRESS into FILE\n"
     "(- for standard output), then their size, CRC32,\n"
     "MD5, SHA-1 and SHA-256\n",
     "ofdc"},
    {"check", "FILE|FOLDER...",
     "dumps on disk, checked as dump checks them (no\n"
     "device needed): files, folders (walked) and the\n"
     "ROMs in .zip archives, then a summary; - reads\n"
     "one from standard input, with --family\n",
     "tmij"},
    {"dat", "add PATH...|list|remove NAME...|rebuild",
     "the DAT library, which dump and check look every\n"
     "ROM up in: add DAT files (XML or clrmamepro) or\n"
     "folders of them, list them, remove one by the\n"
     "name list shows, or rebuild its index from the\n"
     "copies it keeps\n",
     "j"},
    {"write", "ADDRESS FILE",
     "FILE's bytes to the cartridge from ADDRESS, then\n"
     "read back and compared\n",
     "vdc"},
    {"trace", "[ADDRESS]",
     "ten 6502 instructions from ADDRESS (0 to 0xFF00;\n"
     "default: the reset vector)\n",
     "dc"},
    {"param", "VALUE", "the FC parameter (FC2, NES), 0 to 255\n", "dc"},
    {"update", "",
     "brings the device's firmware up to date, as cartfw\n"
     "does (the same run and messages, no key to press),\n"
     "and says by its exit status how it ended\n",
     "duj"},
    {"gui", "",
     "the device and its cartridge in a page of your\n"
     "browser: info, dump, check, write and the\n"
     "firmware update with buttons (served on\n"
     "127.0.0.1 until Ctrl-C or its Quit)\n",
     "dnbk"},
    {"help", "[COMMAND]", "this help, or one command's part of it\n", ""},
};

// Printed in this order in the full help and filtered by letter for one command. Each text is
// whole lines ending in '\n', with the description starting at column 27, the same as
// kCommandColumn.
const OptionHelp kOptionHelp[] = {
    {'o',
     "  -o, --output=FILE        where read or dump puts the bytes (dump: a\n"
     "                           folder puts the file there, named as without -o)\n"},
    {'f', "  -f, --force              replace an existing output FILE\n"},
    {'v', "      --no-verify          write without reading back\n"},
    {'d',
     "      --drive=DRIVE        use the device on DRIVE instead of looking for it:\n"
     "                           a letter or, on Linux, the mount point of the\n"
     "                           device (the root of a mounted file system)\n"},
    {'c', "      --fc                 start an FC2 device with the FC flag set\n"},
    {'s',
     "      --size=LENGTH        dump LENGTH bytes (at most 64 MiB) instead of\n"
     "                           the size the cartridge gives\n"},
    {'p',
     "      --passes=N           dump: read N times (1 to 9), keep the file only\n"
     "                           when every pass agrees\n"},
    {'t',
     "      --dat=FILE           dump, check: look the ROM up in the DAT FILE too,\n"
     "                           before the library (repeatable; default: the\n"
     "                           DATs CARTRW_DAT lists)\n"},
    {'r', "      --rename             dump: name the file as the DAT names the ROM\n"},
    {'e',
     "      --report             dump: also write the dump report, NAME.txt beside\n"
     "                           the file (tool, date, device, header, passes,\n"
     "                           check values, DAT match), as catalogues ask\n"},
    {'m',
     "      --family=NAME        check: the files' family (GB, SFC, N64, PCE,\n"
     "                           NES) instead of their extension\n"},
    {'i',
     "      --missing=DAT        check: then list the games of the DAT named DAT\n"
     "                           (as dat list shows it) that no file matched\n"},
    {'n',
     "      --port=N             gui: serve on port N (default: one the system\n"
     "                           picks)\n"},
    {'b', "      --no-browser         gui: print the page's address, open no browser\n"},
    {'k',
     "      --desktop            gui: as started from the desktop, with no console:\n"
     "                           dumps go to \"Cartridge dumps\" in your documents\n"
     "                           folder, and the server stops a minute after the\n"
     "                           last page is closed\n"},
    {'u',
     "      --check              update: only look (the device's identity is read,\n"
     "                           nothing is sent): exit 5 when an update is\n"
     "                           available, 4 when the firmware is current\n"},
    {'j',
     "      --json               list, info, dump, check, update, dat list: the\n"
     "                           record as one JSON document on standard output\n"
     "                           (messages stay on standard error; see cartrw(1))\n"},
};

// Used only by the full help; a command's own help writes its own Usage line.
const char kHelpHead[] =
    "Usage: cartrw [OPTION]... COMMAND [OPERAND]...\n"
    "Read and write cartridges through the cartridge reader/writer.\n";

// Used only by the full help; print_command_help adds its own -h line and points here for the exit
// statuses.
const char kHelpTail[] =
    "  -h, --help               show this help (after a COMMAND: its part) and exit\n"
    "      --version            show the version and exit\n"
    "\n"
    "Numbers are decimal or 0x hexadecimal; a LENGTH may end in K or M (KiB, MiB).\n"
    "\n"
    "The device is looked for on the removable drives (on Linux: the file systems\n"
    "mounted under /media and /run/media and the removable drives). A device\n"
    "mounted elsewhere is named with --drive=MOUNT_POINT: the root of its own file\n"
    "system, holding CMD.CMD, K-PORTAL.DMP and DUMP.ROM as regular files.\n"
    "\n"
    "Exit status:\n"
    "  0    success (dump: also when FILE was there with the same bytes)\n"
    "  1    the device or a file failed (update: the update failed, and the\n"
    "       message says whether the device was left in its bootloader)\n"
    "  2    a usage error, or an output FILE there with other bytes (--force\n"
    "       replaces it)\n"
    "  3    a dump was written (or a checked file read) but differs from the\n"
    "       cartridge's own checksum\n"
    "  4    update: the firmware is current; nothing was sent\n"
    "  5    update --check: an update is available; nothing was sent\n"
    "  6    update: no device, or one whose firmware this tool does not update\n"
    "  130  interrupted (Ctrl-C, SIGTERM): no partial file is left; an interrupted\n"
    "       write says how many bytes it wrote, and from where\n";

// The option texts start at the same column, so commands and options line up.
constexpr int kCommandColumn = 27;  // where a command's description starts

// A command's lines of the command list: the synopsis, then the description
// indented to its column (on the synopsis's line when it fits there).
std::string command_lines(const CommandHelp& help) {
    // Example: "  list" is 6 bytes and is padded to 27 with the first description line right after
    // it. "  read ADDRESS LENGTH -o FILE" is 29 bytes, so its description starts on the next line
    // after 27 blanks.
    std::string head = std::string("  ") + help.name;
    if (help.synopsis[0] != '\0')
        head += std::string(" ") + help.synopsis;
    std::string text;
    const std::string indent(kCommandColumn, ' ');
    const char* line = help.description;
    // Below 26 leaves at least one blank between the synopsis and the description; a head of 26 or
    // more gets a line of its own.
    if (static_cast<int>(head.size()) < kCommandColumn - 1) {
        head.append(static_cast<std::size_t>(kCommandColumn) - head.size(), ' ');
    } else {
        head += "\n";
        head += indent;
    }
    text = head;
    bool first = true;
    // Every description line must end in '\n', since strchr finds that end. Each line after the
    // first gets the indent; the first follows the head.
    while (*line != '\0') {
        const char* end = std::strchr(line, '\n');
        if (!first)
            text += indent;
        text.append(line, static_cast<std::size_t>(end - line) + 1);
        line = end + 1;
        first = false;
    }
    return text;
}

// Builds the whole text first and prints it in one print_std call.
void print_help() {
    std::string text = kHelpHead;
    text += "\nCommands:\n";
    for (const CommandHelp& help : kCommandHelp) text += command_lines(help);
    text += "\nOptions:\n";
    for (const OptionHelp& option : kOptionHelp) text += option.text;
    text += kHelpTail;
    print_std("%s", text.c_str());
}

// nullptr for a name that no entry has; print_command_help turns that into a usage error.
const CommandHelp* command_help(const std::string& name) {
    for (const CommandHelp& help : kCommandHelp) {
        if (name == help.name)
            return &help;
    }
    return nullptr;
}

// The Options part keeps kOptionHelp's order and takes only the letters the command names; -h is
// added for every command.
int print_command_help(const std::string& name) {
    const CommandHelp* help = command_help(name);
    if (help == nullptr)
        return job_say(kExitUsage, "unknown command '%s'", job_shown(name).c_str());
    std::string text = std::string("Usage: cartrw [OPTION]... ") + help->name;
    if (help->synopsis[0] != '\0')
        text += std::string(" ") + help->synopsis;
    text += "\n\n";
    text += command_lines(*help);
    text += "\nOptions:\n";
    for (const OptionHelp& option : kOptionHelp) {
        if (std::strchr(help->options, option.letter) != nullptr)
            text += option.text;
    }
    text += "  -h, --help               show this help and exit\n";
    text += "\nSee 'cartrw --help' for every command and the exit statuses.\n";
    print_std("%s", text.c_str());
    return kExitOk;
}

// GNU style: options anywhere, "--name=value" or "--name value", "-o FILE"
// or "-oFILE", bundled "-fo FILE", "--" ends the options.
int parse_arguments(int argc, char** argv, Options* options, bool* done) {
    *done = false;
    // Set by "--": every later argument is an operand, even one starting with '-'.
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // A lone "-" (standard input or output) and a single character cannot be options, so both
        // are kept as operands.
        if (options_ended || argument == "-" || argument.size() < 2 || argument[0] != '-') {
            options->operands.push_back(argument);
            continue;
        }
        if (argument == "--") {
            options_ended = true;
            continue;
        }
        if (argument[1] == '-') {
            const std::size_t equals = argument.find('=');
            // The name runs from after "--" up to the '='; e.g. "--port=8080" gives name "port"
            // and inline value "8080".
            const std::string name =
                argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            const bool has_value = equals != std::string::npos;
            const std::string inline_value = has_value ? argument.substr(equals + 1) : "";
            // An inline value wins. Otherwise the next argument is taken as the value whatever it
            // starts with, so "--output -f" sets output to "-f". A value missing at the end of
            // argv returns false.
            auto take_value = [&](std::string* value) -> bool {
                if (has_value) {
                    *value = inline_value;
                    return true;
                }
                if (i + 1 >= argc)
                    return false;
                *value = argv[++i];
                return true;
            };
            // The options that take a value: each sets its string and its has_ flag, and one given
            // again keeps its last value.
            const struct {
                const char* name;
                std::string* value;
                bool* given;
            } kValues[] = {{"output", &options->output, &options->has_output},
                           {"drive", &options->drive, &options->has_drive},
                           {"size", &options->size, &options->has_size},
                           {"passes", &options->passes, &options->has_passes},
                           {"family", &options->family, &options->has_family},
                           {"missing", &options->missing, &options->has_missing},
                           {"port", &options->port, &options->has_port}};
            bool taken = false;
            for (const auto& option : kValues) {
                if (name != option.name)
                    continue;
                // An empty inline value such as "--drive=" is still taken; only a missing value
                // fails here (check_run refuses an empty --missing itself).
                if (!take_value(option.value))
                    return job_say(kExitUsage, "option '--%s' needs a value", option.name);
                *option.given = true;
                taken = true;
            }
            if (taken)
                continue;
            // --dat is the only option that collects every value given, and it refuses an empty
            // one.
            if (name == "dat") {  // repeatable: every DAT is used
                std::string path;
                if (!take_value(&path) || path.empty())
                    return job_say(kExitUsage, "option '--dat' needs a FILE");
                options->dats.push_back(path);
                continue;
            }
            // The flags; --no-verify is the only one that stores false.
            const struct {
                const char* name;
                bool* flag;
                bool value;
            } kFlags[] = {
                {"force", &options->force, true},     {"no-verify", &options->verify, false},
                {"fc", &options->fc, true},           {"rename", &options->rename, true},
                {"report", &options->report, true},   {"no-browser", &options->no_browser, true},
                {"desktop", &options->desktop, true}, {"check", &options->check, true},
                {"json", &options->json, true}};
            bool known = false;
            for (const auto& flag : kFlags) {
                if (name == flag.name) {
                    // A flag written with '=' is refused, even "--force=yes", and parsing stops at
                    // the first such error.
                    if (has_value)
                        return job_say(kExitUsage, "option '--%s' takes no value",
                                       job_shown(name).c_str());
                    *flag.flag = flag.value;
                    known = true;
                }
            }
            if (known)
                continue;
            if (name == "help") {
                options->help = true;
                continue;
            }
            // --version prints at once and sets done, so parsing stops with kExitOk and no later
            // argument is looked at.
            if (name == "version") {
                print_std("cartrw %s\n", kCartfwVersion);
                *done = true;
                return kExitOk;
            }
            return job_say(kExitUsage, "unknown option '--%s'", job_shown(name).c_str());
        }
        // Short options, possibly bundled.
        for (std::size_t k = 1; k < argument.size(); ++k) {
            // Only f, h and o have short forms. o takes the rest of the argument or, failing that,
            // the next argument, so "-fo FILE" and "-foFILE" both set force and output.
            const char letter = argument[k];
            if (letter == 'f') {
                options->force = true;
            } else if (letter == 'h') {
                options->help = true;
            } else if (letter == 'o') {
                if (k + 1 < argument.size()) {
                    options->output = argument.substr(k + 1);
                } else if (i + 1 < argc) {
                    options->output = argv[++i];
                } else {
                    return job_say(kExitUsage, "option '-o' needs a value");
                }
                options->has_output = true;
                // The rest of the argument was the value (or there was none left), so no more
                // letters are read from it.
                break;
            } else {
                // Any other letter fails the whole parse, even one whose long form exists, such as
                // v.
                return job_say(kExitUsage, "unknown option '-%s'",
                               job_shown(std::string(1, letter)).c_str());
            }
        }
    }
    return kExitOk;
}

// Parses operand `index` into `value`. On failure it sets `status` to the usage error and returns
// false, so callers chain calls with || and return `status`.
bool operand(const Options& options, std::size_t index, OperandKind kind, const char* name,
             std::uint64_t* value, int* status) {
    if (!parse_operand(options.operands[index].c_str(), kind, value)) {
        // Only kLength takes the K or M suffix, so only its message mentions it.
        const char* expected = kind == OperandKind::kLength
                                   ? "decimal or 0x hex, optionally ending in K or M"
                                   : "decimal or 0x hex";
        *status = job_say(kExitUsage, "invalid %s '%s' (%s)", name,
                          job_shown(options.operands[index]).c_str(), expected);
        return false;
    }
    return true;
}

// ----- list

int run_list(const Options& options, json* record) {
    // When cli_drive_of gives 0 it has already said the usage error.
    const char letter = options.has_drive ? cli_drive_of(options) : 0;
    if (options.has_drive && letter == 0)
        return kExitUsage;
    std::vector<DeviceEntry> devices;
    JobOutcome outcome;
    // job_keep_in sends what is reported into outcome and gives back the earlier target, which is
    // restored below, so list's messages end up in its record.
    JobOutcome* const before = job_keep_in(&outcome);
    int status = kExitOk;
    // With --drive only that drive is looked at; otherwise every device is listed, and an empty
    // list takes job_no_device's status.
    if (options.has_drive) {
        DeviceEntry entry;
        if (job_device_on(letter, &entry))
            devices.push_back(entry);
        else
            status = job_say(kExitFailed, "no device on %c: (%s)", letter,
                             job_shown(options.drive).c_str());
    } else {
        devices = job_list_devices();
        if (devices.empty())
            status = job_no_device();
    }
    job_keep_in(before);
    // The status is set after the restore because it is decided here, not by a task.
    outcome.status = status;
    *record = record_outcome(outcome);
    (*record)["devices"] = json::array();
    // The record holds a devices array even when it is empty; the text lines are printed only
    // without --json.
    for (const DeviceEntry& entry : devices) {
        (*record)["devices"].push_back(record_device(entry));
        if (!options.json)
            print_std("%c:  %s  %s  %s\n", entry.letter, entry.place.c_str(),
                      entry.identity.c_str(), entry.kind.c_str());
    }
    return status;
}

// ----- info

int run_info(const Options& options, json* record) {
    DeviceChoice device;
    const int status = cli_device_of(options, &device);
    if (status != kExitOk)
        return status;
    // cli_console(options.json) leaves out the report lines when the record carries them.
    const InfoResult result = job_info(device, cli_console(options.json));
    *record = record_info(result);
    return result.outcome.status;
}

// ----- read

// With more than one device attached, the one used is named (as info does).
void name_drive_if_several(const Options& options, bool data_on_stdout) {
    // Nothing is added when --drive chose the device or when only one device is attached.
    if (options.has_drive || !job_several_devices())
        return;
    const std::string line = std::string("Drive:     ") + g_drive_letter + ": (" +
                             job_drive_place(g_drive_letter) + ")\n";
    // When the data goes to standard output, the drive line goes to standard error so it does not
    // mix with the bytes.
    if (data_on_stdout) {
        host_error_text(line.data(), line.size());
    } else {
        print_std("%s", line.c_str());
    }
}

// The context that take_read and show_read_progress share: each chunk goes either to the file or
// to standard output and is digested on the way.
struct ReadOutput {
    OutputFile file;
    bool to_stdout = false;
    std::string failure;  // standard output's reason, when its write failed
    Digesting digest;
    Progress progress;
};

// Digests first, so the digest covers every byte handed over. A false return stops the transfer;
// for standard output the reason is kept for run_read's message.
bool take_read(void* context, const std::uint8_t* bytes, std::size_t count) {
    ReadOutput& out = *static_cast<ReadOutput*>(context);
    digest_update(out.digest, bytes, count);
    if (!out.to_stdout)
        return job_output_write(out.file, bytes, count);
    if (host_stdout_write(bytes, count))
        return true;
    out.failure = job_reason();
    return false;
}

void show_read_progress(void* context, std::uint64_t done) {
    progress_update(static_cast<ReadOutput*>(context)->progress, done);
}

int run_read(const Options& options) {
    if (options.operands.size() != 3)
        return job_say(kExitUsage, "read needs ADDRESS and LENGTH");
    std::uint64_t address = 0;
    std::uint64_t length = 0;
    int status = kExitOk;
    // operand sets status on failure, so the message for the first bad operand is the one
    // returned.
    if (!operand(options, 1, OperandKind::kAddress, "ADDRESS", &address, &status) ||
        !operand(options, 2, OperandKind::kLength, "LENGTH", &length, &status))
        return status;
    if (length == 0)
        return job_say(kExitUsage, "LENGTH must be 1 or more");
    // First checked against the 32-bit address space, so the uint32_t cast of address in the read
    // keeps all its bits.
    if (!range_fits(address, length, 0x100000000ULL))
        return job_say(kExitUsage, "ADDRESS + LENGTH goes past 0xFFFFFFFF");
    if (!options.has_output || options.output.empty())
        return job_say(kExitUsage, "read needs -o FILE (- for standard output)");
    const bool to_stdout = options.output == "-";
    // The output is checked before the device is started, so a bad -o fails without touching the
    // device.
    if ((status = cli_check_output(options.output, options.force)) != kExitOk)
        return status;

    const FamilyRow* family = nullptr;
    status = cli_start_device(options, &family, false);
    if (status != kExitOk)
        return status;
    // The second limit is the family's own, which is known only once the device has started.
    if (!range_fits(address, length, read_limit(*family)))
        // Only a limit below 2^32 can be passed here: ADDRESS + LENGTH fits that.
        return job_say(kExitUsage, "%s cartridges are read below 0x%X only", family->name,
                       static_cast<unsigned>(read_limit(*family)));
    name_drive_if_several(options, to_stdout);

    // The file is made before the read: a folder that is not there, one
    // that cannot be written or a disk without room is found at once.
    ReadOutput out;
    // Standard output has nothing to open; the file is opened with the expected length before any
    // byte is read.
    out.to_stdout = to_stdout;
    digest_begin(out.digest);
    if (!to_stdout && (status = job_output_open(options.output, length, &out.file)) != kExitOk)
        return status;
    TransferSink sink;
    sink.take = take_read;
    sink.progress = show_read_progress;
    sink.context = &out;
    // The bar runs from 0 to length, and progress_end is called whatever the read's result.
    progress_begin(out.progress, "read", length);
    const TransferReport report =
        read_cartridge(*family, static_cast<std::uint32_t>(address), length, sink);
    progress_end(out.progress);
    // A failed read discards the partly written file. kOutputFailed is the sink's own write
    // failing; any other result is reported as a failed read.
    if (report.result != TransferResult::kDone) {
        if (!to_stdout)
            job_output_discard(out.file);
        if (report.result != TransferResult::kOutputFailed)
            return job_transfer_failure(report, "read");
        if (to_stdout)
            return job_say(kExitFailed, "cannot write standard output: %s", out.failure.c_str());
        return job_output_failure(out.file);
    }
    // Only a complete read is published, with --force deciding about an existing file.
    if (!to_stdout && (status = job_output_publish(out.file, options.force)) != kExitOk)
        return status;
    // The summary goes to standard error when the bytes themselves are on standard output.
    const std::string summary = job_summary_line(length, digest_end(out.digest));
    if (to_stdout) {
        host_error_text(summary.data(), summary.size());
    } else {
        print_std("%s", summary.c_str());
    }
    return kExitOk;
}

// ----- write

int run_write(const Options& options) {
    if (options.operands.size() != 3)
        return job_say(kExitUsage, "write needs ADDRESS and FILE");
    std::uint64_t address = 0;
    int status = kExitOk;
    if (!operand(options, 1, OperandKind::kAddress, "ADDRESS", &address, &status))
        return status;
    const std::string& path = options.operands[2];
    std::vector<std::uint8_t> bytes;
    // The file is read whole, up to kWriteMaxFile bytes, before the device is touched; the failure
    // message gives the limit as 16 MiB.
    const FileRead read = job_read_file(path, kWriteMaxFile, &bytes);
    if (read != FileRead::kOk)
        return job_read_failure(read, path, "16 MiB", "the widest space written");
    WriteRequest request;
    // The device is chosen after the file is read, so a missing file fails before --drive is
    // looked at.
    if ((status = cli_device_of(options, &request.device)) != kExitOk)
        return status;
    request.name = path;
    request.bytes = &bytes;
    request.address = address;
    request.verify = options.verify;
    // A plain cli_console(): write gives no record, so --json never reaches here.
    return job_write(request, cli_console()).outcome.status;
}

// ----- trace

int run_trace(const Options& options) {
    if (options.operands.size() > 2)
        return job_say(kExitUsage, "trace takes at most one ADDRESS");
    // Without ADDRESS the start comes from the reset vector, read once the device is up.
    const bool has_address = options.operands.size() == 2;
    std::uint64_t address = 0;
    int status = kExitOk;
    if (has_address) {
        if (!operand(options, 1, OperandKind::kAddress, "ADDRESS", &address, &status))
            return status;
        // Checked before the device starts; an address taken from the reset vector gets the same
        // limit below.
        if (address > kHighestTraceAddress)
            return job_say(kExitUsage,
                           "ADDRESS 0x%X is above 0xFF00 (the 256 bytes traced end at "
                           "0x10000)",
                           static_cast<unsigned>(address));
    }
    const FamilyRow* family = nullptr;
    status = cli_start_device(options, &family, false);
    if (status != kExitOk)
        return status;
    if (family->trace == nullptr)
        return job_say(kExitFailed, "%s cartridges cannot be traced from this device",
                       family->name);
    if (!has_address) {
        // A vector_address of 0 means the started family has no reset vector here.
        const std::uint32_t vector = g_operations.vector_address;
        if (vector == 0)
            return job_say(kExitUsage, "%s cartridges have no reset vector here: give ADDRESS",
                           family->name);
        std::uint8_t bytes[kVectorSize];
        const TransferReport report = job_read_into(*family, vector, bytes, sizeof bytes);
        if (report.result != TransferResult::kDone)
            return job_transfer_failure(report, "reading the reset vector");
        // Low byte first: bytes 0x00 0x80 give 0x8000.
        address = static_cast<std::uint32_t>(bytes[0] | bytes[1] << 8);
        print_std("Reset vector at 0x%04X: 0x%04X\n", vector, static_cast<unsigned>(address));
        if (address > kHighestTraceAddress)
            return job_say(kExitFailed, "the reset vector 0x%04X is above 0xFF00: give ADDRESS",
                           static_cast<unsigned>(address));
    }
    // The block is read from address and handed to the family's trace along with that address.
    std::uint8_t block[kTraceBlockSize];
    const TransferReport report =
        job_read_into(*family, static_cast<std::uint32_t>(address), block, sizeof block);
    if (report.result != TransferResult::kDone)
        return job_transfer_failure(report, "read");
    g_operations.trace(block, static_cast<std::uint32_t>(address));
    return kExitOk;
}

// ----- param

int run_param(const Options& options) {
    if (options.operands.size() != 2)
        return job_say(kExitUsage, "param needs VALUE");
    std::uint64_t value = 0;
    int status = kExitOk;
    if (!operand(options, 1, OperandKind::kValue, "VALUE", &value, &status))
        return status;
    // Parsed as a 64-bit value, so the 0 to 255 range is checked before the cast.
    if (value > 0xFF)
        return job_say(kExitUsage, "VALUE must be 0 to 255");
    const FamilyRow* family = nullptr;
    status = cli_start_device(options, &family, false);
    if (status != kExitOk)
        return status;
    if (family->parameter == nullptr)
        return job_say(kExitFailed, "%s cartridges take no parameter from this device",
                       family->name);
    // A zero return from the device's parameter call counts as a refusal.
    if (g_operations.parameter(static_cast<std::uint32_t>(value)) == 0)
        return job_say(kExitFailed, "the device did not take the parameter");
    print_std("Parameter %u sent\n", static_cast<unsigned>(value));
    return kExitOk;
}

// ----- gui

int run_gui(const Options& options, GuiEntry gui) {
    if (options.operands.size() > 1)
        return job_say(kExitUsage, "gui takes no operand");
    std::uint64_t port = 0;
    // Without --port the port stays 0, which the gui is passed as the system-picked port the
    // --port help describes.
    if (options.has_port && (!parse_operand(options.port.c_str(), OperandKind::kValue, &port) ||
                             port < 1 || port > 65535))
        return job_say(kExitUsage, "invalid --port '%s' (1 to 65535)",
                       job_shown(options.port).c_str());
    DeviceChoice device;
    const int status = cli_device_of(options, &device);
    if (status != kExitOk)
        return status;
    // The device options are checked first, so a bad --drive is a usage error even in a build with
    // no page.
    if (gui == nullptr)
        return job_say(kExitFailed, "this build has no page to serve");
    return gui(static_cast<int>(port), device, !options.no_browser, options.desktop);
}

// The commands that give their record with --json.
bool gives_json(const Options& options) {
    // dat counts only with list as its subcommand.
    const std::string& command = options.operands.empty() ? "" : options.operands[0];
    return command == "list" || command == "info" || command == "dump" || command == "check" ||
           command == "update" ||
           (command == "dat" && options.operands.size() >= 2 && options.operands[1] == "list");
}

int run_command(int argc, char** argv, GuiEntry gui, Options& options, json* record) {
    // Started from Explorer (a console window of its own, no arguments): the
    // page, as from the desktop; a command prompt gets the usage.
    if (argc <= 1 && host_console_is_own()) {
        // Port 0, the default DeviceChoice, a browser opened and desktop mode.
        if (gui == nullptr)
            return job_say(kExitFailed, "this build has no page to serve");
        return gui(0, DeviceChoice{}, true, true);
    }
    bool done = false;
    const int parsed = parse_arguments(argc, host_arguments(argc, argv), &options, &done);
    // Only --version sets done. On a parse error json keeps whatever was parsed so far, so that
    // error can still become the JSON record.
    if (done || options.help)
        options.json = false;  // the version or the help is what was asked for
    if (parsed != kExitOk || done)
        return parsed;
    // With --json, standard output carries the record alone: whatever the
    // print layer says goes to standard error.
    if (options.json)
        print_status_to_error(true);
    // --help after a command shows that command's part, since operands[0] is the command.
    if (options.help) {
        if (options.operands.empty())
            print_help();
        return options.operands.empty() ? kExitOk : print_command_help(options.operands[0]);
    }
    if (options.operands.empty())
        return job_say(kExitUsage, "no command given");
    const std::string& command = options.operands[0];
    // help never gives JSON: json and the redirection to standard error are both switched off
    // again.
    if (command == "help") {
        options.json = false;
        print_status_to_error(false);
        if (options.operands.size() > 2)
            return job_say(kExitUsage, "help takes at most one COMMAND");
        if (options.operands.size() == 1)
            print_help();
        return options.operands.size() == 1 ? kExitOk : print_command_help(options.operands[1]);
    }
    // From here each check refuses an option the command does not use, and the first check that
    // matches gives the message.
    const bool takes_none = command == "list" || command == "info";
    if (takes_none && options.operands.size() > 1)
        return job_say(kExitUsage, "%s takes no operand", command.c_str());
    if (command != "read" && command != "dump" && options.has_output)
        return job_say(kExitUsage, "-o is for read and dump only");
    // The message names the first dump-only option given, in this order.
    if (command != "dump" &&
        (options.has_size || options.has_passes || options.rename || options.report))
        return job_say(kExitUsage, "--%s is for dump only",
                       options.has_size     ? "size"
                       : options.has_passes ? "passes"
                       : options.rename     ? "rename"
                                            : "report");
    if (command != "dump" && command != "check" && !options.dats.empty())
        return job_say(kExitUsage, "--dat is for dump and check only");
    if (command != "gui" && (options.has_port || options.no_browser || options.desktop))
        return job_say(kExitUsage, "--%s is for gui only",
                       options.has_port     ? "port"
                       : options.no_browser ? "no-browser"
                                            : "desktop");
    // check and dat use no device, so --drive has nothing to choose for them.
    if ((command == "check" || command == "dat") && options.has_drive)
        return job_say(kExitUsage, "--drive is for the commands that use the device");
    if (options.json && !gives_json(options))
        return job_say(kExitUsage, "--json is for list, info, dump, check, update and dat list");
    if (command != "update" && options.check)
        return job_say(kExitUsage, "--check is for update only");
    if (command != "check" && (options.has_family || options.has_missing))
        return job_say(kExitUsage, "--%s is for check only",
                       options.has_family ? "family" : "missing");
    // Only the commands that take record fill it; the others leave it null for cartrw_main to fill
    // with the outcome.
    if (command == "list")
        return run_list(options, record);
    if (command == "info")
        return run_info(options, record);
    if (command == "read")
        return run_read(options);
    if (command == "write")
        return run_write(options);
    if (command == "trace")
        return run_trace(options);
    if (command == "param")
        return run_param(options);
    if (command == "dump")
        return dump_run(options, record);
    if (command == "check")
        return check_run(options, record);
    if (command == "dat")
        return dat_run(options, record);
    if (command == "update")
        return update_run(options, record);
    if (command == "gui")
        return run_gui(options, gui);
    return job_say(kExitUsage, "unknown command '%s'", job_shown(command).c_str());
}

}  // namespace

int cartrw_main(int argc, char** argv, GuiEntry gui) {
    // The host is started and interrupts are caught before any argument is parsed.
    host_start();
    host_catch_interrupts();
    // What the command says outside its tasks (usage errors) goes to the
    // console too, and is kept for the record.
    JobOutcome said;
    // What is said outside any task goes to the console and into said; job_report_end puts the
    // earlier report back.
    const JobReport before = job_report_begin(cli_console(), &said);
    Options options;
    json record;
    // print_status_to_error gives back the earlier setting; it is saved and restored around the
    // command, because run_command redirects it for --json.
    const bool to_error = print_status_to_error(false);
    const int status = run_command(argc, argv, gui, options, &record);
    print_status_to_error(to_error);
    job_report_end(before);
    // With --json exactly one document goes to standard output, whatever the status.
    if (options.json) {
        // One JSON document: the task's record, or the failure that came
        // before any task.
        if (record.is_null()) {
            // A null record means no task built one (a usage error, or a command with no record),
            // so said, given the final status, becomes it.
            said.status = status;
            record = record_outcome(said);
        }
        record["format"] = kJsonFormat;
        std::string command = options.operands.empty() ? "" : options.operands[0];
        // "dat list" and the other dat subcommands are named with their subcommand, e.g. "dat
        // add".
        if (command == "dat" && options.operands.size() >= 2)
            command += " " + options.operands[1];
        record["command"] = job_shown(command);
        // The final status replaces whatever status the task's record held.
        record["status"] = status;
        record["status_text"] = record_status_words(status);
        const std::string text = record_text(record) + "\n";
        host_stdout_write(text.data(), text.size());
    }
    return status;
}
