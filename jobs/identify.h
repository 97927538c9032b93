// The cartridge in the slot as its own header describes it: which rules of
// cartridge/ a device family's cartridges follow, the header read through
// the read slot, and the identification report.
#pragma once

#include <cstdint>
#include <string>

#include "cartridge/cartridge.h"
#include "jobs/dat.h"

struct FamilyRow;

// A device family's cartridges: their format and where their ROM starts in
// the read slot's addresses.
struct CartridgeRules {
    const char* family;  // the FamilyRow's name
    const CartFamily* cart;
    std::uint32_t rom_address;
    const char* dump_note;  // a Dump line before the read; null: none
};

// The rules for a family (FC2 cartridges follow the NES rules).
const CartridgeRules& identify_rules(const FamilyRow& family);
// The rules for a family's name in any case ("gb", "N64"); null for none.
const CartridgeRules* identify_rules_named(const std::string& name);
// "GB, SFC, N64, PCE, NES or FC2": the names identify_rules_named takes.
std::string identify_family_names();

// Reads the family's header spans (a few KiB at most; nothing for the
// families without one) into `*header` and prints the report. Returns kExitOk, or
// the exit status after saying why the read failed. `fingerprint` (when
// given): the CRC32 of the spans' bytes, which tells one cartridge from
// another (0 for a family without a header).
int identify_cartridge(const FamilyRow& family, CartHeader* header,
                       std::uint32_t* fingerprint = nullptr);
// The same read without the report.
int identify_read(const FamilyRow& family, CartHeader* header, std::uint32_t* fingerprint);

// The header's report lines.
void identify_print(const CartHeader& header);

// True when a dump reads the family's whole space and every header span
// lies inside it: the header then comes from that read (PCE, NES).
bool identify_spans_in_space(const CartFamily& cart);

// What a ROM's `layout.size` bytes say against its header, as dump and
// check report it: prints the Format line (when the bytes were reordered),
// the Size line (with how the size was found) and a Check line per check
// the cartridge offers; digests the bytes.
struct RomVerdict {
    bool passed = true;  // every check passed
    int checks = 0;      // the checks the cartridge offers
    Digests digests;
    std::string summary;  // job_summary_line
};
// `known`: the check values of exactly `layout.size` bytes, computed as they
// arrived (null: computed here).
RomVerdict identify_verdict(const CartHeader& header, const std::uint8_t* rom,
                            const CartLayout& layout, const Digests* known = nullptr);

// How far a ROM's bytes are proven right, from the strongest proof they had.
// Each front end words it in its own way.
enum class RomTrust {
    kVerified,      // a DAT lists exactly these bytes as a good dump
    kChecksPassed,  // no DAT names them; the cartridge's own checksums agree
    kNotVerified,   // nothing proves them: no checksum of its own, no DAT names them
    kFailed,        // a checksum of its own disagrees, or the header does not read
};

// What dump and check found of a ROM, for their records.
struct RomReport {
    std::string family;
    std::string title;
    bool judged = false;     // the bytes were judged: the fields below say how
    std::uint64_t size = 0;  // the ROM's bytes judged
    Digests digests;
    bool passed = false;     // every check the cartridge offers passed
    int checks = 0;          // how many checks of its own the cartridge offers
    bool looked_up = false;  // there were DATs to look in: `dat` says what they hold
    DatFinding dat;
    // What a file of these bytes lacks to be played as it is (an NES dump
    // holds the PRG only); null when it is whole.
    const char* partial = nullptr;
};

// The proof a judged ROM had: a DAT's good match outweighs its own checks
// (some cartridges carry a wrong checksum), which outweigh nothing.
RomTrust identify_trust(const RomReport& rom);
// "verified", "checks passed", "not verified", "failed": the value in records.
const char* identify_trust_name(RomTrust trust);
