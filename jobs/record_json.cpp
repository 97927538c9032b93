/*
 * Turns the tasks' result structs into nlohmann::json records. record_outcome builds the shared
 * status, message, warnings and lines fields, and each task's record starts from it and adds its
 * own keys. Dump and check records merge record_rom's keys in at the top level, collection records
 * nest one check record per file, and info and update records nest record_device. record_crc and
 * digest_hex give every checksum as lowercase hex text, and record_text flattens any record to one
 * line.
 */
#include "jobs/record_json.h"

#include <cstdio>

#include "cartridge/digest.h"

const char* record_status_words(int status) {
    switch (status) {
        case kExitOk:
            return "done";
        case kExitChecksum:
            return "does not match the cartridge's own checks";
        case kExitUsage:
            return "refused";
        case kExitInterrupted:
            return "stopped";
        case kExitCurrent:
            return "nothing to update";
        case kExitNotUpdated:
            return "not updated here";
        case kExitUpdateAvailable:
            return "update available";
        default:
            // Any status not listed here, kExitFailed included, reads as failed.
            return "failed";
    }
}

namespace {

json lines_of(const JobOutcome& outcome) {
    json lines = json::array();
    for (const JobLine& line : outcome.lines)
        lines.push_back({{"key", line.key}, {"value", line.value}});
    return lines;
}

const char* end_text(UpdateEnd end) {
    switch (end) {
        case UpdateEnd::kUpdated:
            return "updated";
        case UpdateEnd::kBootFlagFailed:
            return "boot flag not taken";
        case UpdateEnd::kRebootFailed:
            return "reboot not taken";
        case UpdateEnd::kInitFailed:
            return "update not begun";
        case UpdateEnd::kSerialFailed:
            return "no serial number";
        case UpdateEnd::kBlockFailed:
            return "blocks did not verify";
        case UpdateEnd::kStopped:
            return "stopped";
    }
    // Reached only when `end` holds none of the named enumerators.
    return "";
}

}  // namespace

json record_outcome(const JobOutcome& outcome) {
    return {{"status", outcome.status},
            {"status_text", record_status_words(outcome.status)},
            {"message", outcome.message},
            {"warnings", outcome.warnings},
            {"lines", lines_of(outcome)}};
}

std::string record_crc(std::uint32_t crc) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", crc);
    return text;
}
// A ROM's findings: its family and title always, the rest once its bytes
// were judged.
json record_rom(const RomReport& rom) {
    json out = {{"family", rom.family}, {"title", rom.title}};
    // A ROM whose bytes were not judged gives only family and title: the digest and check keys are
    // absent, not null.
    if (!rom.judged)
        return out;
    out["size"] = rom.size;
    out["crc32"] = record_crc(rom.digests.crc32);
    out["md5"] = digest_hex(rom.digests.md5);
    out["sha1"] = digest_hex(rom.digests.sha1);
    out["sha256"] = digest_hex(rom.digests.sha256);
    out["passed"] = rom.passed;
    out["checks"] = rom.checks;
    out["trust"] = identify_trust_name(identify_trust(rom));
    // partial is a character pointer: null gives JSON null, otherwise its text.
    out["partial"] = rom.partial != nullptr ? json(rom.partial) : json(nullptr);
    // The dat key appears only when a lookup was done. A lookup that found nothing gives "not
    // found" with its note and no game fields.
    if (!rom.looked_up)
        return out;
    const DatFinding& dat = rom.dat;
    if (dat.match == DatMatch::kNotFound) {
        out["dat"] = {{"match", "not found"}, {"note", dat.note}};
        return out;
    }
    // Any match other than kMatch (not found having returned above) is written as collision. A
    // status other than bad dump or verified gives an empty string.
    out["dat"] = {{"match", dat.match == DatMatch::kMatch ? "match" : "collision"},
                  {"game", dat.game},
                  {"dat", dat.dat},
                  {"version", dat.version},
                  {"status", dat.status == DatStatus::kBadDump    ? "baddump"
                             : dat.status == DatStatus::kVerified ? "verified"
                                                                  : ""}};
    return out;
}

json record_device(const DeviceEntry& entry) {
    // kOther gets its own words instead of firmware_state_text. updatable is true both when an
    // update is available and when the device sits in its bootloader.
    json out = {{"drive", std::string(1, entry.letter) + ":"},
                {"letter", std::string(1, entry.letter)},
                {"place", entry.place},
                {"identity", entry.identity},
                {"kind", entry.kind},
                {"family", entry.family},
                {"revision", entry.revision},
                {"state", entry.state == FirmwareState::kOther ? "no update for it here"
                                                               : firmware_state_text(entry.state)},
                {"updatable", entry.state == FirmwareState::kUpdateAvailable ||
                                  entry.state == FirmwareState::kBootloader}};
    // Where the page may write this family's cartridges: null when it cannot.
    std::uint32_t rom_start = 0;
    std::uint64_t limit = 0;
    out["write"] = nullptr;
    // job_write_space says whether the family can be written at all, so write stays null for an
    // unknown family or a zero write limit.
    if (job_write_space(entry.family, &rom_start, &limit))
        out["write"] = {{"rom_start", rom_start}, {"limit", limit}};
    return out;
}

