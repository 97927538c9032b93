#include "cartrw/command.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cartfw_version.h"
#include "cartridge/digest.h"
#include "cartrw/cartridge_io.h"
#include "cartrw/check.h"
#include "cartrw/cli.h"
#include "cartrw/dump.h"
#include "cartrw/identify.h"
#include "cartrw/progress.h"
#include "device_link/device_files.h"
#include "device_link/startup.h"
#include "host/host.h"
#include "host/std_print.h"
#include "trace6502/trace.h"

namespace {

constexpr std::uint64_t kMaxWriteFile = 0x1000000;  // 16 MiB: the widest write space
constexpr std::uint32_t kHighestTraceAddress = 0xFF00;
constexpr std::size_t kVectorSize = 2;

const char kUsage[] =
    "Usage: cartrw [OPTION]... COMMAND [OPERAND]...\n"
    "Read and write cartridges through the cartridge reader/writer.\n"
    "\n"
    "Commands:\n"
    "  list                     the devices attached: drive, place, identity, kind\n"
    "  info                     the device, its firmware and what the cartridge's\n"
    "                           header says\n"
    "  dump [-o FILE]           the whole cartridge, sized and checked by its own\n"
    "                           header, into a file named after its title\n"
    "  read ADDRESS LENGTH -o FILE\n"
    "                           LENGTH cartridge bytes from ADDRESS into FILE\n"
    "                           (- for standard output), then their size, CRC32\n"
    "                           and SHA-1\n"
    "  check FILE...            dumps on disk, checked as dump checks them (no\n"
    "                           device needed)\n"
    "  write ADDRESS FILE       FILE's bytes to the cartridge from ADDRESS, then\n"
    "                           read back and compared\n"
    "  trace [ADDRESS]          ten 6502 instructions from ADDRESS (0 to 0xFF00;\n"
    "                           default: the reset vector)\n"
    "  param VALUE              the FC parameter (FC2, NES), 0 to 255\n"
    "\n"
    "Options:\n"
    "  -o, --output=FILE        where read or dump puts the bytes\n"
    "  -f, --force              replace an existing output FILE\n"
    "      --no-verify          write without reading back\n"
    "      --drive=DRIVE        use the device on DRIVE (a letter; on Linux also\n"
    "                           its mount point) instead of looking for it\n"
    "      --fc                 start an FC2 device with the FC flag set\n"
    "      --size=LENGTH        dump LENGTH bytes instead of the size the\n"
    "                           cartridge gives\n"
    "      --passes=N           dump: read N times (1 to 9), keep the file only\n"
    "                           when every pass agrees\n"
    "      --dat=FILE           dump, check: look the ROM up in the DAT FILE\n"
    "                           (repeatable; default: the DATs CARTRW_DAT lists)\n"
    "      --rename             dump: name the file as the DAT names the ROM\n"
    "      --family=NAME        check: the files' family (GB, SFC, N64, PCE,\n"
    "                           NES) instead of their extension\n"
    "  -h, --help               show this help and exit\n"
    "      --version            show the version and exit\n"
    "\n"
    "Numbers are decimal or 0x hexadecimal; a LENGTH may end in K or M (KiB, MiB).\n"
    "Exit status: 0 on success, 1 when the device or a file failed, 2 for a usage\n"
    "error, 3 when a dump was written (or a checked file read) but differs from the\n"
    "cartridge's checksum.\n";

// GNU style: options anywhere, "--name=value" or "--name value", "-o FILE"
// or "-oFILE", bundled "-fo FILE", "--" ends the options.
int parse_arguments(int argc, char** argv, Options* options, bool* done) {
    *done = false;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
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
            const std::string name =
                argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            const bool has_value = equals != std::string::npos;
            const std::string inline_value = has_value ? argument.substr(equals + 1) : "";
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
            const struct {
                const char* name;
                std::string* value;
                bool* given;
            } kValues[] = {{"output", &options->output, &options->has_output},
                           {"drive", &options->drive, &options->has_drive},
                           {"size", &options->size, &options->has_size},
                           {"passes", &options->passes, &options->has_passes},
                           {"family", &options->family, &options->has_family}};
            bool taken = false;
            for (const auto& option : kValues) {
                if (name != option.name)
                    continue;
                if (!take_value(option.value))
                    return cli_say(kExitUsage, "option '--%s' needs a value", option.name);
                *option.given = true;
                taken = true;
            }
            if (taken)
                continue;
            if (name == "dat") {  // repeatable: every DAT is used
                std::string path;
                if (!take_value(&path) || path.empty())
                    return cli_say(kExitUsage, "option '--dat' needs a FILE");
                options->dats.push_back(path);
                continue;
            }
            const struct {
                const char* name;
                bool* flag;
                bool value;
            } kFlags[] = {{"force", &options->force, true},
                          {"no-verify", &options->verify, false},
                          {"fc", &options->fc, true},
                          {"rename", &options->rename, true}};
            bool known = false;
            for (const auto& flag : kFlags) {
                if (name == flag.name) {
                    if (has_value)
                        return cli_say(kExitUsage, "option '--%s' takes no value",
                                       cli_shown(name).c_str());
                    *flag.flag = flag.value;
                    known = true;
                }
            }
            if (known)
                continue;
            if (name == "help" || name == "version") {
                if (name == "help") {
                    print_std("%s", kUsage);
                } else {
                    print_std("cartrw %s\n", kCartfwVersion);
                }
                *done = true;
                return kExitOk;
            }
            return cli_say(kExitUsage, "unknown option '--%s'", cli_shown(name).c_str());
        }
        // Short options, possibly bundled.
        for (std::size_t k = 1; k < argument.size(); ++k) {
            const char letter = argument[k];
            if (letter == 'f') {
                options->force = true;
            } else if (letter == 'h') {
                print_std("%s", kUsage);
                *done = true;
                return kExitOk;
            } else if (letter == 'o') {
                if (k + 1 < argument.size()) {
                    options->output = argument.substr(k + 1);
                } else if (i + 1 < argc) {
                    options->output = argv[++i];
                } else {
                    return cli_say(kExitUsage, "option '-o' needs a value");
                }
                options->has_output = true;
                break;
            } else {
                return cli_say(kExitUsage, "unknown option '-%s'",
                               cli_shown(std::string(1, letter)).c_str());
            }
        }
    }
    return kExitOk;
}

