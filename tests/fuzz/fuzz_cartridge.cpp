// What a cartridge's bytes say, for any bytes: the header readers, the
// sizing rules and the checks never read outside the bytes given, a size
// never grows, and a dump's name never leaves the current folder.
#include <cstdint>
#include <string>
#include <vector>

#include "cartridge/cartridge.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

void require_safe_name(const std::string& name, const char* extension) {
    const std::string ext = extension;
    require(name.size() > ext.size() &&
            name.compare(name.size() - ext.size(), ext.size(), ext) == 0);
    require(name.size() <= 64 + 1 + ext.size() || name.find('-') != std::string::npos);
    for (char c : name) {
        const unsigned char byte = static_cast<unsigned char>(c);
        require(byte >= 0x20 && byte <= 0x7E && c != '/' && c != '\\' && c != ':');
    }
    require(name != "." && name != "..");
}

void check_header(const CartHeader& header, const std::vector<std::uint8_t>& rom) {
    require_safe_name(cart_file_name(header.title, header.extension, "FUZZ", 0x12345678),
                      header.extension);
    std::string rule;
    const std::uint64_t size = cart_dump_size(header, rom.data(), rom.size(), &rule);
    require(size <= rom.size() && !rule.empty());
    cart_checks(header, rom.data(), size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The bytes as a ROM, repeated up to a power of two (as a board shows it).
    std::size_t space = kGbHeaderEnd;
    while (space < size && space < (1U << 20)) space <<= 1;
    std::vector<std::uint8_t> rom(space, 0xFF);
    for (std::size_t i = 0; i < space && size > 0; ++i) rom[i] = data[i % size];

    check_header(gb_identify(rom.data(), rom.size()), rom);
    check_header(n64_identify(rom.data(), rom.size()), rom);
    const std::uint8_t* candidates[kSfcCandidateCount];
    for (std::size_t i = 0; i < kSfcCandidateCount; ++i)
        candidates[i] = rom.data() + (kSfcCandidates[i] % (rom.size() - kSfcHeaderSize));
    const CartHeader sfc = sfc_identify(candidates);
    require(sfc.header_at == kSfcCandidates[0] || sfc.header_at == kSfcCandidates[1] ||
            sfc.header_at == kSfcCandidates[2]);
    check_header(sfc, rom);

    std::vector<std::uint8_t> window(kNesWindow);
    for (std::size_t i = 0; i < window.size() && size > 0; ++i) window[i] = data[i % size];
    CartHeader nes;
    nes.kind = CartKind::kNes;
    nes.extension = ".prg";
    check_header(nes, window);
    CartHeader pce;
    pce.kind = CartKind::kPce;
    pce.extension = ".pce";
    check_header(pce, rom);

    const std::string title(reinterpret_cast<const char*>(data), size < 200 ? size : 200);
    require_safe_name(cart_file_name(title, ".sfc", "SFC", 0), ".sfc");
    return 0;
}
