/*
 * Maps a device family to its cartridge rules, reads that family's header through the read slot,
 * and judges a read ROM against the header. identify_cartridge runs identify_read and then
 * identify_print. identify_read picks the rules with identify_rules, reads each non-empty span,
 * hands the spans to cart_identify and fingerprints their bytes. identify_verdict prints the
 * Format, Size and Check lines and digests the bytes, and identify_trust ranks a RomReport. All
 * output goes through job_line, so it reaches the installed events and any kept record.
 */
#include "jobs/identify.h"

#include <cstring>
#include <string>
#include <vector>

#include "cartridge/digest.h"
#include "device_link/startup.h"
#include "jobs/job.h"

namespace {

// One row per device family: nothing else in cartrw switches on the family
// for the cartridge format.
constexpr const char* kPrgOnly =
    "PRG only (0x8000-0xFFFF): an iNES file would need the CHR data too";
// Rows are found by family name, and the first row also serves any family not listed. NES and FC2
// share the NES format, window and PRG-only note.
constexpr CartridgeRules kRules[] = {
    {"GB", &kCartGb, 0, nullptr},
    {"SFC", &kCartSfc, 0, nullptr},
    {"N64", &kCartN64, 0x10000000, nullptr},
    {"PCE", &kCartPce, 0, nullptr},
    {"NES", &kCartNes, kNesWindow, kPrgOnly},
    {"FC2", &kCartNes, kNesWindow, kPrgOnly},
};

// `count` header bytes from `address`; kExitOk, or the status after saying
// why the read failed.
int read_header(const FamilyRow& family, std::uint32_t address, std::uint8_t* bytes,
                std::size_t count) {
    const TransferReport report = job_read_into(family, address, bytes, count);
    // Any result but kDone becomes the status from job_transfer_failure, which has already
    // reported the cause.
    return report.result == TransferResult::kDone
               ? kExitOk
               : job_transfer_failure(report, "reading the header");
}

}  // namespace

const CartridgeRules& identify_rules(const FamilyRow& family) {
    for (const CartridgeRules& rules : kRules) {
        if (std::strcmp(rules.family, family.name) == 0)
            return rules;
    }
    // An unknown family gets the first row, so callers always have rules; identify_rules_named is
    // the lookup that can answer none.
    return kRules[0];
}

const CartridgeRules* identify_rules_named(const std::string& name) {
    for (const CartridgeRules& rules : kRules) {
        const std::size_t length = std::strlen(rules.family);
        bool same = name.size() == length;
        // Only the given name's ASCII lower-case letters are raised before comparing, and the
        // lengths must match first, so "gb" finds GB but "gbc" finds nothing.
        for (std::size_t i = 0; same && i < length; ++i) {
            const char c = name[i];
            same = (c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) == rules.family[i];
        }
        if (same)
            return &rules;
    }
    return nullptr;
}

std::string identify_family_names() {
    std::string names;
    const std::size_t count = sizeof kRules / sizeof kRules[0];
    for (std::size_t i = 0; i < count; ++i) {
        // With six rows the separator before the last is " or " and the others ", ", giving "GB,
        // SFC, N64, PCE, NES or FC2".
        if (i > 0)
            names += i + 1 == count ? " or " : ", ";
        names += kRules[i].family;
    }
    return names;
}

int identify_cartridge(const FamilyRow& family, CartHeader* header, std::uint32_t* fingerprint) {
    std::uint32_t crc = 0;
    const int status = identify_read(family, header, &crc);
    if (status != kExitOk)
        return status;
    if (fingerprint != nullptr)
        *fingerprint = crc;
    identify_print(*header);
    return kExitOk;
}

