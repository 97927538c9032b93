/*
 * Runs the updater once from start to finish. It starts the host, prints a notice when the
 * firmware image is a sample, starts the device link, and classifies the device identity. It then
 * takes exactly one branch per outcome: update via a switch first, report that no update is
 * needed, update immediately, or report that the device is unsupported. Finally it waits for a
 * key.
 */
#include "updater/entry.h"

#include <climits>
#include <cstring>

#include "data/firmware_image.h"
#include "device_link/startup.h"
#include "host/host.h"
#include "host/std_print.h"
#include "jobs/update_run.h"

int run_entry() {
    host_start();
    if (kFirmwareIsSample) {
        print_std("%s\n", kSampleFirmwareNotice);
    }
    device_startup(0, 0);
    int revision = 0;
    // classify_identity fills revision, which the old-firmware and current branches use.
    switch (classify_identity(&revision)) {
        case Outcome::kOldFirmware:
            update_switch_first(revision);
            break;
        case Outcome::kCurrent:
            print_std("Firmware not need update %d\n", revision);
            break;
        case Outcome::kBootloader:
            update_now();
            break;
        case Outcome::kNotSupported:
            print_std("Device %s not support\n", identity_display_text());
            break;
    }
    print_std("press any key to exit.\n");
    // Pauses so the output stays readable before the tool exits.
    host_read_char();
    return 0;
}
