// The DAT library: the copies in dats/ and their index in SQLite.
#include "jobs/dat_library.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "host/host.h"

namespace {

constexpr const char* kIndexName = "index.sqlite";
constexpr const char* kCopies = "dats";
// The index's mark ("cRWd") and the layout of its tables: a file with
// another is made again by dat_library_rebuild.
constexpr int kApplicationId = 0x63525764;
constexpr int kLayout = 1;
// How long a change waits for another process's change to end.
constexpr int kBusyMilliseconds = 120000;

constexpr const char* kSchema = R"sql(
CREATE TABLE dats(
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL UNIQUE,
    version TEXT NOT NULL,
    date TEXT NOT NULL,
    header TEXT NOT NULL,
    file TEXT NOT NULL,
    origin TEXT NOT NULL,
    added TEXT NOT NULL,
    roms INTEGER NOT NULL,
    first_rom INTEGER NOT NULL,
    last_rom INTEGER NOT NULL);
CREATE TABLE roms(
    id INTEGER PRIMARY KEY,
    dat INTEGER NOT NULL,
    size INTEGER NOT NULL,
    crc INTEGER,
    md5 BLOB,
    sha1 BLOB,
    sha256 BLOB,
    status INTEGER NOT NULL,
    game TEXT NOT NULL,
    name TEXT NOT NULL);
)sql";

// The look-ups' indexes. The one by CRC32 holds nearly every rom: a pack's
// import drops it and makes it again once, sorted, instead of inserting
// into it at random places. The others hold only the roms without a CRC32
// (a few, if any), so they stay: making them again would read every row.
constexpr const char* kCrcIndex = "CREATE INDEX roms_by_crc ON roms(crc) WHERE crc IS NOT NULL;";
constexpr const char* kDigestIndexes = R"sql(
CREATE INDEX roms_by_sha1 ON roms(sha1) WHERE crc IS NULL;
CREATE INDEX roms_by_sha256 ON roms(sha256) WHERE crc IS NULL;
CREATE INDEX roms_by_md5 ON roms(md5) WHERE crc IS NULL;
)sql";
constexpr const char* kDropCrcIndex = "DROP INDEX roms_by_crc;";

using Statement = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

struct Index {
    sqlite3* db = nullptr;
    std::string path;
    std::string problem;
};

std::string path_in(const std::string& folder, const std::string& name) {
    return folder + host_path_separators()[0] + name;
}

std::string copies_folder(const std::string& folder) {
    return path_in(folder, kCopies);
}

void index_close(Index& index) {
    sqlite3_close_v2(index.db);
    index.db = nullptr;
}

// Notes why the index failed; false.
bool index_failed(Index& index, int code) {
    const char* what = index.db != nullptr ? sqlite3_errmsg(index.db) : sqlite3_errstr(code);
    const int primary = code & 0xFF;
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB)
        index.problem = "the DAT library's index '" + job_shown(index.path) + "' is damaged (" +
                        what + "): 'cartrw dat rebuild' makes it again from the library's copies";
    else if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        index.problem =
            "the DAT library is being changed by another cartrw for too long: try again later";
    else
        index.problem =
            "the DAT library's index '" + job_shown(index.path) + "' cannot be used: " + what;
    return false;
}

bool exec(Index& index, const char* sql) {
    const int code = sqlite3_exec(index.db, sql, nullptr, nullptr, nullptr);
    return code == SQLITE_OK || index_failed(index, code);
}

Statement prepare(Index& index, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    const int code = sqlite3_prepare_v2(index.db, sql, -1, &statement, nullptr);
    if (code != SQLITE_OK)
        index_failed(index, code);
    return Statement(statement, sqlite3_finalize);
}

// One integer from a query (a pragma); false on failure.
bool query_integer(Index& index, const char* sql, std::int64_t* value) {
    Statement statement = prepare(index, sql);
    if (!statement)
        return false;
    const int code = sqlite3_step(statement.get());
    if (code != SQLITE_ROW && code != SQLITE_DONE)
        return index_failed(index, code);
    *value = code == SQLITE_ROW ? sqlite3_column_int64(statement.get(), 0) : 0;
    return true;
}

