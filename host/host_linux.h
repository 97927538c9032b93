// The Linux host's drive map. A drive letter stands for a mounted file
// system: C: is the root file system (never examined by the tool); D:, E:, ...
// go, in sorted order of mount point, to the other mounts that lie under the
// desktop automount roots (/media/ and /run/media/) or are backed by a block
// device, 23 at most. A drive is removable when its mount point lies under an
// automount root or its block device (or the disk it is a partition of) is
// flagged removable in sysfs. The map is taken once per process.
//
// A letter stands for the device, not for a directory. Before each exchange
// the drive's mount is looked up again in the mount table (same mount point,
// same device). When it is gone, as when the device reboots and the desktop
// mounts it again under another name, a removable letter goes to the first
// removable mount, in sorted order, that was not there when the map was taken
// and is not another letter's; while there is none, the exchange fails.
// Files are opened only through the mount's own root: a directory that is no
// longer a mount is never written to.
#pragma once

#include <string>
#include <vector>

struct LinuxDrive {
    char letter;
    std::string mount_point;
    bool removable;
    std::string device;  // "major:minor" from the mount table: st_dev of its files
};

// Where the mount table and sysfs are read from (by default
// /proc/self/mountinfo and /sys). Forgets any map already taken.
void linux_host_configure(const std::string& mountinfo_path, const std::string& sysfs_root);

// The drive map, taken on first use.
const std::vector<LinuxDrive>& linux_drive_map();
