#!/usr/bin/env python3
"""The firmware update from cartrw gui's page against cartfw's own, printed:
the wall time of each on a fresh NES device at revision 302 (the update's
fixed waits are 1 s, 5 s and 20 x 0.3 s; the page then looks for the
rebooted device once a second), and how long cartrw gui takes to exit after
Ctrl-C in the middle of an update (it lets the block being written finish).

Run by scripts/bench inside its private mount namespace, with nothing
mounted at MOUNT (each run mounts a fresh emulated device there):
  gui_update_bench.py CARTRW CARTFW EMU MOUNT WORK
"""
import json
import os
import subprocess
import sys
import time

import gui_bench

CARTRW, CARTFW, EMU, MOUNT, WORK = [os.path.abspath(a) for a in sys.argv[1:6]]


def fresh_device(name):
    state = os.path.join(WORK, name + ".state")
    if os.path.exists(state):
        os.remove(state)
    subprocess.run([EMU, "--revision=302", "--state=" + state, MOUNT], check=True)


def unmount():
    subprocess.run(["fusermount3", "-u", MOUNT], check=False)


def page_update(stop_after_blocks=None):
    """Runs the update from a page; returns (seconds from the POST to the
    record, the record), or with `stop_after_blocks` the seconds from
    Ctrl-C to the server's exit once that many blocks are done."""
    server, address, _ = gui_bench.start_server(WORK)
    page = gui_bench.Page(address)
    while not page.state()["devices"]:
        time.sleep(0.1)
    version = page.state()["version"]
    started = time.monotonic()
    status, _, body = page.request("POST", "/api/update", json.dumps({"drive": "D"}))
    assert status == 202, (status, body)
    while True:
        now = page.state(version)
        version = now["version"]
        task = now["task"]
        done = (task.get("progress") or {}).get("done", 0) if task else 0
        if stop_after_blocks is not None and done >= stop_after_blocks:
            stopped = time.monotonic()
            server.send_signal(2)
            server.wait(timeout=60)
            return time.monotonic() - stopped, None
        if task and task.get("kind") == "update" and not task.get("running"):
            break
    elapsed = time.monotonic() - started
    gui_bench.stop_server(server)
    return elapsed, dict(task["record"], log=task.get("log", []))


def main():
    gui_bench.CARTRW = CARTRW
    fresh_device("cartfw")
    started = time.monotonic()
    subprocess.run([CARTFW], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
    by_cartfw = time.monotonic() - started
    unmount()

    fresh_device("page")
    by_page, record = page_update()
    unmount()
    assert record["status"] == 0, record

    fresh_device("stopped")
    to_exit, _ = page_update(stop_after_blocks=5)
    unmount()

    print("  cartfw's update (revision 302)       %.2f s" % by_cartfw)
    print("  the same update from the page        %.2f s, POST to record (its log %d texts; "
          "then the device looked for until it is back)" % (by_page, len(record.get("log", []))))
    print("  Ctrl-C mid-update to exit            %.2f s (the block being written finishes)"
          % to_exit)


if __name__ == "__main__":
    main()
