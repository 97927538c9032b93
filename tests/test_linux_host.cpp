// The Linux host's drive map, from fixture mount tables and sysfs trees.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/host.h"
#include "host/host_linux.h"

namespace fs = std::filesystem;

namespace {

// Builds, in a fresh temporary folder, a fake sysfs tree and a mountinfo-style table, and points
// the Linux host at both through linux_host_configure, so each test sees only the devices and
// mounts it writes.
class LinuxDriveMap : public ::testing::Test {
   protected:
    // Temporary folder made by SetUp and removed whole by TearDown; the mount table, the sysfs
    // tree and every fixture folder live under it.
    fs::path root;
    fs::path sysfs;

    void SetUp() override {
        // mkdtemp replaces the six trailing X characters in place, so the pattern must be a
        // writable array and is read back only after the call succeeds.
        char pattern[] = "/tmp/cartfw-hostXXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        sysfs = root / "sys";
        // sda: a fixed disk with partition sda1; sdb: a removable disk with sdb1.
        make_disk("sda", "8:0", "8:1", 0);
        // Tests mount 8:1 as a fixed partition and 8:16 or 8:17 as removable ones; any other
        // device number has no sysfs entry unless a test adds one.
        make_disk("sdb", "8:16", "8:17", 1);
    }

    void TearDown() override { fs::remove_all(root); }

    // Lays out one disk as sysfs does: the disk folder holds its removable flag, the partition
    // folder name+"1" sits inside it with a partition file, and dev/block gets one link per
    // major:minor number to each folder. Because a partition's folder lies inside its disk's, the
    // tests expect 8:17 (sdb1) to count as removable by sdb's flag.
    void make_disk(const std::string& name, const std::string& disk, const std::string& part,
                   int removable) {
        const fs::path dir = sysfs / "devices/pci0/block" / name;
        fs::create_directories(dir / (name + "1"));
        // The flag is a number followed by a newline, "0\n" or "1\n", like the kernel's own files.
        std::ofstream(dir / "removable") << removable << "\n";
        std::ofstream(dir / (name + "1") / "partition") << "1\n";
        // create_directories succeeds when the folder already exists, so the second disk reuses
        // it.
        fs::create_directories(sysfs / "dev/block");
        // The throwing overload fails if the link already exists, so each device number may be
        // linked only once per test.
        fs::create_directory_symlink(dir, sysfs / "dev/block" / disk);
        fs::create_directory_symlink(dir / (name + "1"), sysfs / "dev/block" / part);
    }

    // Lines of "device mount-point"; the map is taken anew.
    void mount_table(const std::vector<std::pair<std::string, std::string>>& mounts) {
        rewrite_table(mounts);
        // Configuring puts the host on these two paths; later tests change only the table through
        // rewrite_table and still expect the host to see the change.
        linux_host_configure((root / "mountinfo").string(), sysfs.string());
    }

    // The mount table changes under a map already taken.
    void rewrite_table(const std::vector<std::pair<std::string, std::string>>& mounts) {
        // Opening an ofstream truncates, so each call replaces the whole table, and an empty list
        // leaves an empty file, not a missing one.
        std::ofstream out(root / "mountinfo");
        // Each line follows the kernel's mountinfo layout: mount id, parent id, major:minor, root
        // within the file system, mount point, options, an optional field, the "-" separator,
        // type, source and super options. Ids count up from 20 so lines stay distinct; every field
        // but the id, the device and the mount point is the same on every line.
        int id = 20;
        for (const auto& [device, mount_point] : mounts) {
            out << id++ << " 1 " << device << " / " << mount_point
                << " rw,relatime shared:1 - ext4 /dev/x rw\n";
        }
    }

