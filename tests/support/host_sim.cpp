/*
 * Stands in for the host interface in tests, keeping all state in one process-wide SimState that
 * sim_reset replaces. Paths "X:\NAME" reach drives through numbered handles, each drive being
 * either an in-memory map of files or an attached emulated device. Other paths reach local_files,
 * a map where a key ending in "/" marks a folder, or a real folder on disk when they start with
 * the path given to sim_set_disk. Console writes are kept as runs of one attribute, which
 * sim_console renders with "[N]...[/]" around the non-default ones. ReadGate has its own mutex and
 * lets a test hold data-file reads and sleeps made on other threads, then let them pass a given
 * number at a time.
 */
#include "tests/support/host_sim.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "emulator/emulator.h"
#include "host/host.h"

namespace {

// A device drive passes opens, reads and writes to the emulator. The files map is used only when
// device is null, and fail_writes fails writes only on such an in-memory drive.
struct SimDrive {
    bool removable = true;
    EmuDevice* device = nullptr;                             // null: in-memory files
    std::map<std::string, std::vector<std::uint8_t>> files;  // in-memory drive
    bool fail_writes = false;
};

// A handle's HostFile is its index in SimState::handles. Closing only clears open, so numbers are
// not reused until sim_reset.
struct SimHandle {
    char letter = 0;
    std::string name;
    bool write = false;
    std::uint64_t position = 0;
    bool open = false;
};

struct ConsoleChunk {
    std::uint16_t attribute;
    std::string text;
};

struct SimState {
    std::map<char, SimDrive> drives;
    std::vector<SimHandle> handles;
    std::vector<SimRead> reads;
    std::vector<std::string> type_queries;
    std::vector<std::uint32_t> sleeps;
    std::vector<ConsoleChunk> console;
    std::uint16_t attribute = kSimDefaultAttribute;
    std::string input;
    std::size_t input_at = 0;
    int char_reads = 0;
    int starts = 0;
    // The cartridge command's side: its own files, streams and interrupt.
    std::map<std::string, std::vector<std::uint8_t>> local_files;
    std::map<HostFile, std::string> local_handles;  // open output files
    // Numbers for local and disk files start here, away from drive handles, which count up from 0.
    HostFile next_local = 1000000;
    std::string error_text;
    std::vector<std::uint8_t> stdout_bytes;
    bool terminal[3] = {false, false, false};
    bool interrupted = false;
    int interrupt_at_sleep = 0;  // the sleep the next interrupt comes in (0: none)
    std::string browser_opened;  // the last address host_open_browser was given
    bool own_console = false;
    std::string documents = "Documents";
    std::uint64_t clock_ms = 0;
    char list_separator = ':';
    int columns = 80;
    // Reported as is by host_free_space: there is no limit unless a test sets one.
    std::uint64_t free_space = UINT64_MAX;
    std::string local_failure;  // the reason every local file write fails with
    std::string sync_failure;   // the reason every host_sync_file fails with
    std::string error_reason;
    std::string user_data;
    std::string disk;                      // a real folder: paths under it are on disk
    std::map<HostFile, int> disk_handles;  // open files there: their descriptors
};

// Function-local static: every call, from any thread, returns the same state.
SimState& sim() {
    static SimState state;
    return state;
}

// "D:\NAME" into letter and name; false when the path is not of that form.
bool split_path(const char* path, char* letter, std::string* name) {
    // Needs at least one character after "X:\". The letter itself is not checked here; find_drive
    // decides.
    if (path == nullptr || std::strlen(path) < 4 || path[1] != ':' || path[2] != '\\') {
        return false;
    }
    *letter = path[0];
    *name = path + 3;
    return true;
}

SimDrive* find_drive(char letter) {
    auto found = sim().drives.find(letter);
    return found == sim().drives.end() ? nullptr : &found->second;
}

SimHandle* find_handle(HostFile file) {
    // A negative, out-of-range or closed handle gives null.
    if (file < 0 || static_cast<std::size_t>(file) >= sim().handles.size())
        return nullptr;
    SimHandle& handle = sim().handles[static_cast<std::size_t>(file)];
    return handle.open ? &handle : nullptr;
}

HostFile open_file(const char* path, bool write) {
    char letter = 0;
    std::string name;
    if (!split_path(path, &letter, &name))
        return kHostNoFile;
    SimDrive* drive = find_drive(letter);
    if (drive == nullptr)
        return kHostNoFile;
    // On a device drive the name picks the emulator's file. Opening for writing also truncates it,
    // and either step failing refuses the open.
    if (drive->device != nullptr) {
        const EmuFile file = emu_file_from_name(name.c_str());
        if (!emu_open(*drive->device, file, write) ||
            (write && !emu_truncate(*drive->device, file))) {
            return kHostNoFile;
        }
    } else if (write) {
        // Opening for writing creates or empties the in-memory file; reading needs the file to
        // exist.
        drive->files[name].clear();
    } else if (drive->files.count(name) == 0) {
        return kHostNoFile;
    }
    sim().handles.push_back(SimHandle{letter, name, write, 0, true});
    // The new handle's number is its index in handles.
    return static_cast<HostFile>(sim().handles.size() - 1);
}

void add_console(const char* text, std::size_t length) {
    auto& console = sim().console;
    // Consecutive writes in the current attribute extend the last chunk, so a run of one attribute
    // renders as a single "[N]...[/]".
    if (!console.empty() && console.back().attribute == sim().attribute) {
        console.back().text.append(text, length);
    } else {
        console.push_back(ConsoleChunk{sim().attribute, std::string(text, length)});
    }
}

}  // namespace