// What info found of a device and its cartridge. The fingerprint of the

json record_info(const InfoResult& info) {
    json record = record_outcome(info.outcome);
    record["title"] = info.title;
    // A letter of 0 means no device answered, and a fingerprint of 0 means none was taken; both
    // become null rather than a zero entry.
    record["device"] = info.device.letter != 0 ? record_device(info.device) : json(nullptr);
    record["fingerprint"] =
        info.fingerprint != 0 ? json(record_crc(info.fingerprint)) : json(nullptr);
    return record;
}

json record_dump(const DumpResult& result) {
    json record = record_outcome(result.outcome);
    // update merges the ROM's keys into the outcome's top level. The two key sets share no names,
    // so nothing there is overwritten.
    record.update(record_rom(result.rom));
    // there describes the file already at the target name: its own ROM findings plus its shown
    // base name, its size in bytes and its modification time.
    if (result.asked) {
        record["asked"] = true;
        json there = record_rom(result.there.rom);
        there["file"] = job_shown(job_base_name(result.there.file));
        there["bytes"] = result.there.size;
        there["modified"] = result.there.modified;
        record["there"] = there;
    }
    // An empty file name means nothing was written or kept. file holds the shown base name and
    // path the full shown path.
    record["file"] =
        result.file.empty() ? json(nullptr) : json(job_shown(job_base_name(result.file)));
    record["path"] = result.file.empty() ? json(nullptr) : json(job_shown(result.file));
    record["kept"] = result.kept;
    record["report_file"] =
        result.report_file.empty() ? json(nullptr) : json(job_shown(result.report_file));
    return record;
}

json record_check(const CheckResult& result) {
    json record = record_outcome(result.outcome);
    record.update(record_rom(result.rom));
    record["checked"] = job_shown(result.name);
    return record;
}

json record_collection(const CollectionResult& result) {
    json record = record_outcome(result.outcome);
    json files = json::array();
    // Each file gets a full check record, ROM findings included.
    for (const CheckResult& file : result.files) files.push_back(record_check(file));
    record["files"] = std::move(files);
    const CheckTally& t = result.tally;
    record["summary"] = {{"files", t.files},     {"named", t.named},
                         {"bad", t.bad},         {"unknown", t.unknown},
                         {"failing", t.failing}, {"unreadable", t.unreadable}};
    record["looked_up"] = result.looked_up;
    // Unless the game count is nonzero or some game is missing, both keys are absent rather than
    // empty.
    if (result.games != 0 || !result.missing.empty()) {
        json missing = json::array();
        for (const std::string& game : result.missing) missing.push_back(job_shown(game));
        record["missing"] = std::move(missing);
        record["games"] = result.games;
    }
    return record;
}

json record_update(const UpdateResult& result) {
    json record = record_outcome(result.outcome);
    record["ran"] = result.ran;
    // changed mirrors ran: any run that began counts as a change, even one that ended without
    // updating. end is empty when nothing ran.
    record["changed"] = result.ran;
    record["end"] = result.ran ? end_text(result.end) : "";
    record["before"] = result.before.letter != 0 ? record_device(result.before) : json(nullptr);
    record["after"] = result.after.letter != 0 ? record_device(result.after) : json(nullptr);
    return record;
}

json record_write(const WriteResult& result) {
    json record = record_outcome(result.outcome);
    record["family"] = result.family;
    record["address"] = result.address;
    record["size"] = result.size;
    record["written"] = result.written;
    record["verified"] = result.verified;
    record["differing"] = result.differing;
    record["first_difference"] = result.first_difference;
    // changed follows the bytes actually written, so an interrupted or unverified write that put
    // down any bytes still counts as a change.
    record["changed"] = result.written > 0;
    return record;
}

json record_dats(const DatLibraryList& list) {
    json dats = json::array();
    for (const DatLibraryEntry& entry : list.dats) {
        // A DAT without a version gives its date in the version field instead.
        const std::string& version =
            entry.info.version.empty() ? entry.info.date : entry.info.version;
        dats.push_back({{"name", entry.info.name},
                        {"version", version},
                        {"roms", entry.roms},
                        {"origin", entry.origin},
                        {"added", entry.added}});
    }
    return dats;
}

std::string record_text(const json& record) {
    // An indent of -1 keeps the record on one line, and ensure_ascii false leaves UTF-8 text as it
    // is. The replace handler puts U+FFFD in place of invalid UTF-8, where dump would otherwise
    // throw.
    return record.dump(-1, ' ', false, json::error_handler_t::replace);
}
