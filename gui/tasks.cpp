#include "gui/tasks.h"

#include <algorithm>

#include "cartfw_version.h"
#include "host/host.h"
#include "jobs/check.h"
#include "jobs/dat_library.h"
#include "jobs/device.h"
#include "jobs/update.h"

void touch(GuiServer& gui) {
    ++gui.version;
    gui.changed.notify_all();
}

namespace {

// ----- the tasks' events: kept in the running task's record

void on_progress(void* context, const JobProgress& progress) {
    GuiServer& gui = *static_cast<GuiServer*>(context);
    std::lock_guard<std::mutex> lock(gui.mutex);
    Task& task = gui.task;
    const Clock::time_point now = Clock::now();
    if (progress.phase == JobProgress::Phase::kBegin)
        task.progress_started = now;
    task.progress = progress;
    task.has_progress = true;
    task.elapsed_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - task.progress_started).count());
    // Pages hear of progress at most ten times a second, and always of its
    // start and end.
    if (progress.phase != JobProgress::Phase::kUpdate ||
        now - gui.last_progress >= kProgressEvery) {
        gui.last_progress = now;
        touch(gui);
    }
}

// The print layer's texts while an update runs: its log, as cartfw prints it.
void on_print(void* context, std::uint16_t attribute, const std::string& text) {
    GuiServer& gui = *static_cast<GuiServer*>(context);
    std::lock_guard<std::mutex> lock(gui.mutex);
    const char* tone = attribute == kAttributeSuccess ? "success"
                       : attribute == kAttributeError ? "error"
                                                      : "plain";
    gui.task.log.push_back({{"tone", tone}, {"text", text}});
    touch(gui);
}

// What the device's start-up prints outside an update is the page's
// business, not the console's.
void drop_print(void*, std::uint16_t, const std::string&) {}

// The events of the page's tasks: their lines and messages are in each
// task's record, its progress goes to the pages as it comes, and the print
// layer's texts to the update's log (`log`) or nowhere.
JobEvents task_events(GuiServer& gui, bool log = false) {
    JobEvents events;
    events.progress = on_progress;
    events.console = log ? on_print : drop_print;
    events.context = &gui;
    return events;
}

// The events of a look at the devices: nothing but the record.
JobEvents quiet_events() {
    JobEvents events;
    events.console = drop_print;
    return events;
}

}  // namespace

// ----- the device map

// Looks at the devices again when the drive map changed (never reading a
// device otherwise): each drive is asked once, by info's own start-up, so
// a device is listed and identified in the same exchanges.
void scan_devices(GuiServer& gui, bool force) {
    const std::uint32_t mask = host_logical_drives();
    if (!force && gui.scanned && mask == gui.drive_mask)
        return;
    gui.drive_mask = mask;
    gui.scanned = true;
    json devices = json::array();
    json cartridges = json::object();
    for (char letter = 'D'; letter <= 'Z'; ++letter) {
        const bool chosen = gui.settings.device.letter == 0 || gui.settings.device.letter == letter;
        if ((mask >> (letter - 'A') & 1U) == 0 || !chosen)
            continue;
        DeviceChoice choice = gui.settings.device;
        choice.letter = letter;
        const InfoResult info = job_info(choice, quiet_events());
        if (info.device.letter == 0)
            continue;  // no device there
        devices.push_back(record_device(info.device));
        cartridges[std::string(1, letter)] = record_info(info);
    }
    std::lock_guard<std::mutex> lock(gui.mutex);
    gui.devices = devices;
    gui.cartridges = cartridges;
    touch(gui);
}

void watch(GuiServer* gui) {
    std::unique_lock<std::mutex> lock(gui->mutex);
    while (!gui->stopping) {
        lock.unlock();
        {
            // A task has the device: the map is looked at once it is done.
            std::unique_lock<std::mutex> device(gui->device_mutex, std::try_to_lock);
            if (device.owns_lock())
                scan_devices(*gui, false);
        }
        lock.lock();
        gui->changed.wait_for(lock, kWatchEvery, [gui] { return gui->stopping; });
    }
}

// ----- tasks

namespace {

// This run's results, newest first, each without its long parts (lines,
// files, log): what the page lists with its downloads.
void keep_result(GuiServer& gui, const Task& task) {
    if (task.kind == "info")
        return;
    json brief = task.record;
    for (const char* part : {"lines", "files", "log"}) brief.erase(part);
    gui.results.insert(gui.results.begin(),
                       json{{"id", task.id}, {"kind", task.kind}, {"record", std::move(brief)}});
    if (gui.results.size() > kResultsKept)
        gui.results.erase(gui.results.end() - 1);
}

}  // namespace

