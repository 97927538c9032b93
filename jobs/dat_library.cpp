// The DAT library: the copies in dats/ and their index in SQLite.
#include "jobs/dat_library.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "host/host.h"

namespace {

constexpr const char* kIndexName = "index.sqlite";
constexpr const char* kCopies = "dats";
// The index's mark ("cRWd") and the layout of its tables: a file with
// another is made again by dat_library_rebuild.
constexpr int kApplicationId = 0x63525764;
constexpr int kLayout = 2;
// How long a change waits for another process's change to end.
constexpr int kBusyMilliseconds = 120000;

// A DAT is one row: what `dat list` shows, then its roms in two blobs
// (encode_roms): `keys`, each rom's CRC32 (or, without one, the start of
// each digest) sorted, for a binary search; and `records`, the roms
// themselves. A pack's import writes 150 rows, not 300,000, and no index
// is sorted at its end.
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
    keys BLOB NOT NULL,
    records BLOB NOT NULL);
CREATE INDEX dats_by_file ON dats(file);
)sql";

using Statement = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

struct Index {
    sqlite3* db = nullptr;
    std::string path;
    std::string problem;
    bool earlier = false;  // the problem: an index of an earlier layout of ours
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

enum class IndexState : std::uint8_t { kOurs, kEmpty, kEarlier, kOther };

// Whether the file is an index of this layout, a new database, an index of
// an earlier layout (an earlier cartrw's), or another.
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
    else if (id == kApplicationId && layout > 0 && layout < kLayout)
        *state = IndexState::kEarlier;
    else
        *state = IndexState::kOther;
    return true;
}

std::string other_index(const Index& index) {
    return "the DAT library's index '" + job_shown(index.path) +
           "' is not one this cartrw reads (another version's, or another program's file): "
           "'cartrw dat rebuild' makes it again from the library's copies";
}

