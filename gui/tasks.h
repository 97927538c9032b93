// The page's tasks: the events each reports to (into its record, its
// progress to the pages), the device map the watcher keeps, the one task
// that runs at a time and the records the pages are sent.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "gui/server_state.h"
#include "jobs/dump.h"
#include "jobs/write.h"

// Something the pages show changed: `version` grows and waiting pages hear.
void touch(GuiServer& gui);

// Looks at the devices again when the drive map changed (`force`: anyway).
void scan_devices(GuiServer& gui, bool force);
// The watcher's loop, until the server stops.
void watch(GuiServer* gui);

// Starts `work` as the one task; its number, or 0 when one is running.
// `changes`: the task may change the device or its cartridge, which are
// looked at again when its record says it did ("changed": true).
std::uint64_t start_task(GuiServer& gui, const std::string& kind, std::function<json()> work,
                         bool changes = false);

// What the pages are sent: the running or last task, and the whole state.
json task_json(const GuiServer& gui);
json state_json(const GuiServer& gui);

// The DATs a dump is looked up in (this run's, then the library's) for the
// page, and the library's DATs into `*library`; what could not be read.
std::vector<std::string> page_dat_names(const GuiServer& gui, std::vector<std::string>* warnings,
                                        json* library);

using Uploads = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;

// The tasks, each returning its record.
json dump_task(GuiServer& gui, const DeviceChoice& device, unsigned passes, bool rename,
               DumpExisting existing);
json check_task(GuiServer& gui, const std::string& name, std::vector<std::uint8_t>& bytes);
json check_files_task(GuiServer& gui, Uploads& files);
json dat_files_task(GuiServer& gui, Uploads& files);
json dat_rebuild_task(GuiServer& gui);
json dat_remove_task(GuiServer& gui, const std::string& name);
json update_task(GuiServer& gui, const DeviceChoice& device);
json write_task(GuiServer& gui, const WriteRequest& request);
json info_task(GuiServer& gui, const DeviceChoice& device);