bool operand(const Options& options, std::size_t index, OperandKind kind, const char* name,
             std::uint64_t* value, int* status) {
    if (!parse_operand(options.operands[index].c_str(), kind, value)) {
        const char* expected = kind == OperandKind::kLength
                                   ? "decimal or 0x hex, optionally ending in K or M"
                                   : "decimal or 0x hex";
        *status = cli_say(kExitUsage, "invalid %s '%s' (%s)", name,
                          cli_shown(options.operands[index]).c_str(), expected);
        return false;
    }
    return true;
}

// ----- list

int run_list() {
    const std::uint32_t mask = host_logical_drives();
    int found = 0;
    for (char letter = 'D'; letter <= 'Z'; ++letter) {
        if ((mask >> (letter - 'A') & 1U) == 0 || probe_drive(letter) == 0)
            continue;
        ++found;
        std::string kind = "unknown";
        if (const FamilyRow* family = recognise_family(g_device_identity)) {
            kind = std::string(family->name) + ", firmware " + cli_revision_text();
        } else if (identity_is_bootloader(g_device_identity)) {
            kind = "bootloader";
        }
        const char* identity = identity_display_text();
        print_std("%c:  %s  %s  %s\n", letter, cli_drive_place(letter).c_str(),
                  identity[0] != '\0' ? identity : "-", kind.c_str());
    }
    if (found == 0)
        return cli_say(kExitFailed, "no device found");
    return kExitOk;
}

