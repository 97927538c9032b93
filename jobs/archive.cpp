// Zip archives read in memory through minizip.
#include "jobs/archive.h"

#include <unzip.h>

#include <algorithm>
#include <cstring>

namespace {

// The archive's bytes as minizip's stream.
struct MemoryStream {
    // Borrowed, not owned: the vector must outlive the unzFile that reads through it, which
    // archive_read_zip keeps by closing the archive before it returns.
    const std::vector<std::uint8_t>* bytes;
    // The read position in bytes; it may equal the size (at the end), and stream_seek never sets
    // it past that.
    ZPOS64_T at = 0;
};

// Hands back the opaque pointer, the MemoryStream, so minizip passes it as `stream` to every other
// callback; the file name and mode are ignored.
voidpf ZCALLBACK stream_open(voidpf opaque, const void*, int) {
    return opaque;
}

uLong ZCALLBACK stream_read(voidpf, voidpf stream, void* destination, uLong size) {
    auto& memory = *static_cast<MemoryStream*>(stream);
    const ZPOS64_T total = memory.bytes->size();
    // Copies what is left, up to `size`: with 100 bytes and `at` at 90, a read of 64 gives 10 and
    // the next read gives 0.
    const ZPOS64_T count = memory.at >= total ? 0 : std::min<ZPOS64_T>(size, total - memory.at);
    if (count > 0)
        std::memcpy(destination, memory.bytes->data() + memory.at, static_cast<std::size_t>(count));
    memory.at += count;
    return static_cast<uLong>(count);
}

// The stream is read-only: a write reports 0 bytes.
uLong ZCALLBACK stream_write(voidpf, voidpf, const void*, uLong) {
    return 0;  // never written
}

ZPOS64_T ZCALLBACK stream_tell(voidpf, voidpf stream) {
    return static_cast<MemoryStream*>(stream)->at;
}

// Turns the origin into a base, then refuses an unknown origin or any position past the end with
// -1, leaving `at` as it was.
long ZCALLBACK stream_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto& memory = *static_cast<MemoryStream*>(stream);
    const ZPOS64_T total = memory.bytes->size();
    ZPOS64_T base = 0;
    switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET:
            base = 0;
            break;
        case ZLIB_FILEFUNC_SEEK_CUR:
            base = memory.at;
            break;
        case ZLIB_FILEFUNC_SEEK_END:
            base = total;
            break;
        default:
            return -1;
    }
    // Checking offset against the total first keeps total - offset from wrapping. With 100 bytes
    // and `at` at 90, SEEK_CUR by 20 fails (90 > 80), while SEEK_CUR by 10 lands on 100.
    if (offset > total || base > total - offset)
        return -1;
    memory.at = base + offset;
    return 0;
}

// Nothing to release, since the bytes belong to the caller; and no error state is kept, so
// stream_error reports none.
int ZCALLBACK stream_close(voidpf, voidpf) {
    return 0;
}

int ZCALLBACK stream_error(voidpf, voidpf) {
    return 0;
}

// False for input shorter than the prefix, so memcmp never reads past the vector.
bool starts_with(const std::vector<std::uint8_t>& bytes, const char* prefix, std::size_t length) {
    return bytes.size() >= length && std::memcmp(bytes.data(), prefix, length) == 0;
}

}  // namespace

// Only the first four bytes are compared, so bytes that begin like a zip but are damaged further
// on pass here and fail later in archive_read_zip.
bool archive_is_zip(const std::vector<std::uint8_t>& bytes) {
    // A local file header, or the end record of an empty archive.
    return starts_with(bytes, "PK\x03\x04", 4) || starts_with(bytes, "PK\x05\x06", 4);
}

std::string archive_other_format(const std::vector<std::uint8_t>& bytes) {
    if (starts_with(bytes, "7z\xBC\xAF\x27\x1C", 6))
        return "a 7-Zip archive";
    if (starts_with(bytes, "Rar!", 4))
        return "a RAR archive";
    if (starts_with(bytes, "\x1F\x8B", 2))
        return "a gzip file";
    if (starts_with(bytes, "BZh", 3))
        return "a bzip2 file";
    if (starts_with(bytes,
                    "\xFD"
                    "7zXZ",
                    6))
        return "an xz file";
    // Empty means none of the formats above.
    return "";
}

