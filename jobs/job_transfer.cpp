/*
 * Wraps cartridge transfers for the tasks. job_read_into points a TransferSink at a BufferFill, so
 * that read_cartridge's chunks are copied end to end into the caller's buffer. job_show_progress
 * and fill_progress pass byte counts to job_progress_update. job_transfer_failure turns a
 * TransferReport's result into an exit status with a message, and job_summary_line formats a size
 * and its four digests as text lines.
 */
#include "jobs/job_transfer.h"

#include <cstdio>
#include <cstring>

#include "device_link/device_files.h"
#include "device_link/startup.h"
#include "jobs/job_report.h"

void job_show_progress(void*, std::uint64_t done) {
    job_progress_update(done);
}

namespace {

// Whether the device still answers on its drive: its identity can be read.
bool device_answers() {
    // The identity and drive letter are saved before probe_drive and put back after it, so the
    // message built next names the drive the transfer used, whatever the probe leaves in them.
    const DeviceIdentity identity = g_device_identity;
    const char letter = g_drive_letter;
    const bool answers = probe_drive(letter) != 0;
    g_device_identity = identity;
    g_drive_letter = letter;
    return answers;
}

}  // namespace

int job_transfer_failure(const TransferReport& report, const char* what, bool writing) {
    switch (report.result) {
        case TransferResult::kDeviceFailed:
            // A device failure is sorted by probing once more: no answer means the device left;
            // otherwise the bytes delivered and the bytes asked are reported.
            if (!device_answers())
                return job_say(kExitFailed,
                               "%s failed at 0x%X: the device is gone (its drive %c: no longer "
                               "answers): connect it again and start over",
                               what, report.failed_address, g_drive_letter);
            return job_say(kExitFailed, "%s failed at 0x%X: the device %s %s of %s bytes", what,
                           report.failed_address, writing ? "took" : "gave",
                           job_decimal(report.delivered).c_str(),
                           job_decimal(report.asked).c_str());
        case TransferResult::kOutputFailed:
            // The caller names the output and its reason.
            return kExitFailed;
        case TransferResult::kInterrupted:
            return job_say(kExitInterrupted, "%s interrupted", what);
        default:
            return kExitOk;
    }
}

std::string job_summary_line(std::uint64_t size, const Digests& digests) {
    char crc[9];
    // Eight zero-padded lowercase hex digits plus the terminator fill the nine bytes: 0x1a2b gives
    // 00001a2b.
    std::snprintf(crc, sizeof crc, "%08x", digests.crc32);
    return job_decimal(size) + " bytes  CRC32 " + crc + "  MD5 " + digest_hex(digests.md5) +
           "\nSHA-1   " + digest_hex(digests.sha1) + "\nSHA-256 " + digest_hex(digests.sha256) +
           "\n";
}

namespace {

struct BufferFill {
    std::uint8_t* at;
    bool progress;
};

bool fill_buffer(void* context, const std::uint8_t* bytes, std::size_t count) {
    BufferFill& fill = *static_cast<BufferFill*>(context);
    // Each chunk lands right after the last one, so the buffer must hold all `count` bytes asked
    // of read_cartridge. Returning true lets the transfer go on.
    std::memcpy(fill.at, bytes, count);
    fill.at += count;
    return true;
}

void fill_progress(void* context, std::uint64_t done) {
    BufferFill& fill = *static_cast<BufferFill*>(context);
    if (fill.progress)
        job_progress_update(done);
}

}  // namespace

TransferReport job_read_into(const FamilyRow& family, std::uint32_t address, std::uint8_t* buffer,
                             std::size_t count, bool progress) {
    BufferFill fill{buffer, progress};
    TransferSink sink;
    sink.take = fill_buffer;
    sink.progress = fill_progress;
    sink.context = &fill;
    return read_cartridge(family, address, count, sink);
}
