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
// An output file that is there already with other bytes (without --force).
constexpr int kExitExists = kExitUsage;
// Stopped by an interrupt (Ctrl-C, SIGTERM), after its clean-up: 128 + SIGINT.
constexpr int kExitInterrupted = 130;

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
    bool help = false;  // -h, --help
};

// A message on standard error, as "cartrw: ..." (with the help hint for a
// usage error); returns `status`.
int cli_say(int status, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same without the help hint, whatever the status.
int cli_refuse(int status, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The system's reason for the last failed call on the user's files, shown.
std::string cli_reason();

// Text from the user, the system, a cartridge or a DAT, for the terminal: the
// UTF-8 it is, with '?' for malformed bytes, control characters and the
// invisible format characters that can disguise text (text_shown).
std::string cli_shown(const std::string& text);
std::string cli_decimal(std::uint64_t value);

// The revision digits after the family tag, and a drive's place, for people.
std::string cli_revision_text();
std::string cli_drive_place(char letter);

// The drive letter --drive names (a letter or a mount point); 0, said as a
// usage error, when it names none.
char cli_drive_of(const Options& options);
// "no device found", with where the scan looked and what to do; kExitFailed.
int cli_no_device();
// True when a device other than the one started answers on another drive.
bool cli_several_devices();

// Finds and starts the device; on failure says why. `*family` is the row
// (null for a device in its bootloader, when `allow_boot`).
int cli_start_device(const Options& options, const FamilyRow** family, bool allow_boot);

// Says why a transfer stopped; kExitOk when it did not. `writing`: the
// device was being written (it took bytes) rather than read (it gave them).
// A device that stopped answering is said to be gone; an interrupt gives
// kExitInterrupted (a write's caller says how far it got instead).
int cli_transfer_failure(const TransferReport& report, const char* what, bool writing = false);

// The output rules of read and dump: "-" is standard output, never a
// terminal; anything else must be a regular file or nothing (a folder is
// named as one), and a file that is there is refused unless `force`.
int cli_check_output(const std::string& path, bool force);

// Where a file's bytes go until they are whole: a new file beside the
// output under a name of its own, renamed over it at the end.
struct OutputFile {
    std::string path;       // the output's own name
    std::string temporary;  // the new file's
    HostFile file = kHostNoFile;
    std::string failure;  // why a write failed (the system's reason)
};

// Creates the new file beside `path`; says why when it cannot ("cannot
// create 'x': Permission denied"). With `needed` not 0, also refuses (and
// removes the file) when the file system is known to have less room.
int cli_output_open(const std::string& path, std::uint64_t needed, OutputFile* out);
// Appends bytes; false (with the reason kept) when that failed.
bool cli_output_write(OutputFile& out, const void* bytes, std::size_t count);
// Makes the file durable and renames it to `out.path` (replacing a file
// there only when `force`); on failure removes it and says why.
int cli_output_publish(OutputFile& out, bool force);
// Removes the new file (a failed or refused output).
void cli_output_discard(OutputFile& out);
// "cannot write 'x': REASON" for a failed write.
int cli_output_failure(const OutputFile& out);

// "SIZE bytes  CRC32 …  SHA-1 …\n", the line read and dump end with.
std::string cli_summary_line(std::uint64_t size, const Crc32& crc, Sha1& sha);
std::string cli_summary_line(std::uint64_t size, std::uint32_t crc, const char* sha1);

// `count` cartridge bytes from `address` into `buffer`, drawing `progress`
// (begun by the caller) when it is not null.
TransferReport cli_read_into(const FamilyRow& family, std::uint32_t address, std::uint8_t* buffer,
                             std::size_t count, Progress* progress = nullptr);

// A file of the user's (never a device file; "-" is standard input) into
// `*bytes`, whole, when it holds at most `limit` bytes.
enum class FileRead : std::uint8_t { kOk, kCannotRead, kTooBig, kFolder };
FileRead cli_read_file(const std::string& path, std::uint64_t limit,
                       std::vector<std::uint8_t>* bytes);
// Says why cli_read_file failed, for a file that may hold at most
// `limit_text` ("16 MiB"): "cannot read 'x': REASON", "'x' is a folder, not
// a file", "'x' is over 16 MiB"; kExitFailed.
int cli_read_failure(FileRead result, const std::string& path, const char* limit_text,
                     const char* too_big_reason = nullptr);
// A file's path for people: "standard input" for "-".
std::string cli_file_name(const std::string& path);

// The folder a path's file is in ("." for a bare name) and the path of a
// name in a folder.
std::string cli_folder_of(const std::string& path);
std::string cli_path_in(const std::string& folder, const std::string& name);

// A TransferSink progress callback whose context is a Progress.
void cli_show_progress(void* context, std::uint64_t done);
