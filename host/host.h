// The platform layer: the only operations the core needs from the machine it
// runs on. One implementation per host is linked into each executable:
// host_win32.cpp (the Windows build) and host_linux.cpp (the Linux build).
// The tests run the core over tests/support/host_sim.cpp instead (in-memory
// drives and the device emulator, virtual clock, recorded console).
//
// Paths are the core's own "D:\NAME" form; each host maps them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Called once as the run starts, before anything else. A run must outlive
// its console: on Linux SIGPIPE and SIGHUP are ignored (a closed pipe or a
// dropped terminal only makes console writes fail, and those are dropped);
// on Windows an empty drive met during the scan fails quietly instead of
// raising a "no disk" dialog that would stall the run.
void host_start();

using HostFile = std::intptr_t;       // an open device file
constexpr HostFile kHostNoFile = -1;  // what a failed open returns

// Bit n set when drive letter 'A' + n exists (bit 0 = A:).
std::uint32_t host_logical_drives();

// True when the drive root (the letter and a colon, "D:") is a removable drive.
bool host_drive_is_removable(const char* root);

// Device files are untrusted: both opens accept only a regular file of the
// drive itself. A link on the drive is not followed, a FIFO or device node
// neither blocks nor is used, and a path whose drive is gone fails; every
// such case returns kHostNoFile, as any failed open does.

// Create or truncate for writing, shared with nobody.
HostFile host_open_write(const char* path);

// Open an existing file for reading, shared for read and write, with the
// operating system's cache bypassed so that every read reaches the device.
HostFile host_open_read(const char* path);

// Position a file opened for reading at an absolute offset.
bool host_seek(HostFile file, std::uint32_t offset);

// One read call of up to `count` bytes at the current position. Returns the
// number of bytes read (which may be short at the end of the file) or -1.
// The host takes care of any alignment its cache bypass needs.
long host_read(HostFile file, void* destination, std::size_t count);

// One write call, made durable before it returns: the bytes are on the
// device, not in a cache of the host. Returns the number of bytes written,
// or -1 when the write or making it durable failed.
long host_write(HostFile file, const void* source, std::size_t count);

// The same for the one write after which the device leaves the bus (it
// reboots the moment the bytes arrive, and its drive goes away while the
// host is still flushing or closing). The write counts once it took the
// whole batch: making it durable is still tried, but a failure there means
// the device is gone because it obeyed. A short or failed write is -1.
long host_write_leaving(HostFile file, const void* source, std::size_t count);

void host_close(HostFile file);

void host_sleep_ms(std::uint32_t milliseconds);

// Console text attribute, in the Windows console's numbering
// (7 grey on black, 10 bright green, 12 bright red).
std::uint16_t host_console_attribute();
void host_set_console_attribute(std::uint16_t attribute);

// The standard formatted print's route: the C runtime's standard output,
// flushed at once so that it stays in order with host_console_write.
void host_print_text(const char* text, std::size_t length);

// The console message route: one raw write to the standard output handle.
void host_console_write(const char* text, std::size_t length);

// One character from standard input (EOF when there is none).
int host_read_char();

// ---------------------------------------------------------------------------
// Used by the cartridge command (cartrw) only: its own arguments, the user's
// files and the console beyond the updater's needs. Output paths are the
// host's own paths, not drive paths.

// Text to standard error (messages, the progress bar); failures are dropped.
void host_error_text(const char* text, std::size_t length);

// Bytes to standard output unchanged (binary on every host). False when the
// write failed (a closed pipe, a full disk).
bool host_stdout_write(const void* source, std::size_t length);

// True when standard output (1) or standard error (2) is a terminal.
bool host_is_terminal(int stream);

// The width in columns of the terminal on standard error, read anew at each
// call (the window may be resized); 0 when it is not a terminal or unknown.
int host_terminal_columns();

// A monotonic clock in milliseconds, for rates and time left.
std::uint64_t host_clock_ms();

// From now on an interrupt (Ctrl+C; SIGINT or SIGTERM on Linux, Ctrl+Break or
// the console closing on Windows) only sets a flag, so that the command can
// stop between transfers and leave no partial file behind.
void host_catch_interrupts();
bool host_interrupted();
// Sets the interrupt flag as an interrupt would (a quit asked for by the
// program itself): transfers under way stop between pieces.
void host_raise_interrupt();

// `count` bytes from the system's random source (getrandom on Linux,
// BCryptGenRandom on Windows); false when it gave none.
bool host_random_bytes(void* destination, std::size_t count);

// Opens `url` (an address, or the path of an .html file) in the user's
// browser (xdg-open on Linux, ShellExecuteW on Windows) without waiting for
// it; false when that could not be started.
bool host_open_browser(const char* url);

// True where every local user can read a process's arguments (Linux:
// /proc/PID/cmdline). Windows shows another user's command lines to
// administrators only.
bool host_arguments_public();

// Makes (or replaces) the file at `path` holding `bytes`, readable by this
// user alone (Linux: mode 0600, never through a link; Windows: in a folder
// of the user's own, whose permissions it takes). False (said by
// host_error_reason) when it could not be written whole.
bool host_write_private_file(const char* path, const void* bytes, std::size_t size);