// ----- start-up for the other commands

// ----- info

int run_info(const Options& options) {
    const FamilyRow* family = nullptr;
    const int status = cli_start_device(options, &family, true);
    if (status != kExitOk)
        return status;
    print_std("Drive:     %c: (%s)\n", g_drive_letter, cli_drive_place(g_drive_letter).c_str());
    print_std("Identity:  %s\n", identity_display_text());
    if (family == nullptr) {
        print_std("Firmware:  bootloader (run cartfw to finish the update)\n");
        return kExitOk;
    }
    print_std("Family:    %s\n", family->name);
    print_std("Firmware:  %s\n", cli_revision_text().c_str());
    // A header report that failed ("read header error.") is a failed info.
    if (family->info != nullptr)
        return g_operations.info() == 0 ? kExitFailed : kExitOk;
    // The other families' cartridges describe themselves.
    CartHeader header;
    return identify_cartridge(*family, &header);
}

// ----- read

struct ReadOutput {
    HostFile file = kHostNoFile;  // kHostNoFile: standard output
    Crc32 crc;
    Sha1 sha;
    Progress progress;
};

bool take_read(void* context, const std::uint8_t* bytes, std::size_t count) {
    ReadOutput& out = *static_cast<ReadOutput*>(context);
    crc32_update(out.crc, bytes, count);
    sha1_update(out.sha, bytes, count);
    return out.file == kHostNoFile ? host_stdout_write(bytes, count)
                                   : host_file_write(out.file, bytes, count);
}

void show_read_progress(void* context, std::uint64_t done) {
    progress_update(static_cast<ReadOutput*>(context)->progress, done);
}

bool range_fits(std::uint64_t address, std::uint64_t length, std::uint64_t limit) {
    return address < limit && length <= limit - address;
}

