// The user's files and folders as tasks read them: whole files, folder
// walks and the names of paths.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A file of the user's (never a device file; "-" is standard input) into
// `*bytes`, whole, when it holds at most `limit` bytes.
enum class FileRead : std::uint8_t { kOk, kCannotRead, kTooBig, kFolder };
FileRead job_read_file(const std::string& path, std::uint64_t limit,
                       std::vector<std::uint8_t>* bytes);
// Says why job_read_file failed, for a file that may hold at most
// `limit_text` ("16 MiB"): "cannot read 'x': REASON", "'x' is a folder, not
// a file", "'x' is over 16 MiB"; kExitFailed.
int job_read_failure(FileRead result, const std::string& path, const char* limit_text,
                     const char* too_big_reason = nullptr);
// A file's path for people: "standard input" for "-".
std::string job_file_name(const std::string& path);

// A file name's extension in lower case, without its dot ("" for none).
std::string job_extension(const std::string& name);

// A path's last name, without the folders before it.
std::string job_base_name(const std::string& path);

// Walks a folder of the user's in name order, files before the folders
// beside them, to 32 levels, without recursion and never following a link
// into a folder: each file whose name `wanted` takes goes to `visit`, until
// one returns false. A folder that cannot be read is a warning; false when
// one could not be.
bool job_walk_folder(const std::string& top,
                     const std::function<bool(const std::string& name)>& wanted,
                     const std::function<bool(const std::string& path)>& visit);

// The folder a path's file is in ("." for a bare name) and the path of a
// name in a folder.
std::string job_folder_of(const std::string& path);
std::string job_path_in(const std::string& folder, const std::string& name);
// Makes `folder` and the folders above it that are not there yet (the
// user's data folder itself may not be, ~/.local/share); true when it is a
// folder afterwards. Why not: host_error_reason.
bool job_make_folders(const std::string& folder);
