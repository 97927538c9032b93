// The library's tasks: add (files and folders), list, remove, rebuild.
#include <algorithm>
#include <memory>
#include <thread>

#include "host/host.h"
#include "jobs/archive.h"
#include "jobs/dat_library.h"

namespace {

// True only for names whose extension is "dat" or "xml"; it filters a zip's entries and, with
// "zip" added, the files of a folder walk.
bool has_dat_extension(const std::string& name) {
    const std::string extension = job_extension(name);
    return extension == "dat" || extension == "xml";
}

// "NAME (VERSION)", or the name alone.
std::string dat_title(const DatInfo& info) {
    // The version falls back to the date: name "X" with no version and date "20240101" gives "X
    // (20240101)", and with neither it gives just "X".
    const std::string& version = info.version.empty() ? info.date : info.version;
    return job_shown(info.name) + (version.empty() ? "" : " (" + job_shown(version) + ")");
}

// Singular only for exactly one: 0 gives "0 roms", 1 gives "1 rom", 2 gives "2 roms".
std::string rom_count(std::uint64_t roms) {
    return job_decimal(roms) + (roms == 1 ? " rom" : " roms");
}

// A DAT being prepared (parsed, its CRC32 taken) on a thread of its own
// while the one before it is written: the two overlap.
struct Pending {
    DatAddItem item;
    DatPrepared prepared;
    // The preparing thread writes into `prepared` through a pointer, so a Pending lives on the
    // heap and is joined before it is read or destroyed.
    std::thread thread;
};

// State shared by one add run: its report, whether a DAT was left out (the run goes on) or the
// library failed (the run stops), the run's one writer, and at most one DAT pending.
struct AddRun {
    std::string folder;
    DatAddReport* report;
    bool left_out = false;
    bool failed = false;
    DatLibraryWriter* writer = nullptr;          // the run's one transaction, from the first DAT
    std::unique_ptr<Pending> pending = nullptr;  // the DAT being prepared
};

void report_item(AddRun& run, DatAddItem item);

// Writes the DAT being prepared, once it is, through the run's writer
// (opened on first use), and says what became of it. After a failure of
// the library it is dropped: the run stops.
void finish_pending(AddRun& run) {
    if (!run.pending)
        return;
    // Taken out of the run first, so the report_item below, which calls finish_pending again,
    // finds nothing pending and does not recurse.
    const std::unique_ptr<Pending> pending = std::move(run.pending);
    // Joined even when the run has failed: the thread may still be writing into `prepared`, and
    // destroying a joinable std::thread ends the process.
    pending->thread.join();
    if (run.failed)
        return;
    DatAddItem& item = pending->item;
    // The writer is opened only when a DAT is about to be written, so a run with nothing to write
    // never takes the write lock. If it cannot be opened, its message goes to the item, and
    // kFailed makes report_item stop the run.
    if (run.writer == nullptr &&
        (run.writer = dat_library_writer(run.folder, &item.result.message)) == nullptr)
        item.result.outcome = DatAddOutcome::kFailed;
    else
        item.result = dat_library_write(run.writer, pending->prepared, item.source);
    report_item(run, std::move(item));
}

// Adds one DAT: prepared on a thread while the DAT before it is written.
void add_one(AddRun& run, const std::string& source, std::vector<std::uint8_t>& bytes,
             const std::string& fallback_name) {
    auto next = std::make_unique<Pending>();
    next->item.source = source;
    // The caller's bytes are moved, not copied: its vector is left empty.
    next->prepared.bytes = std::move(bytes);
    // This pointer stays valid after `next` is moved into run.pending, because only the unique_ptr
    // moves, not the Pending it owns.
    DatPrepared* prepared = &next->prepared;
    // fallback_name is captured by value, since the caller's string may be gone before the thread
    // ends.
    next->thread =
        std::thread([prepared, fallback_name] { dat_library_prepare(prepared, fallback_name); });
    // The thread is started before the previous DAT is written, so this DAT's parsing overlaps
    // that write, and the previous DAT is still reported first.
    finish_pending(run);
    run.pending = std::move(next);
}

// Says what became of one DAT (from a file, or from an archive's entry).
void report_item(AddRun& run, DatAddItem item) {
    finish_pending(run);  // in the order they came
    const DatAddResult& result = item.result;
    const std::string shown = job_shown(item.source);
    const DatLibraryEntry& entry = result.entry;
    switch (result.outcome) {
        case DatAddOutcome::kAdded:
            job_line("Added", dat_title(entry.info) + ", " + rom_count(entry.roms) + " (from " +
                                  shown + ")");
            break;
        case DatAddOutcome::kReplaced:
            job_line("Replaced", dat_title(entry.info) + ", " + rom_count(entry.roms) +
                                     ", in place of version " + job_shown(result.replaced) +
                                     " (from " + shown + ")");
            break;
        case DatAddOutcome::kSame:
            job_line("Unchanged",
                     dat_title(entry.info) + ": the library has this file already (" + shown + ")");
            break;
        case DatAddOutcome::kNewerThere:
            job_line("Unchanged", dat_title(entry.info) + ": the library has this newer version; " +
                                      shown + " is version " + job_shown(result.replaced));
            break;
        // A refused DAT makes the run's status a failure, but the other DATs are still added.
        case DatAddOutcome::kRefused:
            job_warn("warning: DAT '%s' left out: %s", shown.c_str(), result.message.c_str());
            run.left_out = true;
            break;
        // A library failure stops the run: add_archive's callback, the folder walk's callback and
        // job_dat_add's loop all check run.failed.
        case DatAddOutcome::kFailed:
            job_refuse(kExitFailed, "DAT '%s' not added: %s", shown.c_str(),
                       result.message.c_str());
            run.failed = true;
            break;
    }
    run.report->items.push_back(std::move(item));
}

// Every DAT in a zip archive (a collector's pack), each on its own.
void add_archive(AddRun& run, const std::string& path, const std::vector<std::uint8_t>& zip) {
    std::size_t found = 0;
    // Called for each entry the zip reader hands over. An entry that already carries a problem is
    // reported as refused without being prepared. `found` counts every entry, refused ones too.
    // Returning false after a library failure stops the reading.
    const auto take = [&](ArchiveEntry& entry) {
        ++found;
        DatAddItem item;
        item.source = path + ": " + entry.name;
        if (!entry.problem.empty()) {
            item.result.outcome = DatAddOutcome::kRefused;
            item.result.message = entry.problem;
            report_item(run, std::move(item));
        } else {
            add_one(run, item.source, entry.bytes, job_base_name(entry.name));
        }
        return !run.failed;
    };
    std::string problem;
    const bool read = archive_read_zip(zip, kDatMaxFile, has_dat_extension, take, &problem);
    finish_pending(run);  // its last DAT before what is said of it
    if (!read) {
        job_warn("warning: archive '%s' %s", job_shown(path).c_str(), job_shown(problem).c_str());
        run.left_out = true;
    } else if (found == 0) {
        job_warn("warning: archive '%s' holds no DAT file (.dat or .xml)", job_shown(path).c_str());
        run.left_out = true;
    }
}

void add_bytes(AddRun& run, const std::string& path, FileRead read,
               std::vector<std::uint8_t>& bytes) {
    DatAddItem item;
    item.source = path;
    DatAddResult& result = item.result;
    // Every branch below that does not return reports this item as refused, with its message.
    result.outcome = DatAddOutcome::kRefused;
    // A zip is handed on before the size check below, which applies to a lone DAT. Only a file
    // that was fully read is looked into.
    if (read == FileRead::kOk && archive_is_zip(bytes)) {
        add_archive(run, path, bytes);
        return;
    }
    // Other archive formats are recognised only so they can be named in the message.
    const std::string other = archive_other_format(bytes);
    if (read == FileRead::kOk && !other.empty())
        result.message = other +
                         ", which is not read (zip archives are): unpack it, then add "
                         "the DATs in it";
    else if (read == FileRead::kOk && bytes.size() > kDatMaxFile)
        result.message = dat_read_failure(FileRead::kTooBig);
    else if (read == FileRead::kOk)
        return add_one(run, path, bytes, job_base_name(path));
    else
        result.message = dat_read_failure(read);
    report_item(run, std::move(item));
}

void add_file(AddRun& run, const std::string& path) {
    std::vector<std::uint8_t> bytes;
    // A failed read is still passed on: add_bytes turns its status into a refused item.
    const FileRead read = dat_read_file(path, &bytes);
    add_bytes(run, path, read, bytes);
}

// How the run ends: its transaction committed, the line of what changed,
// and the status.
void end_run(AddRun& run, const std::vector<std::string>& what) {
    // The last DAT is written before the commit, so it belongs to the same transaction.
    finish_pending(run);
    std::string problem;
    // The commit runs even after a library failure, so the DATs written before it are kept. When
    // the commit itself fails, the whole transaction is lost. The lines already printed said Added
    // or Replaced, so those items are turned into kFailed.
    if (run.writer != nullptr && !dat_library_commit(run.writer, &problem)) {
        job_refuse(kExitFailed, "the DATs above were not added: %s", problem.c_str());
        run.failed = true;
        for (DatAddItem& item : run.report->items) {
            if (item.result.outcome == DatAddOutcome::kAdded ||
                item.result.outcome == DatAddOutcome::kReplaced)
                item.result.outcome = DatAddOutcome::kFailed;
        }
    }
    // Committed or not, the writer has been freed by dat_library_commit and must not be used
    // again.
    run.writer = nullptr;
    std::uint64_t changed = 0;
    // Counted after that change, so a failed commit reports 0. For example, three DATs added and
    // one unchanged gives "3 DATs added or replaced".
    for (const DatAddItem& item : run.report->items)
        changed += item.result.outcome == DatAddOutcome::kAdded ||
                   item.result.outcome == DatAddOutcome::kReplaced;
    // Shown only when paths were given and nothing at all was found. The upload passes no paths,
    // so it never gets this warning.
    if (run.report->items.empty() && !run.failed && !run.left_out && !what.empty())
        job_warn("warning: no DAT file (.dat, .xml or .zip) found in what was given");
    job_line("Library", job_decimal(changed) + (changed == 1 ? " DAT" : " DATs") +
                            " added or replaced, in " + job_shown(run.folder));
    JobOutcome& outcome = run.report->outcome;
    // Left-out DATs fail the status even though the rest were added.
    outcome.status = run.failed || run.left_out ? kExitFailed : kExitOk;
    // What was left out, as the run's message for a front end that shows one.
    if (outcome.status != kExitOk && outcome.message.empty() && !outcome.warnings.empty())
        outcome.message = outcome.warnings.back();
}

// Every DAT file (and zip of them) under a folder.
void add_folder(AddRun& run, const std::string& top) {
    // The filter admits .dat, .xml and .zip files. Each file is read and added as it is found, and
    // a library failure stops the walk.
    const bool all_read = job_walk_folder(
        top,
        [](const std::string& name) {
            return has_dat_extension(name) || job_extension(name) == "zip";
        },
        [&run](const std::string& file) {
            add_file(run, file);
            return !run.failed;
        });
    // A part of the folder that could not be walked counts as something left out.
    run.left_out = run.left_out || !all_read;
}

}  // namespace

