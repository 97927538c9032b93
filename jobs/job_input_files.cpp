/*
 * Reads the user's files whole up to a byte limit, turns a failed read into a message and exit
 * status, walks folder trees, and splits, joins and creates folder paths. job_read_file returns a
 * FileRead, and job_read_failure turns it into a message through job_say. job_walk_folder builds
 * each child path with job_path_in and reports a folder it cannot list as a warning rather than
 * stopping. Every path split here uses host_path_separators, so a path may use any separator the
 * host accepts.
 */
#include "jobs/job_input_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/host.h"
#include "jobs/job_report.h"

// Other paths are quoted after job_shown, so control bytes in a name never reach the terminal raw:
// "a/b" gives 'a/b'.
std::string job_file_name(const std::string& path) {
    if (path == "-")
        return "standard input";
    std::string name = "'";
    name += job_shown(path);
    name += '\'';
    return name;
}

// kOk, or any other result, returns kExitOk without a message, so a caller can return the result
// of this call directly. With limit_text "16 MiB" and no reason, the message is "'x' is over 16
// MiB".
int job_read_failure(FileRead result, const std::string& path, const char* limit_text,
                     const char* too_big_reason) {
    const std::string name = job_file_name(path);
    switch (result) {
        case FileRead::kFolder:
            return job_say(kExitFailed, "%s is a folder, not a file", name.c_str());
        case FileRead::kTooBig:
            return job_say(kExitFailed, "%s is over %s%s%s", name.c_str(), limit_text,
                           too_big_reason != nullptr ? ", " : "",
                           too_big_reason != nullptr ? too_big_reason : "");
        case FileRead::kCannotRead:
            return job_say(kExitFailed, "cannot read %s: %s", name.c_str(), job_reason().c_str());
        default:
            return kExitOk;
    }
}

