// The DAT index: what both readers share, telling the forms apart, the
// lookup, loading the DATs of a run and the report line.
#include "jobs/dat.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "host/host.h"
#include "jobs/archive.h"
#include "jobs/dat_library.h"
#include "jobs/dat_reader.h"
#include "jobs/identify.h"

namespace {

// Each byte's value as a hex digit, or -1.
constexpr auto kHexDigits = [] {
    // Every one of the 256 entries is set by the loop, so bytes outside 0-9, a-f and A-F (a space,
    // 'g', anything above 0x7F) read as -1.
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

// The cast to unsigned char keeps bytes above 0x7F, which are negative as a signed char, inside
// the table's 0..255 range.
int hex_digit(char c) {
    return kHexDigits[static_cast<unsigned char>(c)];
}

// Takes one to eight hex digits in either case, with no "0x" prefix; fewer digits act as leading
// zeros, so "1f" gives 0x0000001F. Eight digits fill 32 bits exactly, so no shift loses a bit. On
// false, `*crc` is left untouched.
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

// Decimal digits only: a sign, blank space or an empty field is refused.
bool parse_size(std::string_view text, std::uint64_t* size) {
    if (text.empty())
        return false;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // The check comes before the multiply, so an overflow is refused rather than wrapped. With
        // value 1844674407370955161 and digit 6, the bound is 1844674407370955160 and the value is
        // refused; with digit 5 it passes and gives exactly UINT64_MAX.
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    *size = value;
    return true;
}

// Appends the value to the shared text and returns an offset and a length, not a pointer, so the
// record stays usable when `text` reallocates. The 32-bit fields hold only while the text stays
// within UINT32_MAX, the bound that dat_entries_fit checks.
DatText keep_text(std::string& text, std::string_view value) {
    DatText kept;
    kept.at = static_cast<std::uint32_t>(text.size());
    kept.length = static_cast<std::uint32_t>(value.size());
    text += value;
    return kept;
}

// Quotes a field's value in a message (shown safe where it is printed).
std::string quoted(std::string_view value) {
    // Keeps at most 40 characters and marks a cut with "...", so one long field cannot swamp a
    // message.
    std::string text(value.substr(0, 40));
    if (value.size() > 40)
        text += "...";
    return "\"" + text + "\"";
}

// Any other word, or an empty status, counts as plainly listed. A nodump rom never reaches this,
// because dat_entries_rom returns before it.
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
    // The bucket count starts at 16 and doubles until it is at least twice the rom count. It stays
    // a power of two so that crc & (count - 1) picks a bucket. Example: 100 roms go 16, 32, 64,
    // 128, 256, giving 256 buckets and the mask 0xFF.
    std::size_t count = 16;
    while (count < 2 * index.roms.size()) count *= 2;
    index.buckets.assign(count, 0);
    // Rebuilt from scratch in index order, so lookup_bytes meets these roms in the order their
    // DATs were added.
    index.without_crc.clear();
    for (std::size_t i = 0; i < index.roms.size(); ++i) {
        if ((index.roms[i].sums.has & kDatHasCrc) == 0)
            index.without_crc.push_back(static_cast<std::uint32_t>(i));
    }
    // Walking backwards and pushing each rom onto the head of its chain leaves every chain in
    // ascending index order.
    for (std::size_t i = index.roms.size(); i-- > 0;) {
        if ((index.roms[i].sums.has & kDatHasCrc) == 0)
            continue;
        // Chain links hold index + 1 so that 0 can end a chain: rom 0 is stored as 1.
        std::uint32_t& head = index.buckets[index.roms[i].sums.digests.crc32 & (count - 1)];
        index.roms[i].next = head;
        head = static_cast<std::uint32_t>(i + 1);
    }
}

// Compares the bytes from `at` with the prefix; false when fewer bytes remain than the prefix
// holds.
bool starts_with(const std::vector<std::uint8_t>& bytes, std::size_t at, std::string_view prefix) {
    return bytes.size() - at >= prefix.size() &&
           std::memcmp(bytes.data() + at, prefix.data(), prefix.size()) == 0;
}

// What a file that is neither form looks like, for the message.
std::string other_form(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    // Container signatures are tested at offset 0. The text forms below are tested at `at`, past
    // the byte order mark and blank space.
    if (starts_with(bytes, 0, "PK\x03\x04"))
        return "a zip archive, not a DAT file";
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
    // Shows up to 16 bytes of the first line, stopping at a newline, so the user sees what the
    // file begins with.
    std::string start;
    for (std::size_t i = at; i < bytes.size() && start.size() < 16 && bytes[i] != '\n'; ++i)
        start += static_cast<char>(bytes[i]);
    return "neither an XML nor a clrmamepro DAT: it starts with " + quoted(start);
}

}  // namespace