// True when the program's console is its own: on Windows, its console window
// holds no other process (Explorer started it, or a shortcut; not a command
// prompt, which shares its window). Always false on Linux, where a program
// started from the desktop is asked for by its options instead.
bool host_console_is_own();

// The user's documents folder (Windows: the shell's Documents folder;
// Linux: XDG_DOCUMENTS_DIR of the user's user-dirs.dirs, else ~/Documents
// when it is there, else the home folder). Empty when there is none.
const char* host_documents_folder();

// The date and time now in UTC, "2026-12-13 18:40:05" (for reports).
std::string host_utc_time();

// Where the user's data of this program's kind lives (Windows: the
// shell's per-user local application data folder, %LOCALAPPDATA%; Linux:
// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share). Empty
// when there is none.
const char* host_user_data_folder();

// Makes a folder whose parent is there; true when a folder is at `path`
// afterwards (made now or before).
bool host_make_folder(const char* path);

// The drive letter of the drive mounted at `path` (on Linux: a mount point of
// the drive map, as given or with its links resolved). A path that is the
// root of a mounted file system outside the map (a device mounted by hand)
// is taken as a drive of its own under the next free letter, with the same
// rules for its files. 0 when the path is no mount point, and always on
// Windows, where drives are named by their letters.
char host_drive_at(const char* path);

// Where the scan for a device looks, for people ("the removable drives D:
// to Z:").
const char* host_drive_search_text();

// Where a drive letter is, for people: its mount point on Linux, "E:\" on
// Windows. Empty when the letter is not a drive.
const char* host_drive_location(char letter);

// What is at a path: nothing; a regular file or a symbolic link (a rename
// onto the path replaces it, not what it points to); a folder; or anything
// else (a device, a FIFO). A rename must never replace a folder or another.
enum class HostPathKind : std::uint8_t { kNone, kFile, kFolder, kOther };
HostPathKind host_path_kind(const char* path);

// The names in a folder (not "." or ".."), each with what it is
// (host_path_kind: a symbolic link is kFile, and never followed into a
// folder); false when the folder cannot be read (host_error_reason says why).
struct HostFolderEntry {
    std::string name;
    HostPathKind kind;
};
bool host_list_folder(const char* path, std::vector<HostFolderEntry>* entries);

// The size of the file at `path` and when it was last written (seconds
// since 1970, UTC); false when no file is there.
bool host_file_info(const char* path, std::uint64_t* size, std::int64_t* modified);

// The system's reason for the last failure of a call on the user's files
// (host_create_new, host_file_write, host_file_finish, host_rename,
// host_open_user_file, host_read_user_file, host_stdout_write), in words: "No such file or
// directory", "Permission denied", "No space left on device", "Is a
// directory". Kept until the next such failure.
const char* host_error_reason();

// Bytes free for the user on the file system that holds `path` (a folder
// or a file); UINT64_MAX when that is not known.
std::uint64_t host_free_space(const char* path);

// A new file, created exclusively: fails when anything is at the path.
HostFile host_create_new(const char* path);

// Writes all of `count` bytes to a file from host_create_new; false on failure.
bool host_file_write(HostFile file, const void* source, std::size_t count);

// Makes the file durable and closes it; false when either failed.
bool host_file_finish(HostFile file);

// Closes the file without waiting for its bytes to reach the disk (they
// start on their way); false when closing failed. host_sync_file waits,
// later: several files written, then made durable at once.
bool host_file_close(HostFile file);

// Makes a file written earlier durable: its bytes on the disk; false on
// failure.
bool host_sync_file(const char* path);

// Renames `from` to `to`, replacing what is there only when `replace`.
bool host_rename(const char* from, const char* to, bool replace);

// Removes a file (a temporary that is no longer wanted); failures are dropped.
void host_remove(const char* path);

// The characters that separate a path's folders, the preferred one first:
// "/" on Linux, "\\/" on Windows.
const char* host_path_separators();

// What separates the paths of a list in an environment variable: ':' on
// Linux, ';' on Windows.
char host_list_separator();

// Text crosses the host layer as UTF-8 on every host: paths, arguments,
// the environment and what is written to the console. Windows keeps its
// own code page out of it: file names go through the wide file calls, and
// a console is written with WriteConsoleW (a pipe or a file gets the UTF-8
// bytes as they are).

// The command line as UTF-8 (on Windows read again from the wide command
// line; elsewhere `argv` itself). Valid for the rest of the run.
char** host_arguments(int argc, char** argv);

// An environment variable as UTF-8; null when it is not set.
const char* host_environment(const char* name);

// A file of the user's opened for reading in binary; null on failure.
// "-" is standard input, read in binary too.
std::FILE* host_open_user_file(const char* path);

// Up to `count` bytes from a file host_open_user_file gave: the number read,
// 0 at its end, -1 when the read failed (host_error_reason says why: a
// folder opened as a file fails here with "Is a directory").
long host_read_user_file(std::FILE* file, void* destination, std::size_t count);
