// How much making each command write durable costs: the command file's
// exchange (create or truncate, one write, close) repeated as often as a
// whole update does it, once per way of making the write reach the device.
// Usage: cartfw_durable_write DIRECTORY [EXCHANGES]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

enum class Durability { kNone, kFsync, kFdatasync, kOpenDsync };

struct Way {
    const char* name;
    Durability durability;
};

const Way kWays[] = {{"none (page cache only)", Durability::kNone},
                     {"fsync after write", Durability::kFsync},
                     {"fdatasync after write", Durability::kFdatasync},
                     {"open with O_DSYNC", Durability::kOpenDsync}};

// One exchange; false when any call failed.
bool exchange(const std::string& path, const std::vector<char>& sector, Durability durability) {
    const int extra = durability == Durability::kOpenDsync ? O_DSYNC : 0;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | extra, 0644);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, sector.data(), sector.size()) == static_cast<ssize_t>(sector.size());
    if (durability == Durability::kFsync)
        ok = ok && ::fsync(fd) == 0;
    if (durability == Durability::kFdatasync)
        ok = ok && ::fdatasync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: cartfw_durable_write DIRECTORY [EXCHANGES]\n", stderr);
        return 2;
    }
    const std::string path = std::string(argv[1]) + "/CMD.CMD";
    const long count = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 90;
    // A whole update's command writes: 512-byte sectors and 2048-byte blocks.
    const std::vector<char> sector(512, 'Z');
    for (const Way& way : kWays) {
        const auto start = std::chrono::steady_clock::now();
        long failed = 0;
        for (long i = 0; i < count; ++i) {
            failed += exchange(path, sector, way.durability) ? 0 : 1;
        }
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        std::printf("  %-24s %5ld writes %9.1f ms  %8.1f us each%s\n", way.name, count,
                    took.count(), took.count() * 1000.0 / static_cast<double>(count),
                    failed != 0 ? "  (some failed)" : "");
    }
    ::unlink(path.c_str());
    return 0;
}