std::string column_text(sqlite3_stmt* statement, int column) {
    const unsigned char* text = sqlite3_column_text(statement, column);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

bool bind_text(Index& index, sqlite3_stmt* statement, int at, const std::string& text) {
    const int code = sqlite3_bind_text(statement, at, text.data(), static_cast<int>(text.size()),
                                       SQLITE_TRANSIENT);
    return code == SQLITE_OK || index_failed(index, code);
}

enum class IndexState : std::uint8_t { kOurs, kEmpty, kOther };

// Whether the file is an index of this layout, a new database, or another.
bool index_state(Index& index, IndexState* state) {
    std::int64_t id = 0;
    std::int64_t layout = 0;
    std::int64_t tables = 0;
    if (!query_integer(index, "PRAGMA application_id", &id) ||
        !query_integer(index, "PRAGMA user_version", &layout) ||
        !query_integer(index, "SELECT count(*) FROM sqlite_master", &tables))
        return false;
    if (id == kApplicationId && layout == kLayout)
        *state = IndexState::kOurs;
    else if (id == 0 && layout == 0 && tables == 0)
        *state = IndexState::kEmpty;
    else
        *state = IndexState::kOther;
    return true;
}

std::string other_index(const Index& index) {
    return "the DAT library's index '" + job_shown(index.path) +
           "' is not one this cartrw reads (another version's, or another program's file): "
           "'cartrw dat rebuild' makes it again from the library's copies";
}

bool open_database(Index& index, int flags) {
    const int code = sqlite3_open_v2(index.path.c_str(), &index.db, flags, nullptr);
    if (code != SQLITE_OK)
        return index_failed(index, code);
    sqlite3_busy_timeout(index.db, kBusyMilliseconds);
    sqlite3_extended_result_codes(index.db, 1);
    return true;
}

// True when the index file is shorter than its own header says: SQLite
// reads such a file without complaint until it reaches a missing page. Not
// asked while a write-ahead log is there: another process's checkpoint
// writes the header before the pages it counts.
bool cut_short(const std::string& path) {
    if (host_path_kind((path + "-wal").c_str()) != HostPathKind::kNone)
        return false;
    std::FILE* file = host_open_user_file(path.c_str());
    if (file == nullptr)
        return false;
    std::uint8_t header[100] = {};
    const bool read = host_read_user_file(file, header, sizeof header) == sizeof header;
    const bool sized = std::fseek(file, 0, SEEK_END) == 0;
    const long size = sized ? std::ftell(file) : -1;
    std::fclose(file);
    if (!read || size < 0 || std::memcmp(header, "SQLite format 3", 16) != 0)
        return false;
    const auto be32 = [&header](int at) {
        return std::uint32_t{header[at]} << 24 | std::uint32_t{header[at + 1]} << 16 |
               std::uint32_t{header[at + 2]} << 8 | header[at + 3];
    };
    const std::uint32_t page_size =
        header[16] == 0 && header[17] == 1 ? 65536U : (std::uint32_t{header[16]} << 8 | header[17]);
    // The page count is the file's own only while the two counters agree.
    if (be32(24) != be32(92) || page_size == 0)
        return false;
    return std::uint64_t{be32(28)} * page_size > static_cast<std::uint64_t>(size);
}

// Opens the index to look up. `*present` false: there is none yet (no error).
bool open_to_read(const std::string& folder, Index* index, bool* present) {
    index->path = dat_library_index_path(folder);
    *present = host_path_kind(index->path.c_str()) == HostPathKind::kFile;
    if (!*present)
        return true;
    if (cut_short(index->path)) {
        index->problem = "the DAT library's index '" + job_shown(index->path) +
                         "' is damaged (shorter than it says it is): 'cartrw dat rebuild' makes it "
                         "again from the library's copies";
        return false;
    }
    IndexState state = IndexState::kOurs;
    if (!open_database(*index, SQLITE_OPEN_READWRITE) || !index_state(*index, &state)) {
        index_close(*index);
        return false;
    }
    if (state == IndexState::kEmpty) {
        *present = false;
        index_close(*index);
        return true;
    }
    if (state == IndexState::kOther) {
        index->problem = other_index(*index);
        index_close(*index);
        return false;
    }
    return true;
}

// Makes the folders a change needs: the library's, and dats/ in it.
bool make_folders(const std::string& folder, std::string* problem) {
    // The user's data folder itself may not be there yet (~/.local/share).
    std::string made;
    const char* separators = host_path_separators();
    for (std::size_t at = 0; at <= folder.size(); ++at) {
        if (at != folder.size() && std::strchr(separators, folder[at]) == nullptr)
            continue;
        made = folder.substr(0, at);
        if (made.empty() || made.back() == ':' ||
            host_path_kind(made.c_str()) == HostPathKind::kFolder)
            continue;
        if (!host_make_folder(made.c_str()))
            break;
    }
    const std::string copies = copies_folder(folder);
    if (!host_make_folder(folder.c_str()) || !host_make_folder(copies.c_str())) {
        *problem =
            "cannot make the DAT library's folder '" + job_shown(copies) + "': " + job_reason();
        return false;
    }
    return true;
}

bool create_schema(Index& index) {
    char pragmas[96];
    std::snprintf(pragmas, sizeof pragmas, "PRAGMA application_id = %d; PRAGMA user_version = %d;",
                  kApplicationId, kLayout);
    return exec(index, kSchema) && exec(index, kCrcIndex) && exec(index, kDigestIndexes) &&
           exec(index, pragmas);
}

// Opens the index to change it and begins a transaction that holds its
// write lock (made first when new). On false nothing is open.
bool open_to_change(const std::string& folder, Index* index) {
    index->path = dat_library_index_path(folder);
    if (!make_folders(folder, &index->problem))
        return false;
    IndexState state = IndexState::kOurs;
    const bool opened =
        open_database(*index, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX) &&
        exec(*index,
             "PRAGMA page_size = 16384; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; "
             "PRAGMA cache_size = -4096") &&
        exec(*index, "BEGIN IMMEDIATE") && index_state(*index, &state);
    if (opened && state == IndexState::kEmpty && create_schema(*index))
        return true;
    if (opened && state == IndexState::kOurs)
        return true;
    if (opened && state == IndexState::kOther)
        index->problem = other_index(*index);
    index_close(*index);
    return false;
}

bool commit(Index& index) {
    const bool done = exec(index, "COMMIT");
    index_close(index);
    return done;
}

void roll_back(Index& index) {
    if (index.db != nullptr)
        sqlite3_exec(index.db, "ROLLBACK", nullptr, nullptr, nullptr);
    index_close(index);
}

// A copy's file name: its bytes' CRC32 and size, then "-N" when another
// copy of that CRC32 and size with other bytes took the name ("0a1b2c3d-4096.dat").
std::string copy_name(std::uint32_t crc, std::size_t size, int number) {
    char name[64];
    if (number > 1)
        std::snprintf(name, sizeof name, "%08x-%zu-%d.dat", crc, size, number);
    else
        std::snprintf(name, sizeof name, "%08x-%zu.dat", crc, size);
    return name;
}

// The copies' files, as copy_name makes them (".new" while written).
bool is_copy_name(const std::string& name, const char* extension) {
    if (name.size() < 14 || name.compare(name.size() - 4, 4, extension) != 0)
        return false;
    const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    if (!std::all_of(name.begin(), name.begin() + 8, hex) || name[8] != '-')
        return false;
    int dashes = 0;
    for (std::size_t at = 9; at < name.size() - 4; ++at) {
        if (name[at] == '-' && name[at - 1] != '-' && ++dashes == 1)
            continue;
        if (name[at] < '0' || name[at] > '9')
            return false;
    }
    return name[name.size() - 5] != '-';
}

// The copies the index names, and every one in dats/.
bool indexed_files(Index& index, std::set<std::string>* files) {
    Statement statement = prepare(index, "SELECT file FROM dats");
    if (!statement)
        return false;
    int code = SQLITE_ROW;
    while ((code = sqlite3_step(statement.get())) == SQLITE_ROW)
        files->insert(column_text(statement.get(), 0));
    return code == SQLITE_DONE || index_failed(index, code);
}

// Under the write lock: removes copies no DAT of the index names (a change
// stopped between writing its copy and its commit, or after removing a DAT
// and before its copy).
void remove_strays(Index& index, const std::string& folder) {
    std::set<std::string> kept;
    std::vector<HostFolderEntry> entries;
    const std::string copies = copies_folder(folder);
    if (!indexed_files(index, &kept) || !host_list_folder(copies.c_str(), &entries))
        return;
    for (const HostFolderEntry& entry : entries) {
        if ((is_copy_name(entry.name, ".dat") && kept.count(entry.name) == 0) ||
            is_copy_name(entry.name, ".new"))
            host_remove(path_in(copies, entry.name).c_str());
    }
}

void fill_entry(sqlite3_stmt* statement, DatLibraryEntry* entry) {
    entry->info.name = column_text(statement, 0);
    entry->info.version = column_text(statement, 1);
    entry->info.date = column_text(statement, 2);
    entry->info.header = column_text(statement, 3);
    entry->file = column_text(statement, 4);
    entry->origin = column_text(statement, 5);
    entry->added = column_text(statement, 6);
    entry->roms = static_cast<std::uint64_t>(sqlite3_column_int64(statement, 7));
}

constexpr const char* kEntryColumns = "name, version, date, header, file, origin, added, roms";

// The rows of a DAT's roms, written in one statement each.
bool insert_roms(Index& index, std::int64_t dat, const DatIndex& parsed, std::int64_t* first,
                 std::int64_t* last) {
    Statement statement = prepare(index,
                                  "INSERT INTO roms(dat, size, crc, md5, sha1, sha256, status, "
                                  "game, name) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    if (!statement)
        return false;
    sqlite3_stmt* insert = statement.get();
    *first = 0;
    *last = -1;
    sqlite3_bind_int64(insert, 1, dat);  // a binding stays from one row to the next
    for (const DatRom& rom : parsed.roms) {
        const DatSums& sums = rom.sums;
        const Digests& digests = sums.digests;
        sqlite3_bind_int64(insert, 2, static_cast<std::int64_t>(sums.size));
        if ((sums.has & kDatHasCrc) != 0)
            sqlite3_bind_int64(insert, 3, digests.crc32);
        else
            sqlite3_bind_null(insert, 3);
        const struct {
            DatHas has;
            const std::uint8_t* bytes;
            int count;
        } kBlobs[] = {{kDatHasMd5, digests.md5.data(), 16},
                      {kDatHasSha1, digests.sha1.data(), 20},
                      {kDatHasSha256, digests.sha256.data(), 32}};
        int at = 4;
        for (const auto& blob : kBlobs) {
            if ((sums.has & blob.has) != 0)
                sqlite3_bind_blob(insert, at, blob.bytes, blob.count, SQLITE_STATIC);
            else
                sqlite3_bind_null(insert, at);
            ++at;
        }
        sqlite3_bind_int(insert, 7, static_cast<int>(rom.status));
        const DatText game = rom.game;
        const DatText name = rom.name;
        sqlite3_bind_text(insert, 8, parsed.text.data() + game.at, static_cast<int>(game.length),
                          SQLITE_STATIC);
        sqlite3_bind_text(insert, 9, parsed.text.data() + name.at, static_cast<int>(name.length),
                          SQLITE_STATIC);
        const int code = sqlite3_step(insert);
        if (code != SQLITE_DONE)
            return index_failed(index, code);
        sqlite3_reset(insert);
        const std::int64_t id = sqlite3_last_insert_rowid(index.db);
        if (*last < *first)
            *first = id;
        *last = id;
    }
    return true;
}

// Inserts a parsed DAT and its roms; the DAT's row from `entry`.
bool insert_dat(Index& index, const DatIndex& parsed, const DatLibraryEntry& entry) {
    Statement statement = prepare(index,
                                  "INSERT INTO dats(name, version, date, header, file, origin, "
                                  "added, roms, first_rom, last_rom) VALUES (?1, ?2, ?3, ?4, ?5, "
                                  "?6, ?7, ?8, 0, -1)");
    if (!statement)
        return false;
    const DatInfo& info = entry.info;
    if (!bind_text(index, statement.get(), 1, info.name) ||
        !bind_text(index, statement.get(), 2, info.version) ||
        !bind_text(index, statement.get(), 3, info.date) ||
        !bind_text(index, statement.get(), 4, info.header) ||
        !bind_text(index, statement.get(), 5, entry.file) ||
        !bind_text(index, statement.get(), 6, entry.origin) ||
        !bind_text(index, statement.get(), 7, entry.added))
        return false;
    sqlite3_bind_int64(statement.get(), 8, static_cast<std::int64_t>(parsed.roms.size()));
    int code = sqlite3_step(statement.get());
    if (code != SQLITE_DONE)
        return index_failed(index, code);
    const std::int64_t dat = sqlite3_last_insert_rowid(index.db);
    std::int64_t first = 0;
    std::int64_t last = -1;
    if (!insert_roms(index, dat, parsed, &first, &last))
        return false;
    Statement range = prepare(index, "UPDATE dats SET first_rom = ?1, last_rom = ?2 WHERE id = ?3");
    if (!range)
        return false;
    sqlite3_bind_int64(range.get(), 1, first);
    sqlite3_bind_int64(range.get(), 2, last);
    sqlite3_bind_int64(range.get(), 3, dat);
    code = sqlite3_step(range.get());
    return code == SQLITE_DONE || index_failed(index, code);
}

// Deletes a DAT's row and its roms.
bool delete_dat(Index& index, std::int64_t id, std::int64_t first, std::int64_t last) {
    Statement roms = prepare(index, "DELETE FROM roms WHERE id BETWEEN ?1 AND ?2");
    Statement dat = prepare(index, "DELETE FROM dats WHERE id = ?1");
    if (!roms || !dat)
        return false;
    sqlite3_bind_int64(roms.get(), 1, first);
    sqlite3_bind_int64(roms.get(), 2, last);
    sqlite3_bind_int64(dat.get(), 1, id);
    int code = sqlite3_step(roms.get());
    if (code == SQLITE_DONE)
        code = sqlite3_step(dat.get());
    return code == SQLITE_DONE || index_failed(index, code);
}

// Writes a copy's bytes under its final name in dats/, not yet durable:
// the commit waits for every copy of its run at once (host_sync_file).
bool write_copy(const std::string& folder, const std::string& file,
                const std::vector<std::uint8_t>& bytes, std::string* problem) {
    const std::string copies = copies_folder(folder);
    const std::string final_path = path_in(copies, file);
    const std::string temporary = path_in(copies, file.substr(0, file.size() - 4) + ".new");
    host_remove(temporary.c_str());
    const HostFile out = host_create_new(temporary.c_str());
    bool written = out != kHostNoFile && host_file_write(out, bytes.data(), bytes.size());
    if (out != kHostNoFile)
        written = host_file_close(out) && written;
    if (written && host_rename(temporary.c_str(), final_path.c_str(), true))
        return true;
    *problem = "cannot write the library's copy '" + job_shown(final_path) + "': " + job_reason();
    host_remove(temporary.c_str());
    return false;
}

// The UTC time now as SQLite writes it.
bool now_text(Index& index, std::string* text) {
    Statement statement = prepare(index, "SELECT datetime('now')");
    if (!statement)
        return false;
    const int code = sqlite3_step(statement.get());
    if (code != SQLITE_ROW)
        return index_failed(index, code);
    *text = column_text(statement.get(), 0);
    return true;
}

struct Existing {
    bool found = false;
    std::int64_t id = 0;
    std::int64_t first = 0;
    std::int64_t last = -1;
    DatLibraryEntry entry;
};

bool find_existing(Index& index, const char* where, const std::string& key, Existing* existing) {
    const std::string sql = std::string("SELECT ") + kEntryColumns +
                            ", id, first_rom, last_rom FROM dats WHERE " + where + " = ?1";
    Statement statement = prepare(index, sql.c_str());
    if (!statement || !bind_text(index, statement.get(), 1, key))
        return false;
    const int code = sqlite3_step(statement.get());
    if (code != SQLITE_ROW && code != SQLITE_DONE)
        return index_failed(index, code);
    existing->found = code == SQLITE_ROW;
    if (existing->found) {
        fill_entry(statement.get(), &existing->entry);
        existing->id = sqlite3_column_int64(statement.get(), 8);
        existing->first = sqlite3_column_int64(statement.get(), 9);
        existing->last = sqlite3_column_int64(statement.get(), 10);
    }
    return true;
}

// A DAT's bytes parsed on their own; false with the reason.
bool parse_dat(std::vector<std::uint8_t>& bytes, const std::string& fallback_name, DatIndex* parsed,
               std::string* problem) {
    DatProblem why;
    if (dat_add(*parsed, bytes, fallback_name, &why)) {
        if (parsed->roms.empty()) {
            *problem =
                "lists no rom with a size and a crc, md5, sha1 or sha256: no dump can be "
                "found in it";
            return false;
        }
        return true;
    }
    *problem = why.line == 0 ? job_shown(why.message)
                             : "line " + job_decimal(why.line) + ": " + job_shown(why.message);
    return false;
}

// The version a DAT goes by: its version, else its date.
const std::string& version_of(const DatInfo& info) {
    return info.version.empty() ? info.date : info.version;
}

}  // namespace

std::string dat_library_folder() {
    const std::string data = host_user_data_folder();
    return data.empty() ? std::string() : path_in(data, "cartrw");
}

std::string dat_library_index_path(const std::string& folder) {
    return path_in(folder, kIndexName);
}

int dat_version_compare(const std::string& a, const std::string& b) {
    // The runs of digits in each, compared as numbers in order.
    const auto numbers = [](const std::string& text) {
        std::vector<std::string> runs;
        for (std::size_t at = 0; at < text.size();) {
            if (text[at] < '0' || text[at] > '9') {
                ++at;
                continue;
            }
            std::size_t end = at;
            while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
            std::size_t start = at;
            while (start + 1 < end && text[start] == '0') ++start;  // no leading zeros
            runs.push_back(text.substr(start, end - start));
            at = end;
        }
        return runs;
    };
    const std::vector<std::string> x = numbers(a);
    const std::vector<std::string> y = numbers(b);
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
        if (x[i].size() != y[i].size())
            return x[i].size() < y[i].size() ? -1 : 1;
        if (const int order = x[i].compare(y[i]); order != 0)
            return order < 0 ? -1 : 1;
    }
    if (x.size() != y.size())
        return x.size() < y.size() ? -1 : 1;
    return 0;
}

