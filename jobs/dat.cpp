// The DAT index: what both readers share, telling the forms apart, the
// lookup, loading the DATs of a run and the report line.
#include "jobs/dat.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "host/host.h"
#include "jobs/dat_reader.h"
#include "jobs/identify.h"

namespace {

// Each byte's value as a hex digit, or -1.
constexpr auto kHexDigits = [] {
    std::array<std::int8_t, 256> digits{};
    for (int c = 0; c < 256; ++c) {
        digits[static_cast<std::size_t>(c)] =
            static_cast<std::int8_t>(c >= '0' && c <= '9'   ? c - '0'
                                     : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                     : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                            : -1);
    }
    return digits;
}();

int hex_digit(char c) {
    return kHexDigits[static_cast<unsigned char>(c)];
}

bool parse_crc(std::string_view text, std::uint32_t* crc) {
    if (text.empty() || text.size() > 8)
        return false;
    std::uint32_t value = 0;
    for (char c : text) {
        const int digit = hex_digit(c);
        if (digit < 0)
            return false;
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    *crc = value;
    return true;
}

bool parse_size(std::string_view text, std::uint64_t* size) {
    if (text.empty())
        return false;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    *size = value;
    return true;
}

DatText keep_text(std::string& text, std::string_view value) {
    DatText kept;
    kept.at = static_cast<std::uint32_t>(text.size());
    kept.length = static_cast<std::uint32_t>(value.size());
    text += value;
    return kept;
}

// Quotes a field's value in a message (shown safe where it is printed).
std::string quoted(std::string_view value) {
    std::string text(value.substr(0, 40));
    if (value.size() > 40)
        text += "...";
    return "\"" + text + "\"";
}

DatStatus status_of(std::string_view status) {
    if (status == "baddump")
        return DatStatus::kBadDump;
    if (status == "verified")
        return DatStatus::kVerified;
    return DatStatus::kListed;
}

// The hash index over every rom: a bucket per power of two at least twice
// the roms, each the first rom of its chain (index + 1; 0 for none).
void rebuild_buckets(DatIndex& index) {
    std::size_t count = 16;
    while (count < 2 * index.roms.size()) count *= 2;
    index.buckets.assign(count, 0);
    index.without_crc.clear();
    for (std::size_t i = 0; i < index.roms.size(); ++i) {
        if (!index.roms[i].has_crc)
            index.without_crc.push_back(static_cast<std::uint32_t>(i));
    }
    for (std::size_t i = index.roms.size(); i-- > 0;) {
        if (!index.roms[i].has_crc)
            continue;
        std::uint32_t& head = index.buckets[index.roms[i].crc & (count - 1)];
        index.roms[i].next = head;
        head = static_cast<std::uint32_t>(i + 1);
    }
}

bool starts_with(const std::vector<std::uint8_t>& bytes, std::size_t at, std::string_view prefix) {
    return bytes.size() - at >= prefix.size() &&
           std::memcmp(bytes.data() + at, prefix.data(), prefix.size()) == 0;
}

// What a file that is neither form looks like, for the message.
std::string other_form(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    if (starts_with(bytes, 0, "PK\x03\x04"))
        return "a ZIP archive, not a DAT file: unpack the DAT from it first";
    if (starts_with(bytes, 0, "\x1F\x8B"))
        return "a gzip file, not a DAT file: unpack it first";
    if (starts_with(bytes, 0, "7z\xBC\xAF\x27\x1C"))
        return "a 7-Zip archive, not a DAT file: unpack the DAT from it first";
    if (starts_with(bytes, 0, "Rar!"))
        return "a RAR archive, not a DAT file: unpack the DAT from it first";
    if (starts_with(bytes, at, "[CREDITS]") || starts_with(bytes, at, "[DAT]"))
        return "a RomCenter DAT, which is not read: use the XML or clrmamepro form of it";
    if (starts_with(bytes, at, "{") || starts_with(bytes, at, "["))
        return "JSON or another text, not a DAT file (neither XML nor clrmamepro)";
    std::string start;
    for (std::size_t i = at; i < bytes.size() && start.size() < 16 && bytes[i] != '\n'; ++i)
        start += static_cast<char>(bytes[i]);
    return "neither an XML nor a clrmamepro DAT: it starts with " + quoted(start);
}

}  // namespace

// ----- what both readers share

DatLineMap dat_line_map(const std::vector<std::uint8_t>& bytes) {
    DatLineMap newlines(bytes.size() / 64 + 1);
    const std::uint8_t* start = bytes.data();
    const std::uint8_t* end = start + bytes.size();
    for (const std::uint8_t* at = start; at != end;) {
        const void* found = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
        if (found == nullptr)
            break;
        const std::size_t offset =
            static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - start);
        newlines[offset / 64] |= std::uint64_t{1} << (offset % 64);
        at = start + offset + 1;
    }
    return newlines;
}

