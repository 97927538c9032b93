#!/usr/bin/env python3
"""cartrw gui's figures, printed: the time until the address is printed, the
page's size, a 4 MiB dump started from the page against `cartrw dump` (best
of five each) with the state changes a page hears meanwhile, and an idle
server's CPU time over 30 s with a page following it (no device exchange
expected meanwhile).

Run by scripts/bench inside its private mount namespace, with cartfw-emu
mounted at MOUNT holding a 4 MiB SFC cartridge and logging to LOG:
  gui_bench.py CARTRW MOUNT LOG WORKDIR
"""
import http.client
import json
import os
import re
import subprocess
import sys
import threading
import time

CARTRW = MOUNT = LOG = WORK = ""  # from the command line (main)
DUMP_NAME = "BENCH DUMP.sfc"
IDLE_SECONDS = 30


class Page:
    """What a browser tab does: takes the key from the address, then keeps
    the cookie and sends its own Origin."""

    def __init__(self, address):
        match = re.fullmatch(r"http://127\.0\.0\.1:(\d+)/\?s=([0-9a-f]+)", address)
        self.port = int(match.group(1))
        self.origin = "http://127.0.0.1:%d" % self.port
        status, headers, _ = self.request("GET", "/?s=" + match.group(2))
        assert status == 303, status
        self.cookie = headers["Set-Cookie"].split(";")[0]

    def request(self, method, path, body=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        headers = {"Host": "127.0.0.1:%d" % self.port}
        if getattr(self, "cookie", None):
            headers["Cookie"] = self.cookie
        if method == "POST":
            headers["Origin"] = self.origin
            headers["Content-Type"] = "application/json"
        connection.request(method, path, body=body, headers=headers)
        response = connection.getresponse()
        data = response.read()
        connection.close()
        return response.status, dict(response.getheaders()), data

    def state(self, since=0):
        status, _, data = self.request("GET", "/api/state?since=%d" % since)
        assert status == 200, status
        return json.loads(data)


def start_server(folder):
    started = time.monotonic()
    server = subprocess.Popen([CARTRW, "gui", "--no-browser"], cwd=folder,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
    line = server.stdout.readline().decode().strip()
    return server, line, (time.monotonic() - started) * 1000


def stop_server(server):
    server.send_signal(2)
    server.wait(timeout=10)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def log_lines():
    with open(LOG) as f:
        return sum(1 for _ in f)


def main():
    global CARTRW, MOUNT, LOG, WORK
    CARTRW, MOUNT, LOG, WORK = [os.path.abspath(a) for a in sys.argv[1:5]]
    folder = os.path.join(WORK, "gui-dumps")
    os.makedirs(folder, exist_ok=True)
    dump_file = os.path.join(folder, DUMP_NAME)

    # The address: from the start of the process to its first line.
    times = []
    for _ in range(5):
        server, line, ms = start_server(folder)
        stop_server(server)
        times.append(ms)
    print("  address printed after                %.1f ms from the process's start (best of five; "
          "median %.1f ms)"
          % (min(times), sorted(times)[2]))

    server, address, _ = start_server(folder)
    page = Page(address)
    total = 0
    for path in ("/", "/app.js", "/style.css"):
        status, _, data = page.request("GET", path)
        assert status == 200, (path, status)
        total += len(data)
    print("  the page with all its files          %d bytes (goal: 100 KB or less)" % total)
    while not page.state()["devices"]:
        time.sleep(0.1)

    # A dump from the page: from the POST to the record, as a page sees it.
    best = None
    heard = []
    for _ in range(5):
        if os.path.exists(dump_file):
            os.remove(dump_file)
        version = page.state()["version"]
        started = time.monotonic()
        status, _, body = page.request("POST", "/api/dump", json.dumps({"drive": "D"}))
        assert status == 202, (status, body)
        changes = 0
        while True:
            now = page.state(version)
            version = now["version"]
            changes += 1
            task = now["task"]
            if task and task.get("kind") == "dump" and not task.get("running"):
                break
        elapsed = time.monotonic() - started
        assert task["record"]["status"] == 0, task["record"]
        heard.append(changes)
        best = elapsed if best is None else min(best, elapsed)

    def cartrw_dump():
        if os.path.exists(dump_file):
            os.remove(dump_file)
        started = time.monotonic()
        subprocess.run([CARTRW, "dump"], cwd=folder, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        return time.monotonic() - started
    plain = min(cartrw_dump() for _ in range(5))
    print("  4 MiB SFC dump from the page         %.3f s (best of five)" % best)
    print("  cartrw dump of the same              %.3f s (best of five)" % plain)
    print("  ratio %.2f (goal: 1.1 or less)" % (best / plain))
    print("  state changes a page heard, a dump   at most %d (progress comes with each 1 MiB "
          "read, at most 10 a second)" % max(heard))

    # Idle, a page following: CPU time of the server, device exchanges.
    stop = threading.Event()

    def follow():
        version = page.state()["version"]
        while not stop.is_set():
            try:
                version = page.state(version)["version"]
            except (OSError, http.client.HTTPException):
                return
    follower = threading.Thread(target=follow)
    follower.start()
    time.sleep(1)
    exchanges = log_lines()
    before = cpu_seconds(server.pid)
    time.sleep(IDLE_SECONDS)
    used = cpu_seconds(server.pid) - before
    exchanges = log_lines() - exchanges
    print("  idle with a page following, %d s:    %.2f s of CPU (%.2f%% of a core), "
          "%d device exchanges" % (IDLE_SECONDS, used, 100 * used / IDLE_SECONDS, exchanges))
    stop.set()
    stop_server(server)
    follower.join(timeout=30)


if __name__ == "__main__":
    main()
