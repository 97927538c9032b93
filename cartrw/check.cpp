#include "cartrw/check.h"

#include <string>
#include <vector>

#include "cartrw/dat.h"
#include "cartrw/identify.h"
#include "host/std_print.h"

namespace {

// The family a file's extension names (any case).
struct Extension {
    const char* suffix;
    const char* family;
};
constexpr Extension kExtensions[] = {
    {".gb", "GB"},   {".gbc", "GB"},  {".sfc", "SFC"}, {".smc", "SFC"}, {".z64", "N64"},
    {".v64", "N64"}, {".n64", "N64"}, {".pce", "PCE"}, {".prg", "NES"},
};

bool ends_with(const std::string& text, const char* suffix) {
    const std::string tail(suffix);
    if (text.size() < tail.size())
        return false;
    for (std::size_t i = 0; i < tail.size(); ++i) {
        char c = text[text.size() - tail.size() + i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != tail[i])
            return false;
    }
    return true;
}

const CartridgeRules* rules_by_extension(const std::string& path) {
    for (const Extension& extension : kExtensions) {
        if (ends_with(path, extension.suffix))
            return identify_rules_named(extension.family);
    }
    return nullptr;
}

// The worse of two exit statuses: a failure outranks a mismatch.
int worse(int a, int b) {
    if (a == kExitFailed || b == kExitFailed)
        return kExitFailed;
    return a != kExitOk ? a : b;
}

int check_file(const std::string& path, const CartridgeRules* forced, const DatIndex* dat) {
    identify_line("File", path);
    std::vector<std::uint8_t> bytes;
    switch (cli_read_file(path, kN64MaxSize + kCopierHeaderSize, &bytes)) {
        case FileRead::kOk:
            break;
        case FileRead::kTooBig:
            return cli_say(kExitFailed, "'%s' is over 64 MiB, larger than any cartridge",
                           cli_shown(path).c_str());
        default:
            return cli_say(kExitFailed, "cannot read '%s'", cli_shown(path).c_str());
    }
    if (bytes.empty())
        return cli_say(kExitFailed, "'%s' is empty", cli_shown(path).c_str());

    // An N64 file in another byte order says so in its first word, whatever its name.
    const N64ByteOrder order = n64_byte_order(bytes.data(), bytes.size());
    const CartridgeRules* rules = forced;
    if (rules == nullptr)
        rules = order != N64ByteOrder::kBigEndian ? identify_rules_named("N64")
                                                  : rules_by_extension(path);
    if (rules == nullptr)
        return cli_say(kExitFailed,
                       "'%s': the extension names no family (.gb .gbc .sfc .smc .z64 .v64 .n64 "
                       ".pce .prg): give --family=NAME",
                       cli_shown(path).c_str());
    identify_line("Family", rules->family);

    std::uint8_t* rom = bytes.data();
    std::uint64_t count = bytes.size();
    if (rules->kind == CartKind::kN64 && order != N64ByteOrder::kBigEndian) {
        n64_to_big_endian(rom, bytes.size(), order);
        identify_line("Format", order == N64ByteOrder::kSwapped16
                                    ? ".v64 (16-bit words byte-swapped): checked as .z64"
                                    : ".n64 (32-bit words little-endian): checked as .z64");
    }
    if (cart_has_copier_header(rules->kind, count)) {
        rom += kCopierHeaderSize;
        count -= kCopierHeaderSize;
        identify_line("Format", "copier header (512 bytes): checked without it");
    }
    const CartHeader header = cart_identify_file(rules->kind, rom, count);
    for (const CartField& field : header.fields) identify_line(field.key.c_str(), field.value);

    std::string rule;
    const std::uint64_t size = cart_file_size(header, rom, count, &rule);
    if (header.kind == CartKind::kGb && header.rom_size != 0 && header.rom_size != size)
        rule += ", the header says " + cart_size_text(header.rom_size);
    const RomVerdict verdict = identify_verdict(header, rom, size, rule);
    if (!header.readable)
        identify_line("Check",
                      std::string("the header does not read as a ") + rules->family + " header");
    print_std("%s", verdict.summary.c_str());
    if (dat != nullptr)
        dat_print(*dat, dat_lookup(*dat, size, verdict.crc, verdict.sha1));
    if (!verdict.passed || !header.readable)
        return cli_say(kExitChecksum, "'%s' does not match the cartridge's own %s",
                       cli_shown(path).c_str(), header.readable ? "checksum" : "header rules");
    return kExitOk;
}

}  // namespace

int check_run(const Options& options) {
    if (options.operands.size() < 2)
        return cli_say(kExitUsage, "check needs a FILE");
    const CartridgeRules* forced = nullptr;
    if (options.has_family && (forced = identify_rules_named(options.family)) == nullptr)
        return cli_say(kExitUsage, "unknown --family '%s' (GB, SFC, N64, PCE, NES or FC2)",
                       cli_shown(options.family).c_str());
    DatIndex dat;
    bool dat_used = false;
    int status = dat_load(options, &dat, &dat_used);
    if (status != kExitOk)
        return status;
    for (std::size_t i = 1; i < options.operands.size(); ++i) {
        if (i > 1)
            print_std("\n");
        status = worse(status, check_file(options.operands[i], forced, dat_used ? &dat : nullptr));
    }
    return status;
}
