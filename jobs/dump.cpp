#include "jobs/dump.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cartridge/digest.h"
#include "device_link/device_files.h"
#include "device_link/startup.h"
#include "host/host.h"
#include "jobs/check.h"
#include "jobs/device.h"
#include "jobs/identify.h"

namespace {

const char* const kPassVerbs[kDumpMaxPasses] = {"pass 1", "pass 2", "pass 3", "pass 4", "pass 5",
                                                "pass 6", "pass 7", "pass 8", "pass 9"};

// One read of a pass. A mapper's bank is selected first by a write through
// the write slot: the byte written is the one already there, so that a card
// that takes the write as data keeps its bytes.
struct DumpPiece {
    std::uint32_t address = 0;
    std::uint64_t length = 0;
    bool select = false;
    std::uint32_t select_at = 0;
    std::uint8_t select_byte = 0;
    unsigned bank = 0;
};

struct DumpPlan {
    std::uint32_t address = 0;      // the ROM's first byte in the read slot's addresses
    std::uint64_t length = 0;       // bytes each pass reads
    std::vector<DumpPiece> pieces;  // what each pass reads, in order, end to end
    std::string output;             // the file; empty: named after the read
    std::string folder = ".";       // where a file named after the read goes
    bool to_stdout = false;
    const std::atomic<bool>* cancel = nullptr;  // DumpRequest::cancel
};

// A mapper is looked for in this many bytes of its window.
constexpr std::uint32_t kMapperProbe = 32 * 1024;

// The name given to the new file while the dump's own name is not known.
constexpr char kUnnamedDump[] = "cartrw-dump";

// Probing families: the ROM ends at the first step whose probe shows no ROM.
int probe_length(const FamilyRow& family, const CartFamily& cart, std::uint32_t address,
                 std::uint64_t* length) {
    std::vector<std::uint8_t> probe(cart.probe_size);
    for (std::uint64_t at = cart.probe_step; at < cart.space; at += cart.probe_step) {
        const std::uint32_t bus = address + static_cast<std::uint32_t>(at);
        const TransferReport report = job_read_into(family, bus, probe.data(), probe.size());
        if (report.result != TransferResult::kDone)
            return job_transfer_failure(report, "sizing");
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
                return job_say(kExitFailed, "the header gives no ROM size: give --size");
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

// Selects a mapper's bank: a write of one byte at `at`.
int select_bank(const FamilyRow& family, std::uint32_t at, std::uint8_t byte) {
    const TransferReport report = write_cartridge(family, at, &byte, 1, TransferSink{});
    return report.result == TransferResult::kDone
               ? kExitOk
               : job_transfer_failure(report, "selecting a bank", true);
}

// Progress of a piece, counted from where the piece starts in the pass.
void piece_progress(void* context, std::uint64_t done) {
    job_progress_update(*static_cast<const std::uint64_t*>(context) + done);
}

// The check values of the first pass, computed on a thread of their own
// while the bytes arrive: the device is read at its own pace meanwhile.
// `ready` bytes of `rom` are there to digest; `done` ends the thread.
struct DigestBehind {
    std::mutex mutex;
    std::condition_variable more;
    const std::uint8_t* rom = nullptr;
    std::uint64_t ready = 0;
    bool done = false;
    Digesting state;
    std::uint64_t digested = 0;  // the thread's: how far it got
    std::thread thread;
};

void digest_behind_run(DigestBehind* behind) {
    for (;;) {
        std::uint64_t until = 0;
        {
            std::unique_lock<std::mutex> lock(behind->mutex);
            behind->more.wait(
                lock, [behind] { return behind->done || behind->ready > behind->digested; });
            if (behind->ready == behind->digested)
                return;  // done, and nothing left
            until = behind->ready;
        }
        digest_update(behind->state, behind->rom + behind->digested,
                      static_cast<std::size_t>(until - behind->digested));
        behind->digested = until;
    }
}

void digest_behind_start(DigestBehind* behind, const std::uint8_t* rom) {
    behind->rom = rom;
    digest_begin(behind->state);
    behind->thread = std::thread(digest_behind_run, behind);
}

void digest_behind_arrived(DigestBehind* behind, std::uint64_t bytes) {
    {
        std::lock_guard<std::mutex> lock(behind->mutex);
        behind->ready = bytes;
    }
    behind->more.notify_one();
}

// Ends the thread once it has digested what arrived; the bytes it digested.
std::uint64_t digest_behind_finish(DigestBehind* behind) {
    if (!behind->thread.joinable())
        return 0;
    {
        std::lock_guard<std::mutex> lock(behind->mutex);
        behind->done = true;
    }
    behind->more.notify_one();
    behind->thread.join();
    return behind->digested;
}

// A piece read into its place in the ROM.
struct PieceCopy {
    std::uint8_t* at;
    std::uint64_t base;  // where the piece starts in the pass
    std::uint64_t copied = 0;
    DigestBehind* behind = nullptr;  // told of every byte that arrives
};

bool piece_copy_take(void* context, const std::uint8_t* bytes, std::size_t count) {
    PieceCopy& copy = *static_cast<PieceCopy*>(context);
    std::memcpy(copy.at, bytes, count);
    copy.at += count;
    copy.copied += count;
    if (copy.behind != nullptr)
        digest_behind_arrived(copy.behind, copy.base + copy.copied);
    return true;
}

void piece_copy_progress(void* context, std::uint64_t done) {
    piece_progress(&static_cast<PieceCopy*>(context)->base, done);
}

// One pass over the plan's pieces: the first fills `rom`, the others compare.
int read_pass(const FamilyRow& family, const DumpPlan& plan, unsigned pass, unsigned passes,
              std::vector<std::uint8_t>* rom, DigestBehind* behind = nullptr) {
    if (pass == 1)
        rom->assign(static_cast<std::size_t>(plan.length), 0);
    job_progress_begin(passes == 1 ? "read" : kPassVerbs[pass - 1], plan.length, pass, passes);
    std::uint64_t base = 0;
    int status = kExitOk;
    for (const DumpPiece& piece : plan.pieces) {
        if (piece.select &&
            (status = select_bank(family, piece.select_at, piece.select_byte)) != kExitOk)
            break;
        if (pass == 1) {
            PieceCopy copy{rom->data() + base, base, 0, behind};
            TransferSink sink;
            sink.take = piece_copy_take;
            sink.progress = piece_copy_progress;
            sink.context = &copy;
            sink.cancel = plan.cancel;
            const TransferReport report = read_cartridge(family, piece.address, piece.length, sink);
            if (report.result != TransferResult::kDone) {
                status = job_transfer_failure(report, "read");
                break;
            }
        } else {
            TransferSink shown;
            shown.progress = piece_progress;
            shown.context = &base;
            shown.cancel = plan.cancel;
            const VerifyReport verify =
                verify_cartridge(family, piece.address, rom->data() + base,
                                 static_cast<std::size_t>(piece.length), shown);
            if (verify.transfer.result != TransferResult::kDone) {
                status = job_transfer_failure(verify.transfer, "read");
                break;
            }
            if (verify.differing != 0) {
                const std::string bank =
                    piece.select ? " in bank " + std::to_string(piece.bank) : "";
                status = job_say(kExitFailed,
                                 "pass %u differs from pass 1: %s bytes, the first at 0x%X%s; no "
                                 "file written: clean the contacts and dump again",
                                 static_cast<unsigned>(pass), job_decimal(verify.differing).c_str(),
                                 verify.first_difference, bank.c_str());
                break;
            }
        }
        base += piece.length;
    }
    job_progress_end();
    return status;
}

// Whether the card carries the family's mapper: bank 0, bank 1, then bank 0
// again selected, each time the window's first bytes read. A plain card
// ignores the writes (each writes back the byte there): its window stays.
// A window that changes without a bank changing is no ROM to dump whole.
int find_mapper(const FamilyRow& family, const CartMapper& mapper,
                const std::vector<std::uint8_t>& space, bool* found) {
    *found = false;
    if (write_limit(family) == 0 || mapper.select_at + 1 >= space.size())
        return kExitOk;  // no write to select a bank with
    const std::size_t probe = std::min<std::size_t>(kMapperProbe, mapper.window_size);
    std::vector<std::uint8_t> window[3];
    const unsigned banks[3] = {0, 1, 0};
    for (int i = 0; i < 3; ++i) {
        const std::uint32_t at = mapper.select_at + banks[i];
        int status = select_bank(family, at, space[at]);
        if (status != kExitOk)
            return status;
        window[i].assign(probe, 0);
        const TransferReport report =
            job_read_into(family, mapper.window_at, window[i].data(), probe);
        if (report.result != TransferResult::kDone)
            return job_transfer_failure(report, "looking for a mapper");
    }
    if (window[0] != window[2])
        return job_say(kExitFailed,
                       "the bytes at 0x%X read differently each time (RAM on the card, or a dirty "
                       "contact): clean the contacts and dump again, or give --size to dump the "
                       "card as it reads",
                       mapper.window_at);
    *found = window[0] != window[1];
    return kExitOk;
}

// The mapper's banks, read in the order DAT files list the card.
void plan_mapper(const CartMapper& mapper, const std::vector<std::uint8_t>& space, DumpPlan* plan) {
    plan->pieces.clear();
    plan->pieces.push_back(DumpPiece{plan->address, mapper.window_at});
    for (unsigned bank = 0; bank < mapper.banks; ++bank) {
        DumpPiece piece{plan->address + mapper.window_at, mapper.window_size};
        piece.select = true;
        piece.select_at = mapper.select_at + bank;
        piece.select_byte = space[piece.select_at];
        piece.bank = bank;
        plan->pieces.push_back(piece);
    }
    plan->length = cart_mapper_size(mapper);
}

// After the first read of a family read whole: a card known by its bytes
// has its ROM read only; a space that reads as one ROM filling it may hide
// the family's mapper, whose banks are then read instead.
int settle_plan(const FamilyRow& family, CartHeader* header, DumpPlan* plan,
                std::vector<std::uint8_t>* rom) {
    const CartFamily& cart = *header->family;
    if (header->card != nullptr && header->rom_size < plan->length) {
        plan->length = header->rom_size;
        plan->pieces = {DumpPiece{plan->address, plan->length}};
        rom->resize(static_cast<std::size_t>(plan->length));
        return kExitOk;
    }
    if (cart.mapper == nullptr || header->card != nullptr)
        return kExitOk;
    std::vector<std::uint8_t> trial(*rom);
    if (cart_settle(*header, trial.data(), trial.size(), false).size != cart.space)
        return kExitOk;
    bool found = false;
    int status = find_mapper(family, *cart.mapper, *rom, &found);
    if (status != kExitOk || !found)
        return status;
    const CartMapper& mapper = *cart.mapper;
    job_line("Mapper", std::string(mapper.name) + ": a write to " + job_hex(mapper.select_at + 1) +
                           " changes the bytes at " + job_hex(mapper.window_at) + "; " +
                           std::to_string(mapper.banks) + " banks of " +
                           cart_size_text(mapper.window_size) + " read there");
    header->mapper = &mapper;
    plan_mapper(mapper, *rom, plan);
    return kExitOk;
}

// Whether the file at `path` holds exactly the dump's bytes.
bool holds_same_bytes(const std::string& path, const std::vector<std::uint8_t>& rom,
                      std::uint64_t size) {
    std::vector<std::uint8_t> there;
    return job_read_file(path, size, &there) == FileRead::kOk && there.size() == size &&
           std::equal(there.begin(), there.end(), rom.begin());
}

// The dump's bytes into the new file, published under `plan.output`. A file
// there already (without --force) is left as it is: `*same` when it holds
// these very bytes, a refusal when it holds others.
// "NAME (2).ext" for "NAME.ext" and 2.
std::string numbered_path(const std::string& path, unsigned number) {
    const std::size_t slash = path.find_last_of(host_path_separators());
    const std::size_t dot = path.rfind('.');
    const std::size_t stem =
        dot != std::string::npos && (slash == std::string::npos || dot > slash + 1) ? dot
                                                                                    : path.size();
    return path.substr(0, stem) + " (" + std::to_string(number) + ")" + path.substr(stem);
}

constexpr unsigned kMostKept = 999;  // "NAME (999).ext" at most

// With DumpExisting::kKeepBoth: the first "NAME (N).ext" that is free or
// holds these bytes already (`*same`); empty when all are taken.
std::string beside(const std::string& path, const std::vector<std::uint8_t>& rom,
                   std::uint64_t size, bool* same) {
    for (unsigned number = 2; number <= kMostKept; ++number) {
        const std::string other = numbered_path(path, number);
        const HostPathKind kind = host_path_kind(other.c_str());
        if (kind == HostPathKind::kNone)
            return other;
        if (kind == HostPathKind::kFile && holds_same_bytes(other, rom, size)) {
            *same = true;
            return other;
        }
    }
    return "";
}

int write_dump(const DumpPlan& plan, DumpExisting existing, OutputFile& out,
               const std::vector<std::uint8_t>& rom, std::uint64_t size, bool* same) {
    *same = false;
    const bool force = existing == DumpExisting::kReplace;
    if (plan.to_stdout)
        return host_stdout_write(rom.data(), static_cast<std::size_t>(size))
                   ? kExitOk
                   : job_say(kExitFailed, "cannot write standard output: %s", job_reason().c_str());
    out.path = plan.output;
    const HostPathKind there = host_path_kind(plan.output.c_str());
    if (there != HostPathKind::kNone && there != HostPathKind::kFile) {
        job_output_discard(out);
        return job_check_output(plan.output, true);
    }
    if (there == HostPathKind::kFile && !force) {
        std::string other;
        if (holds_same_bytes(plan.output, rom, size)) {
            *same = true;
        } else if (existing != DumpExisting::kRefuse) {
            // Kept beside it: the new file takes the next free number.
            other = beside(plan.output, rom, size, same);
            if (other.empty()) {
                job_output_discard(out);
                return job_refuse(kExitExists,
                                  "'%s' and %u numbered files beside it are there with other "
                                  "bytes: nothing written",
                                  job_shown(plan.output).c_str(), kMostKept - 1);
            }
            out.path = other;
        }
        if (*same || other.empty()) {
            job_output_discard(out);
            if (*same)
                return kExitOk;
            return job_refuse(kExitExists,
                              "'%s' exists with other bytes: nothing written (--force "
                              "replaces it)",
                              job_shown(plan.output).c_str());
        }
    }
    if (!job_output_write(out, rom.data(), static_cast<std::size_t>(size))) {
        job_output_discard(out);
        return job_output_failure(out);
    }
    return job_output_publish(out, force);
}

// The dump report: who made the dump, with what, on what, and every line the
// dump printed (the header's fields, the size, the checks, the check values,
// the DAT's word and the file).
std::string dump_report(const DumpRequest& request, const DumpResult& result) {
    std::string text = "Dump report\n";
    const auto line = [&text](const std::string& key, const std::string& value) {
        const std::string label = key + ":";
        char padded[16];
        std::snprintf(padded, sizeof padded, "%-10s ", label.c_str());
        text += padded + value + "\n";
    };
    line("Tool", request.tool.empty() ? "cartrw" : request.tool);
    line("Date", host_utc_time() + " UTC");
    line("Device", std::string(identity_display_text()) + " on " + std::string(1, g_drive_letter) +
                       ": (" + job_drive_place(g_drive_letter) + ")");
    line("Firmware", job_revision_text());
    line("Passes", request.passes == 1
                       ? "1 (read once: no second pass compared)"
                       : std::to_string(request.passes) + ", every pass agreed with the first");
    for (const JobLine& each : result.outcome.lines) {
        if (each.key.empty())
            text += each.value;
        else if (each.key != "Drive")
            line(each.key, each.value);
    }
    return text;
}

int write_report(DumpResult& result) {
    result.report_file = job_report_path(result.file);
    OutputFile out;
    int status = job_output_open(result.report_file, result.report.size(), &out);
    if (status != kExitOk)
        return status;
    if (!job_output_write(out, result.report.data(), result.report.size())) {
        job_output_discard(out);
        return job_output_failure(out);
    }
    if ((status = job_output_publish(out, true)) != kExitOk)
        return status;
    job_line("Report", result.report_file);
    return kExitOk;
}

int dump_device(const DumpRequest& request, const FamilyRow& family, DumpPlan plan,
                DumpResult* result) {
    const CartridgeRules& rules = identify_rules(family);
    const std::uint64_t forced_size = request.size;
    // With more than one device attached, the one used is named.
    if (request.device.letter == 0 && job_several_devices())
        job_line("Drive",
                 std::string(1, g_drive_letter) + ": (" + job_drive_place(g_drive_letter) + ")");
    result->rom.family = family.name;
    job_line("Family", family.name);
    // A family read whole, with its header spans inside that read, is
    // identified from the read: no exchange of its own for the header.
    const bool from_read = forced_size == 0 && identify_spans_in_space(*rules.cart);
    CartHeader header;
    header.family = rules.cart;
    int status = from_read ? kExitOk : identify_cartridge(family, &header);
    if (status != kExitOk)
        return status;
    // The device's own header report, where it has one.
    if (family.info != nullptr && !job_device_report())
        return kExitFailed;
    if (rules.dump_note != nullptr)
        job_line("Dump", rules.dump_note);
    if (!header.readable && forced_size == 0)
        return job_say(kExitFailed,
                       "the cartridge header does not read right (%s): clean the contacts, reseat "
                       "the cartridge and try again (or give --size to dump it as it reads)",
                       job_shown(header.unreadable).c_str());
    plan.address = rules.rom_address;
    if (forced_size != 0) {
        plan.length = forced_size;
    } else if ((status = plan_length(family, header, plan.address, &plan.length)) != kExitOk) {
        return status;
    }
    if (forced_size == 0 && header.linear_reach != 0 && plan.length > header.linear_reach)
        return job_say(kExitFailed,
                       "the header says %s of ROM, but %s: a linear read cannot dump it whole "
                       "(give --size=%s to dump the part it reaches)",
                       cart_size_text(plan.length).c_str(), header.linear_note,
                       (std::to_string(header.linear_reach >> 20) + "M").c_str());
    if (plan.address + plan.length > read_limit(family))
        return job_say(kExitUsage, "%s cartridges are read below 0x%llX only", family.name,
                       static_cast<unsigned long long>(read_limit(family)));
    // A name from the title is known now; with --rename the DAT may name the
    // file instead, after the read.
    const bool named = !plan.output.empty();  // -o FILE
    if (!named && !plan.to_stdout && !request.rename && cart_title_names(header.title)) {
        plan.output = job_path_in(plan.folder,
                                  cart_file_name(header.title, header.extension, family.name, 0));
        if ((status = job_check_output(plan.output, true)) != kExitOk)
            return status;
    }
    const bool name_known = !plan.output.empty();
    // Asked for: a file at the name is said before the long read, for the
    // user to choose what the dump does with it.
    if (name_known && request.existing == DumpExisting::kAsk &&
        host_file_info(plan.output.c_str(), &result->there.size, &result->there.modified)) {
        result->asked = true;
        result->there.file = plan.output;
        result->there.rom = job_check_file(plan.output, &rules, request.dats, JobEvents{}).rom;
        return job_refuse(kExitExists, "'%s' is there already: replace it, or keep both?",
                          job_shown(plan.output).c_str());
    }
    // The new file is made before the long read, beside the file or in its
    // folder: a folder that is not there, one that cannot be written or a
    // disk without room for the ROM is found before the cartridge is read.
    OutputFile out;
    if (!plan.to_stdout &&
        (status = job_output_open(name_known ? plan.output : job_path_in(plan.folder, kUnnamedDump),
                                  plan.length, &out)) != kExitOk)
        return status;
    std::vector<std::uint8_t> rom(static_cast<std::size_t>(plan.length));
    plan.pieces = {DumpPiece{plan.address, plan.length}};
    // The first pass is digested as it arrives, unless it is read again.
    DigestBehind behind;
    bool behind_valid = true;
    digest_behind_start(&behind, rom.data());
    status = read_pass(family, plan, 1, request.passes, &rom, &behind);
    if (status == kExitOk && from_read) {
        header = cart_identify_file(*rules.cart, rom.data(), rom.size());
        identify_print(header);
        const std::size_t pieces = plan.pieces.size();
        status = settle_plan(family, &header, &plan, &rom);
        if (status == kExitOk && plan.pieces.size() != pieces) {
            digest_behind_finish(&behind);
            behind_valid = false;
            status = read_pass(family, plan, 1, request.passes, &rom);
        }
    }
    for (unsigned pass = 2; status == kExitOk && pass <= request.passes; ++pass)
        status = read_pass(family, plan, pass, request.passes, &rom);
    const std::uint64_t digested = digest_behind_finish(&behind);
    if (header.mapper != nullptr) {
        // The card is left as it started: bank 0 in the window.
        const int reset =
            select_bank(family, header.mapper->select_at, rom[header.mapper->select_at]);
        status = status != kExitOk ? status : reset;
    }
    if (status != kExitOk) {
        job_output_discard(out);
        return status;
    }
    result->rom.title = header.title;
    const CartLayout layout = forced_size != 0 ? CartLayout{rom.size(), "--size", ""}
                                               : cart_settle(header, rom.data(), rom.size(), false);
    const std::uint64_t size = layout.size;
    // What arrived was digested: the ROM's check values, when it is all of it.
    Digests arrived;
    const bool known = behind_valid && digested == size && size <= rom.size();
    if (known)
        arrived = digest_end(behind.state);
    const RomVerdict verdict =
        identify_verdict(header, rom.data(), layout, known ? &arrived : nullptr);
    DatQuery query;
    query.size = size;
    query.digests = verdict.digests;
    result->rom.dat = dat_find(request.dats, query, layout.unlisted, &result->rom.looked_up);
    const DatFinding& finding = result->rom.dat;
    if (!name_known && !plan.to_stdout) {
        if (request.rename && finding.match == DatMatch::kMatch)
            plan.output = cart_dat_file_name(finding.rom_name);
        if (plan.output.empty())
            plan.output =
                cart_file_name(header.title, header.extension, family.name, verdict.digests.crc32);
        plan.output = job_path_in(plan.folder, plan.output);
    }
    bool same = false;
    if ((status = write_dump(plan, request.existing, out, rom, size, &same)) != kExitOk)
        return status;
    plan.output = out.path.empty() ? plan.output : out.path;
    result->rom.judged = true;
    result->rom.size = size;
    result->rom.digests = verdict.digests;
    result->rom.passed = verdict.passed;
    result->rom.checks = verdict.checks;
    result->rom.partial = identify_rules(family).dump_note;
    result->file = plan.to_stdout ? "" : plan.output;
    result->kept = same;
    job_text(verdict.summary);
    if (result->rom.looked_up)
        dat_print(finding);
    job_line("File", plan.to_stdout ? "standard output"
                     : same ? plan.output + " (there already with the same bytes: kept as it is)"
                            : plan.output);
    if (!plan.to_stdout) {
        result->report = dump_report(request, *result);
        if (request.report && (status = write_report(*result)) != kExitOk)
            return status;
    }
    if (!verdict.passed && header.linear_note != nullptr)
        return job_say(kExitChecksum,
                       "the dump does not match the cartridge's own checksum: %s (the file is "
                       "kept for you to judge)",
                       header.linear_note);
    if (!verdict.passed)
        return job_say(kExitChecksum,
                       "the dump does not match the cartridge's own checksum: clean the contacts "
                       "and dump again (some cartridges carry a wrong checksum: the file is kept "
                       "for you to judge)");
    return kExitOk;
}

}  // namespace

std::string job_report_path(const std::string& dump) {
    const std::size_t slash = dump.find_last_of(host_path_separators());
    const std::size_t dot = dump.rfind('.');
    std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)
                           ? dump.substr(0, dot)
                           : dump;
    std::string path = stem + ".txt";
    return path == dump ? dump + ".txt" : path;
}

DumpResult job_dump(const DumpRequest& request, const JobEvents& events) {
    DumpResult result;
    const JobReport before = job_report_begin(events, &result.outcome);
    DumpPlan plan;
    plan.output = request.output;
    plan.folder = request.folder;
    plan.to_stdout = request.to_stdout;
    plan.cancel = request.cancel;
    const FamilyRow* family = nullptr;
    int status = job_start_device(request.device, &family, false);
    if (status == kExitOk) {
        // With the bytes on standard output, every report goes to standard error.
        const bool to_error = print_status_to_error(plan.to_stdout);
        status = dump_device(request, *family, plan, &result);
        print_status_to_error(to_error);
    }
    result.outcome.status = status;
    job_report_end(before);
    return result;
}
