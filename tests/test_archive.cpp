// Zip archives from the internet: each hostile archive is refused for what
// it is, nothing is written but the library's own copies, and a pack with
// one bad DAT adds the rest.
#include <filesystem>
#include <fstream>

#include "cartrw_fixture.h"
#include "jobs/archive.h"
#include "jobs/dat_library.h"
#include "support/test_cartridges.h"
#include "support/test_zip.h"

namespace {

namespace fs = std::filesystem;

// Copies the characters. Built from a plain C string, the text stops at its first NUL byte.
std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

// One game with one 256-byte rom, built once when the program starts and shared by every case
// below.
const std::string kSmallDat =
    test_dat("Zip Set", {{"Zipped Game (World)", "z.gb", test_body(256, 4)}});

struct ZipCase {
    const char* name;
    // Made when the case runs: a bomb's 65 MiB are not built for every
    // process that only lists the tests.
    std::vector<TestZipEntry> (*entries)();
    // A piece of text that must appear in the first entry's problem, not the whole message.
    const char* problem;  // the first entry's, or (null) none
};

class HostileZips : public ::testing::TestWithParam<ZipCase> {};

// The reader gets a 64 MiB limit and a name filter that accepts everything, and it collects each
// entry. The archive as a whole must still be read: a hostile entry is reported on that entry, not
// by failing the whole call.
TEST_P(HostileZips, AreRefusedForWhatTheyAre) {
    const ZipCase& c = GetParam();
    const std::vector<TestZipEntry> entries = c.entries();
    std::vector<ArchiveEntry> seen;
    std::string problem;
    ASSERT_TRUE(archive_read_zip(
        test_zip(entries), 64ULL << 20, [](const std::string&) { return true; },
        [&](ArchiveEntry& entry) {
            seen.push_back(entry);
            return true;
        },
        &problem))
        << problem;
    // Without at least one entry, the checks of seen[0] below would index an empty vector.
    ASSERT_FALSE(seen.empty());
    if (c.problem == nullptr) {
        EXPECT_EQ(seen[0].problem, "");
        EXPECT_EQ(seen[0].bytes, entries[0].bytes);
    } else {
        // A refused entry hands over no bytes, not even the part it read before the limit or the
        // fault.
        EXPECT_NE(seen[0].problem.find(c.problem), std::string::npos) << seen[0].problem;
        EXPECT_TRUE(seen[0].bytes.empty());
    }
}

std::vector<std::uint8_t> zeros(std::size_t count) {
    return std::vector<std::uint8_t>(count, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileZips,
    ::testing::Values(
        ZipCase{"StoredDatIsRead",
                [] {
                    return std::vector<TestZipEntry>{{"set.dat", bytes_of(kSmallDat)}};
                },
                nullptr},
        ZipCase{"DeflatedDatIsRead",
                [] {
                    return std::vector<TestZipEntry>{{"set.dat", bytes_of(kSmallDat), true}};
                },
                nullptr},
        // 65 MiB of zeros in 65 KiB: stopped at 64 MiB, whatever it claims.
        ZipCase{"BombStopsAtTheLimit",
                [] {
                    // 65u << 20 = 68,157,440 zeros, 1 MiB over the 64 MiB limit; deflated, they
                    // shrink to very little.
                    return std::vector<TestZipEntry>{{"bomb.dat", zeros(65u << 20), true}};
                },
                "inflates to over 64 MiB"},
        ZipCase{"BombClaimingToBeSmall",
                [] {
                    // The size field says 100 bytes while the data inflates to 65 MiB, so the
                    // entry is called damaged, not over the limit.
                    return std::vector<TestZipEntry>{
                        {"bomb.dat", zeros(65u << 20), true, false, false, 100}};
                },
                "damaged"},
        ZipCase{
            "EncryptedEntry",
            [] {
                // Only the flag is set: the bytes are the plain DAT, so the refusal rests on the
                // flag alone.
                return std::vector<TestZipEntry>{{"secret.dat", bytes_of(kSmallDat), false, true}};
            },
            "is encrypted"},
        ZipCase{"WrongCrc",
                [] {
                    return std::vector<TestZipEntry>{
                        {"set.dat", bytes_of(kSmallDat), true, false, true}};
                },
                "damaged"},
        ZipCase{"ZipInsideTheZip",
                [] {
                    // A stored zip under a .dat name: the bytes, not the name, mark it as an
                    // archive.
                    return std::vector<TestZipEntry>{
                        {"inner.dat", test_zip({{"set.dat", bytes_of(kSmallDat)}})}};
                },
                "an archive inside the archive"},
        ZipCase{"SevenZipInsideTheZip",
                [] {
                    // The length of 8 keeps the NUL byte inside the signature, which a plain
                    // literal would cut off.
                    return std::vector<TestZipEntry>{
                        {"inner.dat", bytes_of(std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8))}};
                },
                "an archive inside the archive"}),
    [](const ::testing::TestParamInfo<ZipCase>& info) { return std::string(info.param.name); });

TEST(Archives, ADamagedArchiveIsNamedNotRead) {
    const std::vector<std::uint8_t> whole =
        test_zip({{"a.dat", bytes_of(kSmallDat)}, {"b.dat", bytes_of(kSmallDat)}});
    const struct {
        std::size_t cut;  // bytes cut off its end
        const char* problem;
    } kCases[] = {{10, "is damaged"}, {whole.size() / 2, "not a zip archive that can be read"}};
    for (const auto& c : kCases) {
        std::vector<std::uint8_t> zip(whole.begin(), whole.end() - static_cast<long>(c.cut));
        std::string problem;
        int taken = 0;
        EXPECT_FALSE(archive_read_zip(
            zip, 64ULL << 20, [](const std::string&) { return true; },
            [&](ArchiveEntry&) { return ++taken > 0; }, &problem));
        EXPECT_EQ(taken, 0);
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
    EXPECT_EQ(archive_other_format(bytes_of("7z\xBC\xAF\x27\x1C rest")), "a 7-Zip archive");
    EXPECT_EQ(archive_other_format(bytes_of("Rar!\x1A\x07")), "a RAR archive");
    EXPECT_EQ(archive_other_format(bytes_of(kSmallDat)), "");
}

// Each test points the simulated disk and user data at the process's temporary folder, and folder
// is where the DAT library keeps its copies.
class ZipPacks : public CartrwTest {
   protected:
    std::string folder;
    void SetUp() override {
        CartrwTest::SetUp();
        sim_set_disk(test_temp_dir());
        sim_set_user_data(test_temp_dir() + "data");
        folder = dat_library_folder();
    }
    // The temporary folder is removed after each test, so a later test starts with an empty
    // library.
    ~ZipPacks() override { test_temp_cleanup(); }

    // Resets the simulation and points it at the same folders again, so the next run starts like a
    // new process that sees only what is on disk.
    void fresh() {
        sim_reset();
        sim_set_disk(test_temp_dir());
        sim_set_user_data(test_temp_dir() + "data");
    }
};

// A pack as downloaded: DATs in folders inside a zip, one of them broken,
// one with a name that climbs out of any folder (a label, nothing more).
TEST_F(ZipPacks, APackAddsEveryUsableDatAndNamesTheOneLeftOut) {
    const std::vector<std::uint8_t> rom = test_gb(0x8000, "ZIPPED");
    const std::string zip_path = test_temp_file(
        "pack.zip",
        test_zip(
            {{"Nintendo/Nintendo - Game Boy.dat",
              bytes_of(test_dat("Nintendo - Game Boy", {{"Zipped (World)", "z.gb", rom}})), true},
             {"Sega/broken.dat", bytes_of("<datafile><game>"), true},
             {"../../escaped.xml", bytes_of(kSmallDat), true},
             {"readme.txt", bytes_of("not a DAT")}}));
    // Exit code 1: one DAT was left out, even though the others were added.
    EXPECT_EQ(run({"dat", "add", zip_path}), 1);
    EXPECT_NE(out().find("Added:     Nintendo - Game Boy, 1 rom (from " + zip_path +
                         ": Nintendo/Nintendo - Game Boy.dat)"),
              std::string::npos)
        << out();
    // The climbing entry name is only a label in the message; the walk below shows nothing was
    // written outside the library.
    EXPECT_NE(out().find("Added:     Zip Set, 1 rom (from " + zip_path + ": ../../escaped.xml)"),
              std::string::npos)
        << out();
    EXPECT_NE(err().find("warning: DAT '" + zip_path + ": Sega/broken.dat' left out: line 1: "),
              std::string::npos)
        << err();
    // Nothing but the library's copies was written.
    std::size_t files = 0;
    // Every regular file under the temporary folder must be the zip itself or lie under
    // /data/cartrw/.
    for (const auto& entry : fs::recursive_directory_iterator(test_temp_dir())) {
        if (!entry.is_regular_file())
            continue;
        const std::string path = entry.path().string();
        EXPECT_TRUE(path == zip_path || path.find("/data/cartrw/") != std::string::npos) << path;
        ++files;
    }
    EXPECT_EQ(files, 1u + 2u + 1u);  // the zip, two copies, the index
    // The next run names the dump from it, with no option.
    sim_reset();
    sim_set_disk(test_temp_dir());
    sim_set_user_data(test_temp_dir() + "data");
    EXPECT_EQ(run({"check", test_temp_file("z.gb", rom)}), 0);
    EXPECT_NE(out().find("DAT:       Zipped (World) (Nintendo - Game Boy)\n"), std::string::npos)
        << out();
}

TEST_F(ZipPacks, OtherArchiveFormatsAreNamedAndADatGivenForOneRunMayBeAZip) {
    // Passed as a C string, the text stops at its NUL, so the file holds only the six signature
    // bytes.
    const std::string seven = test_temp_file("pack.7z", "7z\xBC\xAF\x27\x1C\x00\x04 rest");
    EXPECT_EQ(run({"dat", "add", seven}), 1);
    EXPECT_NE(err().find("left out: a 7-Zip archive, which is not read (zip archives are): unpack "
                         "it, then add the DATs in it"),
              std::string::npos)
        << err();
    const std::vector<std::uint8_t> rom = test_gb(0x8000, "ONE RUN");
    const std::string zip = test_temp_file(
        "run.zip",
        test_zip({{"run.dat", bytes_of(test_dat("Run Set", {{"One Run", "o.gb", rom}})), true}}));
    sim_reset();
    sim_set_disk(test_temp_dir());
    sim_set_user_data(test_temp_dir() + "data");
    // The DAT for this one run is the zip itself, given with --dat rather than added to the
    // library.
    EXPECT_EQ(run({"check", "--dat=" + zip, test_temp_file("o.gb", rom)}), 0) << err();
    EXPECT_NE(out().find("DAT:       One Run (Run Set)\n"), std::string::npos) << out();
}

// A rom line of an XML DAT for these bytes, with a status ("" for none).
std::string rom_entry(const std::string& game, const std::vector<std::uint8_t>& bytes,
                      const std::string& status = "") {
    const Digests d = digest_of(bytes.data(), bytes.size());
    char crc[9];
    // %08x zero-pads, so the CRC is always 8 characters; the ninth byte holds the terminator.
    std::snprintf(crc, sizeof crc, "%08x", d.crc32);
    return "<game name=\"" + game + "\"><rom name=\"" + game + ".gb\" size=\"" +
           std::to_string(bytes.size()) + "\" crc=\"" + crc + "\" sha1=\"" + digest_hex(d.sha1) +
           "\"" + (status.empty() ? "" : " status=\"" + status + "\"") + "/></game>";
}

// A collector's folder: good, bad and unknown dumps, one failing its own
// checks, one in a zip, a note beside them. The summary counts each kind,
// and --missing lists what the DAT has that no file matched.
TEST_F(ZipPacks, ACollectionGivesItsSummaryAndWhatIsMissing) {
    const std::vector<std::uint8_t> good = test_gb(0x8000, "GOOD ONE");
    const std::vector<std::uint8_t> bad = test_gb(0x8000, "BAD ONE");
    const std::vector<std::uint8_t> zipped = test_gb(0x8000, "ZIPPED ONE");
    const std::vector<std::uint8_t> unknown = test_gb(0x8000, "UNKNOWN ONE");
    std::vector<std::uint8_t> broken = test_gb(0x8000, "BROKEN ONE");
    // Byte 0x4000 lies past the header, so the header stays readable while the global checksum no
    // longer matches.
    broken[0x4000] ^= 0xFF;  // its global checksum no longer adds up
    // The DAT lists four games: Good, Bad as a bad dump, Zipped and Missing. The unknown and
    // broken dumps are not in it.
    std::vector<std::uint8_t> dat_bytes =
        bytes_of("<?xml version=\"1.0\"?><datafile><header><name>Collection Set</name></header>" +
                 rom_entry("Good (World)", good) + rom_entry("Bad (World)", bad, "baddump") +
                 rom_entry("Zipped (World)", zipped) +
                 rom_entry("Missing (World)", test_gb(0x8000, "NEVER")) + "</datafile>");
    // The DAT goes into the library directly, so no command run comes before the check.
    ASSERT_EQ(dat_library_add(folder, dat_bytes, "set.dat", "set.dat").outcome,
              DatAddOutcome::kAdded);
    const std::string root = test_temp_dir() + "collection/";
    fs::create_directories(root + "sub");
    // The stream is a temporary, so each file is closed and complete before the next statement.
    const auto put = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
        std::ofstream(root + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    };
    put("good.gb", good);
    put("bad.gb", bad);
    put("sub/unknown.gb", unknown);
    put("sub/broken.gb", broken);
    put("roms.zip", test_zip({{"zipped.gb", zipped, true}}));
    put("notes.txt", bytes_of("my notes"));

    // Five files are counted. Good and the zipped entry are named by the DAT, bad is listed as a
    // bad dump, unknown and broken are unknown, and broken also fails its own checks. notes.txt is
    // not among them.
    EXPECT_EQ(run({"check", "--missing=Collection Set", root}), 3) << err();
    const std::string text = out();
    // A file inside a zip is shown as the archive's path, then ": ", then the entry's name.
    EXPECT_NE(text.find("File:      " + root + "roms.zip: zipped.gb\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("notes.txt"), std::string::npos) << text;
    EXPECT_NE(text.find("\nSummary:   5 files: 2 named by a DAT, 1 listed by a DAT as a bad dump, "
                        "2 unknown, 1 failing their own checks, 0 unreadable\n"
                        "Missing:   Missing (World)\n"
                        "Missing:   1 of 4 games of 'Collection Set' matched no file\n"),
              std::string::npos)
        << text;
    // A DAT --missing does not know is said before any file is read.
    fresh();
    // Exit code 2 with nothing on standard output: the unknown DAT name is reported before any
    // file is read.
    EXPECT_EQ(run({"check", "--missing=No Such Set", root}), 2);
    EXPECT_EQ(out(), "");
    EXPECT_NE(
        err().find("--missing: no DAT named 'No Such Set' in the library or given with --dat"),
        std::string::npos)
        << err();
}

}  // namespace
