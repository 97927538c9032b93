// Zip archives, as DAT packs and ROM sets come: read in memory through
// minizip, never extracted to disk. An archive is a file from the internet:
//   - the names inside are only labels (shown, never made into paths);
//   - an entry is read up to a limit after inflation, however small it says
//     it is (a zip bomb stops there), and the whole archive up to another;
//   - an encrypted entry is refused, and so is an archive inside it;
//   - a damaged entry (its CRC differs) is refused;
//   - another archive format is named, not read.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

constexpr std::uint64_t kArchiveMaxFile = 512ULL << 20;    // the largest archive read
constexpr std::uint64_t kArchiveMaxInflated = 4ULL << 30;  // all its entries together
constexpr std::size_t kArchiveMaxEntries = 100000;

// What a file's first bytes show it to be, when an archive: "zip", or the
// words for a format that is not read ("a 7-Zip archive"); empty: none.
bool archive_is_zip(const std::vector<std::uint8_t>& bytes);
std::string archive_other_format(const std::vector<std::uint8_t>& bytes);

// One file in an archive: its name (a label), and its bytes or why they
// were not read.
struct ArchiveEntry {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string problem;  // not empty: the entry was refused
};

// Reads a zip archive's files in order: `wanted` says by name whether a
// file is read at all, `take` gets each one wanted (its bytes up to
// `entry_limit` after inflation, or its problem) and returns false to stop.
// False with `*problem` when the archive itself cannot be read.
bool archive_read_zip(const std::vector<std::uint8_t>& zip, std::uint64_t entry_limit,
                      const std::function<bool(const std::string& name)>& wanted,
                      const std::function<bool(ArchiveEntry& entry)>& take, std::string* problem);
