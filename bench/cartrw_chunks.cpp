// What the piece size of cartrw's reads and the chunk size of its writes
// cost through a real drive: best of three for each size.
//   cartrw_chunks read MOUNTPOINT    16 MiB from address 0 (a plain family)
//   cartrw_chunks write MOUNTPOINT   64 KiB to address 0 (a byte-per-sector family)
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "device_link/startup.h"
#include "host/host.h"
#include "host/std_print.h"
#include "jobs/cartridge_io.h"

namespace {

// Accepts every piece and keeps none of its bytes, so each timing covers the device transfer and
// not any storing of data.
bool discard(void*, const std::uint8_t*, std::size_t) {
    return true;
}

template <typename Run>
double best_of_three(Run run) {
    double best = 1e30;
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!run())
            return -1;
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = took.count() < best ? took.count() : best;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "read") != 0 && std::strcmp(argv[1], "write") != 0)) {
        std::fprintf(stderr, "usage: cartrw_chunks read|write MOUNTPOINT\n");
        return 2;
    }
    host_start();
    const char letter = host_drive_at(argv[2]);
    print_status_to_error(true);
    // A zero letter means no drive was found at the mount point, and a zero from device_startup is
    // handled the same way. Both end with exit code 1, while bad arguments end with 2.
    if (letter == 0 || device_startup(letter, 0) == 0) {
        std::fprintf(stderr, "cartrw_chunks: no device at %s\n", argv[2]);
        return 1;
    }
    const FamilyRow& family = *recognise_family(g_device_identity);
    TransferSink sink;
    sink.take = discard;
    if (std::strcmp(argv[1], "read") == 0) {
        // 16 MiB is read in each case, in pieces from 64 KiB up to 16 MiB, where the last size
        // reads the whole length at once. Dividing 16.0 by the seconds gives MiB/s.
        constexpr std::uint64_t kLength = 16U << 20;
        for (std::uint32_t chunk : {64U << 10, 256U << 10, 1U << 20, 4U << 20, 16U << 20}) {
            const double seconds = best_of_three([&] {
                return read_cartridge(family, 0, kLength, sink, chunk).result ==
                       TransferResult::kDone;
            });
            std::printf("  read 16 MiB in pieces of %5u KiB: %.3f s  (%.1f MiB/s)\n", chunk >> 10,
                        seconds, 16.0 / seconds);
        }
        return 0;
    }
    constexpr std::size_t kLength = 64U << 10;
    // 64 KiB filled with a single byte value, written in chunks of 16 to 4096 bytes.
    // write_batch_size gives the command-sector bytes for each chunk, and shifting right by 10
    // shows them in KiB.
    const std::vector<std::uint8_t> bytes(kLength, 0x5A);
    for (std::size_t chunk : {16U, 64U, 256U, 1024U, 4096U}) {
        const double seconds = best_of_three([&] {
            return write_cartridge(family, 0, bytes.data(), kLength, sink, chunk).result ==
                   TransferResult::kDone;
        });
        std::printf(
            "  write 64 KiB, %4zu bytes (%5zu KiB of command sectors) a write: %.3f s  "
            "(%.1f KiB/s)\n",
            chunk, write_batch_size(family, chunk) >> 10, seconds, 64.0 / seconds);
    }
    return 0;
}
