// The DAT library: adding, replacing by version, removing and rebuilding;
// the lookup on every check value a DAT gives and with a header rule; a
// damaged index; and the library under two processes at once and under an
// import killed at any moment.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cartrw_fixture.h"
#include "jobs/dat_library.h"
#include "support/test_cartridges.h"

namespace {

namespace fs = std::filesystem;

// Which check values a rom of a test DAT gives ("crc md5 sha1 sha256" in any
// mix), each the bytes' own unless `wrong` names one to give wrongly.
struct LibRom {
    std::string game;
    std::vector<std::uint8_t> bytes;
    std::string fields = "crc sha1";
    std::string wrong;
};

std::string hex_of(const std::vector<std::uint8_t>& bytes, const std::string& field,
                   const std::string& wrong) {
    const Digests d = digest_of(bytes.data(), bytes.size());
    std::string text = field == "crc"    ? ([&] {
        char crc[9];
        std::snprintf(crc, sizeof crc, "%08x", d.crc32);
        return std::string(crc);
    }())
                       : field == "md5"  ? digest_hex(d.md5)
                       : field == "sha1" ? digest_hex(d.sha1)
                                         : digest_hex(d.sha256);
    if (field == wrong)
        text[0] = text[0] == '0' ? '1' : '0';
    return text;
}

// An XML DAT; `header_rule` as No-Intro's NES DAT gives it ("" for none).
std::string lib_dat(const std::string& name, const std::string& version,
                    const std::vector<LibRom>& roms, const std::string& header_rule = "") {
    std::string text = "<?xml version=\"1.0\"?>\n<datafile>\n<header><name>" + name + "</name>";
    if (!version.empty())
        text += "<version>" + version + "</version>";
    if (!header_rule.empty())
        text += "<clrmamepro header=\"" + header_rule + "\"/>";
    text += "</header>\n";
    for (const LibRom& rom : roms) {
        text += "<game name=\"" + rom.game + "\"><rom name=\"" + rom.game + ".bin\" size=\"" +
                std::to_string(rom.bytes.size()) + "\"";
        for (const char* field : {"crc", "md5", "sha1", "sha256"}) {
            if (rom.fields.find(field) != std::string::npos)
                text +=
                    std::string(" ") + field + "=\"" + hex_of(rom.bytes, field, rom.wrong) + "\"";
        }
        text += "/></game>\n";
    }
    return text + "</datafile>\n";
}

// A DAT of `count` games, each rom's bytes made from the DAT's number.
std::string pack_dat(int number, int count) {
    std::vector<LibRom> roms;
    for (int i = 0; i < count; ++i)
        roms.push_back({"Game " + std::to_string(number) + "-" + std::to_string(i),
                        test_body(64, static_cast<std::uint32_t>(number * 100000 + i)), "crc sha1",
                        ""});
    return lib_dat("Pack Set " + std::to_string(number), "1", roms);
}

DatQuery query_of(const std::vector<std::uint8_t>& bytes) {
    DatQuery query;
    query.size = bytes.size();
    query.digests = digest_of(bytes.data(), bytes.size());
    return query;
}

class DatLibraryTest : public CartrwTest {
   protected:
    std::string folder;

    void SetUp() override {
        CartrwTest::SetUp();
        fresh();
        folder = dat_library_folder();
    }

    // A new run's simulated host, with the library's folder on disk.
    void fresh() {
        sim_reset();
        sim_set_disk(test_temp_dir());
        sim_set_user_data(test_temp_dir() + "data");
    }
    ~DatLibraryTest() override { test_temp_cleanup(); }

