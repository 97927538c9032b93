// The Windows host: the Win32 calls themselves.
// shellapi.h needs windows.h first.
// clang-format off
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <bcrypt.h>
// clang-format on

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"

namespace {

// host_read uses this as its allocation size only when asked for zero bytes, because VirtualAlloc
// takes no zero size.
constexpr std::size_t kSectorAlign = 4096;  // no-buffering buffers: sector-aligned
// Unbuffered reads must ask for a whole multiple of this many bytes.
constexpr std::size_t kSectorUnit = 512;    // and whole sectors

// A HostFile carries the Win32 HANDLE itself. checked and host_create_new cast it one way, and
// this casts it back.
HANDLE handle_of(HostFile file) {
    return reinterpret_cast<HANDLE>(file);
}

// "D:\NAME" with a single file name in the drive's root.
bool is_root_file_path(const char* path) {
    // The path needs at least a letter, a colon, a backslash and one name character, so "D:\"
    // alone or "D:NAME" is refused.
    if (path == nullptr || std::strlen(path) < 4 || path[1] != ':' || path[2] != '\\')
        return false;
    // The name may hold no further backslash, slash or colon and may not be "." or "..", so it
    // names an entry directly in the root.
    const char* name = path + 3;
    return std::strpbrk(name, "\\/:") == nullptr && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0;
}

// A plain disk file of the path's own volume: not a reparse point (opened
// without following it), a directory or a device, and on the volume whose
// serial number the drive root reports, so that nothing reached through a
// link elsewhere is used.
bool is_drive_file(HANDLE file, const char* path) {
    BY_HANDLE_FILE_INFORMATION info;
    // Pipes and character devices fail the disk-type check before any attribute is read.
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info))
        return false;
    const DWORD refused =
        FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
    if ((info.dwFileAttributes & refused) != 0)
        return false;
    // path[0] is the drive letter whose shape is_root_file_path already checked, so the root reads
    // "X:\".
    const char root[] = {path[0], ':', '\\', '\0'};
    DWORD serial = 0;
    if (!GetVolumeInformationA(root, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0))
        return false;
    // A handle whose volume serial differs from the root's lies on another volume and is refused.
    return info.dwVolumeSerialNumber == serial;
}

// Only note_error and the user-file calls set this, and no success clears it, so host_error_reason
// reports the latest failure.
std::string g_user_error;  // the reason of the last failed call on the user's files

// The reasons users meet most, in the same words on every host; others in
// the system's own words.
void note_error(DWORD error) {
    // Several codes share one text: a sharing or lock violation reads the same as access denied,
    // and a missing drive the same as a missing file.
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
            g_user_error = "No such file or directory";
            return;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            g_user_error = "Permission denied";
            return;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            g_user_error = "No space left on device";
            return;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            g_user_error = "File exists";
            return;
        case ERROR_DIRECTORY:
            g_user_error = "Is a directory";
            return;
        default:
            break;
    }
    // FORMAT_MESSAGE_ALLOCATE_BUFFER has the system allocate `text`. That is why the pointer's
    // address is passed, and why LocalFree must release it.
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::wstring words = length != 0 ? std::wstring(text, length) : L"";
    if (text != nullptr)
        LocalFree(text);
    // System messages end in a period and CR LF. Trimming them lets the reason sit inside a longer
    // sentence.
    while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' ||
                              words.back() == L' ' || words.back() == L'.'))
        words.pop_back();
    // With no system text the reason becomes "system error " and the decimal code, e.g. "system
    // error 87". Otherwise it is emptied here and filled by the conversion below.
    g_user_error = words.empty() ? "system error " + std::to_string(error) : std::string();
    if (!words.empty()) {
        // The first call measures the UTF-8 size and the second fills the resized string. The
        // length is explicit, so no terminator is counted.
        const int size =
            WideCharToMultiByte(CP_UTF8, 0, words.c_str(), static_cast<int>(words.size()), nullptr,
                                0, nullptr, nullptr);
        g_user_error.resize(static_cast<std::size_t>(size));
        WideCharToMultiByte(CP_UTF8, 0, words.c_str(), static_cast<int>(words.size()),
                            g_user_error.data(), size, nullptr, nullptr);
    }
}

