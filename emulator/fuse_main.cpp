// cartfw-emu: the device emulator as a drive. Mounts a folder presenting
// "CMD.CMD", "K-PORTAL.DMP" and "DUMP.ROM" backed by the emulator library,
// with direct I/O on every file so that no read is answered from a cache and
// each command-file write is processed before the write returns (or, on a
// write-caching drive, when the host syncs it).
#define FUSE_USE_VERSION 31

#include <fcntl.h>
#include <fuse.h>
#include <getopt.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cartfw_version.h"
#include "data/firmware_image.h"
#include "emulator/emulator.h"
#include "emulator/emulator_state.h"

namespace {

// The one emulated drive behind the mount. `logged_events` and `logged_commands` count how many of
// the device's events and commands have already been written to `log`. Every callback that touches
// the device takes `lock` first.
struct EmuDrive {
    EmuDevice device;
    std::string state_path;
    std::FILE* log = nullptr;
    std::size_t logged_events = 0;
    std::size_t logged_commands = 0;
    long read_delay_ms = 0;  // each read of "DUMP.ROM" waits this long first
    bool owned = false;      // files owned by `uid`:`gid`
    uid_t uid = 0;
    gid_t gid = 0;
    std::string cartridge;  // --cartridge's FILE[@ADDRESS]: read again on SIGUSR1
    std::mutex lock;
};

// Global because fuse_main is given no private data, so the callbacks and signal handlers reach
// the drive through this.
EmuDrive g_drive;

// A stop asked for by SIGTERM, SIGINT or SIGHUP, and the loop it ends.
volatile std::sig_atomic_t g_stop_signal = 0;
// SIGUSR1: another cartridge was put in (the FILE read again), taken at the
// next open.
volatile std::sig_atomic_t g_swap_signal = 0;

// Declared ahead because take_swap, below, reads the cartridge file again with it.
bool load_cartridge(const char* text, EmuConfig* config, std::string* problem);

// The cartridge swapped, the reader staying where it is: the new one's
// bytes, none of the old one's writes.
void take_swap() {
    // Runs under the lock from open_file. The flag is cleared before the file is read, so a failed
    // read is tried again only on another SIGUSR1. Loading goes into a copy of the config, so a
    // failure leaves the current cartridge in place. Only the image and its address change:
    // rom_base and the mapper bank stay as they are.
    if (g_swap_signal == 0 || g_drive.cartridge.empty())
        return;
    g_swap_signal = 0;
    EmuConfig config = g_drive.device.config;
    std::string problem;
    if (!load_cartridge(g_drive.cartridge.c_str(), &config, &problem)) {
        std::fprintf(stderr, "cartfw-emu: the swapped cartridge cannot be read: %s\n",
                     problem.c_str());
        return;
    }
    g_drive.device.config.cartridge = std::move(config.cartridge);
    g_drive.device.config.cartridge_address = config.cartridge_address;
    // Bytes written to the old cartridge are forgotten.
    g_drive.device.cartridge.clear();
}
// Set by emu_init_op so that stop_on_signal can end the loop. Null until the loop has started.
fuse* volatile g_fuse = nullptr;

// Writes every event, then every command, not yet written, so within one callback all its exchange
// lines come before the command lines it caused.
void flush_log() {
    EmuDevice& device = g_drive.device;
    if (g_drive.log != nullptr) {
        for (; g_drive.logged_events < device.events.size(); ++g_drive.logged_events) {
            std::fprintf(g_drive.log, "%s\n",
                         emu_event_json(device.events[g_drive.logged_events]).c_str());
        }
        for (; g_drive.logged_commands < device.commands.size(); ++g_drive.logged_commands) {
            std::fprintf(g_drive.log, "%s\n",
                         emu_command_json(device.commands[g_drive.logged_commands]).c_str());
        }
        std::fflush(g_drive.log);
    }
    // Nothing else needs them; keep memory flat over long sessions.
    device.events.clear();
    device.commands.clear();
    g_drive.logged_events = 0;
    g_drive.logged_commands = 0;
}

// Paths arrive as "/NAME". The name after the slash is resolved by emu_file_from_name, and
// anything not starting with a slash is no file.
EmuFile file_of(const char* path) {
    if (path[0] != '/')
        return EmuFile::kNone;
    return emu_file_from_name(path + 1);
}

// The size is asked of the emulator on each call, and attr_timeout is 0, so the reply file's and
// command file's sizes are never stale. Without --owner, uid and gid stay 0 from the memset.
int emu_getattr(const char* path, struct stat* st, fuse_file_info*) {
    std::lock_guard<std::mutex> hold(g_drive.lock);
    std::memset(st, 0, sizeof *st);
    if (g_drive.owned) {
        st->st_uid = g_drive.uid;
        st->st_gid = g_drive.gid;
    }
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    const EmuFile file = file_of(path);
    if (file == EmuFile::kNone)
        return -ENOENT;
    // Only the command file is writable. The reply and data files are read-only to everyone.
    st->st_mode = S_IFREG | (file == EmuFile::kCommand ? 0644 : 0444);
    st->st_nlink = 1;
    st->st_size = static_cast<off_t>(emu_file_size(g_drive.device, file));
    return 0;
}

// Lists the three fixed names. It takes no lock because it touches no device state.
int emu_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
                fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0)
        return -ENOENT;
    fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    for (EmuFile file : {EmuFile::kCommand, EmuFile::kReply, EmuFile::kData}) {
        fill(buffer, emu_file_name(file), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    }
    return 0;
}

