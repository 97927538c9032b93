/*
 * Checks ROM files against their cartridge's own rules and the DATs, one at a time or as a
 * collection of files, folders and zip archives. check_bytes settles the family, strips a copier
 * header and then a file header of the format's own, identifies the cartridge header, judges its
 * checks and looks the digests up in the DATs, writing report lines as it goes. job_check_bytes
 * and job_check_file run it between job_report_begin and job_report_end, so its lines land in one
 * CheckResult's outcome. The collection check walks folders and archives through check_path, adds
 * each file's result to one CollectionResult with tally, then prints a summary and, for --missing,
 * the games of that DAT no file matched.
 */
#include "jobs/check.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "host/host.h"
#include "jobs/archive.h"
#include "jobs/dat_library.h"

namespace {

// The family a file's own bytes show, else the one its extension names.
const CartFamily* family_of_file(const std::string& path, const std::uint8_t* bytes,
                                 std::uint64_t count) {
    // The first family in kCartFamilies whose file_shows accepts the bytes wins, so the table's
    // order decides between families that could both claim a file.
    for (std::size_t i = 0; i < kCartFamilyCount; ++i) {
        const CartFamily* family = kCartFamilies[i];
        if (family->file_shows != nullptr && family->file_shows(bytes, count))
            return family;
    }
    // The extension decides only when no family's bytes matched; null means neither did.
    return cart_family_of_extension(path);
}

int check_bytes(const std::string& path, std::vector<std::uint8_t>& bytes,
                const CartridgeRules* forced, const DatSources& dats, CheckResult* result) {
    // An empty file is refused before any family runs.
    if (bytes.empty())
        return job_say(kExitFailed, "%s is empty", job_file_name(path).c_str());

    // A forced family skips both the content and the extension tests.
    const CartFamily* family =
        forced != nullptr ? forced->cart : family_of_file(path, bytes.data(), bytes.size());
    if (family == nullptr)
        return job_say(kExitFailed, "'%s': the extension names no family (%s): give --family=NAME",
                       job_shown(path).c_str(), cart_extension_list().c_str());
    // The name reported is the forced rule's own family name when one was given, else the detected
    // family's.
    result->rom.family = forced != nullptr ? forced->family : family->name;
    job_line("Family", result->rom.family);

    std::uint8_t* rom = bytes.data();
    std::uint64_t count = bytes.size();
    if (family->file_order != nullptr) {
        if (const char* order = family->file_order(rom, count))
            job_line("Format", order);
    }
    // The copier header is removed first, so the file header test sees the bytes after it.
    if (cart_has_copier_header(*family, count)) {
        rom += kCopierHeaderSize;
        count -= kCopierHeaderSize;
        job_line("Format", "copier header (512 bytes): checked without it");
    }
    // A header of the file's own (iNES): the cartridge whole, without it.
    const CartFileHeader file_header =
        family->file_header != nullptr ? family->file_header(rom, count) : CartFileHeader{};
    // A non-zero size means the family found a file header of its own; its fields are reported and
    // the cartridge is checked without it.
    if (file_header.size != 0) {
        job_line("Format", file_header.format);
        for (const CartField& field : file_header.fields) job_line(field.key.c_str(), field.value);
        rom += file_header.size;
        count -= file_header.size;
    }
    const CartHeader header = cart_identify_file(*family, rom, count);
    identify_print(header);
    result->rom.title = header.title;

    CartLayout layout = cart_settle(header, rom, count, true);
    // With a file header stripped, the layout's unlisted entries are dropped before the DAT
    // lookup.
    if (file_header.size != 0)
        layout.unlisted.clear();
    const RomVerdict verdict = identify_verdict(header, rom, layout);
    if (!header.readable)
        job_line("Check", std::string("the header does not read as a ") + family->name +
                              " header: " + header.unreadable);
    job_text(verdict.summary);
    result->rom.judged = true;
    result->rom.size = layout.size;
    result->rom.digests = verdict.digests;
    // A file passes only when its checks pass and its header read; the verdict alone is not
    // enough.
    result->rom.passed = verdict.passed && header.readable;
    result->rom.checks = verdict.checks;
    DatQuery query;
    query.size = layout.size;
    query.digests = verdict.digests;
    if (file_header.size != 0) {
        // DATs without a header rule list the file whole.
        query.has_whole = true;
        // The whole-file digest covers every byte read, copier and file headers included, while
        // `size` and `digests` describe the cartridge alone.
        query.whole_size = bytes.size();
        query.whole = digest_of(bytes.data(), bytes.size());
    }
    // The lookup runs even for a failing file, so a bad dump can still be named.
    result->rom.dat = dat_find(dats, query, layout.unlisted, &result->rom.looked_up);
    if (result->rom.looked_up)
        dat_print(result->rom.dat);
    // A failed check gives kExitChecksum, which job_worse ranks below kExitFailed in a collection.
    if (!verdict.passed || !header.readable)
        return job_say(kExitChecksum, "'%s' does not match the cartridge's own %s",
                       job_shown(path).c_str(), header.readable ? "checksum" : "header rules");
    return kExitOk;
}

}  // namespace