    std::string write(const std::string& name, const std::string& text) {
        const std::string path = test_temp_dir() + name;
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    DatAddResult add_text(const std::string& text, const std::string& origin = "test.dat") {
        std::vector<std::uint8_t> bytes(text.begin(), text.end());
        return dat_library_add(folder, bytes, origin, origin);
    }

    std::size_t copies() const {
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(folder + "/dats"))
            count += entry.is_regular_file();
        return count;
    }
};

TEST_F(DatLibraryTest, ADatAddedOnceNamesDumpsInLaterRunsWithoutDatOptions) {
    const std::vector<std::uint8_t> rom = test_gb(0x8000, "IN LIBRARY");
    const std::string path = write("in.gb", std::string(rom.begin(), rom.end()));
    // Nothing in the library: no DAT line at all, as before.
    EXPECT_EQ(run({"check", path}), 0);
    EXPECT_EQ(out().find("DAT:"), std::string::npos) << out();

    const std::string dat =
        write("downloads/gb.dat", lib_dat("Nintendo - Game Boy", "20240101-000000",
                                          {{"In Library (World)", rom, "crc sha1", ""}}));
    fresh();
    EXPECT_EQ(run({"dat", "add", dat}), 0) << err();
    EXPECT_EQ(out(), "Added:     Nintendo - Game Boy (20240101-000000), 1 rom (from " + dat +
                         ")\nLibrary:   1 DAT added or replaced, in " + folder + "\n");
    // The library keeps its own copy: the download may go.
    fs::remove(dat);
    fresh();
    EXPECT_EQ(run({"check", path}), 0) << err();
    EXPECT_NE(out().find(test_summary(rom) +
                         "DAT:       In Library (World) (Nintendo - Game Boy 20240101-000000)\n"),
              std::string::npos)
        << out();

    fresh();
    EXPECT_EQ(run({"dat", "list"}), 0);
    EXPECT_EQ(out().rfind("DAT:       Nintendo - Game Boy (20240101-000000), 1 rom, from " + dat +
                              ", added 20",
                          0),
              0u)
        << out();
    fresh();
    EXPECT_EQ(run({"dat", "remove", "Nintendo - Game Boy", "Not There"}), 1);
    EXPECT_EQ(out(), "Removed:   Nintendo - Game Boy\n");
    EXPECT_EQ(err(),
              "cartrw: no DAT named 'Not There' in the library ('cartrw dat list' shows "
              "them)\n");
    EXPECT_EQ(copies(), 0u);
    EXPECT_EQ(dat_library_find(folder, query_of(rom)).dats, 0u);
}

struct VersionCase {
    const char* name;
    const char* first;
    const char* second;
    DatAddOutcome outcome;
    const char* kept;  // the version the library holds after both
};

class DatLibraryVersions : public DatLibraryTest,
                           public ::testing::WithParamInterface<VersionCase> {};

TEST_P(DatLibraryVersions, ANewerVersionReplacesAnOlderOneAndNeverTheOtherWay) {
    const VersionCase& c = GetParam();
    const std::vector<std::uint8_t> rom = test_body(128, 7);
    ASSERT_EQ(add_text(lib_dat("Set", c.first, {{"Game", rom, "crc sha1", ""}})).outcome,
              DatAddOutcome::kAdded);
    const DatAddResult second = add_text(lib_dat("Set", c.second, {{"Game", rom, "crc sha1", ""}}));
    EXPECT_EQ(second.outcome, c.outcome) << second.message;
    const DatLibraryList list = dat_library_list(folder);
    ASSERT_EQ(list.dats.size(), 1u) << list.problem;
    EXPECT_EQ(list.dats[0].info.version, c.kept);
    EXPECT_EQ(copies(), 1u);  // the replaced copy went with it
    const DatLibraryFind found = dat_library_find(folder, query_of(rom));
    EXPECT_EQ(found.finding.match, DatMatch::kMatch);
    EXPECT_EQ(found.finding.version, c.kept);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DatLibraryVersions,
    ::testing::Values(
        VersionCase{"NewerReplaces", "20230101-000000", "20240101-000000", DatAddOutcome::kReplaced,
                    "20240101-000000"},
        VersionCase{"OlderIsNotAdded", "20240101-000000", "20230101-000000",
                    DatAddOutcome::kNewerThere, "20240101-000000"},
        VersionCase{"NumbersNotLetters", "1.9", "1.10", DatAddOutcome::kReplaced, "1.10"},
        VersionCase{"SameFileTwiceChangesNothing", "5", "5", DatAddOutcome::kSame, "5"}),
    [](const ::testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

struct MatchCase {
    const char* name;
    const char* fields;  // what the DAT gives
    const char* wrong;   // the one it gives wrongly ("": none)
    std::size_t size_off;
    DatMatch match;
    const char* differs;  // a collision's message
};

class DatLibraryMatches : public DatLibraryTest, public ::testing::WithParamInterface<MatchCase> {};

// As collectors' tools match: the size and every check value given, at least
// one; the same size and CRC32 with another digest is a collision.
TEST_P(DatLibraryMatches, UseEveryCheckValueTheDatGives) {
    const MatchCase& c = GetParam();
    const std::vector<std::uint8_t> rom = test_body(4096, 11);
    std::vector<std::uint8_t> listed = rom;
    listed.resize(rom.size() + c.size_off);
    LibRom entry{"Entry", listed, c.fields, c.wrong};
    ASSERT_EQ(add_text(lib_dat("Sums", "", {entry})).outcome, DatAddOutcome::kAdded);
    const DatLibraryFind found = dat_library_find(folder, query_of(rom));
    EXPECT_EQ(found.problem, "");
    EXPECT_EQ(found.dats, 1u);
    EXPECT_EQ(found.finding.match, c.match);
    if (c.match == DatMatch::kCollision) {
        EXPECT_STREQ(found.finding.differs, c.differs);
    }
    if (c.match != DatMatch::kNotFound) {
        EXPECT_EQ(found.finding.game, "Entry");
    }
    // The same DAT given for one run answers alike.
    DatIndex run;
    DatProblem problem;
    std::string text = lib_dat("Sums", "", {entry});
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    ASSERT_TRUE(dat_add(run, bytes, "sums.dat", &problem));
    EXPECT_EQ(dat_lookup(run, query_of(rom)).match, c.match);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DatLibraryMatches,
    ::testing::Values(
        MatchCase{"CrcAlone", "crc", "", 0, DatMatch::kMatch, nullptr},
        MatchCase{"Sha1Alone", "sha1", "", 0, DatMatch::kMatch, nullptr},
        MatchCase{"Md5Alone", "md5", "", 0, DatMatch::kMatch, nullptr},
        MatchCase{"Sha256Alone", "sha256", "", 0, DatMatch::kMatch, nullptr},
        MatchCase{"AllFour", "crc md5 sha1 sha256", "", 0, DatMatch::kMatch, nullptr},
        MatchCase{"SameCrcOtherSha1", "crc sha1", "sha1", 0, DatMatch::kCollision, "SHA-1"},
        MatchCase{"SameCrcOtherSha256", "crc md5 sha256", "sha256", 0, DatMatch::kCollision,
                  "SHA-256"},
        MatchCase{"SameCrcOtherMd5", "crc md5", "md5", 0, DatMatch::kCollision, "MD5"},
        MatchCase{"OtherSha1WithoutCrc", "sha1", "sha1", 0, DatMatch::kNotFound, nullptr},
        MatchCase{"OtherSize", "crc sha1", "", 1, DatMatch::kNotFound, nullptr}),
    [](const ::testing::TestParamInfo<MatchCase>& info) { return std::string(info.param.name); });

// No-Intro's NES DAT (header rule) lists a cartridge without its iNES
// header; a DAT without a rule lists the file whole. Both name the file.
TEST_F(DatLibraryTest, AnInesFileIsLookedUpAsEachDatListsIt) {
    std::vector<std::uint8_t> cartridge = test_body(0x8000 + 0x2000, 5);
    // "NES" 0x1A, 2 x 16 KiB of PRG, 1 x 8 KiB of CHR, then the cartridge.
    std::vector<std::uint8_t> file(16 + cartridge.size(), 0);
    const std::uint8_t header[] = {'N', 'E', 'S', 0x1A, 2, 1};
    std::copy(std::begin(header), std::end(header), file.begin());
    std::copy(cartridge.begin(), cartridge.end(), file.begin() + 16);
    const std::string path = write("game.nes", std::string(file.begin(), file.end()));
    const struct {
        const char* rule;
        const std::vector<std::uint8_t>* listed;
        bool found;
    } kCases[] = {
        {"No-Intro_NES.xml", &cartridge, true},
        {"", &file, true},
        {"No-Intro_NES.xml", &file, false},  // with a rule, the header is never in the listing
    };
    for (const auto& c : kCases) {
        fs::remove_all(folder);
        ASSERT_EQ(add_text(lib_dat("Nintendo - NES", "",
                                   {{"Nes Game (USA)", *c.listed, "crc sha1", ""}}, c.rule))
                      .outcome,
                  DatAddOutcome::kAdded);
        fresh();
        run({"check", path});
        EXPECT_EQ(out().find("DAT:       Nes Game (USA) (Nintendo - NES)\n") != std::string::npos,
                  c.found)
            << c.rule << "\n"
            << out();
    }
}

struct DamageCase {
    const char* name;
    void (*damage)(const std::string& index);
};

class DatLibraryDamage : public DatLibraryTest, public ::testing::WithParamInterface<DamageCase> {};

// A damaged index never crashes: lookups go on without it and say what to
// do, `dat list` fails naming the file, and rebuild makes it again.
TEST_P(DatLibraryDamage, IsNamedAndRebuildMendsIt) {
    const std::vector<std::uint8_t> rom = test_gb(0x8000, "DAMAGE");
    const std::string path = write("damage.gb", std::string(rom.begin(), rom.end()));
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(add_text(pack_dat(i, 50), "p.dat").outcome, DatAddOutcome::kAdded);
    ASSERT_EQ(add_text(lib_dat("Kept", "3", {{"Damage (World)", rom, "crc sha1", ""}}), "kept.dat")
                  .outcome,
              DatAddOutcome::kAdded);
    const std::string index = dat_library_index_path(folder);
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(index + suffix);
    GetParam().damage(index);

    fresh();
    EXPECT_EQ(run({"check", path}), 0);
    EXPECT_NE(err().find("warning: the DAT library's index '" + index + "'"), std::string::npos)
        << err();
    EXPECT_NE(err().find("'cartrw dat rebuild'"), std::string::npos) << err();
    fresh();
    EXPECT_EQ(run({"dat", "list"}), 1);
    EXPECT_NE(err().find(index), std::string::npos) << err();

    fresh();
    EXPECT_EQ(run({"dat", "rebuild"}), 0) << err();
    EXPECT_EQ(out(), "Library:   index made again from 41 DATs, 2001 roms, in " + folder + "\n");
    const DatLibraryFind found = dat_library_find(folder, query_of(rom));
    EXPECT_EQ(found.finding.match, DatMatch::kMatch) << found.problem;
    EXPECT_EQ(found.finding.dat, "Kept");
    EXPECT_EQ(found.dats, 41u);
}

void truncate_half(const std::string& index) {
    fs::resize_file(index, fs::file_size(index) / 2);
}

void random_bytes(const std::string& index) {
    std::ofstream out(index, std::ios::binary | std::ios::trunc);
    for (int i = 0; i < 8192; ++i) out.put(static_cast<char>((i * 7919) >> 3));
}

// A sound database of another program's, where the index should be.
void another_programs(const std::string& index) {
    fs::remove(index);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(index.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE notes(text); INSERT INTO notes VALUES('mine');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
}

INSTANTIATE_TEST_SUITE_P(Table, DatLibraryDamage,
                         ::testing::Values(DamageCase{"Truncated", truncate_half},
                                           DamageCase{"RandomBytes", random_bytes},
                                           DamageCase{"AnotherProgramsFile", another_programs}),
                         [](const ::testing::TestParamInfo<DamageCase>& info) {
                             return std::string(info.param.name);
                         });

// A DAT's roms, damaged inside a sound database: what is read is checked
// against what is there, so a lookup names the damage instead of reading
// past it, and rebuild mends it.
struct RowDamage {
    const char* name;
    std::string (*sql)(const std::vector<std::uint8_t>& rom);  // run on the index
};

class DatLibraryRowDamage : public DatLibraryTest,
                            public ::testing::WithParamInterface<RowDamage> {};

std::string hex_of(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    char digits[3];
    for (const std::uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += digits;
    }
    return text;
}

void put_le32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The keys of a DAT with one rom of that CRC32, numbered `number`.
std::string one_key(const std::vector<std::uint8_t>& rom, std::uint32_t number) {
    std::vector<std::uint8_t> keys;
    for (std::uint32_t count : {1u, 0u, 0u, 0u}) put_le32(keys, count);
    put_le32(keys, crc32_of(rom.data(), rom.size()));
    put_le32(keys, number);
    return "UPDATE dats SET keys = x'" + hex_of(keys) + "' WHERE name = 'Kept'";
}

TEST_P(DatLibraryRowDamage, IsNamedNeverReadPast) {
    const std::vector<std::uint8_t> rom = test_gb(0x8000, "ROW DAMAGE");
    const std::string path = write("damage.gb", std::string(rom.begin(), rom.end()));
    ASSERT_EQ(add_text(pack_dat(1, 20)).outcome, DatAddOutcome::kAdded);
    ASSERT_EQ(add_text(lib_dat("Kept", "3", {{"Damage (World)", rom, "crc sha1", ""}}), "kept.dat")
                  .outcome,
              DatAddOutcome::kAdded);
    const std::string index = dat_library_index_path(folder);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(index.c_str(), &db), SQLITE_OK);
    const std::string sql = GetParam().sql(rom);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);

    const DatLibraryFind damaged = dat_library_find(folder, query_of(rom));
    EXPECT_EQ(damaged.finding.match, DatMatch::kNotFound);
    EXPECT_NE(damaged.problem.find("the DAT library's index '" + index + "' is damaged"),
              std::string::npos)
        << damaged.problem;
    EXPECT_NE(damaged.problem.find("'cartrw dat rebuild'"), std::string::npos) << damaged.problem;
    fresh();
    EXPECT_EQ(run({"check", path}), 0);
    EXPECT_NE(err().find("warning: the DAT library's index '" + index + "' is damaged"),
              std::string::npos)
        << err();

    fresh();
    EXPECT_EQ(run({"dat", "rebuild"}), 0) << err();
    const DatLibraryFind found = dat_library_find(folder, query_of(rom));
    EXPECT_EQ(found.finding.match, DatMatch::kMatch) << found.problem;
    EXPECT_EQ(found.finding.game, "Damage (World)");
}

INSTANTIATE_TEST_SUITE_P(
    Table, DatLibraryRowDamage,
    ::testing::Values(
        RowDamage{"RecordsCutShort",
                  [](const std::vector<std::uint8_t>&) {
                      return std::string(
                          "UPDATE dats SET records = substr(records, 1, 20) WHERE name = 'Kept'");
                  }},
        RowDamage{"KeysClaimMoreThanTheyHold",
                  [](const std::vector<std::uint8_t>&) {
                      return std::string("UPDATE dats SET keys = x'ffffffff" +
                                         std::string(24, '0') + "' WHERE name = 'Kept'");
                  }},
        RowDamage{"ARomNumberPastTheRecords",
                  [](const std::vector<std::uint8_t>& rom) { return one_key(rom, 0x7FFFFFFF); }},
        RowDamage{"RecordDataOutsideTheBlob",
                  [](const std::vector<std::uint8_t>& rom) {
                      // One rom of the dump's size and CRC32 whose digests
                      // and names lie far past the blob's end.
                      std::vector<std::uint8_t> records;
                      put_le32(records, 1);
                      put_le32(records, static_cast<std::uint32_t>(rom.size()));
                      put_le32(records, 0);
                      put_le32(records, crc32_of(rom.data(), rom.size()));
                      for (std::uint8_t byte : {kDatHasCrc | kDatHasSha1, 0, 0, 0})
                          records.push_back(byte);
                      put_le32(records, 5);
                      put_le32(records, 5);
                      put_le32(records, 0xFFFFFFF0u);
                      return one_key(rom, 0) + "; UPDATE dats SET records = x'" + hex_of(records) +
                             "' WHERE name = 'Kept'";
                  }},
        RowDamage{"NoBlobAtAll",
                  [](const std::vector<std::uint8_t>&) {
                      return std::string("UPDATE dats SET keys = 5 WHERE name = 'Kept'");
                  }}),
    [](const ::testing::TestParamInfo<RowDamage>& info) { return std::string(info.param.name); });

// A folder of DATs (a collector's pack) is walked; one unusable DAT is left
// out with its reason and the others are added.
TEST_F(DatLibraryTest, AFolderWithABrokenDatAddsTheRestAndNamesIt) {
    write("pack/Nintendo/a.dat", pack_dat(1, 3));
    write("pack/Nintendo/deeper/b.xml", pack_dat(2, 3));
    const std::string broken = write("pack/Sega/broken.dat", "<datafile><game name=\"x\">");
    write("pack/readme.txt", "not a DAT");
    EXPECT_EQ(run({"dat", "add", test_temp_dir() + "pack"}), 1);
    EXPECT_NE(out().find("Added:     Pack Set 1 (1), 3 roms"), std::string::npos) << out();
    EXPECT_NE(out().find("Added:     Pack Set 2 (1), 3 roms"), std::string::npos) << out();
    EXPECT_NE(out().find("Library:   2 DATs added or replaced"), std::string::npos) << out();
    EXPECT_EQ(err().rfind(
                  "cartrw: warning: DAT '" + broken + "' left out: line 1: not well-formed XML", 0),
              0u)
        << err();
    EXPECT_EQ(dat_library_list(folder).dats.size(), 2u);
    EXPECT_EQ(copies(), 2u);
}

// The copies reach the disk together, before the commit that names them:
// when the disk refuses them, no DAT of the run is added, the library is as
// it was, and the run says why.
TEST_F(DatLibraryTest, CopiesThatCannotReachTheDiskAddNothing) {
    ASSERT_EQ(add_text(pack_dat(9, 3)).outcome, DatAddOutcome::kAdded);
    write("more/a.dat", pack_dat(1, 3));
    write("more/b.dat", pack_dat(2, 3));
    sim_fail_syncs("Input/output error");
    EXPECT_EQ(run({"dat", "add", test_temp_dir() + "more"}), 1);
    EXPECT_NE(out().find("Added:     Pack Set 1 (1), 3 roms"), std::string::npos) << out();
    EXPECT_NE(out().find("Library:   0 DATs added or replaced"), std::string::npos) << out();
    EXPECT_NE(
        err().find("cartrw: the DATs above were not added: cannot write the library's copy '" +
                   folder + "/dats/"),
        std::string::npos)
        << err();
    EXPECT_NE(err().find(": Input/output error\n"), std::string::npos) << err();
    const DatLibraryList list = dat_library_list(folder);
    ASSERT_EQ(list.dats.size(), 1u);
    EXPECT_EQ(list.dats[0].info.name, "Pack Set 9");
    // The next change clears the copies the failed one left.
    sim_fail_syncs("");
    fresh();
    EXPECT_EQ(run({"dat", "add", test_temp_dir() + "more"}), 0) << err();
    EXPECT_EQ(dat_library_list(folder).dats.size(), 3u);
    EXPECT_EQ(copies(), 3u);
}

// A library an earlier cartrw made (index layout 1: a row a rom) is listed
// as it is, named by lookups with what to do, and made again from its
// copies by the next change, keeping where each DAT came from.
TEST_F(DatLibraryTest, AnEarlierCartrwsIndexIsMadeAgainByTheNextChange) {
    const std::vector<std::uint8_t> rom = test_gb(0x8000, "EARLIER");
    const std::string path = write("earlier.gb", std::string(rom.begin(), rom.end()));
    const std::string old_text = lib_dat("Old Set", "1", {{"Earlier (World)", rom, "crc", ""}});
    char copy[64];
    std::snprintf(copy, sizeof copy, "%08x-%zu.dat",
                  crc32_of(reinterpret_cast<const std::uint8_t*>(old_text.data()), old_text.size()),
                  old_text.size());
    write("data/cartrw/dats/" + std::string(copy), old_text);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dat_library_index_path(folder).c_str(), &db), SQLITE_OK);
    const std::string layout_1 =
        "PRAGMA application_id = " + std::to_string(0x63525764) +
        "; PRAGMA user_version = 1;"
        "CREATE TABLE dats(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, version TEXT NOT "
        "NULL, date TEXT NOT NULL, header TEXT NOT NULL, file TEXT NOT NULL, origin TEXT NOT NULL, "
        "added TEXT NOT NULL, roms INTEGER NOT NULL, first_rom INTEGER NOT NULL, last_rom INTEGER "
        "NOT NULL);"
        "CREATE TABLE roms(id INTEGER PRIMARY KEY, dat INTEGER NOT NULL, size INTEGER NOT NULL, "
        "crc INTEGER, md5 BLOB, sha1 BLOB, sha256 BLOB, status INTEGER NOT NULL, game TEXT NOT "
        "NULL, name TEXT NOT NULL);"
        "INSERT INTO dats VALUES(1, 'Old Set', '1', '', '', '" +
        std::string(copy) +
        "', '/downloads/old.dat', '2025-01-01 00:00:00', 1, 1, 1);"
        "INSERT INTO roms VALUES(1, 1, 32768, " +
        std::to_string(crc32_of(rom.data(), rom.size())) +
        ", NULL, NULL, NULL, 0, 'Earlier (World)', 'Earlier (World).bin');";
    ASSERT_EQ(sqlite3_exec(db, layout_1.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);

    EXPECT_EQ(run({"check", path}), 0);
    EXPECT_NE(err().find("warning: the DAT library's index '" + dat_library_index_path(folder) +
                         "' is an earlier cartrw's: 'cartrw dat rebuild'"),
              std::string::npos)
        << err();
    fresh();
    EXPECT_EQ(run({"dat", "list"}), 0) << err();
    EXPECT_EQ(out().rfind("DAT:       Old Set (1), 1 rom, from /downloads/old.dat", 0), 0u)
        << out();

    const std::string added = write("new.dat", pack_dat(1, 2));
    fresh();
    EXPECT_EQ(run({"dat", "add", added}), 0) << err();
    const DatLibraryList list = dat_library_list(folder);
    ASSERT_EQ(list.dats.size(), 2u);
    EXPECT_EQ(list.dats[0].info.name, "Old Set");
    EXPECT_EQ(list.dats[0].origin, "/downloads/old.dat");
    const DatLibraryFind found = dat_library_find(folder, query_of(rom));
    EXPECT_EQ(found.finding.match, DatMatch::kMatch) << found.problem;
    EXPECT_EQ(found.finding.dat, "Old Set");
}

// Two processes adding at once, and a third looking up meanwhile: every DAT
// arrives, none fails, no lookup fails.
TEST_F(DatLibraryTest, TwoProcessesAddingAtOnceLoseNothing) {
    ASSERT_EQ(add_text(pack_dat(999, 10)).outcome, DatAddOutcome::kAdded);  // the index exists
    std::vector<pid_t> children;
    for (int process = 0; process < 2; ++process) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0; i < 8; ++i) {
                std::string text = pack_dat(process * 100 + i, 400);
                std::vector<std::uint8_t> bytes(text.begin(), text.end());
                if (dat_library_add(folder, bytes, "p.dat", "p.dat").outcome !=
                    DatAddOutcome::kAdded)
                    _exit(1);
            }
            _exit(0);
        }
        children.push_back(child);
    }
    const std::vector<std::uint8_t> known = test_body(64, 999 * 100000 + 3);
    int lookups = 0;
    for (bool running = true; running; ++lookups) {
        const DatLibraryFind found = dat_library_find(folder, query_of(known));
        ASSERT_EQ(found.problem, "");
        ASSERT_EQ(found.finding.match, DatMatch::kMatch);
        running = false;
        for (pid_t child : children) running = running || waitpid(child, nullptr, WNOHANG) == 0;
    }
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(dat_library_list(folder).dats.size(), 17u);
    EXPECT_GT(lookups, 0);
}