// Shared by open and create. A pending cartridge swap is taken first so that the new cartridge
// answers from this exchange on.
int open_file(const char* path, fuse_file_info* info) {
    std::lock_guard<std::mutex> hold(g_drive.lock);
    take_swap();
    const EmuFile file = file_of(path);
    if (file == EmuFile::kNone)
        return -ENOENT;
    // O_WRONLY and O_RDWR both count as opening for writing.
    const bool write = (info->flags & O_ACCMODE) != O_RDONLY;
    // Only the command file can be written. Any write open of another file fails before the
    // emulator sees an exchange.
    if (write && file != EmuFile::kCommand)
        return -EACCES;
    // Synchronous or direct I/O writes through a write cache.
    const bool sync = (info->flags & (O_SYNC | O_DSYNC | O_DIRECT)) != 0;
    // emu_open counts the exchange and fails once the drive has vanished (or a vanish fault
    // starts).
    bool ok = emu_open(g_drive.device, file, write, sync);
    // The truncation is passed on only after a successful open, since a cached batch still waiting
    // is dropped by it and counted as lost.
    if (ok && write && (info->flags & O_TRUNC) != 0)
        ok = emu_truncate(g_drive.device, file);
    // The log is flushed before the error is returned, so a failed open is logged too.
    flush_log();
    if (!ok)
        return -EIO;
    // direct_io makes every read and write come here rather than being answered from the page
    // cache. fh carries the file so later callbacks need no path lookup.
    info->direct_io = 1;
    info->keep_cache = 0;
    info->fh = static_cast<std::uint64_t>(file);
    return 0;
}

int emu_open_op(const char* path, fuse_file_info* info) {
    return open_file(path, info);
}

// Creating any other name fails, so no new files can appear in the folder.
int emu_create(const char* path, mode_t, fuse_file_info* info) {
    if (file_of(path) != EmuFile::kCommand)
        return -EACCES;
    return open_file(path, info);
}

// Only truncation to 0 reaches the emulator. Any other size is accepted and changes nothing. A
// vanished drive answers EIO.
int emu_truncate(const char* path, off_t size, fuse_file_info*) {
    std::lock_guard<std::mutex> hold(g_drive.lock);
    if (file_of(path) != EmuFile::kCommand)
        return -EACCES;
    if (g_drive.device.vanished)
        return -EIO;
    if (size == 0)
        emu_truncate(g_drive.device, EmuFile::kCommand);
    return 0;
}

// Does nothing without --state. A failed save is not reported.
void save_state() {
    if (!g_drive.state_path.empty())
        emu_save_state(g_drive.device, g_drive.state_path);
}