void sim_reset() {
    // The gate lives outside SimState, so it is released separately. Releasing it also wakes any
    // thread held there.
    sim() = SimState{};
    sim_hold_data_reads(false);
    sim_hold_sleeps(false);
}

namespace {

// The gate of sim_hold_data_reads and sim_hold_sleeps, apart from
// SimState: tasks read and sleep on threads of their own.
struct ReadGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool reads = false;  // data-file reads are held
    bool sleeps = false;
    // One count is shared by reads and sleeps: a held call of either kind uses it up.
    int allowed = 0;  // held calls that may still go on
    int waiting = 0;
};

ReadGate& read_gate() {
    static ReadGate gate;
    return gate;
}

// A held call with an allowance left uses one and goes on. Otherwise it counts itself waiting,
// notifies (so sim_wait_read_held can see it) and waits until the hold is lifted or an allowance
// is added. With reads held and sim_let_reads_pass(2), the first two data reads pass and the third
// waits.
void pass_read_gate(bool sleep = false) {
    ReadGate& gate = read_gate();
    std::unique_lock<std::mutex> lock(gate.mutex);
    const auto held = [&gate, sleep] { return sleep ? gate.sleeps : gate.reads; };
    if (!held())
        return;
    if (gate.allowed > 0) {
        --gate.allowed;
        return;
    }
    ++gate.waiting;
    gate.changed.notify_all();
    gate.changed.wait(lock, [&gate, &held] { return !held() || gate.allowed > 0; });
    // When the hold was lifted rather than an allowance given, no allowance is taken.
    if (held())
        --gate.allowed;
    --gate.waiting;
}

void hold_gate(bool* what, bool hold) {
    ReadGate& gate = read_gate();
    std::lock_guard<std::mutex> lock(gate.mutex);
    *what = hold;
    // Either change drops any allowance left, so passes granted for one hold do not carry into the
    // next.
    gate.allowed = 0;
    gate.changed.notify_all();
}

}  // namespace

void sim_hold_data_reads(bool hold) {
    hold_gate(&read_gate().reads, hold);
}