// "a/b/c" gives "a/b", "c" gives ".", and "/x" gives "/" rather than an empty string.
std::string job_folder_of(const std::string& path) {
    const std::size_t slash = path.find_last_of(host_path_separators());
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string job_base_name(const std::string& path) {
    const std::size_t slash = path.find_last_of(host_path_separators());
    // A path ending in a separator gives an empty name.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A dot before the last separator belongs to a folder, so "dir.v2/file" has no extension. "ROM.GB"
// gives "gb" and "file." gives "". Only ASCII A to Z is folded to lower case.
std::string job_extension(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    const std::size_t slash = name.find_last_of(host_path_separators());
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    std::string extension = name.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return extension;
}

bool job_walk_folder(const std::string& top,
                     const std::function<bool(const std::string& name)>& wanted,
                     const std::function<bool(const std::string& path)>& visit) {
    constexpr int kMaxDepth = 32;
    bool all_read = true;
    // An explicit stack of folders, each paired with its depth below `top` (0). A folder found at
    // depth 32 is skipped.
    std::vector<std::pair<std::string, int>> folders{{top, 0}};
    while (!folders.empty()) {
        const auto [folder, depth] = folders.back();
        folders.pop_back();
        std::vector<HostFolderEntry> entries;
        if (!host_list_folder(folder.c_str(), &entries)) {
            job_warn("warning: cannot read the folder '%s': %s", job_shown(folder).c_str(),
                     job_reason().c_str());
            // The walk goes on without this folder; the false result only says that at least one
            // folder was skipped.
            all_read = false;
            continue;
        }
        // Names from the last: the folders go on the stack so that the first
        // comes off it first.
        std::sort(
            entries.begin(), entries.end(),
            [](const HostFolderEntry& a, const HostFolderEntry& b) { return a.name > b.name; });
        // Files are collected in descending name order and visited in reverse, so in ascending
        // order. All of a folder's files are visited before any of its subfolders comes off the
        // stack.
        std::vector<std::string> files;
        for (const HostFolderEntry& entry : entries) {
            const std::string path = job_path_in(folder, entry.name);
            // Entries that are neither a file nor a folder are ignored.
            if (entry.kind == HostPathKind::kFolder && depth < kMaxDepth)
                folders.emplace_back(path, depth + 1);
            else if (entry.kind == HostPathKind::kFile && wanted(entry.name))
                files.push_back(path);
        }
        for (auto file = files.rbegin(); file != files.rend(); ++file) {
            // A false from `visit` ends the whole walk at once. The result still reports only
            // unreadable folders.
            if (!visit(*file))
                return all_read;
        }
    }
    return all_read;
}

bool job_make_folders(const std::string& folder) {
    const char* separators = host_path_separators();
    // Makes each prefix that ends just before a separator, unless it is empty (a leading
    // separator), a drive such as "C:", or already a folder. For "a/b/c" this makes "a" and "a/b",
    // then the final call makes "a/b/c" and decides the result. A prefix that is a file makes
    // host_make_folder fail, which returns false.
    for (std::size_t at = 0; at < folder.size(); ++at) {
        if (std::strchr(separators, folder[at]) == nullptr)
            continue;
        const std::string made = folder.substr(0, at);
        if (made.empty() || made.back() == ':' ||
            host_path_kind(made.c_str()) == HostPathKind::kFolder)
            continue;
        if (!host_make_folder(made.c_str()))
            return false;
    }
    return host_make_folder(folder.c_str());
}

std::string job_path_in(const std::string& folder, const std::string& name) {
    // "." gives the bare name, so paths from a walk of "." stay relative.
    if (folder.empty() || folder == ".")
        return name;
    const char last = folder.back();
    if (std::strchr(host_path_separators(), last) != nullptr)
        return folder + name;
    // "a/" with "x" gives "a/x". "a" with "x" joins them with the first separator the host lists.
    return folder + host_path_separators()[0] + name;
}

FileRead job_read_file(const std::string& path, std::uint64_t limit,
                       std::vector<std::uint8_t>* bytes) {
    // Cleared first, so every failure leaves `*bytes` empty. "-" is never checked for being a
    // folder.
    bytes->clear();
    if (path != "-" && host_path_kind(path.c_str()) == HostPathKind::kFolder)
        return FileRead::kFolder;
    std::FILE* file = host_open_user_file(path.c_str());
    if (file == nullptr)
        return FileRead::kCannotRead;
    const bool standard_input = path == "-";
    // A file that tells its size is read in one go (and refused at once when
    // too big); a pipe or a device is read until it ends or passes the limit.
    std::size_t room = 65536;
    if (!standard_input && std::fseek(file, 0, SEEK_END) == 0) {
        const long end = std::ftell(file);
        // If ftell fails (-1), reading starts from 64 KiB and relies on the loop's limit.
        if (end >= 0 && static_cast<std::uint64_t>(end) > limit) {
            std::fclose(file);
            return FileRead::kTooBig;
        }
        if (end >= 0)
            room = static_cast<std::size_t>(end) + 1;  // one more shows the end
        std::rewind(file);
    }
    // Reading limit + 1 bytes proves the file is too big without reading more. With a limit of 16,
    // the buffer grows to 17, and once 17 bytes are in the result is kTooBig.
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
            // Doubling is capped at `most`: 65536, 131072 and so on, until limit + 1.
            bytes->resize(std::min(used * 2, most));
        }
        const long got = host_read_user_file(file, bytes->data() + used, bytes->size() - used);
        // 0 is the end of input and a negative count is a read error. Bytes read before an error
        // are dropped below.
        if (got <= 0) {
            if (got < 0)
                result = FileRead::kCannotRead;
            break;
        }
        used += static_cast<std::size_t>(got);
    }
    // Standard input is left open; only a file this call opened is closed.
    if (file != stdin)
        std::fclose(file);
    // On any failure the buffer is emptied, so a caller never sees part of a file.
    bytes->resize(result == FileRead::kOk ? used : 0);
    return result;
}
