/*
 * Saves and restores the parts of an emulated device that outlast a mount (boot flag, flash and
 * the written cartridge bytes) as a line-based text file, and renders the device's logged events
 * and accepted command sectors as one JSON object per line. Saving writes a sibling ".new" file
 * and renames it over the path, so the previous state file stays whole until the new one is
 * complete. Loading overwrites only the fields it finds, then replugs the device, which keeps that
 * memory but starts fresh logs with no faults.
 */
#include "emulator/emulator_state.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

// Lower-case hex, two digits a byte, high nibble first: the byte 0x5A becomes "5a".
std::string to_hex(const std::uint8_t* bytes, std::size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

// The text must be exactly two digits a byte. Pairs are parsed in order, so when a later pair is
// bad the bytes before it have already been overwritten.
bool from_hex(const std::string& text, std::uint8_t* bytes, std::size_t count) {
    if (text.size() != count * 2)
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        unsigned value = 0;
        if (std::sscanf(text.c_str() + 2 * i, "%2x", &value) != 1)
            return false;
        bytes[i] = static_cast<std::uint8_t>(value);
    }
    return true;
}

}  // namespace

// One "boot_flag" line, one "flash" line (40,960 hex digits for the 20,480 bytes), then a
// "cartridge ADDRESS VALUE" line in decimal for each written byte, in ascending address order as
// the map holds them.
bool emu_save_state(const EmuDevice& device, const std::string& path) {
    const std::string temporary = path + ".new";
    {
        // The inner scope closes the stream, flushing it, before the rename makes the new file
        // visible under `path`.
        std::ofstream out(temporary, std::ios::trunc);
        out << "boot_flag " << to_hex(device.boot_flag.data(), device.boot_flag.size()) << "\n";
        out << "flash " << to_hex(device.flash.data(), device.flash.size()) << "\n";
        for (const auto& [address, value] : device.cartridge) {
            out << "cartridge " << address << " " << static_cast<unsigned>(value) << "\n";
        }
        if (!out.good())
            return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// Unknown keys and cartridge lines that do not parse are skipped. A bad boot_flag or flash field
// fails the whole load. Cartridge entries are added to the map, not substituted for it.
bool emu_load_state(EmuDevice& device, const std::string& path) {
    std::ifstream in(path);
    if (!in.good())
        return false;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        if (key == "boot_flag") {
            std::string hex;
            fields >> hex;
            if (!from_hex(hex, device.boot_flag.data(), device.boot_flag.size()))
                return false;
        } else if (key == "flash") {
            std::string hex;
            fields >> hex;
            if (!from_hex(hex, device.flash.data(), device.flash.size()))
                return false;
        } else if (key == "cartridge") {
            unsigned long address = 0;
            unsigned value = 0;
            if (fields >> address >> value) {
                // The address is cut to 32 bits, as the device's addresses are.
                device.cartridge[static_cast<std::uint32_t>(address)] =
                    static_cast<std::uint8_t>(value);
            }
        }
    }
    // Replugging drops logs and faults, so callers set faults after loading.
    emu_replug(device);
    return true;
}

// Offset is shown only for reads and size only for reads and writes, e.g.
// {"event":"read","file":...,"offset":512,"size":4096,"ok":true}. The kind indexes kKinds
// directly.
std::string emu_event_json(const EmuEvent& event) {
    static const char* const kKinds[] = {"open", "read", "write", "close"};
    std::ostringstream out;
    out << "{\"event\":\"" << kKinds[event.kind] << "\",\"file\":\"" << emu_file_name(event.file)
        << "\"";
    if (event.kind == EmuEvent::kRead)
        out << ",\"offset\":" << event.offset;
    if (event.kind == EmuEvent::kRead || event.kind == EmuEvent::kWrite) {
        out << ",\"size\":" << event.size;
    }
    if (event.kind == EmuEvent::kWrite && emu_is_stray_write(event.file, event.size))
        out << ",\"stray\":true";
    out << ",\"ok\":" << (event.ok ? "true" : "false") << "}";
    return out.str();
}

// The head, with both bytes at most 255, stays well under 64 characters. The sector follows as
// 1,024 hex digits.
std::string emu_command_json(const EmuSector& sector) {
    char head[64];
    std::snprintf(head, sizeof head, "{\"event\":\"command\",\"target\":%u,\"operation\":%u,",
                  sector.target(), sector.operation());
    return std::string(head) + "\"sector\":\"" + to_hex(sector.bytes, kEmuSectorSize) + "\"}";
}