int job_worse(int a, int b) {
    // kExitFailed outranks every other status; otherwise the first non-OK status stays:
    // job_worse(kExitOk, kExitChecksum) gives kExitChecksum, and job_worse(kExitChecksum,
    // kExitInterrupted) keeps kExitChecksum.
    if (a == kExitFailed || b == kExitFailed)
        return kExitFailed;
    return a != kExitOk ? a : b;
}

CheckResult job_check_bytes(const std::string& name, std::vector<std::uint8_t>& bytes,
                            const CartridgeRules* forced, const DatSources& dats,
                            const JobEvents& events) {
    CheckResult result;
    result.name = name;
    // What this returns goes back to job_report_end after the check, so the lines written in
    // between go to this result's outcome and to `events`.
    const JobReport before = job_report_begin(events, &result.outcome);
    job_line("File", name);
    result.outcome.status = check_bytes(name, bytes, forced, dats, &result);
    job_report_end(before);
    return result;
}

CheckResult job_check_file(const std::string& path, const CartridgeRules* forced,
                           const DatSources& dats, const JobEvents& events) {
    CheckResult result;
    // Only the shown name changes for "-"; the path itself still goes to job_read_file and
    // check_bytes.
    result.name = path == "-" ? "standard input" : path;
    const JobReport before = job_report_begin(events, &result.outcome);
    job_line("File", result.name);
    std::vector<std::uint8_t> bytes;
    // A file larger than the largest cartridge plus a copier header is not read; job_read_failure
    // turns any failed read into the status.
    const FileRead read = job_read_file(path, kCartMaxSize + kCopierHeaderSize, &bytes);
    result.outcome.status =
        read != FileRead::kOk ? job_read_failure(read, path, "64 MiB", "larger than any cartridge")
                              : check_bytes(path, bytes, forced, dats, &result);
    job_report_end(before);
    return result;
}

