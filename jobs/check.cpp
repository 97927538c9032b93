#include "jobs/check.h"

#include <string>
#include <vector>

namespace {

// The family a file's own bytes show, else the one its extension names.
const CartFamily* family_of_file(const std::string& path, const std::uint8_t* bytes,
                                 std::uint64_t count) {
    for (std::size_t i = 0; i < kCartFamilyCount; ++i) {
        const CartFamily* family = kCartFamilies[i];
        if (family->file_shows != nullptr && family->file_shows(bytes, count))
            return family;
    }
    return cart_family_of_extension(path);
}

int check_bytes(const std::string& path, std::vector<std::uint8_t>& bytes,
                const CartridgeRules* forced, const DatSources& dats, CheckResult* result) {
    if (bytes.empty())
        return job_say(kExitFailed, "%s is empty", job_file_name(path).c_str());

    const CartFamily* family =
        forced != nullptr ? forced->cart : family_of_file(path, bytes.data(), bytes.size());
    if (family == nullptr)
        return job_say(kExitFailed, "'%s': the extension names no family (%s): give --family=NAME",
                       job_shown(path).c_str(), cart_extension_list().c_str());
    result->rom.family = forced != nullptr ? forced->family : family->name;
    job_line("Family", result->rom.family);

    std::uint8_t* rom = bytes.data();
    std::uint64_t count = bytes.size();
    if (family->file_order != nullptr) {
        if (const char* order = family->file_order(rom, count))
            job_line("Format", order);
    }
    if (cart_has_copier_header(*family, count)) {
        rom += kCopierHeaderSize;
        count -= kCopierHeaderSize;
        job_line("Format", "copier header (512 bytes): checked without it");
    }
    // A header of the file's own (iNES): the cartridge whole, without it.
    const CartFileHeader file_header =
        family->file_header != nullptr ? family->file_header(rom, count) : CartFileHeader{};
    if (file_header.size != 0) {
        job_line("Format", file_header.format);
        for (const CartField& field : file_header.fields) job_line(field.key.c_str(), field.value);
        rom += file_header.size;
        count -= file_header.size;
    }
    const CartHeader header = cart_identify_file(*family, rom, count);
    identify_print(header);
    result->rom.title = header.title;

    CartLayout layout = cart_settle(header, rom, count, true);
    if (file_header.size != 0)
        layout.unlisted.clear();
    const RomVerdict verdict = identify_verdict(header, rom, layout);
    if (!header.readable)
        job_line("Check", std::string("the header does not read as a ") + family->name +
                              " header: " + header.unreadable);
    job_text(verdict.summary);
    result->rom.judged = true;
    result->rom.size = layout.size;
    result->rom.digests = verdict.digests;
    result->rom.passed = verdict.passed && header.readable;
    DatQuery query;
    query.size = layout.size;
    query.digests = verdict.digests;
    if (file_header.size != 0) {
        // DATs without a header rule list the file whole.
        query.has_whole = true;
        query.whole_size = bytes.size();
        query.whole = digest_of(bytes.data(), bytes.size());
    }
    result->rom.dat = dat_find(dats, query, layout.unlisted, &result->rom.looked_up);
    if (result->rom.looked_up)
        dat_print(result->rom.dat);
    if (!verdict.passed || !header.readable)
        return job_say(kExitChecksum, "'%s' does not match the cartridge's own %s",
                       job_shown(path).c_str(), header.readable ? "checksum" : "header rules");
    return kExitOk;
}

}  // namespace

int job_worse(int a, int b) {
    if (a == kExitFailed || b == kExitFailed)
        return kExitFailed;
    return a != kExitOk ? a : b;
}

CheckResult job_check_bytes(const std::string& name, std::vector<std::uint8_t>& bytes,
                            const CartridgeRules* forced, const DatSources& dats) {
    CheckResult result;
    JobOutcome* const before = job_keep_in(&result.outcome);
    job_line("File", name);
    result.outcome.status = check_bytes(name, bytes, forced, dats, &result);
    job_keep_in(before);
    return result;
}

CheckResult job_check_file(const std::string& path, const CartridgeRules* forced,
                           const DatSources& dats) {
    CheckResult result;
    JobOutcome* const before = job_keep_in(&result.outcome);
    job_line("File", path == "-" ? "standard input" : path);
    std::vector<std::uint8_t> bytes;
    const FileRead read = job_read_file(path, kCartMaxSize + kCopierHeaderSize, &bytes);
    result.outcome.status =
        read != FileRead::kOk ? job_read_failure(read, path, "64 MiB", "larger than any cartridge")
                              : check_bytes(path, bytes, forced, dats, &result);
    job_keep_in(before);
    return result;
}
