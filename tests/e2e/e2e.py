#!/usr/bin/env python3
"""End-to-end scenarios: the shipped cartfw (Linux) or cartfw.exe (under Wine)
against cartfw-emu mounted as a real FUSE drive, through real system calls.

Each scenario runs in a private mount namespace, where a tmpfs covers /media
so that the machine's own /media is untouched, and the emulator is mounted at
/media/cartfw. Some scenarios add drives of their own (tmpfs mounts under
/media holding crafted files: FIFOs, links, hostile identities) or a device
that moves to a new mount when it reboots. Under Wine every emulated device
reports its command file as empty, as some devices do (Wine's SetEndOfFile
writes to an empty file). In every scenario the emulator must have seen no
stray write (a command-file write that is not whole sectors). The tool runs
with standard input closed. Its transcript must
equal the reviewed one in expected/ (for Wine: after CR LF -> LF, which is how
the C runtime's text mode writes a line feed and looks the same on a console).

Usage: e2e.py --platform native|wine --build DIR --scenario NAME [--write-expected]
A failing scenario keeps its transcripts and the emulator's log in
DIR/e2e/<platform>/<scenario>/ and prints that path.
"""
import argparse
import json
import os
import pty
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
MOUNT = "/media/cartfw"
RUN_TIMEOUT = 180  # seconds; a whole update sleeps 12 s
NOBODY = 65534     # the ordinary user of the ordinary-user scenario


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def in_private_namespace():
    return os.environ.get("CARTFW_E2E_NS") == "1"


def reexec_in_namespace():
    if not os.path.exists("/dev/fuse"):
        sys.exit("e2e: /dev/fuse is missing: FUSE is needed for the end-to-end tests")
    if shutil.which("unshare") is None or shutil.which("fusermount3") is None:
        sys.exit("e2e: unshare and fusermount3 are needed (util-linux, fuse3)")
    env = dict(os.environ, CARTFW_E2E_NS="1")
    cmd = ["unshare", "--mount", "--propagation", "private", sys.executable] + sys.argv
    sys.exit(subprocess.call(cmd, env=env))


def wait_mounted(point=MOUNT):
    for _ in range(100):
        if os.path.exists(os.path.join(point, "K-PORTAL.DMP")):
            return
        time.sleep(0.05)
    raise Failure("cartfw-emu did not mount at " + point)


def wait_unmounted():
    for _ in range(100):
        if not os.path.ismount(MOUNT):
            return
        time.sleep(0.05)


