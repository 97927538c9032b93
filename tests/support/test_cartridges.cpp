/*
 * Builds the fixtures the tests share: pseudo-random ROM bodies stamped with Game Boy, Super
 * Famicom or N64 headers and checksums, a power-of-two mirror of a ROM, a CRC32 forger, XML DAT
 * text for a list of ROMs, and files in a per-process temporary folder. Each system's generator
 * starts from test_body with a fixed seed, so equal sizes give equal bytes. Header fields are
 * written first and the checksums that cover them last. The digests in the DAT text and in
 * test_summary come from digest_of.
 */
#include "test_cartridges.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "cartridge/cartridge.h"
#include "cartridge/digest.h"

// A missing key yields "(no KEY)" rather than an empty string, so it cannot be mistaken for a
// field whose value is empty.
std::string test_field(const CartHeader& header, const std::string& key) {
    for (const CartField& f : header.fields) {
        if (f.key == key)
            return f.value;
    }
    return "(no " + key + ")";
}

std::vector<std::uint8_t> test_body(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> out(size);
    std::uint32_t x = seed;
    for (std::uint8_t& byte : out) {
        // A linear congruential step kept to 31 bits. Each byte takes bits 16 to 23 of the state,
        // so the same size and seed always give the same bytes.
        x = (x * 1103515245U + 12345U) & 0x7FFFFFFFU;
        byte = static_cast<std::uint8_t>(x >> 16);
    }
    return out;
}

