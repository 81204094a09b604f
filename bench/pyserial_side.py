#!/usr/bin/env python3
"""The pyserial row of bench/compare.py: the measured side of one run, speaking the same
protocol as `serial_bench run` (prints "ready", does its part, prints one JSON line)."""
import json
import resource
import sys
import time

import serial

PERIOD = 65537


def pattern_table():
    """The same table as bench/serial_pattern.h, twice over."""
    mask = (1 << 64) - 1
    x = 0x9E3779B97F4A7C15
    out = bytearray(PERIOD)
    for i in range(PERIOD):
        x ^= x >> 12
        x = (x ^ (x << 25)) & mask
        x ^= x >> 27
        out[i] = ((x * 0x2545F4914F6CDD1D) & mask) >> 56
    return bytes(out + out)


TABLE = pattern_table()


def matches(offset, data):
    view = memoryview(data)
    while len(view):
        start = offset % PERIOD
        run = min(len(view), PERIOD)
        if view[:run] != TABLE[start:start + run]:
            return False
        view = view[run:]
        offset += run
    return True


def fill(offset, n):
    parts = []
    while n:
        start = offset % PERIOD
        run = min(n, PERIOD)
        parts.append(TABLE[start:start + run])
        offset += run
        n -= run
    return b"".join(parts)


def peak_rss_kib():
    """This process's own peak; ru_maxrss keeps the parent's figure across exec."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return -1


def usage():
    ru = resource.getrusage(resource.RUSAGE_SELF)
    return int((ru.ru_utime + ru.ru_stime) * 1e9), peak_rss_kib()


def switches():
    """How often this process's threads went off the processor: its wake-ups."""
    ru = resource.getrusage(resource.RUSAGE_SELF)
    return ru.ru_nvcsw + ru.ru_nivcsw


def main():
    mode, port, amount = sys.argv[1], sys.argv[2], int(sys.argv[3])
    block = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    # A path or a URL (rfc2217://HOST:PORT), as pyserial takes either.
    ser = serial.serial_for_url(port, 9600, timeout=None)
    result = {"side": "run", "impl": "pyserial", "mode": mode, "amount": amount,
              "block": block, "received": 0, "deliveries": 0, "ok": True,
              "t_start": 0, "t_end": 0}
    cpu0, _ = usage()
    switches0 = switches()
    print("ready", flush=True)
    if mode == "rx":
        received = 0
        while received < amount:
            data = ser.read(min(65536, amount - received))
            result["ok"] = result["ok"] and matches(received, data)
            received += len(data)
            result["deliveries"] += 1
        result["received"] = received
    elif mode == "tx":
        result["t_start"] = time.monotonic_ns()
        sent = 0
        while sent < amount:
            n = min(block, amount - sent)
            ser.write(fill(sent, n))
            sent += n
        ser.flush()
    elif mode == "lat":
        t_recv, t_send = [], []
        for i in range(amount):
            byte = ser.read(1)
            t_recv.append(time.monotonic_ns())
            result["ok"] = result["ok"] and matches(i, byte)
            t_send.append(time.monotonic_ns())
            ser.write(byte)
        result["received"] = amount
        result["deliveries"] = amount
        result["t_recv"], result["t_send"] = t_recv, t_send
    elif mode == "idle":
        # The count starts once the open has settled, as for the other rows.
        time.sleep(1)
        cpu0, _ = usage()
        switches0 = switches()
        ser.timeout = amount
        ser.read(1)
    result["t_end"] = time.monotonic_ns()
    cpu1, rss = usage()
    result["cpu_ns"], result["rss_kib"] = cpu1 - cpu0, rss
    result["switches"] = switches() - switches0
    print(json.dumps(result), flush=True)
    # Closing may discard what the far end has not read yet; the driver closes our
    # stdin once it has everything.
    sys.stdin.read()
    ser.close()


if __name__ == "__main__":
    main()