class Drive:
    """cartfw-emu mounted at MOUNT for the length of a with-block, started in
    the folder `cwd` (the state and log paths are taken from there). In the
    `foreground` it can also be unplugged: the process gone, then the mount,
    as a pulled cable leaves a drive."""

    def __init__(self, ctx, *options, cwd=None, foreground=False):
        self.ctx = ctx
        self.options = list(options)
        self.cwd = cwd
        self.process = None
        self.foreground = foreground

    def __enter__(self):
        os.makedirs(MOUNT, exist_ok=True)
        cmd = [self.ctx.emu, "--state=" + self.ctx.state, "--log=" + self.ctx.log] + self.options
        cmd += self.ctx.emu_drive_options() + [MOUNT]
        if self.foreground:
            self.process = subprocess.Popen(cmd[:1] + ["-f"] + cmd[1:], cwd=self.cwd,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        else:
            subprocess.run(cmd, check=True, cwd=self.cwd)
        wait_mounted()
        return self

    def unplug(self):
        self.process.kill()
        self.process.wait()
        subprocess.run(["umount", "-l", MOUNT], check=False)
        wait_unmounted()

    def __exit__(self, *exc):
        subprocess.run(["fusermount3", "-u", MOUNT], check=False)
        if self.process is not None:
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.unplug()
        wait_unmounted()
        return False


class Context:
    def __init__(self, args):
        self.platform = args.platform
        self.build = os.path.abspath(args.build)
        self.scenario = args.scenario
        self.write_expected = args.write_expected
        self.emu = os.path.join(self.build, "emulator", "cartfw-emu")
        self.work = os.path.join(self.build, "e2e", self.platform, self.scenario)
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        # Each scenario's own DAT library, never the user's running the tests.
        os.environ["XDG_DATA_HOME"] = os.path.join(self.work, "user-data")
        self.state = os.path.join(self.work, "device.state")
        self.log = os.path.join(self.work, "emulator.log")
        self.runs = 0
        self.prefix = os.path.join(self.build, "e2e", "wineprefix")
        # What Wine's d:, e:, ... stand for; on Linux the tool maps the mounts itself.
        self.wine_drives = [MOUNT]

    def emu_drive_options(self):
        """What every emulated drive of this platform gets."""
        return ["--empty-command-file"] if self.platform == "wine" else []

    def tool_command(self):
        """The tool's command line and environment."""
        env = dict(os.environ)
        if self.platform == "native":
            return [os.path.join(self.build, "cartfw")], env
        exe = os.environ.get("CARTFW_EXE", os.path.join(self.build, "..", "mingw", "cartfw.exe"))
        check(os.path.exists(exe), "no cartfw.exe at " + exe)
        env.update(WINEPREFIX=self.prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        for letter in "defg":
            self.point_wine_drive(letter, None)
        for letter, target in zip("defg", self.wine_drives):
            self.point_wine_drive(letter, target)
        # A wineserver left from elsewhere (another scenario's mount
        # namespace, a run by hand) would open the drive's files in its own
        # namespace, where the emulator is not mounted: start from none.
        self.stop_wine(env)
        return ["wine", exe], env

    def point_wine_drive(self, letter, target):
        link = os.path.join(self.prefix, "dosdevices", letter + ":")
        if os.path.lexists(link):
            os.remove(link)
        if target is not None:
            os.symlink(target, link)

    def stop_wine(self, env):
        if self.platform == "wine":
            subprocess.run(["wineserver", "-k"], env=env, check=False)
            subprocess.run(["wineserver", "-w"], env=env, check=False)  # gone, not going

    def transcript_path(self):
        return os.path.join(self.work, "transcript-%d.txt" % self.runs)

    def console_text(self, raw):
        text = raw.decode("latin-1")
        return text.replace("\r\n", "\n") if self.platform == "wine" else text

    def run_tool(self, user=None):
        """Runs the tool once; returns its transcript with line ends as a console shows them."""
        self.runs += 1
        cmd, env = self.tool_command()
        if user is not None:
            # The tool as an ordinary user would have it: a copy it may run.
            # (outside the build tree, whose parent folders it may not enter).
            folder = tempfile.mkdtemp(prefix="cartfw-e2e-")
            os.chmod(folder, 0o755)
            shutil.copy(cmd[0], folder)
            cmd = [os.path.join(folder, os.path.basename(cmd[0]))]

        def as_user():
            os.close(0)
            if user is not None:
                os.setgroups([])
                os.setgid(user)
                os.setuid(user)
        with open(self.transcript_path(), "wb") as out:
            result = subprocess.run(cmd, stdin=None,
                                    stdout=out, stderr=subprocess.PIPE, timeout=RUN_TIMEOUT,
                                    env=env, preexec_fn=as_user)
        self.stop_wine(env)
        if user is not None:
            shutil.rmtree(os.path.dirname(cmd[0]), ignore_errors=True)
        check(result.returncode == 0, "exit code %d (standard error: %r)"
              % (result.returncode, result.stderr[-2000:]))
        with open(self.transcript_path(), "rb") as f:
            return self.console_text(f.read())

    def expect(self, transcript, name):
        path = os.path.join(HERE, "expected", name + ".txt")
        if self.write_expected and self.platform == "native":
            with open(path, "w", newline="") as f:
                f.write(transcript)
            return
        with open(path, newline="") as f:
            want = f.read()
        if self.platform == "wine":
            # A CR right before an LF shows the same on a console either way.
            want = want.replace("\r\n", "\n")
        check(transcript == want, "run %d differs from expected/%s.txt:\n--- got\n%r\n--- want\n%r"
              % (self.runs, name, transcript, want))

    def device_state(self):
        state = {}
        with open(self.state) as f:
            for line in f:
                key, _, value = line.strip().partition(" ")
                if key in ("flash", "boot_flag"):
                    state[key] = bytes.fromhex(value)
        return state

    def image(self):
        with open(os.path.join(HERE, "..", "..", "data", "sample", "image.bin"), "rb") as f:
            return f.read()

    def commands(self):
        out = []
        with open(self.log) as f:
            for line in f:
                event = json.loads(line)
                if event["event"] == "command":
                    out.append((event["target"], event["operation"]))
        return out


def full_update(ctx):
    with Drive(ctx, "--revision=302"):
        ctx.expect(ctx.run_tool(), "full_update")
        check(ctx.device_state()["flash"] == ctx.image(), "flash is not the image")
        ctx.expect(ctx.run_tool(), "current_305")
    reboots = ctx.commands().count((0xF0, 0xFF))
    check(reboots == 2, "expected two reboots, saw %d" % reboots)


def bootloader(ctx):
    with Drive(ctx, "--bootloader"):
        ctx.expect(ctx.run_tool(), "bootloader")
    check(ctx.device_state()["flash"] == ctx.image(), "flash is not the image")


def unsupported(ctx):
    with Drive(ctx, "--family=GB"):
        ctx.expect(ctx.run_tool(), "unsupported")
    check(ctx.commands() == [(0xF0, 0x03), (0x03, 0x01)], "GB initialisation: %r" % ctx.commands())


def no_device(ctx):
    ctx.expect(ctx.run_tool(), "no_device")


def never_verify(ctx):
    with Drive(ctx, "--bootloader", "--never-verify=7"):
        ctx.expect(ctx.run_tool(), "never_verify")
    state = ctx.device_state()
    check(state["flash"][:1024] == b"\xff" * 1024, "block 0 was not erased again")
    check(state["boot_flag"] == b"\xff" * 4, "boot flag changed")
    check((0xF0, 0xFF) not in ctx.commands(), "rebooted after a failure")


def vanish_replug(ctx):
    # Gone in the middle of the block loop; plugged back with what it holds.
    with Drive(ctx, "--revision=302", "--vanish-after=60"):
        ctx.expect(ctx.run_tool(), "vanish_first_run")
    check(ctx.device_state()["boot_flag"] == b"BOOT", "boot flag should still say BOOT")
    with Drive(ctx, "--revision=302"):
        ctx.expect(ctx.run_tool(), "vanish_second_run")
        check(ctx.device_state()["flash"] == ctx.image(), "flash is not the image")
        ctx.expect(ctx.run_tool(), "current_305")


def sweep_points(ctx):
    # A handful of the interruption sweep's points through the real drive: the
    # device vanishes at exchange k of a switch-first update (the NES
    # initialisation, the reboot, the checksum right after block 0 is erased,
    # inside the block loop, the final reboot), is plugged back with what it
    # holds, and the tool is run again at most twice.
    for k in (2, 4, 12, 100, 134):
        if os.path.exists(ctx.state):
            os.remove(ctx.state)
        with Drive(ctx, "--revision=302", "--vanish-after=%d" % (k - 1)):
            ctx.run_tool()
        current = False
        for _ in range(3):  # two repair runs, then one to see the result
            with Drive(ctx, "--revision=302"):
                if "Firmware not need update 305\n" in ctx.run_tool():
                    current = True
                    break
        check(current, "exchange %d: not recovered within two runs" % k)
        check(ctx.device_state()["flash"] == ctx.image(), "exchange %d: flash is not the image" % k)


def write_cache(ctx):
    # A drive mounted without sync: each command reaches the device only
    # because the tool makes the write durable.
    with Drive(ctx, "--revision=302", "--write-cache"):
        ctx.expect(ctx.run_tool(), "full_update")
        check(ctx.device_state()["flash"] == ctx.image(), "flash is not the image")
        ctx.expect(ctx.run_tool(), "current_305")


class MovingDevice:
    """The device in foreground cartfw-emu processes that leave their mount
    on every reboot (`leave`: "now", as it takes the reboot command, or
    "close", once the tool has closed the command file); each time, as a
    desktop would, it is mounted again under the next name, half a second
    later."""

    def __init__(self, ctx, names, leave, *options):
        self.ctx = ctx
        self.names = list(names)
        self.options = ["--leave-on-reboot=" + leave] + list(options)
        self.mounts = []
        self.stop = threading.Event()
        self.process = None
        self.error = None

    def start(self, name):
        point = os.path.join("/media", name)
        os.makedirs(point, exist_ok=True)
        cmd = [self.ctx.emu, "-f", "--state=" + self.ctx.state, "--log=" + self.ctx.log]
        cmd += self.options + self.ctx.emu_drive_options() + [point]
        self.process = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_mounted(point)
        self.mounts.append(point)
        return point

    def follow(self):
        try:
            for name in self.names[1:]:
                while self.process.poll() is None:
                    if self.stop.wait(0.05):
                        return
                time.sleep(0.5)
                point = self.start(name)
                if self.ctx.platform == "wine":
                    # Windows gives a volume its letter back.
                    self.ctx.point_wine_drive("d", point)
        except Failure as error:
            self.error = error

    def __enter__(self):
        self.start(self.names[0])
        self.thread = threading.Thread(target=self.follow)
        self.thread.start()
        return self

    def current(self):
        return self.mounts[-1]

    def wait_for_moves(self, count):
        for _ in range(200):
            if len(self.mounts) > count or self.error is not None:
                return
            time.sleep(0.05)
        raise Failure("the device did not come back: %r" % self.mounts)

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()
        subprocess.run(["fusermount3", "-u", self.current()], check=False,
                       stderr=subprocess.DEVNULL)
        self.process.wait(timeout=10)
        return False


def tmpfs_drive(point, files):
    """A removable drive of its own (a tmpfs under /media) holding `files`:
    name -> bytes, or a callable that makes the entry."""
    os.makedirs(point, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "stray", point], check=True)
    for name, content in files.items():
        path = os.path.join(point, name)
        if callable(content):
            content(path)
        else:
            with open(path, "wb") as f:
                f.write(content)


def reply_file(identity):
    data = bytearray(0x8800)
    data[0x8000:0x8000 + len(identity)] = identity
    return bytes(data)


def moving_update(ctx, leave, *options):
    # The device comes back from its reboot under another name, while another
    # removable drive with a file of its own stays mounted. One run updates it.
    stick = "/media/STICK"
    tmpfs_drive(stick, {"own.txt": b"the stick's own file\n"})
    ctx.wine_drives = ["/media/CART", stick]
    with MovingDevice(ctx, ["CART", "CARTBOOT", "CARTAPP"], leave, "--revision=302",
                      *options) as device:
        ctx.expect(ctx.run_tool(), "full_update")
        device.wait_for_moves(2)  # it leaves once more after the final reboot
        check(device.error is None, str(device.error))
        check(device.mounts[:2] == ["/media/CART", "/media/CARTBOOT"],
              "the device did not move: %r" % device.mounts)
        check(ctx.device_state()["flash"] == ctx.image(), "flash is not the image")
        check(sorted(os.listdir(stick)) == ["own.txt"], "the stick was written to: %r"
              % os.listdir(stick))
        check(not os.listdir("/media/CART"), "files created in the folder the device left: %r"
              % os.listdir("/media/CART"))
        ctx.wine_drives = [device.current(), stick]
        ctx.expect(ctx.run_tool(), "current_305")
    reboots = ctx.commands().count((0xF0, 0xFF))
    check(reboots == 2, "expected two reboots, saw %d" % reboots)


def remount(ctx):
    # A device that reboots the moment it takes the command: gone before the
    # tool's flush and close of the command file return.
    moving_update(ctx, "now")


def remount_write_cache(ctx):
    # Through a write-caching drive the reboot reaches the device only with
    # the flush; it leaves once the file is closed.
    moving_update(ctx, "close", "--write-cache")


def fifo_reply(ctx):
    # A stray drive ahead of the device whose reply file is a FIFO: the scan
    # goes on to the device instead of waiting for ever.
    tmpfs_drive("/media/AAA", {"K-PORTAL.DMP": os.mkfifo})
    ctx.wine_drives = ["/media/AAA", MOUNT]
    with Drive(ctx, "--revision=305"):
        ctx.expect(ctx.run_tool(), "current_305")


def refused_command_file(ctx, plant):
    point = "/media/NES"
    tmpfs_drive(point, {"K-PORTAL.DMP": reply_file(b"NES_PCB02_FW302"), "CMD.CMD": plant})
    ctx.wine_drives = [point]
    ctx.expect(ctx.run_tool(), "command_file_refused")


def fifo_command(ctx):
    refused_command_file(ctx, os.mkfifo)


def symlink_command(ctx):
    host_file = os.path.join(ctx.work, "host-file")
    content = b"a file of the host's, not the drive's\n"
    with open(host_file, "wb") as f:
        f.write(content)
    refused_command_file(ctx, lambda path: os.symlink(host_file, path))
    with open(host_file, "rb") as f:
        check(f.read() == content, "the host file was changed through the link")


def symlink_reply(ctx):
    host_file = os.path.join(ctx.work, "host-file")
    with open(host_file, "wb") as f:
        f.write(reply_file(b"HOSTSECRETBYTES!"))
    tmpfs_drive("/media/NES", {"K-PORTAL.DMP": lambda path: os.symlink(host_file, path)})
    ctx.wine_drives = ["/media/NES"]
    transcript = ctx.run_tool()
    check("HOSTSECRET" not in transcript, "host bytes were printed")
    ctx.expect(transcript, "no_device")


def control_identity(ctx):
    # Control sequences in the identity are shown as '?', never sent to the
    # terminal: one after a known tag (so start-up prints it too), one not.
    for n, identity in enumerate((b"NES_PCB02_FW\x1b[2J", b"\x1b]0;owned\x07\x1b[2J\x9b"), 1):
        point = "/media/ID%d" % n
        tmpfs_drive(point, {"K-PORTAL.DMP": reply_file(identity)})
        ctx.wine_drives = [point]
        ctx.expect(ctx.run_tool(), "control_identity_%d" % n)
        subprocess.run(["umount", point], check=True)


def pipe_head(ctx):
    # The output piped into head, which goes away after nine lines, in the
    # middle of the update: the update must go on.
    with Drive(ctx, "--revision=302"):
        cmd, env = ctx.tool_command()
        pipeline = " ".join("'%s'" % part for part in cmd) + " | head -n 9"
        result = subprocess.run(["sh", "-c", pipeline], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, timeout=RUN_TIMEOUT, env=env)
        ctx.stop_wine(env)
        shown = ctx.console_text(result.stdout)
        with open(os.path.join(HERE, "expected", "full_update.txt"), newline="") as f:
            want = "".join(f.read().splitlines(keepends=True)[:9])
        check(shown == want, "head showed %r" % shown)
        check(ctx.device_state()["flash"] == ctx.image(), "the update did not finish")
        ctx.expect(ctx.run_tool(), "current_305")


def sighup(ctx):
    # The tool on a terminal that goes away mid-update (as a dropped SSH
    # session does): the kernel hangs up, sends SIGHUP, later writes fail
    # and the final pause reads end of input.
    with Drive(ctx, "--revision=302"):
        cmd, env = ctx.tool_command()
        pid, master = pty.fork()
        if pid == 0:
            try:
                os.execve(cmd[0], cmd, env)
            finally:
                os._exit(127)
        seen = b""
        deadline = time.time() + RUN_TIMEOUT
        while b"Erase block 0 finished" not in seen and time.time() < deadline:
            try:
                seen += os.read(master, 4096)
            except OSError:
                break
        check(b"Erase block 0 finished" in seen, "never reached block 0: %r" % seen)
        check(b"\x1b[92m" in seen, "no colours on a terminal: %r" % seen)
        os.close(master)  # the terminal goes away
        for _ in range(int(RUN_TIMEOUT / 0.1)):
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                break
            time.sleep(0.1)
        else:
            os.kill(pid, signal.SIGKILL)
            raise Failure("the tool did not end after the hangup")
        check(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0,
              "the tool did not end normally after the hangup (status %#x)" % status)
        check(ctx.device_state()["flash"] == ctx.image(), "the update did not finish")
        ctx.expect(ctx.run_tool(), "current_305")


def ordinary_user(ctx):
    # Not root: a user who owns the drive's files, as a desktop mounts them.
    with Drive(ctx, "--revision=302", "--owner=%d:%d" % (NOBODY, NOBODY)):
        ctx.expect(ctx.run_tool(user=NOBODY), "full_update")
        check(ctx.device_state()["flash"] == ctx.image(), "flash is not the image")
        ctx.expect(ctx.run_tool(user=NOBODY), "current_305")


# cartfw-emu itself, as a user types it: each bad value is refused with exit
# status 2 before anything is mounted.
EMU_BAD_OPTIONS = [
    ("--vanish-after=x", "invalid value 'x' for --vanish-after"),
    ("--vanish-after=-1", "invalid value '-1' for --vanish-after"),
    ("--vanish-after=", "invalid value '' for --vanish-after"),
    ("--unreadable-reply-after=1e3", "invalid value '1e3' for --unreadable-reply-after"),
    ("--never-verify=20", "invalid value '20' for --never-verify (a flash block, 0 to 19)"),
    ("--never-verify=-1", "invalid value '-1' for --never-verify"),
    ("--fail-operation=zz", "invalid value 'zz' for --fail-operation"),
    ("--fail-operation=100", "invalid value '100' for --fail-operation"),
    ("--misc=0x", "invalid value '0x' for --misc"),
    ("--revision=abc", "invalid value 'abc' for --revision (1 to 4 decimal digits)"),
    ("--revision=12345", "invalid value '12345' for --revision"),
    ("--new-revision= 305", "invalid value ' 305' for --new-revision"),
    ("--serial=0011", "bad serial '0011'"),
    ("--family=XYZ", "unknown family 'XYZ'"),
    ("--owner=1", "bad owner '1'"),
    ("--leave-on-reboot=soon", "invalid value 'soon' for --leave-on-reboot (close or now)"),
    ("--read-delay=10001", "invalid value '10001' for --read-delay (milliseconds, 0 to 10000)"),
    ("--no-such-option", "unrecognized option"),
    ("--cartridge=/nonexistent.bin",
     "invalid value '/nonexistent.bin' for --cartridge (a readable regular FILE)"),
    ("--cartridge=/etc@0", "invalid value '/etc@0' for --cartridge (a readable regular FILE)"),
    ("--cartridge=/etc/passwd@0x1G", "for --cartridge (an ADDRESS in decimal or 0x hex, less than"),
    ("--cartridge=/etc/passwd@0xFFFFFFFF",
     "for --cartridge (at most 64 MiB, not reaching past address 2^32)"),
]


def emu_options(ctx):
    os.makedirs(MOUNT, exist_ok=True)

    def emu(*args):
        return subprocess.run([ctx.emu] + list(args), capture_output=True, text=True, timeout=30)
    for option, message in EMU_BAD_OPTIONS:
        result = emu(option, MOUNT)
        check(result.returncode == 2, "%s: exit status %d" % (option, result.returncode))
        check(message in result.stderr, "%s: said %r" % (option, result.stderr))
        check(not os.path.ismount(MOUNT), "%s: mounted anyway" % option)
    # Values at the edges of their ranges are taken (and mount).
    with Drive(ctx, "--never-verify=19", "--fail-operation=0xff", "--misc=0", "--revision=9999",
               "--vanish-after=0", "--unreadable-reply-after=1000000", "--leave-on-reboot=now",
               "--empty-command-file", "--read-delay=10000"):
        check(os.path.ismount(MOUNT), "good values refused")
    result = emu(os.path.join(MOUNT, "missing"))
    check(result.returncode == 1 and "create it first" in result.stderr,
          "a missing mount point: %d %r" % (result.returncode, result.stderr))
    for flag in ("-h", "--help"):
        result = emu(flag)
        check(result.returncode == 0 and result.stdout.startswith("Usage: cartfw-emu"),
              "%s: %d %r" % (flag, result.returncode, result.stdout[:80]))
        lines = result.stdout.splitlines()
        check(all(len(line) <= 80 for line in lines), "help wider than 80 columns")
        # Every option's description starts in the same column.
        columns = {m.end(2) for m in (re.match(r"^( +-\S.*?\S)( {2,})\S", line) for line in lines)
                   if m}
        check(len(columns) == 1, "descriptions start in columns %s" % sorted(columns))
    result = emu("--version")
    check(result.returncode == 0 and
          re.fullmatch(r"cartfw-emu \d+\.\d+\.\d+(\+g[0-9a-f]{12})?\n", result.stdout),
          "--version: %d %r" % (result.returncode, result.stdout))


def emu_stop_signals(ctx):
    # In the foreground, a stop by SIGTERM or SIGINT is a clean stop: exit
    # status 0, the mount gone, the state saved.
    os.makedirs(MOUNT, exist_ok=True)
    for signal_number in (signal.SIGTERM, signal.SIGINT):
        state = os.path.join(ctx.work, "stop-%d.state" % signal_number)
        emu = subprocess.Popen([ctx.emu, "-f", "--revision=302", "--state=" + state, MOUNT],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wait_mounted()
        check(not os.path.exists(state), "state written before anything happened")
        emu.send_signal(signal_number)
        try:
            status = emu.wait(timeout=30)
        except subprocess.TimeoutExpired:
            emu.kill()
            raise Failure("signal %d did not stop it" % signal_number)
        check(status == 0, "signal %d: exit status %d (%r)" % (signal_number, status,
                                                                emu.stderr.read()))
        check(not os.path.ismount(MOUNT), "still mounted after signal %d" % signal_number)
        check(os.path.exists(state), "state not saved on signal %d" % signal_number)


def emu_relative_paths(ctx):
    # The README's example: relative --state and --log, the emulator gone to
    # the background. The device keeps its flash across unmount and mount.
    folder = os.path.join(ctx.work, "started-here")
    os.makedirs(folder)
    ctx.state, ctx.log = "dev.state", "emu.log"
    with Drive(ctx, "--revision=302", cwd=folder):
        ctx.expect(ctx.run_tool(), "full_update")
    with Drive(ctx, "--revision=302", cwd=folder):
        ctx.expect(ctx.run_tool(), "current_305")
    ctx.state = os.path.join(folder, "dev.state")
    check(os.path.exists(ctx.state), "no dev.state in the folder it was started in")
    check(ctx.device_state()["flash"] == ctx.image(), "flash is not the image")
    check(os.path.getsize(os.path.join(folder, "emu.log")) > 0, "no emu.log there")


# ----- cartrw: the cartridge command against cartfw-emu --cartridge

def cartridge_image(size, seed):
    """Test cartridge bytes: a fixed pseudo-random sequence of `size` bytes."""
    import random
    return random.Random(seed).randbytes(size)


def nes_program():
    """32 KiB of NES program at 0x8000: reset code at 0xC000, vectors at 0xFFFA."""
    rom = bytearray(cartridge_image(0x8000, 7))
    code = bytes([0x78, 0xD8, 0xA2, 0xFF, 0x9A, 0xA9, 0x00, 0x8D, 0x00, 0x20,
                  0xAD, 0x02, 0x20, 0x10, 0xFB, 0x4C, 0x0A, 0xC0])
    rom[0x4000:0x4000 + len(code)] = code
    rom[0x7FFA:0x8000] = bytes([0x00, 0xC0, 0x00, 0xC0, 0x00, 0xC0])
    return bytes(rom)


def summary_line(data):
    import hashlib
    import zlib
    return "%d bytes  CRC32 %08x  MD5 %s\nSHA-1   %s\nSHA-256 %s\n" % (
        len(data), zlib.crc32(data), hashlib.md5(data).hexdigest(),
        hashlib.sha1(data).hexdigest(), hashlib.sha256(data).hexdigest())


class Cartridge:
    """cartfw-emu at MOUNT with `family` and a cartridge image file at `address`."""

    def __init__(self, ctx, family, image, address, *options, foreground=False):
        self.path = os.path.join(ctx.work, "cart-%s-%x.bin" % (family, address))
        with open(self.path, "wb") as f:
            f.write(image)
        self.drive = Drive(ctx, "--family=" + family, "--revision=305",
                           "--cartridge=%s@0x%x" % (self.path, address), *options,
                           foreground=foreground)

    def __enter__(self):
        self.drive.__enter__()
        return self

    def __exit__(self, *exc):
        return self.drive.__exit__(*exc)


def cartrw_command(ctx):
    env = dict(os.environ)
    if ctx.platform == "native":
        return [os.path.join(ctx.build, "cartrw")], env
    cmd, env = ctx.tool_command()
    exe = os.path.join(os.path.dirname(cmd[1]), "cartrw.exe")
    check(os.path.exists(exe), "no cartrw.exe at " + exe)
    return ["wine", exe], env


def cartrw(ctx, *args, stdout_pipe=True, stderr_tty=False, cwd=None, timeout=RUN_TIMEOUT,
           environment=None):
    """Runs cartrw; returns (status, standard output bytes, standard error text)."""
    cmd, env = cartrw_command(ctx)
    env.pop("CARTRW_DAT", None)
    env.update(environment or {})
    cwd = cwd or ctx.work
    if stderr_tty:
        master, slave = pty.openpty()
        result = subprocess.run(cmd + list(args), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=slave, timeout=timeout, env=env,
                                cwd=cwd)
        os.close(slave)
        err = b""
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                break
            if not chunk:
                break
            err += chunk
        os.close(master)
    else:
        result = subprocess.run(cmd + list(args), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                timeout=timeout, env=env, cwd=cwd)
        err = result.stderr
    ctx.stop_wine(env)
    return result.returncode, result.stdout, ctx.console_text(err)


def expect_read(ctx, image, image_address, address, length, name):
    out_path = os.path.join(ctx.work, name)
    status, out, err = cartrw(ctx, "read", hex(address), str(length), "-o", name)
    check(status == 0, "%s: exit %d: %r" % (name, status, err))
    with open(out_path, "rb") as f:
        got = f.read()
    want = image[address - image_address:address - image_address + length]
    check(len(want) == length, "test fault: the image does not cover the read")
    check(got == want, "%s: the file is not the cartridge bytes (%d bytes, want %d)"
          % (name, len(got), len(want)))
    check(ctx.console_text(out) == summary_line(want), "%s: summary %r" % (name, out))
    check(not [n for n in os.listdir(ctx.work) if n.endswith(".part")], "a .part file is left")


# (family, image, where the image starts, reads as (address, length, file))
CARTRW_READS = [
    ("NES", nes_program(), 0x8000, [(0x8000, 0x8000, "nes.bin"),
                                    (0x8003, 1001, "nes-unaligned.bin")]),
    ("PCE", cartridge_image(0x40000, 1), 0, [(0, 0x40000, "pce.bin")]),
    ("GB", cartridge_image(0x100000, 2), 0, [(0, 0x100000, "gb.bin"),
                                             (0x4001, 0x3FFF, "gb-bank.bin")]),
    ("N64", cartridge_image(0x200000, 3), 0x10000000, [(0x10000000, 0x200000, "n64.bin")]),
    ("SFC", cartridge_image(0x200000, 4), 0x700000, [(0x7F0000, 0x20000, "sfc-line.bin"),
                                                     (0x7FFC01, 1234, "sfc-unaligned.bin")]),
]


def cartrw_reads(ctx):
    # Every family's read path through the real drive: plain (NES, PCE),
    # positioned (GB, N64), SFC across the 8 MiB line; unaligned too.
    for family, image, at, reads in CARTRW_READS:
        with Cartridge(ctx, family, image, at):
            for address, length, name in reads:
                expect_read(ctx, image, at, address, length, name)
    check((0x0F, 0x04) in ctx.commands(), "no SFC positioning command")


def cartrw_read_wine(ctx):
    nes = nes_program()
    with Cartridge(ctx, "NES", nes, 0x8000):
        expect_read(ctx, nes, 0x8000, 0x8003, 0x7FFD, "nes.bin")


def cmd_writes(ctx):
    count = 0
    with open(ctx.log) as f:
        for line in f:
            event = json.loads(line)
            if event["event"] == "write" and event["file"] == "CMD.CMD":
                count += 1
    return count


def cartrw_write(ctx):
    patch = cartridge_image(3000, 9)
    patch_path = os.path.join(ctx.work, "patch.bin")
    with open(patch_path, "wb") as f:
        f.write(patch)
    nes = nes_program()
    with Cartridge(ctx, "NES", nes, 0x8000):
        status, out, err = cartrw(ctx, "write", "0x9000", "patch.bin")
        check(status == 0, "NES write: exit %d %r" % (status, err))
        check(out == b"3000 bytes written at 0x9000 and verified\n", "NES write: %r" % out)
        expect_read(ctx, nes[:0x1000] + patch + nes[0x1000 + 3000:], 0x8000, 0x8000, 0x8000,
                    "nes-patched.bin")
    with Cartridge(ctx, "PCE", cartridge_image(0x10000, 5), 0):
        status, out, err = cartrw(ctx, "write", "0x100", "patch.bin")
        check(status == 0 and out == b"3000 bytes written at 0x100 and verified\n",
              "PCE write: exit %d %r %r" % (status, out, err))
    with Cartridge(ctx, "GB", cartridge_image(0x8000, 6), 0):
        before = cmd_writes(ctx)
        status, out, err = cartrw(ctx, "write", "0", "patch.bin")
        check(status == 1, "GB write: exit %d" % status)
        check(err == "Init GBX_PCB02_FW305 OK\n"
                     "cartrw: GB cartridges cannot be written from this device\n",
              "GB write: %r" % err)
        check("please init" not in err + out.decode("latin-1"), "the default slot spoke")
        check(cmd_writes(ctx) - before == 2,
              "GB: %d command writes (the two of start-up expected)" % (cmd_writes(ctx) - before))


def cartrw_info_trace(ctx):
    with Cartridge(ctx, "NES", nes_program(), 0x8000, "--misc=2F"):
        status, out, err = cartrw(ctx, "info")
        check(status == 0, "info: exit %d %r" % (status, err))
        check(out.decode() == "Drive:     D: (%s)\nIdentity:  NES_PCB02_FW305\nFamily:    NES\n"
                              "Firmware:  305\nMISC byte: 2F\nIRQ: 1\nVRAM/CS: 0\nMirror: 4H\n"
              % MOUNT, "info: %r" % out)
        status, out, err = cartrw(ctx, "trace")
        check(status == 0, "trace: exit %d %r" % (status, err))
        ctx.expect(out.decode(), "cartrw_trace")


def cartrw_list(ctx):
    second = "/media/cartfw2"
    os.makedirs(second, exist_ok=True)
    subprocess.run([ctx.emu, "--bootloader", "--state=" + os.path.join(ctx.work, "b.state"),
                    "--log=" + os.path.join(ctx.work, "b.log"), second], check=True)
    wait_mounted(second)
    try:
        with Cartridge(ctx, "SFC", cartridge_image(0x1000, 1), 0x8000):
            status, out, err = cartrw(ctx, "list")
            check(status == 0, "list: exit %d %r" % (status, err))
            check(out.decode() == "D:  /media/cartfw  SFC_PCB02_FW305  SFC, firmware 305\n"
                                  "E:  /media/cartfw2  BOOT0301  bootloader\n", "list: %r" % out)
            status, out, err = cartrw(ctx, "--drive=" + second, "info")
            check(status == 0 and out.decode() ==
                  "Drive:     E: (/media/cartfw2)\nIdentity:  BOOT0301\n"
                  "Firmware:  bootloader (run cartfw to finish the update)\n",
                  "info on the second: %d %r %r" % (status, out, err))
            status, out, err = cartrw(ctx, "--drive=" + second, "read", "0", "16", "-o", "x")
            check(status == 1 and "in its bootloader: run cartfw" in err, "read: %r" % err)
            # --drive with list: that drive only.
            status, out, err = cartrw(ctx, "list", "--drive=" + second)
            check(status == 0 and out.decode() == "E:  /media/cartfw2  BOOT0301  bootloader\n",
                  "list --drive: %d %r %r" % (status, out, err))
            # Two devices: the one a read uses is named.
            status, out, err = cartrw(ctx, "read", "0x8000", "16", "-o", "two.bin")
            check(status == 0 and out.decode().startswith("Drive:     D: (/media/cartfw)\n"),
                  "two devices: %d %r %r" % (status, out, err))
    finally:
        subprocess.run(["fusermount3", "-u", second], check=False)
    status, out, err = cartrw(ctx, "list")
    check(status == 1 and err == "cartrw: no device found: looked in the file systems mounted "
          "under /media and /run/media and the removable drives; a device mounted elsewhere is "
          "used with --drive=MOUNT_POINT\n", "no device: %d %r" % (status, err))
    # A device mounted by hand outside /media: not found by the scan, used
    # when --drive names its mount point (by a path with a link in it too).
    elsewhere = os.path.join(ctx.work, "mnt", "cart")
    os.makedirs(elsewhere)
    os.symlink(os.path.join(ctx.work, "mnt"), os.path.join(ctx.work, "link"))
    image = cartridge_image(0x1000, 2)
    with open(os.path.join(ctx.work, "elsewhere.bin"), "wb") as f:
        f.write(image)
    subprocess.run([ctx.emu, "--family=NES", "--revision=305",
                    "--cartridge=%s@0x8000" % os.path.join(ctx.work, "elsewhere.bin"),
                    "--state=" + os.path.join(ctx.work, "m.state"),
                    "--log=" + os.path.join(ctx.work, "m.log"), elsewhere], check=True)
    wait_mounted(elsewhere)
    try:
        status, out, err = cartrw(ctx, "list")
        check(status == 1 and "no device found" in err, "a hand mount was scanned: %r" % out)
        for named in (elsewhere, os.path.join(ctx.work, "link", "cart")):
            status, out, err = cartrw(ctx, "--drive=" + named, "read", "0x8000", "16", "-o", "-")
            check(status == 0 and out == image[:16], "--drive=%s: %d %r" % (named, status, err))
        status, out, err = cartrw(ctx, "--drive=" + elsewhere, "info")
        check(status == 0 and re.match(r"Drive:     [D-Z]: \(%s\)\n" % re.escape(elsewhere),
                                       out.decode()),
              "info on a hand mount: %d %r %r" % (status, out, err))
        # A folder that is no mount point is not a drive, even inside one.
        for folder in (os.path.join(ctx.work, "mnt"), ctx.work):
            status, out, err = cartrw(ctx, "--drive=" + folder, "info")
            check(status == 2 and "is not a drive" in err, "%s: %d %r" % (folder, status, err))
    finally:
        subprocess.run(["fusermount3", "-u", elsewhere], check=False)


def cartrw_files(ctx):
    nes = nes_program()
    existing = os.path.join(ctx.work, "kept.bin")
    with Cartridge(ctx, "NES", nes, 0x8000):
        # An existing file is refused, untouched, and nothing is sent.
        with open(existing, "wb") as f:
            f.write(b"mine")
        writes = cmd_writes(ctx)
        status, out, err = cartrw(ctx, "read", "0x8000", "16", "-o", "kept.bin")
        check(status == 2 and "exists (--force replaces it)" in err, "existing: %r" % err)
        check(open(existing, "rb").read() == b"mine", "the existing file changed")
        check(cmd_writes(ctx) == writes, "a refused read sent commands")
        status, out, err = cartrw(ctx, "--force", "read", "0x8000", "16", "-o", "kept.bin")
        check(status == 0 and open(existing, "rb").read() == nes[:16], "--force: %r" % err)
        # A link at the output name is replaced, not written through.
        target = os.path.join(ctx.work, "target.bin")
        with open(target, "wb") as f:
            f.write(b"target")
        os.symlink(target, os.path.join(ctx.work, "link.bin"))
        status, out, err = cartrw(ctx, "-f", "read", "0x8000", "16", "-o", "link.bin")
        check(status == 0 and open(target, "rb").read() == b"target",
              "the link's target was written")
        # A device node or a folder is never replaced, --force or not.
        for path, said in (("/dev/null", "is not a regular file"), (ctx.work, "is a folder")):
            status, out, err = cartrw(ctx, "-f", "read", "0x8000", "16", "-o", path)
            check(status == 2 and said in err, "%s: %d %r" % (path, status, err))
        check(os.path.exists("/dev/null") and not os.path.isfile("/dev/null"), "/dev/null replaced")
        check(not os.path.exists("/dev/null.part"), "a temporary in /dev")
        # Standard output: the bytes; the summary on standard error.
        status, out, err = cartrw(ctx, "read", "0x8000", "100", "-o", "-")
        check(status == 0 and out == nes[:100], "stdout: %d %r" % (status, err))
        check(err.endswith(summary_line(nes[:100])), "stdout summary: %r" % err)
        # Usage errors: exit 2.
        for args in (["read", "0x8000"], ["read", "12Q", "1", "-o", "x"], ["frob"],
                     ["trace", "0xFF01"], ["--bogus", "info"]):
            status, out, err = cartrw(ctx, *args)
            check(status == 2 and "Try 'cartrw --help'." in err, "%r: %d %r" % (args, status, err))
        # The progress bar: on a terminal only, and only over 64 KiB.
        status, out, err = cartrw(ctx, "read", "0x8000", "0x8000", "-o", "-", stderr_tty=True)
        check(status == 0 and not re.search("\r(?!\n)", err), "a bar for 32 KiB: %r" % err)
    big = cartridge_image(0x400000, 8)
    with Cartridge(ctx, "N64", big, 0x10000000):
        status, out, err = cartrw(ctx, "read", "0x10000000", "4M", "-o", "-", stderr_tty=True)
        check(status == 0 and out == big, "4 MiB to stdout: %d" % status)
        check("\rread" in err and "4.0 MiB / 4.0 MiB" in err and "/s" in err and "left" in err,
              "no progress bar on a terminal: %r" % err)
        status, out, err = cartrw(ctx, "read", "0x10000000", "4M", "-o", "-")
        check(status == 0 and "\r" not in err and "left" not in err, "a bar on a pipe: %r" % err)
        # Interrupted: no file, no .part.
        cmd, env = cartrw_command(ctx)
        process = subprocess.Popen(cmd + ["read", "0x10000000", "1024M", "-o", "huge.bin"],
                                   cwd=ctx.work, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=env)
        part = os.path.join(ctx.work, "huge.bin.part")
        for _ in range(200):
            if os.path.exists(part) and os.path.getsize(part) > 0:
                break
            time.sleep(0.05)
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=60)
        check(process.returncode == 130 and b"read interrupted" in err,
              "interrupted: %d %r" % (process.returncode, err))
        check(not os.path.exists(part) and not os.path.exists(part[:-5]), "a file is left")
    # The drive vanishes in the middle: exit 1, no file.
    with Cartridge(ctx, "N64", big, 0x10000000, "--vanish-after=4"):
        status, out, err = cartrw(ctx, "read", "0x10000000", "4M", "-o", "gone.bin")
        check(status == 1 and "read failed at 0x10100000" in err, "vanished: %d %r" % (status, err))
        check(not [n for n in os.listdir(ctx.work) if n.startswith("gone.bin")], "a file is left")
    status, out, err = cartrw(ctx, "info")
    check(status == 1 and err.startswith("cartrw: no device found: looked in "),
          "no device: %d %r" % (status, err))


# ----- cartrw dump: cartridges made by tests/support/make_cartridge.py

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import make_cartridge  # noqa: E402


def data_read_bytes(ctx):
    """Bytes asked of DUMP.ROM so far, by the emulator's log."""
    total = 0
    with open(ctx.log) as f:
        for line in f:
            event = json.loads(line)
            if event["event"] == "read" and event["file"] == "DUMP.ROM":
                total += event["size"]
    return total


def dump_folder(ctx, name):
    folder = os.path.join(ctx.work, name)
    os.makedirs(folder)
    return folder


# (family, image, where it starts, the file dump names, the size line)
def dump_cases():
    m = make_cartridge
    pce = m.pce(0x60000)
    nes = m.nes(0x4000)
    return [
        ("GB", m.gb(0x40000, "POCKET TEST"), 0, "POCKET TEST.gb", "256 KiB (header)"),
        ("GB", m.gb(0x20000, "COLOR TEST", color=True), 0, "COLOR TEST.gbc", "128 KiB (header)"),
        ("SFC", m.sfc(0x180000, "SUPER TEST"), 0, "SUPER TEST.sfc",
         "1.5 MiB (header: 2 MiB, mirrored tail)"),
        ("SFC", m.sfc(0x200000, "HIGH TEST", "hi"), 0, "HIGH TEST.sfc", "2 MiB (header)"),
        ("N64", m.n64(0x200000, "SIXTY-FOUR TEST", "6105"), 0x10000000, "SIXTY-FOUR TEST.z64",
         "2 MiB (open bus at 2 MiB)"),
        # Two chips, read A A B B B B: written A B, as DAT files list the card.
        ("PCE", pce, 0, "PCE-%08X.pce" % zlib.crc32(pce),
         "384 KiB (two chips, read 256 KiB twice then 128 KiB four times)"),
        ("NES", nes, 0x8000, "NES-%08X.prg" % zlib.crc32(nes), "16 KiB (PRG window halves equal)"),
    ]


def expect_dump(ctx, family, image, at, name, size_line, folder, *options, args=("dump",)):
    with Cartridge(ctx, family, image, at, *options):
        status, out, err = cartrw(ctx, *args, cwd=folder)
    text = ctx.console_text(out)
    check(status == 0, "%s dump: exit %d: %r %r" % (name, status, text, err))
    check(os.listdir(folder) == [name], "%s: the folder holds %r" % (name, os.listdir(folder)))
    with open(os.path.join(folder, name), "rb") as f:
        check(f.read() == image, "%s: the file is not the cartridge" % name)
    check("\nSize:      %s\n" % size_line in text, "%s: no size line in %r" % (name, text))
    check(", BAD" not in text, "%s: a check failed: %r" % (name, text))
    check(text.endswith(summary_line(image) + "File:      %s\n" % name),
          "%s: summary %r" % (name, text))
    return text


def cartrw_dump(ctx):
    # Every family through the real drive: identified, sized, checked, named.
    for i, (family, image, at, name, size_line) in enumerate(dump_cases()):
        text = expect_dump(ctx, family, image, at, name, size_line,
                           dump_folder(ctx, "dump%d" % i))
        if family == "N64":
            check("Boot chip: CIC 6105/7105 (boot code CRC32 0x98BC2C86)\n" in text and
                  "Check:     CRC pair (CIC 6105/7105): stored " in text, "N64 check: %r" % text)

    # A US card: its data lines reversed, every byte reads bit-reversed in this
    # slot; the file is the card as DAT files list it.
    card = bytearray(make_cartridge.pce(0x40000))
    card[0x1FFE:0x2000] = b"\x00\xe0"  # reset at 0xE000, in the card's first page
    card = bytes(card)
    text = expect_dump(ctx, "PCE", card, 0, "PCE-%08X.pce" % zlib.crc32(card),
                       "256 KiB (repeats above 256 KiB)", dump_folder(ctx, "us"), "--us-card")
    check("Wiring:    US card: data lines in reverse bit order (reset vector 0x0700 reads 0xE000 "
          "reversed)\n" in text and
          "Format:    US card: each byte's bits reversed back, as DAT files list it\n" in text,
          "US card: %r" % text)


def cartrw_dump_faults(ctx):
    m = make_cartridge
    # A body byte changed after the checksums were set: exit 3, the file kept.
    sfc = bytearray(m.sfc(0x100000, "DAMAGED"))
    sfc[0x54321] ^= 0x20
    folder = dump_folder(ctx, "body")
    with Cartridge(ctx, "SFC", bytes(sfc), 0):
        status, out, err = cartrw(ctx, "dump", cwd=folder)
    check(status == 3, "damaged body: exit %d %r" % (status, err))
    check("clean the contacts and dump again" in err, "damaged body: %r" % err)
    with open(os.path.join(folder, "DAMAGED.sfc"), "rb") as f:
        check(f.read() == bytes(sfc), "damaged body: the file is not what was read")

    # A damaged GB header: exit 1, no file, and no long read reached the device.
    gb = bytearray(m.gb(0x100000, "HEADER"))
    gb[0x147] ^= 0x01
    folder = dump_folder(ctx, "header")
    before = data_read_bytes(ctx)
    with Cartridge(ctx, "GB", bytes(gb), 0):
        status, out, err = cartrw(ctx, "dump", cwd=folder)
    check(status == 1 and "reseat the cartridge" in err, "damaged header: %d %r" % (status, err))
    check(os.listdir(folder) == [], "damaged header: left %r" % os.listdir(folder))
    read = data_read_bytes(ctx) - before
    check(0 < read <= 4096, "damaged header: %d data bytes read (the header only expected)" % read)

    # A dirty contact with two passes: exit 1, no file, no .part.
    folder = dump_folder(ctx, "flaky")
    with Cartridge(ctx, "GB", m.gb(0x100000, "FLAKY"), 0, "--flaky=300000"):
        status, out, err = cartrw(ctx, "dump", "--passes=2", cwd=folder)
    check(status == 1 and "pass 2 differs from pass 1" in err, "flaky: %d %r" % (status, err))
    check(os.listdir(folder) == [], "flaky: left %r" % os.listdir(folder))

    # A title that would leave the folder: the file is in the current folder.
    # The control bytes are no title text: U+FFFD on the terminal, '_' in the name.
    hostile = m.sfc(0x100000, "../../x/\x1b]0;t\x07")
    folder = dump_folder(ctx, "hostile")
    text = expect_dump(ctx, "SFC", hostile, 0, "_._.._x__]0;t_.sfc", "1 MiB (header)", folder)
    check("\x1b" not in text and "\x07" not in text, "control bytes reached the terminal")
    check(not os.path.exists(os.path.join(ctx.work, "..", "x")), "a folder outside was used")


def pce_with_text(size, marks):
    card = bytearray(make_cartridge.pce(size))
    for at, text in marks:
        card[at:at + len(text)] = text
    return bytes(card)


def cartrw_dump_boards(ctx):
    # Boards whose bytes break the plain rules, through the real drive, each
    # read twice: the file is the ROM as DAT files list it.
    cases = [
        # A title one character longer than its field, into the map byte.
        ("SFC", make_cartridge.sfc(0x100000, "CONTRA3 THE ALIEN WARS"), [],
         "CONTRA3 THE ALIEN WARS.sfc", "1 MiB (header)"),
        # RAM in the card's space: the ROM alone.
        ("PCE", pce_with_text(0x40000, [(0x3FFB6, b"PC Engine CD-ROM SYSTEM"),
                                        (0x29D1, b"VER. 3.")]), ["--board=system-card"],
         "Super System Card 3.0 (Japan).pce",
         "256 KiB (Super System Card 3.0 (Japan): its ROM, without its RAM)"),
        ("PCE", pce_with_text(0x80000, [(0x1F26, b"POPULOUS")]), ["--board=populous"],
         "Populous.pce", "512 KiB (Populous: its ROM, without its RAM)"),
        # 2.5 MiB behind the Street Fighter II mapper, bank by bank.
        ("PCE", make_cartridge.pce(0x280000), ["--board=sf2"], None,
         "2.5 MiB (Street Fighter II mapper: 512 KiB, then banks 0-3 read at 0x80000)"),
    ]
    for i, (family, image, options, name, size_line) in enumerate(cases):
        expect_dump(ctx, family, image, 0, name or "PCE-%08X.pce" % zlib.crc32(image), size_line,
                    dump_folder(ctx, "board%d" % i), *options, args=("dump", "--passes=2"))


def cartrw_destination(ctx):
    m = make_cartridge
    image = m.gb(0x40000, "DESTINATION")
    # Where the file cannot go is found before the long read: the emulator's
    # log shows the header read only.
    cases = [
        (["dump", "-o", "nosuch/dir/x.gb"], 1,
         "cartrw: cannot create 'nosuch/dir/x.gb': No such file or directory\n"),
    ]
    # A small disk (tmpfs) without room for the ROM.
    small = os.path.join(ctx.work, "small")
    os.makedirs(small)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", small], check=True)
    try:
        cases.append((["dump", "-o", small], 1,
                      "cartrw: no room for '%s/DESTINATION.gb': it needs 256.0 KiB, the disk has "
                      "64.0 KiB free (No space left on device)\n" % small))
        readonly = os.path.join(ctx.work, "readonly")
        os.makedirs(readonly)
        os.chmod(readonly, 0o555)
        if os.geteuid() != 0:  # root writes anywhere
            cases.append((["dump", "-o", readonly], 1,
                          "cartrw: cannot create '%s/DESTINATION.gb': Permission denied\n"
                          % readonly))
        with Cartridge(ctx, "GB", image, 0):
            for args, want_status, said in cases:
                before = data_read_bytes(ctx)
                status, out, err = cartrw(ctx, *args)
                check(status == want_status and err.endswith(said),
                      "%r: %d %r" % (args, status, err))
                read = data_read_bytes(ctx) - before
                check(0 < read <= 4096, "%r: %d data bytes read (the header only)" % (args, read))
            check(os.listdir(small) == [], "the small disk holds %r" % os.listdir(small))
            # A full output: standard output on /dev/full. The output is named,
            # not the read.
            cmd, env = cartrw_command(ctx)
            with open("/dev/full", "wb") as full:
                result = subprocess.run(cmd + ["read", "0", "0x40000", "-o", "-"], stdout=full,
                                        stderr=subprocess.PIPE, cwd=ctx.work, env=env,
                                        timeout=RUN_TIMEOUT)
            check(result.returncode == 1 and result.stderr.endswith(
                  b"\ncartrw: cannot write standard output: No space left on device\n"),
                  "/dev/full: %d %r" % (result.returncode, result.stderr))
            # -o naming a folder: the file goes there, under the name a dump
            # without -o chooses.
            folder = dump_folder(ctx, "into")
            status, out, err = cartrw(ctx, "dump", "-o", "into")
            check(status == 0 and os.listdir(folder) == ["DESTINATION.gb"],
                  "-o folder: %d %r %r" % (status, err, os.listdir(folder)))
            check(open(os.path.join(folder, "DESTINATION.gb"), "rb").read() == image,
                  "-o folder: the file is not the cartridge")
            # The same dump again: the same bytes, nothing written, exit 0.
            status, out, err = cartrw(ctx, "dump", "-o", "into")
            check(status == 0 and "File:      into/DESTINATION.gb (there already with the same "
                  "bytes: kept as it is)\n" in ctx.console_text(out),
                  "again: %d %r %r" % (status, out, err))
            # Other bytes there: refused with 2, the file kept.
            with open(os.path.join(folder, "DESTINATION.gb"), "wb") as f:
                f.write(b"other")
            status, out, err = cartrw(ctx, "dump", "-o", "into")
            check(status == 2 and "exists with other bytes" in err, "other: %d %r" % (status, err))
            check(open(os.path.join(folder, "DESTINATION.gb"), "rb").read() == b"other",
                  "other: the file was replaced")
            check(os.listdir(folder) == ["DESTINATION.gb"], "other: left %r" % os.listdir(folder))
    finally:
        subprocess.run(["umount", small], check=False)


def cartrw_progress_narrow(ctx):
    # In a 50-column terminal the progress line fits: the last redraw leaves
    # one clean line, no staircase of wrapped ones.
    big = cartridge_image(0x400000, 9)
    cmd, env = cartrw_command(ctx)
    session = "cartrw-%d" % os.getpid()
    done = os.path.join(ctx.work, "done")
    script = os.path.join(ctx.work, "run.sh")
    with open(script, "w") as f:
        f.write("cd %s && %s read 0x10000000 4M -o big.bin; echo $? > %s\n"
                % (shlex.quote(ctx.work), " ".join(shlex.quote(c) for c in cmd), done))
    with Cartridge(ctx, "N64", big, 0x10000000):
        subprocess.run(["tmux", "-L", session, "new-session", "-d", "-x", "50", "-y", "10",
                        "sh " + shlex.quote(script) + "; sleep 60"], check=True, env=env)
        try:
            for _ in range(600):
                if os.path.exists(done) and open(done).read().strip():
                    break
                time.sleep(0.1)
            check(open(done).read().strip() == "0", "the read failed")
            pane = subprocess.run(["tmux", "-L", session, "capture-pane", "-p", "-J"],
                                  capture_output=True, text=True, check=True).stdout
        finally:
            subprocess.run(["tmux", "-L", session, "kill-server"], check=False)
    lines = [line.rstrip() for line in pane.splitlines() if line.strip()]
    progress = [line for line in lines if "MiB" in line and "bytes" not in line]
    check(len(progress) == 1, "progress lines on the screen: %r" % lines)
    check(progress[0].startswith("read") and "4.0 MiB / 4.0 MiB" in progress[0] and
          "[" not in progress[0] and len(progress[0]) < 50, "the line: %r" % progress[0])
    check("\n".join(lines[-3:]) == summary_line(big).rstrip("\n"), "the summary: %r" % lines)


def cartrw_help_stdin(ctx):
    # The help whole, on both builds: it ends with its last section.
    status, out, err = cartrw(ctx, "--help")
    text = ctx.console_text(out)
    check(status == 0 and text.endswith("  130  interrupted (Ctrl-C, SIGTERM): no partial file is "
                                        "left; an interrupted\n       write says how many bytes "
                                        "it wrote, and from where\n"),
          "--help: %d %r" % (status, text[-200:]))
    status, out, err = cartrw(ctx, "help", "dump")
    check(status == 0 and ctx.console_text(out).startswith(
        "Usage: cartrw [OPTION]... dump [-o FILE|FOLDER]\n"), "help dump: %r" % out)
    # A missing file and a folder with no ROM, in the same words on both builds.
    os.makedirs(os.path.join(ctx.work, "adir"))
    for args, said in ((["check", "nosuch.gb"],
                        "cartrw: cannot read 'nosuch.gb': No such file or directory\n"),
                       (["check", "adir"], ".prg .nes; and the ROMs in .zip archives)\n")):
        status, out, err = cartrw(ctx, *args)
        check(status == 1 and err.endswith(said), "%r: %d %r" % (args, status, err))
    # check - reads the dump from standard input, in binary.
    image = make_cartridge.gb(0x8000, "PIPED")
    # Bytes a text-mode standard input would change or stop at.
    check(b"\x1a" in image and b"\r\n" in image, "test fault: no 0x1A or CR LF in the image")
    cmd, env = cartrw_command(ctx)
    result = subprocess.run(cmd + ["check", "--family=GB", "-"], input=image,
                            capture_output=True, cwd=ctx.work, env=env, timeout=RUN_TIMEOUT)
    ctx.stop_wine(env)
    text = ctx.console_text(result.stdout)
    check(result.returncode == 0 and text.startswith("File:      standard input\n") and
          text.endswith(summary_line(image)), "check -: %d %r %r"
          % (result.returncode, text, result.stderr))


def cartrw_dump_wine(ctx):
    m = make_cartridge
    image = m.sfc(0x180000, "WINE DUMP")
    expect_dump(ctx, "SFC", image, 0, "WINE DUMP.sfc", "1.5 MiB (header: 2 MiB, mirrored tail)",
                dump_folder(ctx, "dump"))
    expect_utf8_rename(ctx)


# A DAT's name as collectors' DATs write it: marks and letters beyond ASCII.
UTF8_NAME = "Pok\u00e9mon Pinball - Edici\u00f3n [!] + ~#1, Nintendo's (\u30dd\u30b1\u30e2\u30f3).sfc"


def expect_utf8_rename(ctx):
    # The file on disk bears the DAT's name in the same UTF-8 on both builds
    # (cartrw.exe: the wide file calls), and is checked again by that name
    # (cartrw.exe: the wide command line and open).
    image = make_cartridge.sfc(0x100000, "UTF8 NAME")
    folder = dump_folder(ctx, "utf8")
    with open(os.path.join(ctx.work, "utf8.dat"), "w", encoding="utf-8") as f:
        f.write(make_dat("Set \u30dd", [("Pok\u00e9mon (Spain)", UTF8_NAME, image)]))
    locale = {"LC_ALL": "C.UTF-8"}
    with Cartridge(ctx, "SFC", image, 0):
        status, out, err = cartrw(ctx, "dump", "--dat=../utf8.dat", "--rename", cwd=folder,
                                  environment=locale)
    text = out.decode("utf-8", "replace").replace("\r\n", "\n")
    check(status == 0, "UTF-8 rename: exit %d %r" % (status, err))
    if ctx.platform == "wine":  # a pipe gets UTF-8 with the C runtime's CR LF line ends
        check(b"\r\nFile:      " + UTF8_NAME.encode("utf-8") + b"\r\n" in out,
              "UTF-8 rename: not UTF-8 with CR LF: %r" % out[-200:])
    check(os.listdir(folder.encode()) == [UTF8_NAME.encode("utf-8")],
          "UTF-8 rename: the folder holds %r" % os.listdir(folder.encode()))
    check(text.endswith(summary_line(image) + "DAT:       Pok\u00e9mon (Spain) (Set \u30dd)\n"
                        "File:      %s\n" % UTF8_NAME), "UTF-8 rename: %r" % text)
    status, out, err = cartrw(ctx, "check", "--dat=../utf8.dat", UTF8_NAME.encode("utf-8"),
                              cwd=folder, environment=locale)
    text = out.decode("utf-8", "replace").replace("\r\n", "\n")
    check(status == 0 and text.startswith("File:      %s\n" % UTF8_NAME) and
          "DAT:       Pok\u00e9mon (Spain) (Set \u30dd)\n" in text,
          "UTF-8 check: exit %d %r %r" % (status, text, err))


# ----- cartrw update and --json

def fresh_device(ctx):
    """The next Drive starts from its options, not from what the last one held:
    state and log files of its own (the last emulator may still be saving its
    state as it exits)."""
    ctx.devices = getattr(ctx, "devices", 0) + 1
    ctx.state = os.path.join(ctx.work, "device-%d.state" % ctx.devices)
    ctx.log = os.path.join(ctx.work, "emulator-%d.log" % ctx.devices)


def cartrw_update(ctx):
    # cartrw update through the drive: cartfw's run and lines, no key to
    # press, and an exit status for each ending.
    with open(os.path.join(HERE, "expected", "full_update.txt"), newline="") as f:
        cartfw_lines = f.read().replace("\r\n", "\n").splitlines(keepends=True)
    check(cartfw_lines[-1] == "press any key to exit.\n", "test fault: %r" % cartfw_lines[-1])
    with Drive(ctx, "--revision=302"):
        status, out, err = cartrw(ctx, "update", "--check")
        text = ctx.console_text(out)
        check(status == 5, "--check on 302: exit %d: %r %r" % (status, text, err))
        check("Update:    available: firmware revision 302 is brought up to date\n" in text,
              "--check on 302: %r" % text)
        check(ctx.commands() == [], "--check sent commands: %r" % ctx.commands())
        status, out, err = cartrw(ctx, "update")
        text = ctx.console_text(out).replace("\r\n", "\n")
        check(status == 0, "update from 302: exit %d: %r" % (status, err))
        check(text.splitlines(keepends=True) == cartfw_lines[:-1],
              "the lines differ from cartfw's:\n%r\n%r" % (text, "".join(cartfw_lines[:-1])))
        check(err == "", "standard error: %r" % err)
        check(ctx.device_state()["flash"] == ctx.image(), "flash is not the image")
        for args in (("update",), ("update", "--check")):
            status, out, err = cartrw(ctx, *args)
            check(status == 4, "%s on 305: exit %d: %r" % (" ".join(args), status, err))
            check("the firmware on D: is current (revision 305): nothing to update" in err, err)
    fresh_device(ctx)
    with Drive(ctx, "--bootloader", "--never-verify=7"):
        status, out, err = cartrw(ctx, "update")
        check(status == 1, "never verify: exit %d: %r" % (status, err))
        check("Update block 7 failure" in ctx.console_text(out), ctx.console_text(out))
        check("cartrw: some blocks did not verify: the device on D: stays in its bootloader; "
              "update again" in err, err)
        status, out, err = cartrw(ctx, "update", "--check")
        check(status == 5 and "in its bootloader" in ctx.console_text(out),
              "--check after the failure: %d %r" % (status, out))
    fresh_device(ctx)
    with Drive(ctx, "--family=GB"):
        status, out, err = cartrw(ctx, "update")
        check(status == 6, "GB device: exit %d: %r" % (status, err))
        check("is not one whose firmware cartfw updates" in err, err)
    status, out, err = cartrw(ctx, "update")
    check(status == 6 and "cartrw: no device found" in err, "no device: %d %r" % (status, err))
    # Ctrl-C in the block loop: the run stops between blocks, says so and
    # exits 130; the next run finishes the update.
    fresh_device(ctx)
    with Drive(ctx, "--revision=302"):
        cmd, env = cartrw_command(ctx)
        process = subprocess.Popen(cmd + ["update"], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                                   cwd=ctx.work)
        seen = b""
        deadline = time.time() + RUN_TIMEOUT
        while b"Erase block 0 finished" not in seen and time.time() < deadline:
            chunk = process.stdout.read1(4096)
            if not chunk:
                break
            seen += chunk
        check(b"Erase block 0 finished" in seen, "never reached block 0: %r" % seen)
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=RUN_TIMEOUT)
        ctx.stop_wine(env)
        err = ctx.console_text(err)
        check(process.returncode == 130, "Ctrl-C: exit %r: %r" % (process.returncode, err))
        check("the update was stopped before its end (never within a block): the device on D: "
              "stays in its bootloader; update again to finish it" in err, err)
        check(ctx.device_state()["flash"] != ctx.image(), "the update ran to its end")
        status, out, err = cartrw(ctx, "update")
        check(status == 0, "the run after Ctrl-C: exit %d: %r" % (status, err))
        check(ctx.device_state()["flash"] == ctx.image(), "flash is not the image")
    # Its output piped into head, which goes away after three lines: the
    # update goes on to its end.
    fresh_device(ctx)
    with Drive(ctx, "--revision=302"):
        cmd, env = cartrw_command(ctx)
        pipeline = " ".join("'%s'" % part for part in cmd + ["update"]) + " | head -n 3"
        result = subprocess.run(["sh", "-c", pipeline], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, timeout=RUN_TIMEOUT, env=env)
        ctx.stop_wine(env)
        check(len(ctx.console_text(result.stdout).splitlines()) == 3, "head: %r" % result.stdout)
        check(ctx.device_state()["flash"] == ctx.image(), "the update did not finish")