    // Renders the map in its own order as "letter mount-point kind", e.g. 'E', "/mnt/usb" and
    // removable give "E /mnt/usb removable", so a whole map compares as one vector.
    std::vector<std::string> described() {
        std::vector<std::string> out;
        for (const LinuxDrive& d : linux_drive_map()) {
            out.push_back(std::string(1, d.letter) + " " + d.mount_point +
                          (d.removable ? " removable" : " fixed"));
        }
        return out;
    }
};

TEST_F(LinuxDriveMap, MapsAutomountAndBlockMountsInSortedOrder) {
    // Of seven mounts only five get letters, since "/" and "/proc" get none. The rest are lettered
    // from D: in sorted mount-point order, "/data" < "/media/…" < "/mnt/usb" < "/run/…" <
    // "/srv/whole", whatever their order in the table. The two 0:5x devices have no sysfs entry
    // but sit under /media and /run/media and come out removable; "\040" is mountinfo's octal
    // escape for a space and comes out decoded.
    mount_table({{"8:1", "/"},
                 {"0:21", "/proc"},
                 {"0:50", "/run/media/ann/CARD"},
                 {"8:1", "/data"},
                 {"8:17", "/mnt/usb"},
                 {"0:51", "/media/ann/my\\040stick"},
                 {"8:16", "/srv/whole"}});
    EXPECT_EQ(described(),
              (std::vector<std::string>{"D /data fixed", "E /media/ann/my stick removable",
                                        "F /mnt/usb removable", "G /run/media/ann/CARD removable",
                                        "H /srv/whole removable"}));
    // Bit n stands for letter 'A' + n: C: is bit 2 and D: to H: are bits 3 to 7, so the mask is
    // 0x04 | 0xF8 = 0xFC.
    EXPECT_EQ(host_logical_drives(), (1U << 2) | (0x1FU << 3));
    // C: has no mount here, D: is the fixed partition 8:1 and I: lies past the last mapped letter,
    // so only E: reports removable.
    EXPECT_FALSE(host_drive_is_removable("C:"));
    EXPECT_FALSE(host_drive_is_removable("D:"));
    EXPECT_TRUE(host_drive_is_removable("E:"));
    EXPECT_FALSE(host_drive_is_removable("I:"));
}

TEST_F(LinuxDriveMap, LaterMountOnTheSamePointWins) {
    // Both lines name /mnt/a; the map keeps one drive, with the kind of 8:17, the line written
    // last.
    mount_table({{"8:1", "/mnt/a"}, {"8:17", "/mnt/a"}});
    EXPECT_EQ(described(), (std::vector<std::string>{"D /mnt/a removable"}));
}

TEST_F(LinuxDriveMap, KeepsAtMostTwentyThreeDrives) {
    std::vector<std::pair<std::string, std::string>> mounts;
    // Thirty removable mounts against the letters D: to Z:, 26 - 3 = 23 of them, so the seven last
    // in sorted order are dropped. Suffixes run from 100 to 129 so every name has three digits and
    // string order equals numeric order: m100 gets D: and m122 gets Z:.
    for (int i = 0; i < 30; ++i) {
        mounts.emplace_back("0:9" + std::to_string(i), "/media/u/m" + std::to_string(100 + i));
    }
    mount_table(mounts);
    const auto& drives = linux_drive_map();
    ASSERT_EQ(drives.size(), 23u);
    EXPECT_EQ(drives.front().letter, 'D');
    EXPECT_EQ(drives.front().mount_point, "/media/u/m100");
    EXPECT_EQ(drives.back().letter, 'Z');
    EXPECT_EQ(drives.back().mount_point, "/media/u/m122");
}

TEST_F(LinuxDriveMap, MissingMountTableMapsNothing) {
    // A table path that does not exist gives an empty map rather than an error, and the mask keeps
    // only C:, 1 << 2 = 4.
    linux_host_configure((root / "absent").string(), sysfs.string());
    EXPECT_TRUE(linux_drive_map().empty());
    EXPECT_EQ(host_logical_drives(), 1U << 2);
}

// Fixture "mounts": folders under the test's root, entered in the mount table
// with the device their files really have, so that the host's check that a
// file lies on the drive's own file system holds for them.
class LinuxDriveFiles : public LinuxDriveMap {
   protected:
    std::string device;  // "major:minor" of the folders below

    void SetUp() override {
        // The base SetUp runs first so root exists before it is stat'ed; every drive() folder is
        // made under root, so st_dev of root is the device those folders really have, split by
        // major and minor into the table's form.
        LinuxDriveMap::SetUp();
        struct stat info {};
        ASSERT_EQ(::stat(root.c_str(), &info), 0);
        device = std::to_string(major(info.st_dev)) + ":" + std::to_string(minor(info.st_dev));
        // Their device counts as a removable disk.
        fs::create_directories(sysfs / "dev/block" / device);
        std::ofstream(sysfs / "dev/block" / device / "removable") << "1\n";
    }