void sim_hold_sleeps(bool hold) {
    hold_gate(&read_gate().sleeps, hold);
}

// Lets count held calls go on, whether they are already waiting or yet to come.
void sim_let_reads_pass(int count) {
    ReadGate& gate = read_gate();
    std::lock_guard<std::mutex> lock(gate.mutex);
    gate.allowed += count;
    gate.changed.notify_all();
}

// True once some call waits at the gate with no allowance left to free it; false when the timeout
// passes first.
bool sim_wait_read_held(int milliseconds) {
    ReadGate& gate = read_gate();
    std::unique_lock<std::mutex> lock(gate.mutex);
    return gate.changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                 [&gate] { return gate.waiting > 0 && gate.allowed == 0; });
}

void sim_attach_device(char letter, EmuDevice* device, bool removable) {
    SimDrive drive;
    drive.removable = removable;
    drive.device = device;
    // Replacing a drive discards its in-memory files.
    sim().drives[letter] = drive;
}

void sim_add_drive(char letter, bool removable) {
    SimDrive drive;
    drive.removable = removable;
    sim().drives[letter] = drive;
}

void sim_put_file(char letter, const std::string& name, const std::vector<std::uint8_t>& bytes) {
    // Creates the drive if it is missing, removable by SimDrive's default.
    sim().drives[letter].files[name] = bytes;
}

std::vector<std::uint8_t> sim_file(char letter, const std::string& name) {
    SimDrive* drive = find_drive(letter);
    // Empty for an unknown drive or name; otherwise a copy of the bytes.
    if (drive == nullptr || drive->files.count(name) == 0)
        return {};
    return drive->files[name];
}

void sim_fail_writes(char letter) {
    // Creates the drive if it is missing.
    sim().drives[letter].fail_writes = true;
}

const std::vector<SimRead>& sim_reads() {
    return sim().reads;
}
const std::vector<std::string>& sim_type_queries() {
    return sim().type_queries;
}
const std::vector<std::uint32_t>& sim_sleeps() {
    return sim().sleeps;
}

std::string sim_console() {
    std::string out;
    for (const ConsoleChunk& chunk : sim().console) {
        if (chunk.attribute == kSimDefaultAttribute) {
            out += chunk.text;
        } else {
            out += '[';
            out += std::to_string(chunk.attribute);
            out += ']';
            out += chunk.text;
            out += "[/]";
        }
    }
    return out;
}

void sim_set_input(const std::string& text) {
    sim().input = text;
    sim().input_at = 0;
}

int sim_char_reads() {
    return sim().char_reads;
}

int sim_starts() {
    return sim().starts;
}

// The host interface.

void host_start() {
    ++sim().starts;
}

std::uint32_t host_logical_drives() {
    // Bit n stands for letter 'A' + n. C: is set with or without a drive, and letters outside A to
    // Z are left out: drives C and E give 0b10100.
    std::uint32_t mask = 1U << 2;  // C: is always there
    for (const auto& [letter, drive] : sim().drives) {
        if (letter >= 'A' && letter <= 'Z') {
            mask |= 1U << (letter - 'A');
        }
    }
    return mask;
}

bool host_drive_is_removable(const char* root) {
    // Every query is recorded, even one not of the form "X:", before it is answered.
    sim().type_queries.emplace_back(root);
    if (std::strlen(root) != 2 || root[1] != ':')
        return false;
    SimDrive* drive = find_drive(root[0]);
    return drive != nullptr && drive->removable;
}

HostFile host_open_write(const char* path) {
    return open_file(path, true);
}

HostFile host_open_read(const char* path) {
    return open_file(path, false);
}

bool host_seek(HostFile file, std::uint32_t offset) {
    SimHandle* handle = find_handle(file);
    if (handle == nullptr)
        return false;
    // Any offset is taken; an in-memory read from past the end then gets 0 bytes.
    handle->position = offset;
    return true;
}

