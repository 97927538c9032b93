#include "cartrw/dat.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <pugixml.hpp>

#include "cartrw/identify.h"
#include "host/host.h"

namespace {

// ----- pugixml's memory, under a budget

// pugixml takes all its memory from these two, so a DAT whose parsed form
// would outgrow the budget fails to parse (out of memory) instead of taking
// the machine's memory. Each block carries its size in front.
constexpr std::size_t kBlockHeader = 16;  // keeps the block aligned as malloc does
std::size_t g_dat_memory = 0;
std::size_t g_dat_budget = kDatMemoryBudget;

void* budget_allocate(std::size_t size) {
    if (g_dat_memory > g_dat_budget || size > g_dat_budget - g_dat_memory)
        return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(size + kBlockHeader));
    if (block == nullptr)
        return nullptr;
    std::memcpy(block, &size, sizeof size);
    g_dat_memory += size;
    return block + kBlockHeader;
}

void budget_free(void* pointer) {
    if (pointer == nullptr)
        return;
    unsigned char* block = static_cast<unsigned char*>(pointer) - kBlockHeader;
    std::size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    g_dat_memory -= size;
    std::free(block);
}

// ----- reading the document

// Where the DAT's lines end, one bit per byte, noted before the parser
// changes the text in place: a problem's offset becomes its line.
using LineMap = std::vector<std::uint64_t>;