// Finds the next power of two at or above the size and fills the space above the largest lower
// power with copies of the rest, mirrored the same way. For example, 0x28000 bytes give a space of
// 0x40000: 0x20000 bytes kept, then the 0x8000 tail repeated four times.
std::vector<std::uint8_t> test_board_space(const std::vector<std::uint8_t>& rom) {
    std::size_t space = 1;
    while (space < rom.size()) space <<= 1;
    if (space == rom.size())
        return rom;
    const std::size_t low = space / 2;
    std::vector<std::uint8_t> out(rom.begin(), rom.begin() + static_cast<long>(low));
    const std::vector<std::uint8_t> tail = test_board_space(
        std::vector<std::uint8_t>(rom.begin() + static_cast<long>(low), rom.end()));
    while (out.size() < space) out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

namespace {

// Writes exactly `width` bytes: the title, cut short if it is longer, then `pad` up to the width.
void put_title(std::vector<std::uint8_t>& rom, std::size_t at, std::size_t width,
               const std::string& title, std::uint8_t pad) {
    for (std::size_t i = 0; i < width; ++i)
        rom[at + i] = i < title.size() ? static_cast<std::uint8_t>(title[i]) : pad;
}

// Rounds up: the smallest n with 2^n >= value, so 0 and 1 both give 0 and 0x30 gives 6.
int log2_of(std::size_t value) {
    int n = 0;
    while ((std::size_t{1} << n) < value) ++n;
    return n;
}

}  // namespace

std::vector<std::uint8_t> test_gb(std::size_t size, const std::string& title, bool color) {
    std::vector<std::uint8_t> rom = test_body(size, 0x5A);
    std::fill(rom.begin() + 0x104, rom.begin() + 0x134, 0);
    // The title field runs from 0x134 to 0x143. A colour title keeps only 15 characters because
    // 0x143 then takes the 0x80 flag.
    put_title(rom, 0x134, 16, title.substr(0, color ? 15 : 16), 0);
    if (color)
        rom[0x143] = 0x80;
    rom[0x147] = 0x1B;
    // The size code counts doublings of 0x8000: a 0x20000-byte ROM gives 4 units and code 2.
    rom[0x148] = static_cast<std::uint8_t>(log2_of(size / 0x8000));
    rom[0x149] = 0x03;
    rom[0x14A] = 0x01;  // not Japan
    rom[0x14B] = 0x33;
    rom[0x14C] = 0x00;  // version 0
    // The header checksum must come after every header byte it covers, and the global checksum
    // last of all, since it reads the whole ROM.
    rom[0x14D] = gb_header_checksum(rom.data());
    const std::uint16_t global = gb_global_checksum(rom.data(), rom.size());
    rom[0x14E] = static_cast<std::uint8_t>(global >> 8);
    rom[0x14F] = static_cast<std::uint8_t>(global);
    return rom;
}

std::vector<std::uint8_t> test_sfc(std::size_t size, const std::string& title,
                                   std::uint32_t place) {
    std::vector<std::uint8_t> rom = test_body(size, 0xA5);
    put_title(rom, place, 21, title, ' ');
    // The byte depends on where the header sits: 0x7FC0 gives 0x20, 0xFFC0 gives 0x21, and any
    // other place gives 0x25.
    rom[place + 0x15] = place == 0x7FC0 ? 0x20 : place == 0xFFC0 ? 0x21 : 0x25;
    rom[place + 0x16] = 0x02;
    // A base-two size less 10: a 0x100000-byte ROM gives 20 - 10 = 10.
    rom[place + 0x17] = static_cast<std::uint8_t>(log2_of(size) - 10);
    rom[place + 0x18] = 0x03;
    rom[place + 0x19] = 0x01;
    rom[place + 0x1B] = 0x00;
    test_sfc_seal(rom, place);
    return rom;
}

void test_sfc_seal(std::vector<std::uint8_t>& rom, std::uint32_t place) {
    // The four checksum bytes get fixed placeholders before the sum, so the result does not depend
    // on what the body held there.
    const std::uint8_t blank[4] = {0xFF, 0xFF, 0x00, 0x00};
    std::memcpy(rom.data() + place + 0x1C, blank, 4);
    const std::uint16_t sum = sfc_checksum(rom.data(), rom.size());
    // Each byte of the complement and the matching byte of the sum add to 0xFF, so the four
    // written bytes add to 0x1FE, the same as the placeholders FF FF 00 00.
    const std::uint16_t complement = sum ^ 0xFFFF;
    const std::uint8_t fields[4] = {
        static_cast<std::uint8_t>(complement), static_cast<std::uint8_t>(complement >> 8),
        static_cast<std::uint8_t>(sum), static_cast<std::uint8_t>(sum >> 8)};
    std::memcpy(rom.data() + place + 0x1C, fields, 4);
}

void test_put_text(std::vector<std::uint8_t>& rom, std::size_t at, const std::string& text) {
    std::memcpy(rom.data() + at, text.data(), text.size());
}

namespace {

// The logo every licensed header carries at 0x104, as the public header
// documentation prints it.
constexpr std::uint8_t kLogo[48] = {
    0xCE, 0xED, 0x66, 0x66, 0xCC, 0x0D, 0x00, 0x0B, 0x03, 0x73, 0x00, 0x83, 0x00, 0x0C, 0x00, 0x0D,
    0x00, 0x08, 0x11, 0x1F, 0x88, 0x89, 0x00, 0x0E, 0xDC, 0xCC, 0x6E, 0xE6, 0xDD, 0xDD, 0xD9, 0x99,
    0xBB, 0xBB, 0x67, 0x63, 0x6E, 0x0E, 0xEC, 0xCC, 0xDD, 0xDC, 0x99, 0x9F, 0xBB, 0xB9, 0x33, 0x3E};

}  // namespace

// A header at `bank` + 0x100, with the header checksum the boot ROM checks
// (x = x - byte - 1 over 0x134-0x14C).
void test_gb_header_at(std::vector<std::uint8_t>& rom, std::size_t bank, const std::string& title,
                       std::uint8_t type, std::uint8_t rom_code) {
    std::uint8_t* h = rom.data() + bank;
    std::memcpy(h + 0x104, kLogo, sizeof kLogo);
    std::memset(h + 0x134, 0, 16);
    std::memcpy(h + 0x134, title.data(), title.size());
    h[0x147] = type;
    h[0x148] = rom_code;
    h[0x149] = 0x00;
    std::uint8_t x = 0;
    for (std::size_t i = 0x134; i < 0x14D; ++i) x = static_cast<std::uint8_t>(x - h[i] - 1);
    h[0x14D] = x;
}

// The global checksum at `bank` + 0x14E: every byte but its own two.
void test_gb_global_at(std::vector<std::uint8_t>& rom, std::size_t bank) {
    // Bytes add into 32 bits. Only the low 16 bits are stored, high byte first.
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < rom.size(); ++i) {
        if (i != bank + 0x14E && i != bank + 0x14F)
            sum += rom[i];
    }
    rom[bank + 0x14E] = static_cast<std::uint8_t>(sum >> 8);
    rom[bank + 0x14F] = static_cast<std::uint8_t>(sum);
}

