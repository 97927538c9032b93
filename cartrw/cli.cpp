#include "cartrw/cli.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cartridge/text.h"
#include "cartrw/progress.h"
#include "device_link/device_files.h"
#include "device_link/startup.h"
#include "host/host.h"
#include "host/std_print.h"

namespace {

constexpr int kTemporaryAttempts = 100;

}  // namespace

// Messages on standard error, as "cartrw: ...".
int cli_say(int status, const char* format, ...) {
    char buffer[kPrintBufferSize];
    std::va_list arguments;
    va_start(arguments, format);
    const int length = format_print_buffer(buffer, format, arguments);
    va_end(arguments);
    host_error_text("cartrw: ", 8);
    host_error_text(buffer, static_cast<std::size_t>(length));
    host_error_text("\n", 1);
    if (status == kExitUsage)
        host_error_text("Try 'cartrw --help'.\n", 21);
    return status;
}

std::string cli_shown(const std::string& text) {
    return text_shown(text);
}

std::string cli_decimal(std::uint64_t value) {
    return std::to_string(value);
}

namespace {

// The letter a --drive value names: "E", "e:", "E:\", or the mount point of
// a drive (Linux). 0 when it names none.
char drive_letter_of(const std::string& name) {
    const char first = name.empty() ? '\0' : static_cast<char>(name[0] & ~0x20);
    const bool letter_only = name.size() == 1 || name == std::string(1, name[0]) + ":" ||
                             name == std::string(1, name[0]) + ":\\";
    if (first >= 'A' && first <= 'Z' && letter_only)
        return first;
    return name.empty() ? '\0' : host_drive_at(name.c_str());
}

bool identity_is_blank() {
    for (std::size_t i = 0; i < kIdentitySize; ++i) {
        if (g_device_identity.bytes[i] != 0)
            return false;
    }
    return true;
}

}  // namespace

// The revision digits after the family tag, for people.
std::string cli_revision_text() {
    const char* text = identity_display_text();
    return std::strlen(text) > kFamilyTagSize ? text + kFamilyTagSize : "";
}

std::string cli_drive_place(char letter) {
    const std::string where = host_drive_location(letter);
    return where.empty() ? std::string(1, letter) + ":" : cli_shown(where);
}

// Finds and starts the device; on failure says why. `*family` is the row.
int cli_start_device(const Options& options, const FamilyRow** family, bool allow_boot) {
    char letter = 0;
    if (options.has_drive) {
        letter = drive_letter_of(options.drive);
        if (letter == 0)
            return cli_say(kExitUsage, "'%s' is not a drive", cli_shown(options.drive).c_str());
    }
    // "Init ... OK" is a status line: standard output may be carrying data.
    startup_reset();
    host_print_to_error(true);
    const int started = device_startup(letter, options.fc ? 1 : 0);
    host_print_to_error(false);
    *family = recognise_family(g_device_identity);
    if (started != 0 && *family != nullptr)
        return kExitOk;
    *family = nullptr;
    if (identity_is_blank()) {
        if (letter != 0)
            return cli_say(kExitFailed, "no device on %c: (%s)", letter,
                           cli_shown(options.drive).c_str());
        return cli_say(kExitFailed, "no device found");
    }
    if (identity_is_bootloader(g_device_identity)) {
        if (allow_boot)
            return kExitOk;
        return cli_say(kExitFailed,
                       "the device on %c: is in its bootloader: run cartfw to finish its update",
                       g_drive_letter);
    }
    return cli_say(kExitFailed, "the device on %c: is not supported (identity '%s')",
                   g_drive_letter, identity_display_text());
}

void cli_show_progress(void* context, std::uint64_t done) {
    progress_update(*static_cast<Progress*>(context), done);
}

int cli_transfer_failure(const TransferReport& report, const char* what) {
    switch (report.result) {
        case TransferResult::kDeviceFailed:
            return cli_say(kExitFailed, "%s failed at 0x%X: the device took %s of %s bytes", what,
                           report.failed_address, cli_decimal(report.delivered).c_str(),
                           cli_decimal(report.asked).c_str());
        case TransferResult::kOutputFailed:
            return cli_say(kExitFailed, "%s failed: the output could not be written", what);
        case TransferResult::kInterrupted:
            return cli_say(kExitFailed, "%s interrupted", what);
        default:
            return kExitOk;
    }
}