namespace {

bool is_zip_name(const std::string& name) {
    return job_extension(name) == "zip";
}

bool is_rom_name(const std::string& name) {
    return cart_family_of_extension(name) != nullptr;
}

// Shared by every file of one collection check: the request it reads and the result tally fills.
struct CollectionRun {
    const CollectionRequest* request;
    CollectionResult* result;
    std::set<std::string> matched;  // the games of `request->missing` a file matched
    const JobEvents* events;        // the events the collection's check reports to
};

// One file's result into the tally.
void tally(CollectionRun& run, CheckResult file) {
    CollectionResult& result = *run.result;
    CheckTally& counts = result.tally;
    // Every file counts here, refused archive entries and unreadable files included.
    ++counts.files;
    // Statuses combine through job_worse, so one failed file leaves the whole collection failed.
    result.outcome.status = job_worse(result.outcome.status, file.outcome.status);
    // The collection's message is the last a file said.
    if (!file.outcome.message.empty())
        result.outcome.message = file.outcome.message;
    const RomReport& rom = file.rom;
    // Not judged means check_bytes stopped before its verdict (an empty file, no family, a failed
    // read, a refused entry); such a file goes to no other count.
    if (!rom.judged) {
        ++counts.unreadable;
    } else {
        result.looked_up = result.looked_up || rom.looked_up;
        const bool match = rom.looked_up && rom.dat.match == DatMatch::kMatch;
        // A DAT match flagged as a bad dump counts as bad, not named; without a lookup or a match
        // the file is unknown.
        if (match && rom.dat.status == DatStatus::kBadDump)
            ++counts.bad;
        else if (match)
            ++counts.named;
        else
            ++counts.unknown;
        // `failing` overlaps the other counts: a named file can also fail its own checks.
        counts.failing += rom.passed ? 0 : 1;
        // Only matches in the DAT named by --missing mark a game as found.
        if (match && rom.dat.dat == run.request->missing)
            run.matched.insert(rom.dat.game);
    }
    result.files.push_back(std::move(file));
}

void separate(const CollectionRun& run) {
    // tally counts a file only after it is checked, so the first file gets no blank line before
    // it.
    if (run.result->tally.files > 0)
        job_text("\n");
}

void check_one(CollectionRun& run, const std::string& path) {
    separate(run);
    tally(run, job_check_file(path, run.request->forced, run.request->dats, *run.events));
}

// The ROMs inside a zip archive, each checked as a file of its own.
void check_archive(CollectionRun& run, const std::string& path,
                   const std::vector<std::uint8_t>& zip) {
    // Counts the entries archive_read_zip handed to `take`, refused ones included.
    std::size_t found = 0;
    const auto take = [&](ArchiveEntry& entry) {
        ++found;
        const std::string label = path + ": " + entry.name;
        separate(run);
        // A refused entry still becomes a failed file: job_keep_in sends its lines into the file's
        // own outcome, then the earlier target is put back.
        if (!entry.problem.empty()) {
            CheckResult file;
            file.name = label;
            JobOutcome* const before = job_keep_in(&file.outcome);
            job_line("File", label);
            file.outcome.status =
                job_say(kExitFailed, "'%s' %s", job_shown(label).c_str(), entry.problem.c_str());
            job_keep_in(before);
            tally(run, std::move(file));
        } else {
            tally(run, job_check_bytes(label, entry.bytes, run.request->forced, run.request->dats,
                                       *run.events));
        }
        // Returning false makes archive_read_zip stop after this entry.
        return !host_interrupted();
    };
    std::string problem;
    const auto wanted = [&run](const std::string& name) {
        // With a forced family every entry is checked whatever its name; otherwise only names with
        // a known ROM extension.
        return run.request->forced != nullptr || is_rom_name(name);
    };
    // The archive gets one failed result of its own when archive_read_zip returns false, even
    // after its earlier entries were tallied, or when no wanted entry came out of it.
    if (!archive_read_zip(zip, kCartMaxSize + kCopierHeaderSize, wanted, take, &problem) ||
        found == 0) {
        separate(run);
        CheckResult file;
        file.name = path;
        JobOutcome* const before = job_keep_in(&file.outcome);
        job_line("File", path);
        file.outcome.status =
            job_say(kExitFailed, "'%s' %s", job_shown(path).c_str(),
                    found == 0 && problem.empty() ? "is a zip archive with no ROM in it"
                                                  : job_shown(problem).c_str());
        job_keep_in(before);
        tally(run, std::move(file));
    }
}

void check_path(CollectionRun& run, const std::string& path) {
    // "-" is standard input and is never looked up as a folder or a zip.
    if (path != "-" && host_path_kind(path.c_str()) == HostPathKind::kFolder) {
        job_walk_folder(
            path, [](const std::string& name) { return is_rom_name(name) || is_zip_name(name); },
            [&run](const std::string& file) {
                check_path(run, file);
                return !host_interrupted();
            });
        return;
    }
    // A zip archive: its ROMs.
    if (path != "-" && is_zip_name(path)) {
        std::vector<std::uint8_t> zip;
        // A .zip name whose bytes fail to read or lack the zip signature falls through and is
        // checked as one plain file.
        if (job_read_file(path, kArchiveMaxFile, &zip) == FileRead::kOk && archive_is_zip(zip)) {
            check_archive(run, path, zip);
            return;
        }
    }
    check_one(run, path);
}

std::string count_of(std::uint64_t count, const char* one, const char* many) {
    // Example: count_of(1, "file", "files") gives "1 file", and a count of 3 gives "3 files".
    return job_decimal(count) + " " + (count == 1 ? one : many);
}

// The collection's check, reporting to the run's events.
void collect(CollectionRun& run) {
    const CollectionRequest& request = *run.request;
    CollectionResult& result = *run.result;
    // The DAT of --missing, before any file is read.
    std::vector<std::string> games;
    // The --missing DAT is resolved before any file, so a wrong name ends the run with a usage
    // error and no file is read.
    if (!request.missing.empty()) {
        bool found = false;
        // The run's own DAT index is searched first; the set sorts the game names and drops
        // repeats.
        if (request.dats.run != nullptr) {
            const DatIndex& index = *request.dats.run;
            for (std::uint32_t d = 0; d < index.dats.size() && !found; ++d) {
                if (index.dats[d].name != request.missing)
                    continue;
                found = true;
                std::set<std::string> listed;
                for (const DatRom& rom : index.roms) {
                    if (rom.dat == d)
                        listed.insert(dat_text(index, rom.game));
                }
                games.assign(listed.begin(), listed.end());
            }
        }
        std::string problem;
        // The library is searched only when the run's DATs lacked the name; a failed library read
        // ends the check with kExitFailed.
        if (!found && !request.dats.library.empty() &&
            !dat_library_games(request.dats.library, request.missing, &games, &found, &problem)) {
            result.outcome.status = job_say(kExitFailed, "%s", problem.c_str());
            return;
        }
        if (!found) {
            result.outcome.status = job_say(
                kExitUsage, "--missing: no DAT named '%s' in the library or given with --dat",
                job_shown(request.missing).c_str());
            return;
        }
    }
    for (const std::string& path : request.paths) {
        if (host_interrupted())
            break;
        check_path(run, path);
    }
    // An interrupt replaces any earlier status, so the result says the check was cut short.
    if (host_interrupted())
        result.outcome.status = kExitInterrupted;
    const CheckTally& t = result.tally;
    // Only a run with no other status gets the no-ROM message: an interrupt or an earlier failure
    // keeps its own.
    if (t.files == 0 && result.outcome.status == kExitOk)
        result.outcome.status =
            job_say(kExitFailed,
                    "no ROM file found (a file is taken by its extension: %s; and "
                    "the ROMs in .zip archives)",
                    cart_extension_list().c_str());
    // The summary is printed for more than one file or path, for --missing, or when any path is a
    // folder or a zip, even one that yielded a single file.
    if (t.files > 1 || request.paths.size() > 1 || !request.missing.empty() ||
        std::any_of(request.paths.begin(), request.paths.end(), [](const std::string& p) {
            return p != "-" &&
                   (host_path_kind(p.c_str()) == HostPathKind::kFolder || is_zip_name(p));
        })) {
        job_text("\n");
        std::string summary = count_of(t.files, "file", "files") + ": " + job_decimal(t.named) +
                              " named by a DAT, " + job_decimal(t.bad) +
                              " listed by a DAT as a bad dump, " + job_decimal(t.unknown) +
                              " unknown" + (result.looked_up ? "" : " (no DAT to look in)") + ", " +
                              job_decimal(t.failing) + " failing their own checks, " +
                              job_decimal(t.unreadable) + " unreadable";
        job_line("Summary", summary);
    }
    if (!request.missing.empty()) {
        // Games in the DAT but not in `matched` are missing, listed in the sorted order of
        // `games`.
        for (const std::string& game : games) {
            if (run.matched.count(game) == 0)
                result.missing.push_back(game);
        }
        result.games = games.size();
        for (const std::string& game : result.missing) job_line("Missing", game);
        job_line("Missing", job_decimal(result.missing.size()) + " of " +
                                count_of(result.games, "game", "games") + " of '" +
                                request.missing + "' matched no file");
    }
}

}  // namespace

CollectionResult job_check_collection(const CollectionRequest& request, const JobEvents& events) {
    CollectionResult result;
    const JobReport before = job_report_begin(events, &result.outcome);
    // `matched` starts empty for every collection check.
    CollectionRun run{&request, &result, {}, &events};
    collect(run);
    job_report_end(before);
    return result;
}
