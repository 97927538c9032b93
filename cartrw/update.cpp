#include "cartrw/update.h"

#include "jobs/update.h"

int update_run(const Options& options) {
    if (options.operands.size() != 1)
        return job_say(kExitUsage, "update takes no operand");
    UpdateRequest request;
    request.check = options.check;
    const int status = cli_device_of(options, &request.device);
    if (status != kExitOk)
        return status;
    // The run's messages as cartfw prints them: the console's, on standard
    // output, the device's start-up with them.
    JobEvents events = cli_console();
    events.console = cli_print_console;
    return job_update(request, events).outcome.status;
}