def json_record(ctx, *args, environment=None, cwd=None):
    """Runs cartrw with --json; returns (status, the one JSON document, standard error)."""
    status, out, err = cartrw(ctx, "--json", *args, environment=environment, cwd=cwd)
    text = out.decode("utf-8")
    if ctx.platform == "wine":
        text = text.replace("\r\n", "\n")
    check(text.endswith("\n") and text.count("\n") == 1,
          "%s --json: not one line: %r" % (" ".join(args), text[-300:]))
    record = json.loads(text)
    check(record["status"] == status, "%s: the record's status %r, exit %d"
          % (" ".join(args), record["status"], status))
    return status, record, err


def check_types(record, fields, what):
    for name, kind in fields.items():
        check(name in record, "%s: no %r in %r" % (what, name, record))
        check(isinstance(record[name], kind),
              "%s: %r is %r, not %r" % (what, name, record[name], kind))


ENVELOPE = {"format": int, "command": str, "status": int, "status_text": str, "message": str,
            "warnings": list, "lines": list}
DEVICE = {"drive": str, "letter": str, "place": str, "identity": str, "kind": str,
          "family": str, "revision": str, "state": str, "updatable": bool}
ROM = {"family": str, "title": str, "size": int, "crc32": str, "md5": str, "sha1": str,
       "sha256": str, "passed": bool, "checks": int, "trust": str}