// GetLastError is read first, before anything else can change it. The failure value passes
// through, so callers write `ok || noted(false)`.
template <typename T>
T noted(T failure) {
    note_error(GetLastError());
    return failure;
}
// The console control handler sets this, possibly on another thread, and so does
// host_raise_interrupt. It is read with an interlocked call and never reset here.
volatile LONG g_interrupted = 0;

// Returning TRUE marks the control event as handled, so the process goes on and only the flag
// records it.
BOOL WINAPI note_interrupt(DWORD) {
    InterlockedExchange(&g_interrupted, 1);
    return TRUE;
}

// The loop runs because WriteFile may take less than asked. A write that reports zero bytes counts
// as failure, so the loop cannot spin.
bool write_handle(HANDLE handle, const void* source, std::size_t length) {
    const char* at = static_cast<const char*>(source);
    while (length > 0) {
        // Each WriteFile is capped at 0x10000000 bytes, so the part always fits the DWORD length.
        const DWORD part = length > 0x10000000U ? 0x10000000U : static_cast<DWORD>(length);
        DWORD done = 0;
        if (!WriteFile(handle, at, part, &done, nullptr) || done == 0)
            return false;
        at += done;
        length -= done;
    }
    return true;
}

// UTF-8 to the UTF-16 the wide calls take (a malformed byte becomes U+FFFD).
std::wstring wide(const char* text, std::size_t length) {
    // An empty input returns at once, since MultiByteToWideChar fails on a zero length.
    if (length == 0)
        return std::wstring();
    const int count = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0);
    // A failed size query leaves an empty string instead of a negative size.
    std::wstring out(static_cast<std::size_t>(count > 0 ? count : 0), L'\0');
    if (count > 0)
        MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length), out.data(), count);
    return out;
}

std::wstring wide(const char* text) {
    return wide(text, std::strlen(text));
}

std::string utf8(const wchar_t* text) {
    // A length of -1 makes the count include the terminator: 1 means an empty text and 0 a
    // failure. The terminator is cut off after conversion.
    const int count = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (count <= 1)
        return std::string();
    std::string out(static_cast<std::size_t>(count), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), count, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(count - 1));
    return out;
}

// GetConsoleMode fails on a pipe or file handle, which tells a console apart from a redirection.
bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

// Text to a standard handle: a console takes it as UTF-16 (its code page
// would garble UTF-8), a pipe or a file the UTF-8 bytes.
bool write_text(HANDLE handle, const char* text, std::size_t length) {
    if (!is_console(handle))
        return write_handle(handle, text, length);
    const std::wstring shown = wide(text, length);
    DWORD done = 0;
    // An empty conversion writes nothing and counts as success.
    return shown.empty() || WriteConsoleW(handle, shown.data(), static_cast<DWORD>(shown.size()),
                                          &done, nullptr) != 0;
}

// One write, then a flush: a drive set for "better performance" caches
// writes, and the command is on the device only once flushed. When the device
// `leaves` on this write, a failed flush after the whole batch was taken is
// the device already gone, not a lost command.
long durable_write(HANDLE file, const void* source, std::size_t count, bool leaves) {
    DWORD done = 0;
    if (!WriteFile(file, source, static_cast<DWORD>(count), &done, nullptr))
        return -1;
    // The flush runs even after a short write. A short write with a good flush returns the shorter
    // count.
    const bool durable = FlushFileBuffers(file) != 0;
    // With count 512 and 512 written, a failed flush returns 512 when leaving and -1 otherwise.
    if (durable || (leaves && done == count))
        return static_cast<long>(done);
    return -1;
}

// This takes ownership of the handle: a refused handle is closed here, so callers get either a
// checked file or kHostNoFile.
HostFile checked(HANDLE file, const char* path) {
    if (file == INVALID_HANDLE_VALUE)
        return kHostNoFile;
    if (!is_drive_file(file, path)) {
        CloseHandle(file);
        return kHostNoFile;
    }
    return reinterpret_cast<HostFile>(file);
}

}  // namespace

