// cartrw dump of boards that hold more than a plain ROM, against the
// emulator's models of them: HuCards with RAM in their space (the Super
// System Card 3.0, Populous) or the Street Fighter II mapper; SFC boards
// whose coprocessor maps the ROM; and the NES PRG window against a DAT of
// whole cartridges.
#include <cstdio>

#include "cartridge/digest.h"
#include "cartrw_fixture.h"
#include "support/test_cartridges.h"

namespace {

constexpr std::size_t kKiB = 1024;

class CartrwBoards : public CartrwTest {
   protected:
    ~CartrwBoards() override { test_temp_cleanup(); }

    void attach_card(const std::vector<std::uint8_t>& rom, EmuBoard board) {
        EmuConfig config = emu_config(EmuFamily::kPce, "305");
        config.cartridge = rom;
        config.board = board;
        attach(config);
    }

    // The PCE write sectors sent, as "address:data" words.
    std::vector<std::string> pce_writes() const {
        std::vector<std::string> out;
        for (const EmuSector& sector : device.commands) {
            if (sector.target() != 0x11 || sector.operation() != 0x02)
                continue;
            char word[32];
            std::snprintf(word, sizeof word, "%02X%02X%02X:%02X", sector.bytes[5], sector.bytes[4],
                          sector.bytes[3], sector.bytes[6]);
            out.push_back(word);
        }
        return out;
    }
};

std::string crc_name(const std::vector<std::uint8_t>& bytes) {
    char name[32];
    std::snprintf(name, sizeof name, "PCE-%08X.pce", crc32_of(bytes.data(), bytes.size()));
    return name;
}

std::vector<std::uint8_t> with_reset(std::vector<std::uint8_t> rom) {
    rom[0x1FFE] = 0x00;
    rom[0x1FFF] = 0xE0;
    return rom;
}

// ----- RAM in the space: the ROM only, whatever the RAM holds at each read

struct RamCase {
    const char* name;
    std::vector<std::uint8_t> (*rom)();  // made when the case runs
    EmuBoard board;
    const char* file;
    const char* size_line;
};

class DumpRamCards : public CartrwBoards, public ::testing::WithParamInterface<RamCase> {};

TEST_P(DumpRamCards, WriteTheRomAlone) {
    const RamCase& c = GetParam();
    const std::vector<std::uint8_t> rom = c.rom();
    attach_card(rom, c.board);
    // Two passes agree: the RAM, which changes between reads, is not compared.
    EXPECT_EQ(run({"dump", "--passes=2"}), 0) << err();
    ASSERT_EQ(sim_local_files().size(), 1U);
    EXPECT_EQ(sim_local_files().begin()->first, c.file);
    EXPECT_TRUE(sim_local_files().begin()->second == rom) << "the file is not the ROM";
    EXPECT_NE(out().find(std::string("\nSize:      ") + c.size_line + "\n"), std::string::npos)
        << out();
    EXPECT_NE(out().find(test_summary(rom)), std::string::npos) << out();
    EXPECT_TRUE(pce_writes().empty());  // a known card: no mapper looked for
}

std::vector<std::uint8_t> system_card_rom() {
    std::vector<std::uint8_t> rom = with_reset(test_body(256 * kKiB, 0x41));
    test_put_text(rom, 0x3FFB6, "PC Engine CD-ROM SYSTEM");
    test_put_text(rom, 0x29D1, "VER. 3.");
    return rom;
}

std::vector<std::uint8_t> populous_rom() {
    std::vector<std::uint8_t> rom = with_reset(test_body(512 * kKiB, 0x42));
    test_put_text(rom, 0x1F26, "POPULOUS");
    return rom;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DumpRamCards,
    ::testing::Values(RamCase{"SystemCard", system_card_rom, EmuBoard::kSystemCard,
                              "Super System Card 3.0 (Japan).pce",
                              "256 KiB (Super System Card 3.0 (Japan): its ROM, without its RAM)"},
                      RamCase{"Populous", populous_rom, EmuBoard::kPopulous, "Populous.pce",
                              "512 KiB (Populous: its ROM, without its RAM)"}),
    [](const ::testing::TestParamInfo<RamCase>& info) { return info.param.name; });

// RAM the tool does not know of, in the mapper's window: the window reads
// differently each time, so no size can be trusted. An error, no file.
TEST_F(CartrwBoards, UnknownRamInTheWindowIsAnError) {
    attach_card(with_reset(test_body(1024 * kKiB, 0x43)), EmuBoard::kPopulous);
    EXPECT_EQ(run({"dump"}), 1);
    EXPECT_TRUE(sim_local_files().empty());
    EXPECT_NE(err().find("cartrw: the bytes at 0x80000 read differently each time (RAM on the "
                         "card, or a dirty contact): clean the contacts and dump again, or give "
                         "--size to dump the card as it reads\n"),
              std::string::npos)
        << err();
}

// ----- the Street Fighter II mapper

constexpr std::size_t kSf2Size = 0x280000;  // 512 KiB, then four banks of 512 KiB

std::vector<std::uint8_t> sf2_rom() {
    std::vector<std::uint8_t> rom = with_reset(test_body(kSf2Size, 0x44));
    // The bytes the selecting writes carry back: one of them zero.
    rom[0x1FF0] = 0x12;
    rom[0x1FF1] = 0x00;
    rom[0x1FF2] = 0xA5;
    rom[0x1FF3] = 0x5A;
    return rom;
}

TEST_F(CartrwBoards, Sf2MapperIsReadBankByBank) {
    const std::vector<std::uint8_t> rom = sf2_rom();
    attach_card(rom, EmuBoard::kSf2);
    EXPECT_EQ(run({"dump", "--passes=2"}), 0) << err();
    ASSERT_EQ(sim_local_files().size(), 1U);
    EXPECT_EQ(sim_local_files().begin()->first, crc_name(rom));
    EXPECT_TRUE(sim_local_files().begin()->second == rom) << "the file is not the card";
    EXPECT_NE(out().find("Mapper:    Street Fighter II mapper: a write to 0x1FF1 changes the bytes "
                         "at 0x80000; 4 banks of 512 KiB read there\n"),
              std::string::npos)
        << out();
    EXPECT_NE(out().find("\nSize:      2.5 MiB (Street Fighter II mapper: 512 KiB, then banks 0-3 "
                         "read at 0x80000)\n"),
              std::string::npos)
        << out();
    EXPECT_NE(out().find(test_summary(rom)), std::string::npos) << out();
    // Looked for (banks 0, 1, 0), read bank by bank in each pass, and left
    // at bank 0; each write carries back the byte there.
    EXPECT_EQ(pce_writes(), (std::vector<std::string>{
                                "001FF0:12", "001FF1:00", "001FF0:12",               // looking
                                "001FF0:12", "001FF1:00", "001FF2:A5", "001FF3:5A",  // pass 1
                                "001FF0:12", "001FF1:00", "001FF2:A5", "001FF3:5A",  // pass 2
                                "001FF0:12"}));
    EXPECT_EQ(device.bank, 0);
}

// A plain 1 MiB card ignores the writes: nothing changes in its window, and
// a card that takes them as data gets back the bytes it held.
TEST_F(CartrwBoards, PlainMegabyteCardIsNoMapper) {
    const std::vector<std::uint8_t> rom = with_reset(test_body(1024 * kKiB, 0x45));
    attach_card(rom, EmuBoard::kPlain);
    EXPECT_EQ(run({"dump"}), 0) << err();
    EXPECT_TRUE(sim_local_files()[crc_name(rom)] == rom);
    EXPECT_EQ(out().find("Mapper:"), std::string::npos) << out();
    EXPECT_EQ(pce_writes().size(), 3U);
    for (const auto& [address, value] : device.cartridge) EXPECT_EQ(value, rom[address]) << address;
}

// The mapper found, but a bank cannot be selected: an error that says so,
// never a 1 MiB file.
TEST_F(CartrwBoards, Sf2WhoseBankCannotBeSelectedIsAnError) {
    attach_card(sf2_rom(), EmuBoard::kSf2);
    device.faults.fail_operation = 0x02;  // the PCE write command fails
    EXPECT_EQ(run({"dump"}), 1);
    EXPECT_TRUE(sim_local_files().empty());
    EXPECT_NE(err().find("cartrw: selecting a bank failed at 0x1FF0"), std::string::npos) << err();
}

// ----- SFC boards a linear read cannot take whole

std::vector<std::uint8_t> sfc_with_chip(std::size_t size, std::uint8_t map_mode,
                                        std::uint8_t chipset) {
    std::vector<std::uint8_t> rom = test_sfc(size, "COPROCESSOR");
    rom[0x7FC0 + 0x15] = map_mode;
    rom[0x7FC0 + 0x16] = chipset;
    test_sfc_seal(rom, 0x7FC0);
    return rom;
}

// Star Ocean: an S-DD1 board with 6 MiB of ROM (the header says 8 MiB);
// a linear read reaches 4 MiB of it. Refused before the long read.
TEST_F(CartrwBoards, Sdd1RomBeyondWhatALinearReadReachesIsRefused) {
    std::vector<std::uint8_t> rom = sfc_with_chip(0x600000, 0x32, 0x45);
    EmuConfig config = emu_config(EmuFamily::kSfc, "305");
    config.cartridge = rom;
    attach(config);
    EXPECT_EQ(run({"dump"}), 1);
    EXPECT_TRUE(sim_local_files().empty());
    EXPECT_NE(err().find("cartrw: the header says 8 MiB of ROM, but an S-DD1 board shows only "
                         "4 MiB of its ROM at a time, in banks it selects itself: a linear read "
                         "cannot dump it whole (give --size=4M to dump the part it reaches)\n"),
              std::string::npos)
        << err();
    EXPECT_NE(out().find("Chipset:   0x45 (ROM, S-DD1, RAM, battery)\n"), std::string::npos)
        << out();
    EXPECT_LT(data_bytes_read(), 64 * kKiB);  // the header only
}

// An SA-1 board whose read does not match its checksum: the message names
// the board's mapping, not the contacts.
TEST_F(CartrwBoards, Sa1ChecksumMismatchNamesTheBoard) {
    std::vector<std::uint8_t> rom = sfc_with_chip(0x100000, 0x23, 0x35);
    rom[0x54321] ^= 0x01;
    EmuConfig config = emu_config(EmuFamily::kSfc, "305");
    config.cartridge = rom;
    attach(config);
    EXPECT_EQ(run({"dump"}), 3);
    EXPECT_TRUE(sim_local_files()["COPROCESSOR.sfc"] == rom);
    EXPECT_NE(err().find("cartrw: the dump does not match the cartridge's own checksum: an SA-1 "
                         "board maps its ROM itself, once the console's lockout chip answers: a "
                         "linear read may not give the ROM whole (the file is kept for you to "
                         "judge)\n"),
              std::string::npos)
        << err();
    EXPECT_EQ(err().find("clean the contacts"), std::string::npos) << err();
}

// ----- NES: the PRG window is part of what a DAT lists

TEST_F(CartrwBoards, NesPrgDumpAgainstAWholeCartridgeDatSaysSo) {
    const std::vector<std::uint8_t> prg = test_body(0x8000, 0x46);
    std::vector<std::uint8_t> whole = prg;
    const std::vector<std::uint8_t> chr = test_body(0x2000, 0x47);
    whole.insert(whole.end(), chr.begin(), chr.end());
    EmuConfig config = emu_config(EmuFamily::kNes, "305");
    config.cartridge = prg;
    config.cartridge_address = 0x8000;
    attach(config);
    const std::string list = test_temp_file(
        "boards_nes.dat", test_dat("Nintendo - NES", {{"Whole (USA)", "Whole (USA).nes", whole}}));
    EXPECT_EQ(run({"dump", "--dat=" + list}), 0) << err();
    EXPECT_NE(
        out().find("DAT:       the DAT lists whole cartridges; this dump holds the PRG only\n"),
        std::string::npos)
        << out();
}

}  // namespace