    // Creates a folder under root to stand for a mount point and returns its path; entered in the
    // table with `device`, it passes the host's same-file-system check.
    std::string drive(const std::string& name) {
        fs::create_directories(root / name);
        return (root / name).string();
    }

    // Reads the whole file as bytes; a missing file yields an empty string because the stream
    // simply fails.
    static std::string contents(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // True only when the host opens the path for writing and takes all three bytes; the handle is
    // closed whether or not the write succeeded.
    static bool writes_command(const char* path) {
        const HostFile out = host_open_write(path);
        if (out == kHostNoFile)
            return false;
        const bool ok = host_write(out, "cmd", 3) == 3;
        host_close(out);
        return ok;
    }

    // True when the host opens the path and a read of up to 512 bytes returns zero or more; what
    // was read is not checked.
    static bool reads_reply(const char* path) {
        const HostFile in = host_open_read(path);
        if (in == kHostNoFile)
            return false;
        char buffer[512];
        const bool ok = host_read(in, buffer, sizeof buffer) >= 0;
        host_close(in);
        return ok;
    }
};

TEST_F(LinuxDriveFiles, FilesAreReachedThroughTheMountPoint) {
    const fs::path mount = drive("mnt");
    std::string reply(4096, '\0');
    // The file holds 4096 zero bytes with "HELLO" at offset 1024, so after the seek a 2048-byte
    // read is served in full (3072 bytes remain), and the buffer reads as the C string "HELLO"
    // because byte 1029 is zero.
    reply.replace(1024, 5, "HELLO");
    std::ofstream(mount / "K-PORTAL.DMP", std::ios::binary) << reply;
    mount_table({{device, mount.string()}});

    // Host paths carry a drive letter and backslashes; D: is the only drive here and stands for
    // `mount`.
    const HostFile in = host_open_read("D:\\K-PORTAL.DMP");
    ASSERT_NE(in, kHostNoFile);
    ASSERT_TRUE(host_seek(in, 1024));
    char buffer[2048] = {};
    EXPECT_EQ(host_read(in, buffer, sizeof buffer), 2048);
    EXPECT_STREQ(buffer, "HELLO");
    host_close(in);

    EXPECT_TRUE(writes_command("D:\\CMD.CMD"));
    EXPECT_EQ(contents(mount / "CMD.CMD"), "cmd");
    EXPECT_TRUE(writes_command("D:\\CMD.CMD"));  // truncated, not appended to
    EXPECT_EQ(contents(mount / "CMD.CMD"), "cmd");

    // E: is not mapped and ABSENT does not exist, so both give kHostNoFile instead of creating
    // anything.
    EXPECT_EQ(host_open_read("E:\\K-PORTAL.DMP"), kHostNoFile);
    EXPECT_EQ(host_open_read("D:\\ABSENT"), kHostNoFile);
}

// What a hostile or broken drive can hold where a device file should be.
struct PlantedCase {
    // Used as the gtest name of each instance, and compared with "DeviceNode" to skip that case
    // without root.
    const char* name;
    // Puts something in place of both K-PORTAL.DMP and CMD.CMD inside the drive folder, since
    // reads_reply opens the first and writes_command the second; `outside` is a host folder the
    // plant may point at.
    void (*plant)(const fs::path& drive, const fs::path& outside);
};

class PlantedFile : public LinuxDriveFiles, public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedFile, IsNeitherUsedNorFollowedNorWaitedFor) {
    const fs::path mount = drive("mnt");
    // Host folder on the same device as the drive but outside its mount point, standing for files
    // the drive must never reach.
    const fs::path outside = root / "host";
    fs::create_directories(outside);
    // 4096 bytes of 'S'; the check at the end shows no write went through a link to it.
    std::ofstream(outside / "secret", std::ios::binary) << std::string(4096, 'S');
    fs::create_directories(outside / "dir");
    mount_table({{device, mount.string()}});
    // Making a character device node needs privileges an unprivileged user lacks, so that case is
    // skipped rather than failed.
    if (std::string(GetParam().name) == "DeviceNode" && ::geteuid() != 0)
        GTEST_SKIP() << "making a device node needs root";
    GetParam().plant(mount, outside);