std::uint64_t dat_line_at(const DatLineMap& newlines, std::ptrdiff_t offset) {
    if (offset < 0)
        return 0;
    const std::size_t end = std::min(static_cast<std::size_t>(offset), newlines.size() * 64);
    std::uint64_t count = 1;
    for (std::size_t word = 0; word < end / 64; ++word)
        count += static_cast<std::uint64_t>(std::popcount(newlines[word]));
    if (end % 64 != 0)
        count += static_cast<std::uint64_t>(
            std::popcount(newlines[end / 64] & ((std::uint64_t{1} << (end % 64)) - 1)));
    return count;
}

bool dat_fail(DatProblem* problem, std::uint64_t line, std::string message) {
    problem->message = std::move(message);
    problem->line = line;
    return false;
}

bool dat_parse_sha1(std::string_view text, std::uint8_t (&sha1)[20]) {
    if (text.size() != 40)
        return false;
    for (std::size_t i = 0; i < 20; ++i) {
        const int high = hex_digit(text[2 * i]);
        const int low = hex_digit(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        sha1[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

DatEntries dat_entries_begin(DatIndex& index, std::size_t memory_budget) {
    return DatEntries{&index,
                      index.roms.size(),
                      index.text.size(),
                      static_cast<std::uint32_t>(index.dat_names.size()),
                      memory_budget,
                      DatText{},
                      false};
}

std::string dat_too_large(std::size_t memory_budget) {
    return "too large to read (it would take over " + std::to_string(memory_budget >> 20) +
           " MiB of memory)";
}

void dat_entries_game(DatEntries& entries) {
    entries.game_kept = false;
}

bool dat_entries_rom(DatEntries& entries, std::string_view game, const DatRomFields& fields,
                     const char* what, std::uint64_t line, DatProblem* problem) {
    if (fields.status == "nodump")
        return true;  // listed as never dumped: nothing to match
    // A rom is known by its size and its CRC32, or by its SHA-1 alone.
    const bool has_crc = fields.crc.data() != nullptr;
    const struct {
        std::string_view value;
        const char* name;
    } kRequired[] = {{fields.name, "name"},
                     {fields.size, "size"},
                     {has_crc ? fields.crc : fields.sha1, "crc or sha1"}};
    for (const auto& required : kRequired) {
        if (required.value.data() == nullptr)
            return dat_fail(problem, line, std::string("a ") + what + " without " + required.name);
    }
    DatRom rom;
    if (!parse_size(fields.size, &rom.size))
        return dat_fail(problem, line,
                        "the size " + quoted(fields.size) +
                            " is not a decimal number of bytes that fits in 64 bits");
    rom.has_crc = has_crc;
    if (has_crc && !parse_crc(fields.crc, &rom.crc))
        return dat_fail(problem, line,
                        "the crc " + quoted(fields.crc) + " is not a CRC32 in hexadecimal");
    rom.has_sha1 = !fields.sha1.empty();
    if (!has_crc && !rom.has_sha1)
        return dat_fail(problem, line, std::string("a ") + what + " without crc or sha1");
    if (rom.has_sha1 && !dat_parse_sha1(fields.sha1, rom.sha1))
        return dat_fail(problem, line,
                        "the sha1 " + quoted(fields.sha1) + " is not 40 hexadecimal digits");
    rom.status = status_of(fields.status);
    DatIndex& index = *entries.index;
    if (!entries.game_kept) {
        entries.game = keep_text(index.text, game);
        entries.game_kept = true;
    }
    rom.game = entries.game;
    rom.name = keep_text(index.text, fields.name);
    rom.dat = entries.dat;
    index.roms.push_back(rom);
    return true;
}

bool dat_entries_fit(DatEntries& entries, DatProblem* problem) {
    const DatIndex& index = *entries.index;
    if (index.text.size() > UINT32_MAX || index.roms.size() >= UINT32_MAX)
        return dat_fail(problem, 0, "too many names for one run");
    // What this DAT added: a DAT of tiny entries must not take more memory
    // in the index than its parsed form may.
    const std::size_t added = (index.roms.size() - entries.first_rom) * sizeof(DatRom) +
                              (index.text.size() - entries.first_text);
    if (added > entries.memory_budget)
        return dat_fail(problem, 0, dat_too_large(entries.memory_budget));
    return true;
}

bool dat_entries_end(DatEntries& entries, bool keep, const std::string& dat_name) {
    DatIndex& index = *entries.index;
    if (!keep) {
        index.roms.resize(entries.first_rom);
        index.text.resize(entries.first_text);
        return false;
    }
    index.dat_names.push_back(dat_name);
    rebuild_buckets(index);
    return true;
}

// ----- the two forms

bool dat_add(DatIndex& index, std::vector<std::uint8_t>& bytes, const std::string& fallback_name,
             DatProblem* problem, std::size_t memory_budget) {
    *problem = DatProblem{};
    const DatLineMap lines = dat_line_map(bytes);
    // The form shows in the first thing the file holds (after a UTF-8 byte
    // order mark and blank space).
    std::size_t at = starts_with(bytes, 0, "\xEF\xBB\xBF") ? 3 : 0;
    while (at < bytes.size() && std::strchr(" \t\r\n", bytes[at]) != nullptr && bytes[at] != 0)
        ++at;
    const std::uint64_t line = dat_line_at(lines, static_cast<std::ptrdiff_t>(at));
    if (at == bytes.size())
        return dat_fail(problem, line, "empty: no DAT in it");
    if (bytes[at] == '<')
        return dat_read_xml(index, bytes, fallback_name, lines, problem, memory_budget);
    // clrmamepro text: a word, then an opening parenthesis.
    std::size_t word = at;
    while (word < bytes.size() && ((bytes[word] >= 'a' && bytes[word] <= 'z') ||
                                   (bytes[word] >= 'A' && bytes[word] <= 'Z')))
        ++word;
    std::size_t open = word;
    while (open < bytes.size() && std::strchr(" \t\r\n", bytes[open]) != nullptr &&
           bytes[open] != 0)
        ++open;
    if (word > at && open < bytes.size() && bytes[open] == '(')
        return dat_read_clrmamepro(index, bytes, fallback_name, problem, memory_budget);
    return dat_fail(problem, line, other_form(bytes, at));
}

std::string dat_text(const DatIndex& index, DatText text) {
    return index.text.substr(text.at, text.length);
}

DatLookup dat_lookup(const DatIndex& index, std::uint64_t size, std::uint32_t crc,
                     const char* sha1) {
    std::uint8_t digest[20] = {};
    const bool has_digest = dat_parse_sha1(sha1 != nullptr ? sha1 : "", digest);
    // Several DATs may list the same dump: the one given first wins.
    std::uint32_t match = UINT32_MAX;
    std::uint32_t collision = UINT32_MAX;
    if (index.buckets.empty())
        return {};
    for (std::uint32_t entry = index.buckets[crc & (index.buckets.size() - 1)]; entry != 0;
         entry = index.roms[entry - 1].next) {
        const std::uint32_t at = entry - 1;
        const DatRom& rom = index.roms[at];
        if (rom.crc != crc || rom.size != size)
            continue;
        if (!rom.has_sha1 || (has_digest && std::memcmp(rom.sha1, digest, sizeof digest) == 0)) {
            match = std::min(match, at);
        } else {
            collision = std::min(collision, at);
        }
    }
    // Roms listed by SHA-1 alone.
    for (const std::uint32_t at : index.without_crc) {
        const DatRom& rom = index.roms[at];
        if (has_digest && rom.size == size && std::memcmp(rom.sha1, digest, sizeof digest) == 0)
            match = std::min(match, at);
    }
    if (match != UINT32_MAX)
        return {DatMatch::kMatch, &index.roms[match]};
    if (collision != UINT32_MAX)
        return {DatMatch::kCollision, &index.roms[collision]};
    return {};
}

namespace {

// The file name of a path, for a DAT whose header names nothing.
std::string base_name(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Why a DAT is not used, as an error or (from CARTRW_DAT) a warning.
int refuse_dat(bool from_environment, const std::string& path, const std::string& why) {
    if (from_environment) {
        job_warn("warning: DAT '%s'%s (from CARTRW_DAT; not used)", job_shown(path).c_str(),
                 why.c_str());
        return kExitFailed;
    }
    return job_say(kExitFailed, "DAT '%s'%s", job_shown(path).c_str(), why.c_str());
}

}  // namespace

int dat_load_one(const std::string& path, bool from_environment, DatIndex* index) {
    std::vector<std::uint8_t> bytes;
    switch (job_read_file(path, kDatMaxFile, &bytes)) {
        case FileRead::kOk:
            break;
        case FileRead::kTooBig:
            return refuse_dat(from_environment, path, " is over 64 MiB, the largest DAT read");
        case FileRead::kFolder:
            return refuse_dat(from_environment, path, " is a folder, not a file");
        default:
            return refuse_dat(from_environment, path, " cannot be read: " + job_reason());
    }
    return dat_load_bytes(path, bytes, from_environment, index);
}

int dat_load_bytes(const std::string& path, std::vector<std::uint8_t>& bytes, bool from_environment,
                   DatIndex* index) {
    DatProblem problem;
    const std::size_t before = index->roms.size();
    if (dat_add(*index, bytes, base_name(path), &problem)) {
        // Read, but nothing in it to match: never a silent "not found".
        if (index->roms.size() == before)
            job_warn(
                "warning: DAT '%s' lists no rom with a size and a crc or sha1: no dump can "
                "be found in it",
                job_shown(path).c_str());
        return kExitOk;
    }
    if (problem.line == 0)
        return refuse_dat(from_environment, path, ": " + job_shown(problem.message));
    return refuse_dat(from_environment, path,
                      " line " + job_decimal(problem.line) + ": " + job_shown(problem.message));
}

int dat_load(const std::vector<std::string>& dats, DatIndex* index, bool* used) {
    *used = false;
    if (!dats.empty()) {
        for (const std::string& path : dats) {
            if (dat_load_one(path, false, index) != kExitOk)
                return kExitFailed;
        }
        *used = true;
        return kExitOk;
    }
    const char* listed = host_environment("CARTRW_DAT");
    if (listed == nullptr)
        return kExitOk;
    const std::string list = listed;
    const char separator = host_list_separator();
    for (std::size_t start = 0; start <= list.size();) {
        std::size_t end = list.find(separator, start);
        if (end == std::string::npos)
            end = list.size();
        if (end > start && dat_load_one(list.substr(start, end - start), true, index) == kExitOk)
            *used = true;
        start = end + 1;
    }
    return kExitOk;
}

DatFinding dat_report(const DatIndex& index, const DatLookup& lookup, const std::string& unlisted) {
    dat_print(index, lookup, unlisted);
    DatFinding finding;
    finding.match = lookup.match;
    if (lookup.match == DatMatch::kNotFound)
        finding.note = unlisted;
    if (lookup.rom != nullptr) {
        finding.game = dat_text(index, lookup.rom->game);
        finding.dat = index.dat_names[lookup.rom->dat];
        finding.status = lookup.rom->status;
    }
    return finding;
}

void dat_print(const DatIndex& index, const DatLookup& lookup, const std::string& unlisted) {
    if (lookup.match == DatMatch::kNotFound) {
        job_line("DAT", unlisted.empty() ? "not found" : unlisted);
        return;
    }
    std::string where = dat_text(index, lookup.rom->game);
    where += " (";
    where += index.dat_names[lookup.rom->dat];
    where += ")";
    if (lookup.match == DatMatch::kMatch) {
        switch (lookup.rom->status) {
            case DatStatus::kBadDump:
                job_line("DAT", where +
                                    ", but the DAT lists this dump as bad (baddump): the "
                                    "release has a better dump to look for");
                break;
            case DatStatus::kVerified:
                job_line("DAT", where + ", verified");
                break;
            case DatStatus::kListed:
                job_line("DAT", where);
                break;
        }
    } else {
        job_line("DAT", "collision: size and CRC32 match " + where +
                            ", but the SHA-1 differs: not that dump");
    }
}