void host_start() {
    // An empty card-reader slot met during the scan fails quietly.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

// Bit 0 stands for A:, bit 1 for B:, and so on, as host_drive_location reads it too.
std::uint32_t host_logical_drives() {
    return static_cast<std::uint32_t>(GetLogicalDrives());
}

// Fixed, network and optical drives all answer false.
bool host_drive_is_removable(const char* root) {
    return GetDriveTypeA(root) == DRIVE_REMOVABLE;
}

HostFile host_open_write(const char* path) {
    if (!is_root_file_path(path))
        return kHostNoFile;
    // Create or truncate, in two steps so that nothing is truncated before it
    // is known to be the drive's own file: open an existing file as it is,
    // else create a new one (which never goes through a link).
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    // Sharing mode 0 keeps other openers out while the file is held. FILE_FLAG_OPEN_REPARSE_POINT
    // opens a link itself, so is_drive_file sees and refuses it.
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags, nullptr);
    // Only a missing file leads to creation; any other open failure, such as access denied,
    // returns no file. CREATE_NEW fails if a file appeared between the two calls.
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND)
        file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, flags, nullptr);
    // The drive check runs before any truncation, so a refused path keeps its contents.
    const HostFile result = checked(file, path);
    if (result == kHostNoFile)
        return kHostNoFile;
    // Only a file that is not empty is truncated. SetEndOfFile on an empty
    // file is not always a no-op: Wine "extends" it to its own size by
    // writing a zero byte and truncating again, which the device would take
    // as a one-byte command batch.
    LARGE_INTEGER size;
    // A successful move to the start returns 0. A failed one returns INVALID_SET_FILE_POINTER,
    // which is nonzero, so either way a bad move closes the file.
    if (!GetFileSizeEx(handle_of(result), &size) ||
        (size.QuadPart != 0 && (SetFilePointer(handle_of(result), 0, nullptr, FILE_BEGIN) != 0 ||
                                !SetEndOfFile(handle_of(result))))) {
        CloseHandle(handle_of(result));
        return kHostNoFile;
    }
    return result;
}

HostFile host_open_read(const char* path) {
    if (!is_root_file_path(path))
        return kHostNoFile;
    // The handle shares read and write access. FILE_FLAG_NO_BUFFERING bypasses the system cache,
    // which is why host_read aligns and rounds its buffer.
    return checked(
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_NO_BUFFERING | FILE_FLAG_OPEN_REPARSE_POINT, nullptr),
        path);
}

// The high part is 0, so the offset reads as an unsigned 32-bit position even after the cast to
// LONG wraps values past 2^31.
bool host_seek(HostFile file, std::uint32_t offset) {
    LONG high = 0;
    const DWORD low = SetFilePointer(handle_of(file), static_cast<LONG>(offset), &high, FILE_BEGIN);
    // INVALID_SET_FILE_POINTER can also be a valid low part, so only GetLastError confirms a
    // failure.
    return !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
}

long host_read(HostFile file, void* destination, std::size_t count) {
    // Unbuffered reads need a sector-aligned buffer and whole sectors.
    const std::size_t size = (count + kSectorUnit - 1) / kSectorUnit * kSectorUnit;
    // VirtualAlloc memory starts on a page boundary, which meets the sector alignment. A zero
    // count still allocates one kSectorAlign block, and the read then asks for 0 bytes.
    void* buffer = VirtualAlloc(nullptr, size == 0 ? kSectorAlign : size, MEM_COMMIT | MEM_RESERVE,
                                PAGE_READWRITE);
    if (buffer == nullptr)
        return -1;
    DWORD got = 0;
    const BOOL ok = ReadFile(handle_of(file), buffer, static_cast<DWORD>(size), &got, nullptr);
    long result = -1;
    if (ok) {
        // The read may return up to the rounded size, but only `count` bytes are copied out (700
        // of 1024). A shorter read returns what came.
        const std::size_t n = got < count ? got : count;
        std::memcpy(destination, buffer, n);
        result = static_cast<long>(n);
    }
    // The buffer is freed on every path once allocated, whether the read succeeded or not.
    VirtualFree(buffer, 0, MEM_RELEASE);
    return result;
}

long host_write(HostFile file, const void* source, std::size_t count) {
    return durable_write(handle_of(file), source, count, false);
}

