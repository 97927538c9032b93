// What the cartrw commands share: their options, messages, device start-up,
// transfer reports and output files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cartridge/digest.h"
#include "cartrw/cartridge_io.h"
#include "host/host.h"

struct Progress;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitChecksum = 3;  // dump: written, but the cartridge's own checksum differs

struct Options {
    std::vector<std::string> operands;  // the command first
    std::string output;
    bool has_output = false;
    bool force = false;
    bool verify = true;
    std::string drive;
    bool has_drive = false;
    bool fc = false;
    std::string size;  // dump: --size
    bool has_size = false;
    std::string passes;  // dump: --passes
    bool has_passes = false;
    std::vector<std::string> dats;  // dump, check: every --dat
    bool rename = false;            // dump: --rename
    std::string family;             // check: --family
    bool has_family = false;
};

// A message on standard error, as "cartrw: ..." (with the help hint for a
// usage error); returns `status`.
int cli_say(int status, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Text from the user, the system, a cartridge or a DAT, for the terminal: the
// UTF-8 it is, with '?' for malformed bytes, control characters and the
// invisible format characters that can disguise text (text_shown).
std::string cli_shown(const std::string& text);
std::string cli_decimal(std::uint64_t value);

// The revision digits after the family tag, and a drive's place, for people.
std::string cli_revision_text();
std::string cli_drive_place(char letter);

// Finds and starts the device; on failure says why. `*family` is the row
// (null for a device in its bootloader, when `allow_boot`).
int cli_start_device(const Options& options, const FamilyRow** family, bool allow_boot);

// Says why a transfer stopped; kExitOk when it did not.
int cli_transfer_failure(const TransferReport& report, const char* what);

// The output rules of read and dump: "-" is standard output, never a
// terminal; anything else must be a regular file or nothing, and a file
// that is there is refused (with `status_if_exists`) unless `force`.
int cli_check_output(const std::string& path, bool force, int status_if_exists);

// A new file beside `path` for the bytes, under a name of its own.
HostFile cli_create_temporary(const std::string& path, std::string* temporary);

// Closes the new file and renames it to `path`; when that fails, or the
// bytes were not all `written`, removes it and says why.
int cli_publish(HostFile file, const std::string& temporary, const std::string& path, bool force,
                bool written);

// "SIZE bytes  CRC32 …  SHA-1 …\n", the line read and dump end with.
std::string cli_summary_line(std::uint64_t size, const Crc32& crc, Sha1& sha);
std::string cli_summary_line(std::uint64_t size, std::uint32_t crc, const char* sha1);

// `count` cartridge bytes from `address` into `buffer`, drawing `progress`
// (begun by the caller) when it is not null.
TransferReport cli_read_into(const FamilyRow& family, std::uint32_t address, std::uint8_t* buffer,
                             std::size_t count, Progress* progress = nullptr);

// A file of the user's (never a device file) into `*bytes`, whole, when it
// holds at most `limit` bytes.
enum class FileRead : std::uint8_t { kOk, kCannotRead, kTooBig };
FileRead cli_read_file(const std::string& path, std::uint64_t limit,
                       std::vector<std::uint8_t>* bytes);

// A TransferSink progress callback whose context is a Progress.
void cli_show_progress(void* context, std::uint64_t done);