// An import killed at any moment leaves each DAT in the library whole or
// not at all: every DAT listed is found, every one not listed is not, and
// the next change clears what the killed one left.
TEST_F(DatLibraryTest, AnImportKilledAtAnyMomentLeavesNoHalfDat) {
    for (int i = 0; i < 6; ++i) write("killed/d" + std::to_string(i) + ".dat", pack_dat(i, 1500));
    // Named here: a forked child's test_temp_dir() would be a folder of its own.
    const std::vector<std::string> paths = {test_temp_dir() + "killed"};
    const auto import = [&] { job_dat_add(folder, paths, JobEvents{}); };
    const auto started = std::chrono::steady_clock::now();
    import();
    const auto whole = std::chrono::steady_clock::now() - started;
    for (int step = 0; step < 12; ++step) {
        fs::remove_all(folder);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            import();
            _exit(0);
        }
        std::this_thread::sleep_for(whole * step / 5);  // to twice its time: killed and not
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        const DatLibraryList list = dat_library_list(folder);
        ASSERT_EQ(list.problem, "") << "step " << step;
        for (int i = 0; i < 6; ++i) {
            const std::string name = "Pack Set " + std::to_string(i);
            const bool listed =
                std::any_of(list.dats.begin(), list.dats.end(),
                            [&](const DatLibraryEntry& e) { return e.info.name == name; });
            // Its first and last rom: a DAT is all there or not at all.
            for (int rom : {0, 1499}) {
                const DatLibraryFind found = dat_library_find(
                    folder, query_of(test_body(64, static_cast<std::uint32_t>(i * 100000 + rom))));
                EXPECT_EQ(found.finding.match == DatMatch::kMatch, listed)
                    << "step " << step << " " << name;
            }
        }
        // Adding again completes it, and leaves one copy per DAT.
        import();
        EXPECT_EQ(dat_library_list(folder).dats.size(), 6u);
        EXPECT_EQ(copies(), 6u);
    }
}

}  // namespace