// Unlike host_write, a failed flush here still returns the count when the whole batch was written.
long host_write_leaving(HostFile file, const void* source, std::size_t count) {
    return durable_write(handle_of(file), source, count, true);
}

// The CloseHandle result is ignored, unlike in host_file_close.
void host_close(HostFile file) {
    CloseHandle(handle_of(file));
}

void host_sleep_ms(std::uint32_t milliseconds) {
    Sleep(milliseconds);
}

// When standard output has no console buffer, this returns 7 and does not fail.
std::uint16_t host_console_attribute() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info))
        return 7;
    return info.wAttributes;
}

void host_set_console_attribute(std::uint16_t attribute) {
    SetConsoleTextAttribute(GetStdHandle(STD_OUTPUT_HANDLE), attribute);
}

// The C stream is flushed first, so output already buffered there comes out before this text.
void host_print_text(const char* text, std::size_t length) {
    std::FILE* stream = stdout;
    const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    std::fflush(stream);
    // A console gets UTF-16 through write_text and bypasses the C stream entirely.
    if (is_console(handle)) {
        write_text(handle, text, length);
        return;
    }
    // A pipe or a file: the C runtime's text stream, with its CR LF line ends.
    std::fwrite(text, 1, length, stream);
    std::fflush(stream);
}

// Bytes go straight to the handle, with no UTF-16 conversion and no CR LF translation. The result
// of the write is ignored.
void host_console_write(const char* text, std::size_t length) {
    std::fflush(stdout);
    DWORD done = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(length), &done, nullptr);
}

int host_read_char() {
    return std::getchar();
}

// stderr is flushed before the handle write, so C-runtime error output keeps its place.
void host_error_text(const char* text, std::size_t length) {
    std::fflush(stderr);
    write_text(GetStdHandle(STD_ERROR_HANDLE), text, length);
}

// Binary data bypasses the C stream's text mode, so no LF becomes CR LF. A failed write notes its
// reason.
bool host_stdout_write(const void* source, std::size_t length) {
    std::fflush(stdout);
    return write_handle(GetStdHandle(STD_OUTPUT_HANDLE), source, length) || noted(false);
}

// Any value other than 2 checks standard output.
bool host_is_terminal(int stream) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(stream == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE),
                          &mode) != 0;
}

// This gives the visible window's width, not the buffer's: Left 0 and Right 119 give 120. It is 0
// when standard error is no console.
int host_terminal_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
        return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

// Milliseconds since system start, so wall-clock changes do not move it.
std::uint64_t host_clock_ms() {
    return GetTickCount64();
}

// After this, a console control event sets g_interrupted and does not end the process.
void host_catch_interrupts() {
    SetConsoleCtrlHandler(note_interrupt, TRUE);
}

void host_raise_interrupt() {
    InterlockedExchange(&g_interrupted, 1);
}

// Zero is STATUS_SUCCESS. A null algorithm handle is allowed together with
// BCRYPT_USE_SYSTEM_PREFERRED_RNG.
bool host_random_bytes(void* destination, std::size_t count) {
    return BCryptGenRandom(nullptr, static_cast<PUCHAR>(destination), static_cast<ULONG>(count),
                           BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

// ShellExecuteW returns a value above 32 on success; lower values are error codes.
bool host_open_browser(const char* url) {
    const std::wstring address = wide(url);
    const HINSTANCE started =
        ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(started) > 32;
}

bool host_arguments_public() {
    return false;
}

// CREATE_ALWAYS replaces an existing file, and sharing mode 0 keeps others out while it is
// written.
bool host_write_private_file(const char* path, const void* bytes, std::size_t size) {
    const std::wstring name = wide(path);
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        note_error(GetLastError());
        return false;
    }
    DWORD written = 0;
    // One WriteFile must take the whole size, so a size above MAXDWORD is refused before any
    // write.
    const bool whole = size <= MAXDWORD &&
                       WriteFile(file, bytes, static_cast<DWORD>(size), &written, nullptr) &&
                       written == size;
    if (!whole)
        note_error(GetLastError());
    CloseHandle(file);
    return whole;
}

bool host_interrupted() {
    // A compare-exchange of 0 with 0 never changes the flag. It serves as an interlocked read, so
    // once set the flag stays set.
    return InterlockedCompareExchange(&g_interrupted, 0, 0) != 0;
}

// A console with only this process on it was made for it, not shared with a shell that started it.
bool host_console_is_own() {
    DWORD processes[2];
    return GetConsoleProcessList(processes, 2) == 1;
}

// The returned pointer is into a static string that the next call overwrites. It is empty when the
// folder cannot be found.
const char* host_documents_folder() {
    static std::string folder;
    wchar_t path[MAX_PATH] = {};
    folder = SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, path))
                 ? utf8(path)
                 : std::string();
    return folder.c_str();
}