DatLibraryFind dat_library_find(const std::string& folder, const DatQuery& query) {
    DatLibraryFind found;
    Index index;
    bool present = false;
    if (!open_to_read(folder, &index, &present)) {
        found.problem = index.problem;
        return found;
    }
    if (!present)
        return found;
    std::int64_t dats = 0;
    // One read transaction: the DATs counted are the DATs looked in.
    bool ok = exec(index, "BEGIN") && query_integer(index, "SELECT count(*) FROM dats", &dats);
    found.dats = static_cast<std::uint64_t>(std::max<std::int64_t>(dats, 0));
    const char* kColumns =
        "SELECT r.size, r.crc, r.md5, r.sha1, r.sha256, r.status, r.game, r.name, d.name, "
        "d.version, d.date, d.header FROM roms r JOIN dats d ON d.id = r.dat WHERE ";
    const std::string by_crc = std::string(kColumns) + "r.crc = ?1 ORDER BY d.id, r.id";
    const std::string by_digest = std::string(kColumns) +
                                  "r.crc IS NULL AND (r.sha1 = ?2 OR r.sha256 = ?3 OR r.md5 = "
                                  "?4) ORDER BY d.id, r.id";
    // The bytes as they are, then (a file with a header of its own) the
    // whole file in DATs without a header rule.
    for (int pass = 0; ok && pass < 2 && found.finding.match != DatMatch::kMatch; ++pass) {
        if (pass == 1 && !query.has_whole)
            break;
        const std::uint64_t size = pass == 0 ? query.size : query.whole_size;
        const Digests& digests = pass == 0 ? query.digests : query.whole;
        for (const std::string* sql : {&by_crc, &by_digest}) {
            Statement statement = prepare(index, sql->c_str());
            if (!statement) {
                ok = false;
                break;
            }
            sqlite3_stmt* select = statement.get();
            if (sql == &by_crc) {
                sqlite3_bind_int64(select, 1, digests.crc32);
            } else {
                sqlite3_bind_blob(select, 2, digests.sha1.data(), 20, SQLITE_STATIC);
                sqlite3_bind_blob(select, 3, digests.sha256.data(), 32, SQLITE_STATIC);
                sqlite3_bind_blob(select, 4, digests.md5.data(), 16, SQLITE_STATIC);
            }
            int code = SQLITE_ROW;
            while ((code = sqlite3_step(select)) == SQLITE_ROW) {
                DatSums sums;
                sums.size = static_cast<std::uint64_t>(sqlite3_column_int64(select, 0));
                if (sqlite3_column_type(select, 1) != SQLITE_NULL) {
                    sums.has |= kDatHasCrc;
                    sums.digests.crc32 =
                        static_cast<std::uint32_t>(sqlite3_column_int64(select, 1));
                }
                const struct {
                    DatHas has;
                    std::uint8_t* bytes;
                    int count;
                } kBlobs[] = {{kDatHasMd5, sums.digests.md5.data(), 16},
                              {kDatHasSha1, sums.digests.sha1.data(), 20},
                              {kDatHasSha256, sums.digests.sha256.data(), 32}};
                int column = 2;
                for (const auto& blob : kBlobs) {
                    if (sqlite3_column_bytes(select, column) == blob.count) {
                        std::memcpy(blob.bytes, sqlite3_column_blob(select, column),
                                    static_cast<std::size_t>(blob.count));
                        sums.has |= blob.has;
                    }
                    ++column;
                }
                if (pass == 1 && !column_text(select, 11).empty())
                    continue;  // a DAT with a header rule lists the file without its header
                const DatMatch match = dat_compare(sums, size, digests);
                if (match == DatMatch::kNotFound ||
                    (match == DatMatch::kCollision && found.finding.match != DatMatch::kNotFound))
                    continue;
                DatFinding& finding = found.finding;
                finding.match = match;
                finding.differs =
                    match == DatMatch::kCollision ? dat_difference(sums, digests) : nullptr;
                finding.status =
                    static_cast<DatStatus>(std::clamp(sqlite3_column_int(select, 5), 0, 2));
                finding.game = column_text(select, 6);
                finding.rom_name = column_text(select, 7);
                finding.dat = column_text(select, 8);
                const std::string version = column_text(select, 9);
                finding.version = version.empty() ? column_text(select, 10) : version;
                if (match == DatMatch::kMatch)
                    break;
            }
            if (code != SQLITE_ROW && code != SQLITE_DONE) {
                ok = index_failed(index, code);
                break;
            }
            if (found.finding.match == DatMatch::kMatch)
                break;
        }
    }
    if (!ok) {
        found.problem = index.problem;
        found.finding = DatFinding{};
    }
    index_close(index);
    return found;
}

