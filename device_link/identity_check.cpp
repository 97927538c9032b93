/*
 * Decides what should happen to the firmware of the attached device, using the identity that
 * start-up read into g_device_identity. The revision is parsed from identity byte 12 onward. An
 * identity whose first 13 bytes match the reference is sorted by that revision. Any other identity
 * is checked for the bootloader form and is otherwise unsupported.
 */
#include "device_link/identity_check.h"

#include <climits>
#include <cstring>

#include "device_link/startup.h"

namespace {

constexpr char kReferenceIdentity[] = "NES_PCB02_FW302";
// Thirteen bytes cover the family tag and the first revision digit, so an NES identity whose
// revision starts with another digit does not match here.
constexpr std::size_t kComparedPrefix = 13;  // "NES_PCB02_FW3"
// Byte 12 starts the revision digits after the 12-byte tag. The identity buffer is zero-padded
// past its 16 read bytes, so parsing stops there at the latest.
constexpr std::size_t kRevisionOffset = 12;

bool is_blank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

// Example: "  -42x" skips the blanks, reads the sign and the digits 4 and 2, stops at 'x', and
// returns -42. Text with no digits gives 0.
int parse_revision(const char* text) {
    while (is_blank(*text)) {
        ++text;
    }
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        // Clamping at INT_MAX + 1 keeps a long digit run from overflowing long long. It also lets
        // the negative case reach exactly INT_MIN.
        if (value > static_cast<long long>(INT_MAX) + 1) {
            value = static_cast<long long>(INT_MAX) + 1;
        }
    }
    if (negative) {
        value = -value;
    }
    // Only positive input can exceed INT_MAX here, so "99999999999" returns INT_MAX.
    if (value > INT_MAX) {
        return INT_MAX;
    }
    return static_cast<int>(value);
}

Outcome classify_identity(int* revision) {
    const std::uint8_t* id = g_device_identity.bytes;
    *revision = parse_revision(identity_text() + kRevisionOffset);
    if (std::memcmp(id, kReferenceIdentity, kComparedPrefix) == 0) {
        // Example: "NES_PCB02_FW302" matches the prefix and parses 302, which is at most 303, so
        // the result is kOldFirmware. A revision of 304 gives kCurrent.
        return *revision <= kLastOldRevision ? Outcome::kOldFirmware : Outcome::kCurrent;
    }
    if (identity_is_bootloader(g_device_identity)) {
        return Outcome::kBootloader;
    }
    return Outcome::kNotSupported;
}