void test_forge_crc32(std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to,
                      std::uint32_t target) {
    // CRC32 is affine in the bits of the last four bytes: find the matrix
    // column of each bit, then solve for the bits that give the target.
    const std::size_t patch = to - 4;
    // The patch is the last four bytes of [from, to). Bit k of it is bit k % 8 of byte patch + k /
    // 8.
    const auto crc_of = [&] { return crc32_of(bytes.data() + from, to - from); };
    std::fill(bytes.begin() + static_cast<long>(patch), bytes.begin() + static_cast<long>(to), 0);
    const std::uint32_t base = crc_of();
    std::uint32_t columns[32];
    for (int bit = 0; bit < 32; ++bit) {
        // With the patch all zero, setting one bit and XOR-ing with the base CRC gives that bit's
        // column of the linear part.
        bytes[patch + bit / 8] = static_cast<std::uint8_t>(1U << (bit % 8));
        columns[bit] = crc_of() ^ base;
        bytes[patch + bit / 8] = 0;
    }
    // Gaussian elimination over GF(2): rows are output bits, kept as (mask of input bits, value).
    std::uint32_t rows[32];
    std::uint32_t values[32];
    // The patch bits must produce the difference between the target and the all-zero CRC.
    const std::uint32_t wanted = target ^ base;
    for (int out = 0; out < 32; ++out) {
        rows[out] = 0;
        for (int bit = 0; bit < 32; ++bit) rows[out] |= ((columns[bit] >> out) & 1U) << bit;
        values[out] = (wanted >> out) & 1U;
    }
    int rank = 0;
    int pivots[32];
    for (int bit = 0; bit < 32; ++bit) {
        int found = -1;
        for (int r = rank; r < 32 && found < 0; ++r) {
            if ((rows[r] >> bit) & 1U)
                found = r;
        }
        // A failed ASSERT here returns from this helper only. The caller's test is already marked
        // failed.
        ASSERT_GE(found, 0) << "the CRC32 matrix is singular";
        std::swap(rows[rank], rows[found]);
        std::swap(values[rank], values[found]);
        for (int r = 0; r < 32; ++r) {
            if (r != rank && ((rows[r] >> bit) & 1U)) {
                rows[r] ^= rows[rank];
                values[r] ^= values[rank];
            }
        }
        pivots[rank++] = bit;
    }
    // After full elimination each row holds only its own pivot bit, so its value is that input bit
    // directly.
    for (int r = 0; r < 32; ++r) {
        if (values[r] != 0)
            bytes[patch + pivots[r] / 8] |= static_cast<std::uint8_t>(1U << (pivots[r] % 8));
    }
    // Checks the forged bytes by recomputing the CRC over the whole range.
    ASSERT_EQ(crc_of(), target);
}

std::vector<std::uint8_t> test_n64(std::size_t size, const std::string& title,
                                   std::uint32_t boot_crc32, N64CrcRule rule) {
    std::vector<std::uint8_t> rom = test_body(size, 0x3C);
    // A boot CRC of 0 means no forging. Otherwise the patch lands at 0xFFC-0xFFF, and the header
    // bytes written next lie below 0x40, outside the forged range.
    if (boot_crc32 != 0)
        test_forge_crc32(rom, 0x40, 0x1000, boot_crc32);
    const std::uint8_t first[4] = {0x80, 0x37, 0x12, 0x40};
    std::memcpy(rom.data(), first, 4);
    put_title(rom, 0x20, 20, title, ' ');
    const std::uint8_t code[5] = {'N', 'T', 'E', 'E', 0};
    std::memcpy(rom.data() + 0x3B, code, 5);
    // The two CRC words are stored big-endian at 0x10 and 0x14, after the title and code are in
    // place.
    const N64Crc crc = n64_crc(rom.data(), rule);
    for (int i = 0; i < 4; ++i) {
        rom[0x10 + i] = static_cast<std::uint8_t>(crc.crc1 >> (24 - 8 * i));
        rom[0x14 + i] = static_cast<std::uint8_t>(crc.crc2 >> (24 - 8 * i));
    }
    return rom;
}

