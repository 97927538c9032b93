// cartrw gui: the device and its cartridge in a page served on the loopback
// interface and opened in the user's own browser. The page runs the same
// tasks as the command line (jobs/), one at a time, and shows their records.
//
// Every request must carry the run's secret (from the address printed and
// opened, then an HttpOnly SameSite=Strict cookie), name the server itself
// as its Host, and, to change anything, be a POST from the page's own
// Origin: a page elsewhere that the user visits reaches no device.
#pragma once

#include <string>

#include "jobs/job.h"

struct GuiSettings {
    int port = 0;              // 0: one the system picks
    DeviceChoice device;       // letter 0: any device the page chooses
    std::string folder = ".";  // where dumps go
    // Print the address (the first line of standard output) and where dumps
    // go once the port is bound, before any thread that runs a task starts:
    // a task moves the print route to standard error while it starts a device.
    bool announce = false;
    // Started from the desktop, with no console to stop it: the server ends
    // once no page has been open for `idle_ms` and no task runs (0: never),
    // the folder is made when a dump first needs it, and the announcement
    // says how the page stops.
    int idle_ms = 0;
    bool desktop = false;
    // The DAT library the page looks dumps up in and adds DATs to
    // (dat_library_folder; empty: none).
    std::string library;
};

constexpr int kGuiDesktopIdleMs = 60000;
constexpr char kGuiDumpFolderName[] = "Cartridge dumps";

// A page started from the desktop: dumps go to "Cartridge dumps" in the
// user's documents folder; the server ends a minute after the last page.
GuiSettings gui_desktop_settings();

// The running server.
struct GuiServer;

// Loads the DATs CARTRW_DAT lists, binds 127.0.0.1 (and [::1] at the same
// port, where the system has it) and starts serving;
// null (said) when the port cannot be had.
GuiServer* gui_start(const GuiSettings& settings);
int gui_port(const GuiServer* server);
const std::string& gui_secret(const GuiServer* server);
// "http://127.0.0.1:PORT/?s=SECRET": the address the user opens.
std::string gui_address(const GuiServer* server);
// True once the page asked to quit.
bool gui_quit_asked(GuiServer* server);
// True once the idle limit (GuiSettings::idle_ms) has passed with no page
// open and no task running. A page counts as open while it waits for news
// (its long poll) and for the limit after any request of its own.
bool gui_idle_over(GuiServer* server);
// Waits until no task is running (at most `milliseconds`); true when none is.
bool gui_wait_idle(GuiServer* server, int milliseconds);
// Stops a running task (as an interrupt does: no partial file), stops
// serving and frees the server.
void gui_stop(GuiServer* server);

// The command: prints the address, opens the browser (unless
// `open_browser` is false) and serves until an interrupt or the page's
// Quit. Exit status 0, or 1 when the server could not start.
int gui_run(const GuiSettings& settings, bool open_browser);