    ::alarm(10);  // a FIFO that blocked the open would hang here: fail instead
    // An open of a FIFO waits until its other end is opened, for reading and for writing alike, so
    // these two calls are where a host that opened the FIFO would stop until the alarm's signal
    // ends the process.
    EXPECT_FALSE(reads_reply("D:\\K-PORTAL.DMP"));
    EXPECT_FALSE(writes_command("D:\\CMD.CMD"));
    ::alarm(0);
    // The three checks match the plants: a link to secret must leave it unchanged, a dangling link
    // must not create its target, and a link to dir must not leave a file inside it.
    EXPECT_EQ(contents(outside / "secret"), std::string(4096, 'S'));
    EXPECT_FALSE(fs::exists(outside / "created"));
    EXPECT_TRUE(fs::is_empty(outside / "dir"));
}

// gtest accepts only letters, digits and underscores in parameter names, which every case name
// here keeps.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedFile,
    ::testing::Values(
        PlantedCase{"SymlinkToHostFile",
                    [](const fs::path& d, const fs::path& o) {
                        fs::create_symlink(o / "secret", d / "K-PORTAL.DMP");
                        fs::create_symlink(o / "secret", d / "CMD.CMD");
                    }},
        PlantedCase{"DanglingSymlinkOutside",
                    [](const fs::path& d, const fs::path& o) {
                        fs::create_symlink(o / "created", d / "K-PORTAL.DMP");
                        fs::create_symlink(o / "created", d / "CMD.CMD");
                    }},
        PlantedCase{"SymlinkToDirectory",
                    [](const fs::path& d, const fs::path& o) {
                        fs::create_directory_symlink(o / "dir", d / "K-PORTAL.DMP");
                        fs::create_directory_symlink(o / "dir", d / "CMD.CMD");
                    }},
        PlantedCase{"Fifo",
                    [](const fs::path& d, const fs::path&) {
                        // Nothing ever opens the other end, so a plain open of either FIFO would
                        // block.
                        ASSERT_EQ(::mkfifo((d / "K-PORTAL.DMP").c_str(), 0666), 0);
                        ASSERT_EQ(::mkfifo((d / "CMD.CMD").c_str(), 0666), 0);
                    }},
        PlantedCase{"Directory",
                    [](const fs::path& d, const fs::path&) {
                        fs::create_directories(d / "K-PORTAL.DMP");
                        fs::create_directories(d / "CMD.CMD");
                    }},
        PlantedCase{"DeviceNode",
                    [](const fs::path& d, const fs::path&) {
                        const dev_t null_device = makedev(1, 3);
                        ASSERT_EQ(
                            ::mknod((d / "K-PORTAL.DMP").c_str(), S_IFCHR | 0666, null_device), 0);
                        ASSERT_EQ(::mknod((d / "CMD.CMD").c_str(), S_IFCHR | 0666, null_device), 0);
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinuxDriveFiles, PathsLeavingTheRootAreRefused) {
    const fs::path mount = drive("mnt");
    // A file one level above the mount folder, the one each escape below would reach if ".." were
    // followed.
    std::ofstream(root / "K-PORTAL.DMP") << "outside";
    mount_table({{device, mount.string()}});
    // Backslash and forward-slash parent steps, the parent itself, the mount folder with no file
    // name, and a drive-relative name with no separator; each must fail for both reading and
    // writing.
    for (const char* path :
         {"D:\\..\\K-PORTAL.DMP", "D:\\../K-PORTAL.DMP", "D:\\..", "D:\\", "D:K-PORTAL.DMP"}) {
        EXPECT_EQ(host_open_read(path), kHostNoFile) << path;
        EXPECT_FALSE(writes_command(path)) << path;
    }
    // The outside file keeps its content, so no write reached it by any of the paths.
    EXPECT_EQ(contents(root / "K-PORTAL.DMP"), "outside");
}

TEST_F(LinuxDriveFiles, AFolderThatIsNotTheMountsFileSystemIsRefused) {
    // The table names the folder, but its files are on another device: what
    // a directory looks like once its file system has been unmounted.
    const fs::path mount = drive("mnt");
    // A sysfs entry for 0:999 with no removable file; the test still expects the mount on it to
    // become a drive.
    fs::create_directories(sysfs / "dev/block/0:999");
    // Sorted, root/media-like comes before root/mnt, so media-like is D: and the fixture's own
    // folder is E:.
    mount_table({{"0:999", (root / "media-like").string()}, {device, mount.string()}});
    // Made on root's device, not on 0:999, which is why D:'s files fail the device check.
    fs::create_directories(root / "media-like");
    // Both are drives; D: is the one whose device does not match.
    ASSERT_EQ(linux_drive_map().size(), 2u);
    EXPECT_FALSE(writes_command("D:\\CMD.CMD"));
    EXPECT_FALSE(fs::exists(root / "media-like" / "CMD.CMD"));
    // E:'s folder is on the device its line names, so writing there still works.
    EXPECT_TRUE(writes_command("E:\\CMD.CMD"));
}

TEST_F(LinuxDriveFiles, VanishedMountFailsAndNothingIsCreatedInItsFolder) {
    const std::string cart = drive("CART");
    mount_table({{device, cart}});
    ASSERT_TRUE(writes_command("D:\\CMD.CMD"));
    // The first write showed the drive works; removing the file lets the last check pass only if
    // the later attempts created nothing.
    fs::remove(fs::path(cart) / "CMD.CMD");
    rewrite_table({});  // unmounted; its folder is left behind
    // No configure follows the rewrite, so the failure shows D: stops working once the table drops
    // its line, even though the folder remains.
    EXPECT_FALSE(writes_command("D:\\CMD.CMD"));
    EXPECT_FALSE(reads_reply("D:\\CMD.CMD"));
    EXPECT_FALSE(fs::exists(fs::path(cart) / "CMD.CMD"));
}

TEST_F(LinuxDriveFiles, TheDeviceBackUnderANewNameKeepsItsLetter) {
    const std::string cart = drive("CART");
    const std::string stick = drive("STICK");
    const std::string zzz = drive("ZZZ");
    // "CARTBOOT" < "CARTBOOU" < "STICK" < "ZZZ", so among the new mounts below CARTBOOT sorts
    // first.
    const std::string boot = drive("CARTBOOT");
    const std::string later = drive("CARTBOOU");
    std::ofstream(fs::path(stick) / "own.txt") << "mine";
    // Every folder shares one device number, so the lines differ only by mount point; CART sorts
    // before STICK and gets D:.
    mount_table({{device, cart}, {device, stick}});
    ASSERT_EQ(described(),
              (std::vector<std::string>{"D " + cart + " removable", "E " + stick + " removable"}));

    // The device leaves; the other stick stays. Until something new is
    // mounted, D: stands for nothing and the stick never takes its place.
    rewrite_table({{device, stick}});
    EXPECT_FALSE(writes_command("D:\\CMD.CMD"));
    // Two mounts appear; D: goes to the first in sorted order.
    rewrite_table({{device, zzz}, {device, stick}, {device, later}, {device, boot}});
    // The vacant D: goes to CARTBOOT while STICK keeps E:, as the map entries below confirm.
    EXPECT_TRUE(writes_command("D:\\CMD.CMD"));
    EXPECT_TRUE(fs::exists(fs::path(boot) / "CMD.CMD"));
    EXPECT_EQ(linux_drive_map()[0].mount_point, boot);
    EXPECT_EQ(linux_drive_map()[1].mount_point, stick);
    EXPECT_TRUE(writes_command("E:\\CMD.CMD"));  // E: is still the stick

    // It moves again, back to where it first was: the letter follows.
    fs::remove(fs::path(boot) / "CMD.CMD");
    // CARTBOOT, CARTBOOU and ZZZ vanish and CART returns; D: follows it back, and the mask (1 <<
    // 2) | (0x3 << 3) = 4 | 24 = 28 shows only C:, D: and E: remain.
    rewrite_table({{device, stick}, {device, cart}});
    EXPECT_TRUE(writes_command("D:\\CMD.CMD"));
    EXPECT_TRUE(fs::exists(fs::path(cart) / "CMD.CMD"));
    EXPECT_FALSE(fs::exists(fs::path(boot) / "CMD.CMD"));
    EXPECT_FALSE(fs::exists(fs::path(later) / "CMD.CMD"));
    EXPECT_FALSE(fs::exists(fs::path(zzz) / "CMD.CMD"));
    EXPECT_EQ(host_logical_drives(), (1U << 2) | (0x3U << 3));
}

// A program that runs for long (cartrw gui) sees drives come and go through
// host_logical_drives, as it does on Windows.
TEST_F(LinuxDriveFiles, TheDriveMaskFollowsMountsAndLettersStay) {
    const std::string cart = drive("CART");
    const std::string stick = drive("STICK");
    const std::string back = drive("CART1");
    const std::string data = drive("data");
    // Masks below are sums of C: = 4, D: = 8, E: = 16 and F: = 32.
    mount_table({{device, cart}});
    EXPECT_EQ(host_logical_drives(), (1U << 2) | (1U << 3));
    rewrite_table({{device, cart}, {device, stick}});  // plugged in: the next letter
    EXPECT_EQ(host_logical_drives(), (1U << 2) | (1U << 3) | (1U << 4));
    EXPECT_TRUE(writes_command("E:\\CMD.CMD"));
    EXPECT_TRUE(fs::exists(fs::path(stick) / "CMD.CMD"));
    rewrite_table({{device, stick}});  // unplugged: its letter is gone
    // D: drops out but the stick keeps E:, giving 4 | 16 = 20; letters do not shift down.
    EXPECT_EQ(host_logical_drives(), (1U << 2) | (1U << 4));
    rewrite_table({{device, stick}, {device, back}});  // back under another name
    // CART1 fills the vacant D: instead of taking a new letter, giving 28 again.
    EXPECT_EQ(host_logical_drives(), (1U << 2) | (1U << 3) | (1U << 4));
    EXPECT_TRUE(writes_command("D:\\CMD.CMD"));
    EXPECT_TRUE(fs::exists(fs::path(back) / "CMD.CMD"));
    // 8:1 is sda1 from SetUp, not removable, and takes the next free letter F:, giving 4 | 56 =
    // 60.
    rewrite_table({{device, stick}, {device, back}, {"8:1", data}});  // a fixed disk: F:
    EXPECT_EQ(host_logical_drives(), (1U << 2) | (0x7U << 3));
    // The map lists by letter, not by the order of lines in the table.
    EXPECT_EQ(described(),
              (std::vector<std::string>{"D " + back + " removable", "E " + stick + " removable",
                                        "F " + data + " fixed"}));
}

TEST_F(LinuxDriveFiles, ANewFixedMountNeverTakesAVanishedLetter) {
    const std::string cart = drive("CART");
    const std::string fixed = drive("FIXED");
    mount_table({{device, cart}});
    ASSERT_EQ(described(), (std::vector<std::string>{"D " + cart + " removable"}));
    // "FIXED" appears on a disk that is not removable, outside the automount
    // roots (the fixture folders' device now says so).
    std::ofstream(sysfs / "dev/block" / device / "removable") << "0\n";
    rewrite_table({{device, fixed}});
    // The new fixed mount must not inherit the D: left by the removable CART, so the write fails
    // and FIXED stays empty.
    EXPECT_FALSE(writes_command("D:\\CMD.CMD"));
    EXPECT_FALSE(fs::exists(fs::path(fixed) / "CMD.CMD"));
}

TEST_F(LinuxDriveFiles, AFixedDriveNeverMoves) {
    const std::string data = drive("data");
    const std::string fresh = drive("fresh");
    fs::create_directories(sysfs / "dev/block/8:1");  // the fixture's fixed partition
    // 8:1 resolves to sda1 with sda's flag 0, so data becomes a fixed D:.
    mount_table({{"8:1", data}});
    ASSERT_EQ(described(), (std::vector<std::string>{"D " + data + " fixed"}));
    // The fixed drive vanishes and a removable one appears; D: is not handed to it, so writing
    // there fails and fresh stays empty.
    rewrite_table({{device, fresh}});
    EXPECT_FALSE(writes_command("D:\\CMD.CMD"));
    EXPECT_FALSE(fs::exists(fs::path(fresh) / "CMD.CMD"));
}

}  // namespace
