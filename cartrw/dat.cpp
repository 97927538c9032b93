/*
 * Runs the `dat` subcommand by reading the action from the second operand and passing the operands
 * after it, together with the DAT library folder, to the matching library job. Each branch first
 * checks its operand count and returns a usage error if it is wrong. Only `list` fills the JSON
 * record.
 */
#include "cartrw/dat.h"

#include <string>
#include <vector>

#include "jobs/dat_library.h"
#include "jobs/record_json.h"

int dat_run(const Options& options, json* record) {
    const std::vector<std::string>& operands = options.operands;
    if (operands.size() < 2)
        return job_say(kExitUsage, "dat needs add, list, remove or rebuild");
    const std::string& action = operands[1];
    // The size check above ensures index 2 exists, so an action with no operands leaves `rest`
    // empty.
    const std::vector<std::string> rest(operands.begin() + 2, operands.end());
    const std::string folder = dat_library_folder();
    if (action == "add") {
        if (rest.empty())
            return job_say(kExitUsage, "dat add needs a DAT file, a .zip of DATs or a folder");
        return job_dat_add(folder, rest, cli_console()).outcome.status;
    }
    if (action == "remove") {
        if (rest.empty())
            return job_say(kExitUsage, "dat remove needs the NAME of a DAT (as dat list shows it)");
        return job_dat_remove(folder, rest, cli_console()).status;
    }
    if (action == "list" || action == "rebuild") {
        if (!rest.empty())
            return job_say(kExitUsage, "dat %s takes no operand", action.c_str());
        if (action == "rebuild")
            return job_dat_rebuild(folder, cli_console()).status;
        // `list` alone builds the record: the outcome, the DATs found and the folder shown.
        const DatListReport list = job_dat_list(folder, cli_console(options.json));
        *record = record_outcome(list.outcome);
        (*record)["dats"] = record_dats(list.list);
        (*record)["folder"] = job_shown(folder);
        return list.outcome.status;
    }
    // `job_shown` formats the unrecognised action before it is printed.
    return job_say(kExitUsage, "unknown dat action '%s' (add, list, remove or rebuild)",
                   job_shown(action).c_str());
}