DatAddReport job_dat_add(const std::string& folder, const std::vector<std::string>& paths,
                         const JobEvents& events) {
    DatAddReport report;
    // Everything said between job_report_begin and job_report_end goes through `events` into
    // report.outcome. Each return path ends the report.
    const JobReport before = job_report_begin(events, &report.outcome);
    AddRun run{folder, &report};
    // Checked before anything else, since with no folder there is no library to write into.
    if (folder.empty()) {
        report.outcome.status =
            job_say(kExitFailed, "the DAT library has no place: this user has no data folder");
        job_report_end(before);
        return report;
    }
    // After a library failure, the remaining paths are not tried.
    for (const std::string& path : paths) {
        if (run.failed)
            break;
        // Anything that is not a folder, including a missing path, goes to add_file, which reports
        // the read failure.
        if (host_path_kind(path.c_str()) == HostPathKind::kFolder)
            add_folder(run, path);
        else
            add_file(run, path);
    }
    end_run(run, paths);
    job_report_end(before);
    return report;
}

DatAddReport job_dat_add_bytes(const std::string& folder, const std::string& name,
                               std::vector<std::uint8_t>& bytes, const JobEvents& events) {
    DatAddReport report;
    const JobReport before = job_report_begin(events, &report.outcome);
    AddRun run{folder, &report};
    // The bytes were already read, so they count as a full read. A lone DAT's bytes are moved out
    // of `bytes`.
    add_bytes(run, name, FileRead::kOk, bytes);
    // No paths are passed, so an upload that yields no item gets no "no DAT found" warning.
    end_run(run, {});
    job_report_end(before);
    return report;
}