namespace {

// Escapes the characters that could end a double-quoted attribute or start markup. Apostrophes
// pass through unchanged.
std::string xml_escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

void digests(const std::vector<std::uint8_t>& bytes, std::uint32_t* crc, char (&sha1)[41]) {
    const Digests d = digest_of(bytes.data(), bytes.size());
    *crc = d.crc32;
    // 41 bytes hold the 40 hex digits of a SHA-1 and the terminator.
    std::snprintf(sha1, sizeof sha1, "%s", digest_hex(d.sha1).c_str());
}

}  // namespace

std::string test_dat(const std::string& header_name, const std::vector<TestDatRom>& roms) {
    std::string text = "<?xml version=\"1.0\"?>\n<datafile>\n\t<header>\n\t\t<name>" +
                       xml_escaped(header_name) + "</name>\n\t</header>\n";
    for (const TestDatRom& rom : roms) {
        std::uint32_t crc = 0;
        char sha1[41];
        digests(rom.bytes, &crc, sha1);
        char crc_text[9];
        std::snprintf(crc_text, sizeof crc_text, "%08x", crc);
        text += "\t<game name=\"" + xml_escaped(rom.game) + "\">\n\t\t<rom name=\"" +
                xml_escaped(rom.name) + "\" size=\"" + std::to_string(rom.bytes.size()) +
                "\" crc=\"" + crc_text + "\"";
        // A sha1 of "-" leaves the attribute out. An empty one uses the real digest, and any other
        // text is written as given, so a DAT can disagree with its ROM.
        if (rom.sha1 != "-")
            text += " sha1=\"" + (rom.sha1.empty() ? std::string(sha1) : rom.sha1) + "\"";
        text += "/>\n\t</game>\n";
    }
    return text + "</datafile>\n";
}

std::string test_temp_dir() {
    // One folder per process: CTest runs tests side by side, each in a process of its own.
    const std::string folder =
        ::testing::TempDir() + "cartfw_tests_" + std::to_string(getpid()) + "/";
    // A folder of that name left by an earlier process of the same number
    // (a test that did not clean up) is not this one's: it starts empty.
    static bool cleared = false;
    // Only the first call in a process wipes the folder. Later calls keep what earlier tests wrote
    // and recreate the folder if test_temp_cleanup removed it.
    if (!cleared) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        cleared = true;
    }
    std::filesystem::create_directories(folder);
    return folder;
}

void test_temp_cleanup() {
    std::error_code ignored;
    std::filesystem::remove_all(::testing::TempDir() + "cartfw_tests_" + std::to_string(getpid()),
                                ignored);
}

std::string test_temp_file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = test_temp_dir() + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // A file that cannot be opened is a non-fatal failure. The path is still returned.
    EXPECT_NE(file, nullptr) << path;
    if (file != nullptr) {
        if (!bytes.empty()) {  // an empty vector may hold no buffer at all
            EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
        }
        std::fclose(file);
    }
    return path;
}

std::string test_temp_file(const std::string& name, const std::string& text) {
    return test_temp_file(name, std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::string test_summary(const std::vector<std::uint8_t>& bytes) {
    const Digests d = digest_of(bytes.data(), bytes.size());
    char line[256];
    // Example of the output: "4 bytes  CRC32 xxxxxxxx  MD5 ..." on the first line, then one line
    // each for SHA-1 and SHA-256. The hex digests total 136 characters, which fits the 256-byte
    // buffer.
    std::snprintf(line, sizeof line, "%zu bytes  CRC32 %08x  MD5 %s\nSHA-1   %s\nSHA-256 %s\n",
                  bytes.size(), d.crc32, digest_hex(d.md5).c_str(), digest_hex(d.sha1).c_str(),
                  digest_hex(d.sha256).c_str());
    return line;
}