// The time comes from the UTC system clock as year-month-day hours:minutes:seconds, 19 characters
// in a 32-byte buffer.
std::string host_utc_time() {
    SYSTEMTIME now;
    GetSystemTime(&now);
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", now.wYear, now.wMonth,
                  now.wDay, now.wHour, now.wMinute, now.wSecond);
    return text;
}

// This works like host_documents_folder, with its own static string.
const char* host_user_data_folder() {
    static std::string folder;
    wchar_t path[MAX_PATH] = {};
    folder =
        SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path))
            ? utf8(path)
            : std::string();
    return folder.c_str();
}

// A folder that already exists counts as made. A file of that name fails, with the create error
// noted.
bool host_make_folder(const char* path) {
    const std::wstring name = wide(path);
    if (CreateDirectoryW(name.c_str(), nullptr))
        return true;
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (error == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return true;
    note_error(error);
    return false;
}

// Every path gives 0 on this host.
char host_drive_at(const char*) {
    return 0;
}

const char* host_drive_search_text() {
    return "the removable drives D: to Z:";
}

// A letter present in GetLogicalDrives gives "X:\", anything else an empty string. The static
// buffer is overwritten by the next call.
const char* host_drive_location(char letter) {
    static char root[4];
    root[0] = '\0';
    if (letter >= 'A' && letter <= 'Z' && (GetLogicalDrives() >> (letter - 'A') & 1U) != 0) {
        root[0] = letter;
        root[1] = ':';
        root[2] = '\\';
        root[3] = '\0';
    }
    return root;
}

bool host_file_info(const char* path, std::uint64_t* size, std::int64_t* modified) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // Directories and devices answer false. Otherwise the size joins its two halves, and the write
    // time becomes whole seconds on the Unix epoch, dropping the sub-second part.
    if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
        return false;
    *size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    // 100 ns steps since 1601.
    const std::uint64_t ticks = (std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) |
                                data.ftLastWriteTime.dwLowDateTime;
    *modified = static_cast<std::int64_t>(ticks / 10000000ULL) - 11644473600LL;
    return true;
}

// Only the two not-found errors give kNone. Access denied and other errors give kOther, so only a
// path known to be absent reads as free.
HostPathKind host_path_kind(const char* path) {
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                   ? HostPathKind::kNone
                   : HostPathKind::kOther;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return HostPathKind::kFolder;
    return (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? HostPathKind::kOther : HostPathKind::kFile;
}

bool host_list_folder(const char* path, std::vector<HostFolderEntry>* entries) {
    entries->clear();
    WIN32_FIND_DATAW found;
    const std::wstring pattern = wide(path) + L"\\*";
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND)
            return true;  // an empty folder (a drive's root)
        note_error(error);
        return false;
    }
    do {
        const std::string name = utf8(found.cFileName);
        if (name == "." || name == "..")
            continue;
        // A link or junction is never followed into a folder.
        const DWORD attributes = found.dwFileAttributes;
        // The reparse point test comes first, so a junction, which is also a directory, reads as
        // kOther.
        const HostPathKind kind =
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? HostPathKind::kOther
            : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? HostPathKind::kFolder
            : (attributes & FILE_ATTRIBUTE_DEVICE) != 0      ? HostPathKind::kOther
                                                             : HostPathKind::kFile;
        entries->push_back({name, kind});
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return true;
}

const char* host_error_reason() {
    return g_user_error.c_str();
}