bool dat_library_games(const std::string& folder, const std::string& name,
                       std::vector<std::string>* games, bool* found, std::string* problem) {
    games->clear();
    *found = false;
    Index index;
    bool present = false;
    if (!open_to_read(folder, &index, &present)) {
        *problem = index.problem;
        return false;
    }
    if (!present)
        return true;
    Existing existing;
    bool ok = find_existing(index, "name", name, &existing);
    *found = ok && existing.found;
    if (*found) {
        Statement statement = prepare(
            index, "SELECT DISTINCT game FROM roms WHERE id BETWEEN ?1 AND ?2 ORDER BY game");
        int code = SQLITE_DONE;
        if (statement) {
            sqlite3_bind_int64(statement.get(), 1, existing.first);
            sqlite3_bind_int64(statement.get(), 2, existing.last);
            while ((code = sqlite3_step(statement.get())) == SQLITE_ROW)
                games->push_back(column_text(statement.get(), 0));
        }
        ok = statement && (code == SQLITE_DONE || index_failed(index, code));
    }
    if (!ok)
        *problem = index.problem;
    index_close(index);
    return ok;
}

DatLibraryList dat_library_list(const std::string& folder) {
    DatLibraryList list;
    Index index;
    bool present = false;
    if (!open_to_read(folder, &index, &present)) {
        list.problem = index.problem;
        return list;
    }
    if (!present)
        return list;
    const std::string sql = std::string("SELECT ") + kEntryColumns + " FROM dats ORDER BY name";
    Statement statement = prepare(index, sql.c_str());
    int code = SQLITE_DONE;
    if (statement) {
        while ((code = sqlite3_step(statement.get())) == SQLITE_ROW) {
            list.dats.emplace_back();
            fill_entry(statement.get(), &list.dats.back());
        }
        if (code != SQLITE_DONE)
            index_failed(index, code);
    }
    if (!index.problem.empty()) {
        list.problem = index.problem;
        list.dats.clear();
    }
    statement.reset();
    index_close(index);
    return list;
}