// A device that left the bus on its reboot takes its mount with it: the loop
// ends once this request is answered, so the host's next call on the drive
// (a flush, a close) fails as it does when a real device drops off USB. The
// state is saved on the way.
void leave_if_gone() {
    // `left` is set by the emulator when a rebooting device leaves the bus. fuse_exit ends the
    // loop after the current request has been answered.
    if (g_drive.device.left) {
        save_state();
        fuse_exit(fuse_get_context()->fuse);
    }
}

// A cached command batch is processed here, so the log and state are written after it, and the
// batch may be a reboot that takes the drive off the bus.
int emu_fsync(const char*, int, fuse_file_info* info) {
    std::lock_guard<std::mutex> hold(g_drive.lock);
    const bool ok = emu_sync(g_drive.device, static_cast<EmuFile>(info->fh));
    flush_log();
    save_state();
    leave_if_gone();
    return ok ? 0 : -EIO;
}

// The delay comes before the lock is taken. With the single-threaded loop (-s), other requests
// still wait.
int emu_read_op(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* info) {
    // A slow cartridge bus. The loop is single-threaded: the whole drive waits,
    // as it does behind a real device busy reading.
    if (static_cast<EmuFile>(info->fh) == EmuFile::kData && g_drive.read_delay_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(g_drive.read_delay_ms));
    std::lock_guard<std::mutex> hold(g_drive.lock);
    const long got =
        emu_read(g_drive.device, static_cast<EmuFile>(info->fh), static_cast<std::uint64_t>(offset),
                 reinterpret_cast<std::uint8_t*>(buffer), size);
    flush_log();
    // The byte count fits an int because FUSE limits the size of one read request.
    return got < 0 ? -EIO : static_cast<int>(got);
}

// The offset is ignored: the emulator takes each write as one batch, whatever its position. State
// is saved after each write that is accepted, so flash and cartridge changes reach the state file
// before the host sees the write complete.
int emu_write_op(const char*, const char* buffer, size_t size, off_t, fuse_file_info* info) {
    std::lock_guard<std::mutex> hold(g_drive.lock);
    const long done = emu_write(g_drive.device, static_cast<EmuFile>(info->fh),
                                reinterpret_cast<const std::uint8_t*>(buffer), size);
    flush_log();
    if (done >= 0)
        save_state();
    leave_if_gone();
    return done < 0 ? -EIO : static_cast<int>(done);
}

// Closing the command file is when a device set to leave after close goes away.
int emu_release(const char*, fuse_file_info* info) {
    std::lock_guard<std::mutex> hold(g_drive.lock);
    emu_close(g_drive.device, static_cast<EmuFile>(info->fh));
    flush_log();
    leave_if_gone();
    return 0;
}

// Turns off the kernel's data, attribute, entry and negative caches, so every size and lookup is
// asked of the emulator. It records the FUSE handle for the signal handler. A stop signal that
// came before the loop existed (g_fuse still null) ends the loop now.
void* emu_init_op(fuse_conn_info*, fuse_config* config) {
    config->direct_io = 1;
    config->kernel_cache = 0;
    config->attr_timeout = 0;
    config->entry_timeout = 0;
    config->negative_timeout = 0;
    g_fuse = fuse_get_context()->fuse;
    if (g_stop_signal != 0)
        fuse_exit(g_fuse);
    return nullptr;
}

// Ends the loop as an unmount does: the mount is removed and the state saved
// on the way out, and the exit status is 0. (FUSE's own handlers end the loop
// too, but report a stop by signal as a failure.)
void stop_on_signal(int signal_number) {
    // Recorded so that main reports the stop as clean, and so that emu_init_op can end a loop
    // started after the signal.
    g_stop_signal = signal_number;
    if (g_fuse != nullptr)
        fuse_exit(g_fuse);
}

void install_stop_handlers() {
    struct sigaction action = {};
    action.sa_handler = stop_on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the read of the FUSE device must end
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal_number, &action, nullptr);
    // The swap handler only sets a flag, and SA_RESTART lets any call it interrupts go on. The
    // swap itself waits for the next open, under the lock.
    struct sigaction swap = {};
    // A lambda without captures converts to the plain function pointer sigaction needs.
    swap.sa_handler = [](int) { g_swap_signal = 1; };
    sigemptyset(&swap.sa_mask);
    swap.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &swap, nullptr);
}

