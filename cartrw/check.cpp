#include "cartrw/check.h"

#include <string>
#include <vector>

#include "cartrw/dat.h"
#include "cartrw/identify.h"
#include "host/std_print.h"

namespace {

// The worse of two exit statuses: a failure outranks a mismatch.
int worse(int a, int b) {
    if (a == kExitFailed || b == kExitFailed)
        return kExitFailed;
    return a != kExitOk ? a : b;
}

// The family a file's own bytes show (another byte order), else the one its
// extension names.
const CartFamily* family_of_file(const std::string& path, const std::uint8_t* bytes,
                                 std::uint64_t count) {
    std::vector<std::uint8_t> start(bytes, bytes + (count < 16 ? count : 16));
    for (std::size_t i = 0; i < kCartFamilyCount; ++i) {
        const CartFamily* family = kCartFamilies[i];
        if (family->file_order != nullptr &&
            family->file_order(start.data(), start.size()) != nullptr)
            return family;
    }
    return cart_family_of_extension(path);
}

int check_file(const std::string& path, const CartridgeRules* forced, const DatIndex* dat) {
    identify_line("File", path == "-" ? "standard input" : path);
    std::vector<std::uint8_t> bytes;
    const FileRead read = cli_read_file(path, kCartMaxSize + kCopierHeaderSize, &bytes);
    if (read != FileRead::kOk)
        return cli_read_failure(read, path, "64 MiB", "larger than any cartridge");
    if (bytes.empty())
        return cli_say(kExitFailed, "%s is empty", cli_file_name(path).c_str());

    const CartFamily* family =
        forced != nullptr ? forced->cart : family_of_file(path, bytes.data(), bytes.size());
    if (family == nullptr)
        return cli_say(kExitFailed, "'%s': the extension names no family (%s): give --family=NAME",
                       cli_shown(path).c_str(), cart_extension_list().c_str());
    identify_line("Family", forced != nullptr ? forced->family : family->name);

    std::uint8_t* rom = bytes.data();
    std::uint64_t count = bytes.size();
    if (family->file_order != nullptr) {
        if (const char* order = family->file_order(rom, count))
            identify_line("Format", order);
    }
    if (cart_has_copier_header(*family, count)) {
        rom += kCopierHeaderSize;
        count -= kCopierHeaderSize;
        identify_line("Format", "copier header (512 bytes): checked without it");
    }
    const CartHeader header = cart_identify_file(*family, rom, count);
    identify_print(header);

    const CartLayout layout = cart_settle(header, rom, count, true);
    const RomVerdict verdict = identify_verdict(header, rom, layout);
    if (!header.readable)
        identify_line("Check", std::string("the header does not read as a ") + family->name +
                                   " header: " + header.unreadable);
    print_std("%s", verdict.summary.c_str());
    if (dat != nullptr)
        dat_print(*dat, dat_lookup(*dat, layout.size, verdict.crc, verdict.sha1));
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
        return cli_say(kExitUsage, "unknown --family '%s' (%s)", cli_shown(options.family).c_str(),
                       identify_family_names().c_str());
    DatIndex dat;
    bool dat_used = false;
    int status = dat_load(options, &dat, &dat_used);
    if (status != kExitOk)
        return status;
    std::size_t from_input = 0;
    for (std::size_t i = 1; i < options.operands.size(); ++i)
        from_input += options.operands[i] == "-";
    if (from_input > 1)
        return cli_say(kExitUsage, "standard input (-) can be checked once only");
    if (from_input == 1 && forced == nullptr)
        return cli_say(kExitUsage, "checking standard input (-) needs --family=NAME");
    for (std::size_t i = 1; i < options.operands.size(); ++i) {
        if (i > 1)
            print_std("\n");
        status = worse(status, check_file(options.operands[i], forced, dat_used ? &dat : nullptr));
    }
    return status;
}