struct DatLibraryWriter {
    Index index;
    std::string folder;
    std::vector<std::string> unsynced;      // copies written, to reach the disk before the commit
    std::vector<std::string> remove_after;  // replaced DATs' copies, once committed
    int written = 0;                        // DATs this writer added
    bool crc_index_dropped = false;         // made again at the commit
};

DatLibraryWriter* dat_library_writer(const std::string& folder, std::string* problem) {
    auto* writer = new DatLibraryWriter;
    writer->folder = folder;
    if (!open_to_change(folder, &writer->index)) {
        *problem = writer->index.problem;
        delete writer;
        return nullptr;
    }
    remove_strays(writer->index, folder);
    return writer;
}

bool dat_library_commit(DatLibraryWriter* writer, std::string* problem) {
    // The copies reach the disk on a thread of their own while the index by
    // CRC32 is made (the disk's wait and the sort overlap). Until it is
    // joined that thread alone calls the host: this one is in SQLite.
    std::string unsynced;
    std::thread syncing([writer, &unsynced] {
        for (const std::string& path : writer->unsynced) {
            if (!host_sync_file(path.c_str())) {
                unsynced =
                    "cannot write the library's copy '" + job_shown(path) + "': " + job_reason();
                return;
            }
        }
    });
    bool done = !writer->crc_index_dropped || exec(writer->index, kCrcIndex);
    syncing.join();
    if (done && !unsynced.empty()) {
        writer->index.problem = unsynced;
        done = false;
    }
    done = done && commit(writer->index);
    if (done) {
        for (const std::string& file : writer->remove_after)
            host_remove(path_in(copies_folder(writer->folder), file).c_str());
    } else {
        *problem = writer->index.problem;
        roll_back(writer->index);
    }
    delete writer;
    return done;
}