def cartrw_json(ctx):
    # Each --json command's record, parsed as a script parses it: its fields
    # and their types, failures as records, and text beyond ASCII as UTF-8.
    library = library_folder(ctx)
    shutil.rmtree(library, ignore_errors=True)  # Wine's prefix is shared between scenarios
    try:
        json_scenario(ctx)
    finally:
        shutil.rmtree(library, ignore_errors=True)


def json_scenario(ctx):
    image = make_cartridge.sfc(0x100000, "JSON TEST")
    locale = {"LC_ALL": "C.UTF-8"}
    with open(os.path.join(ctx.work, "json.dat"), "w", encoding="utf-8") as f:
        f.write(make_dat("Set \u00e9t\u00e9 \u30dd", [("Pok\u00e9mon (Spain)", UTF8_NAME, image)]))
    status, record, err = json_record(ctx, "dat", "add", "json.dat")
    check(status == 2 and record["command"] == "dat add" and "--json is for" in record["message"],
          "dat add --json: %r" % record)
    check(cartrw(ctx, "dat", "add", "json.dat", environment=locale)[0] == 0, "dat add")
    status, record, err = json_record(ctx, "dat", "list", environment=locale)
    check_types(record, ENVELOPE, "dat list")
    check(status == 0 and record["command"] == "dat list", "dat list: %r" % record)
    check([d["name"] for d in record["dats"]] == ["Set \u00e9t\u00e9 \u30dd"],
          "dat list: %r" % record["dats"])
    check_types(record["dats"][0], {"name": str, "version": str, "roms": int, "origin": str,
                                    "added": str}, "dat list's DAT")

    status, record, err = json_record(ctx, "info")
    check(status == 1 and record["message"].startswith("no device found"),
          "info with no device: %r" % record)
    check("cartrw: no device found" in err, "the message is on standard error too: %r" % err)

    folder = dump_folder(ctx, "json")
    with Cartridge(ctx, "SFC", image, 0):
        status, record, err = json_record(ctx, "list")
        check(status == 0 and len(record["devices"]) == 1, "list: %r" % record)
        check_types(record["devices"][0], DEVICE, "list's device")
        check(record["devices"][0]["identity"] == "SFC_PCB02_FW305", "list: %r" % record)

        status, record, err = json_record(ctx, "info")
        check_types(record, ENVELOPE, "info")
        check_types(record["device"], DEVICE, "info's device")
        check(status == 0 and record["title"] == "JSON TEST" and record["device"]["family"] == "SFC"
              and isinstance(record["fingerprint"], str), "info: %r" % record)
        check("Init SFC_PCB02_FW305 OK" in err, "info: standard error %r" % err)

        status, record, err = json_record(ctx, "dump", "-o", "-")
        check(status == 2 and "the dump's bytes need -o FILE" in record["message"],
              "dump -o - --json: %r" % record)

        status, record, err = json_record(ctx, "dump", "--rename", "--passes=2", cwd=folder,
                                          environment=locale)
        check_types(record, ENVELOPE, "dump")
        check_types(record, ROM, "dump")
        check(status == 0, "dump: %r %r" % (record, err))
        check(record["file"] == UTF8_NAME, "dump: the file %r" % record["file"])
        check(record["crc32"] == "%08x" % zlib.crc32(image) and record["size"] == len(image),
              "dump: %r" % record)
        check(record["trust"] == "verified" and record["dat"]["match"] == "match" and
              record["dat"]["game"] == "Pok\u00e9mon (Spain)" and
              record["dat"]["dat"] == "Set \u00e9t\u00e9 \u30dd", "dump: %r" % record)
        check(os.listdir(folder.encode()) == [UTF8_NAME.encode("utf-8")],
              "dump: the folder holds %r" % os.listdir(folder.encode()))

    status, record, err = json_record(ctx, "check", "json", "missing.sfc", environment=locale)
    check_types(record, ENVELOPE, "check")
    check(status == 1 and record["summary"] == {"files": 2, "named": 1, "bad": 0, "unknown": 0,
                                                 "failing": 0, "unreadable": 1},
          "check: %r" % record)
    named = [f for f in record["files"] if f["status"] == 0]
    check(len(named) == 1 and named[0]["checked"].endswith(UTF8_NAME), "check: %r" % named)
    check_types(named[0], ROM, "check's file")
    check(record["message"].startswith("cannot read 'missing.sfc'"), "check: %r" % record)


