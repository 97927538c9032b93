/*
 * Runs the check command: it validates the operands and options, loads the DATs, counts the
 * standard-input operands, then hands every path after the command to job_check_collection and
 * turns its result into the record. Every usage error returns before any file is read, and a DAT
 * load that fails returns its own status before the collection runs.
 */
#include "cartrw/check.h"

#include <string>
#include <vector>

#include "host/std_print.h"
#include "jobs/check.h"
#include "jobs/dat.h"
#include "jobs/dat_library.h"
#include "jobs/record_json.h"

int check_run(const Options& options, json* record) {
    if (options.operands.size() < 2)
        return job_say(kExitUsage, "check needs a FILE or a FOLDER");
    const CartridgeRules* forced = nullptr;
    if (options.has_family && (forced = identify_rules_named(options.family)) == nullptr)
        return job_say(kExitUsage, "unknown --family '%s' (%s)", job_shown(options.family).c_str(),
                       identify_family_names().c_str());
    DatIndex dat;
    bool dat_used = false;
    int status = dat_load(options.dats, &dat, &dat_used);
    if (status != kExitOk)
        return status;
    std::size_t from_input = 0;
    // Each "-" operand adds one. Standard input can be read only once, and its bytes come with no
    // file extension, so their family has to be named with --family.
    for (std::size_t i = 1; i < options.operands.size(); ++i)
        from_input += options.operands[i] == "-";
    if (from_input > 1)
        return job_say(kExitUsage, "standard input (-) can be checked once only");
    if (from_input == 1 && forced == nullptr)
        return job_say(kExitUsage, "checking standard input (-) needs --family=NAME");
    CollectionRequest request;
    request.paths.assign(options.operands.begin() + 1, options.operands.end());
    request.forced = forced;
    // The loaded index goes in only when some DAT was actually used; the library folder goes in
    // every time.
    request.dats = {dat_used ? &dat : nullptr, dat_library_folder()};
    request.missing = options.missing;
    if (options.has_missing && options.missing.empty())
        return job_say(kExitUsage, "option '--missing' needs the name of a DAT");
    const CollectionResult result = job_check_collection(request, cli_console(options.json));
    *record = record_collection(result);
    return job_worse(status, result.outcome.status);
}