DatListReport job_dat_list(const std::string& folder, const JobEvents& events) {
    DatListReport report;
    const JobReport before = job_report_begin(events, &report.outcome);
    // With no folder, the list is empty and has no problem, so it reports 0 DATs in "no folder".
    report.list = folder.empty() ? DatLibraryList{} : dat_library_list(folder);
    if (!report.list.problem.empty()) {
        report.outcome.status = job_say(kExitFailed, "%s", report.list.problem.c_str());
    } else {
        for (const DatLibraryEntry& entry : report.list.dats)
            job_line("DAT", dat_title(entry.info) + ", " + rom_count(entry.roms) + ", from " +
                                job_shown(entry.origin) + ", added " + entry.added);
        job_line("Library", job_decimal(report.list.dats.size()) +
                                (report.list.dats.size() == 1 ? " DAT in " : " DATs in ") +
                                (folder.empty() ? "no folder (this user has no data folder)"
                                                : job_shown(folder)));
    }
    job_report_end(before);
    return report;
}

JobOutcome job_dat_remove(const std::string& folder, const std::vector<std::string>& names,
                          const JobEvents& events) {
    JobOutcome outcome;
    const JobReport before = job_report_begin(events, &outcome);
    for (const std::string& name : names) {
        std::string problem;
        // With no folder, every name is reported as not there.
        switch (folder.empty() ? DatRemoveOutcome::kNotThere
                               : dat_library_remove(folder, name, &problem)) {
            case DatRemoveOutcome::kRemoved:
                job_line("Removed", job_shown(name));
                break;
            case DatRemoveOutcome::kNotThere:
                outcome.status = job_refuse(
                    kExitFailed, "no DAT named '%s' in the library ('cartrw dat list' shows them)",
                    job_shown(name).c_str());
                break;
            case DatRemoveOutcome::kFailed:
                outcome.status = job_refuse(kExitFailed, "%s", problem.c_str());
                break;
        }
        // Only a failure that set `problem` stops the loop. A name that is not there leaves it
        // empty, so the remaining names are still removed while the status stays failed.
        if (outcome.status != kExitOk && !problem.empty())
            break;
    }
    job_report_end(before);
    return outcome;
}

JobOutcome job_dat_rebuild(const std::string& folder, const JobEvents& events) {
    JobOutcome outcome;
    const JobReport before = job_report_begin(events, &outcome);
    if (folder.empty()) {
        outcome.status =
            job_say(kExitFailed, "the DAT library has no place: this user has no data folder");
        job_report_end(before);
        return outcome;
    }
    const DatRebuildResult result = dat_library_rebuild(folder);
    // Left-out copies are warned about whether or not the rebuild was done. On their own they do
    // not fail the status.
    for (const std::string& left : result.left_out)
        job_warn("warning: copy left out: %s", job_shown(left).c_str());
    if (!result.done) {
        outcome.status = job_refuse(kExitFailed, "%s", result.problem.c_str());
    } else {
        job_line("Library", "index made again from " + job_decimal(result.dats) +
                                (result.dats == 1 ? " DAT, " : " DATs, ") + rom_count(result.roms) +
                                ", in " + job_shown(folder));
    }
    job_report_end(before);
    return outcome;
}