long host_read(HostFile file, void* destination, std::size_t count) {
    SimHandle* handle = find_handle(file);
    if (handle == nullptr || handle->write)
        return -1;
    SimDrive* drive = find_drive(handle->letter);
    if (drive == nullptr)
        return -1;
    auto* out = static_cast<std::uint8_t*>(destination);
    long got = 0;
    if (drive->device != nullptr) {
        // Only data-file reads on a device drive are subject to sim_hold_data_reads.
        if (emu_file_from_name(handle->name.c_str()) == EmuFile::kData)
            pass_read_gate();
        got = emu_read(*drive->device, emu_file_from_name(handle->name.c_str()), handle->position,
                       out, count);
    } else {
        // Only in-memory reads are logged in sim_reads.
        sim().reads.push_back(SimRead{std::string(1, handle->letter) + ":\\" + handle->name,
                                      static_cast<std::uint32_t>(handle->position), count});
        const std::vector<std::uint8_t>& bytes = drive->files[handle->name];
        const std::uint64_t size = bytes.size();
        const std::uint64_t from = handle->position < size ? handle->position : size;
        // Clamped to what the file holds: size 100, position 90 and count 20 give 10 bytes, while
        // position 150 gives 0.
        const std::uint64_t n = size - from < count ? size - from : count;
        if (n > 0)
            std::memcpy(out, bytes.data() + from, static_cast<std::size_t>(n));
        got = static_cast<long>(n);
    }
    // The position moves only by what was read, and not at all on failure.
    if (got > 0)
        handle->position += static_cast<std::uint64_t>(got);
    return got;
}

namespace {

// A write made durable, as every host makes a command write; `leaves`: as
// host_write_leaving, a failed sync after the whole batch was taken counts.
long sim_write(HostFile file, const void* source, std::size_t count, bool leaves) {
    SimHandle* handle = find_handle(file);
    if (handle == nullptr || !handle->write)
        return -1;
    SimDrive* drive = find_drive(handle->letter);
    if (drive == nullptr)
        return -1;
    const auto* in = static_cast<const std::uint8_t*>(source);
    if (drive->device != nullptr) {
        const EmuFile device_file = emu_file_from_name(handle->name.c_str());
        const long done = emu_write(*drive->device, device_file, in, count);
        if (done < 0)
            return -1;
        const bool durable = emu_sync(*drive->device, device_file);
        // A write counts only once it is synced. With leaves, a failed sync is forgiven when all
        // count bytes were taken, so a 512-byte batch taken whole returns 512 and one taken as 300
        // returns -1.
        return durable || (leaves && static_cast<std::size_t>(done) == count) ? done : -1;
    }
    if (drive->fail_writes)
        return -1;
    std::vector<std::uint8_t>& bytes = drive->files[handle->name];
    // In-memory writes always append; host_seek does not move where they land.
    bytes.insert(bytes.end(), in, in + count);
    return static_cast<long>(count);
}

}  // namespace

long host_write(HostFile file, const void* source, std::size_t count) {
    return sim_write(file, source, count, false);
}

long host_write_leaving(HostFile file, const void* source, std::size_t count) {
    return sim_write(file, source, count, true);
}

void host_close(HostFile file) {
    SimHandle* handle = find_handle(file);
    if (handle == nullptr)
        return;
    // Only device files are closed in the emulator. An in-memory file just stops taking reads and
    // writes through this handle.
    handle->open = false;
    SimDrive* drive = find_drive(handle->letter);
    if (drive != nullptr && drive->device != nullptr) {
        emu_close(*drive->device, emu_file_from_name(handle->name.c_str()));
    }
}