bool archive_read_zip(const std::vector<std::uint8_t>& zip, std::uint64_t entry_limit,
                      const std::function<bool(const std::string& name)>& wanted,
                      const std::function<bool(ArchiveEntry& entry)>& take, std::string* problem) {
    // Every callback gets &memory as its stream, so the read position lives in this frame for the
    // archive's whole life.
    MemoryStream memory{&zip};
    zlib_filefunc64_def functions{};
    functions.zopen64_file = stream_open;
    functions.zread_file = stream_read;
    functions.zwrite_file = stream_write;
    functions.ztell64_file = stream_tell;
    functions.zseek64_file = stream_seek;
    functions.zclose_file = stream_close;
    functions.zerror_file = stream_error;
    functions.opaque = &memory;
    // The name only reaches stream_open, which ignores it.
    unzFile archive = unzOpen2_64("archive", &functions);
    if (archive == nullptr) {
        *problem = "not a zip archive that can be read (damaged, or cut short)";
        return false;
    }
    std::uint64_t inflated = 0;
    std::size_t entries = 0;
    bool going = true;
    int at = unzGoToFirstFile(archive);
    // The loop also ends when `take` or the total limit sets `going` false; `at` then still holds
    // UNZ_OK, which the check after the loop lets pass.
    for (; going && at == UNZ_OK; at = unzGoToNextFile(archive)) {
        // Every entry counts, folders and unwanted files too, so an archive of many tiny entries
        // stops here before they are read.
        if (++entries > kArchiveMaxEntries) {
            *problem = "holds over " + std::to_string(kArchiveMaxEntries) +
                       " files: the rest are left out";
            unzClose(archive);
            return false;
        }
        unz_file_info64 info{};
        // One byte is kept back from minizip, so the last byte stays zero and the name always ends
        // there.
        char name_bytes[1024] = {};
        if (unzGetCurrentFileInfo64(archive, &info, name_bytes, sizeof name_bytes - 1, nullptr, 0,
                                    nullptr, 0) != UNZ_OK) {
            at = UNZ_BADZIPFILE;
            break;
        }
        ArchiveEntry entry;
        entry.name = name_bytes;
        // Folder entries (names ending in '/') and unwanted names reach no callback and count
        // toward no limit but the entry count.
        if (entry.name.empty() || entry.name.back() == '/' || !wanted(entry.name))
            continue;  // a folder, or a file not wanted
        // Bit 0 of the general purpose flag marks an encrypted entry; it goes to `take` with its
        // problem and no bytes.
        if ((info.flag & 1U) != 0) {
            entry.problem = "is encrypted, which is not read";
            going = take(entry);
            continue;
        }
        if (unzOpenCurrentFile(archive) != UNZ_OK) {
            entry.problem =
                "cannot be read (a compression method zip readers do not share, or "
                "damage)";
            going = take(entry);
            continue;
        }
        // Read until it ends or passes the limit, whatever size it gives.
        std::uint8_t buffer[65536];
        int got = 0;
        while ((got = unzReadCurrentFile(archive, buffer, sizeof buffer)) > 0) {
            // Checked before the bytes are kept, so an entry never holds more than entry_limit
            // bytes; the message gives the limit in whole MiB, rounded down.
            if (entry.bytes.size() + static_cast<std::size_t>(got) > entry_limit) {
                entry.problem = "inflates to over " + std::to_string(entry_limit >> 20) +
                                " MiB, the most read of one file";
                break;
            }
            // Counts every inflated byte across entries, including those of entries later refused
            // for their CRC or as archives, so the total bounds all the inflating done.
            inflated += static_cast<std::uint64_t>(got);
            if (inflated > kArchiveMaxInflated) {
                entry.problem = "is past the " + std::to_string(kArchiveMaxInflated >> 30) +
                                " GiB the archive's files may inflate to together";
                going = false;
                break;
            }
            entry.bytes.insert(entry.bytes.end(), buffer, buffer + got);
        }
        const int closed = unzCloseCurrentFile(archive);
        // Only the first problem stands: a negative `got` (inflate error) comes before a CRC error
        // reported on close, and both before the nested-archive test.
        if (entry.problem.empty() && got < 0)
            entry.problem = "is damaged (its data does not inflate)";
        else if (entry.problem.empty() && closed == UNZ_CRCERROR)
            entry.problem = "is damaged (its CRC32 differs from the one the archive gives)";
        else if (entry.problem.empty() &&
                 (archive_is_zip(entry.bytes) || !archive_other_format(entry.bytes).empty()))
            entry.problem = "is an archive inside the archive, which is not opened";
        if (!entry.problem.empty())
            entry.bytes.clear();
        // `take` is called even after the total limit, so the entry that passed it is still
        // reported; `going` then stays false whatever `take` returns.
        going = take(entry) && going;
    }
    unzClose(archive);
    // A stop asked for by `take` or the total limit skips this check; otherwise any code but the
    // end of the list means the file list broke off.
    if (going && at != UNZ_END_OF_LIST_OF_FILE && at != UNZ_OK) {
        *problem = "is damaged: its list of files cannot be read to the end";
        return false;
    }
    return true;
}
