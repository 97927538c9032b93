#include "host/host_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <utility>

#include "host/host.h"

namespace {

constexpr std::size_t kMaxDrives = 23;      // D: to Z:
constexpr std::size_t kDirectAlign = 4096;  // buffer alignment for O_DIRECT
constexpr std::size_t kDirectUnit = 512;    // O_DIRECT transfer granularity
constexpr std::uint16_t kDefaultAttribute = 7;

using MountKey = std::pair<std::string, std::string>;  // mount point, "major:minor"

struct LinuxHostState {
    std::string mountinfo = "/proc/self/mountinfo";
    std::string sysfs = "/sys";
    bool mapped = false;
    std::vector<LinuxDrive> drives;
    std::vector<MountKey> first_mounts;  // each drive's mount when the map was taken
    std::set<MountKey> mapped_table;     // every visible mount when the map was taken
    std::uint16_t attribute = kDefaultAttribute;
    int user_error = 0;  // errno of the last failed call on the user's files
};

volatile sig_atomic_t g_interrupted = 0;

void note_interrupt(int) {
    g_interrupted = 1;
}

LinuxHostState& state() {
    static LinuxHostState s;
    return s;
}

// Keeps errno as the reason of a failed call on the user's files; returns
// `failure` for the caller to return.
template <typename T>
T noted(T failure) {
    state().user_error = errno;
    return failure;
}

bool is_octal(char c) {
    return c >= '0' && c <= '7';
}

// Mount table fields escape blanks and backslashes as \ooo.
std::string unescape(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && is_octal(field[i + 1]) &&
            is_octal(field[i + 2]) && is_octal(field[i + 3])) {
            out += static_cast<char>(std::strtol(field.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

bool under_automount_root(const std::string& mount_point) {
    return mount_point.rfind("/media/", 0) == 0 || mount_point.rfind("/run/media/", 0) == 0;
}

bool read_flag(const std::string& path) {
    std::ifstream in(path);
    int value = 0;
    return in >> value && value == 1;
}

struct Mount {
    std::string mount_point;
    std::string device;  // "major:minor"
};

std::vector<Mount> read_mount_table(const std::string& path) {
    std::vector<Mount> mounts;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mount_point;
        if (fields >> id >> parent >> device >> root >> mount_point) {
            mounts.push_back(Mount{unescape(mount_point), device});
        }
    }
    return mounts;
}

// Mount point to device, as the mount table shows them now; a later mount on
// the same point hides an earlier one. Sorted by mount point.
std::map<std::string, std::string> visible_mounts() {
    std::map<std::string, std::string> visible;
    for (const Mount& mount : read_mount_table(state().mountinfo)) {
        visible[mount.mount_point] = mount.device;
    }
    return visible;
}

// Whether a mount is a drive at all (under an automount root or backed by a
// block device), and whether it is a removable one.
bool is_drive(const std::string& mount_point, const std::string& device, bool* removable) {
    if (mount_point == "/")
        return false;
    const std::string block = state().sysfs + "/dev/block/" + device;
    struct stat info {};
    const bool block_backed = ::stat(block.c_str(), &info) == 0;
    const bool automount = under_automount_root(mount_point);
    if (!automount && !block_backed)
        return false;
    *removable = automount || read_flag(block + "/removable") || read_flag(block + "/../removable");
    return true;
}

// A mount not seen before becomes a drive under the next free letter, when it
// is one and a letter is left; returns that letter's mask bit (or 0).
std::uint32_t map_new_mount(const MountKey& mount) {
    LinuxHostState& s = state();
    s.mapped_table.insert(mount);
    bool removable = false;
    if (!is_drive(mount.first, mount.second, &removable) || s.drives.size() == kMaxDrives)
        return 0;
    const char letter = static_cast<char>('D' + s.drives.size());
    s.drives.push_back(LinuxDrive{letter, mount.first, removable, mount.second});
    s.first_mounts.push_back(mount);
    return 1U << (letter - 'A');
}

void build_drive_map() {
    LinuxHostState& s = state();
    s.drives.clear();
    s.first_mounts.clear();
    s.mapped_table.clear();
    for (const auto& [mount_point, device] : visible_mounts())  // sorted by mount point
        map_new_mount(MountKey(mount_point, device));
}

LinuxDrive* drive_for(char letter) {
    linux_drive_map();
    for (LinuxDrive& drive : state().drives) {
        if (drive.letter == letter)
            return &drive;
    }
    return nullptr;
}

bool bound_to_another(const LinuxDrive& self, const MountKey& mount) {
    for (const LinuxDrive& drive : state().drives) {
        if (&drive != &self && drive.mount_point == mount.first && drive.device == mount.second)
            return true;
    }
    return false;
}

// The drive behind a letter, checked against the mount table as it is now;
// null while the letter stands for no mounted file system.
const LinuxDrive* current_drive(char letter) {
    LinuxDrive* drive = drive_for(letter);
    if (drive == nullptr)
        return nullptr;
    const std::map<std::string, std::string> visible = visible_mounts();
    const auto still = visible.find(drive->mount_point);
    if (still != visible.end() && still->second == drive->device)
        return drive;
    if (!drive->removable)
        return nullptr;
    // Gone: the device may have come back under another name.
    const MountKey own_first = state().first_mounts[static_cast<std::size_t>(drive->letter - 'D')];
    for (const auto& [mount_point, device] : visible) {
        const MountKey mount(mount_point, device);
        if (state().mapped_table.count(mount) != 0 && mount != own_first)
            continue;  // there before: some other drive, never this one's
        bool removable = false;
        if (bound_to_another(*drive, mount) || !is_drive(mount_point, device, &removable) ||
            !removable)
            continue;
        drive->mount_point = mount_point;
        drive->device = device;
        return drive;
    }
    return nullptr;
}

bool parse_device(const std::string& text, dev_t* device) {
    unsigned major_number = 0, minor_number = 0;
    char end = 0;
    if (std::sscanf(text.c_str(), "%u:%u%c", &major_number, &minor_number, &end) != 2)
        return false;
    *device = makedev(major_number, minor_number);
    return true;
}

// "D:\NAME": the letter and a single file name in the drive's root.
bool split_path(const char* path, char* letter, std::string* name) {
    if (path == nullptr || std::strlen(path) < 4 || path[1] != ':' || path[2] != '\\')
        return false;
    *letter = path[0];
    *name = path + 3;
    return name->find_first_of("/\\") == std::string::npos && *name != "." && *name != "..";
}

const char* ansi_for(std::uint16_t attribute) {
    switch (attribute & 0x0F) {
        case 10:
            return "\033[92m";
        case 12:
            return "\033[91m";
        case 14:
            return "\033[93m";
        case 15:
            return "\033[97m";
        case 9:
            return "\033[94m";
        case 11:
            return "\033[96m";
        case 13:
            return "\033[95m";
        default:
            return "\033[0m";
    }
}

// Writes all of it, going on after interrupted or partial writes; false
// when a write failed.
bool write_all(int fd, const void* source, std::size_t length) {
    const char* at = static_cast<const char*>(source);
    while (length > 0) {
        const ssize_t done = ::write(fd, at, length);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        at += done;
        length -= static_cast<std::size_t>(done);
    }
    return true;
}

// One write, then fsync. A drive mounted without sync keeps the write in the
// page cache, where the device never sees it and the next truncation drops
// it. fsync rather than fdatasync: on a FAT drive the device finds the command
// through the directory entry and the FAT, which are metadata. When the device
// `leaves` on this write, a failed fsync after the whole batch was taken is
// the device already gone (ENOTCONN, EIO), not a lost command.
long durable_write(int fd, const void* source, std::size_t count, bool leaves) {
    const ssize_t done = ::write(fd, source, count);
    if (done < 0)
        return -1;
    const bool durable = ::fsync(fd) == 0;
    if (durable || (leaves && static_cast<std::size_t>(done) == count))
        return static_cast<long>(done);
    return -1;
}

// O_DIRECT refused by this file system: read through the page cache, after
// dropping whatever it holds of the file so the read reaches the device.
void fall_back_to_uncached(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_DIRECT);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
}

// Opens a file in the root of the drive behind the path's letter; only a
// regular file of that drive's own file system is accepted. The root is
// opened first and checked to be the mount's (same device), and the file is
// opened relative to it: were the drive unmounted meanwhile, nothing can be
// created in the directory left behind. A final symlink is never followed;
// O_NONBLOCK keeps a FIFO from blocking the open, and the type is checked
// before opening (so a device node is never opened) and again on the open
// descriptor (so a swap in between is caught).
int open_on_drive(const char* path, int flags) {
    char letter = 0;
    std::string name;
    if (!split_path(path, &letter, &name))
        return -1;
    const LinuxDrive* drive = current_drive(letter);
    dev_t device = 0;
    if (drive == nullptr || !parse_device(drive->device, &device))
        return -1;
    const int root =
        ::open(drive->mount_point.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root < 0)
        return -1;
    struct stat info {};
    int fd = -1;
    const bool creates = (flags & O_CREAT) != 0;
    if (::fstat(root, &info) == 0 && info.st_dev == device) {
        struct stat before {};
        const bool exists = ::fstatat(root, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0;
        if (exists ? S_ISREG(before.st_mode) : creates && errno == ENOENT) {
            const int safe = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
            fd = ::openat(root, name.c_str(), flags | safe, 0644);
            if (fd < 0 && errno == EINVAL && (flags & O_DIRECT) != 0) {
                fd = ::openat(root, name.c_str(), (flags & ~O_DIRECT) | safe, 0644);
                if (fd >= 0)
                    fall_back_to_uncached(fd);
            }
        }
    }
    struct stat opened {};
    if (fd >= 0 &&
        (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != device)) {
        ::close(fd);
        fd = -1;
    }
    if (fd >= 0)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    ::close(root);
    return fd;
}

}  // namespace

void linux_host_configure(const std::string& mountinfo_path, const std::string& sysfs_root) {
    state().mountinfo = mountinfo_path;
    state().sysfs = sysfs_root;
    state().mapped = false;
    state().drives.clear();
}

const std::vector<LinuxDrive>& linux_drive_map() {
    if (!state().mapped) {
        state().mapped = true;
        build_drive_map();
    }
    return state().drives;
}

// The drives as they are now, as Windows reports them: a letter stands while
// its drive is mounted (a removable one may have come back under another
// name, and keeps its letter), and a drive mounted since the map was taken
// gets the next free letter. Letters are never reused for another drive.
std::uint32_t host_logical_drives() {
    std::uint32_t mask = 1U << 2;  // C: is the root file system
    LinuxHostState& s = state();
    linux_drive_map();
    for (const LinuxDrive& drive : s.drives) {
        if (current_drive(drive.letter) != nullptr)
            mask |= 1U << (drive.letter - 'A');
    }
    // A removable drive that came back (above) has taken its new mount.
    for (const auto& [mount_point, device] : visible_mounts()) {
        const MountKey mount(mount_point, device);
        bool bound = false;
        for (const LinuxDrive& drive : s.drives)
            bound = bound || (drive.mount_point == mount_point && drive.device == device);
        if (!bound && s.mapped_table.count(mount) == 0)
            mask |= map_new_mount(mount);
    }
    return mask;
}

bool host_drive_is_removable(const char* root) {
    if (root == nullptr || std::strlen(root) != 2 || root[1] != ':')
        return false;
    const LinuxDrive* drive = drive_for(root[0]);
    return drive != nullptr && drive->removable;
}

void host_start() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    ::sigaction(SIGHUP, &ignore, nullptr);
}

HostFile host_open_write(const char* path) {
    const int fd = open_on_drive(path, O_WRONLY | O_CREAT | O_TRUNC);
    return fd < 0 ? kHostNoFile : fd;
}

HostFile host_open_read(const char* path) {
    const int fd = open_on_drive(path, O_RDONLY | O_DIRECT);
    return fd < 0 ? kHostNoFile : fd;
}

bool host_seek(HostFile file, std::uint32_t offset) {
    return ::lseek(static_cast<int>(file), static_cast<off_t>(offset), SEEK_SET) ==
           static_cast<off_t>(offset);
}

long host_read(HostFile file, void* destination, std::size_t count) {
    const int fd = static_cast<int>(file);
    // O_DIRECT wants an aligned buffer and a whole number of sectors.
    const std::size_t size = (count + kDirectUnit - 1) / kDirectUnit * kDirectUnit;
    void* buffer = nullptr;
    if (::posix_memalign(&buffer, kDirectAlign, size == 0 ? kDirectUnit : size) != 0) {
        return -1;
    }
    ssize_t got = ::read(fd, buffer, size);
    if (got < 0 && errno == EINVAL) {
        // Refused O_DIRECT at read time; a failed read leaves the position.
        const off_t position = ::lseek(fd, 0, SEEK_CUR);
        fall_back_to_uncached(fd);
        got = position < 0 ? -1 : ::pread(fd, buffer, size, position);
    }
    if (got > 0) {
        const std::size_t n =
            static_cast<std::size_t>(got) < count ? static_cast<std::size_t>(got) : count;
        std::memcpy(destination, buffer, n);
        got = static_cast<ssize_t>(n);
    }
    std::free(buffer);
    return got < 0 ? -1 : static_cast<long>(got);
}

long host_write(HostFile file, const void* source, std::size_t count) {
    return durable_write(static_cast<int>(file), source, count, false);
}

long host_write_leaving(HostFile file, const void* source, std::size_t count) {
    return durable_write(static_cast<int>(file), source, count, true);
}

void host_close(HostFile file) {
    ::close(static_cast<int>(file));
}

void host_sleep_ms(std::uint32_t milliseconds) {
    timespec wait{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

std::uint16_t host_console_attribute() {
    return state().attribute;
}

void host_set_console_attribute(std::uint16_t attribute) {
    state().attribute = attribute;
    if (::isatty(STDOUT_FILENO) == 1) {
        std::fflush(stdout);
        const char* sequence = ansi_for(attribute);
        write_all(STDOUT_FILENO, sequence, std::strlen(sequence));
    }
}

void host_print_text(const char* text, std::size_t length) {
    std::fwrite(text, 1, length, stdout);
    std::fflush(stdout);
}

void host_console_write(const char* text, std::size_t length) {
    std::fflush(stdout);
    write_all(STDOUT_FILENO, text, length);
}

int host_read_char() {
    return std::getchar();
}

void host_error_text(const char* text, std::size_t length) {
    std::fflush(stderr);
    write_all(STDERR_FILENO, text, length);
}

bool host_stdout_write(const void* source, std::size_t length) {
    std::fflush(stdout);
    return write_all(STDOUT_FILENO, source, length) || noted(false);
}

bool host_is_terminal(int stream) {
    return ::isatty(stream == 2 ? STDERR_FILENO : STDOUT_FILENO) == 1;
}

int host_terminal_columns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

std::uint64_t host_clock_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000U +
           static_cast<std::uint64_t>(now.tv_nsec / 1000000L);
}

void host_catch_interrupts() {
    struct sigaction note {};
    note.sa_handler = note_interrupt;
    sigemptyset(&note.sa_mask);
    ::sigaction(SIGINT, &note, nullptr);
    ::sigaction(SIGTERM, &note, nullptr);
}

void host_raise_interrupt() {
    g_interrupted = 1;
}

bool host_random_bytes(void* destination, std::size_t count) {
    auto* at = static_cast<unsigned char*>(destination);
    while (count > 0) {
        const ssize_t got = getrandom(at, count, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        at += got;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

bool host_open_browser(const char* url) {
    // xdg-open hands the address to the browser and returns; its child is
    // reaped here so that none is left behind.
    char program[] = "xdg-open";
    std::string address = url;
    char* arguments[] = {program, address.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Its messages are not the command's: they go nowhere.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t child = 0;
    const int started = posix_spawnp(&child, program, &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return false;
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool host_arguments_public() {
    return true;
}

bool host_write_private_file(const char* path, const void* bytes, std::size_t size) {
    // Never through a link, never waiting on a FIFO; emptied only once it
    // is known to be this user's own file.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return noted(false);
    // A file made before, by this user, may have had other permissions.
    struct stat info {};
    bool written = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
                   ::fchmod(fd, 0600) == 0 && ::ftruncate(fd, 0) == 0;
    int error = written ? 0 : (errno != 0 ? errno : EPERM);
    const auto* at = static_cast<const char*>(bytes);
    for (std::size_t left = written ? size : 0; left > 0;) {
        const ssize_t done = ::write(fd, at, left);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            error = done < 0 ? errno : EIO;
            written = false;
            break;
        }
        at += done;
        left -= static_cast<std::size_t>(done);
    }
    if (::close(fd) != 0 && written) {
        error = errno;
        written = false;
    }
    if (written)
        return true;
    errno = error;
    return noted(false);
}

bool host_interrupted() {
    return g_interrupted != 0;
}

bool host_console_is_own() {
    return false;
}

namespace {

// XDG_DOCUMENTS_DIR from user-dirs.dirs: "$HOME/Documents" or an absolute
// path, in double quotes. Empty when it is not set there.
std::string documents_from_user_dirs(const std::string& home) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string dirs =
        (config != nullptr && config[0] == '/' ? std::string(config) : home + "/.config") +
        "/user-dirs.dirs";
    std::FILE* file = std::fopen(dirs.c_str(), "r");
    if (file == nullptr)
        return "";
    std::string found;
    char line[4096];
    const std::string key = "XDG_DOCUMENTS_DIR=\"";
    while (std::fgets(line, sizeof line, file) != nullptr) {
        std::string text = line;
        if (text.rfind(key, 0) != 0)
            continue;
        const std::size_t end = text.find('"', key.size());
        if (end == std::string::npos)
            continue;
        text = text.substr(key.size(), end - key.size());
        if (text.rfind("$HOME", 0) == 0) {
            found = home + text.substr(5);
        } else if (!text.empty() && text[0] == '/') {
            found = text;
        }
    }
    std::fclose(file);
    // A documents folder set to the home folder itself means none of its own.
    return found == home || found == home + "/" ? "" : found;
}

}  // namespace

const char* host_documents_folder() {
    static std::string folder;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        folder.clear();
        return folder.c_str();
    }
    folder = documents_from_user_dirs(home);
    if (folder.empty()) {
        folder = std::string(home) + "/Documents";
        struct stat info {};
        if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            folder = home;
    }
    return folder.c_str();
}

std::string host_utc_time() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    char text[32] = {};
    if (::gmtime_r(&now, &parts) != nullptr)
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

const char* host_user_data_folder() {
    static std::string folder;
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (data != nullptr && data[0] == '/')
        folder = data;
    else if (home != nullptr && home[0] == '/')
        folder = std::string(home) + "/.local/share";
    else
        folder.clear();
    return folder.c_str();
}

bool host_make_folder(const char* path) {
    if (::mkdir(path, 0777) == 0)
        return true;
    const int error = errno;
    struct stat info {};
    if (error == EEXIST && ::stat(path, &info) == 0 && S_ISDIR(info.st_mode))
        return true;
    errno = error;
    return noted(false);
}

char host_drive_at(const char* path) {
    char* resolved = ::realpath(path, nullptr);
    const std::string real = resolved != nullptr ? resolved : "";
    std::free(resolved);
    for (const LinuxDrive& drive : linux_drive_map()) {
        if (drive.mount_point == path || (!real.empty() && drive.mount_point == real))
            return drive.letter;
    }
    // A mount the map leaves out (mounted by hand outside /media, not backed
    // by a block device): named by the user, it is taken as a drive, checked
    // by its mount like any other. The root file system never is.
    LinuxHostState& s = state();
    if (real.empty() || real == "/" || s.drives.size() == kMaxDrives)
        return 0;
    const std::map<std::string, std::string> visible = visible_mounts();
    const auto mount = visible.find(real);
    if (mount == visible.end())
        return 0;
    const char letter = static_cast<char>('D' + s.drives.size());
    s.drives.push_back(LinuxDrive{letter, real, true, mount->second});
    s.first_mounts.emplace_back(real, mount->second);
    return letter;
}

const char* host_drive_search_text() {
    return "the file systems mounted under /media and /run/media and the removable drives";
}

const char* host_drive_location(char letter) {
    static std::string where;
    where.clear();
    const LinuxDrive* drive = current_drive(letter);
    if (drive != nullptr)
        where = drive->mount_point;
    return where.c_str();
}

HostPathKind host_path_kind(const char* path) {
    struct stat info {};
    if (::lstat(path, &info) != 0)
        return errno == ENOENT ? HostPathKind::kNone : HostPathKind::kOther;
    if (S_ISDIR(info.st_mode))
        return HostPathKind::kFolder;
    return S_ISREG(info.st_mode) || S_ISLNK(info.st_mode) ? HostPathKind::kFile
                                                          : HostPathKind::kOther;
}

bool host_file_info(const char* path, std::uint64_t* size, std::int64_t* modified) {
    struct stat info {};
    if (::stat(path, &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    *size = static_cast<std::uint64_t>(info.st_size);
    *modified = static_cast<std::int64_t>(info.st_mtime);
    return true;
}

bool host_list_folder(const char* path, std::vector<HostFolderEntry>* entries) {
    entries->clear();
    DIR* folder = ::opendir(path);
    if (folder == nullptr)
        return noted(false);
    const std::string prefix = std::string(path) + "/";
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        entries->push_back({name, host_path_kind((prefix + name).c_str())});
    }
    ::closedir(folder);
    return true;
}

const char* host_error_reason() {
    return std::strerror(state().user_error);
}

std::uint64_t host_free_space(const char* path) {
    struct statvfs info {};
    if (::statvfs(path, &info) != 0)
        return UINT64_MAX;
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

HostFile host_create_new(const char* path) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    return fd < 0 ? noted(kHostNoFile) : fd;
}

bool host_file_write(HostFile file, const void* source, std::size_t count) {
    return write_all(static_cast<int>(file), source, count) || noted(false);
}

bool host_file_finish(HostFile file) {
    const bool synced = ::fsync(static_cast<int>(file)) == 0 || noted(false);
    return (::close(static_cast<int>(file)) == 0 || noted(false)) && synced;
}

bool host_file_close(HostFile file) {
    // The disk starts on the bytes now, so the later fsync has less to wait for.
    ::sync_file_range(static_cast<int>(file), 0, 0, SYNC_FILE_RANGE_WRITE);
    return ::close(static_cast<int>(file)) == 0 || noted(false);
}

bool host_sync_file(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return noted(false);
    const bool synced = ::fsync(fd) == 0 || noted(false);
    ::close(fd);
    return synced;
}

bool host_rename(const char* from, const char* to, bool replace) {
    if (replace)
        return ::rename(from, to) == 0 || noted(false);
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return noted(false);
    // A file system without an exclusive rename: a hard link fails when the
    // name is taken; without links either, check and rename.
    if (::link(from, to) == 0) {
        ::unlink(from);
        return true;
    }
    if (errno == EEXIST || host_path_kind(to) != HostPathKind::kNone) {
        errno = EEXIST;
        return noted(false);
    }
    return ::rename(from, to) == 0 || noted(false);
}

void host_remove(const char* path) {
    ::unlink(path);
}

const char* host_path_separators() {
    return "/";
}

char host_list_separator() {
    return ':';
}

char** host_arguments(int, char** argv) {
    return argv;
}

const char* host_environment(const char* name) {
    return std::getenv(name);
}

std::FILE* host_open_user_file(const char* path) {
    if (std::strcmp(path, "-") == 0)
        return stdin;
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return noted<std::FILE*>(nullptr);
    // A folder opens for reading here; it is refused as the read would be.
    struct stat info {};
    if (::fstat(::fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(file);
        errno = EISDIR;
        return noted<std::FILE*>(nullptr);
    }
    return file;
}

long host_read_user_file(std::FILE* file, void* destination, std::size_t count) {
    const std::size_t got = std::fread(destination, 1, count, file);
    if (got == 0 && std::ferror(file) != 0)
        return noted(-1L);
    return static_cast<long>(got);
}
