// DAT files and dumps on disk, for any bytes: the DAT reader never reads
// outside its input and either refuses it or indexes only what it can find
// again; a name from a DAT never leaves the current folder; a file's header,
// byte order, copier header and size never make the checks read outside it.
#include <cstdint>
#include <string>
#include <vector>

#include "cartridge/cartridge.h"
#include "cartrw/dat.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

void require_safe_name(const std::string& name) {
    if (name.empty())
        return;  // no usable name: the title's name is used
    require(name.size() <= 160 && name != "." && name != "..");
    for (char c : name) {
        const unsigned char byte = static_cast<unsigned char>(c);
        require(byte >= 0x20 && byte <= 0x7E && c != '/' && c != '\\' && c != ':');
    }
    require(name.back() != '.' && name.back() != ' ');
}

void check_dat(const std::uint8_t* data, std::size_t size) {
    DatIndex index;
    DatProblem problem;
    std::vector<std::uint8_t> bytes(data, data + size);
    if (!dat_add(index, bytes, "fuzz.dat", &problem, 8U << 20)) {
        require(!problem.message.empty() && problem.line <= size + 1);
        require(index.roms.empty() && index.dat_names.empty());
        return;
    }
    require(index.dat_names.size() == 1);
    for (const DatRom& rom : index.roms) {
        require(rom.game.at + rom.game.length <= index.text.size());
        require(rom.name.at + rom.name.length <= index.text.size());
        require_safe_name(cart_dat_file_name(dat_text(index, rom.name)));
        // Each entry is found again by its own size and CRC32.
        const DatLookup lookup = dat_lookup(index, rom.size, rom.crc, "");
        require(lookup.match != DatMatch::kNotFound && lookup.rom != nullptr);
        require(lookup.rom->size == rom.size && lookup.rom->crc == rom.crc);
    }
}

void check_file(const std::uint8_t* data, std::size_t size) {
    for (CartKind kind :
         {CartKind::kGb, CartKind::kSfc, CartKind::kN64, CartKind::kPce, CartKind::kNes}) {
        std::vector<std::uint8_t> bytes(data, data + size);
        if (kind == CartKind::kN64)
            n64_to_big_endian(bytes.data(), bytes.size(),
                              n64_byte_order(bytes.data(), bytes.size()));
        std::size_t skip = cart_has_copier_header(kind, bytes.size()) ? kCopierHeaderSize : 0;
        require(skip <= bytes.size());
        const std::uint8_t* rom = bytes.data() + skip;
        const std::uint64_t count = bytes.size() - skip;
        const CartHeader header = cart_identify_file(kind, rom, count);
        std::string rule;
        const std::uint64_t fitted = cart_file_size(header, rom, count, &rule);
        require(fitted <= count && !rule.empty());
        cart_checks(header, rom, fitted);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_dat(data, size);
    check_file(data, size);
    return 0;
}