void host_sleep_ms(std::uint32_t milliseconds) {
    // A held sleep waits here before the clock moves.
    pass_read_gate(true);
    // The clock advances only by sleeps, so host_clock_ms is the sum of all sleeps since
    // sim_reset.
    sim().clock_ms += milliseconds;
    sim().sleeps.push_back(milliseconds);
    // With interrupt_at_sleep set to 3, the third sleep after that sets interrupted; 0 never
    // interrupts.
    if (sim().interrupt_at_sleep > 0 && --sim().interrupt_at_sleep == 0)
        sim().interrupted = true;
    // A device that left the bus on its reboot is back (mounted again) once
    // the host has waited.
    for (auto& [letter, drive] : sim().drives) {
        if (drive.device != nullptr)
            emu_come_back(*drive.device);
    }
}

std::uint16_t host_console_attribute() {
    return sim().attribute;
}

void host_set_console_attribute(std::uint16_t attribute) {
    sim().attribute = attribute;
}

void host_print_text(const char* text, std::size_t length) {
    add_console(text, length);
}

void host_console_write(const char* text, std::size_t length) {
    add_console(text, length);
}

int host_read_char() {
    ++sim().char_reads;
    // Every call is counted, including those after the scripted input is used up, which return -1.
    // Bytes come back as 0 to 255, never negative.
    if (sim().input_at >= sim().input.size())
        return -1;
    return static_cast<unsigned char>(sim().input[sim().input_at++]);
}

void sim_interrupt_at_sleep(int count) {
    sim().interrupt_at_sleep = count;
}

void sim_set_interrupted(bool interrupted) {
    sim().interrupted = interrupted;
}

void sim_set_terminal(int stream, bool terminal) {
    // Stream 2 has its own flag; every other stream shares slot 1, and slot 0 is never used.
    sim().terminal[stream == 2 ? 2 : 1] = terminal;
}

const std::string& sim_error_text() {
    return sim().error_text;
}

const std::vector<std::uint8_t>& sim_stdout_bytes() {
    return sim().stdout_bytes;
}

std::map<std::string, std::vector<std::uint8_t>>& sim_local_files() {
    return sim().local_files;
}

void host_error_text(const char* text, std::size_t length) {
    sim().error_text.append(text, length);
}

bool host_stdout_write(const void* source, std::size_t length) {
    const auto* bytes = static_cast<const std::uint8_t*>(source);
    sim().stdout_bytes.insert(sim().stdout_bytes.end(), bytes, bytes + length);
    return true;
}

bool host_is_terminal(int stream) {
    return sim().terminal[stream == 2 ? 2 : 1];
}

int host_terminal_columns() {
    // Columns are reported only when stream 2 is a terminal; otherwise the result is 0.
    return sim().terminal[2] ? sim().columns : 0;
}

void sim_set_columns(int columns) {
    sim().columns = columns;
}

void sim_set_free_space(std::uint64_t bytes) {
    sim().free_space = bytes;
}

void sim_fail_local_writes(const std::string& reason) {
    sim().local_failure = reason;
}

void sim_fail_syncs(const std::string& reason) {
    sim().sync_failure = reason;
}

std::uint64_t host_free_space(const char*) {
    return sim().free_space;
}

const char* host_error_reason() {
    return sim().error_reason.c_str();
}

const char* host_drive_search_text() {
    return "the removable drives D: to Z:";
}

std::uint64_t host_clock_ms() {
    return sim().clock_ms;
}

void host_catch_interrupts() {}

void host_raise_interrupt() {
    sim().interrupted = true;
}

bool host_random_bytes(void* destination, std::size_t count) {
    // Not secret here: a fixed pattern the tests can rely on.
    auto* at = static_cast<unsigned char*>(destination);
    // Byte i is 0xA5 XOR i, kept to eight bits: 0xA5, 0xA4, 0xA7, 0xA6 and so on.
    for (std::size_t i = 0; i < count; ++i) at[i] = static_cast<unsigned char>(0xA5 ^ i);
    return true;
}

bool host_open_browser(const char* url) {
    sim().browser_opened = url;
    return true;
}

bool host_arguments_public() {
    return true;
}