void dat_library_abandon(DatLibraryWriter* writer) {
    roll_back(writer->index);
    delete writer;
}

void dat_library_prepare(DatPrepared* prepared, const std::string& fallback_name) {
    prepared->crc = crc32_of(prepared->bytes.data(), prepared->bytes.size());
    // Parsed in place: on bytes of its own, the copy's stay as they came.
    std::vector<std::uint8_t> text = prepared->bytes;
    if (!parse_dat(text, fallback_name, &prepared->parsed, &prepared->problem))
        prepared->parsed = DatIndex{};
}

DatAddResult dat_library_write(DatLibraryWriter* writer, const DatPrepared& prepared,
                               const std::string& origin) {
    DatAddResult result;
    Index& index = writer->index;
    const std::string& folder = writer->folder;
    const std::vector<std::uint8_t>& bytes = prepared.bytes;
    if (!prepared.problem.empty()) {
        result.outcome = DatAddOutcome::kRefused;
        result.message = prepared.problem;
        return result;
    }
    // The copy is named by its bytes' CRC32 and size; a copy of that name
    // with the same bytes is this file added again.
    std::string file;
    Existing same;
    for (int number = 1; file.empty() && number <= 64; ++number) {
        const std::string name = copy_name(prepared.crc, bytes.size(), number);
        if (!find_existing(index, "file", name, &same)) {
            result.message = index.problem;
            return result;
        }
        if (!same.found) {
            file = name;
            break;
        }
        std::vector<std::uint8_t> there;
        if (job_read_file(path_in(copies_folder(folder), name), kDatMaxFile, &there) ==
                FileRead::kOk &&
            there == bytes) {
            result.outcome = DatAddOutcome::kSame;
            result.entry = same.entry;
            return result;
        }
    }
    if (file.empty()) {
        result.message = "too many different DATs of the same CRC32 and size";
        return result;
    }
    const DatIndex& parsed = prepared.parsed;
    DatLibraryEntry& entry = result.entry;
    entry.file = file;
    entry.origin = origin;
    entry.info = parsed.dats.front();
    entry.roms = parsed.roms.size();
    Existing older;
    if (!find_existing(index, "name", entry.info.name, &older) || !now_text(index, &entry.added)) {
        result.message = index.problem;
        return result;
    }
    if (older.found &&
        dat_version_compare(version_of(entry.info), version_of(older.entry.info)) < 0) {
        result.outcome = DatAddOutcome::kNewerThere;
        result.replaced = version_of(entry.info);  // the version not added
        result.entry = older.entry;
        return result;
    }
    // From the second DAT on, the index by CRC32 waits for the commit.
    if (writer->written > 0 && !writer->crc_index_dropped) {
        if (!exec(index, kDropCrcIndex)) {
            result.message = index.problem;
            return result;
        }
        writer->crc_index_dropped = true;
    }
    // Each DAT on its own: a failure takes back this DAT alone.
    if (!exec(index, "SAVEPOINT one_dat")) {
        result.message = index.problem;
        return result;
    }
    const std::string copy = path_in(copies_folder(folder), file);
    if (!write_copy(folder, file, bytes, &result.message)) {
        sqlite3_exec(index.db, "ROLLBACK TO one_dat; RELEASE one_dat", nullptr, nullptr, nullptr);
        return result;
    }
    writer->unsynced.push_back(copy);
    const bool ok = (!older.found || delete_dat(index, older.id, older.first, older.last)) &&
                    insert_dat(index, parsed, entry) && exec(index, "RELEASE one_dat");
    if (!ok) {
        result.message = index.problem;
        sqlite3_exec(index.db, "ROLLBACK TO one_dat; RELEASE one_dat", nullptr, nullptr, nullptr);
        host_remove(copy.c_str());
        writer->unsynced.pop_back();
        return result;
    }
    ++writer->written;
    if (older.found) {
        result.outcome = DatAddOutcome::kReplaced;
        result.replaced = version_of(older.entry.info);
        writer->remove_after.push_back(older.entry.file);
    } else {
        result.outcome = DatAddOutcome::kAdded;
    }
    return result;
}

