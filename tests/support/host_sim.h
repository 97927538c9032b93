// The simulated host used by the tests: drives held in memory (or backed by
// the device emulator), a virtual clock that records each sleep, a console
// that records every text with the attribute it was written in, and scripted
// standard input.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct EmuDevice;

constexpr std::uint16_t kSimDefaultAttribute = 7;

// Forgets every drive, the console, the clock and the input.
void sim_reset();

// A drive whose files are the emulator's. A device that leaves the bus on its
// reboot is back under the same letter after the host's next sleep.
void sim_attach_device(char letter, EmuDevice* device, bool removable = true);

// A drive whose files are held in memory.
void sim_add_drive(char letter, bool removable);
void sim_put_file(char letter, const std::string& name, const std::vector<std::uint8_t>& bytes);
// Contents of an in-memory file (empty when it does not exist).
std::vector<std::uint8_t> sim_file(char letter, const std::string& name);
// Makes every later write on this drive fail.
void sim_fail_writes(char letter);

// A read the host performed on an in-memory drive.
struct SimRead {
    std::string path;
    std::uint32_t offset;
    std::size_t size;
};
const std::vector<SimRead>& sim_reads();

// Holds every read of a device's "DUMP.ROM" (from any thread) until
// released, so that a test can act while a task is part way through its
// read. sim_let_reads_pass lets `count` more held reads go on;
// sim_wait_read_held waits up to `milliseconds` for a read to be held.
void sim_hold_data_reads(bool hold);
void sim_let_reads_pass(int count);
// The same for every sleep (an update's waits): held sleeps are let go and
// waited for with the two calls above.
void sim_hold_sleeps(bool hold);
bool sim_wait_read_held(int milliseconds);

// Drive roots whose type was asked, in order.
const std::vector<std::string>& sim_type_queries();

// Sleeps, in milliseconds, in order.
const std::vector<std::uint32_t>& sim_sleeps();

// The console transcript. Text in the default attribute stands as written;
// text in another attribute is wrapped as "[10]...[/]".
std::string sim_console();

// How often host_start was called.
int sim_starts();

// Standard input for host_read_char; and how many characters were asked for.
void sim_set_input(const std::string& text);
int sim_char_reads();

// The cartridge command's side of the host: interrupts, which streams are
// terminals, what went to standard error and standard output, and the local
// files (output files by path).
void sim_set_interrupted(bool interrupted);
// An interrupt (Ctrl-C) arrives during the host's `count`th sleep from now.
void sim_interrupt_at_sleep(int count);
// Whether the console is the program's own (as Explorer starts it), and the
// documents folder (a local folder; "Documents" after sim_reset). Folders
// made by host_make_folder are local files named "PATH/".
void sim_set_own_console(bool own);
void sim_set_documents(const std::string& folder);
void sim_set_terminal(int stream, bool terminal);
const std::string& sim_error_text();
const std::vector<std::uint8_t>& sim_stdout_bytes();
std::map<std::string, std::vector<std::uint8_t>>& sim_local_files();
// The terminal's width (80 after sim_reset; 0 is reported unless standard
// error is a terminal), the free space of every folder (unknown after
// sim_reset) and a reason every later local file write fails with.
void sim_set_columns(int columns);
void sim_set_free_space(std::uint64_t bytes);
void sim_fail_local_writes(const std::string& reason);
// A reason every later host_sync_file fails with (the disk cannot take the
// bytes written): on the disk's files too.
void sim_fail_syncs(const std::string& reason);
// The separator of CARTRW_DAT's list (':' after sim_reset; ';' as on Windows).
void sim_set_list_separator(char separator);
// The user's data folder (empty after sim_reset: none). Files and folders
// under `disk` (a real folder of the test's; empty after sim_reset) are the
// disk's own: created, written, renamed, listed and removed there.
void sim_set_user_data(const std::string& folder);
void sim_set_disk(const std::string& disk);