// Runs once the loop ends, whether by unmount, stop signal or the device leaving the bus. Syncing
// here means a batch still in the write cache is processed rather than lost. Only then are the log
// flushed and the state saved.
void emu_destroy(void*) {
    std::lock_guard<std::mutex> hold(g_drive.lock);
    // Unmounting writes back whatever a write cache still holds.
    if (!g_drive.device.cached_batch.empty())
        emu_sync(g_drive.device, EmuFile::kCommand);
    flush_log();
    save_state();
    if (g_drive.log != nullptr)
        std::fclose(g_drive.log);
    g_drive.log = nullptr;
}

// Printed by --help. Its ranges (revision digits, bytes 00 to FF, read delay up to 10000, block 0
// to 19) are the ones the parsers below enforce.
const char kUsage[] =
    "Usage: cartfw-emu [OPTION]... MOUNTPOINT [-- FUSE-OPTION...]\n"
    "Mount an emulated cartridge reader/writer at MOUNTPOINT, an existing folder.\n"
    "\n"
    "The device:\n"
    "  --family=NAME               GB, N64, SFC, FC2, NES (default) or PCE\n"
    "  --revision=DIGITS           application firmware revision, 1 to 4 digits\n"
    "                              (default 302)\n"
    "  --new-revision=DIGITS       revision reported once the flash is right\n"
    "                              (default 305)\n"
    "  --bootloader                start in the bootloader\n"
    "  --serial=HEX                the 8-byte serial number, 16 hex digits\n"
    "  --misc=HEX                  MISC byte of the FC/NES header report, 00 to FF\n"
    "                              (default 0A)\n"
    "  --cartridge=FILE[@ADDRESS]  the cartridge holds FILE's bytes from ADDRESS\n"
    "                              (decimal or 0x hex, default 0); up to 64 MiB\n"
    "  --us-card                   PCE: a US card, whose data lines are wired in\n"
    "                              reverse bit order (FILE as DAT files list it)\n"
    "  --board=NAME                PCE: what the card holds besides its ROM: plain\n"
    "                              (default); system-card (192 KiB of RAM at\n"
    "                              0xD0000); populous (32 KiB of RAM at 0x80000);\n"
    "                              sf2 (the Street Fighter II mapper: a write to\n"
    "                              0x1FF0-0x1FF3 puts bank 0-3 of FILE's last\n"
    "                              2 MiB at 0x80000)\n"
    "  --state=FILE                keep flash, boot flag and cartridge memory in FILE\n"
    "                              across unmount and mount\n"
    "  --log=FILE                  append every exchange and decoded command to FILE,\n"
    "                              one JSON object a line\n"
    "\n"
    "Faults (N counts exchanges, an exchange being one open of a file: the first N\n"
    "exchanges work, the fault starts with exchange N+1, so 0 means from the first):\n"
    "  --vanish-after=N            the drive vanishes\n"
    "  --unreadable-reply-after=N  replies cannot be read\n"
    "  --never-verify=BLOCK        writes to flash block BLOCK (0 to 19) are lost\n"
    "  --fail-operation=HEX        command writes whose first sector has this\n"
    "                              operation (00 to FF) fail\n"
    "  --flaky=N                   a dirty contact: of the cartridge bytes read,\n"
    "                              counted across reads, every Nth (1 or more)\n"
    "                              comes back with one bit flipped\n"
    "\n"
    "The drive:\n"
    "  --write-cache               a drive mounted without sync: a command write\n"
    "                              reaches the device only once the host syncs it\n"
    "  --leave-on-reboot=WHEN      leave the mount when the device reboots, the state\n"
    "                              saved: 'close' once the host has closed the\n"
    "                              command file, 'now' as it takes the command\n"
    "                              (before the host's flush and close return)\n"
    "  --empty-command-file        CMD.CMD always reports a size of 0 bytes\n"
    "  --read-delay=MS             every read of DUMP.ROM waits MS milliseconds\n"
    "                              (0 to 10000) first: a slow cartridge\n"
    "  --owner=UID:GID             files owned by UID:GID, and other users may use\n"
    "                              the mount\n"
    "  -f, --foreground            stay in the foreground\n"
    "  -h, --help                  show this help and exit\n"
    "      --version               show the version and exit\n"
    "\n"
    "Relative FILE names are taken from the folder cartfw-emu is started in.\n"
    "Stops cleanly, saving the state and leaving the mount, on unmount\n"
    "(fusermount3 -u MOUNTPOINT), SIGTERM or SIGINT. SIGUSR1 reads the cartridge\n"
    "FILE again: another cartridge put in, the reader staying plugged in (what was\n"
    "written to the one before is forgotten). Exit status: 0 when it stopped\n"
    "cleanly, 1 when mounting failed, 2 for a bad option.\n";

