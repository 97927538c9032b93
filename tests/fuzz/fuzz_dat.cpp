// DAT files and dumps on disk, for any bytes: the DAT reader never reads
// outside its input and either refuses it or indexes only what it can find
// again; a name from a DAT never leaves the current folder; a file's header,
// byte order, copier or iNES header and size never make the checks read
// outside it.
#include <cstdint>
#include <string>
#include <vector>

#include "cartridge/cartridge.h"
#include "cartridge/text.h"
#include "jobs/dat.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

void require_safe_name(const std::string& name) {
    if (name.empty())
        return;  // no usable name: the title's name is used
    require(name.size() <= 240 && name != "." && name != "..");
    std::size_t characters = 0;
    for (std::size_t at = 0; at < name.size(); ++characters) {
        const std::uint32_t c = text_next(name, &at);
        require(c != kTextMalformed && !text_is_control(c) && !text_is_hidden(c));
        require(c != '/' && c != '\\' && c != ':' && c != '<' && c != '>' && c != '"' && c != '|' &&
                c != '?' && c != '*');
    }
    require(characters <= 160);
    require(name.back() != '.' && name.back() != ' ');
}

void check_dat(const std::uint8_t* data, std::size_t size) {
    DatIndex index;
    DatProblem problem;
    std::vector<std::uint8_t> bytes(data, data + size);
    if (!dat_add(index, bytes, "fuzz.dat", &problem, 8U << 20)) {
        require(!problem.message.empty() && problem.line <= size + 1);
        require(index.roms.empty() && index.dats.empty());
        return;
    }
    require(index.dats.size() == 1);
    for (const DatRom& rom : index.roms) {
        require(rom.game.at + rom.game.length <= index.text.size());
        require(rom.name.at + rom.name.length <= index.text.size());
        require_safe_name(cart_dat_file_name(dat_text(index, rom.name)));
        // Each entry gives a check value and is found again by its own
        // size and check values, with or without a CRC32.
        require(rom.sums.has != 0);
        DatQuery query;
        query.size = rom.sums.size;
        query.digests = rom.sums.digests;
        const DatLookup lookup = dat_lookup(index, query);
        require(lookup.match == DatMatch::kMatch && lookup.rom != nullptr);
        require(lookup.rom->sums.size == rom.sums.size);
    }
}

// As check reads a file: its byte order, its copier header, its header and size.
void check_file(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < kCartFamilyCount; ++i) {
        const CartFamily& family = *kCartFamilies[i];
        std::vector<std::uint8_t> bytes(data, data + size);
        if (family.file_order != nullptr)
            family.file_order(bytes.data(), bytes.size());
        std::size_t skip = cart_has_copier_header(family, bytes.size()) ? kCopierHeaderSize : 0;
        require(skip <= bytes.size());
        if (family.file_header != nullptr)
            skip += family.file_header(bytes.data() + skip, bytes.size() - skip).size;
        require(skip <= bytes.size());
        std::uint8_t* rom = bytes.data() + skip;
        const std::uint64_t count = bytes.size() - skip;
        const CartHeader header = cart_identify_file(family, rom, count);
        const CartLayout layout = cart_settle(header, rom, count, true);
        require(layout.size <= count && !layout.rule.empty());
        cart_checks(header, rom, layout.size);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_dat(data, size);
    check_file(data, size);
    return 0;
}