// ----- what both readers share

DatLineMap dat_line_map(const std::vector<std::uint8_t>& bytes) {
    // Builds a bitmap with one bit per byte offset, set where a newline sits, packed into 64-bit
    // words: a 130-byte file gets 130 / 64 + 1 = 3 words. memchr jumps from newline to newline
    // instead of testing every byte in a loop of its own.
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

// A line number is 1 plus the newlines strictly before the offset, counted by popcount over whole
// words and then a masked partial word. Example: offset 70 with newlines at 10 and 65 gives 1 + 1
// (word 0) + 1 (bit 1 of word 1, under mask (1<<6)-1) = 3. A negative offset gives 0, meaning no
// line.
std::uint64_t dat_line_at(const DatLineMap& newlines, std::ptrdiff_t offset) {
    if (offset < 0)
        return 0;
    // Clamping to the map's size keeps the count from reading past its last word.
    const std::size_t end = std::min(static_cast<std::size_t>(offset), newlines.size() * 64);
    std::uint64_t count = 1;
    for (std::size_t word = 0; word < end / 64; ++word)
        count += static_cast<std::uint64_t>(std::popcount(newlines[word]));
    if (end % 64 != 0)
        count += static_cast<std::uint64_t>(
            std::popcount(newlines[end / 64] & ((std::uint64_t{1} << (end % 64)) - 1)));
    return count;
}

// Always returns false, so a reader can record a problem and fail in one return statement.
bool dat_fail(DatProblem* problem, std::uint64_t line, std::string message) {
    problem->message = std::move(message);
    problem->line = line;
    return false;
}

// Exactly two digits per byte, high nibble first. A wrong length is refused before any byte is
// written, but a bad digit midway leaves the earlier bytes already written.
bool dat_parse_hex(std::string_view text, std::uint8_t* bytes, std::size_t count) {
    if (text.size() != 2 * count)
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        const int high = hex_digit(text[2 * i]);
        const int low = hex_digit(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

// Records where this DAT's roms and text begin, and the DAT number they will carry: the current
// DAT count, because its DatInfo is pushed only at the end. dat_entries_fit measures growth from
// these marks, and dat_entries_end cuts back to them.
DatEntries dat_entries_begin(DatIndex& index, std::size_t memory_budget) {
    return DatEntries{&index,
                      index.roms.size(),
                      index.text.size(),
                      static_cast<std::uint32_t>(index.dats.size()),
                      memory_budget,
                      DatText{},
                      false};
}

std::string dat_too_large(std::size_t memory_budget) {
    return "too large to read (it would take over " + std::to_string(memory_budget >> 20) +
           " MiB of memory)";
}

// Each new game clears the flag, so its name is kept only once one of its roms is taken. A game
// whose roms are all nodump therefore adds no text.
void dat_entries_game(DatEntries& entries) {
    entries.game_kept = false;
}

bool dat_entries_rom(DatEntries& entries, std::string_view game, const DatRomFields& fields,
                     const char* what, std::uint64_t line, DatProblem* problem) {
    if (fields.status == "nodump")
        return true;  // listed as never dumped: nothing to match
    // A field with a null data pointer counts as absent. An empty one counts as present, so an
    // empty size passes here and then fails parse_size.
    for (const auto& [value, name] : {std::pair{fields.name, "name"}, {fields.size, "size"}}) {
        if (value.data() == nullptr)
            return dat_fail(problem, line, std::string("a ") + what + " without " + name);
    }
    DatRom rom;
    if (!parse_size(fields.size, &rom.sums.size))
        return dat_fail(problem, line,
                        "the size " + quoted(fields.size) +
                            " is not a decimal number of bytes that fits in 64 bits");
    // A missing crc is allowed; one that is present but malformed fails the whole DAT.
    if (fields.crc.data() != nullptr) {
        if (!parse_crc(fields.crc, &rom.sums.digests.crc32))
            return dat_fail(problem, line,
                            "the crc " + quoted(fields.crc) + " is not a CRC32 in hexadecimal");
        rom.sums.has |= kDatHasCrc;
    }
    // The digests; an empty one is as good as none.
    Digests& digests = rom.sums.digests;
    // A table lets the three digests share one parse loop; each entry points into
    // rom.sums.digests, so parsing fills the rom in place.
    const struct {
        std::string_view value;
        std::uint8_t* bytes;
        std::size_t count;
        DatHas has;
        const char* name;
    } kDigests[] = {
        {fields.md5, digests.md5.data(), digests.md5.size(), kDatHasMd5, "md5"},
        {fields.sha1, digests.sha1.data(), digests.sha1.size(), kDatHasSha1, "sha1"},
        {fields.sha256, digests.sha256.data(), digests.sha256.size(), kDatHasSha256, "sha256"},
    };
    for (const auto& digest : kDigests) {
        if (digest.value.empty())
            continue;
        if (!dat_parse_hex(digest.value, digest.bytes, digest.count))
            return dat_fail(problem, line,
                            std::string("the ") + digest.name + " " + quoted(digest.value) +
                                " is not " + std::to_string(2 * digest.count) +
                                " hexadecimal digits");
        rom.sums.has |= digest.has;
    }
    // A size alone is refused: dat_compare never matches a rom with no check value.
    if (rom.sums.has == 0)
        return dat_fail(problem, line,
                        std::string("a ") + what + " without crc, md5, sha1 or sha256");
    rom.status = status_of(fields.status);
    DatIndex& index = *entries.index;
    // The game name is appended once, and every later rom of the same game shares that DatText.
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

// Roms are capped below UINT32_MAX because chain links store index + 1 in 32 bits; the text must
// fit the 32-bit DatText offsets.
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

bool dat_entries_end(DatEntries& entries, bool keep, DatInfo info,
                     const std::string& fallback_name) {
    DatIndex& index = *entries.index;
    // Cutting back to the marks undoes everything this DAT added. dats is untouched, since its
    // DatInfo is pushed only on keep, and the buckets never chained the dropped roms.
    if (!keep) {
        index.roms.resize(entries.first_rom);
        index.text.resize(entries.first_text);
        return false;
    }
    if (info.name.empty())
        info.name = fallback_name;
    index.dats.push_back(std::move(info));
    // The whole hash index is rebuilt for each DAT kept, so the cost grows with the total number
    // of roms.
    rebuild_buckets(index);
    return true;
}

// ----- the two forms

bool dat_add(DatIndex& index, std::vector<std::uint8_t>& bytes, const std::string& fallback_name,
             DatProblem* problem, std::size_t memory_budget) {
    *problem = DatProblem{};
    // The line map is built before either reader runs, because parsing changes `bytes`.
    const DatLineMap lines = dat_line_map(bytes);
    // The form shows in the first thing the file holds (after a UTF-8 byte
    // order mark and blank space).
    std::size_t at = starts_with(bytes, 0, "\xEF\xBB\xBF") ? 3 : 0;
    // strchr also matches the terminating NUL of its set, so the explicit test keeps a zero byte
    // from counting as blank space.
    while (at < bytes.size() && std::strchr(" \t\r\n", bytes[at]) != nullptr && bytes[at] != 0)
        ++at;
    const std::uint64_t line = dat_line_at(lines, static_cast<std::ptrdiff_t>(at));
    if (at == bytes.size())
        return dat_fail(problem, line, "empty: no DAT in it");
    // Any '<' first means XML, whether it opens a declaration, a comment or an element.
    if (bytes[at] == '<')
        return dat_read_xml(index, bytes, fallback_name, lines, problem, memory_budget);
    // clrmamepro text: a word, then an opening parenthesis.
    std::size_t word = at;
    // The clrmamepro form is letters, optional blank space, then '('. "clrmamepro (" and "game("
    // pass; "{" and "[CREDITS]" fail here and go to other_form.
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

// Sizes must agree, and a rom with no check value never matches. Each value the DAT gives must be
// equal, and values it omits are ignored. Example: size and CRC32 equal but SHA-1 different gives
// kCollision; a different CRC32 gives kNotFound.
DatMatch dat_compare(const DatSums& rom, std::uint64_t size, const Digests& digests) {
    if (rom.size != size || rom.has == 0)
        return DatMatch::kNotFound;
    const bool crc_same = (rom.has & kDatHasCrc) != 0 && rom.digests.crc32 == digests.crc32;
    const bool md5_same = rom.digests.md5 == digests.md5;
    const bool sha1_same = rom.digests.sha1 == digests.sha1;
    const bool sha256_same = rom.digests.sha256 == digests.sha256;
    const bool all_same = ((rom.has & kDatHasCrc) == 0 || crc_same) &&
                          ((rom.has & kDatHasMd5) == 0 || md5_same) &&
                          ((rom.has & kDatHasSha1) == 0 || sha1_same) &&
                          ((rom.has & kDatHasSha256) == 0 || sha256_same);
    if (all_same)
        return DatMatch::kMatch;
    return crc_same ? DatMatch::kCollision : DatMatch::kNotFound;
}

// The order of the tests (SHA-1, MD5, SHA-256, then CRC32) decides which value is named when
// several differ.
const char* dat_difference(const DatSums& rom, const Digests& digests) {
    if ((rom.has & kDatHasSha1) != 0 && rom.digests.sha1 != digests.sha1)
        return "SHA-1";
    if ((rom.has & kDatHasMd5) != 0 && rom.digests.md5 != digests.md5)
        return "MD5";
    if ((rom.has & kDatHasSha256) != 0 && rom.digests.sha256 != digests.sha256)
        return "SHA-256";
    if ((rom.has & kDatHasCrc) != 0 && rom.digests.crc32 != digests.crc32)
        return "CRC32";
    return nullptr;
}

namespace {

// The first match (and the first collision) among the index's roms for
// these bytes; `whole`: only DATs without a header rule.
void lookup_bytes(const DatIndex& index, std::uint64_t size, const Digests& digests, bool whole,
                  std::uint32_t* match, std::uint32_t* collision) {
    // Keeps the lowest index of each kind, so the earliest DAT wins whatever order the chain and
    // the CRC-less list are walked in.
    const auto consider = [&](std::uint32_t at) {
        const DatRom& rom = index.roms[at];
        // The whole-file pass skips DATs with a header rule, because those list the bytes without
        // the file's own header.
        if (whole && !index.dats[rom.dat].header.empty())
            return;
        switch (dat_compare(rom.sums, size, digests)) {
            case DatMatch::kMatch:
                *match = std::min(*match, at);
                break;
            case DatMatch::kCollision:
                *collision = std::min(*collision, at);
                break;
            case DatMatch::kNotFound:
                break;
        }
    };
    // Tries only roms whose CRC32 lands in the same bucket, then every CRC-less rom, since those
    // cannot be bucketed.
    for (std::uint32_t entry = index.buckets[digests.crc32 & (index.buckets.size() - 1)];
         entry != 0; entry = index.roms[entry - 1].next)
        consider(entry - 1);
    for (const std::uint32_t at : index.without_crc) consider(at);
}

}  // namespace

// Empty buckets mean no DAT has been kept yet, and `index.buckets.size() - 1` would not be a mask.
DatLookup dat_lookup(const DatIndex& index, const DatQuery& query) {
    if (index.buckets.empty())
        return {};
    // Several DATs may list the same dump: the one given first wins.
    std::uint32_t match = UINT32_MAX;
    std::uint32_t collision = UINT32_MAX;
    lookup_bytes(index, query.size, query.digests, false, &match, &collision);
    // The whole-file pass runs only when the bytes alone found no match. Collisions from both
    // passes are pooled, and any match outranks every collision.
    if (match == UINT32_MAX && query.has_whole)
        lookup_bytes(index, query.whole_size, query.whole, true, &match, &collision);
    if (match != UINT32_MAX)
        return {DatMatch::kMatch, &index.roms[match]};
    if (collision != UINT32_MAX)
        return {DatMatch::kCollision, &index.roms[collision]};
    return {};
}

namespace {

// Why a DAT is not used, as an error or (from CARTRW_DAT) a warning.
int refuse_dat(bool from_environment, const std::string& path, const std::string& why) {
    // A DAT from CARTRW_DAT is only a warning and the run goes on, but kExitFailed still tells the
    // caller this DAT was not used.
    if (from_environment) {
        job_warn("warning: DAT '%s'%s (from CARTRW_DAT; not used)", job_shown(path).c_str(),
                 why.c_str());
        return kExitFailed;
    }
    return job_say(kExitFailed, "DAT '%s'%s", job_shown(path).c_str(), why.c_str());
}

}  // namespace

// Reads first with the kDatMaxFile cap. Only a too-big file that is not standard input and starts
// with a zip signature is read again under kArchiveMaxFile; standard input cannot be reopened to
// peek at its start.
FileRead dat_read_file(const std::string& path, std::vector<std::uint8_t>* bytes) {
    const FileRead read = job_read_file(path, kDatMaxFile, bytes);
    if (read != FileRead::kTooBig || path == "-")
        return read;
    std::uint8_t start[4] = {};
    std::FILE* file = host_open_user_file(path.c_str());
    if (file == nullptr)
        return read;
    const long got = host_read_user_file(file, start, sizeof start);
    std::fclose(file);
    // A file shorter than four bytes, or one that is not a zip, keeps the too-big result.
    if (got != 4 || !archive_is_zip(std::vector<std::uint8_t>(start, start + 4)))
        return read;
    return job_read_file(path, kArchiveMaxFile, bytes);
}

std::string dat_read_failure(FileRead read) {
    switch (read) {
        case FileRead::kOk:
            return "";
        case FileRead::kTooBig:
            return "is over 64 MiB, the largest DAT read (512 MiB for a zip archive of DATs)";
        case FileRead::kFolder:
            return "is a folder, not a file";
        // Every other failure is explained by job_reason's text.
        default:
            return "cannot be read: " + job_reason();
    }
}

int dat_load_one(const std::string& path, bool from_environment, DatIndex* index) {
    std::vector<std::uint8_t> bytes;
    const FileRead read = dat_read_file(path, &bytes);
    if (read != FileRead::kOk)
        return refuse_dat(from_environment, path, std::string(" ") + dat_read_failure(read));
    if (archive_is_zip(bytes)) {
        // A pack: every DAT in it, each as a DAT of its own.
        int status = kExitOk;
        std::size_t found = 0;
        std::string problem;
        const auto is_dat = [](const std::string& name) {
            const std::string extension = job_extension(name);
            return extension == "dat" || extension == "xml";
        };
        const auto take = [&](ArchiveEntry& entry) {
            ++found;
            const std::string label = path + ": " + entry.name;
            const int one = entry.problem.empty()
                                ? dat_load_bytes(label, entry.bytes, from_environment, index)
                                : refuse_dat(from_environment, label, " " + entry.problem);
            // Keeps the most recent failing status. The lambda returns false after a failure,
            // except for a DAT from CARTRW_DAT, where later entries are still taken.
            status = one != kExitOk ? one : status;
            return status == kExitOk || from_environment;
        };
        // Only entries whose extension is dat or xml are taken, each capped at kDatMaxFile.
        if (!archive_read_zip(bytes, kDatMaxFile, is_dat, take, &problem))
            return refuse_dat(from_environment, path, std::string(" ") + job_shown(problem));
        if (found == 0)
            return refuse_dat(from_environment, path, " is a zip archive with no DAT in it");
        return status;
    }
    return dat_load_bytes(path, bytes, from_environment, index);
}

int dat_load_bytes(const std::string& path, std::vector<std::uint8_t>& bytes, bool from_environment,
                   DatIndex* index) {
    DatProblem problem;
    // The rom count before parsing shows whether this DAT added anything.
    const std::size_t before = index->roms.size();
    if (dat_add(*index, bytes, job_base_name(path), &problem)) {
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
    // DATs given on the command line replace CARTRW_DAT entirely. The first one that fails stops
    // the load with kExitFailed, while the DATs before it stay in the index.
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
    // The `<=` bound also visits the piece after a trailing separator, and `end > start` skips
    // empty pieces. With ':' as separator, "a.dat::b.dat" loads a.dat and b.dat.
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

DatFinding dat_finding(const DatIndex& index, const DatLookup& lookup) {
    DatFinding finding;
    finding.match = lookup.match;
    if (lookup.rom != nullptr) {
        const DatInfo& dat = index.dats[lookup.rom->dat];
        finding.game = dat_text(index, lookup.rom->game);
        finding.rom_name = dat_text(index, lookup.rom->name);
        finding.dat = dat.name;
        // The version is shown when the DAT gives one, else its date.
        finding.version = dat.version.empty() ? dat.date : dat.version;
        finding.status = lookup.rom->status;
    }
    return finding;
}

DatFinding dat_find(const DatSources& sources, const DatQuery& query, const std::string& unlisted,
                    bool* looked_up) {
    *looked_up = false;
    DatFinding finding;
    if (sources.run != nullptr) {
        *looked_up = !sources.run->dats.empty();
        const DatLookup lookup = dat_lookup(*sources.run, query);
        finding = dat_finding(*sources.run, lookup);
        // The colliding rom's size shows which pass found it: the bytes' own size means their
        // digests, any other size means the whole file's.
        if (lookup.match == DatMatch::kCollision) {
            const DatSums& sums = lookup.rom->sums;
            finding.differs = sums.size == query.size ? dat_difference(sums, query.digests)
                                                      : dat_difference(sums, query.whole);
        }
    }
    // The library is searched only when the run's DATs gave no match. Its finding replaces the
    // run's on a match, or on a collision when the run found nothing, so a collision from the run
    // outranks one from the library.
    if (finding.match != DatMatch::kMatch && !sources.library.empty()) {
        DatLibraryFind found = dat_library_find(sources.library, query);
        if (!found.problem.empty())
            job_warn("warning: %s", found.problem.c_str());
        *looked_up = *looked_up || found.dats > 0;
        if (found.finding.match == DatMatch::kMatch ||
            (found.finding.match == DatMatch::kCollision && finding.match == DatMatch::kNotFound))
            finding = std::move(found.finding);
    }
    // The note is set only when nothing was found, so dat_print shows it in place of "not found".
    if (finding.match == DatMatch::kNotFound)
        finding.note = unlisted;
    return finding;
}

void dat_print(const DatFinding& finding) {
    if (finding.match == DatMatch::kNotFound) {
        job_line("DAT", finding.note.empty() ? "not found" : finding.note);
        return;
    }
    std::string where = finding.game + " (" + finding.dat;
    if (!finding.version.empty())
        where += " " + finding.version;
    where += ")";
    if (finding.match == DatMatch::kMatch) {
        switch (finding.status) {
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
        // Falls back to the word "digest" when no differing check value was recorded.
        job_line("DAT", "collision: size and CRC32 match " + where + ", but the " +
                            (finding.differs != nullptr ? finding.differs : "digest") +
                            " differs: not that dump");
    }
}
