// The cartridge in the slot as its own header describes it: which rules of
// cartridge/ a device family's cartridges follow, the header read through
// the read slot, and the identification report.
#pragma once

#include <cstdint>

#include "cartridge/cartridge.h"

struct FamilyRow;

// A device family's cartridges: their format and where their ROM starts in
// the read slot's addresses.
struct CartridgeRules {
    const char* family;  // the FamilyRow's name
    CartKind kind;
    std::uint32_t rom_address;
};

// The rules for a family (FC2 cartridges follow the NES rules).
const CartridgeRules& identify_rules(const FamilyRow& family);

// Reads the header (a few hundred bytes at most; nothing for the families
// without one) into `*header` and prints the report. Returns kExitOk, or
// the exit status after saying why the read failed.
int identify_cartridge(const FamilyRow& family, CartHeader* header);

// One report line, aligned as info aligns its own: "Key:      value".
void identify_line(const char* key, const std::string& value);
