// The library's tasks: add (files and folders), list, remove, rebuild.
#include <algorithm>
#include <cctype>

#include "host/host.h"
#include "jobs/dat_library.h"

namespace {

// How deep a folder of DATs is walked: deeper is no collection.
constexpr int kMaxDepth = 32;

std::string base_name(const std::string& path) {
    const std::size_t slash = path.find_last_of(host_path_separators());
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool has_dat_extension(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    std::string extension = name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == "dat" || extension == "xml";
}

// "NAME (VERSION)", or the name alone.
std::string dat_title(const DatInfo& info) {
    const std::string& version = info.version.empty() ? info.date : info.version;
    return job_shown(info.name) + (version.empty() ? "" : " (" + job_shown(version) + ")");
}

std::string rom_count(std::uint64_t roms) {
    return job_decimal(roms) + (roms == 1 ? " rom" : " roms");
}

struct AddRun {
    std::string folder;
    DatAddReport* report;
    bool left_out = false;
    bool failed = false;
};

void add_file(AddRun& run, const std::string& path) {
    std::vector<std::uint8_t> bytes;
    const FileRead read = job_read_file(path, kDatMaxFile, &bytes);
    DatAddItem item;
    item.source = path;
    DatAddResult& result = item.result;
    switch (read) {
        case FileRead::kOk:
            result = dat_library_add(run.folder, bytes, path, base_name(path));
            break;
        case FileRead::kTooBig:
            result.outcome = DatAddOutcome::kRefused;
            result.message = "over 64 MiB, the largest DAT read";
            break;
        default:
            result.outcome = DatAddOutcome::kRefused;
            result.message = "cannot be read: " + job_reason();
            break;
    }
    const std::string shown = job_shown(path);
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
        case DatAddOutcome::kRefused:
            job_warn("warning: DAT '%s' left out: %s", shown.c_str(), result.message.c_str());
            run.left_out = true;
            break;
        case DatAddOutcome::kFailed:
            job_refuse(kExitFailed, "DAT '%s' not added: %s", shown.c_str(),
                       result.message.c_str());
            run.failed = true;
            break;
    }
    run.report->items.push_back(std::move(item));
}

// Every DAT file under a folder, in name order, without recursion.
void add_folder(AddRun& run, const std::string& top) {
    std::vector<std::pair<std::string, int>> folders{{top, 0}};
    while (!folders.empty() && !run.failed) {
        const auto [folder, depth] = folders.back();
        folders.pop_back();
        std::vector<HostFolderEntry> entries;
        if (!host_list_folder(folder.c_str(), &entries)) {
            job_warn("warning: cannot read the folder '%s': %s", job_shown(folder).c_str(),
                     job_reason().c_str());
            run.left_out = true;
            continue;
        }
        std::sort(
            entries.begin(), entries.end(),
            [](const HostFolderEntry& a, const HostFolderEntry& b) { return a.name > b.name; });
        std::vector<std::string> files;
        for (const HostFolderEntry& entry : entries) {
            const std::string path = job_path_in(folder, entry.name);
            if (entry.kind == HostPathKind::kFolder && depth < kMaxDepth)
                folders.emplace_back(path, depth + 1);
            else if (entry.kind == HostPathKind::kFile && has_dat_extension(entry.name))
                files.push_back(path);
        }
        for (auto file = files.rbegin(); file != files.rend() && !run.failed; ++file)
            add_file(run, *file);
    }
}

}  // namespace

DatAddReport job_dat_add(const std::string& folder, const std::vector<std::string>& paths) {
    DatAddReport report;
    JobOutcome* const before = job_keep_in(&report.outcome);
    AddRun run{folder, &report};
    if (folder.empty()) {
        report.outcome.status =
            job_say(kExitFailed, "the DAT library has no place: this user has no data folder");
        job_keep_in(before);
        return report;
    }
    for (const std::string& path : paths) {
        if (run.failed)
            break;
        if (host_path_kind(path.c_str()) == HostPathKind::kFolder)
            add_folder(run, path);
        else
            add_file(run, path);
    }
    std::uint64_t changed = 0;
    for (const DatAddItem& item : report.items)
        changed += item.result.outcome == DatAddOutcome::kAdded ||
                   item.result.outcome == DatAddOutcome::kReplaced;
    if (report.items.empty() && !run.failed && !run.left_out)
        job_warn("warning: no DAT file (.dat or .xml) found in what was given");
    job_line("Library", job_decimal(changed) + (changed == 1 ? " DAT" : " DATs") +
                            " added or replaced, in " + job_shown(folder));
    report.outcome.status = run.failed || run.left_out ? kExitFailed : kExitOk;
    job_keep_in(before);
    return report;
}

DatListReport job_dat_list(const std::string& folder) {
    DatListReport report;
    JobOutcome* const before = job_keep_in(&report.outcome);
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
    job_keep_in(before);
    return report;
}

JobOutcome job_dat_remove(const std::string& folder, const std::vector<std::string>& names) {
    JobOutcome outcome;
    JobOutcome* const before = job_keep_in(&outcome);
    for (const std::string& name : names) {
        std::string problem;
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
        if (outcome.status != kExitOk && !problem.empty())
            break;
    }
    job_keep_in(before);
    return outcome;
}

JobOutcome job_dat_rebuild(const std::string& folder) {
    JobOutcome outcome;
    JobOutcome* const before = job_keep_in(&outcome);
    if (folder.empty()) {
        outcome.status =
            job_say(kExitFailed, "the DAT library has no place: this user has no data folder");
        job_keep_in(before);
        return outcome;
    }
    const DatRebuildResult result = dat_library_rebuild(folder);
    for (const std::string& left : result.left_out)
        job_warn("warning: copy left out: %s", job_shown(left).c_str());
    if (!result.done) {
        outcome.status = job_refuse(kExitFailed, "%s", result.problem.c_str());
    } else {
        job_line("Library", "index made again from " + job_decimal(result.dats) +
                                (result.dats == 1 ? " DAT, " : " DATs, ") + rom_count(result.roms) +
                                ", in " + job_shown(folder));
    }
    job_keep_in(before);
    return outcome;
}