std::uint64_t host_free_space(const char* path) {
    // The folder that holds the path: a file's own name is not a folder.
    std::wstring where = wide(path);
    const DWORD attributes = GetFileAttributesW(where.c_str());
    // "C:\out\log.txt" is not a folder, so free space is asked of "C:\out\". A bare "log.txt" asks
    // of ".".
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        const std::size_t slash = where.find_last_of(L"\\/");
        where = slash == std::wstring::npos ? L"." : where.substr(0, slash + 1);
    }
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(where.c_str(), &available, nullptr, nullptr))
        return UINT64_MAX;
    return available.QuadPart;
}

// CREATE_NEW fails when the name exists, so an existing file is never overwritten. The reason is
// noted.
HostFile host_create_new(const char* path) {
    const HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? noted(kHostNoFile) : reinterpret_cast<HostFile>(file);
}

bool host_file_write(HostFile file, const void* source, std::size_t count) {
    return write_handle(handle_of(file), source, count) || noted(false);
}

// The handle is closed even when the flush fails, and the result is true only when both succeed.
// Each failure is noted, and a close failure's reason replaces the flush's.
bool host_file_finish(HostFile file) {
    const bool flushed = FlushFileBuffers(handle_of(file)) != 0 || noted(false);
    return (CloseHandle(handle_of(file)) != 0 || noted(false)) && flushed;
}

bool host_file_close(HostFile file) {
    return CloseHandle(handle_of(file)) != 0 || noted(false);
}

bool host_sync_file(const char* path) {
    // Flushing needs a handle that may write; nothing is written through it.
    const HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return noted(false);
    const bool flushed = FlushFileBuffers(file) != 0 || noted(false);
    CloseHandle(file);
    return flushed;
}

// MOVEFILE_WRITE_THROUGH returns only once the move is on disk. Without `replace`, an existing
// target makes it fail.
bool host_rename(const char* from, const char* to, bool replace) {
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    return MoveFileExW(wide(from).c_str(), wide(to).c_str(), flags) != 0 || noted(false);
}

// A failure is ignored and leaves no reason.
void host_remove(const char* path) {
    DeleteFileW(wide(path).c_str());
}

const char* host_path_separators() {
    return "\\/";
}

char host_list_separator() {
    return ';';
}

char** host_arguments(int argc, char** argv) {
    // The wide command line holds what the user typed; argv holds it in the
    // ANSI code page, where a name like "Pok\u00e9mon" may not survive.
    static std::vector<std::string> texts;
    static std::vector<char*> pointers;
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
    // When the wide parse counts differently from argc, argv is returned unchanged.
    if (words == nullptr || count != argc) {
        if (words != nullptr)
            LocalFree(words);
        return argv;
    }
    texts.clear();
    for (int i = 0; i < count; ++i) texts.push_back(utf8(words[i]));
    LocalFree(words);
    pointers.clear();
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    // The pointers point into the static strings and end in nullptr like argv. A later call
    // rebuilds both vectors.
    return pointers.data();
}

// The static value is overwritten on the next call; an unset name gives nullptr.
const char* host_environment(const char* name) {
    static std::string value;
    const wchar_t* found = _wgetenv(wide(name).c_str());
    if (found == nullptr)
        return nullptr;
    value = utf8(found);
    return value.c_str();
}

// "-" reads standard input, switched to binary mode so CR LF pairs come through as they are.
std::FILE* host_open_user_file(const char* path) {
    if (std::strcmp(path, "-") == 0) {
        _setmode(_fileno(stdin), _O_BINARY);
        return stdin;
    }
    const std::wstring name = wide(path);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    // A folder is refused before opening, with the same wording note_error uses.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        g_user_error = "Is a directory";
        return nullptr;
    }
    std::FILE* file = _wfopen(name.c_str(), L"rb");
    // _wfopen sets errno, and strerror gives the C runtime's text for it.
    if (file == nullptr)
        g_user_error = std::strerror(errno);
    return file;
}

long host_read_user_file(std::FILE* file, void* destination, std::size_t count) {
    const std::size_t got = std::fread(destination, 1, count, file);
    // Zero bytes without the error flag is end of file and returns 0. A read that got some bytes
    // returns them even if an error followed.
    if (got == 0 && std::ferror(file) != 0) {
        g_user_error = std::strerror(errno);
        return -1;
    }
    return static_cast<long>(got);
}
