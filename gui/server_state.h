// The page's server as its parts share it: the state behind the page, under
// its lock, the tasks' record and the servers themselves. The request gate
// (request_gate.h), the tasks (tasks.h) and the routes (server.cpp) all work
// on it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cartridge/cartridge.h"
#include "gui/guarded_server.h"
#include "gui/gui.h"
#include "jobs/dat.h"
#include "jobs/record_json.h"

using Clock = std::chrono::steady_clock;

constexpr int kSecretBytes = 32;  // 256 bits
constexpr int kLongPollSeconds = 25;
constexpr auto kProgressEvery = std::chrono::milliseconds(100);  // at most 10 a second
constexpr auto kWatchEvery = std::chrono::milliseconds(500);     // the drive map
constexpr std::uint64_t kCheckMaxUpload = kCartMaxSize + kCopierHeaderSize;
constexpr auto kGoneCheckEvery = std::chrono::milliseconds(250);  // a waiting poll's client
constexpr std::size_t kResultsKept = 50;
constexpr auto kLastNewsWait = std::chrono::seconds(2);  // at a stop, for pages to hear its end

inline GateLimits gate_limits() {
    GateLimits limits;
    limits.body = kCheckMaxUpload;
    return limits;
}

// What the page sees of one task: its record as it grows.
struct Task {
    std::uint64_t id = 0;
    std::string kind;  // "dump", "check", "info", "dat"
    bool running = false;
    JobProgress progress;
    bool has_progress = false;
    Clock::time_point progress_started;
    std::uint64_t elapsed_ms = 0;
    json log = json::array();  // an update's console texts as printed
    json record;               // lines, messages, the result
};

struct GuiServer {
    // The page on 127.0.0.1 and, where the system has it, on [::1] at the
    // same port: a browser that opens localhost may try either.
    GuardedServer http{gate_limits()};
    GuardedServer http6{gate_limits()};
    bool serves6 = false;
    GuiSettings settings;
    std::string secret;
    std::string cookie_name;
    int port = 0;
    std::string folder_shown;

    // The page's state, under `mutex`; `version` grows with every change.
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t version = 1;
    bool quit = false;
    bool stopping = false;     // no new task; the running one is told to stop
    bool ended = false;        // the running task has ended too: waiting pages are answered
    std::uint64_t served = 0;  // the newest version a page has been sent
    Task task;
    bool task_seen = false;
    std::uint64_t next_task = 1;
    std::atomic<bool> cancel{false};  // the page's Cancel: the running dump stops
    json devices = json::array();
    json cartridges = json::object();  // drive letter: its info record
    std::vector<std::string> dat_names;
    json library = json::array();  // the DAT library's DATs, as dat list shows them
    json results = json::array();  // keep_result's
    std::vector<std::string> dat_warnings;
    std::vector<std::pair<std::string, std::string>>
        reports;                       // this run's dump reports: name, text
    std::vector<std::string> written;  // files this run wrote: the downloads
    Clock::time_point last_progress;
    int polls = 0;                // pages waiting for news now
    Clock::time_point last_seen;  // a page's last request

    // Every use of the device and of the tasks' layer, one at a time.
    std::mutex device_mutex;
    std::uint32_t drive_mask = 0;
    bool scanned = false;
    DatIndex dat;
    bool dat_used = false;

    std::thread listener;
    std::thread listener6;
    std::thread worker;
    std::thread watcher;
};