DatAddResult dat_library_add(const std::string& folder, const std::vector<std::uint8_t>& bytes,
                             const std::string& origin, const std::string& fallback_name) {
    DatAddResult result;
    DatLibraryWriter* writer = dat_library_writer(folder, &result.message);
    if (writer == nullptr)
        return result;
    DatPrepared prepared;
    prepared.bytes = bytes;
    dat_library_prepare(&prepared, fallback_name);
    result = dat_library_write(writer, prepared, origin);
    std::string problem;
    if (!dat_library_commit(writer, &problem) &&
        (result.outcome == DatAddOutcome::kAdded || result.outcome == DatAddOutcome::kReplaced)) {
        result.outcome = DatAddOutcome::kFailed;
        result.message = problem;
    }
    return result;
}

DatRemoveOutcome dat_library_remove(const std::string& folder, const std::string& name,
                                    std::string* problem) {
    Index index;
    bool present = false;
    // Nothing to make for a library that is not there.
    const std::string path = dat_library_index_path(folder);
    present = host_path_kind(path.c_str()) == HostPathKind::kFile;
    if (!present)
        return DatRemoveOutcome::kNotThere;
    if (!open_to_change(folder, &index)) {
        *problem = index.problem;
        return DatRemoveOutcome::kFailed;
    }
    Existing existing;
    if (!find_existing(index, "name", name, &existing)) {
        *problem = index.problem;
        roll_back(index);
        return DatRemoveOutcome::kFailed;
    }
    if (!existing.found) {
        roll_back(index);
        return DatRemoveOutcome::kNotThere;
    }
    if (!delete_dat(index, existing.id, existing.first, existing.last) || !commit(index)) {
        *problem = index.problem;
        roll_back(index);
        return DatRemoveOutcome::kFailed;
    }
    host_remove(path_in(copies_folder(folder), existing.entry.file).c_str());
    return DatRemoveOutcome::kRemoved;
}