// Notes that the index is an earlier cartrw's; false.
bool earlier_index(Index& index) {
    index.problem = "the DAT library's index '" + job_shown(index.path) +
                    "' is an earlier cartrw's: 'cartrw dat rebuild' (or adding a DAT) makes it "
                    "again from the library's copies";
    index.earlier = true;
    return false;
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
// `earlier_too`: an earlier layout's is opened too (its DATs are listed as
// this one's).
bool open_to_read(const std::string& folder, Index* index, bool* present,
                  bool earlier_too = false) {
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
    if (state == IndexState::kEarlier && !earlier_too) {
        earlier_index(*index);
        index_close(*index);
        return false;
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
    const std::string copies = copies_folder(folder);
    if (!job_make_folders(folder) || !host_make_folder(copies.c_str())) {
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
    return exec(index, kSchema) && exec(index, pragmas);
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
    if (opened && state == IndexState::kEarlier)
        earlier_index(*index);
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

// Inserts a DAT's row: `entry` and its roms as encode_roms gives them.
bool insert_dat(Index& index, const DatLibraryEntry& entry, const std::vector<std::uint8_t>& keys,
                const std::vector<std::uint8_t>& records) {
    Statement statement = prepare(index,
                                  "INSERT INTO dats(name, version, date, header, file, origin, "
                                  "added, roms, keys, records) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
                                  "?8, ?9, ?10)");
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
    sqlite3_bind_int64(statement.get(), 8, static_cast<std::int64_t>(entry.roms));
    sqlite3_bind_blob64(statement.get(), 9, keys.data(), keys.size(), SQLITE_STATIC);
    sqlite3_bind_blob64(statement.get(), 10, records.data(), records.size(), SQLITE_STATIC);
    const int code = sqlite3_step(statement.get());
    return code == SQLITE_DONE || index_failed(index, code);
}

// Deletes a DAT's row, and with it its roms.
bool delete_dat(Index& index, std::int64_t id) {
    Statement dat = prepare(index, "DELETE FROM dats WHERE id = ?1");
    if (!dat)
        return false;
    sqlite3_bind_int64(dat.get(), 1, id);
    const int code = sqlite3_step(dat.get());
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
    DatLibraryEntry entry;
};

bool find_existing(Index& index, const char* where, const std::string& key, Existing* existing) {
    const std::string sql =
        std::string("SELECT ") + kEntryColumns + ", id FROM dats WHERE " + where + " = ?1";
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

// ----- a DAT's roms as its row keeps them, little-endian throughout
//   keys:    a u32 count for each kind (CRC32, SHA-1, SHA-256, MD5), then each
//            kind's entries sorted: u32 key, u32 rom number. A rom with a
//            CRC32 is under its CRC32; one without, under each digest it
//            has (its first four bytes).
//   records: a u32 rom count, then kRecordSize bytes a rom (u64 size, u32
//            CRC32, u8 has, u8 status, u16 0, u32 game name's length, u32
//            rom name's length, u32 where its data is), then the data: the
//            digests it has (MD5, SHA-1, SHA-256), its game's name, its own.
// What is read back is checked against the blobs' sizes: a damaged index
// gives a wrong answer at worst, never a read outside them.

constexpr int kKinds = 4;  // CRC32, SHA-1, SHA-256, MD5
constexpr std::size_t kKeysHeader = 4 * kKinds;
constexpr std::size_t kKeySize = 8;
constexpr std::size_t kRecordSize = 28;

struct DigestField {
    DatHas has;
    std::size_t size;
};
// In the order a record keeps them.
constexpr DigestField kDigestFields[] = {{kDatHasMd5, 16}, {kDatHasSha1, 20}, {kDatHasSha256, 32}};

void put32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t get32(const std::uint8_t* at) {
    return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
           std::uint32_t{at[3]} << 24;
}

std::uint32_t digest_key(const std::uint8_t* digest) {
    return std::uint32_t{digest[0]} << 24 | std::uint32_t{digest[1]} << 16 |
           std::uint32_t{digest[2]} << 8 | digest[3];
}

const std::uint8_t* digest_bytes(const Digests& digests, DatHas has) {
    return has == kDatHasMd5    ? digests.md5.data()
           : has == kDatHasSha1 ? digests.sha1.data()
                                : digests.sha256.data();
}

std::uint8_t* digest_bytes(Digests& digests, DatHas has) {
    return const_cast<std::uint8_t*>(digest_bytes(static_cast<const Digests&>(digests), has));
}

// The key of a kind for a dump's (or a rom's) check values.
std::uint32_t kind_key(int kind, const Digests& digests) {
    switch (kind) {
        case 0:
            return digests.crc32;
        case 1:
            return digest_key(digests.sha1.data());
        case 2:
            return digest_key(digests.sha256.data());
        default:
            return digest_key(digests.md5.data());
    }
}

constexpr DatHas kKindHas[kKinds] = {kDatHasCrc, kDatHasSha1, kDatHasSha256, kDatHasMd5};

void encode_roms(const DatIndex& parsed, std::vector<std::uint8_t>* keys,
                 std::vector<std::uint8_t>* records) {
    const std::size_t count = parsed.roms.size();
    std::vector<std::uint64_t> kinds[kKinds];  // key << 32 | rom number: sorted as they go
    records->assign(4 + kRecordSize * count, 0);
    put32(records->data(), static_cast<std::uint32_t>(count));
    for (std::size_t number = 0; number < count; ++number) {
        const DatRom& rom = parsed.roms[number];
        const DatSums& sums = rom.sums;
        for (int kind = 0; kind < kKinds; ++kind) {
            if ((sums.has & kKindHas[kind]) != 0 && (kind == 0 || (sums.has & kDatHasCrc) == 0))
                kinds[kind].push_back(std::uint64_t{kind_key(kind, sums.digests)} << 32 | number);
        }
        const std::size_t data_at = records->size();
        for (const DigestField& field : kDigestFields) {
            if ((sums.has & field.has) != 0) {
                const std::uint8_t* digest = digest_bytes(sums.digests, field.has);
                records->insert(records->end(), digest, digest + field.size);
            }
        }
        const auto* text = reinterpret_cast<const std::uint8_t*>(parsed.text.data());
        records->insert(records->end(), text + rom.game.at, text + rom.game.at + rom.game.length);
        records->insert(records->end(), text + rom.name.at, text + rom.name.at + rom.name.length);
        std::uint8_t* fixed = records->data() + 4 + kRecordSize * number;
        put32(fixed, static_cast<std::uint32_t>(sums.size));
        put32(fixed + 4, static_cast<std::uint32_t>(sums.size >> 32));
        put32(fixed + 8, (sums.has & kDatHasCrc) != 0 ? sums.digests.crc32 : 0);
        fixed[12] = sums.has;
        fixed[13] = static_cast<std::uint8_t>(rom.status);
        put32(fixed + 16, rom.game.length);
        put32(fixed + 20, rom.name.length);
        put32(fixed + 24, static_cast<std::uint32_t>(data_at));
    }
    keys->assign(kKeysHeader, 0);
    for (int kind = 0; kind < kKinds; ++kind) {
        std::sort(kinds[kind].begin(), kinds[kind].end());
        put32(keys->data() + 4 * kind, static_cast<std::uint32_t>(kinds[kind].size()));
        for (const std::uint64_t entry : kinds[kind]) {
            std::uint8_t bytes[kKeySize];
            put32(bytes, static_cast<std::uint32_t>(entry >> 32));
            put32(bytes + 4, static_cast<std::uint32_t>(entry));
            keys->insert(keys->end(), bytes, bytes + kKeySize);
        }
    }
}

// A rom read back from a DAT's records: false when the blob cannot hold it.
struct StoredRom {
    DatSums sums;
    DatStatus status = DatStatus::kListed;
    std::string game;
    std::string name;
};

// Reads `count` bytes at `at` of an open blob; false when they are not there.
bool blob_read(sqlite3_blob* blob, std::uint64_t at, void* into, std::size_t count) {
    const std::uint64_t size = static_cast<std::uint64_t>(sqlite3_blob_bytes(blob));
    return at <= size && count <= size - at &&
           sqlite3_blob_read(blob, into, static_cast<int>(count), static_cast<int>(at)) ==
               SQLITE_OK;
}

bool read_rom(sqlite3_blob* records, std::uint32_t number, StoredRom* rom) {
    std::uint8_t head[4];
    std::uint8_t fixed[kRecordSize];
    if (!blob_read(records, 0, head, 4) || number >= get32(head) ||
        !blob_read(records, 4 + std::uint64_t{kRecordSize} * number, fixed, kRecordSize))
        return false;
    DatSums& sums = rom->sums;
    sums.size = get32(fixed) | std::uint64_t{get32(fixed + 4)} << 32;
    sums.has = fixed[12] & (kDatHasCrc | kDatHasMd5 | kDatHasSha1 | kDatHasSha256);
    sums.digests = Digests{};
    if ((sums.has & kDatHasCrc) != 0)
        sums.digests.crc32 = get32(fixed + 8);
    rom->status = static_cast<DatStatus>(std::min<int>(fixed[13], 2));
    std::uint64_t at = get32(fixed + 24);
    for (const DigestField& field : kDigestFields) {
        if ((sums.has & field.has) == 0)
            continue;
        if (!blob_read(records, at, digest_bytes(sums.digests, field.has), field.size))
            return false;
        at += field.size;
    }
    const std::uint32_t game_length = get32(fixed + 16);
    const std::uint32_t name_length = get32(fixed + 20);
    const std::uint64_t size = static_cast<std::uint64_t>(sqlite3_blob_bytes(records));
    if (at > size || game_length > size - at || name_length > size - at - game_length)
        return false;
    rom->game.resize(game_length);
    rom->name.resize(name_length);
    return blob_read(records, at, rom->game.data(), game_length) &&
           blob_read(records, at + game_length, rom->name.data(), name_length);
}

// The rom numbers under `key` in one kind of a DAT's keys, in order.
bool numbers_under(sqlite3_blob* keys, int kind, std::uint32_t key,
                   std::vector<std::uint32_t>* numbers) {
    std::uint8_t header[kKeysHeader];
    if (!blob_read(keys, 0, header, kKeysHeader))
        return false;
    std::uint64_t start = kKeysHeader;
    for (int before = 0; before < kind; ++before) start += kKeySize * get32(header + 4 * before);
    const std::uint64_t count = get32(header + 4 * kind);
    // The first entry of `key` or above, then every one of `key`.
    std::uint64_t low = 0;
    std::uint64_t high = count;
    std::uint8_t entry[kKeySize];
    while (low < high) {
        const std::uint64_t middle = low + (high - low) / 2;
        if (!blob_read(keys, start + kKeySize * middle, entry, kKeySize))
            return false;
        if (get32(entry) < key)
            low = middle + 1;
        else
            high = middle;
    }
    for (std::uint64_t at = low; at < count; ++at) {
        if (!blob_read(keys, start + kKeySize * at, entry, kKeySize))
            return false;
        if (get32(entry) != key)
            break;
        numbers->push_back(get32(entry + 4));
    }
    return true;
}

std::string damaged_rows(const Index& index) {
    return "the DAT library's index '" + job_shown(index.path) +
           "' is damaged (a DAT's roms are cut short): 'cartrw dat rebuild' makes it again from "
           "the library's copies";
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

namespace {

// A DAT's two blobs, open on its row.
struct RomBlobs {
    sqlite3_blob* keys = nullptr;
    sqlite3_blob* records = nullptr;
};

// False with the problem when the row holds no blob there (a damaged index).
bool open_blob(Index& index, sqlite3_blob** blob, const char* column, std::int64_t id) {
    const int code = *blob == nullptr
                         ? sqlite3_blob_open(index.db, "main", "dats", column, id, 0, blob)
                         : sqlite3_blob_reopen(*blob, id);
    if (code == SQLITE_OK)
        return true;
    if ((code & 0xFF) == SQLITE_ERROR)
        index.problem = damaged_rows(index);
    else
        index_failed(index, code);
    return false;
}

void close_blobs(RomBlobs& blobs) {
    sqlite3_blob_close(blobs.keys);
    sqlite3_blob_close(blobs.records);
    blobs = RomBlobs{};
}

struct DatRow {
    std::int64_t id = 0;
    std::string name;
    std::string version;  // or, without one, its date
    std::string header;
};

}  // namespace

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
    // One read transaction: the DATs counted are the DATs looked in.
    std::vector<DatRow> dats;
    bool ok = exec(index, "BEGIN");
    if (ok) {
        Statement statement =
            prepare(index, "SELECT id, name, version, date, header FROM dats ORDER BY id");
        int code = SQLITE_DONE;
        while (statement && (code = sqlite3_step(statement.get())) == SQLITE_ROW) {
            DatRow row;
            row.id = sqlite3_column_int64(statement.get(), 0);
            row.name = column_text(statement.get(), 1);
            row.version = column_text(statement.get(), 2);
            if (row.version.empty())
                row.version = column_text(statement.get(), 3);
            row.header = column_text(statement.get(), 4);
            dats.push_back(std::move(row));
        }
        ok = statement && (code == SQLITE_DONE || index_failed(index, code));
    }
    found.dats = dats.size();
    RomBlobs blobs;
    DatFinding& finding = found.finding;
    // The bytes as they are, then (a file with a header of its own) the
    // whole file in DATs without a header rule. In each, the roms with its
    // CRC32 first, then those without a CRC32 that have one of its digests.
    for (int pass = 0; ok && pass < 2 && finding.match != DatMatch::kMatch; ++pass) {
        if (pass == 1 && !query.has_whole)
            break;
        const std::uint64_t size = pass == 0 ? query.size : query.whole_size;
        const Digests& digests = pass == 0 ? query.digests : query.whole;
        for (int group = 0; ok && group < 2 && finding.match != DatMatch::kMatch; ++group) {
            for (const DatRow& dat : dats) {
                if (pass == 1 && !dat.header.empty())
                    continue;  // a DAT with a header rule lists the file without its header
                std::vector<std::uint32_t> numbers;
                ok = open_blob(index, &blobs.keys, "keys", dat.id);
                for (int kind = group == 0 ? 0 : 1; ok && kind < (group == 0 ? 1 : kKinds);
                     ++kind) {
                    if (!numbers_under(blobs.keys, kind, kind_key(kind, digests), &numbers)) {
                        index.problem = damaged_rows(index);
                        ok = false;
                    }
                }
                if (!ok)
                    break;
                if (numbers.empty())
                    continue;
                std::sort(numbers.begin(), numbers.end());
                numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
                ok = open_blob(index, &blobs.records, "records", dat.id);
                for (const std::uint32_t number : numbers) {
                    StoredRom rom;
                    if (!ok || !read_rom(blobs.records, number, &rom)) {
                        if (ok)
                            index.problem = damaged_rows(index);
                        ok = false;
                        break;
                    }
                    const DatMatch match = dat_compare(rom.sums, size, digests);
                    if (match == DatMatch::kNotFound ||
                        (match == DatMatch::kCollision && finding.match != DatMatch::kNotFound))
                        continue;
                    finding.match = match;
                    finding.differs =
                        match == DatMatch::kCollision ? dat_difference(rom.sums, digests) : nullptr;
                    finding.status = rom.status;
                    finding.game = std::move(rom.game);
                    finding.rom_name = std::move(rom.name);
                    finding.dat = dat.name;
                    finding.version = dat.version;
                    if (match == DatMatch::kMatch)
                        break;
                }
                if (!ok || finding.match == DatMatch::kMatch)
                    break;
            }
        }
    }
    close_blobs(blobs);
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
    bool ok = exec(index, "BEGIN") && find_existing(index, "name", name, &existing);
    *found = ok && existing.found;
    if (*found) {
        RomBlobs blobs;
        std::uint8_t head[4] = {};
        ok = open_blob(index, &blobs.records, "records", existing.id);
        if (ok && !blob_read(blobs.records, 0, head, 4)) {
            index.problem = damaged_rows(index);
            ok = false;
        }
        std::set<std::string> names;
        for (std::uint32_t number = 0; ok && number < get32(head); ++number) {
            StoredRom rom;
            if (!read_rom(blobs.records, number, &rom)) {
                index.problem = damaged_rows(index);
                ok = false;
            }
            names.insert(std::move(rom.game));
        }
        close_blobs(blobs);
        games->assign(names.begin(), names.end());
    }
    if (!ok) {
        *problem = index.problem;
        games->clear();
    }
    index_close(index);
    return ok;
}

DatLibraryList dat_library_list(const std::string& folder) {
    DatLibraryList list;
    Index index;
    bool present = false;
    // An earlier cartrw's index lists its DATs as this one's does.
    if (!open_to_read(folder, &index, &present, true)) {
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
};

namespace {

// Opens the index to change it; an earlier cartrw's is made again first,
// from the copies, as 'dat rebuild' makes it.
bool open_to_change_any(const std::string& folder, Index* index) {
    if (open_to_change(folder, index))
        return true;
    if (!index->earlier)
        return false;
    const DatRebuildResult rebuilt = dat_library_rebuild(folder);
    *index = Index{};
    if (!rebuilt.done) {
        index->problem = rebuilt.problem;
        return false;
    }
    return open_to_change(folder, index);
}

}  // namespace

DatLibraryWriter* dat_library_writer(const std::string& folder, std::string* problem) {
    auto* writer = new DatLibraryWriter;
    writer->folder = folder;
    if (!open_to_change_any(folder, &writer->index)) {
        *problem = writer->index.problem;
        delete writer;
        return nullptr;
    }
    remove_strays(writer->index, folder);
    return writer;
}

bool dat_library_commit(DatLibraryWriter* writer, std::string* problem) {
    // Every copy on the disk before the commit that names it.
    bool done = true;
    for (const std::string& path : writer->unsynced) {
        if (!host_sync_file(path.c_str())) {
            writer->index.problem =
                "cannot write the library's copy '" + job_shown(path) + "': " + job_reason();
            done = false;
            break;
        }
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
    else
        encode_roms(prepared->parsed, &prepared->keys, &prepared->records);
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
    const bool ok = (!older.found || delete_dat(index, older.id)) &&
                    insert_dat(index, entry, prepared.keys, prepared.records) &&
                    exec(index, "RELEASE one_dat");
    if (!ok) {
        result.message = index.problem;
        sqlite3_exec(index.db, "ROLLBACK TO one_dat; RELEASE one_dat", nullptr, nullptr, nullptr);
        host_remove(copy.c_str());
        writer->unsynced.pop_back();
        return result;
    }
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
    if (!open_to_change_any(folder, &index)) {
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
    if (!delete_dat(index, existing.id) || !commit(index)) {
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
    ok = ok && create_schema(index);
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
        DatPrepared prepared;
        prepared.bytes = std::move(bytes);
        dat_library_prepare(&prepared, was != known.end() ? was->second.info.name : copy.name);
        if (!prepared.problem.empty()) {
            result.left_out.push_back(copy.name + ": " + prepared.problem);
            continue;
        }
        entry.info = prepared.parsed.dats.front();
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
            ok = delete_dat(index, other.id);
            result.roms -= other.entry.roms;
            --result.dats;
        }
        entry.roms = prepared.parsed.roms.size();
        ok = ok && insert_dat(index, entry, prepared.keys, prepared.records);
        result.dats += 1;
        result.roms += entry.roms;
    }
    if (!ok || !commit(index)) {
        result.problem = index.problem;
        roll_back(index);
        return result;
    }
    result.done = true;
    return result;
}

}  // namespace
