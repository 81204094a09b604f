#!/usr/bin/env python3
"""keldora-run against a short pyserial script, side by side on the same virtual device.

Each run makes ROWS request/reply checks: an eight-byte request, its reply read back and
compared. keldora-run reads them from a command file (`"R0001AB\\r" => "R0001AB\\r"`); the
script writes each request and reads until the reply's length has come. Both are timed
from their start (process start, port open) to their end, so each pays its own opening.
The device is `keldora-vdev --echo`, answering at once, then `--delay-ms 20`. Rounds
alternate the two sides; the figures are medians of the per-row times.

Usage: runner_compare.py BUILD_DIR [ROWS] [ROUNDS]
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

BUILD = sys.argv[1]
ROWS = int(sys.argv[2]) if len(sys.argv) > 2 else 500
ROUNDS = int(sys.argv[3]) if len(sys.argv) > 3 else 5
RUN = os.path.join(BUILD, "cli", "keldora-run")
VDEV = os.path.join(BUILD, "tools", "keldora-vdev")

# The whole script side: what a user would write to check a device by hand.
SCRIPT = r'''
import sys, serial
port = serial.Serial(sys.argv[1], 9600, timeout=1)
failed = 0
for i in range(int(sys.argv[2])):
    request = b"R%04dAB\r" % i
    port.write(request)
    if port.read(len(request)) != request:
        failed += 1
sys.exit(1 if failed else 0)
'''


def rows_file(folder):
    path = os.path.join(folder, "rows.txt")
    with open(path, "w", newline="") as f:
        for i in range(ROWS):
            f.write('"R%04dAB\\r" => "R%04dAB\\r"\r\n' % (i, i))
    return path


def timed(command):
    start = time.monotonic()
    result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            text=True, timeout=600)
    elapsed = time.monotonic() - start
    if result.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (command[0], result.returncode, result.stderr))
    return elapsed * 1000 / ROWS


def one_device(folder, options):
    link = os.path.join(folder, "ttyB")
    device = subprocess.Popen([VDEV, "--link", link, "--echo", *options],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        if not device.stdout.readline():
            raise RuntimeError("keldora-vdev did not start")
        listing = rows_file(folder)
        script = os.path.join(folder, "check.py")
        with open(script, "w") as f:
            f.write(SCRIPT)
        runner, pyserial = [], []
        for round_ in range(ROUNDS):
            sides = [("runner", [RUN, link, listing, "--timeout", "1000"]),
                     ("pyserial", ["/usr/bin/python3", "-P", script, link, str(ROWS)])]
            if round_ % 2:
                sides.reverse()
            for name, command in sides:
                (runner if name == "runner" else pyserial).append(timed(command))
        return statistics.median(runner), statistics.median(pyserial)
    finally:
        device.terminate()
        device.wait(60)
        device.stdout.close()


def switches(pid):
    """The voluntary context switches of the process's main thread so far."""
    with open("/proc/%d/task/%d/status" % (pid, pid)) as f:
        for line in f:
            if line.startswith("voluntary_ctxt_switches:"):
                return int(line.split()[1])
    return -1


def idle_wakes(folder, seconds=3.0):
    """How often keldora-run's thread wakes while a row waits for a device that says nothing."""
    link = os.path.join(folder, "ttyS")
    device = subprocess.Popen([VDEV, "--link", link], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True)
    device.stdout.readline()
    listing = os.path.join(folder, "silent.txt")
    with open(listing, "w") as f:
        f.write("01 03 00 00 00 01 00 00 => 01\n")  # a bad CRC: never answered
    runner = subprocess.Popen([RUN, link, listing, "--timeout", "60000"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        runner.stdout.readline()  # the heading
        runner.stdout.readline()  # the send
        before = switches(runner.pid)
        time.sleep(seconds)
        return (switches(runner.pid) - before) / seconds
    finally:
        runner.send_signal(2)
        runner.communicate(timeout=60)
        device.terminate()
        device.wait(60)
        device.stdout.close()


def main():
    with tempfile.TemporaryDirectory() as folder:
        print("| device | keldora-run per row | pyserial script per row | difference |")
        print("|---|---:|---:|---:|")
        for label, options in (("echo, at once", []), ("echo after 20 ms", ["--delay-ms", "20"])):
            runner, script = one_device(folder, options)
            print("| %s | %.3f ms | %.3f ms | %+.3f ms |" % (label, runner, script,
                                                           runner - script))
        print()
        print("keldora-run's thread while a row waits for a silent device: %.1f wake-ups a "
              "second" % idle_wakes(folder))


if __name__ == "__main__":
    main()