// A new file beside `path` for the bytes, under a name of its own.
HostFile cli_create_temporary(const std::string& path, std::string* temporary) {
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        *temporary = path + ".part" + (attempt == 0 ? "" : std::to_string(attempt));
        const HostFile file = host_create_new(temporary->c_str());
        if (file != kHostNoFile)
            return file;
    }
    return kHostNoFile;
}

int cli_check_output(const std::string& path, bool force, int status_if_exists) {
    if (path == "-")
        return host_is_terminal(1)
                   ? cli_say(kExitUsage,
                             "cartridge bytes are not written to a terminal: give -o FILE")
                   : kExitOk;
    const HostPathKind there = host_path_kind(path.c_str());
    if (there == HostPathKind::kOther)
        return cli_say(kExitUsage, "'%s' is not a regular file (for a device or a pipe use -o -)",
                       cli_shown(path).c_str());
    if (there == HostPathKind::kFile && !force)
        return cli_say(status_if_exists, "'%s' exists (--force replaces it)",
                       cli_shown(path).c_str());
    return kExitOk;
}

int cli_publish(HostFile file, const std::string& temporary, const std::string& path, bool force,
                bool written) {
    const bool finished = host_file_finish(file);
    if (written && finished && host_rename(temporary.c_str(), path.c_str(), force))
        return kExitOk;
    host_remove(temporary.c_str());
    return cli_say(kExitFailed, "cannot write '%s'%s", cli_shown(path).c_str(),
                   written && finished && host_path_kind(path.c_str()) != HostPathKind::kNone
                       ? ": it appeared meanwhile"
                       : "");
}

FileRead cli_read_file(const std::string& path, std::uint64_t limit,
                       std::vector<std::uint8_t>* bytes) {
    bytes->clear();
    std::FILE* file = host_open_user_file(path.c_str());
    if (file == nullptr)
        return FileRead::kCannotRead;
    // A file that tells its size is read in one go (and refused at once when
    // too big); a pipe or a device is read until it ends or passes the limit.
    std::size_t room = 65536;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long end = std::ftell(file);
        if (end >= 0 && static_cast<std::uint64_t>(end) > limit) {
            std::fclose(file);
            return FileRead::kTooBig;
        }
        if (end >= 0)
            room = static_cast<std::size_t>(end) + 1;  // one more shows the end
        std::rewind(file);
    }
    const std::size_t most = static_cast<std::size_t>(limit) + 1;
    FileRead result = FileRead::kOk;
    std::size_t used = 0;
    bytes->resize(std::min(room, most));
    for (;;) {
        if (used == bytes->size()) {
            if (used == most) {
                result = FileRead::kTooBig;  // read no further: the file may never end
                break;
            }
            bytes->resize(std::min(used * 2, most));
        }
        const std::size_t got = std::fread(bytes->data() + used, 1, bytes->size() - used, file);
        used += got;
        if (got == 0) {
            if (std::ferror(file) != 0)
                result = FileRead::kCannotRead;
            break;
        }
    }
    std::fclose(file);
    bytes->resize(result == FileRead::kOk ? used : 0);
    return result;
}

std::string cli_summary_line(std::uint64_t size, std::uint32_t crc, const char* sha1) {
    char line[160];
    std::snprintf(line, sizeof line, "%s bytes  CRC32 %08x  SHA-1 %s\n", cli_decimal(size).c_str(),
                  crc, sha1);
    return line;
}

std::string cli_summary_line(std::uint64_t size, const Crc32& crc, Sha1& sha) {
    char digest[41];
    sha1_final(sha, digest);
    return cli_summary_line(size, crc32_final(crc), digest);
}

namespace {

struct BufferFill {
    std::uint8_t* at;
    Progress* progress;
};

bool fill_buffer(void* context, const std::uint8_t* bytes, std::size_t count) {
    BufferFill& fill = *static_cast<BufferFill*>(context);
    std::memcpy(fill.at, bytes, count);
    fill.at += count;
    return true;
}

void fill_progress(void* context, std::uint64_t done) {
    BufferFill& fill = *static_cast<BufferFill*>(context);
    if (fill.progress != nullptr)
        progress_update(*fill.progress, done);
}

}  // namespace

TransferReport cli_read_into(const FamilyRow& family, std::uint32_t address, std::uint8_t* buffer,
                             std::size_t count, Progress* progress) {
    BufferFill fill{buffer, progress};
    TransferSink sink;
    sink.take = fill_buffer;
    sink.progress = fill_progress;
    sink.context = &fill;
    return read_cartridge(family, address, count, sink);
}