int run_read(const Options& options) {
    if (options.operands.size() != 3)
        return cli_say(kExitUsage, "read needs ADDRESS and LENGTH");
    std::uint64_t address = 0;
    std::uint64_t length = 0;
    int status = kExitOk;
    if (!operand(options, 1, OperandKind::kAddress, "ADDRESS", &address, &status) ||
        !operand(options, 2, OperandKind::kLength, "LENGTH", &length, &status))
        return status;
    if (length == 0)
        return cli_say(kExitUsage, "LENGTH must be 1 or more");
    if (!range_fits(address, length, 0x100000000ULL))
        return cli_say(kExitUsage, "ADDRESS + LENGTH goes past 0xFFFFFFFF");
    if (!options.has_output || options.output.empty())
        return cli_say(kExitUsage, "read needs -o FILE (- for standard output)");
    const bool to_stdout = options.output == "-";
    if ((status = cli_check_output(options.output, options.force, kExitUsage)) != kExitOk)
        return status;

    const FamilyRow* family = nullptr;
    status = cli_start_device(options, &family, false);
    if (status != kExitOk)
        return status;
    if (!range_fits(address, length, read_limit(*family)))
        // Only a limit below 2^32 can be passed here: ADDRESS + LENGTH fits that.
        return cli_say(kExitUsage, "%s cartridges are read below 0x%X only", family->name,
                       static_cast<unsigned>(read_limit(*family)));

    ReadOutput out;
    std::string temporary;
    if (!to_stdout) {
        out.file = cli_create_temporary(options.output, &temporary);
        if (out.file == kHostNoFile)
            return cli_say(kExitFailed, "cannot create a file beside '%s'",
                           cli_shown(options.output).c_str());
    }
    TransferSink sink;
    sink.take = take_read;
    sink.progress = show_read_progress;
    sink.context = &out;
    progress_begin(out.progress, "read", length);
    const TransferReport report =
        read_cartridge(*family, static_cast<std::uint32_t>(address), length, sink);
    progress_end(out.progress);
    if (report.result != TransferResult::kDone) {
        if (!to_stdout) {
            host_file_finish(out.file);
            host_remove(temporary.c_str());
        }
        return cli_transfer_failure(report, "read");
    }
    if (!to_stdout &&
        (status = cli_publish(out.file, temporary, options.output, options.force, true)) != kExitOk)
        return status;
    const std::string summary = cli_summary_line(length, out.crc, out.sha);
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
        return cli_say(kExitUsage, "write needs ADDRESS and FILE");
    std::uint64_t address = 0;
    int status = kExitOk;
    if (!operand(options, 1, OperandKind::kAddress, "ADDRESS", &address, &status))
        return status;
    const std::string& path = options.operands[2];
    std::vector<std::uint8_t> bytes;
    switch (cli_read_file(path, kMaxWriteFile, &bytes)) {
        case FileRead::kOk:
            break;
        case FileRead::kTooBig:
            return cli_say(kExitFailed, "'%s' is over 16 MiB", cli_shown(path).c_str());
        default:
            return cli_say(kExitFailed, "cannot read '%s'", cli_shown(path).c_str());
    }
    if (bytes.empty())
        return cli_say(kExitFailed, "'%s' is empty: nothing to write", cli_shown(path).c_str());

    const FamilyRow* family = nullptr;
    status = cli_start_device(options, &family, false);
    if (status != kExitOk)
        return status;
    if (write_limit(*family) == 0)  // write_none
        return cli_say(kExitFailed, "%s cartridges cannot be written from this device",
                       family->name);
    if (!range_fits(address, bytes.size(), write_limit(*family)))
        return cli_say(
            kExitUsage, "%s cartridges are written below 0x%X only (ADDRESS + size of '%s')",
            family->name, static_cast<unsigned>(write_limit(*family)), cli_shown(path).c_str());
    const std::uint32_t at = static_cast<std::uint32_t>(address);
    Progress progress;
    TransferSink sink;
    sink.progress = cli_show_progress;
    sink.context = &progress;
    progress_begin(progress, "written", bytes.size());
    const TransferReport report = write_cartridge(*family, at, bytes.data(), bytes.size(), sink);
    progress_end(progress);
    if (report.result != TransferResult::kDone)
        return cli_transfer_failure(report, "write");
    if (!options.verify) {
        print_std("%s bytes written at 0x%X (not verified)\n", cli_decimal(bytes.size()).c_str(),
                  at);
        return kExitOk;
    }
    progress_begin(progress, "verified", bytes.size());
    const VerifyReport verify = verify_cartridge(*family, at, bytes.data(), bytes.size(), sink);
    progress_end(progress);
    if (verify.transfer.result != TransferResult::kDone)
        return cli_transfer_failure(verify.transfer, "reading back");
    if (verify.differing != 0)
        return cli_say(kExitFailed, "verify failed: %s of %s bytes differ, the first at 0x%X",
                       cli_decimal(verify.differing).c_str(), cli_decimal(bytes.size()).c_str(),
                       verify.first_difference);
    print_std("%s bytes written at 0x%X and verified\n", cli_decimal(bytes.size()).c_str(), at);
    return kExitOk;
}

// ----- trace

