/*
 * Turns the dump command's options into a DumpRequest and runs it. parse_dump_options checks each
 * option and fills the request. dump_run then loads the DATs, checks that --rename has a DAT to
 * name from, resolves the device and hands the request to job_dump. The result becomes both the
 * JSON record and the exit status. Every usage error found in this file returns before
 * cli_device_of is called.
 */
#include "cartrw/dump.h"

#include <string>

#include "cartfw_version.h"
#include "cartridge/cartridge.h"
#include "jobs/dat.h"
#include "jobs/dat_library.h"
#include "jobs/dump.h"
#include "jobs/record_json.h"

namespace {

// Fills `plan` option by option and stops at the first invalid one with job_say's usage status.
// passes, size, rename, existing, report and tool are all set before the -o checks, so any return
// from those checks leaves them filled.
int parse_dump_options(const Options& options, DumpRequest* plan) {
    std::uint64_t* const size = &plan->size;
    // The operand count must be exactly one; any other count is a usage error.
    if (options.operands.size() != 1)
        return job_say(kExitUsage, "dump takes no operand");
    // Passes default to 1. A given --passes must parse and lie within 1..kDumpMaxPasses, so the
    // unsigned cast below cannot lose bits.
    std::uint64_t passes = 1;
    if (options.has_passes &&
        (!parse_operand(options.passes.c_str(), OperandKind::kValue, &passes) || passes < 1 ||
         passes > kDumpMaxPasses))
        return job_say(kExitUsage, "invalid --passes '%s' (1 to 9)",
                       job_shown(options.passes).c_str());
    plan->passes = static_cast<unsigned>(passes);
    *size = 0;
    if (options.has_size && (!parse_operand(options.size.c_str(), OperandKind::kLength, size) ||
                             *size == 0 || *size > kCartMaxSize))
        return job_say(kExitUsage,
                       "invalid --size '%s' (1 byte to 64 MiB, the largest cartridge; decimal or "
                       "0x hex, optionally ending in K or M)",
                       job_shown(options.size).c_str());
    // --rename takes the file name from the DAT, so an explicit -o name would contradict it.
    if (options.rename && options.has_output)
        return job_say(kExitUsage, "--rename names the file from the DAT: give it without -o");
    plan->rename = options.rename;
    plan->existing = options.force ? DumpExisting::kReplace : DumpExisting::kRefuse;
    plan->report = options.report;
    plan->tool = std::string("cartrw ") + kCartfwVersion;
    // Without -o, output, folder and to_stdout keep the values DumpRequest gives them.
    if (!options.has_output)
        return kExitOk;
    if (options.output.empty())
        return job_say(kExitUsage, "-o needs a FILE (- for standard output)");
    // With "-", standard output carries the dump's bytes, so it has no room for the JSON record,
    // and a report beside the file has no file to sit beside.
    plan->to_stdout = options.output == "-";
    if (plan->to_stdout && options.json)
        return job_say(kExitUsage,
                       "--json gives the record on standard output: the dump's bytes need -o FILE");
    if (plan->to_stdout && options.report)
        return job_say(kExitUsage, "--report writes a file beside the dump's: not with -o -");
    // A folder takes the file under the name a dump without -o gets.
    if (!plan->to_stdout && host_path_kind(options.output.c_str()) == HostPathKind::kFolder) {
        plan->folder = options.output;
        return kExitOk;
    }
    plan->output = options.output;
    // A file there is compared with the dump once it is read.
    return cli_check_output(plan->output, true);
}

}  // namespace

// On an early stop, returns the parse, DAT or device status and leaves `*record` untouched.
// Otherwise `*record` holds the dump's record and the status is the job's outcome.
int dump_run(const Options& options, json* record) {
    DumpRequest request;
    int status = parse_dump_options(options, &request);
    if (status != kExitOk)
        return status;
    // The DATs first: one that cannot be used stops the dump before the device is touched.
    DatIndex dat;
    bool dat_used = false;
    if ((status = dat_load(options.dats, &dat, &dat_used)) != kExitOk)
        return status;
    // A DAT index goes along only when dat_load reports one in use; the library folder goes along
    // either way.
    request.dats = {dat_used ? &dat : nullptr, dat_library_folder()};
    // This check needs dat_load's result, so it runs here rather than in parse_dump_options: with
    // no DAT in use and an empty library, --rename has nothing to name from.
    if (options.rename && !dat_used && dat_library_list(request.dats.library).dats.empty())
        return job_say(kExitUsage,
                       "--rename needs a DAT: add one to the library (cartrw dat add FILE), or "
                       "give --dat=FILE");
    if ((status = cli_device_of(options, &request.device)) != kExitOk)
        return status;
    const DumpResult result = job_dump(request, cli_console(options.json));
    *record = record_dump(result);
    return result.outcome.status;
}