namespace {
DatRebuildResult rebuild_index(const std::string& folder,
                               const std::map<std::string, DatLibraryEntry>& known, bool anew);
}  // namespace

DatRebuildResult dat_library_rebuild(const std::string& folder) {
    DatRebuildResult result;
    // Where each copy came from, while the old index still says.
    std::map<std::string, DatLibraryEntry> known;
    {
        const DatLibraryList old = dat_library_list(folder);
        for (const DatLibraryEntry& entry : old.dats) known[entry.file] = entry;
    }
    // In place (other processes may have it open), else, damaged or not an
    // index at all, made anew.
    result = rebuild_index(folder, known, cut_short(dat_library_index_path(folder)));
    if (!result.done && result.problem.find("is damaged") == std::string::npos)
        return result;
    if (!result.done)
        result = rebuild_index(folder, known, true);
    return result;
}

namespace {

DatRebuildResult rebuild_index(const std::string& folder,
                               const std::map<std::string, DatLibraryEntry>& known, bool anew) {
    DatRebuildResult result;
    Index index;
    if (anew || !open_to_change(folder, &index)) {
        const std::string path = dat_library_index_path(folder);
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            host_remove((path + suffix).c_str());
        index = Index{};
        if (!open_to_change(folder, &index)) {
            result.problem = index.problem;
            return result;
        }
    }
    // Every table and index goes, then the layout of this version.
    std::vector<std::string> drops;
    {
        Statement statement =
            prepare(index, "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'");
        int code = SQLITE_DONE;
        while (statement && (code = sqlite3_step(statement.get())) == SQLITE_ROW) {
            if (column_text(statement.get(), 0) == "table")
                drops.push_back("DROP TABLE IF EXISTS \"" + column_text(statement.get(), 1) + "\"");
        }
    }
    bool ok = index.problem.empty();
    for (const std::string& drop : drops) ok = ok && exec(index, drop.c_str());
    // The look-up by CRC32 is indexed once every copy is in.
    ok = ok && create_schema(index) && exec(index, kDropCrcIndex);
    std::vector<HostFolderEntry> entries;
    const std::string copies = copies_folder(folder);
    if (ok && !host_list_folder(copies.c_str(), &entries)) {
        index.problem =
            "cannot read the library's folder '" + job_shown(copies) + "': " + job_reason();
        ok = false;
    }
    std::sort(entries.begin(), entries.end(),
              [](const HostFolderEntry& a, const HostFolderEntry& b) { return a.name < b.name; });
    std::string now;
    ok = ok && now_text(index, &now);
    for (const HostFolderEntry& copy : entries) {
        if (!ok)
            break;
        if (!is_copy_name(copy.name, ".dat"))
            continue;
        const std::string path = path_in(copies, copy.name);
        std::vector<std::uint8_t> bytes;
        if (job_read_file(path, kDatMaxFile, &bytes) != FileRead::kOk) {
            result.left_out.push_back(copy.name + ": cannot be read: " + job_reason());
            continue;
        }
        const auto was = known.find(copy.name);
        DatLibraryEntry entry;
        entry.file = copy.name;
        entry.origin = was != known.end() ? was->second.origin : "a copy in the library";
        entry.added = was != known.end() ? was->second.added : now;
        DatIndex parsed;
        std::string problem;
        const std::string fallback = was != known.end() ? was->second.info.name : copy.name;
        if (!parse_dat(bytes, fallback, &parsed, &problem)) {
            result.left_out.push_back(copy.name + ": " + problem);
            continue;
        }
        entry.info = parsed.dats.front();
        Existing other;
        ok = find_existing(index, "name", entry.info.name, &other);
        if (ok && other.found) {
            // Two copies of one DAT's name: the newer stays.
            if (dat_version_compare(version_of(entry.info), version_of(other.entry.info)) < 0) {
                result.left_out.push_back(copy.name + ": an older version of '" +
                                          job_shown(entry.info.name) + "'");
                continue;
            }
            result.left_out.push_back(other.entry.file + ": an older version of '" +
                                      job_shown(entry.info.name) + "'");
            ok = delete_dat(index, other.id, other.first, other.last);
            result.roms -= other.entry.roms;
            --result.dats;
        }
        entry.roms = parsed.roms.size();
        ok = ok && insert_dat(index, parsed, entry);
        result.dats += 1;
        result.roms += entry.roms;
    }
    if (!ok || !exec(index, kCrcIndex) || !commit(index)) {
        result.problem = index.problem;
        roll_back(index);
        return result;
    }
    result.done = true;
    return result;
}

}  // namespace
