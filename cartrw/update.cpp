#include "cartrw/update.h"

#include "jobs/record_json.h"
#include "jobs/update.h"

int update_run(const Options& options, json* record) {
    if (options.operands.size() != 1)
        return job_say(kExitUsage, "update takes no operand");
    UpdateRequest request;
    request.check = options.check;
    const int status = cli_device_of(options, &request.device);
    if (status != kExitOk)
        return status;
    // The run's messages as cartfw prints them: the console's, on standard
    // output (with --json, on standard error), the device's start-up with
    // them.
    JobEvents events = cli_console(options.json);
    events.console = options.json ? cli_print_error : cli_print_console;
    const UpdateResult result = job_update(request, events);
    *record = record_update(result);
    return result.outcome.status;
}
