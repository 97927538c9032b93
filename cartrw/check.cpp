#include "cartrw/check.h"

#include <string>
#include <vector>

#include "host/std_print.h"
#include "jobs/check.h"
#include "jobs/dat.h"
#include "jobs/dat_library.h"

int check_run(const Options& options) {
    if (options.operands.size() < 2)
        return job_say(kExitUsage, "check needs a FILE");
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
    for (std::size_t i = 1; i < options.operands.size(); ++i)
        from_input += options.operands[i] == "-";
    if (from_input > 1)
        return job_say(kExitUsage, "standard input (-) can be checked once only");
    if (from_input == 1 && forced == nullptr)
        return job_say(kExitUsage, "checking standard input (-) needs --family=NAME");
    for (std::size_t i = 1; i < options.operands.size(); ++i) {
        if (i > 1)
            print_std("\n");
        status = job_worse(status, job_check_file(options.operands[i], forced,
                                                  {dat_used ? &dat : nullptr, dat_library_folder()})
                                       .outcome.status);
    }
    return status;
}