bool host_write_private_file(const char* path, const void* bytes, std::size_t size) {
    const auto* at = static_cast<const std::uint8_t*>(bytes);
    // Stored in local_files, replacing any earlier content; this never fails here.
    sim().local_files[path] = std::vector<std::uint8_t>(at, at + size);
    return true;
}

bool host_interrupted() {
    return sim().interrupted;
}

bool host_console_is_own() {
    return sim().own_console;
}

void sim_set_own_console(bool own) {
    sim().own_console = own;
}

const char* host_documents_folder() {
    return sim().documents.c_str();
}

void sim_set_documents(const std::string& folder) {
    sim().documents = folder;
}

// True for a path the test keeps on the real disk.
bool on_disk(const char* path) {
    const std::string& disk = sim().disk;
    // A plain prefix test: with no disk folder set, no path is on disk.
    return !disk.empty() && std::strncmp(path, disk.c_str(), disk.size()) == 0;
}

// Keeps the text for errno as the reason and returns false, so callers can end with "||
// disk_failed()".
bool disk_failed() {
    sim().error_reason = std::strerror(errno);
    return false;
}

// A fixed time, so output that carries it stays the same from run to run.
std::string host_utc_time() {
    return "2026-01-02 03:04:05";
}

const char* host_user_data_folder() {
    return sim().user_data.c_str();
}

void sim_set_user_data(const std::string& folder) {
    sim().user_data = folder;
}

void sim_set_disk(const std::string& disk) {
    sim().disk = disk;
}

bool host_list_folder(const char* path, std::vector<HostFolderEntry>* entries) {
    entries->clear();
    // On disk, every entry but "." and ".." is listed, each typed by host_path_kind.
    if (on_disk(path)) {
        DIR* folder = ::opendir(path);
        if (folder == nullptr)
            return disk_failed();
        while (const dirent* entry = ::readdir(folder)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                entries->push_back(
                    {name, host_path_kind((std::string(path) + "/" + name).c_str())});
        }
        ::closedir(folder);
        return true;
    }
    // In memory: the names one level below the folder.
    const std::string prefix = std::string(path) + "/";
    for (const auto& [name, bytes] : sim().local_files) {
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string rest = name.substr(prefix.size());
        const std::size_t slash = rest.find('/');
        // Only direct children are listed. Under "lib", "lib/a.dat" lists as the file a.dat and
        // "lib/sub/" as the folder sub, while "lib/sub/b.dat" is left to sub's own listing.
        if (slash == std::string::npos)
            entries->push_back({rest, HostPathKind::kFile});
        else if (slash == rest.size() - 1)
            entries->push_back({rest.substr(0, slash), HostPathKind::kFolder});
    }
    // An empty listing still succeeds for a folder that exists; only a missing folder fails.
    if (entries->empty() && host_path_kind(path) != HostPathKind::kFolder) {
        sim().error_reason = "No such file or directory";
        return false;
    }
    return true;
}

bool host_make_folder(const char* path) {
    if (on_disk(path)) {
        struct stat info {};
        // An existing directory counts as made.
        return ::mkdir(path, 0777) == 0 ||
               (errno == EEXIST && ::stat(path, &info) == 0 && S_ISDIR(info.st_mode)) ||
               disk_failed();
    }
    switch (host_path_kind(path)) {
        case HostPathKind::kFolder:
            return true;
        case HostPathKind::kNone:
            // A folder is a key ending in "/" with no bytes; its parent is not checked.
            sim().local_files[std::string(path) + "/"] = {};
            return true;
        default:
            // Something other than a folder already holds the name.
            sim().error_reason = "File exists";
            return false;
    }
}

char host_drive_at(const char*) {
    return 0;
}