int run_trace(const Options& options) {
    if (options.operands.size() > 2)
        return cli_say(kExitUsage, "trace takes at most one ADDRESS");
    const bool has_address = options.operands.size() == 2;
    std::uint64_t address = 0;
    int status = kExitOk;
    if (has_address) {
        if (!operand(options, 1, OperandKind::kAddress, "ADDRESS", &address, &status))
            return status;
        if (address > kHighestTraceAddress)
            return cli_say(kExitUsage,
                           "ADDRESS 0x%X is above 0xFF00 (the 256 bytes traced end at "
                           "0x10000)",
                           static_cast<unsigned>(address));
    }
    const FamilyRow* family = nullptr;
    status = cli_start_device(options, &family, false);
    if (status != kExitOk)
        return status;
    if (family->trace == nullptr)
        return cli_say(kExitFailed, "%s cartridges cannot be traced from this device",
                       family->name);
    if (!has_address) {
        const std::uint32_t vector = g_operations.vector_address;
        if (vector == 0)
            return cli_say(kExitUsage, "%s cartridges have no reset vector here: give ADDRESS",
                           family->name);
        std::uint8_t bytes[kVectorSize];
        const TransferReport report = cli_read_into(*family, vector, bytes, sizeof bytes);
        if (report.result != TransferResult::kDone)
            return cli_transfer_failure(report, "reading the reset vector");
        address = static_cast<std::uint32_t>(bytes[0] | bytes[1] << 8);
        print_std("Reset vector at 0x%04X: 0x%04X\n", vector, static_cast<unsigned>(address));
        if (address > kHighestTraceAddress)
            return cli_say(kExitFailed, "the reset vector 0x%04X is above 0xFF00: give ADDRESS",
                           static_cast<unsigned>(address));
    }
    std::uint8_t block[kTraceBlockSize];
    const TransferReport report =
        cli_read_into(*family, static_cast<std::uint32_t>(address), block, sizeof block);
    if (report.result != TransferResult::kDone)
        return cli_transfer_failure(report, "read");
    g_operations.trace(block, static_cast<std::uint32_t>(address));
    return kExitOk;
}

// ----- param

int run_param(const Options& options) {
    if (options.operands.size() != 2)
        return cli_say(kExitUsage, "param needs VALUE");
    std::uint64_t value = 0;
    int status = kExitOk;
    if (!operand(options, 1, OperandKind::kValue, "VALUE", &value, &status))
        return status;
    if (value > 0xFF)
        return cli_say(kExitUsage, "VALUE must be 0 to 255");
    const FamilyRow* family = nullptr;
    status = cli_start_device(options, &family, false);
    if (status != kExitOk)
        return status;
    if (family->parameter == nullptr)
        return cli_say(kExitFailed, "%s cartridges take no parameter from this device",
                       family->name);
    if (g_operations.parameter(static_cast<std::uint32_t>(value)) == 0)
        return cli_say(kExitFailed, "the device did not take the parameter");
    print_std("Parameter %u sent\n", static_cast<unsigned>(value));
    return kExitOk;
}

}  // namespace

int cartrw_main(int argc, char** argv) {
    host_start();
    host_catch_interrupts();
    Options options;
    bool done = false;
    const int parsed = parse_arguments(argc, host_arguments(argc, argv), &options, &done);
    if (parsed != kExitOk || done)
        return parsed;
    if (options.operands.empty())
        return cli_say(kExitUsage, "no command given");
    const std::string& command = options.operands[0];
    const bool takes_none = command == "list" || command == "info";
    if (takes_none && options.operands.size() > 1)
        return cli_say(kExitUsage, "%s takes no operand", command.c_str());
    if (command != "read" && command != "dump" && options.has_output)
        return cli_say(kExitUsage, "-o is for read and dump only");
    if (command != "dump" && (options.has_size || options.has_passes || options.rename))
        return cli_say(kExitUsage, "--%s is for dump only",
                       options.has_size     ? "size"
                       : options.has_passes ? "passes"
                                            : "rename");
    if (command != "dump" && command != "check" && !options.dats.empty())
        return cli_say(kExitUsage, "--dat is for dump and check only");
    if (command != "check" && options.has_family)
        return cli_say(kExitUsage, "--family is for check only");
    if (command == "list")
        return run_list();
    if (command == "info")
        return run_info(options);
    if (command == "read")
        return run_read(options);
    if (command == "write")
        return run_write(options);
    if (command == "trace")
        return run_trace(options);
    if (command == "param")
        return run_param(options);
    if (command == "dump")
        return dump_run(options);
    if (command == "check")
        return check_run(options);
    return cli_say(kExitUsage, "unknown command '%s'", cli_shown(command).c_str());
}