// Starts `work` as the one task; its number, or 0 when one is running.
// `changes`: the task may change the device or its cartridge, which are
// looked at again when its record says it did ("changed": true).
std::uint64_t start_task(GuiServer& gui, const std::string& kind, std::function<json()> work,
                         bool changes) {
    std::lock_guard<std::mutex> lock(gui.mutex);
    if (gui.task.running || gui.stopping)
        return 0;
    if (gui.worker.joinable())
        gui.worker.join();  // done: its record is kept
    gui.task = Task{};
    gui.task.id = gui.next_task++;
    gui.task.kind = kind;
    gui.task.running = true;
    gui.task_seen = true;
    gui.cancel = false;
    touch(gui);
    gui.worker = std::thread([&gui, work, changes] {
        json record;
        {
            std::lock_guard<std::mutex> device(gui.device_mutex);
            record = work();
            if (changes && record.value("changed", false))
                scan_devices(gui, true);
        }
        std::lock_guard<std::mutex> done(gui.mutex);
        gui.task.running = false;
        gui.task.record = record;
        keep_result(gui, gui.task);
        touch(gui);
    });
    return gui.task.id;
}

json task_json(const GuiServer& gui) {
    if (!gui.task_seen)
        return nullptr;
    const Task& task = gui.task;
    json out = {{"id", task.id}, {"kind", task.kind}, {"running", task.running}};
    if (task.kind == "update")
        out["log"] = task.log;
    if (task.has_progress)
        out["progress"] = {{"verb", task.progress.verb},
                           {"done", task.progress.done},
                           {"total", task.progress.total},
                           {"pass", task.progress.pass},
                           {"passes", task.progress.passes},
                           {"elapsed_ms", task.elapsed_ms},
                           {"ended", task.progress.phase == JobProgress::Phase::kEnd}};
    if (!task.running)
        out["record"] = task.record;
    return out;
}

json state_json(const GuiServer& gui) {
    return {{"version", gui.version},
            {"program", std::string("cartrw ") + kCartfwVersion},
            {"folder", gui.folder_shown},
            {"devices", gui.devices},
            {"cartridges", gui.cartridges},
            {"dats", gui.dat_names},
            {"library", gui.library},
            {"library_folder", gui.settings.library},
            {"dat_warnings", gui.dat_warnings},
            {"task", task_json(gui)},
            {"results", gui.results}};
}

json dump_task(GuiServer& gui, const DeviceChoice& device, unsigned passes, bool rename,
               DumpExisting existing) {
    // From the desktop, the dumps' folder is made when it is first needed.
    if (gui.settings.desktop && !host_make_folder(gui.settings.folder.c_str())) {
        JobOutcome outcome;
        outcome.status = kExitFailed;
        outcome.message =
            "cannot make the folder " + gui.folder_shown + ": " + job_shown(host_error_reason());
        return record_outcome(outcome);
    }
    DumpRequest request;
    request.device = device;
    request.passes = passes;
    request.rename = rename;
    request.existing = existing;
    request.cancel = &gui.cancel;
    request.folder = gui.settings.folder;
    request.dats = {gui.dat_used ? &gui.dat : nullptr, gui.settings.library};
    request.tool = std::string("cartrw ") + kCartfwVersion;
    const DumpResult result = job_dump(request, task_events(gui));
    // The page asks what to do with a file there ("asked"), then dumps again.
    json record = record_dump(result);
    if (!result.file.empty()) {
        std::lock_guard<std::mutex> lock(gui.mutex);
        gui.written.push_back(result.file);
        record["folder"] = gui.folder_shown;
        record["download"] = "/download/" + std::to_string(gui.written.size() - 1);
        if (!result.report.empty()) {
            gui.reports.emplace_back(job_base_name(job_report_path(result.file)), result.report);
            record["report"] = "/report/" + std::to_string(gui.reports.size() - 1);
        }
    }
    return record;
}

json check_task(GuiServer& gui, const std::string& name, std::vector<std::uint8_t>& bytes) {
    return record_check(job_check_bytes(name, bytes, nullptr,
                                        {gui.dat_used ? &gui.dat : nullptr, gui.settings.library},
                                        task_events(gui)));
}