LineMap line_map(const std::vector<std::uint8_t>& bytes) {
    LineMap newlines(bytes.size() / 64 + 1);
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

// 1 + the newlines before `offset`; 0 for no offset.
std::uint64_t line_at(const LineMap& newlines, std::ptrdiff_t offset) {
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

bool fail(DatProblem* problem, const LineMap& lines, std::ptrdiff_t offset, std::string message) {
    problem->message = std::move(message);
    problem->line = line_at(lines, offset);
    return false;
}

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

bool parse_crc(const char* text, std::uint32_t* crc) {
    const std::size_t length = std::strlen(text);
    if (length == 0 || length > 8)
        return false;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const int digit = hex_digit(text[i]);
        if (digit < 0)
            return false;
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    *crc = value;
    return true;
}

bool parse_sha1(const char* text, std::uint8_t (&sha1)[20]) {
    if (std::strlen(text) != 40)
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

bool parse_size(const char* text, std::uint64_t* size) {
    if (*text == '\0')
        return false;
    std::uint64_t value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9')
            return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(*c - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    *size = value;
    return true;
}

DatText keep_text(std::string& text, const char* value) {
    DatText kept;
    kept.at = static_cast<std::uint32_t>(text.size());
    kept.length = static_cast<std::uint32_t>(std::strlen(value));
    text += value;
    return kept;
}

// Quotes an attribute's value in a message (shown safe where it is printed).
std::string quoted(const char* value) {
    std::string text(value);
    if (text.size() > 40)
        text = text.substr(0, 40) + "...";
    return "\"" + text + "\"";
}

// The attributes of a <rom> this reader uses, found in one pass.
struct RomAttributes {
    const char* name = nullptr;
    const char* size = nullptr;
    const char* crc = nullptr;
    const char* sha1 = nullptr;
    bool nodump = false;  // status="nodump": listed as never dumped
};

RomAttributes rom_attributes(const pugi::xml_node& node) {
    RomAttributes found;
    for (pugi::xml_attribute attribute = node.first_attribute(); attribute;
         attribute = attribute.next_attribute()) {
        const char* name = attribute.name();
        const char** slot = nullptr;
        if (std::strcmp(name, "name") == 0) {
            slot = &found.name;
        } else if (std::strcmp(name, "size") == 0) {
            slot = &found.size;
        } else if (std::strcmp(name, "crc") == 0) {
            slot = &found.crc;
        } else if (std::strcmp(name, "sha1") == 0) {
            slot = &found.sha1;
        } else if (std::strcmp(name, "status") == 0) {
            found.nodump = found.nodump || std::strcmp(attribute.value(), "nodump") == 0;
        }
        if (slot != nullptr && *slot == nullptr)
            *slot = attribute.value();
    }
    return found;
}

// One <rom> into `*rom`; false (and `*problem`) when it is malformed.
bool read_rom(const pugi::xml_node& node, const RomAttributes& found, const LineMap& lines,
              DatRom* rom, DatProblem* problem) {
    const std::ptrdiff_t at = node.offset_debug();
    const struct {
        const char* value;
        const char* name;
    } kRequired[] = {{found.name, "name"}, {found.size, "size"}, {found.crc, "crc"}};
    for (const auto& required : kRequired) {
        if (required.value == nullptr)
            return fail(problem, lines, at, std::string("a <rom> without ") + required.name);
    }
    if (!parse_size(found.size, &rom->size))
        return fail(problem, lines, at,
                    "the size " + quoted(found.size) +
                        " is not a decimal number of bytes that fits in 64 bits");
    if (!parse_crc(found.crc, &rom->crc))
        return fail(problem, lines, at,
                    "the crc " + quoted(found.crc) + " is not a CRC32 in hexadecimal");
    rom->has_sha1 = found.sha1 != nullptr && found.sha1[0] != '\0';
    if (rom->has_sha1 && !parse_sha1(found.sha1, rom->sha1))
        return fail(problem, lines, at,
                    "the sha1 " + quoted(found.sha1) + " is not 40 hexadecimal digits");
    return true;
}

bool is_entry(const pugi::xml_node& node) {
    return std::strcmp(node.name(), "game") == 0 || std::strcmp(node.name(), "machine") == 0;
}

}  // namespace

namespace {

// The hash index over every rom: a bucket per power of two at least twice
// the roms, each the first rom of its chain (index + 1; 0 for none).
void rebuild_buckets(DatIndex& index) {
    std::size_t count = 16;
    while (count < 2 * index.roms.size()) count *= 2;
    index.buckets.assign(count, 0);
    for (std::size_t i = index.roms.size(); i-- > 0;) {
        std::uint32_t& head = index.buckets[index.roms[i].crc & (count - 1)];
        index.roms[i].next = head;
        head = static_cast<std::uint32_t>(i + 1);
    }
}

}  // namespace

bool dat_add(DatIndex& index, std::vector<std::uint8_t>& bytes, const std::string& fallback_name,
             DatProblem* problem, std::size_t memory_budget) {
    *problem = DatProblem{};
    const LineMap lines = line_map(bytes);
    pugi::set_memory_management_functions(budget_allocate, budget_free);
    g_dat_budget = memory_budget;
    pugi::xml_document document;
    // Parsed in place. Only the five predefined entities and character
    // references are replaced; the DOCTYPE is kept as a node so that its
    // declarations can be refused below. Nothing is ever expanded.
    const pugi::xml_parse_result parsed = document.load_buffer_inplace(
        bytes.data(), bytes.size(),
        pugi::parse_escapes | pugi::parse_doctype | pugi::parse_embed_pcdata, pugi::encoding_utf8);
    if (parsed.status == pugi::status_out_of_memory)
        return fail(problem, lines, -1,
                    "too large to read (it would take over " + std::to_string(memory_budget >> 20) +
                        " MiB of memory)");
    if (!parsed)
        return fail(problem, lines, parsed.offset,
                    std::string("not well-formed XML: ") + parsed.description());
    pugi::xml_node root;
    for (const pugi::xml_node& node : document.children()) {
        if (node.type() == pugi::node_doctype && std::strstr(node.value(), "<!ENTITY") != nullptr)
            return fail(problem, lines, node.offset_debug(),
                        "declares entities, which are not expanded: this is not a DAT to use");
        if (node.type() == pugi::node_element)
            root = node;
    }
    if (!root || std::strcmp(root.name(), "datafile") != 0)
        return fail(problem, lines, root ? root.offset_debug() : -1,
                    "not a DAT file (its root element is not <datafile>)");

    // Straight into the index; a problem takes back all this DAT added.
    const std::size_t first_rom = index.roms.size();
    const std::size_t first_text = index.text.size();
    const auto take_back = [&] {
        index.roms.resize(first_rom);
        index.text.resize(first_text);
        return false;
    };
    const std::uint32_t dat = static_cast<std::uint32_t>(index.dat_names.size());
    for (const pugi::xml_node& game : root.children()) {
        if (!is_entry(game))
            continue;
        const pugi::xml_attribute game_name = game.attribute("name");
        if (!game_name || game_name.value()[0] == '\0') {
            fail(problem, lines, game.offset_debug(),
                 std::string("a <") + game.name() + "> without a name");
            return take_back();
        }
        DatText game_text;
        bool kept = false;
        for (const pugi::xml_node& node : game.children("rom")) {
            const RomAttributes found = rom_attributes(node);
            if (found.nodump)
                continue;  // listed as never dumped: nothing to match
            DatRom rom;
            if (!read_rom(node, found, lines, &rom, problem))
                return take_back();
            if (!kept) {
                game_text = keep_text(index.text, game_name.value());
                kept = true;
            }
            rom.game = game_text;
            rom.name = keep_text(index.text, found.name);
            rom.dat = dat;
            index.roms.push_back(rom);
        }
        if (index.text.size() > UINT32_MAX || index.roms.size() >= UINT32_MAX) {
            fail(problem, lines, -1, "too many names for one run");
            return take_back();
        }
    }
    const char* header_name = root.child("header").child_value("name");
    index.dat_names.push_back(header_name[0] != '\0' ? header_name : fallback_name);
    rebuild_buckets(index);
    return true;
}

std::string dat_text(const DatIndex& index, DatText text) {
    return index.text.substr(text.at, text.length);
}

DatLookup dat_lookup(const DatIndex& index, std::uint64_t size, std::uint32_t crc,
                     const char* sha1) {
    std::uint8_t digest[20] = {};
    const bool has_digest = parse_sha1(sha1, digest);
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

// Loads one DAT; kExitOk, or kExitFailed after saying why (as a warning
// when `from_environment`).
int load_one(const std::string& path, bool from_environment, DatIndex* index) {
    const char* prefix = from_environment ? "warning: DAT" : "DAT";
    const char* suffix = from_environment ? " (from CARTRW_DAT; not used)" : "";
    std::vector<std::uint8_t> bytes;
    switch (cli_read_file(path, kDatMaxFile, &bytes)) {
        case FileRead::kOk:
            break;
        case FileRead::kTooBig:
            return cli_say(kExitFailed, "%s '%s' is over 64 MiB, the largest DAT read%s", prefix,
                           cli_shown(path).c_str(), suffix);
        default:
            return cli_say(kExitFailed, "%s '%s' cannot be read%s", prefix, cli_shown(path).c_str(),
                           suffix);
    }
    DatProblem problem;
    if (dat_add(*index, bytes, base_name(path), &problem))
        return kExitOk;
    if (problem.line == 0)
        return cli_say(kExitFailed, "%s '%s': %s%s", prefix, cli_shown(path).c_str(),
                       cli_shown(problem.message).c_str(), suffix);
    return cli_say(kExitFailed, "%s '%s' line %s: %s%s", prefix, cli_shown(path).c_str(),
                   cli_decimal(problem.line).c_str(), cli_shown(problem.message).c_str(), suffix);
}

}  // namespace

int dat_load(const Options& options, DatIndex* index, bool* used) {
    *used = false;
    if (!options.dats.empty()) {
        for (const std::string& path : options.dats) {
            if (load_one(path, false, index) != kExitOk)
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
        if (end > start && load_one(list.substr(start, end - start), true, index) == kExitOk)
            *used = true;
        start = end + 1;
    }
    return kExitOk;
}

void dat_print(const DatIndex& index, const DatLookup& lookup) {
    if (lookup.match == DatMatch::kNotFound) {
        identify_line("DAT", "not found");
        return;
    }
    std::string where = dat_text(index, lookup.rom->game);
    where += " (";
    where += index.dat_names[lookup.rom->dat];
    where += ")";
    if (lookup.match == DatMatch::kMatch) {
        identify_line("DAT", where);
    } else {
        identify_line("DAT", "collision: size and CRC32 match " + where +
                                 ", but the SHA-1 differs: not that dump");
    }
}
