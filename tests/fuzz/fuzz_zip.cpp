// Zip archives, for any bytes: the reader never reads outside its input,
// never hands over more than its limit of one file, and a file it refuses
// comes without bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "jobs/archive.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> zip(data, data + size);
    constexpr std::uint64_t kLimit = 1 << 20;
    std::size_t entries = 0;
    std::string problem;
    const bool read = archive_read_zip(
        zip, kLimit, [](const std::string& name) { return !name.empty(); },
        [&](ArchiveEntry& entry) {
            ++entries;
            require(entry.bytes.size() <= kLimit);
            require(entry.problem.empty() || entry.bytes.empty());
            // What is handed over is never an archive itself.
            require(!entry.problem.empty() || !archive_is_zip(entry.bytes));
            return true;
        },
        &problem);
    require(read || !problem.empty());
    require(entries <= kArchiveMaxEntries);
    return 0;
}