int identify_read(const FamilyRow& family, CartHeader* header, std::uint32_t* fingerprint) {
    const CartridgeRules& rules = identify_rules(family);
    const CartFamily& cart = *rules.cart;
    // Each span in one read (SFC's first covers LoROM's and HiROM's
    // candidates: 33 KiB, cheaper than a second exchange).
    std::vector<std::uint8_t> bytes[kCartMaxSpans];
    const std::uint8_t* spans[kCartMaxSpans] = {};
    for (std::size_t i = 0; i < kCartMaxSpans; ++i) {
        const CartSpan& span = cart.spans[i];
        bytes[i].assign(span.size, 0);
        // Every slot gets a pointer, empty spans included, so cart_identify sees one entry per
        // span; empty spans are simply not read.
        spans[i] = bytes[i].data();
        if (span.size == 0)
            continue;
        // Each span is read at the family's rom_address plus the span's offset. The first failed
        // read returns at once and leaves *header untouched.
        const int status =
            read_header(family, rules.rom_address + span.at, bytes[i].data(), span.size);
        if (status != kExitOk)
            return status;
    }
    *header = cart_identify(cart, spans);
    std::vector<std::uint8_t> all;
    for (const std::vector<std::uint8_t>& span : bytes)
        all.insert(all.end(), span.begin(), span.end());
    *fingerprint = all.empty() ? 0 : crc32_of(all.data(), all.size());
    return kExitOk;
}

void identify_print(const CartHeader& header) {
    for (const CartField& field : header.fields) job_line(field.key.c_str(), field.value);
}

bool identify_spans_in_space(const CartFamily& cart) {
    if (cart.read_length != CartReadLength::kSpace)
        return false;
    for (const CartSpan& span : cart.spans) {
        // The sum is widened to 64 bits so a span near the top of a 32-bit range cannot wrap past
        // the check.
        if (span.at + std::uint64_t{span.size} > cart.space)
            return false;
    }
    return true;
}

RomVerdict identify_verdict(const CartHeader& header, const std::uint8_t* rom,
                            const CartLayout& layout, const Digests* known) {
    const std::uint64_t size = layout.size;
    if (!layout.form.empty())
        job_line("Format", layout.form);
    job_line("Size", cart_size_text(size) + " (" + layout.rule + ")");
    RomVerdict verdict;
    const std::vector<CartCheck> checks = cart_checks(header, rom, size);
    for (const CartCheck& check : checks) {
        job_line("Check", check.name + ": " +
                              (check.found.empty()
                                   ? "stored " + check.stored + ", computed " + check.computed
                                   : check.found) +
                              (check.passed ? ", good" : ", BAD"));
        // passed starts true and falls at the first failed check, so a cartridge offering no
        // checks reports passed with checks 0.
        verdict.passed = verdict.passed && check.passed;
        ++verdict.checks;
    }
    if (checks.empty())
        job_line("Check", "no checksum on this cartridge: compare the CRC32 with a database");
    // Given `known`, the digests computed during the read are reused and the ROM is not hashed a
    // second time.
    verdict.digests = known != nullptr ? *known : digest_of(rom, static_cast<std::size_t>(size));
    verdict.summary = job_summary_line(size, verdict.digests);
    return verdict;
}

RomTrust identify_trust(const RomReport& rom) {
    // A DAT match outranks even a failed checksum of its own, unless the DAT marks it a bad dump.
    // Passing checks count only when there was at least one.
    if (rom.looked_up && rom.dat.match == DatMatch::kMatch && rom.dat.status != DatStatus::kBadDump)
        return RomTrust::kVerified;
    if (!rom.passed)
        return RomTrust::kFailed;
    return rom.checks > 0 ? RomTrust::kChecksPassed : RomTrust::kNotVerified;
}

const char* identify_trust_name(RomTrust trust) {
    switch (trust) {
        case RomTrust::kVerified:
            return "verified";
        case RomTrust::kChecksPassed:
            return "checks passed";
        case RomTrust::kNotVerified:
            return "not verified";
        case RomTrust::kFailed:
            return "failed";
    }
    // Reached only for a value outside the four named ones.
    return "";
}