const char* host_drive_location(char letter) {
    // One static buffer serves every call, so the returned text changes on the next call. It is
    // empty for a letter with no drive.
    static char root[4];
    root[0] = '\0';
    if (find_drive(letter) != nullptr) {
        root[0] = letter;
        root[1] = ':';
        root[2] = '\\';
        root[3] = '\0';
    }
    return root;
}

bool host_file_info(const char* path, std::uint64_t* size, std::int64_t* modified) {
    const auto found = sim().local_files.find(path);
    // A local file, but not a folder key, reports its length and the simulated clock in seconds as
    // its time.
    if (found != sim().local_files.end() && path[std::strlen(path) - 1] != '/') {
        *size = found->second.size();
        *modified = static_cast<std::int64_t>(sim().clock_ms / 1000);
        return true;
    }
    struct stat info {};
    // Otherwise only an absolute path to a regular file on the real disk is found.
    if (path[0] != '/' || ::stat(path, &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    *size = static_cast<std::uint64_t>(info.st_size);
    *modified = static_cast<std::int64_t>(info.st_mtime);
    return true;
}

HostPathKind host_path_kind(const char* path) {
    // A name ending in "/" stands for a folder, reached with or without it.
    if (sim().local_files.count(std::string(path) + "/") != 0)
        return HostPathKind::kFolder;
    if (sim().local_files.count(path) == 0) {
        // An absolute path is a test's own file on disk.
        struct stat info {};
        // lstat does not follow links, so a link on disk is kOther rather than the kind it points
        // to. A relative path not held in memory is kNone.
        if (path[0] != '/' || ::lstat(path, &info) != 0)
            return HostPathKind::kNone;
        return S_ISDIR(info.st_mode)   ? HostPathKind::kFolder
               : S_ISREG(info.st_mode) ? HostPathKind::kFile
                                       : HostPathKind::kOther;
    }
    // A stored key ending in "/", meaning the path was given with its slash, is a folder.
    return path[std::strlen(path) - 1] == '/' ? HostPathKind::kFolder : HostPathKind::kFile;
}

HostFile host_create_new(const char* path) {
    if (on_disk(path)) {
        // O_EXCL makes this fail when the file already exists.
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            disk_failed();
            return kHostNoFile;
        }
        const HostFile file = sim().next_local++;
        sim().disk_handles[file] = fd;
        return file;
    }
    if (host_path_kind(path) != HostPathKind::kNone) {
        sim().error_reason = "File exists";
        return kHostNoFile;
    }
    // A file in a folder: the folder must be there.
    const std::string name = path;
    const std::size_t slash = name.rfind('/');
    // Creating "lib/a.dat" needs the folder key "lib/"; a name without a slash needs none.
    if (slash != std::string::npos && sim().local_files.count(name.substr(0, slash + 1)) == 0) {
        sim().error_reason = "No such file or directory";
        return kHostNoFile;
    }
    sim().local_files[path] = {};
    const HostFile file = sim().next_local++;
    sim().local_handles[file] = path;
    return file;
}

bool host_file_write(HostFile file, const void* source, std::size_t count) {
    if (const auto disk = sim().disk_handles.find(file); disk != sim().disk_handles.end()) {
        const auto* bytes = static_cast<const std::uint8_t*>(source);
        // write may take fewer bytes than asked. The loop goes on from where it stopped, and a
        // call that takes none fails the whole write.
        while (count > 0) {
            const ssize_t written = ::write(disk->second, bytes, count);
            if (written <= 0)
                return disk_failed();
            bytes += written;
            count -= static_cast<std::size_t>(written);
        }
        return true;
    }
    const auto handle = sim().local_handles.find(file);
    if (handle == sim().local_handles.end())
        return false;
    // sim_fail_local_writes fails in-memory files only; disk files are not affected.
    if (!sim().local_failure.empty()) {
        sim().error_reason = sim().local_failure;
        return false;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(source);
    auto& content = sim().local_files[handle->second];
    content.insert(content.end(), bytes, bytes + count);
    return true;
}

bool host_file_finish(HostFile file) {
    if (const auto disk = sim().disk_handles.find(file); disk != sim().disk_handles.end()) {
        // Finishing syncs before closing. Either step failing makes the result false, and the
        // handle is dropped either way.
        const bool done = ::fsync(disk->second) == 0 && ::close(disk->second) == 0;
        sim().disk_handles.erase(disk);
        return done || disk_failed();
    }
    // In memory there is nothing to sync: the result is true only when the handle was open.
    return sim().local_handles.erase(file) == 1;
}

bool host_file_close(HostFile file) {
    if (const auto disk = sim().disk_handles.find(file); disk != sim().disk_handles.end()) {
        const bool done = ::close(disk->second) == 0;
        sim().disk_handles.erase(disk);
        return done || disk_failed();
    }
    return sim().local_handles.erase(file) == 1;
}

bool host_sync_file(const char* path) {
    // A set sync failure fails every path, on disk or not.
    if (!sim().sync_failure.empty()) {
        sim().error_reason = sim().sync_failure;
        return false;
    }
    // Off the disk folder, a sync succeeds just when the path is a local file.
    if (!on_disk(path))
        return sim().local_files.count(path) == 1;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return disk_failed();
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced || disk_failed();
}

bool host_rename(const char* from, const char* to, bool replace) {
    if (on_disk(from) && on_disk(to)) {
        // Without replace, an existing target is refused, with EEXIST as the reason.
        if (!replace && host_path_kind(to) != HostPathKind::kNone) {
            errno = EEXIST;
            return disk_failed();
        }
        return ::rename(from, to) == 0 || disk_failed();
    }
    auto& files = sim().local_files;
    // A path outside the disk folder on either side uses the in-memory map. A missing source, or
    // an existing target without replace, fails without setting a reason.
    if (files.count(from) == 0 || (!replace && files.count(to) != 0))
        return false;
    // The bytes move to the new name, and the old name is removed.
    files[to] = files[from];
    files.erase(from);
    return true;
}

void host_remove(const char* path) {
    // Failures are ignored, on disk and in memory.
    if (on_disk(path)) {
        ::unlink(path);
        return;
    }
    sim().local_files.erase(path);
}

void sim_set_list_separator(char separator) {
    sim().list_separator = separator;
}

const char* host_path_separators() {
    return "/";
}

char host_list_separator() {
    return sim().list_separator;
}

char** host_arguments(int, char** argv) {
    return argv;
}

const char* host_environment(const char* name) {
    return std::getenv(name);
}

std::FILE* host_open_user_file(const char* path) {
    // Standard input is the scripted input.
    if (std::strcmp(path, "-") == 0) {
        // The whole scripted input is given, however much host_read_char has already taken.
        std::FILE* input = std::tmpfile();
        if (input != nullptr) {
            std::fwrite(sim().input.data(), 1, sim().input.size(), input);
            std::rewind(input);
        }
        return input;
    }
    // An output file of an earlier command is read back from memory.
    const auto local = sim().local_files.find(path);
    // A local name that is a folder key is not read this way; it falls through to the real file
    // system.
    if (local != sim().local_files.end() && host_path_kind(path) == HostPathKind::kFile) {
        std::FILE* copy = std::tmpfile();
        if (copy != nullptr) {
            std::fwrite(local->second.data(), 1, local->second.size(), copy);
            std::rewind(copy);
        }
        return copy;
    }
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        sim().error_reason = std::strerror(errno);
    return file;
}

long host_read_user_file(std::FILE* file, void* destination, std::size_t count) {
    const std::size_t got = std::fread(destination, 1, count, file);
    // Zero bytes means the end of the file unless the stream's error flag is set, which gives -1
    // with the reason.
    if (got == 0 && std::ferror(file) != 0) {
        sim().error_reason = std::strerror(errno);
        return -1;
    }
    return static_cast<long>(got);
}