// The name is matched without regard to case, so "n64" and "N64" are the same family.
bool parse_family(const char* name, EmuFamily* family) {
    static const struct {
        const char* name;
        EmuFamily family;
    } kNames[] = {{"GB", EmuFamily::kGb},   {"N64", EmuFamily::kN64}, {"SFC", EmuFamily::kSfc},
                  {"FC2", EmuFamily::kFc2}, {"NES", EmuFamily::kNes}, {"PCE", EmuFamily::kPce}};
    for (const auto& entry : kNames) {
        if (strcasecmp(name, entry.name) == 0) {
            *family = entry.family;
            return true;
        }
    }
    return false;
}

// Exactly 16 characters, read as eight hex pairs in order: "0011223344556677" gives bytes 0x00,
// 0x11, ... 0x77.
bool parse_serial(const char* text, std::array<std::uint8_t, 8>* serial) {
    if (std::strlen(text) != 16)
        return false;
    for (int i = 0; i < 8; ++i) {
        unsigned value = 0;
        if (std::sscanf(text + 2 * i, "%2x", &value) != 1)
            return false;
        (*serial)[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
    }
    return true;
}

// Exit status 2 marks a bad option, as the usage text states.
int fail(const char* message, const char* value) {
    std::fprintf(stderr, "cartfw-emu: %s '%s'\nTry 'cartfw-emu --help'.\n", message, value);
    return 2;
}

// "cartfw-emu: invalid value 'x' for --vanish-after (a count of exchanges, 0 or more)"
int bad_value(const char* option, const char* value, const char* expected) {
    std::fprintf(stderr, "cartfw-emu: invalid value '%s' for --%s (%s)\nTry 'cartfw-emu --help'.\n",
                 value, option, expected);
    return 2;
}

// A whole number in `base` (16 also takes a "0x" prefix): digits only, no
// sign or space, at most `max`.
bool parse_number(const char* text, int base, long max, long* value) {
    // The "0x" prefix is stripped only in base 16. A text that is empty after it fails (text ==
    // end). Parsing into an unsigned type rejects a minus sign, and a trailing character fails the
    // stop != end test. With base 16 and max 0xFF, "0x1F" gives 31, while "100" is 256 and fails.
    if (base == 16 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text += 2;
    const char* end = text + std::strlen(text);
    unsigned long result = 0;
    const auto [stop, error] = std::from_chars(text, end, result, base);
    if (text == end || error != std::errc() || stop != end ||
        result > static_cast<unsigned long>(max))
        return false;
    *value = static_cast<long>(result);
    return true;
}

// The revision follows the 12-byte family tag in the 16-byte identity.
bool parse_revision(const char* text) {
    // At most four characters, all decimal digits. The text is then kept as typed, so "0302" stays
    // four characters long.
    long unused = 0;
    return std::strlen(text) <= 4 && parse_number(text, 10, 9999, &unused);
}

// The daemon works from "/": keep the folder the user meant.
std::string absolute_path(const char* path) {
    // When the path cannot be made absolute, it is kept as given.
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? std::string(path) : absolute.string();
}

// The cap for every count-of-exchanges or count-of-bytes option.
constexpr long kMaxCount = 1000000000L;
constexpr std::uintmax_t kMaxCartridge = 64U << 20;

// "FILE[@ADDRESS]": the cartridge image and where it starts.
bool load_cartridge(const char* text, EmuConfig* config, std::string* problem) {
    std::string file = text;
    long address = 0;
    const std::size_t at = file.rfind('@');
    if (at != std::string::npos) {
        const std::string where = file.substr(at + 1);
        const char* digits = where.c_str();
        const bool hex =
            where.size() > 2 && where[0] == '0' && (where[1] == 'x' || where[1] == 'X');
        if (!parse_number(digits, hex ? 16 : 10, 0xFFFFFFFFL, &address)) {
            *problem = "an ADDRESS in decimal or 0x hex, less than 2^32";
            return false;
        }
        file.resize(at);
    }
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    // file_size fails for a missing file, and the regular-file check also turns away anything else
    // that reports a size.
    if (error || !std::filesystem::is_regular_file(file, error)) {
        *problem = "a readable regular FILE";
        return false;
    }
    if (size > kMaxCartridge || static_cast<std::uintmax_t>(address) + size > 0x100000000ULL) {
        *problem = "at most 64 MiB, not reaching past address 2^32";
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    // The image is resized before reading, so on a failed read `config->cartridge` is already
    // changed while the address is not. Callers pass a copy (take_swap) or exit (main).
    config->cartridge.resize(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(config->cartridge.data()), static_cast<std::streamsize>(size));
    if (!in) {
        *problem = "a readable regular FILE";
        return false;
    }
    config->cartridge_address = static_cast<std::uint32_t>(address);
    return true;
}

}  // namespace

// Parses the options into the config, the faults and the drive. It checks the mount point, builds
// the device, restores saved state, opens the log and hands control to the FUSE loop until it
// ends.
int main(int argc, char** argv) {
    // Long-option codes start at 256 so that they cannot collide with the short options 'f' and
    // 'h'.
    enum {
        kFamily = 256,
        kRevision,
        kNewRevision,
        kBootloader,
        kSerial,
        kMisc,
        kState,
        kLog,
        kVanish,
        kNeverVerify,
        kUnreadable,
        kFailOperation,
        kFlaky,
        kWriteCache,
        kLeaveOnReboot,
        kEmptyCommandFile,
        kReadDelay,
        kOwner,
        kCartridge,
        kUsCard,
        kBoard,
        kVersion
    };
    static const option kOptions[] = {
        {"family", required_argument, nullptr, kFamily},
        {"revision", required_argument, nullptr, kRevision},
        {"new-revision", required_argument, nullptr, kNewRevision},
        {"bootloader", no_argument, nullptr, kBootloader},
        {"serial", required_argument, nullptr, kSerial},
        {"misc", required_argument, nullptr, kMisc},
        {"state", required_argument, nullptr, kState},
        {"log", required_argument, nullptr, kLog},
        {"vanish-after", required_argument, nullptr, kVanish},
        {"never-verify", required_argument, nullptr, kNeverVerify},
        {"unreadable-reply-after", required_argument, nullptr, kUnreadable},
        {"fail-operation", required_argument, nullptr, kFailOperation},
        {"flaky", required_argument, nullptr, kFlaky},
        {"write-cache", no_argument, nullptr, kWriteCache},
        {"leave-on-reboot", required_argument, nullptr, kLeaveOnReboot},
        {"empty-command-file", no_argument, nullptr, kEmptyCommandFile},
        {"read-delay", required_argument, nullptr, kReadDelay},
        {"owner", required_argument, nullptr, kOwner},
        {"cartridge", required_argument, nullptr, kCartridge},
        {"us-card", no_argument, nullptr, kUsCard},
        {"board", required_argument, nullptr, kBoard},
        {"foreground", no_argument, nullptr, 'f'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersion},
        {nullptr, 0, nullptr, 0},
    };
    EmuConfig config;
    // The built-in reference firmware: the application reports the new revision only when the
    // flash equals it.
    config.firmware.assign(g_firmware.image, g_firmware.image + kFirmwareImageSize);
    EmuFaults faults;
    std::string log_path;
    bool foreground = false;
    int choice = 0;
    // The leading '+' stops option parsing at the first non-option, so MOUNTPOINT and everything
    // after it is left for FUSE.
    while ((choice = getopt_long(argc, argv, "+fh", kOptions, nullptr)) != -1) {
        switch (choice) {
            case kFamily:
                if (!parse_family(optarg, &config.family))
                    return fail("unknown family", optarg);
                break;
            case kRevision:
                if (!parse_revision(optarg))
                    return bad_value("revision", optarg, "1 to 4 decimal digits");
                config.revision = optarg;
                break;
            case kNewRevision:
                if (!parse_revision(optarg))
                    return bad_value("new-revision", optarg, "1 to 4 decimal digits");
                config.new_revision = optarg;
                break;
            case kBootloader:
                config.bootloader = true;
                break;
            case kSerial:
                if (!parse_serial(optarg, &config.serial))
                    return fail("bad serial", optarg);
                break;
            case kMisc: {
                long misc = 0;
                if (!parse_number(optarg, 16, 0xFF, &misc))
                    return bad_value("misc", optarg, "a byte in hex, 00 to FF");
                config.misc = static_cast<std::uint8_t>(misc);
                break;
            }
            case kCartridge: {
                std::string expected;
                if (!load_cartridge(optarg, &config, &expected))
                    return bad_value("cartridge", optarg, expected.c_str());
                // Read again later, when the mount may have left this folder.
                g_drive.cartridge = optarg;
                // A relative FILE is joined to the current folder, because SIGUSR1 reads it again
                // once the daemon runs from "/". If getcwd fails, the path is kept as typed.
                if (optarg[0] != '/') {
                    char* here = getcwd(nullptr, 0);
                    if (here != nullptr)
                        g_drive.cartridge = std::string(here) + "/" + optarg;
                    std::free(here);
                }
                break;
            }
            case kUsCard:
                config.us_card = true;
                break;
            case kBoard:
                if (!emu_board_from_name(optarg, &config.board))
                    return bad_value("board", optarg, "plain, system-card, populous or sf2");
                break;
            case kState:
                g_drive.state_path = absolute_path(optarg);
                break;
            case kLog:
                log_path = absolute_path(optarg);
                break;
            case kVanish:
                if (!parse_number(optarg, 10, kMaxCount, &faults.vanish_after))
                    return bad_value("vanish-after", optarg, "a count of exchanges, 0 or more");
                break;
            case kNeverVerify: {
                long block = 0;
                // The upper bound is one less than kFirmwareBlockCount, and the message quotes it
                // as 0 to 19.
                if (!parse_number(optarg, 10, static_cast<long>(kFirmwareBlockCount) - 1, &block))
                    return bad_value("never-verify", optarg, "a flash block, 0 to 19");
                faults.never_verify_block = static_cast<int>(block);
                break;
            }
            case kUnreadable:
                if (!parse_number(optarg, 10, kMaxCount, &faults.reply_unreadable_after))
                    return bad_value("unreadable-reply-after", optarg,
                                     "a count of exchanges, 0 or more");
                break;
            case kFailOperation: {
                long operation = 0;
                if (!parse_number(optarg, 16, 0xFF, &operation))
                    return bad_value("fail-operation", optarg, "a byte in hex, 00 to FF");
                faults.fail_operation = static_cast<int>(operation);
                break;
            }
            case kFlaky:
                // Zero is refused because a flaky_every of 0 means no flipped bits.
                if (!parse_number(optarg, 10, kMaxCount, &faults.flaky_every) ||
                    faults.flaky_every == 0)
                    return bad_value("flaky", optarg, "a count of bytes, 1 or more");
                break;
            case kWriteCache:
                config.write_cache = true;
                break;
            case kLeaveOnReboot:
                if (std::strcmp(optarg, "close") == 0)
                    config.leave_on_reboot = EmuLeave::kAfterClose;
                else if (std::strcmp(optarg, "now") == 0)
                    config.leave_on_reboot = EmuLeave::kNow;
                else
                    return bad_value("leave-on-reboot", optarg, "close or now");
                break;
            case kEmptyCommandFile:
                config.empty_command_file = true;
                break;
            case kReadDelay:
                if (!parse_number(optarg, 10, 10000, &g_drive.read_delay_ms))
                    return bad_value("read-delay", optarg, "milliseconds, 0 to 10000");
                break;
            case kOwner: {
                unsigned uid = 0, gid = 0;
                char end = 0;
                // The trailing %c catches anything after GID: "1000:1000" converts two fields and
                // passes, while "1000:1000x" converts three and fails.
                if (std::sscanf(optarg, "%u:%u%c", &uid, &gid, &end) != 2)
                    return fail("bad owner", optarg);
                g_drive.owned = true;
                g_drive.uid = static_cast<uid_t>(uid);
                g_drive.gid = static_cast<gid_t>(gid);
                break;
            }
            case 'f':
                foreground = true;
                break;
            case 'h':
                std::fputs(kUsage, stdout);
                return 0;
            case kVersion:
                std::printf("cartfw-emu %s\n", kCartfwVersion);
                return 0;
            default:
                std::fputs("Try 'cartfw-emu --help'.\n", stderr);
                return 2;
        }
    }
    if (optind >= argc) {
        std::fputs("cartfw-emu: missing MOUNTPOINT\nTry 'cartfw-emu --help'.\n", stderr);
        return 2;
    }
    struct stat point = {};
    // A missing or non-folder mount point exits with 1, as a failed mount does, not with 2.
    if (stat(argv[optind], &point) != 0 || !S_ISDIR(point.st_mode)) {
        std::fprintf(stderr,
                     "cartfw-emu: the mount point '%s' is not a folder (create it first: "
                     "mkdir -p %s)\n",
                     argv[optind], argv[optind]);
        return 1;
    }

    // The device is built from the options first. Then a state file, when one exists, brings back
    // flash, boot flag and cartridge writes. A missing state file just means a fresh start.
    emu_init(g_drive.device, config);
    if (!g_drive.state_path.empty()) {
        std::ifstream existing(g_drive.state_path);
        // An existing but unreadable state file stops startup with status 2 rather than starting
        // over and later overwriting it.
        if (existing.good() && !emu_load_state(g_drive.device, g_drive.state_path)) {
            return fail("unreadable state file", g_drive.state_path.c_str());
        }
    }
    // Faults go in after the load, because loading replugs the device and replugging drops any
    // faults.
    g_drive.device.faults = faults;
    if (!log_path.empty()) {
        // Opened for appending, so successive runs add to one log.
        g_drive.log = std::fopen(log_path.c_str(), "a");
        if (g_drive.log == nullptr)
            return fail("cannot open log", log_path.c_str());
    }

    // FUSE arguments: single-threaded, the mount point, anything after it.
    std::vector<std::string> fuse_args = {argv[0], "-s", "-o",
                                          "fsname=cartfw-emu,default_permissions"};
    // With --owner the files belong to another user, who can reach the mount only with
    // allow_other.
    if (g_drive.owned)
        fuse_args.insert(fuse_args.end(), {"-o", "allow_other"});
    if (foreground)
        fuse_args.emplace_back("-f");
    // Any "--" after the mount point is dropped. The rest passes to FUSE unchanged.
    for (int i = optind; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") != 0)
            fuse_args.emplace_back(argv[i]);
    }
    std::vector<char*> fuse_argv;
    // fuse_args owns the strings and outlives fuse_main, so these pointers stay valid for the
    // whole loop.
    for (std::string& arg : fuse_args) fuse_argv.push_back(arg.data());

    fuse_operations operations = {};
    operations.getattr = emu_getattr;
    operations.readdir = emu_readdir;
    operations.open = emu_open_op;
    operations.create = emu_create;
    operations.truncate = emu_truncate;
    operations.read = emu_read_op;
    operations.write = emu_write_op;
    operations.release = emu_release;
    operations.fsync = emu_fsync;
    operations.init = emu_init_op;
    operations.destroy = emu_destroy;
    // The stop and swap handlers are installed before the loop starts, so a signal arriving during
    // mounting is already recorded.
    install_stop_handlers();
    // Any other non-zero result from fuse_main, such as a failed mount, becomes exit status 1.
    const int status =
        fuse_main(static_cast<int>(fuse_argv.size()), fuse_argv.data(), &operations, nullptr);
    // A stop by signal interrupts the loop's read, which FUSE counts as a failure.
    return g_stop_signal != 0 ? 0 : (status == 0 ? 0 : 1);
}
