// XML DATs (Logiqx), read by pugixml in place and under a memory budget.
#include <cstdlib>
#include <cstring>
#include <pugixml.hpp>

#include "jobs/dat_reader.h"

namespace {

// pugixml takes all its memory from these two, so a DAT whose parsed form
// would outgrow the budget fails to parse (out of memory) instead of taking
// the machine's memory. Each block carries its size in front. A DAT is
// parsed on one thread from start to end (the library parses the next DAT
// on a thread of its own): each thread keeps its own count.
constexpr std::size_t kBlockHeader = 16;  // keeps the block aligned as malloc does
thread_local std::size_t g_dat_memory = 0;
thread_local std::size_t g_dat_budget = kDatMemoryBudget;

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

// The attributes of a <rom> this reader uses, found in one pass.
DatRomFields rom_fields(const pugi::xml_node& node) {
    DatRomFields found;
    for (pugi::xml_attribute attribute = node.first_attribute(); attribute;
         attribute = attribute.next_attribute()) {
        const char* name = attribute.name();
        std::string_view* slot = nullptr;
        if (std::strcmp(name, "name") == 0) {
            slot = &found.name;
        } else if (std::strcmp(name, "size") == 0) {
            slot = &found.size;
        } else if (std::strcmp(name, "crc") == 0) {
            slot = &found.crc;
        } else if (std::strcmp(name, "md5") == 0) {
            slot = &found.md5;
        } else if (std::strcmp(name, "sha1") == 0) {
            slot = &found.sha1;
        } else if (std::strcmp(name, "sha256") == 0) {
            slot = &found.sha256;
        } else if (std::strcmp(name, "status") == 0) {
            slot = &found.status;
        }
        if (slot != nullptr && slot->data() == nullptr)
            *slot = attribute.value();
    }
    return found;
}

bool is_entry(const pugi::xml_node& node) {
    return std::strcmp(node.name(), "game") == 0 || std::strcmp(node.name(), "machine") == 0;
}

// RomVault's DATs put games in <dir> elements, nested to any depth.
bool is_dir(const pugi::xml_node& node) {
    return node.type() == pugi::node_element && std::strcmp(node.name(), "dir") == 0;
}

// The next node after `node` in document order, going into a <dir> but into
// nothing else, without recursion (a hostile DAT may nest deeply); null
// after the last under `root`.
pugi::xml_node next_node(pugi::xml_node node, const pugi::xml_node& root) {
    if (is_dir(node) && node.first_child())
        return node.first_child();
    while (node != root) {
        if (node.next_sibling())
            return node.next_sibling();
        node = node.parent();
    }
    return pugi::xml_node();
}

}  // namespace

bool dat_read_xml(DatIndex& index, std::vector<std::uint8_t>& bytes,
                  const std::string& fallback_name, const DatLineMap& lines, DatProblem* problem,
                  std::size_t memory_budget) {
    static const bool installed = [] {
        pugi::set_memory_management_functions(budget_allocate, budget_free);
        return true;
    }();
    (void)installed;
    g_dat_budget = memory_budget;
    pugi::xml_document document;
    // Parsed in place. Only the five predefined entities and character
    // references are replaced; the DOCTYPE is kept as a node so that its
    // declarations can be refused below. Nothing is ever expanded.
    const pugi::xml_parse_result parsed = document.load_buffer_inplace(
        bytes.data(), bytes.size(),
        pugi::parse_escapes | pugi::parse_doctype | pugi::parse_embed_pcdata, pugi::encoding_utf8);
    const auto line = [&lines](std::ptrdiff_t offset) { return dat_line_at(lines, offset); };
    if (parsed.status == pugi::status_out_of_memory)
        return dat_fail(problem, 0, dat_too_large(memory_budget));
    if (!parsed)
        return dat_fail(problem, line(parsed.offset),
                        std::string("not well-formed XML: ") + parsed.description());
    pugi::xml_node root;
    for (const pugi::xml_node& node : document.children()) {
        if (node.type() == pugi::node_doctype && std::strstr(node.value(), "<!ENTITY") != nullptr)
            return dat_fail(problem, line(node.offset_debug()),
                            "declares entities, which are not expanded: this is not a DAT to use");
        if (node.type() == pugi::node_element)
            root = node;
    }
    if (!root)
        return dat_fail(problem, 1, "XML without an element: not a DAT file");
    if (std::strcmp(root.name(), "datafile") != 0)
        return dat_fail(problem, line(root.offset_debug()),
                        std::strcmp(root.name(), "html") == 0
                            ? std::string("an HTML page, not a DAT file: download the DAT itself")
                            : std::string("XML whose root element is <") + root.name() +
                                  ">, not a DAT file (a DAT's is <datafile>)");

    // Straight into the index; a problem takes back all this DAT added.
    DatEntries entries = dat_entries_begin(index, memory_budget);
    for (pugi::xml_node game = root.first_child(); game; game = next_node(game, root)) {
        if (!is_entry(game))
            continue;
        const pugi::xml_attribute game_name = game.attribute("name");
        if (!game_name || game_name.value()[0] == '\0') {
            dat_fail(problem, line(game.offset_debug()),
                     std::string("a <") + game.name() + "> without a name");
            return dat_entries_end(entries, false, {}, "");
        }
        dat_entries_game(entries);
        for (const pugi::xml_node& node : game.children("rom")) {
            // The line is counted only for a message: counting it for every
            // rom made loading a large DAT quadratic.
            if (!dat_entries_rom(entries, game_name.value(), rom_fields(node), "<rom>", 0,
                                 problem)) {
                problem->line = line(node.offset_debug());
                return dat_entries_end(entries, false, {}, "");
            }
        }
        if (!dat_entries_fit(entries, problem))
            return dat_entries_end(entries, false, {}, "");
    }
    const pugi::xml_node header = root.child("header");
    DatInfo info;
    info.name = header.child_value("name");
    info.version = header.child_value("version");
    info.date = header.child_value("date");
    info.header = header.child("clrmamepro").attribute("header").value();
    return dat_entries_end(entries, true, std::move(info), fallback_name);
}
