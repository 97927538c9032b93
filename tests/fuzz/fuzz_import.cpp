// The DAT library's importer, for any bytes: a DAT it takes is found again
// rom by rom through the index, one it refuses leaves the library as it was,
// and the index always reads. The library lives on a memory file system
// where there is one (the importer makes every change durable).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "jobs/dat_library.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/host_sim.h"

namespace {

std::string library_root() {
    static std::string root;
    if (root.empty()) {
        char pattern[] = "/dev/shm/cartfw-fuzz-import-XXXXXX";
        char fallback[] = "/tmp/cartfw-fuzz-import-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (made == nullptr)
            made = ::mkdtemp(fallback);
        require(made != nullptr);
        root = made;
    }
    return root;
}

int g_runs = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string root = library_root();
    sim_set_disk(root);
    sim_set_user_data(root);
    const std::string folder = dat_library_folder();
    // A fresh library now and then: replacement is met, size stays small.
    if (++g_runs % 64 == 0) {
        const std::string clear = "rm -rf '" + folder + "'";
        require(std::system(clear.c_str()) == 0);
    }
    const DatLibraryList before = dat_library_list(folder);
    require(before.problem.empty());

    std::vector<std::uint8_t> bytes(data, data + size);
    std::vector<std::uint8_t> parsed_bytes = bytes;
    const DatAddResult added = dat_library_add(folder, bytes, "fuzz.dat", "fuzz.dat");
    const DatLibraryList after = dat_library_list(folder);
    require(after.problem.empty());
    require(added.outcome != DatAddOutcome::kFailed);

    DatIndex parsed;
    DatProblem problem;
    const bool usable =
        dat_add(parsed, parsed_bytes, "fuzz.dat", &problem, 8U << 20) && !parsed.roms.empty();
    switch (added.outcome) {
        case DatAddOutcome::kRefused:
        case DatAddOutcome::kSame:
        case DatAddOutcome::kNewerThere:
            require(after.dats.size() == before.dats.size());
            require(added.outcome != DatAddOutcome::kRefused || !usable);
            break;
        case DatAddOutcome::kAdded:
        case DatAddOutcome::kReplaced:
            require(usable);
            require(after.dats.size() ==
                    before.dats.size() + (added.outcome == DatAddOutcome::kAdded ? 1 : 0));
            for (const DatRom& rom : parsed.roms) {
                DatQuery query;
                query.size = rom.sums.size;
                query.digests = rom.sums.digests;
                require(dat_library_find(folder, query).finding.match == DatMatch::kMatch);
            }
            break;
        case DatAddOutcome::kFailed:
            break;
    }
    return 0;
}
