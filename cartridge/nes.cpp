// NES and FC: the PRG window 0x8000-0xFFFF. The device's header report
// describes the cartridge; the window is 16 KiB when its halves are equal.
#include <cstring>

#include "cartridge/cartridge.h"
#include "cartridge/fields.h"

namespace {

CartHeader identify(const CartFamily&, const std::uint8_t* const[]) {
    CartHeader header;
    header.family = &kCartNes;
    header.extension = ".prg";
    return header;
}

CartLayout settle(const CartHeader&, std::uint8_t* rom, std::uint64_t count, bool from_file) {
    CartLayout layout{count, "", ""};
    if (count != kNesWindow) {
        layout.rule = from_file ? "file" : "not the PRG window";
        return layout;
    }
    layout.size = nes_prg_size(rom);
    layout.rule = layout.size == count ? "PRG window halves differ" : "PRG window halves equal";
    if (from_file)
        layout.rule = cart_file_rule(count, layout);
    return layout;
}

std::vector<CartCheck> checks(const CartHeader&, const std::uint8_t*, std::uint64_t) {
    return {};
}

}  // namespace

std::uint64_t nes_prg_size(const std::uint8_t* window) {
    return std::memcmp(window, window + kNesWindow / 2, kNesWindow / 2) == 0 ? kNesWindow / 2
                                                                             : kNesWindow;
}

const CartFamily kCartNes = {
    .name = "NES",
    .extensions = {".prg", nullptr, nullptr, nullptr},
    .title_code = CartTitleCode::kAscii,
    .identify = identify,
    .read_length = CartReadLength::kSpace,
    .space = kNesWindow,
    .settle = settle,
    .checks = checks,
};