// Several files checked: each one's record, and how many of each kind.
json check_files_task(GuiServer& gui, Uploads& files) {
    json records = json::array();
    int status = kExitOk;
    std::uint64_t named = 0, bad = 0, unknown = 0, failing = 0, unreadable = 0;
    for (auto& [name, bytes] : files) {
        json one = check_task(gui, name, bytes);
        one["file"] = name;
        status = job_worse(status, one["status"].get<int>());
        if (!one.contains("size")) {
            ++unreadable;
        } else {
            const bool match = one.contains("dat") && one["dat"]["match"] == "match";
            if (match && one["dat"]["status"] == "baddump")
                ++bad;
            else if (match)
                ++named;
            else
                ++unknown;
            failing += one["passed"].get<bool>() ? 0 : 1;
        }
        records.push_back(std::move(one));
    }
    JobOutcome outcome;
    outcome.status = status;
    json record = record_outcome(outcome);
    record["files"] = std::move(records);
    record["summary"] = {{"files", files.size()}, {"named", named},     {"bad", bad},
                         {"unknown", unknown},    {"failing", failing}, {"unreadable", unreadable}};
    return record;
}

// The DATs a dump is looked up in: this run's (CARTRW_DAT), then the library's.
std::vector<std::string> page_dat_names(const GuiServer& gui, std::vector<std::string>* warnings,
                                        json* library) {
    std::vector<std::string> names;
    for (const DatInfo& info : gui.dat.dats) names.push_back(info.name);
    *library = json::array();
    if (gui.settings.library.empty())
        return names;
    const DatLibraryList list = dat_library_list(gui.settings.library);
    if (!list.problem.empty())
        warnings->push_back("warning: " + list.problem);
    *library = record_dats(list);
    for (const json& dat : *library) {
        const std::string version = dat["version"].get<std::string>();
        names.push_back(dat["name"].get<std::string>() + (version.empty() ? "" : " " + version));
    }
    return names;
}

namespace {

// The DATs' names and the library again, after a change; what could not
// be read of the library.
std::vector<std::string> refresh_dats(GuiServer& gui) {
    std::vector<std::string> warnings;
    json library;
    std::vector<std::string> names = page_dat_names(gui, &warnings, &library);
    std::lock_guard<std::mutex> lock(gui.mutex);
    gui.dat_names = std::move(names);
    gui.library = std::move(library);
    return warnings;
}

}  // namespace

// DATs the page was given, one after another.
json dat_files_task(GuiServer& gui, Uploads& files) {
    JobOutcome all;
    for (auto& [name, bytes] : files) {
        JobOutcome one;
        if (gui.settings.library.empty()) {
            JobOutcome* const before = job_keep_in(&one);
            one.status = dat_load_bytes(name, bytes, false, &gui.dat);
            gui.dat_used = gui.dat_used || one.status == kExitOk;
            job_keep_in(before);
        } else {
            one = job_dat_add_bytes(gui.settings.library, name, bytes, task_events(gui)).outcome;
        }
        all.status = job_worse(all.status, one.status);
        if (!one.message.empty())
            all.message = one.message;
        all.warnings.insert(all.warnings.end(), one.warnings.begin(), one.warnings.end());
        all.lines.insert(all.lines.end(), one.lines.begin(), one.lines.end());
    }
    refresh_dats(gui);
    return record_outcome(all);
}

// The library's index made again from its copies.
json dat_rebuild_task(GuiServer& gui) {
    const JobOutcome outcome = job_dat_rebuild(gui.settings.library, task_events(gui));
    std::vector<std::string> warnings = refresh_dats(gui);
    std::lock_guard<std::mutex> lock(gui.mutex);
    // The index's warnings said at the start are answered now.
    gui.dat_warnings.erase(std::remove_if(gui.dat_warnings.begin(), gui.dat_warnings.end(),
                                          [](const std::string& text) {
                                              return text.find("dat rebuild") != std::string::npos;
                                          }),
                           gui.dat_warnings.end());
    gui.dat_warnings.insert(gui.dat_warnings.end(), warnings.begin(), warnings.end());
    return record_outcome(outcome);
}

// A DAT removed from the library.
json dat_remove_task(GuiServer& gui, const std::string& name) {
    const JobOutcome outcome = job_dat_remove(gui.settings.library, {name}, task_events(gui));
    refresh_dats(gui);
    return record_outcome(outcome);
}

json update_task(GuiServer& gui, const DeviceChoice& device) {
    // The run's texts go to the task's log instead of the console, the
    // start-up's "Init ... OK" with them, as cartfw shows it.
    return record_update(job_update(UpdateRequest{device, false}, task_events(gui, true)));
}

json write_task(GuiServer& gui, const WriteRequest& request) {
    json record = record_write(job_write(request, task_events(gui)));
    record["file_name"] = request.name;
    return record;
}

json info_task(GuiServer& gui, const DeviceChoice& device) {
    const json record = record_info(job_info(device, task_events(gui)));
    std::lock_guard<std::mutex> lock(gui.mutex);
    gui.cartridges[std::string(1, device.letter)] = record;
    return record;
}
