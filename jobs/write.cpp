/*
 * Writes a file's bytes to a cartridge and, if asked, reads them back to compare. job_write
 * records the size, brackets write_bytes in the report calls and returns the filled WriteResult.
 * write_bytes checks the input, starts the device, picks and bounds the address, checks a
 * confirmed cartridge's fingerprint, then writes and verifies, each under its own progress run.
 * job_write_space answers from the family table where a named family may be written.
 */
#include "jobs/write.h"

#include "device_link/device_files.h"
#include "device_link/startup.h"
#include "jobs/cartridge_io.h"
#include "jobs/identify.h"

namespace {

int write_bytes(const WriteRequest& request, WriteResult* result) {
    const std::vector<std::uint8_t>& bytes = *request.bytes;
    // An empty file is refused before any device is started.
    if (bytes.empty())
        return job_say(kExitFailed, "%s is empty: nothing to write",
                       job_file_name(request.name).c_str());
    const FamilyRow* family = nullptr;
    int status = job_start_device(request.device, &family, false);
    if (status != kExitOk)
        return status;
    result->family = family->name;
    // A zero write limit marks a family that cannot be written.
    if (write_limit(*family) == 0)  // write_none
        return job_say(kExitFailed, "%s cartridges cannot be written from this device",
                       family->name);
    // at_rom takes the family's ROM address from its identify rules instead of the request's
    // address.
    const std::uint64_t address =
        request.at_rom ? identify_rules(*family).rom_address : request.address;
    if (!range_fits(address, bytes.size(), write_limit(*family)))
        return job_say(kExitUsage,
                       "%s cartridges are written below 0x%X only (ADDRESS + size of '%s')",
                       family->name, static_cast<unsigned>(write_limit(*family)),
                       job_shown(request.name).c_str());
    // A confirmed write reads the cartridge's fingerprint again; a differing one stops the write
    // before anything is sent.
    if (request.confirmed) {
        CartHeader header;
        std::uint32_t now = 0;
        if ((status = identify_read(*family, &header, &now)) != kExitOk)
            return status;
        if (now != request.fingerprint)
            return job_say(kExitFailed,
                           "the cartridge in %c: is not the one this write was confirmed for%s: "
                           "nothing was written (look at the cartridge again, then write)",
                           g_drive_letter,
                           request.named.empty() ? "" : (" (" + request.named + ")").c_str());
    }
    // The drive is named only when no letter was chosen and several devices are present.
    if (request.device.letter == 0 && job_several_devices())
        job_line("Drive",
                 std::string(1, g_drive_letter) + ": (" + job_drive_place(g_drive_letter) + ")");
    const auto at = static_cast<std::uint32_t>(address);
    result->address = at;
    TransferSink sink;
    sink.progress = job_show_progress;
    job_progress_begin("written", bytes.size());
    const TransferReport report = write_cartridge(*family, at, bytes.data(), bytes.size(), sink);
    job_progress_end();
    result->written = report.done;
    // The end address is the last byte written: 0x200 bytes from 0x1000 give 0x11FF. With none
    // written, it is the start address itself.
    if (report.result == TransferResult::kInterrupted)
        return job_say(
            kExitInterrupted,
            "write interrupted: %s bytes were written from 0x%X (to 0x%llX); the rest "
            "of the cartridge is as it was",
            job_decimal(report.done).c_str(), at,
            static_cast<unsigned long long>(at) + report.done - (report.done != 0 ? 1 : 0));
    if (report.result != TransferResult::kDone)
        return job_transfer_failure(report, "write", true);
    if (!request.verify) {
        job_text(job_decimal(bytes.size()) + " bytes written at " + job_hex(at) +
                 " (not verified)\n");
        return kExitOk;
    }
    // The same sink is used, so progress is shown for the read-back too.
    job_progress_begin("verified", bytes.size());
    const VerifyReport verify = verify_cartridge(*family, at, bytes.data(), bytes.size(), sink);
    job_progress_end();
    if (verify.transfer.result == TransferResult::kInterrupted)
        return job_say(kExitInterrupted,
                       "reading back interrupted: all %s bytes were written from 0x%X, not "
                       "verified",
                       job_decimal(bytes.size()).c_str(), at);
    if (verify.transfer.result != TransferResult::kDone)
        return job_transfer_failure(verify.transfer, "reading back");
    result->differing = verify.differing;
    result->first_difference = verify.first_difference;
    if (verify.differing != 0)
        return job_say(kExitFailed, "verify failed: %s of %s bytes differ, the first at 0x%X",
                       job_decimal(verify.differing).c_str(), job_decimal(bytes.size()).c_str(),
                       verify.first_difference);
    result->verified = true;
    job_text(job_decimal(bytes.size()) + " bytes written at " + job_hex(at) + " and verified\n");
    return kExitOk;
}

}  // namespace

bool job_write_space(const std::string& family, std::uint32_t* rom_start, std::uint64_t* limit) {
    for (const FamilyRow& row : kFamilyTable) {
        if (family != row.name)
            continue;
        *rom_start = identify_rules(row).rom_address;
        *limit = write_limit(row);
        // The search stops at the first row with the name. rom_start and limit are set even when
        // the limit is 0 and the answer is false; an unknown family leaves them untouched.
        return *limit != 0;
    }
    return false;
}

WriteResult job_write(const WriteRequest& request, const JobEvents& events) {
    WriteResult result;
    // The size is taken before the task runs, so it is recorded even when write_bytes stops early;
    // request.bytes must not be null.
    result.size = request.bytes->size();
    const JobReport before = job_report_begin(events, &result.outcome);
    result.outcome.status = write_bytes(request, &result);
    job_report_end(before);
    return result;
}
