#include "cartrw/dat.h"

#include <algorithm>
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

std::uint64_t line_at(const std::vector<std::uint8_t>& bytes, std::ptrdiff_t offset) {
    if (offset < 0)
        return 0;
    const std::size_t end = std::min(bytes.size(), static_cast<std::size_t>(offset));
    return 1 + static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.begin() + end, '\n'));
}

bool fail(DatProblem* problem, const std::vector<std::uint8_t>& bytes, std::ptrdiff_t offset,
          std::string message) {
    problem->message = std::move(message);
    problem->line = line_at(bytes, offset);
    return false;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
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

// One <rom> into `*rom`; false (and `*problem`) when it is malformed.
bool read_rom(const pugi::xml_node& node, const std::vector<std::uint8_t>& bytes, DatRom* rom,
              std::string* name, DatProblem* problem) {
    const std::ptrdiff_t at = node.offset_debug();
    const char* const kRequired[] = {"name", "size", "crc"};
    for (const char* attribute : kRequired) {
        if (!node.attribute(attribute))
            return fail(problem, bytes, at, std::string("a <rom> without ") + attribute);
    }
    *name = node.attribute("name").value();
    if (!parse_size(node.attribute("size").value(), &rom->size))
        return fail(problem, bytes, at,
                    "the size " + quoted(node.attribute("size").value()) +
                        " is not a decimal number of bytes that fits in 64 bits");
    if (!parse_crc(node.attribute("crc").value(), &rom->crc))
        return fail(
            problem, bytes, at,
            "the crc " + quoted(node.attribute("crc").value()) + " is not a CRC32 in hexadecimal");
    const pugi::xml_attribute sha1 = node.attribute("sha1");
    rom->has_sha1 = sha1 && sha1.value()[0] != '\0';
    if (rom->has_sha1 && !parse_sha1(sha1.value(), rom->sha1))
        return fail(problem, bytes, at,
                    "the sha1 " + quoted(sha1.value()) + " is not 40 hexadecimal digits");
    return true;
}

bool is_entry(const pugi::xml_node& node) {
    return std::strcmp(node.name(), "game") == 0 || std::strcmp(node.name(), "machine") == 0;
}

}  // namespace

bool dat_add(DatIndex& index, const std::vector<std::uint8_t>& bytes,
             const std::string& fallback_name, DatProblem* problem, std::size_t memory_budget) {
    *problem = DatProblem{};
    pugi::set_memory_management_functions(budget_allocate, budget_free);
    g_dat_budget = memory_budget;
    pugi::xml_document document;
    // Only the five predefined entities and character references are
    // replaced; the DOCTYPE is kept as a node so that its declarations can
    // be refused below. Nothing is ever expanded.
    const pugi::xml_parse_result parsed = document.load_buffer(
        bytes.data(), bytes.size(), pugi::parse_escapes | pugi::parse_doctype, pugi::encoding_utf8);
    if (parsed.status == pugi::status_out_of_memory)
        return fail(problem, bytes, -1, "too large to read (it would take over 256 MiB of memory)");
    if (!parsed)
        return fail(problem, bytes, parsed.offset,
                    std::string("not well-formed XML: ") + parsed.description());
    pugi::xml_node root;
    for (const pugi::xml_node& node : document.children()) {
        if (node.type() == pugi::node_doctype && std::strstr(node.value(), "<!ENTITY") != nullptr)
            return fail(problem, bytes, node.offset_debug(),
                        "declares entities, which are not expanded: this is not a DAT to use");
        if (node.type() == pugi::node_element)
            root = node;
    }
    if (!root || std::strcmp(root.name(), "datafile") != 0)
        return fail(problem, bytes, root ? root.offset_debug() : -1,
                    "not a DAT file (its root element is not <datafile>)");

    // Read whole before any of it enters the index.
    DatIndex added;
    const char* header_name = root.child("header").child_value("name");
    for (const pugi::xml_node& game : root.children()) {
        if (!is_entry(game))
            continue;
        const pugi::xml_attribute game_name = game.attribute("name");
        if (!game_name || game_name.value()[0] == '\0')
            return fail(problem, bytes, game.offset_debug(),
                        std::string("a <") + game.name() + "> without a name");
        DatText game_text;
        bool kept = false;
        for (const pugi::xml_node& node : game.children("rom")) {
            if (std::strcmp(node.attribute("status").value(), "nodump") == 0)
                continue;  // listed as never dumped: nothing to match
            DatRom rom;
            std::string name;
            if (!read_rom(node, bytes, &rom, &name, problem))
                return false;
            if (!kept) {
                game_text = keep_text(added.text, game_name.value());
                kept = true;
            }
            rom.game = game_text;
            rom.name = keep_text(added.text, name.c_str());
            added.roms.push_back(rom);
        }
    }
    if (index.text.size() + added.text.size() > UINT32_MAX)
        return fail(problem, bytes, -1, "too many names for one run");

    const std::uint32_t dat = static_cast<std::uint32_t>(index.dat_names.size());
    index.dat_names.push_back(header_name[0] != '\0' ? header_name : fallback_name);
    const std::uint32_t text_base = static_cast<std::uint32_t>(index.text.size());
    index.text += added.text;
    index.roms.reserve(index.roms.size() + added.roms.size());
    index.by_crc.reserve(index.roms.size() + added.roms.size());
    for (DatRom& rom : added.roms) {
        rom.game.at += text_base;
        rom.name.at += text_base;
        rom.dat = dat;
        index.by_crc.emplace(rom.crc, static_cast<std::uint32_t>(index.roms.size()));
        index.roms.push_back(rom);
    }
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
    const auto [first, last] = index.by_crc.equal_range(crc);
    for (auto entry = first; entry != last; ++entry) {
        const DatRom& rom = index.roms[entry->second];
        if (rom.size != size)
            continue;
        if (!rom.has_sha1 || (has_digest && std::memcmp(rom.sha1, digest, sizeof digest) == 0)) {
            match = std::min(match, entry->second);
        } else {
            collision = std::min(collision, entry->second);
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
    const char* listed = std::getenv("CARTRW_DAT");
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
