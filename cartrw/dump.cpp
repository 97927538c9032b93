#include "cartrw/dump.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cartridge/digest.h"
#include "cartrw/dat.h"
#include "cartrw/identify.h"
#include "cartrw/progress.h"
#include "device_link/device_files.h"
#include "device_link/startup.h"
#include "host/host.h"
#include "host/std_print.h"

namespace {

constexpr std::uint64_t kMaxPasses = 9;

const char* const kPassVerbs[kMaxPasses] = {"pass 1", "pass 2", "pass 3", "pass 4", "pass 5",
                                            "pass 6", "pass 7", "pass 8", "pass 9"};

struct DumpPlan {
    std::uint32_t address = 0;  // the ROM's first byte in the read slot's addresses
    std::uint64_t length = 0;   // bytes each pass reads
    std::string output;         // the file; empty: named after the read
    std::string folder = ".";   // where a file named after the read goes
    bool to_stdout = false;
};

// The name given to the new file while the dump's own name is not known.
constexpr char kUnnamedDump[] = "cartrw-dump";

// Probing families: the ROM ends at the first step whose probe shows no ROM.
int probe_length(const FamilyRow& family, const CartFamily& cart, std::uint32_t address,
                 std::uint64_t* length) {
    std::vector<std::uint8_t> probe(cart.probe_size);
    for (std::uint64_t at = cart.probe_step; at < cart.space; at += cart.probe_step) {
        const std::uint32_t bus = address + static_cast<std::uint32_t>(at);
        const TransferReport report = cli_read_into(family, bus, probe.data(), probe.size());
        if (report.result != TransferResult::kDone)
            return cli_transfer_failure(report, "sizing");
        if (cart.ends(probe.data(), probe.size(), bus)) {
            *length = at;
            return kExitOk;
        }
    }
    *length = cart.space;
    return kExitOk;
}

// The bytes each pass reads, before the family's sizing rule settles them:
// the header's size, the probed size or the family's whole space.
int plan_length(const FamilyRow& family, const CartHeader& header, std::uint32_t address,
                std::uint64_t* length) {
    const CartFamily& cart = *header.family;
    switch (cart.read_length) {
        case CartReadLength::kHeader:
            if (header.rom_size == 0)
                return cli_say(kExitFailed, "the header gives no ROM size: give --size");
            *length = header.rom_size;
            return kExitOk;
        case CartReadLength::kProbe:
            return probe_length(family, cart, address, length);
        case CartReadLength::kSpace:
            *length = cart.space;
            return kExitOk;
    }
    return kExitFailed;
}

int parse_dump_options(const Options& options, std::uint64_t* passes, std::uint64_t* size,
                       DumpPlan* plan) {
    if (options.operands.size() != 1)
        return cli_say(kExitUsage, "dump takes no operand");
    *passes = 1;
    if (options.has_passes &&
        (!parse_operand(options.passes.c_str(), OperandKind::kValue, passes) || *passes < 1 ||
         *passes > kMaxPasses))
        return cli_say(kExitUsage, "invalid --passes '%s' (1 to 9)",
                       cli_shown(options.passes).c_str());
    *size = 0;
    if (options.has_size && (!parse_operand(options.size.c_str(), OperandKind::kLength, size) ||
                             *size == 0 || *size > kCartMaxSize))
        return cli_say(kExitUsage,
                       "invalid --size '%s' (1 byte to 64 MiB, the largest cartridge; decimal or "
                       "0x hex, optionally ending in K or M)",
                       cli_shown(options.size).c_str());
    if (options.rename && options.has_output)
        return cli_say(kExitUsage, "--rename names the file from the DAT: give it without -o");
    if (!options.has_output)
        return kExitOk;
    if (options.output.empty())
        return cli_say(kExitUsage, "-o needs a FILE (- for standard output)");
    plan->to_stdout = options.output == "-";
    // A folder takes the file under the name a dump without -o gets.
    if (!plan->to_stdout && host_path_kind(options.output.c_str()) == HostPathKind::kFolder) {
        plan->folder = options.output;
        return kExitOk;
    }
    plan->output = options.output;
    // A file there is compared with the dump once it is read.
    return cli_check_output(plan->output, true);
}

// Reads the ROM `passes` times; only bytes every pass agrees on are kept.
int read_passes(const FamilyRow& family, const DumpPlan& plan, std::uint64_t passes,
                std::vector<std::uint8_t>* rom) {
    rom->assign(static_cast<std::size_t>(plan.length), 0);
    Progress first;
    progress_begin(first, passes == 1 ? "read" : kPassVerbs[0], plan.length);
    const TransferReport report =
        cli_read_into(family, plan.address, rom->data(), rom->size(), &first);
    progress_end(first);
    if (report.result != TransferResult::kDone)
        return cli_transfer_failure(report, "read");
    for (std::uint64_t pass = 2; pass <= passes; ++pass) {
        Progress progress;
        TransferSink shown;
        shown.progress = cli_show_progress;
        shown.context = &progress;
        progress_begin(progress, kPassVerbs[pass - 1], plan.length);
        const VerifyReport verify =
            verify_cartridge(family, plan.address, rom->data(), rom->size(), shown);
        progress_end(progress);
        if (verify.transfer.result != TransferResult::kDone)
            return cli_transfer_failure(verify.transfer, "read");
        if (verify.differing != 0)
            return cli_say(kExitFailed,
                           "pass %u differs from pass 1: %s bytes, the first at 0x%X; no file "
                           "written: clean the contacts and dump again",
                           static_cast<unsigned>(pass), cli_decimal(verify.differing).c_str(),
                           verify.first_difference);
    }
    return kExitOk;
}

// Whether the file at `path` holds exactly the dump's bytes.
bool holds_same_bytes(const std::string& path, const std::vector<std::uint8_t>& rom,
                      std::uint64_t size) {
    std::vector<std::uint8_t> there;
    return cli_read_file(path, size, &there) == FileRead::kOk && there.size() == size &&
           std::equal(there.begin(), there.end(), rom.begin());
}

// The dump's bytes into the new file, published under `plan.output`. A file
// there already (without --force) is left as it is: `*same` when it holds
// these very bytes, a refusal when it holds others.
int write_dump(const DumpPlan& plan, bool force, OutputFile& out,
               const std::vector<std::uint8_t>& rom, std::uint64_t size, bool* same) {
    *same = false;
    if (plan.to_stdout)
        return host_stdout_write(rom.data(), static_cast<std::size_t>(size))
                   ? kExitOk
                   : cli_say(kExitFailed, "cannot write standard output: %s", cli_reason().c_str());
    out.path = plan.output;
    const HostPathKind there = host_path_kind(plan.output.c_str());
    if (there != HostPathKind::kNone && there != HostPathKind::kFile) {
        cli_output_discard(out);
        return cli_check_output(plan.output, true);
    }
    if (there == HostPathKind::kFile && !force) {
        cli_output_discard(out);
        if (holds_same_bytes(plan.output, rom, size)) {
            *same = true;
            return kExitOk;
        }
        return cli_refuse(kExitExists,
                          "'%s' exists with other bytes: nothing written (--force "
                          "replaces it)",
                          cli_shown(plan.output).c_str());
    }
    if (!cli_output_write(out, rom.data(), static_cast<std::size_t>(size))) {
        cli_output_discard(out);
        return cli_output_failure(out);
    }
    return cli_output_publish(out, force);
}

int dump_device(const Options& options, const FamilyRow& family, std::uint64_t passes,
                std::uint64_t forced_size, DumpPlan plan, const DatIndex* dat) {
    const CartridgeRules& rules = identify_rules(family);
    // With more than one device attached, the one used is named.
    if (!options.has_drive && cli_several_devices())
        identify_line("Drive", std::string(1, g_drive_letter) + ": (" +
                                   cli_drive_place(g_drive_letter) + ")");
    identify_line("Family", family.name);
    // A family read whole, with its header spans inside that read, is
    // identified from the read: no exchange of its own for the header.
    const bool from_read = forced_size == 0 && identify_spans_in_space(*rules.cart);
    CartHeader header;
    header.family = rules.cart;
    int status = from_read ? kExitOk : identify_cartridge(family, &header);
    if (status != kExitOk)
        return status;
    // The device's own header report, where it has one.
    if (family.info != nullptr && g_operations.info() == 0)
        return kExitFailed;
    if (rules.dump_note != nullptr)
        identify_line("Dump", rules.dump_note);
    if (!header.readable && forced_size == 0)
        return cli_say(kExitFailed,
                       "the cartridge header does not read right (%s): clean the contacts, reseat "
                       "the cartridge and try again (or give --size to dump it as it reads)",
                       cli_shown(header.unreadable).c_str());
    plan.address = rules.rom_address;
    if (forced_size != 0) {
        plan.length = forced_size;
    } else if ((status = plan_length(family, header, plan.address, &plan.length)) != kExitOk) {
        return status;
    }
    if (plan.address + plan.length > read_limit(family))
        return cli_say(kExitUsage, "%s cartridges are read below 0x%llX only", family.name,
                       static_cast<unsigned long long>(read_limit(family)));
    // A name from the title is known now; with --rename the DAT may name the
    // file instead, after the read.
    const bool named = !plan.output.empty();  // -o FILE
    if (!named && !plan.to_stdout && !options.rename && cart_title_names(header.title)) {
        plan.output = cli_path_in(plan.folder,
                                  cart_file_name(header.title, header.extension, family.name, 0));
        if ((status = cli_check_output(plan.output, true)) != kExitOk)
            return status;
    }
    const bool name_known = !plan.output.empty();
    // The new file is made before the long read, beside the file or in its
    // folder: a folder that is not there, one that cannot be written or a
    // disk without room for the ROM is found before the cartridge is read.
    OutputFile out;
    if (!plan.to_stdout &&
        (status = cli_output_open(name_known ? plan.output : cli_path_in(plan.folder, kUnnamedDump),
                                  plan.length, &out)) != kExitOk)
        return status;
    std::vector<std::uint8_t> rom;
    if ((status = read_passes(family, plan, passes, &rom)) != kExitOk) {
        cli_output_discard(out);
        return status;
    }
    if (from_read) {
        header = cart_identify_file(*rules.cart, rom.data(), rom.size());
        identify_print(header);
    }
    const CartLayout layout = forced_size != 0 ? CartLayout{rom.size(), "--size", ""}
                                               : cart_settle(header, rom.data(), rom.size(), false);
    const std::uint64_t size = layout.size;
    const RomVerdict verdict = identify_verdict(header, rom.data(), layout);
    DatLookup lookup;
    if (dat != nullptr)
        lookup = dat_lookup(*dat, size, verdict.crc, verdict.sha1);
    if (!name_known && !plan.to_stdout) {
        if (dat != nullptr && options.rename && lookup.match == DatMatch::kMatch)
            plan.output = cart_dat_file_name(dat_text(*dat, lookup.rom->name));
        if (plan.output.empty())
            plan.output = cart_file_name(header.title, header.extension, family.name, verdict.crc);
        plan.output = cli_path_in(plan.folder, plan.output);
    }
    bool same = false;
    if ((status = write_dump(plan, options.force, out, rom, size, &same)) != kExitOk)
        return status;
    print_std("%s", verdict.summary.c_str());
    if (dat != nullptr)
        dat_print(*dat, lookup);
    identify_line("File", plan.to_stdout ? "standard output"
                          : same
                              ? plan.output + " (there already with the same bytes: kept as it is)"
                              : plan.output);
    if (!verdict.passed)
        return cli_say(kExitChecksum,
                       "the dump does not match the cartridge's own checksum: clean the contacts "
                       "and dump again (some cartridges carry a wrong checksum: the file is kept "
                       "for you to judge)");
    return kExitOk;
}

}  // namespace

int dump_run(const Options& options) {
    std::uint64_t passes = 1;
    std::uint64_t forced_size = 0;
    DumpPlan plan;
    int status = parse_dump_options(options, &passes, &forced_size, &plan);
    if (status != kExitOk)
        return status;
    // The DATs first: one that cannot be used stops the dump before the device is touched.
    DatIndex dat;
    bool dat_used = false;
    if ((status = dat_load(options, &dat, &dat_used)) != kExitOk)
        return status;
    if (options.rename && !dat_used)
        return cli_say(kExitUsage, "--rename needs a DAT: give --dat=FILE (or set CARTRW_DAT)");
    const FamilyRow* family = nullptr;
    if ((status = cli_start_device(options, &family, false)) != kExitOk)
        return status;
    // With the bytes on standard output, every report goes to standard error.
    host_print_to_error(plan.to_stdout);
    status = dump_device(options, *family, passes, forced_size, plan, dat_used ? &dat : nullptr);
    host_print_to_error(false);
    return status;
}
