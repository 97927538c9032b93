// What a cartridge's bytes say, for any bytes: every family's header
// reader, sizing rule (as a read and as a file), checks and file forms never
// read outside the bytes given, a size never grows, and a dump's name never
// leaves the current folder.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cartridge/cartridge.h"
#include "cartridge/text.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

void require_safe_name(const std::string& name, const char* extension) {
    const std::string ext = extension;
    require(name.size() > ext.size() &&
            name.compare(name.size() - ext.size(), ext.size(), ext) == 0);
    require(name.size() <= 240 + ext.size());
    for (std::size_t at = 0; at < name.size();) {
        const std::uint32_t c = text_next(name, &at);
        require(c != kTextMalformed && !text_is_control(c) && !text_is_hidden(c));
        require(c != '/' && c != '\\' && c != ':' && c != '<' && c != '>' && c != '"' && c != '|' &&
                c != '?' && c != '*');
    }
    require(name != "." && name != "..");
}

void check_family(const CartFamily& family, const std::vector<std::uint8_t>& bytes) {
    // As identification reads it: each span from the bytes, repeated.
    std::vector<std::uint8_t> copies[kCartMaxSpans];
    const std::uint8_t* spans[kCartMaxSpans];
    for (std::size_t i = 0; i < kCartMaxSpans; ++i) {
        copies[i].resize(family.spans[i].size);
        for (std::size_t k = 0; k < copies[i].size() && !bytes.empty(); ++k)
            copies[i][k] = bytes[(family.spans[i].at + k) % bytes.size()];
        spans[i] = copies[i].data();
    }
    const CartHeader header = cart_identify(family, spans);
    require(header.family == &family);
    require_safe_name(cart_file_name(header.title, header.extension, family.name, 0x12345678),
                      header.extension);

    // As a read of the family's space, and as a file of these bytes.
    std::vector<std::uint8_t> read = bytes;
    const CartLayout as_read = cart_settle(header, read.data(), read.size(), false);
    require(as_read.size <= read.size() && !as_read.rule.empty());
    cart_checks(header, read.data(), as_read.size);

    std::vector<std::uint8_t> file = bytes;
    if (family.file_order != nullptr)
        family.file_order(file.data(), file.size());
    const CartHeader from_file = cart_identify_file(family, file.data(), file.size());
    const CartLayout as_file = cart_settle(from_file, file.data(), file.size(), true);
    require(as_file.size <= file.size() && !as_file.rule.empty());
    cart_checks(from_file, file.data(), as_file.size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The bytes as a ROM, repeated up to a power of two (as a board shows it).
    std::size_t space = kGbHeaderEnd;
    while (space < size && space < (1U << 20)) space <<= 1;
    std::vector<std::uint8_t> rom(space, 0xFF);
    for (std::size_t i = 0; i < space && size > 0; ++i) rom[i] = data[i % size];
    for (std::size_t i = 0; i < kCartFamilyCount; ++i) check_family(*kCartFamilies[i], rom);
    // PCE's whole space, where its two-chip rule looks: a MiB a run is slow,
    // so only for inputs that start below 0x10 (the fuzzer finds them).
    if (size > 0 && data[0] < 0x10) {
        std::vector<std::uint8_t> card(kPceSpace);
        for (std::size_t i = 0; i < card.size(); i += size)
            std::memcpy(card.data() + i, data, std::min(size, card.size() - i));
        check_family(kCartPce, card);
    }
    // The file forms, from the bytes as they are: what a file's own header
    // says never covers more than the file.
    for (std::size_t i = 0; i < kCartFamilyCount; ++i) {
        const CartFamily& family = *kCartFamilies[i];
        if (family.file_shows != nullptr)
            family.file_shows(data, size);
        if (family.file_header != nullptr)
            require(family.file_header(data, size).size <= size);
    }
    std::vector<std::uint8_t> window(kNesWindow);
    for (std::size_t i = 0; i < window.size() && size > 0; ++i) window[i] = data[i % size];
    check_family(kCartNes, window);

    const std::string text(reinterpret_cast<const char*>(data), size < 400 ? size : 400);
    require_safe_name(cart_file_name(text, ".sfc", "SFC", 0), ".sfc");
    const std::string dat_name = cart_dat_file_name(text);
    if (!dat_name.empty())
        require_safe_name(dat_name, "");
    const std::string shown = text_shown(text);
    for (std::size_t at = 0; at < shown.size();) {
        const std::uint32_t c = text_next(shown, &at);
        require(c != kTextMalformed && !text_is_control(c) && !text_is_hidden(c));
    }
    return 0;
}