def make_dat(header, roms):
    """A DAT's text: `roms` is (game name, rom name, bytes[, sha1 or None])."""
    import hashlib
    from xml.sax.saxutils import quoteattr, escape
    text = '<?xml version="1.0"?>\n<datafile>\n\t<header>\n\t\t<name>%s</name>\n\t</header>\n' \
        % escape(header)
    for rom in roms:
        game, name, data = rom[:3]
        sha1 = rom[3] if len(rom) > 3 else hashlib.sha1(data).hexdigest()
        text += '\t<game name=%s>\n\t\t<rom name=%s size="%d" crc="%08x"%s/>\n\t</game>\n' % (
            quoteattr(game), quoteattr(name), len(data), zlib.crc32(data),
            ' sha1="%s"' % sha1 if sha1 else "")
    return text + "</datafile>\n"


def write_files(folder, files):
    os.makedirs(folder, exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb" if isinstance(data, bytes) else "w") as f:
            f.write(data)
    return folder


def swapped16(data):
    out = bytearray(data)
    out[0::2], out[1::2] = data[1::2], data[0::2]
    return bytes(out)


def cartrw_check(ctx):
    # Files on disk, no device: good, damaged, other byte orders, a copier
    # header; looked up in a DAT given by --dat and by CARTRW_DAT.
    m = make_cartridge
    sfc = m.sfc(0x180000, "ON DISK")
    n64 = m.n64(0x200000, "SIXTY-FOUR DISK", "6103")
    damaged = bytearray(sfc)
    damaged[0x23456] ^= 0x08
    folder = write_files(os.path.join(ctx.work, "files"), {
        "good.sfc": sfc,
        "damaged.sfc": bytes(damaged),
        "game.v64": swapped16(n64),
        "headered.smc": bytes(512) + sfc,
        "set.dat": make_dat("E2E Set", [("On Disk (World)", "On Disk (World).sfc", sfc),
                                        ("Sixty-Four (Japan)", "Sixty-Four (Japan).z64", n64)]),
        "empty.dat": make_dat("Empty", []),
    })
    status, out, err = cartrw(ctx, "check", "--dat=set.dat", "good.sfc", "game.v64",
                              "headered.smc", cwd=folder)
    text = ctx.console_text(out)
    check(status == 0, "good files: exit %d %r %r" % (status, text, err))
    for data, game in ((sfc, "On Disk (World)"), (n64, "Sixty-Four (Japan)"),
                       (sfc, "On Disk (World)")):
        check(summary_line(data) + "DAT:       %s (E2E Set)\n" % game in text,
              "%s: no summary and DAT line in %r" % (game, text))
    check(text.count("DAT:") == 3, "three lookups expected: %r" % text)
    check("Format:    .v64 (16-bit words byte-swapped): checked as .z64\n" in text
          and "Check:     CRC pair (CIC 6103/7103): stored " in text, "v64: %r" % text)
    check("Format:    copier header (512 bytes): checked without it\n" in text, "smc: %r" % text)

    status, out, err = cartrw(ctx, "check", "--dat=set.dat", "damaged.sfc", cwd=folder)
    text = ctx.console_text(out)
    check(status == 3, "damaged: exit %d %r" % (status, err))
    check(", BAD\n" in text and "DAT:       not found\n" in text, "damaged: %r" % text)
    check("'damaged.sfc' does not match the cartridge's own checksum" in err, "damaged: %r" % err)

    # CARTRW_DAT, with this platform's separator; an empty entry is skipped,
    # and a DAT that lists nothing to match is said to.
    separator = ";" if ctx.platform == "wine" else ":"
    status, out, err = cartrw(ctx, "check", "good.sfc", cwd=folder,
                              environment={"CARTRW_DAT": separator.join(
                                  ["empty.dat", "", "set.dat"])})
    text = ctx.console_text(out)
    check(status == 0 and "DAT:       On Disk (World) (E2E Set)\n" in text,
          "CARTRW_DAT: exit %d %r %r" % (status, text, err))
    check(err == "cartrw: warning: DAT 'empty.dat' lists no rom with a size and a crc or sha1: "
          "no dump can be found in it\n", "CARTRW_DAT: %r" % err)


def max_child_rss_mib():
    import resource
    return resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024


def cartrw_dat_hostile(ctx):
    # DAT files from the internet: each refused or defused, nothing expanded,
    # memory bounded, no control byte on the terminal, no path outside.
    m = make_cartridge
    gb = m.gb(0x8000, "HOSTILE")
    laughs = ['<!ENTITY lol0 "lol">'] + [
        '<!ENTITY lol%d "%s">' % (i, "&lol%d;" % (i - 1) * 10) for i in range(1, 10)]
    folder = write_files(os.path.join(ctx.work, "hostile"), {
        "game.gb": gb,
        "laughs.dat": '<?xml version="1.0"?>\n<!DOCTYPE datafile [\n%s\n]>\n'
                      '<datafile><game name="&lol9;"><rom name="&lol9;" size="1" crc="1"/>'
                      '</game></datafile>\n' % "\n".join(laughs),
        "malformed.dat": '<?xml version="1.0"?>\n<datafile>\n<game name="a">\n'
                         '<rom name="a.gb" size="32768" crc="zz"/>\n</game>\n</datafile>\n',
        "overflow.dat": '<datafile>\n<game name="a"><rom name="a" size="99999999999999999999" '
                        'crc="1"/></game>\n</datafile>\n',
        # Raw control bytes and a character reference to one.
        "control.dat": make_dat("Set\x1b[2J", [("Game\x1b]0;owned\x07 &#x1b;[1m", "x.gb", gb)])
        .replace("&amp;#x1b;", "&#x1b;"),
    })
    # 200 MiB of one element that never ends, written in pieces.
    with open(os.path.join(folder, "endless.dat"), "w") as f:
        f.write('<datafile><game name="')
        piece = "A" * (1 << 20)
        for _ in range(200):
            f.write(piece)
    cases = [
        ("laughs.dat", "line 2: declares entities, which are not expanded"),
        ("malformed.dat", "line 4: the crc \"zz\" is not a CRC32 in hexadecimal"),
        ("overflow.dat", "line 2: the size \"99999999999999999999\" is not a decimal number"),
        ("endless.dat", "is over 64 MiB, the largest DAT read"),
    ]
    for name, message in cases:
        status, out, err = cartrw(ctx, "check", "--dat=" + name, "game.gb", cwd=folder)
        check(status == 1, "%s: exit %d %r" % (name, status, err))
        check(out == b"", "%s: a file was checked: %r" % (name, out))
        check(("DAT '%s' " % name) in err and message in err, "%s: %r" % (name, err))
        if ctx.platform == "native":
            check(max_child_rss_mib() < 200, "%s: %.0f MiB at most" % (name, max_child_rss_mib()))
        # From CARTRW_DAT the same DAT is a warning, and the file is still checked.
        status, out, err = cartrw(ctx, "check", "game.gb", cwd=folder,
                                  environment={"CARTRW_DAT": name})
        check(status == 0 and err.startswith("cartrw: warning: DAT '%s'" % name)
              and err.endswith("(from CARTRW_DAT; not used)\n"), "%s listed: %d %r" % (name, status, err))
        check(b"DAT:" not in out, "%s listed: a lookup without a DAT: %r" % (name, out))

    status, out, err = cartrw(ctx, "check", "--dat=control.dat", "game.gb", cwd=folder)
    check(status == 0, "control bytes: exit %d %r" % (status, err))
    check(b"\x1b" not in out and b"\x07" not in out, "control bytes reached the terminal: %r" % out)
    check("DAT:       Game?]0;owned? ?[1m (Set?[2J)\n" in ctx.console_text(out),
          "control bytes: %r" % out)


def cartrw_dump_dat(ctx):
    # dump --dat --rename: the DAT names the file, made safe.
    m = make_cartridge
    image = m.sfc(0x100000, "TITLE")
    folder = dump_folder(ctx, "named")
    with open(os.path.join(ctx.work, "set.dat"), "w") as f:
        f.write(make_dat("Dump Set", [("Title (Europe)", "Title (Europe) (Rev 1).sfc", image)]))
    with Cartridge(ctx, "SFC", image, 0):
        status, out, err = cartrw(ctx, "dump", "--dat=../set.dat", "--rename", cwd=folder)
    text = ctx.console_text(out)
    check(status == 0, "rename: exit %d %r" % (status, err))
    check(os.listdir(folder) == ["Title (Europe) (Rev 1).sfc"], "rename: %r" % os.listdir(folder))
    check(text.endswith(summary_line(image) + "DAT:       Title (Europe) (Dump Set)\n"
                        "File:      Title (Europe) (Rev 1).sfc\n"), "rename: %r" % text)

    # A hostile DAT's name: still a file in the current folder.
    hostile = m.sfc(0x100000, "HOSTILE NAME")
    folder = dump_folder(ctx, "hostile")
    with open(os.path.join(ctx.work, "hostile.dat"), "w") as f:
        f.write(make_dat("Bad", [("Bad", "../../x/\x1b]0;t\x07CON.sfc", hostile)]))
    with Cartridge(ctx, "SFC", hostile, 0):
        status, out, err = cartrw(ctx, "dump", "--dat=../hostile.dat", "--rename", cwd=folder)
    check(status == 0, "hostile rename: exit %d %r" % (status, err))
    check(os.listdir(folder) == ["_._.._x__]0;t_CON.sfc"], "hostile: %r" % os.listdir(folder))
    check(b"\x1b" not in out and b"\x07" not in out, "control bytes reached the terminal")
    check(not os.path.exists(os.path.join(ctx.work, "..", "x")), "a folder outside was used")

    expect_utf8_rename(ctx)


def library_folder(ctx):
    """Where cartrw keeps the DAT library: XDG_DATA_HOME (set per scenario)
    on Linux, the user's local application data folder under Wine."""
    if ctx.platform == "native":
        return os.path.join(os.environ["XDG_DATA_HOME"], "cartrw")
    _, env = cartrw_command(ctx)
    local = subprocess.run(["wine", "cmd", "/c", "echo", "%LOCALAPPDATA%"], env=env,
                           capture_output=True, check=True).stdout.decode().strip()
    unix = subprocess.run(["winepath", "-u", local], env=env, capture_output=True,
                          check=True).stdout.decode().strip()
    return os.path.join(unix, "cartrw")


def cartrw_dat_library(ctx):
    # A pack as collectors download it, added once from the console; the
    # next dump, with no --dat, is named from it, with all four check values.
    library = library_folder(ctx)
    shutil.rmtree(library, ignore_errors=True)  # Wine's prefix is shared between scenarios
    try:
        library_scenario(ctx, library)
    finally:
        shutil.rmtree(library, ignore_errors=True)


def library_scenario(ctx, library):
    import hashlib
    import zipfile
    image = make_cartridge.sfc(0x100000, "LIBRARY DUMP")
    sums = 'crc="%08x" md5="%s" sha1="%s" sha256="%s"' % (
        zlib.crc32(image), hashlib.md5(image).hexdigest(), hashlib.sha1(image).hexdigest(),
        hashlib.sha256(image).hexdigest())
    snes = ('<?xml version="1.0"?>\n<datafile><header><name>Nintendo - Super Nintendo '
            'Entertainment System</name><version>20240101-000000</version></header>'
            '<game name="Library Dump (World)"><rom name="Library Dump (World).sfc" size="%d" %s/>'
            '</game></datafile>\n' % (len(image), sums))
    pack = os.path.join(ctx.work, "pack.zip")
    with zipfile.ZipFile(pack, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("No-Intro/Nintendo - Super Nintendo Entertainment System.dat", snes)
        z.writestr("No-Intro/broken.dat", "<datafile><game name=")
    status, out, err = cartrw(ctx, "dat", "add", "pack.zip", cwd=ctx.work)
    text = ctx.console_text(out)
    check(status == 1, "dat add: exit %d %r" % (status, err))
    check("Added:     Nintendo - Super Nintendo Entertainment System (20240101-000000), 1 rom "
          "(from pack.zip: No-Intro/Nintendo - Super Nintendo Entertainment System.dat)" in text,
          "dat add: %r" % text)
    check("DAT 'pack.zip: No-Intro/broken.dat' left out: line 1: not well-formed XML" in err,
          "the DAT left out: %r" % err)
    check(os.path.isfile(os.path.join(library, "index.sqlite")), "no index in %s" % library)
    copies = os.listdir(os.path.join(library, "dats"))
    check(len(copies) == 1 and re.fullmatch(r"[0-9a-f]{8}-[0-9]+\.dat", copies[0]),
          "the library's copies: %r" % copies)

    folder = dump_folder(ctx, "dumps")
    with Cartridge(ctx, "SFC", image, 0):
        status, out, err = cartrw(ctx, "dump", "--rename", "--report", cwd=folder)
    text = ctx.console_text(out)
    check(status == 0, "dump: exit %d %r" % (status, err))
    check(summary_line(image) + "DAT:       Library Dump (World) (Nintendo - Super Nintendo "
          "Entertainment System 20240101-000000)\nFile:      Library Dump (World).sfc\n"
          "Report:    Library Dump (World).txt\n" in text, "dump: %r" % text)
    expect_file(folder, "Library Dump (World).sfc", image, "library dump")
    with open(os.path.join(folder, "Library Dump (World).txt"), "rb") as f:
        report = f.read().decode()
    check(report.startswith("Dump report\n") and "SHA-256 " + hashlib.sha256(image).hexdigest()
          in report, "the report: %r" % report)

    status, out, err = cartrw(ctx, "dat", "list", cwd=ctx.work)
    check(status == 0 and "from pack.zip: No-Intro/" in ctx.console_text(out),
          "dat list: %d %r %r" % (status, out, err))
    status, out, err = cartrw(ctx, "dat", "remove",
                              "Nintendo - Super Nintendo Entertainment System", cwd=ctx.work)
    check(status == 0 and os.listdir(os.path.join(library, "dats")) == [],
          "dat remove: %d %r" % (status, err))


# ----- cartrw gui: the page in a real browser

import browser  # noqa: E402  (tests/e2e/browser.py)


class GuiServer:
    """`cartrw gui --no-browser` started in `folder`, for the length of a
    with-block; its first line is the page's address."""

    def __init__(self, ctx, folder):
        self.ctx = ctx
        self.folder = folder
        self.process = None
        self.status = None

    def __enter__(self):
        cmd, env = cartrw_command(self.ctx)
        env.pop("CARTRW_DAT", None)
        self.env = env
        self.process = subprocess.Popen(cmd + ["gui", "--no-browser"], cwd=self.folder, env=env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        lines = []
        reader = threading.Thread(target=lambda: lines.append(self.process.stdout.readline()))
        reader.start()
        reader.join(timeout=120)
        first = lines[0].decode("latin-1") if lines else ""
        match = re.fullmatch(r"(http://127\.0\.0\.1:\d+/\?s=[0-9a-f]{32,})\r?\n", first)
        if match is None:
            self.process.kill()
            _, err = self.process.communicate()
            self.ctx.stop_wine(self.env)
            raise Failure("cartrw gui: the first line is not the address: %r (standard error: %r)"
                          % (first, err[-2000:]))
        self.address = match.group(1)
        return self

    def stop(self, how=signal.SIGINT):
        """Stops the server (unless the page did) and returns its exit status."""
        if self.process.poll() is None and how is not None:
            self.process.send_signal(how)
        try:
            self.status = self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise Failure("cartrw gui did not stop")
        self.ctx.stop_wine(self.env)
        return self.status

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
            self.ctx.stop_wine(self.env)
        return False


def page_browser(ctx):
    lacking = browser.missing()
    check(lacking is None, "the browser cases need %s: scripts/install-deps brings it" % lacking)
    return browser.Browser(ctx.work, os.path.join(ctx.build, "e2e", "screenshots", ctx.platform))


def wait_device(page, title, place=MOUNT):
    """The page lists the emulated drive (as D:, at `place`) and shows the
    cartridge's title."""
    page.wait("the device", lambda: any(row[:2] == ["D:", place] for row in page.rows("devices")))
    page.wait("the title %r" % title, lambda: page.row_value("cartridge", "Title") == title)


def dump_on_page(page, shot):
    """Presses "Dump" and waits for the verdict; returns its CSS class."""
    page.click("dump")
    page.wait("the dump's verdict", lambda: page.script(
        "const t = document.getElementById('task-section');"
        "return !t.hidden && document.getElementById('task-title').textContent === 'Dump' &&"
        "       ['passed', 'unverified', 'failed'].includes("
        "           document.getElementById('verdict').className);"))
    page.shot(shot)
    return page.element("verdict").get_attribute("class")


def file_holds(folder, name, image):
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        return False
    with open(path, "rb") as f:
        return f.read() == image


def name_taken(page, folder, image, page_origin):
    """The dump's name is taken by other bytes (an earlier revision): the
    page asks before the long read, then keeps both or replaces."""
    earlier = make_cartridge.sfc(0x80000, "BROWSER TEST")
    with open(os.path.join(folder, "BROWSER TEST.sfc"), "wb") as f:
        f.write(earlier)
    page.click("dump")
    page.wait("the question", lambda: dialog_open(page))
    asked = page.text("confirm-text")
    check(asked == "A file named BROWSER TEST.sfc is already in the dumps folder.",
          "the question: %r" % asked)
    note = page.text("confirm-note")
    check(note.startswith("It is 512.0 KiB, written ") and "its own checksums agree" in note and
          "BROWSER TEST (2).sfc" in note, "what is there: %r" % note)
    check(page.text("confirm-ok") == "Keep both" and page.text("confirm-other") == "Replace",
          "the choices: %r, %r" % (page.text("confirm-ok"), page.text("confirm-other")))
    page.shot("2a-name-taken")
    # Only the page that asked for the dump asks: not a second tab.
    first_tab = page.driver.current_window_handle
    page.driver.switch_to.new_window("tab")
    page.open(page_origin + "/")
    page.wait("the second tab's page", lambda: page.text("summary") == "" and
              "a file named BROWSER TEST.sfc" in page.text("verdict"))
    time.sleep(0.5)
    check(not dialog_open(page), "the second tab asked too")
    page.driver.close()
    page.driver.switch_to.window(first_tab)
    page.click("confirm-ok")
    page.wait("both kept", lambda: file_holds(folder, "BROWSER TEST (2).sfc", image))
    check(file_holds(folder, "BROWSER TEST.sfc", earlier), "keep both changed the earlier file")
    page.wait("the dump's verdict", lambda: page.fact("result-facts", "File")
              == "BROWSER TEST (2).sfc")
    page.shot("2b-kept-both")
    page.click("dump")
    page.wait("the question again", lambda: dialog_open(page))
    page.click("confirm-other")
    page.wait("the earlier file replaced", lambda: file_holds(folder, "BROWSER TEST.sfc", image))
    check(file_holds(folder, "BROWSER TEST (2).sfc", image), "replace removed the other file")
    page.wait("the dump's verdict", lambda: page.fact("result-facts", "File")
              == "BROWSER TEST.sfc" and page.text("verdict").startswith("Checks passed"))
    os.remove(os.path.join(folder, "BROWSER TEST (2).sfc"))


def wait_progress(page):
    """The running dump's progress shows bytes done, and the page its rate."""
    return page.wait("the dump's progress", lambda: (
        page.shown("progress-box") and page.script(
            "return document.getElementById('progress-bar').value > 0;") and
        page.text("progress-text")))


def slow_drive(ctx, image, delay_ms=150):
    """The cartridge behind a slow bus, so that a dump can be cut off part way."""
    return Cartridge(ctx, "SFC", image, 0, "--read-delay=%d" % delay_ms, foreground=True)


def expect_file(folder, name, image, what):
    path = os.path.join(folder, name)
    check(name in os.listdir(folder),
          "%s: the folder holds %r, not %r" % (what, os.listdir(folder), name))
    with open(path, "rb") as f:
        check(f.read() == image, "%s: %s differs from the cartridge" % (what, name))


def gui_browser(ctx):
    folder = dump_folder(ctx, "dumps")
    image = make_cartridge.sfc(0x100000, "BROWSER TEST")
    slow_image = make_cartridge.sfc(0x400000, HOSTILE_TITLE)
    page = page_browser(ctx)
    try:
        with GuiServer(ctx, folder) as server:
            with Cartridge(ctx, "SFC", image, 0):
                page_cases(ctx, page, server, folder, image)
            # Unplugged: the page follows, without a reload.
            page.wait("no device", lambda: page.shown("no-device"))
            unplugged_mid_dump(ctx, page, folder, slow_image)
            stopped_mid_dump(ctx, page, server, folder, slow_image)
        with GuiServer(ctx, folder) as server:
            browser_closed_mid_dump(ctx, page, server, folder, slow_image)
            check(server.stop() == 0, "cartrw gui: exit %r" % server.status)
    finally:
        page.quit()
    page = page_browser(ctx)  # the last one was closed mid-dump
    try:
        library_cases(ctx, page, folder)
        nes_verdict(ctx, page)
        flaky_contact(ctx, page)
    finally:
        page.quit()


def flaky_contact(ctx, page):
    """A dirty contact: the advice to dump again comes with the button that
    does it, with two passes, which then find the reads disagree."""
    image = make_cartridge.sfc(0x100000, "FLAKY TEST")
    ctx.state = os.path.join(ctx.work, "flaky.state")
    folder = dump_folder(ctx, "flaky")
    with Cartridge(ctx, "SFC", image, 0, "--flaky=200000"), GuiServer(ctx, folder) as server:
        page.open(server.address)
        wait_device(page, "FLAKY TEST")
        check(dump_on_page(page, "15-flaky") == "failed", "flaky dump: %r" % page.text("verdict"))
        check("clean the contacts and dump again" in page.text("verdict"),
              "flaky verdict: %r" % page.text("verdict"))
        check(page.shown("dump-again"), "no button to dump again")
        # The file it kept is in the way: asked about as for any dump when
        # the title names the file (with the library's DATs naming files,
        # the name is known only after the read, and nothing is asked).
        page.click("dump-again")
        page.wait("the question or the passes", lambda: dialog_open(page) or
                  "pass 2 of 2" in page.text("progress-text") or
                  "pass 2 differs" in page.text("verdict"), timeout=60)
        if dialog_open(page):
            page.click("confirm-other")  # Replace
        page.wait("the second pass", lambda: "pass 2 of 2" in page.text("progress-text") or
                  "pass 2 differs from pass 1" in page.text("verdict"), timeout=60)
        page.wait("the two passes' verdict", lambda: "pass 2 differs from pass 1"
                  in page.text("verdict"), timeout=60)
        page.shot("16-flaky-again")
        check(page.shown("dump-again"), "no button to dump again after the passes differ")
        check(server.stop() == 0, "cartrw gui: exit %r" % server.status)


def nes_verdict(ctx, page):
    """An NES dump has no checksum of its own and holds the PRG only: the page
    says it is not verified and not playable as it is, never "Passed"."""
    image = make_cartridge.nes(0x4000)
    name = "NES-%08X.prg" % zlib.crc32(image)
    ctx.state = os.path.join(ctx.work, "nes.state")
    folder = dump_folder(ctx, "nes")
    with Cartridge(ctx, "NES", image, 0x8000), GuiServer(ctx, folder) as server:
        page.open(server.address)
        page.wait("the device", lambda: any(row[:2] == ["D:", MOUNT]
                                            for row in page.rows("devices")))
        check(dump_on_page(page, "14-nes-verdict") == "unverified",
              "NES dump: %r" % page.text("verdict"))
        verdict = page.text("verdict")
        check(verdict.startswith("Not verified: this cartridge carries no checksum of its own"),
              "NES verdict: %r" % verdict)
        check("Not playable as it is" in verdict and "Passed" not in verdict,
              "NES verdict: %r" % verdict)
        summary = page.text("summary")
        check(summary == name + " — NES, 16.0 KiB — not verified", "NES summary: %r" % summary)
        check("two passes" in page.text("advice"), "NES advice: %r" % page.text("advice"))
        check(server.stop() == 0, "cartrw gui: exit %r" % server.status)


def library_list(page):
    return page.script("return Array.from(document.querySelectorAll('#library-list li span'))"
                       ".map(e => e.textContent);")


def library_cases(ctx, page, folder):
    """The DAT library from the page: what was added stays for the next start,
    a pack comes as a zip, a DAT is removed, several dumps are checked at once."""
    import zipfile
    image = make_cartridge.sfc(0x80000, "LIBRARY TEST")
    pack = os.path.join(ctx.work, "pack.zip")
    with zipfile.ZipFile(pack, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("Nintendo/Library Set.dat", make_dat(
            "Library Set", [("Library Test (World)", "Library Test (World).sfc", image)]))
        z.writestr("Sega/Other Set.dat", make_dat("Other Set", [("Other", "o.md", b"x" * 64)]))
    with GuiServer(ctx, folder) as server:
        with Cartridge(ctx, "SFC", image, 0):
            page.open(server.address)
            wait_device(page, "LIBRARY TEST")
            # The DAT added on the page before is there at this start.
            check(any(t.startswith("Browser Set") for t in library_list(page)),
                  "the DAT added before: %r" % library_list(page))
            page.choose_file("dat-file", pack)
            page.wait("the pack's DATs", lambda: len(library_list(page)) == 3)
            page.shot("9-library")
        check(server.stop() == 0, "cartrw gui: exit %r" % server.status)
    with GuiServer(ctx, folder) as server:
        with Cartridge(ctx, "SFC", image, 0):
            page.open(server.address)
            wait_device(page, "LIBRARY TEST")
            check(dump_on_page(page, "10-library-dump") == "passed",
                  "library dump: %r" % page.text("verdict"))
            check(page.fact("result-facts", "DAT") == "Library Test (World) (Library Set)",
                  "DAT shown: %r" % page.fact("result-facts", "DAT"))
            check(page.shown("report"), "no dump report offered")
            # "Remove", asked first.
            page.script("Array.from(document.querySelectorAll('#library-list button'))"
                        ".find(b => b.getAttribute('aria-label') === 'Remove Other Set').click();")
            page.wait("the question", lambda: page.shown("confirm-ok"))
            page.click("confirm-ok")
            page.wait("the DAT removed", lambda: len(library_list(page)) == 2)
            # Several files checked at once.
            paths = []
            for name, data in (("one.sfc", image), ("two.sfc", image[:0x40000] + image[:0x40000])):
                paths.append(os.path.join(ctx.work, name))
                with open(paths[-1], "wb") as f:
                    f.write(data)
            page.choose_file("check-file", "\n".join(paths))
            # The facts of the checks themselves: none (None) until they are shown.
            page.wait("the checks", lambda: page.text("task-title") == "Check" and
                      bool(page.fact("result-facts", "Files")))
            files = page.fact("result-facts", "Files")
            check(files.startswith("2: 1 named by a DAT"), "files: %r" % files)
            page.shot("11-checks")
        check(server.stop() == 0, "cartrw gui: exit %r" % server.status)
    listed = subprocess.run(cartrw_command(ctx)[0] + ["dat", "list"], capture_output=True,
                            env=cartrw_command(ctx)[1], check=False).stdout.decode()
    check("Library Set" in listed and "Other Set" not in listed,
          "the console's dat list: %r" % listed)


def page_cases(ctx, page, server, folder, image):
    # The device and its cartridge, with nothing fetched from elsewhere.
    crc = "%08x" % zlib.crc32(image)
    page.open(server.address)
    wait_device(page, "BROWSER TEST")
    state = page.fact("device", "State")
    check(state == "no update for it here", "state: %r" % state)  # cartfw updates NES devices
    check(page.text("folder") == folder, "folder shown: %r" % page.text("folder"))
    page.shot("1-device")
    origin = server.address[:server.address.index("/", len("http://"))]
    foreign = [url for url in page.requested() if not url.startswith(origin + "/")]
    check(not foreign, "requests left the machine: %r" % foreign)

    # "Dump": the file is the cartridge, the page shows its CRC32, and its
    # link downloads the same bytes.
    check(dump_on_page(page, "2-dump") == "passed", "dump: %r" % page.text("verdict"))
    check(page.fact("result-facts", "CRC32") == crc,
          "CRC32 shown: %r, want %s" % (page.fact("result-facts", "CRC32"), crc))
    expect_file(folder, "BROWSER TEST.sfc", image, "dump")
    page.click("download")
    downloaded = os.path.join(page.downloads, "BROWSER TEST.sfc")
    page.wait("the download", lambda: os.path.exists(downloaded) and
              os.path.getsize(downloaded) == len(image))
    with open(downloaded, "rb") as f:
        check(f.read() == image, "the download differs from the cartridge")
    name_taken(page, folder, image, server.address[:server.address.index("/", len("http://"))])

    # A DAT added on the page names the next dump.
    dat = os.path.join(ctx.work, "browser.dat")
    with open(dat, "w") as f:
        f.write(make_dat("Browser Set", [("Browser Test (World)", "Browser Test (World).sfc",
                                          image)]))
    page.choose_file("dat-file", dat)
    page.wait("the DAT", lambda: page.text("dats") == "Browser Set")
    check(page.shown("rename") and page.element("rename").is_selected(),
          "no choice of the DAT's name shown")
    check(dump_on_page(page, "3-dat") == "passed", "DAT dump: %r" % page.text("verdict"))
    check(page.fact("result-facts", "DAT") == "Browser Test (World) (Browser Set)",
          "DAT shown: %r" % page.fact("result-facts", "DAT"))
    expect_file(folder, "Browser Test (World).sfc", image, "DAT dump")

    # A file checked on the page: its own checksum fails, in words.
    damaged = bytearray(image)
    damaged[0x4321] ^= 0x08
    checked = os.path.join(ctx.work, "damaged.sfc")
    with open(checked, "wb") as f:
        f.write(damaged)
    before = sorted(os.listdir(folder))
    page.choose_file("check-file", checked)
    page.wait("the check's verdict", lambda: page.text("task-title") == "Check" and
              page.element("verdict").get_attribute("class") == "failed")
    page.shot("4-check")
    verdict = page.text("verdict")
    check("'damaged.sfc' does not match the cartridge's own checksum" in verdict,
          "check verdict: %r" % verdict)
    check(page.fact("result-facts", "CRC32") == "%08x" % zlib.crc32(damaged),
          "check CRC32: %r" % page.fact("result-facts", "CRC32"))
    check(sorted(os.listdir(folder)) == before, "the checked file was written somewhere")
    # Neither the DAT added nor the check took the dumps' results away: this
    # run's results stay listed, newest first, each dump with its download.
    results = page.script("return Array.from(document.querySelectorAll('#results li'),"
                          " li => [li.querySelector('span').textContent,"
                          "        Array.from(li.querySelectorAll('a'), a => a.textContent)]);")
    check(results[0][0].startswith("Check: damaged.sfc — SFC, 1.0 MiB — its own checks fail"),
          "the newest result: %r" % results[0])
    named = ["Dump: Browser Test (World) — SFC, 1.0 MiB — verified by the DAT 'Browser Set'",
             ["Download Browser Test (World).sfc", "the dump report"]]
    check(named in results, "the DAT dump is not listed with its download: %r" % results)
    check(results[-1] == ["Dump: BROWSER TEST — SFC, 1.0 MiB — its own checksums agree",
                          ["Download BROWSER TEST.sfc", "the dump report"]],
          "the first dump: %r" % results[-1])
    page.shot("4b-results")


HOSTILE_TITLE = "<svg onload=alert(1)>"


def unplugged_mid_dump(ctx, page, folder, image):
    # A title that is markup stays text; a device unplugged mid-dump: an
    # error in words, no file.
    before = sorted(os.listdir(folder))
    with slow_drive(ctx, image) as cart:
        wait_device(page, HOSTILE_TITLE)
        check(page.count("svg") == 0, "the title became an element")
        check(page.dialogs() == [], "a script ran: %r" % page.dialogs())
        page.shot("5-title")
        page.click("dump")
        progress = wait_progress(page)
        check(" of 4.0 MiB" in progress, "progress: %r" % progress)
        page.shot("6-progress")
        cart.drive.unplug()
    page.wait("the failed dump", lambda: page.element("verdict").get_attribute("class")
              == "failed")
    page.shot("7-unplugged")
    check("the device is gone" in page.text("verdict"), "verdict: %r" % page.text("verdict"))
    check(sorted(os.listdir(folder)) == before, "unplugged: left %r" % os.listdir(folder))
    check(page.dialogs() == [], "a script ran: %r" % page.dialogs())
    page.wait("no device", lambda: page.shown("no-device"))


def stopped_mid_dump(ctx, page, server, folder, image):
    # Ctrl-C mid-dump: exit 0, the dump cancelled, no file; the page says
    # the server is gone.
    before = sorted(os.listdir(folder))
    with slow_drive(ctx, image):
        wait_device(page, HOSTILE_TITLE)  # plugged in again: identified afresh
        page.click("dump")
        wait_progress(page)
        started = time.monotonic()
        check(server.stop(signal.SIGINT) == 0, "Ctrl-C: exit %r" % server.status)
        print("cartrw gui stopped %.0f ms after Ctrl-C mid-dump"
              % ((time.monotonic() - started) * 1000))
    check(sorted(os.listdir(folder)) == before, "Ctrl-C: left %r" % os.listdir(folder))
    page.wait("the page's word that the server is gone",
              lambda: "does not answer" in page.text("error"))
    check(not page.element("dump").is_enabled(), "Dump still offered with the server gone")
    page.shot("8-stopped")


def browser_closed_mid_dump(ctx, page, server, folder, image):
    # The browser closed mid-dump: the dump goes on and writes its file. The
    # bus is slow enough that the dump outlasts the browser's own ending,
    # however long that takes on a loaded machine.
    with slow_drive(ctx, image, delay_ms=1500):
        page.open(server.address)
        wait_device(page, HOSTILE_TITLE)
        page.click("dump")
        wait_progress(page)
        page.quit()
        name = "_svg onload=alert(1)_.sfc"
        check(name not in os.listdir(folder), "the dump ended before the browser closed")
        deadline = time.monotonic() + 120
        while name not in os.listdir(folder) and time.monotonic() < deadline:
            time.sleep(0.2)
        expect_file(folder, name, image, "browser closed")


def dialog_open(page):
    return page.script("return document.getElementById('confirm').open;")


def log_lines(transcript):
    """cartfw's transcript as the page's log shows it: a progress line that
    ends in a carriage return is a line of its own, with the ": success"
    written after it."""
    text = transcript.replace("press any key to exit.\n", "")
    text = re.sub(r"\r: success\n?", ": success\n", text)
    return text.replace("\r\n", "\n").replace("\r", "\n").split("\n")


def expected_transcript(name):
    with open(os.path.join(HERE, "expected", name + ".txt"), encoding="latin-1", newline="") as f:
        return f.read()


def update_on_page(ctx, page, server, shot):
    """Asks for the update, cancels once (nothing is sent), then confirms;
    returns the verdict's class once the update has ended."""
    page.open(server.address)
    page.wait("the update offered", lambda: page.shown("update-firmware"))
    sent = len(ctx.commands())
    page.click("update-firmware")
    page.wait("the confirmation", lambda: dialog_open(page))
    asked = page.script("return document.getElementById('confirm').textContent;")
    check("Update now" in asked and "plugged in" in asked, "confirmation: %r" % asked)
    page.shot(shot + "-confirm")
    page.click("confirm-cancel")
    page.wait("the confirmation closed", lambda: not dialog_open(page))
    time.sleep(1)
    check(len(ctx.commands()) == sent, "a cancelled update sent %d commands"
          % (len(ctx.commands()) - sent))
    check(page.text("task-title") != "Firmware update", "a cancelled update started a task")
    page.click("update-firmware")
    page.wait("the confirmation", lambda: dialog_open(page))
    page.click("confirm-ok")
    page.wait("the update's progress", lambda: "blocks written and verified"
              in page.text("progress-text"), timeout=60)
    page.shot(shot + "-progress")
    check("keep the device plugged in" in page.text("verdict"), "while updating: %r"
          % page.text("verdict"))
    page.wait("the update's verdict", lambda: page.text("task-title") == "Firmware update" and
              page.element("verdict").get_attribute("class") in ("passed", "failed"), timeout=90)
    page.script("document.getElementById('task-section').scrollIntoView();")
    page.shot(shot + "-done")
    return page.element("verdict").get_attribute("class")


def gui_tasks(ctx):
    page = page_browser(ctx)
    try:
        folder = dump_folder(ctx, "dumps")
        # An NES device at revision 302, updated from the page: the log is
        # cartfw's transcript, the flash the image set.
        with Drive(ctx, "--revision=302"), GuiServer(ctx, folder) as server:
            check(update_on_page(ctx, page, server, "9-update") == "passed",
                  "update: %r" % page.text("verdict"))
            check(ctx.device_state()["flash"] == ctx.image(), "flash is not the image")
            shown = page.script("return document.getElementById('update-log').textContent;")
            want = log_lines(expected_transcript("full_update"))
            check(shown.split("\n") == want, "the page's log: %r, want %r" % (shown, want))
            now = page.fact("result-facts", "Now")
            check(now == "NES, firmware 305, current", "device after: %r" % now)
            page.wait("the device listed as current", lambda: page.fact("device", "State")
                      == "current")
            check(not page.shown("update-firmware"), "an update still offered")
            page.shot("9-update-current")
            check(server.stop() == 0, "cartrw gui: exit %r" % server.status)
        # A device that leaves at once on its reboot command and comes back
        # under another name: one update from the page follows it.
        ctx.state = os.path.join(ctx.work, "moving.state")  # another device, at 302
        ctx.wine_drives = ["/media/CART"]
        with MovingDevice(ctx, ["CART", "CARTBOOT", "CARTAPP"], "now", "--revision=302") as moving:
            with GuiServer(ctx, folder) as server:
                check(update_on_page(ctx, page, server, "10-moving") == "passed",
                      "moving update: %r" % page.text("verdict"))
                check(moving.mounts[:2] == ["/media/CART", "/media/CARTBOOT"],
                      "the device did not move: %r" % moving.mounts)
                check(ctx.device_state()["flash"] == ctx.image(), "flash is not the image")
                page.wait("the device at its new place", lambda: page.fact("device", "State")
                          == "current")
                server.stop()
        quit_mid_update(ctx, page, folder)
        write_cases(ctx, page, folder)
    finally:
        page.quit()


def quit_mid_update(ctx, page, folder):
    """Quit during a firmware update asks first; Cancel goes on updating.
    Stopped, the page shows how the update ended, not "Updating"."""
    ctx.state = os.path.join(ctx.work, "quit.state")  # another device, at 302
    with Drive(ctx, "--revision=302"), GuiServer(ctx, folder) as server:
        page.open(server.address)
        page.wait("the update offered", lambda: page.shown("update-firmware"))
        page.click("update-firmware")
        page.wait("the confirmation", lambda: dialog_open(page))
        page.click("confirm-ok")
        page.wait("the update under way", lambda: page.text("task-title") == "Firmware update"
                  and "keep the device plugged in" in page.text("verdict"))
        page.click("quit")
        page.wait("the question", lambda: dialog_open(page))
        asked = page.text("confirm-text")
        check(re.fullmatch(r"The update (is writing block \d+ of 20|is under way); stopping now "
                           r"leaves the device in its bootloader\.", asked), "Quit asked: %r" % asked)
        page.shot("10a-quit-asked")
        page.click("confirm-cancel")
        page.wait("the question closed", lambda: not dialog_open(page))
        check(server.process.poll() is None, "Quit, then Cancel, stopped the page")
        page.click("quit")
        page.wait("the question again", lambda: dialog_open(page))
        page.click("confirm-ok")
        check(server.stop(how=None) == 0, "cartrw gui: exit %r" % server.status)
        page.wait("how the update ended", lambda: page.element("verdict").get_attribute("class")
                  == "failed" and "keep the device plugged in" not in page.text("verdict"))
        page.shot("10b-quit-stopped")
        print("the page after Quit mid-update: %r" % page.text("verdict"))


def write_cases(ctx, page, folder):
    image = make_cartridge.sfc(0x100000, "WRITE TEST")
    patch = cartridge_image(0x2000, 11)
    chosen = os.path.join(ctx.work, "patch.bin")
    with open(chosen, "wb") as f:
        f.write(patch)
    ctx.state = os.path.join(ctx.work, "write.state")  # a device of its own
    with Cartridge(ctx, "SFC", image, 0), GuiServer(ctx, folder) as server:
        page.open(server.address)
        wait_device(page, "WRITE TEST")
        page.choose_file("write-file", chosen)
        page.wait("the file chosen", lambda: page.text("write-file-name") == "patch.bin (8.0 KiB)")
        # Cancelled: nothing sent.
        sent = len(ctx.commands())
        page.click("write")
        page.wait("the confirmation", lambda: dialog_open(page))
        asked = page.script("return document.getElementById('confirm-text').textContent;")
        check(asked == "Write patch.bin (8.0 KiB) to the SFC cartridge 'WRITE TEST' on D:, "
              "from 0x0 to 0x1FFF?", "confirmation: %r" % asked)
        page.shot("11-write-confirm")
        page.click("confirm-cancel")
        page.wait("the confirmation closed", lambda: not dialog_open(page))
        time.sleep(1)
        check(len(ctx.commands()) == sent, "a cancelled write sent commands")
        # Confirmed: written, read back, verified; the cartridge holds it.
        page.click("write")
        page.wait("the confirmation", lambda: dialog_open(page))
        page.click("confirm-ok")
        page.wait("the write's verdict", lambda: page.text("task-title") == "Write" and
                  page.element("verdict").get_attribute("class") in ("passed", "failed"))
        page.shot("12-write")
        check(page.text("verdict") == "Written and verified", "write: %r" % page.text("verdict"))
        check(page.fact("result-facts", "Verified") == "every byte read back the same",
              "verified: %r" % page.fact("result-facts", "Verified"))
        check(page.fact("result-facts", "Range") == "0x0 to 0x1FFF",
              "range: %r" % page.fact("result-facts", "Range"))
        status, data, err = cartrw(ctx, "read", "0", "0x2000", "-o", "-")
        check(status == 0 and data == patch, "read back after the page's write: %r %r"
              % (status, err))
        check(server.stop() == 0, "cartrw gui: exit %r" % server.status)
    swapped_cartridge(ctx, page, folder, chosen)


def swapped_cartridge(ctx, page, folder, chosen):
    """A cartridge swapped in the same reader between the page's look at it
    and the write: the write confirmed for the first is refused, with no
    write command sent."""
    first = make_cartridge.sfc(0x100000, "FIRST GAME")
    ctx.state = os.path.join(ctx.work, "swap.state")
    with Cartridge(ctx, "SFC", first, 0, foreground=True) as cart, \
            GuiServer(ctx, folder) as server:
        page.open(server.address)
        wait_device(page, "FIRST GAME")
        page.choose_file("write-file", chosen)
        page.wait("the file chosen", lambda: page.text("write-file-name") == "patch.bin (8.0 KiB)")
        page.click("write")
        page.wait("the confirmation", lambda: dialog_open(page))
        asked = page.text("confirm-text")
        check("'FIRST GAME'" in asked, "confirmation: %r" % asked)
        # Another cartridge in the slot, the reader still plugged in.
        with open(cart.path, "wb") as f:
            f.write(make_cartridge.sfc(0x100000, "SECOND GAME"))
        cart.drive.process.send_signal(signal.SIGUSR1)
        sent = len(ctx.commands())
        page.click("confirm-ok")
        page.wait("the write refused", lambda: page.text("task-title") == "Write" and
                  page.element("verdict").get_attribute("class") == "failed")
        verdict = page.text("verdict")
        check(verdict.startswith("the cartridge in D: is not the one this write was confirmed "
                                 "for ('FIRST GAME'): nothing was written"), "verdict: %r" % verdict)
        page.shot("12b-swapped")
        writes = [c for c in ctx.commands()[sent:] if c[1] == 3]  # the SFC byte write
        check(not writes, "a write reached the swapped cartridge: %r" % writes[:3])
        check(server.stop() == 0, "cartrw gui: exit %r" % server.status)
    # A GB device: the page says, as the command line does, that it cannot.
    ctx.state = os.path.join(ctx.work, "gb.state")
    with Cartridge(ctx, "GB", make_cartridge.gb(0x8000, "GB WRITE"), 0), \
            GuiServer(ctx, folder) as server:
        page.open(server.address)
        wait_device(page, "GB WRITE")
        page.wait("the refusal", lambda: page.text("write-refused")
                  == "GB cartridges cannot be written from this device")
        check(not page.shown("write"), "a GB write offered")
        page.shot("13-gb")
        check(server.stop() == 0, "cartrw gui: exit %r" % server.status)


def gui_wine(ctx):
    # cartrw.exe serves the page to the Linux browser; one dump through it.
    image = make_cartridge.sfc(0x100000, "WINE PAGE")
    folder = dump_folder(ctx, "dumps")
    cmd, env = ctx.tool_command()  # points Wine's d: at the emulated drive
    page = page_browser(ctx)
    try:
        with Cartridge(ctx, "SFC", image, 0), GuiServer(ctx, folder) as server:
            page.open(server.address)
            wait_device(page, "WINE PAGE", "D:\\")
            page.shot("1-device")
            check(dump_on_page(page, "2-dump") == "passed", "dump: %r" % page.text("verdict"))
            check(page.fact("result-facts", "CRC32") == "%08x" % zlib.crc32(image),
                  "CRC32 shown: %r" % page.fact("result-facts", "CRC32"))
            expect_file(folder, "WINE PAGE.sfc", image, "dump under Wine")
            page.click("quit")
            check(server.stop(how=None) == 0, "cartrw.exe gui: exit %r" % server.status)
    finally:
        page.quit()


def gui_explorer(ctx):
    # cartrw.exe started as Explorer starts it: no arguments, a console of
    # its own (Wine's start makes one). It serves the page as from the
    # desktop and opens the browser at its address; the browser Wine hands
    # the address to is a script that keeps it. Headless Wine shows the new
    # console to no one, so its text is checked in process instead.
    image = make_cartridge.sfc(0x100000, "EXPLORER")
    cmd, env = cartrw_command(ctx)
    opened = os.path.join(ctx.work, "opened.txt")
    recorder = os.path.join(ctx.work, "browser.sh")
    with open(recorder, "w") as f:
        f.write("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\n" % opened)
    os.chmod(recorder, 0o755)
    env["BROWSER"] = recorder
    exe = subprocess.run(["winepath", "-w", cmd[1]], env=env, check=True,
                         capture_output=True, text=True).stdout.strip()
    page = page_browser(ctx)
    try:
        with Cartridge(ctx, "SFC", image, 0):
            process = subprocess.Popen(["wine", "start", "/wait", exe], env=env, cwd=ctx.work,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            try:
                deadline = time.monotonic() + 120
                while not os.path.exists(opened) and time.monotonic() < deadline:
                    check(process.poll() is None, "cartrw.exe ended: %r" % process.returncode)
                    time.sleep(0.2)
                check(os.path.exists(opened), "no browser was opened")
                with open(opened) as f:
                    address = f.readline().strip()
                check(re.fullmatch(r"http://127\.0\.0\.1:\d+/\?s=[0-9a-f]{64}", address),
                      "the browser was given %r" % address)
                page.open(address)
                wait_device(page, "EXPLORER", "D:\\")
                folder = page.text("folder")
                check(folder.endswith("\\Documents\\Cartridge dumps"),
                      "dumps go to %r" % folder)
                page.shot("14-explorer")
                # The prefix's documents outlive a run: an earlier run's dump
                # would be asked about.
                unix_folder = subprocess.run(["winepath", "-u", folder], env=env, check=True,
                                             capture_output=True, text=True).stdout.strip()
                if os.path.exists(os.path.join(unix_folder, "EXPLORER.sfc")):
                    os.remove(os.path.join(unix_folder, "EXPLORER.sfc"))
                check(dump_on_page(page, "15-explorer-dump") == "passed",
                      "dump: %r" % page.text("verdict"))
                expect_file(unix_folder, "EXPLORER.sfc", image, "dump from Explorer's start")
                page.click("quit")
                status = process.wait(timeout=60)
                check(status == 0, "cartrw.exe: exit %r" % status)
            finally:
                if process.poll() is None:
                    process.kill()
                ctx.stop_wine(env)
    finally:
        page.quit()



# ----- cartrw gui for every user: keyboard, screen reader, a phone's width

# The controls a keyboard must reach with a device and its cartridge shown
# (a file input counts by its id).
KEYBOARD_CONTROLS = ["quit", "device-D", "identify", "passes", "dump", "write-file",
                     "write-at-rom", "check-file", "dat-file"]


def gui_access(ctx):
    page = page_browser(ctx)
    findings = {}
    try:
        folder = dump_folder(ctx, "dumps")
        with GuiServer(ctx, folder) as server:
            page.open(server.address)
            page.wait("no device", lambda: page.shown("no-device"))
            findings["no device"] = page.accessibility()
            image = make_cartridge.sfc(0x400000, "ACCESS TEST")
            with slow_drive(ctx, image, delay_ms=40):
                wait_device(page, "ACCESS TEST")
                findings["a device"] = page.accessibility()
                reached = page.tab_walk()
                print("Tab reaches:", reached)
                unreached = [c for c in KEYBOARD_CONTROLS if c not in reached]
                page.click("dump")
                wait_progress(page)
                findings["a dump running"] = page.accessibility()
                page.shot("a11y-running")
                page.wait("the dump's result", lambda: page.element("verdict").get_attribute(
                    "class") in ("passed", "unverified", "failed"), timeout=120)
                findings["a result"] = page.accessibility()
                focused = page.script("return document.activeElement.id;")
                patch = os.path.join(ctx.work, "patch.bin")
                with open(patch, "wb") as f:
                    f.write(b"\x00" * 256)
                page.choose_file("write-file", patch)
                page.wait("the file chosen", lambda: page.text("write-file-name").startswith(
                    "patch.bin"))
                page.click("write")
                page.wait("the confirmation", lambda: dialog_open(page))
                findings["a dialog"] = page.accessibility()
                page.click("confirm-cancel")
                widths = {}
                broken = {}
                for width in (320, 360, 400):
                    widths[width] = page.page_width(width)
                    # Words (no blank in them, short enough for a line) stay whole.
                    broken[width] = page.script(
                        "return Array.from(document.querySelectorAll("
                        "'#device dd, #cartridge td, #devices td, #result-facts dd')).filter("
                        "e => { const t = e.textContent.trim();"
                        "       return e.offsetParent && t && !/\\s/.test(t) && t.length <= 24 &&"
                        "              e.childNodes.length === 1 && e.firstChild.nodeType === 3; })"
                        ".filter(e => { const r = document.createRange(); r.selectNodeContents(e);"
                        "               return r.getClientRects().length > 1; })"
                        ".map(e => e.textContent);")
                    page.shot("a11y-%d" % width)
            check(server.stop() == 0, "cartrw gui: exit %r" % server.status)
    finally:
        page.quit()
    for state, found in findings.items():
        for rule, impact, nodes in found:
            print("axe, %s: %s (%s) at %s" % (state, rule, impact, ", ".join(nodes[:4])))
    print("focus after the dump:", repr(focused))
    print("widths (content, window):", widths)
    check(not any(findings.values()), "axe-core found violations (listed above)")
    check(not unreached, "Tab never reaches %r" % unreached)
    check(focused == "task-section", "focus after the dump is on %r" % focused)
    for width, (content, window) in widths.items():
        check(content <= window, "at %d px the page is %d px wide" % (width, content))
        check(not broken[width], "at %d px words break: %r" % (width, broken[width]))

# ----- cartrw gui under load: other local processes at its port

def process_status(pid, field):
    """A field of /proc/PID/status, as a number (kB for the memory ones)."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise Failure("no %s for process %d" % (field, pid))


class PageClient:
    """Raw HTTP to the page's server, as any local process may send it."""

    def __init__(self, address):
        match = re.fullmatch(r"http://127\.0\.0\.1:(\d+)/\?s=([0-9a-f]+)", address)
        self.port = int(match.group(1))
        self.key = match.group(2)

    def connect(self, timeout=10):
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=timeout)
        return sock

    def head(self, method, path, extra=""):
        return ("%s %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nCookie: cartrw-%d=%s\r\n"
                "Origin: http://127.0.0.1:%d\r\n%s\r\n"
                % (method, path, self.port, self.port, self.key, self.port, extra)).encode()

    def ask(self, method, path, extra="", body=b"", timeout=10):
        """Sends one request; returns (status, body bytes)."""
        with self.connect(timeout) as sock:
            sock.sendall(self.head(method, path, extra) + body)
            return read_answer(sock)

    def state(self):
        status, body = self.ask("GET", "/api/state")
        check(status == 200, "/api/state: %r %r" % (status, body[:200]))
        return json.loads(body)

    def timed_state(self):
        begun = time.monotonic()
        self.state()
        return time.monotonic() - begun


def read_answer(sock):
    """The status and body of one answer on a connection that closes after it."""
    data = b""
    while True:
        try:
            piece = sock.recv(65536)
        except (ConnectionResetError, socket.timeout):
            break
        if not piece:
            break
        data += piece
    head, _, body = data.partition(b"\r\n\r\n")
    match = re.match(rb"HTTP/1\.1 (\d{3}) ", head)
    return (int(match.group(1)) if match else None), body


def flood(sock, head, count, piece=b"A" * 65536):
    """Sends `head` and then `count` pieces, on a thread, until the server
    stops taking them."""
    def send():
        try:
            sock.sendall(head)
            for _ in range(count):
                sock.sendall(piece)
        except OSError:
            pass
    thread = threading.Thread(target=send, daemon=True)
    thread.start()
    return thread


def browser_launch(ctx, folder):
    """The browser is given a file only the user can read, which sends it on
    to the page: never the key itself, which every local user could read in
    the launcher's arguments. A stand-in xdg-open records what it is given."""
    bin_folder = os.path.join(ctx.work, "bin")
    os.makedirs(bin_folder)
    record = os.path.join(ctx.work, "xdg-open.args")
    with open(os.path.join(bin_folder, "xdg-open"), "w") as f:
        f.write('#!/bin/sh\nprintf \'%%s\\n\' "$@" > %s\n' % shlex.quote(record))
    os.chmod(os.path.join(bin_folder, "xdg-open"), 0o755)
    cmd, env = cartrw_command(ctx)
    env = dict(env, PATH=bin_folder + os.pathsep + env["PATH"],
               XDG_DATA_HOME=os.path.join(ctx.work, "data"))
    env.pop("CARTRW_DAT", None)
    process = subprocess.Popen(cmd + ["gui"], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        address = process.stdout.readline().decode().strip()
        key = address.rpartition("=")[2]
        check(len(key) >= 32, "cartrw gui: first line %r" % address)
        for _ in range(100):
            if os.path.exists(record):
                break
            time.sleep(0.1)
        with open(record) as f:
            arguments = f.read().splitlines()
        check(len(arguments) == 1 and key not in arguments[0],
              "xdg-open was given %r" % arguments)
        launcher = arguments[0]
        mode = os.stat(launcher).st_mode & 0o777
        check(mode == 0o600, "the launcher %s has mode %o" % (launcher, mode))
        with open(launcher) as f:
            check(address in f.read(), "the launcher does not send the browser to the page")
        process.send_signal(signal.SIGINT)
        check(process.wait(timeout=30) == 0, "cartrw gui: exit %r" % process.returncode)
        check(not os.path.exists(launcher), "the launcher outlived the page")
        print("xdg-open was given %s (mode %o)" % (launcher, mode))
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def gui_load(ctx):
    folder = dump_folder(ctx, "dumps")
    browser_launch(ctx, folder)
    with Cartridge(ctx, "SFC", make_cartridge.sfc(0x100000, "LOAD TEST"), 0), \
            GuiServer(ctx, folder) as server:
        client = PageClient(server.address)
        pid = server.process.pid
        for _ in range(100):
            if client.state()["devices"]:
                break
            time.sleep(0.1)
        baseline = process_status(pid, "VmRSS")
        figures = {}

        # Requests the gate refuses before the library reads them, each
        # answered at once with its status; memory stays near where it was.
        refused = [
            ("a 64 MiB request line with no line feed", 414,
             lambda s: flood(s, b"GET /" , 1024)),
            ("64 MiB of headers", 431,
             lambda s: flood(s, client.head("GET", "/api/state").rstrip(b"\r\n") + b"\r\n",
                             1024, (b"X-Pad: " + b"B" * 1000 + b"\r\n") * 64)),
            ("a chunked 64 MiB upload", 411,
             lambda s: flood(s, client.head("POST", "/api/check?name=a.sfc",
                                            "Transfer-Encoding: chunked\r\n"),
                             1024, b"10000\r\n" + b"C" * 65536 + b"\r\n")),
            ("an upload whose length is over the limit", 413,
             lambda s: flood(s, client.head("POST", "/api/check?name=a.sfc",
                                            "Content-Length: %d\r\n" % (1 << 30)), 1024)),
        ]
        for what, want, send in refused:
            with client.connect() as sock:
                sender = send(sock)
                status, body = read_answer(sock)
                sender.join(timeout=30)
            check(status == want, "%s: answered %r %r, want %d" % (what, status, body, want))
            print("refused %s: %d %s" % (what, status, body.decode().strip()))
        # A request with no body needs no length; the page's handler answers it.
        status, body = client.ask("POST", "/api/cancel")
        check(status == 409 and b"no dump is running" in body,
              "a POST without a body: %r %r" % (status, body))
        grown = process_status(pid, "VmHWM") - baseline
        figures["memory peak over the start after the floods"] = "%d KiB" % grown
        check(grown < 32 * 1024, "the floods grew the server by %d KiB" % grown)

        # A head that never ends: answered 408 once its time is up.
        with client.connect(timeout=20) as sock:
            sock.sendall(b"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n")
            status, _ = read_answer(sock)
        check(status == 408, "a head never finished: %r" % status)

        # 50 idle connections, 20 long polls abandoned, 10 tabs waiting for
        # news: the page still answers at once.
        version = client.state()["version"]
        idle = [client.connect() for _ in range(50)]
        time.sleep(0.5)
        threads_before = process_status(pid, "Threads")
        for _ in range(20):
            with client.connect() as sock:
                sock.sendall(client.head("GET", "/api/state?since=%d" % version))
        tabs = []
        for _ in range(10):
            sock = client.connect(timeout=60)
            sock.sendall(client.head("GET", "/api/state?since=%d" % version))
            tabs.append(sock)
        time.sleep(1.5)
        answered = client.timed_state()
        figures["answer with 50 idle, 20 abandoned, 10 waiting"] = "%.3f s" % answered
        # Answered while every idle connection was still held open: it did
        # not wait for any of them to be dropped.
        still_open = 0
        for sock in idle:
            sock.setblocking(False)
            try:
                still_open += 1 if sock.recv(1, socket.MSG_PEEK) else 0
            except BlockingIOError:
                still_open += 1
            sock.setblocking(True)
        check(still_open == len(idle), "the page answered only after %d idle connections were "
              "dropped" % (len(idle) - still_open))
        # The abandoned polls ended with their clients: 40 more reuse their
        # threads instead of needing new ones.
        for _ in range(2):
            time.sleep(0.75)
            for _ in range(20):
                with client.connect() as sock:
                    sock.sendall(client.head("GET", "/api/state?since=%d" % version))
        time.sleep(0.75)
        threads_after = process_status(pid, "Threads")
        figures["threads: before the polls, after 60 abandoned"] = "%d, %d" % (
            threads_before, threads_after)
        check(threads_after <= threads_before + 20 + 10 + 10,
              "abandoned polls kept their threads: %d then %d" % (threads_before, threads_after))
        # A change reaches every waiting tab.
        status, body = client.ask("POST", "/api/info", "Content-Type: application/json\r\n"
                                  "Content-Length: 14\r\n", b'{"drive": "D"}')
        check(status == 202, "info under load: %r %r" % (status, body))
        for sock in tabs:
            status, body = read_answer(sock)
            check(status == 200 and json.loads(body)["version"] > version,
                  "a waiting tab: %r %r" % (status, body[:200]))
            sock.close()
        for sock in idle:
            sock.close()
        check(server.stop() == 0, "cartrw gui: exit %r" % server.status)
        for name, value in figures.items():
            print("%s: %s" % (name, value))

SCENARIOS = {f.__name__: f for f in
             (full_update, bootloader, unsupported, no_device, never_verify, vanish_replug,
              sweep_points, write_cache, remount, remount_write_cache, fifo_reply, fifo_command,
              symlink_command, symlink_reply, control_identity, pipe_head, sighup, ordinary_user,
              emu_options, emu_stop_signals, emu_relative_paths, cartrw_reads, cartrw_read_wine,
              cartrw_write, cartrw_info_trace, cartrw_list, cartrw_files, cartrw_dump,
              cartrw_dump_faults, cartrw_dump_boards, cartrw_dump_wine, cartrw_destination,
              cartrw_progress_narrow,
              cartrw_help_stdin, cartrw_check, cartrw_dat_hostile, cartrw_update, cartrw_json,
              cartrw_dump_dat, cartrw_dat_library, gui_browser, gui_tasks, gui_load,
              gui_access,
              gui_wine, gui_explorer)}


def check_no_stray_writes(ctx):
    """Every emulator log the scenario left: no command-file write that is
    not whole sectors (the emulator marks one "stray")."""
    for folder, _, names in os.walk(ctx.work):
        for name in names:
            if not name.endswith(".log"):
                continue
            with open(os.path.join(folder, name)) as f:
                stray = [line for line in f if '"stray":true' in line]
            check(not stray, "%d stray command-file writes in %s, the first: %s"
                  % (len(stray), name, stray[0].strip() if stray else ""))


def prepare_wine_prefix(build):
    prefix = os.path.join(os.path.abspath(build), "e2e", "wineprefix")
    if shutil.which("wine") is None:
        sys.exit("e2e: wine is needed for the Windows end-to-end tests (Debian's wine64)")
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    os.makedirs(prefix, exist_ok=True)
    subprocess.run(["wineboot", "-i"], env=env, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    # Drives d: and e: are removable: the type the tool looks for.
    for letter in "de":
        subprocess.run(["wine", "reg", "add", "HKLM\\Software\\Wine\\Drives", "/v",
                        letter + ":", "/t", "REG_SZ", "/d", "floppy", "/f"], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], env=env, check=True)
    print("wine prefix ready:", prefix)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--platform", choices=("native", "wine"), default="native")
    parser.add_argument("--build", required=True)
    parser.add_argument("--scenario", choices=sorted(SCENARIOS) + ["prepare-wine"])
    parser.add_argument("--write-expected", action="store_true")
    args = parser.parse_args()
    if args.scenario == "prepare-wine":
        prepare_wine_prefix(args.build)
        return 0
    if not in_private_namespace():
        reexec_in_namespace()
    subprocess.run(["mount", "-t", "tmpfs", "cartfw-e2e", "/media"], check=True)
    ctx = Context(args)
    try:
        SCENARIOS[args.scenario](ctx)
        check_no_stray_writes(ctx)
    except (Failure, browser.BrowserFailure, subprocess.SubprocessError) as error:
        print("FAILED %s/%s: %s" % (args.platform, args.scenario, error))
        print("artefacts kept in", ctx.work)
        return 1
    shutil.rmtree(ctx.work, ignore_errors=True)
    print("passed %s/%s" % (args.platform, args.scenario))
    return 0


if __name__ == "__main__":
    sys.exit(main())
