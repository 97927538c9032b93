// The DAT reader and the lookup: what a DAT file gives the index, how each
// kind of broken or hostile DAT is refused (with its line), and what a dump
// matches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jobs/dat.h"

namespace {

// Passed to query() where a test gives no SHA-1 digits, so the query keeps the fill set there.
const char kNoSha[] = "";

// A dump's check values as a lookup takes them: its size, CRC32 and SHA-1
// (40 hex digits; empty: one no DAT lists); MD5 and SHA-256 all zero.
DatQuery query(std::uint64_t size, std::uint32_t crc, const char* sha1) {
    DatQuery q;
    q.size = size;
    q.digests.crc32 = crc;
    // The 0xEE fill stays whenever the loop below does not run.
    q.digests.sha1.fill(0xEE);
    // Each pair of characters at offset 2*i is parsed in base 16 into byte i, so 40 digits give
    // all 20 bytes. For example, "00112233..." gives sha1[0]=0x00 and sha1[1]=0x11. The test on
    // sha1[0] skips the loop when no digits are given.
    for (std::size_t i = 0; sha1[0] != '\0' && i < 20; ++i)
        q.digests.sha1[i] =
            static_cast<std::uint8_t>(std::stoi(std::string(sha1 + 2 * i, 2), nullptr, 16));
    return q;
}

// Adds a DAT's text to the index (the reader parses a copy in place).
bool add(DatIndex& index, const std::string& text, const std::string& name, DatProblem* problem,
         std::size_t budget = kDatMemoryBudget) {
    // The text becomes a byte vector the reader may change. dat_add returns false on refusal and
    // fills problem with the line and message.
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    return dat_add(index, bytes, name, problem, budget);
}

// A DAT as collectors publish them, two games; line numbers matter below.
const char kTwoGames[] =
    "<?xml version=\"1.0\"?>\n"                                                       // 1
    "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "       //
    "\"http://www.logiqx.com/Dats/datafile.dtd\">\n"                                  // 2
    "<datafile>\n"                                                                    // 3
    "\t<header>\n"                                                                    // 4
    "\t\t<name>Test Set - Cartridges</name>\n"                                        // 5
    "\t\t<description>Test Set</description>\n"                                       // 6
    "\t</header>\n"                                                                   // 7
    "\t<game name=\"Alpha &amp; Beta (World)\">\n"                                    // 8
    "\t\t<description>Alpha &amp; Beta (World)</description>\n"                       // 9
    "\t\t<rom name=\"Alpha &amp; Beta (World).gb\" size=\"32768\" crc=\"0a1B2c3D\" "  //
    "md5=\"00000000000000000000000000000000\" "                                       //
    "sha1=\"00112233445566778899AABBCCDDEEFF00112233\"/>\n"                           // 10
    "\t</game>\n"                                                                     // 11
    "\t<game name=\"Gamma (Japan)\">\n"                                               // 12
    "\t\t<rom name=\"Gamma (Japan).sfc\" size=\"1572864\" crc=\"ffffffff\"/>\n"       // 13
    "\t\t<rom name=\"Gamma (Japan) (Never).sfc\" size=\"0\" status=\"nodump\"/>\n"    // 14
    "\t</game>\n"                                                                     // 15
    "</datafile>\n";

// The same two games in the clrmamepro form, with what real ones carry
// beside: a description, md5, a serial, a block the reader does not need.
const char kTwoGamesText[] =
    "clrmamepro (\n"                                                                   // 1
    "\tname \"Test Set - Cartridges\"\n"                                               // 2
    "\tdescription \"Test Set (20240101)\"\n"                                          // 3
    "\tversion 20240101\n"                                                             // 4
    ")\n"                                                                              // 5
    "\n"                                                                               // 6
    "emulator ( name \"x\" nested ( deeper ( a b ) ) )\n"                              // 7
    "game (\n"                                                                         // 8
    "\tname \"Alpha & Beta (World)\"\n"                                                // 9
    "\tdescription \"Alpha & Beta (World)\"\n"                                         // 10
    "\tserial \"DMG-AB\"\n"                                                            // 11
    "\trom ( name \"Alpha & Beta (World).gb\" size 32768 crc 0a1B2c3D "                //
    "md5 00000000000000000000000000000000 "                                            //
    "sha1 00112233445566778899AABBCCDDEEFF00112233 flags verified )\n"                 // 12
    ")\n"                                                                              // 13
    "game ( name \"Gamma (Japan)\"\n"                                                  // 14
    "\trom ( name \"Gamma (Japan).sfc\" size 1572864 crc ffffffff flags baddump )\n"   // 15
    "\trom ( name \"Gamma (Japan) (Never).sfc\" size 0 crc 00000000 flags nodump )\n"  // 16
    ")\n";

// The same two games as RomVault writes a DAT: in <dir> elements, nested.
const char kTwoGamesInDirs[] =
    "<?xml version=\"1.0\"?>\n"
    "<datafile>\n"
    "\t<header><name>Test Set - Cartridges</name></header>\n"
    "\t<dir name=\"Handheld\">\n"
    "\t\t<game name=\"Alpha &amp; Beta (World)\">\n"
    "\t\t\t<rom name=\"Alpha &amp; Beta (World).gb\" size=\"32768\" crc=\"0a1B2c3D\" "
    "md5=\"00000000000000000000000000000000\" sha1=\"00112233445566778899AABBCCDDEEFF00112233\"/>\n"
    "\t\t</game>\n"
    "\t</dir>\n"
    "\t<dir name=\"Home\"><dir name=\"Japan\">\n"
    "\t\t<game name=\"Gamma (Japan)\">\n"
    "\t\t\t<rom name=\"Gamma (Japan).sfc\" size=\"1572864\" crc=\"ffffffff\"/>\n"
    "\t\t\t<rom name=\"Gamma (Japan) (Never).sfc\" size=\"0\" status=\"nodump\"/>\n"
    "\t\t</game>\n"
    "\t</dir></dir>\n"
    "</datafile>\n";

// A DAT text in one of the forms, plus the statuses its Alpha and Gamma roms must receive.
struct DatForm {
    const char* name;
    const char* text;
    DatStatus alpha;
    DatStatus gamma;
};

class DatForms : public ::testing::TestWithParam<DatForm> {};

// Both forms give the index the same games and roms.
TEST_P(DatForms, ReadEveryGameAndRomOfAValidDat) {
    const DatForm& c = GetParam();
    DatIndex index;
    DatProblem problem;
    // On failure, print the problem's line and message so a refused valid DAT shows why.
    ASSERT_TRUE(add(index, c.text, "two.dat", &problem)) << problem.line << ": " << problem.message;
    ASSERT_EQ(index.dats.size(), 1u);
    EXPECT_EQ(index.dats[0].name, "Test Set - Cartridges");
    ASSERT_EQ(index.roms.size(), 2u);  // the nodump entry has nothing to match
    const DatRom& alpha = index.roms[0];
    // Game and rom names are stored as handles that dat_text resolves. The XML's &amp; comes back
    // as a plain "&" in every form.
    EXPECT_EQ(dat_text(index, alpha.game), "Alpha & Beta (World)");
    EXPECT_EQ(dat_text(index, alpha.name), "Alpha & Beta (World).gb");
    EXPECT_EQ(alpha.sums.size, 32768u);
    EXPECT_EQ(alpha.sums.digests.crc32, 0x0A1B2C3Du);
    EXPECT_EQ(alpha.status, c.alpha);
    // Alpha lists crc, md5 and sha1, so all three flags are set. Gamma lists a CRC only.
    EXPECT_EQ(alpha.sums.has, kDatHasCrc | kDatHasMd5 | kDatHasSha1);
    EXPECT_EQ(alpha.sums.digests.sha1[0], 0x00);
    // Byte 10 comes from hex digits 20–21 of "00112233445566778899AABB…", which are "AA". Byte 19
    // comes from digits 38–39, which are "33".
    EXPECT_EQ(alpha.sums.digests.sha1[10], 0xAA);
    EXPECT_EQ(alpha.sums.digests.sha1[19], 0x33);
    const DatRom& gamma = index.roms[1];
    EXPECT_EQ(dat_text(index, gamma.game), "Gamma (Japan)");
    EXPECT_EQ(gamma.sums.size, 1572864u);
    EXPECT_EQ(gamma.sums.digests.crc32, 0xFFFFFFFFu);
    EXPECT_EQ(gamma.status, c.gamma);
    EXPECT_EQ(gamma.sums.has, kDatHasCrc);
    // Gamma lists no SHA-1, so size and CRC alone give a match whatever SHA-1 the query carries.
    EXPECT_EQ(dat_lookup(index, query(1572864, 0xFFFFFFFF, kNoSha)).match, DatMatch::kMatch);
}

// The clrmamepro flags verified and baddump set those statuses. XML roms without a status
// attribute come out as kListed.
INSTANTIATE_TEST_SUITE_P(
    Forms, DatForms,
    ::testing::Values(
        DatForm{"Xml", kTwoGames, DatStatus::kListed, DatStatus::kListed},
        DatForm{"Clrmamepro", kTwoGamesText, DatStatus::kVerified, DatStatus::kBadDump},
        DatForm{"RomVaultDirs", kTwoGamesInDirs, DatStatus::kListed, DatStatus::kListed}),
    [](const ::testing::TestParamInfo<DatForm>& info) { return info.param.name; });

// Without a header name, the DAT is named by its file name. The crc "1" is read as hexadecimal 1.
TEST(DatReader, ADatWithoutAHeaderNameIsNamedByItsFile) {
    DatIndex index;
    DatProblem problem;
    ASSERT_TRUE(add(index,
                    ("<datafile><game name=\"g\"><rom name=\"r\" size=\"1\" "
                     "crc=\"1\"/></game></datafile>"),
                    "mine.dat", &problem));
    EXPECT_EQ(index.dats[0].name, "mine.dat");
    EXPECT_EQ(index.roms[0].sums.digests.crc32, 1u);
}

// A refused DAT text, the line its problem must report, and a piece of the message.
struct BadDat {
    const char* name;
    std::string text;
    std::uint64_t line;   // 0: the problem has no line
    const char* message;  // a part of the message
};

class DatFaults : public ::testing::TestWithParam<BadDat> {};

// Each fault is refused with a message and the line it is on, and the DAT
// adds nothing to the index (an earlier DAT's entries stay).
TEST_P(DatFaults, AreRefusedWithTheirLineAndAddNothing) {
    const BadDat& c = GetParam();
    DatIndex index;
    DatProblem problem;
    // A good DAT goes in first, so the refusal must leave its entries in place.
    ASSERT_TRUE(add(index, kTwoGames, "two.dat", &problem));
    EXPECT_FALSE(add(index, (c.text), "bad.dat", &problem));
    EXPECT_EQ(problem.line, c.line);
    EXPECT_NE(problem.message.find(c.message), std::string::npos) << problem.message;
    EXPECT_EQ(index.dats.size(), 1u);
    EXPECT_EQ(index.roms.size(), 2u);
    // The query's SHA-1 is the 0xEE fill, which differs from Alpha's listed SHA-1, while size and
    // CRC agree. The result is kCollision rather than kNotFound, which proves Alpha's entry
    // survived the refused DAT.
    EXPECT_EQ(dat_lookup(index, query(32768, 0x0A1B2C3D, "")).match, DatMatch::kCollision);
}

const std::string kOpen = "<?xml version=\"1.0\"?>\n<datafile>\n<game name=\"ok\">\n";
const std::string kGood = "<rom name=\"ok.gb\" size=\"4\" crc=\"12345678\"/>\n";
const std::string kClose = "</game>\n</datafile>\n";

std::string rom_line(const std::string& attributes) {
    return kOpen + kGood + "<rom " + attributes + "/>\n" + kClose;  // the bad rom on line 5
}

INSTANTIATE_TEST_SUITE_P(
    Table, DatFaults,
    ::testing::Values(
        BadDat{"UnclosedElement", kOpen + kGood + "</datafile>\n", 5, "not well-formed XML"},
        BadDat{"TruncatedAttribute", kOpen + "<rom name=\"x size=\"1\"/>\n", 4,
               "not well-formed XML"},
        BadDat{"EmptyFile", "", 1, "empty: no DAT in it"},
        BadDat{"BlankFile", "\n\n  \n", 4, "empty: no DAT in it"},
        // Anything else is named for what it is, at its first line.
        BadDat{"ZipArchive", std::string("PK\x03\x04\x14\0\0\0", 8), 1,
               "a zip archive, not a DAT file"},
        BadDat{"GzipFile", "\x1F\x8B\x08\0", 1, "a gzip file"},
        BadDat{"RomCenterDat", "\n[CREDITS]\nauthor=x\n[DAT]\nversion=2.50\n", 2,
               "a RomCenter DAT, which is not read"},
        BadDat{"Json", "{\"games\": []}", 1, "JSON"},
        BadDat{"PlainText", "Just some notes\nabout games\n", 1,
               "neither an XML nor a clrmamepro DAT: it starts with \"Just some notes\""},
        BadDat{"HtmlPage", "<!DOCTYPE html>\n<html><body>404</body></html>\n", 2,
               "an HTML page, not a DAT file"},
        BadDat{"EndlessElement", "<datafile>\n<game name=\"" + std::string(1 << 20, 'A'), 2,
               "not well-formed XML"},
        BadDat{"NotADatafile", "<?xml version=\"1.0\"?>\n\n<catalog/>\n", 3,
               "XML whose root element is <catalog>, not a DAT file"},
        BadDat{"MissingEveryCheckValue", rom_line("name=\"b\" size=\"4\""), 5,
               "a <rom> without crc, md5, sha1 or sha256"},
        BadDat{"MissingSize", rom_line("name=\"b\" crc=\"1\""), 5, "a <rom> without size"},
        BadDat{"MissingRomName", rom_line("size=\"4\" crc=\"1\""), 5, "a <rom> without name"},
        BadDat{"GameWithoutName",
               "<datafile>\n<game>\n<rom name=\"r\" size=\"1\" crc=\"1\"/>\n</game>\n</datafile>",
               2, "a <game> without a name"},
        BadDat{"NonHexCrc", rom_line("name=\"b\" size=\"4\" crc=\"12G45678\""), 5,
               "the crc \"12G45678\" is not a CRC32 in hexadecimal"},
        BadDat{"CrcTooLong", rom_line("name=\"b\" size=\"4\" crc=\"123456789\""), 5, "not a CRC32"},
        BadDat{"SizeOverflows", rom_line("name=\"b\" size=\"18446744073709551616\" crc=\"1\""), 5,
               "fits in 64 bits"},
        BadDat{"NegativeSize", rom_line("name=\"b\" size=\"-1\" crc=\"1\""), 5, "the size \"-1\""},
        BadDat{"HexSize", rom_line("name=\"b\" size=\"0x10\" crc=\"1\""), 5, "the size \"0x10\""},
        BadDat{"ShortSha1", rom_line("name=\"b\" size=\"4\" crc=\"1\" sha1=\"abc\""), 5,
               "the sha1 \"abc\" is not 40 hexadecimal digits"},
        // The billion-laughs pattern: refused, nothing expanded.
        BadDat{"EntityDeclarations",
               "<?xml version=\"1.0\"?>\n"
               "<!DOCTYPE datafile [\n"
               " <!ENTITY lol \"lol\">\n"
               " <!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
               " <!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">\n"
               "]>\n"
               "<datafile><game name=\"&lol3;\"><rom name=\"&lol3;\" size=\"1\" crc=\"1\"/>"
               "</game></datafile>\n",
               2, "declares entities, which are not expanded"}),
    [](const ::testing::TestParamInfo<BadDat>& info) { return info.param.name; });

// ----- clrmamepro text DATs

TEST(DatReader, StatusesOfTheXmlForm) {
    // The XML status attribute maps baddump and verified to their statuses. A rom without the
    // attribute is kListed.
    DatIndex index;
    DatProblem problem;
    ASSERT_TRUE(add(index,
                    "<datafile><game name=\"g\">"
                    "<rom name=\"bad\" size=\"1\" crc=\"1\" status=\"baddump\"/>"
                    "<rom name=\"good\" size=\"2\" crc=\"2\" status=\"verified\"/>"
                    "<rom name=\"plain\" size=\"3\" crc=\"3\"/></game></datafile>",
                    "s.dat", &problem));
    ASSERT_EQ(index.roms.size(), 3u);
    EXPECT_EQ(index.roms[0].status, DatStatus::kBadDump);
    EXPECT_EQ(index.roms[1].status, DatStatus::kVerified);
    EXPECT_EQ(index.roms[2].status, DatStatus::kListed);
}

// Same scheme as DatFaults, but seeded with the clrmamepro form of the two games.
class TextDatFaults : public ::testing::TestWithParam<BadDat> {};

// The clrmamepro form's faults: refused with their line, nothing added.
TEST_P(TextDatFaults, AreRefusedWithTheirLineAndAddNothing) {
    const BadDat& c = GetParam();
    DatIndex index;
    DatProblem problem;
    ASSERT_TRUE(add(index, kTwoGamesText, "two.dat", &problem));
    EXPECT_FALSE(add(index, c.text, "bad.dat", &problem));
    EXPECT_EQ(problem.line, c.line);
    EXPECT_NE(problem.message.find(c.message), std::string::npos) << problem.message;
    EXPECT_EQ(index.dats.size(), 1u);
    EXPECT_EQ(index.roms.size(), 2u);
}

const std::string kTextOpen = "clrmamepro ( name \"Bad\" )\ngame ( name \"ok\"\n";

std::string text_rom(const std::string& fields) {
    return kTextOpen + "rom ( name \"ok.gb\" size 4 crc 12345678 )\nrom ( " + fields +
           " )\n)\n";  // the bad rom on line 4
}

INSTANTIATE_TEST_SUITE_P(
    Table, TextDatFaults,
    ::testing::Values(
        BadDat{"MissingEveryCheckValue", text_rom("name \"b\" size 4"), 4,
               "a rom ( ) without crc, md5, sha1 or sha256"},
        BadDat{"MissingSize", text_rom("name \"b\" crc 1"), 4, "a rom ( ) without size"},
        BadDat{"NonHexCrc", text_rom("name \"b\" size 4 crc 12G45678"), 4,
               "the crc \"12G45678\" is not a CRC32 in hexadecimal"},
        BadDat{"SizeOverflows", text_rom("name \"b\" size 18446744073709551616 crc 1"), 4,
               "fits in 64 bits"},
        BadDat{"ShortSha1", text_rom("name \"b\" size 4 crc 1 sha1 abc"), 4,
               "not 40 hexadecimal digits"},
        BadDat{"KeyWithoutValue", text_rom("name \"b\" size 4 crc"), 4,
               "the key 'crc' has no value"},
        BadDat{"ValueWhereAKeyBelongs", text_rom("\"b\" size 4 crc 1"), 4,
               "a value where a key was expected"},
        BadDat{"StringThatNeverEnds", kTextOpen + "rom ( name \"b.gb size 4 crc 1 )\n)\n", 3,
               "a quoted string that does not end on its line"},
        BadDat{"CutShort", kTextOpen + "rom ( name \"b.gb\" size 4 crc 1 )\n", 2, "never closes"},
        BadDat{"GameWithoutName", "game (\nrom ( name \"r\" size 1 crc 1 )\n)\n", 1,
               "a game ( ) without a name"},
        BadDat{"BlockWithoutParenthesis", "clrmamepro ( name \"x\" )\ngame name \"y\"\n", 2,
               "the block 'game' has no '('"},
        BadDat{"StrayClose", "clrmamepro ( name \"x\" )\n)\n", 2,
               "a block name (clrmamepro, game, ...) was expected here"},
        // Nesting as deep as the file allows costs no stack: it is counted.
        BadDat{"DeepNestingNeverCloses", "game ( x " + std::string(1 << 20, '('), 1,
               "never closes"}),
    [](const ::testing::TestParamInfo<BadDat>& info) { return info.param.name; });

// A clrmamepro DAT of many tiny roms is held to the same memory budget as
// an XML one's parsed form.
TEST(DatReader, TextDatOverTheBudgetIsRefused) {
    // One game with 50000 tiny roms.
    std::string text = "clrmamepro ( name \"Many\" )\ngame ( name \"g\"\n";
    // Each CRC is written in decimal digits, which are also valid hexadecimal, so every rom passes
    // the CRC check. For example, i = 49999 reads as 0x49999.
    for (int i = 0; i < 50000; ++i) text += "rom ( name r size 1 crc " + std::to_string(i) + " )\n";
    text += ")\n";
    DatIndex index;
    DatProblem problem;
    // Under a 1<<20 byte (1 MiB) budget, the 50000 entries are too many and the DAT is refused.
    EXPECT_FALSE(add(index, text, "many.dat", &problem, 1 << 20));
    EXPECT_NE(problem.message.find("too large to read"), std::string::npos) << problem.message;
    EXPECT_TRUE(index.roms.empty());
    // The refused add left the index empty, so under kDatMemoryBudget the same text yields exactly
    // 50000 roms.
    EXPECT_TRUE(add(index, text, "many.dat", &problem)) << problem.message;
    EXPECT_EQ(index.roms.size(), 50000u);
}

TEST(DatReader, DeepNestingThatClosesIsSkipped) {
    DatIndex index;
    DatProblem problem;
    // An emulator block with 100000 nested opens and as many closes comes before the two games. It
    // is skipped, and the two roms after it are still read.
    const std::string deep = "emulator ( x " + std::string(100000, '(') + std::string(100000, ')') +
                             " )\n" + kTwoGamesText;
    ASSERT_TRUE(add(index, deep, "deep.dat", &problem)) << problem.message;
    EXPECT_EQ(index.roms.size(), 2u);
}

// <dir> elements nested far deeper than any real DAT: walked without
// recursion, the game at the bottom read.
TEST(DatReader, DeeplyNestedDirsAreWalkedWithoutRecursion) {
    // 200000 nested <dir> elements hold one game, and a second game follows after they close.
    std::string text = "<datafile>";
    for (int i = 0; i < 200000; ++i) text += "<dir>";
    text += "<game name=\"deep\"><rom name=\"r\" size=\"1\" crc=\"1\"/></game>";
    for (int i = 0; i < 200000; ++i) text += "</dir>";
    text += "<game name=\"after\"><rom name=\"s\" size=\"2\" crc=\"2\"/></game></datafile>";
    DatIndex index;
    DatProblem problem;
    ASSERT_TRUE(add(index, text, "deep.dat", &problem)) << problem.message;
    // Both games are read, in file order: the deep one first, then the one after the dirs.
    ASSERT_EQ(index.roms.size(), 2u);
    EXPECT_EQ(dat_text(index, index.roms[0].game), "deep");
    EXPECT_EQ(dat_text(index, index.roms[1].game), "after");
}

// An entity that is used but never declared is not expanded either: the
// name keeps the reference as text.
TEST(DatReader, AnUndeclaredEntityStaysText) {
    DatIndex index;
    DatProblem problem;
    ASSERT_TRUE(add(index,
                    ("<datafile><game name=\"a &lol9; b\"><rom name=\"r\" size=\"1\" "
                     "crc=\"1\"/></game></datafile>"),
                    "x.dat", &problem))
        << problem.message;
    // The reference is kept verbatim, including its ampersand and semicolon.
    EXPECT_EQ(dat_text(index, index.roms[0].game), "a &lol9; b");
}

// A DAT whose parsed form would outgrow the memory budget is refused as too
// large, instead of taking the machine's memory.
TEST(DatReader, ParsedFormOverTheBudgetIsRefused) {
    // 100000 empty elements and no games: the parsed form alone outgrows a 1 MiB budget.
    std::string text = "<datafile>";
    for (int i = 0; i < 100000; ++i) text += "<x/>";
    text += "</datafile>";
    DatIndex index;
    DatProblem problem;
    EXPECT_FALSE(add(index, (text), "big.dat", &problem, 1 << 20));
    EXPECT_NE(problem.message.find("too large"), std::string::npos) << problem.message;
    EXPECT_EQ(problem.line, 0u);
    // The same DAT under the normal budget reads (it has no games).
    EXPECT_TRUE(add(index, (text), "big.dat", &problem));
    EXPECT_TRUE(index.roms.empty());
}

// ----- lookup

const char kSha[] = "00112233445566778899aabbccddeeff00112233";
// A SHA-1 that no rom in kTwoGames lists.
const char kOtherSha[] = "ffffffffffffffffffffffffffffffffffffffff";

// Builds two DATs in order. kTwoGames comes first. Then "Second" lists Alpha again under another
// game name, with the same size, CRC and (lowercase) SHA-1, plus Delta with kOtherSha.
DatIndex lookup_index() {
    DatIndex index;
    DatProblem problem;
    EXPECT_TRUE(add(index, kTwoGames, "two.dat", &problem));
    EXPECT_TRUE(add(index,
                    ("<datafile><header><name>Second</name></header>"
                     "<game name=\"Alpha again\"><rom name=\"a.gb\" size=\"32768\" "
                     "crc=\"0A1B2C3D\" sha1=\"" +
                     std::string(kSha) +
                     "\"/></game>"
                     "<game name=\"Delta\"><rom name=\"d.gb\" size=\"16\" crc=\"5\" "
                     "sha1=\"" +
                     std::string(kOtherSha) + "\"/></game></datafile>"),
                    "second.dat", &problem));
    return index;
}

// Newer catalogues list some roms by SHA-1 alone: such a rom is found by
// its size and SHA-1, and never by a CRC32.
TEST(DatLookup, RomsWithoutACrcAreFoundBySizeAndSha1) {
    const char kOnlySha[] = "0123456789abcdef0123456789abcdef01234567";
    for (const std::string& text :
         {std::string("<datafile><game name=\"Sha Only\"><rom name=\"s.gb\" size=\"64\" "
                      "sha1=\"") +
              kOnlySha + "\"/></game></datafile>",
          std::string("clrmamepro ( name \"x\" )\ngame ( name \"Sha Only\" rom ( name \"s.gb\" "
                      "size 64 sha1 ") +
              kOnlySha + " ) )\n"}) {
        DatIndex index;
        DatProblem problem;
        ASSERT_TRUE(add(index, text, "sha.dat", &problem)) << problem.message;
        ASSERT_EQ(index.roms.size(), 1u);
        EXPECT_EQ(index.roms[0].sums.has, kDatHasSha1);
        // The rom lists no CRC, so the query's CRC 0x12345678 plays no part, and size plus SHA-1
        // give the match.
        const DatLookup found = dat_lookup(index, query(64, 0x12345678, kOnlySha));
        EXPECT_EQ(found.match, DatMatch::kMatch);
        ASSERT_NE(found.rom, nullptr);
        EXPECT_EQ(dat_text(index, found.rom->game), "Sha Only");
        // The size is off by one, so the entry is not found even though the SHA-1 agrees.
        EXPECT_EQ(dat_lookup(index, query(65, 0x12345678, kOnlySha)).match, DatMatch::kNotFound);
        // The size matches but the SHA-1 differs, and there is no CRC to agree on, so the result
        // is kNotFound rather than kCollision.
        EXPECT_EQ(dat_lookup(index, query(64, 0, kOtherSha)).match, DatMatch::kNotFound);
        // Its CRC32 field reads 0: a dump whose CRC32 is 0 is not it.
        EXPECT_EQ(dat_lookup(index, query(64, 0, kSha)).match, DatMatch::kNotFound);
    }
}

// One lookup: the dump's size, CRC and SHA-1, the expected match, and the game and DAT name of the
// entry returned.
struct LookupCase {
    const char* name;
    std::uint64_t size;
    std::uint32_t crc;
    const char* sha1;
    DatMatch match;
    const char* game;  // the entry found; null for none
    const char* dat;
};

class DatLookups : public ::testing::TestWithParam<LookupCase> {};

TEST_P(DatLookups, FindTheDumpBySizeAndCrcConfirmedBySha1) {
    const LookupCase& c = GetParam();
    const DatIndex index = lookup_index();
    const DatLookup lookup = dat_lookup(index, query(c.size, c.crc, c.sha1));
    EXPECT_EQ(lookup.match, c.match);
    if (c.game == nullptr) {
        // With no entry expected, the lookup must return a null rom.
        EXPECT_EQ(lookup.rom, nullptr);
        return;
    }
    ASSERT_NE(lookup.rom, nullptr);
    EXPECT_EQ(dat_text(index, lookup.rom->game), c.game);
    // rom->dat indexes index.dats, which tells which DAT the entry came from.
    EXPECT_EQ(index.dats[lookup.rom->dat].name, c.dat);
}

// Alpha, listed in both DATs, is named by the first. Delta (size 16, CRC 5) lists kOtherSha, so a
// query with kSha gives kCollision and still returns Delta from "Second". A size one byte larger,
// or a CRC one higher, gives kNotFound with no rom.
INSTANTIATE_TEST_SUITE_P(
    Table, DatLookups,
    ::testing::Values(
        // Listed in both DATs: the one given first names it.
        LookupCase{"MatchConfirmedBySha1", 32768, 0x0A1B2C3D, kSha, DatMatch::kMatch,
                   "Alpha & Beta (World)", "Test Set - Cartridges"},
        LookupCase{"MatchByCrcWhereTheDatHasNoSha1", 1572864, 0xFFFFFFFF, kOtherSha,
                   DatMatch::kMatch, "Gamma (Japan)", "Test Set - Cartridges"},
        LookupCase{"SameCrcOtherSizeIsNotFound", 32769, 0x0A1B2C3D, kSha, DatMatch::kNotFound,
                   nullptr, nullptr},
        LookupCase{"UnknownCrcIsNotFound", 32768, 0x0A1B2C3E, kSha, DatMatch::kNotFound, nullptr,
                   nullptr},
        LookupCase{"SameCrcAndSizeOtherSha1IsACollision", 32768, 0x0A1B2C3D, kOtherSha,
                   DatMatch::kCollision, "Alpha & Beta (World)", "Test Set - Cartridges"},
        LookupCase{"CollisionInTheSecondDat", 16, 5, kSha, DatMatch::kCollision, "Delta",
                   "Second"}),
    [](const ::testing::TestParamInfo<LookupCase>& info) { return info.param.name; });

}  // namespace
