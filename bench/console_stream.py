#!/usr/bin/env python3
"""The console's own CPU while a device streams, with the traffic log hidden and shown,
side by side: several rounds, the rows' order rotated each round, medians, and the
shown/hidden ratio taken within each round. Each run is a fresh console_bench process
whose port is the far side of a fresh pseudo-terminal; this script is the far end and
writes a pseudo-random stream at the given rate (bytes per second; 0 writes as fast as
the console takes it). --baseline adds the same rows for an earlier build."""
import argparse
import json
import os
import random
import select
import statistics
import subprocess
import sys
import time
import tty


def run_one(bench, mode, rate, seconds, table):
    master, slave = os.openpty()
    tty.setraw(master)
    port = os.ttyname(slave)
    proc = subprocess.Popen([bench, mode, port, str(seconds)], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)
    try:
        if proc.stdout.readline().strip() != "ready":
            raise RuntimeError("%s %s did not get ready" % (bench, mode))
        os.set_blocking(master, False)
        proc.stdin.write("go\n")
        proc.stdin.flush()
        sent = 0
        start = time.monotonic()
        end = start + seconds - 1  # the last second lets the console catch up
        while True:
            now = time.monotonic()
            if now >= end:
                break
            due = len(table) if rate == 0 else int((now - start) * rate) - sent
            if due > 0:
                offset = sent % len(table)
                chunk = (table[offset:] + table)[:min(due, 4096)]
                try:
                    sent += os.write(master, chunk)
                except BlockingIOError:
                    select.select([], [master], [], 0.01)
                    continue
            time.sleep(0 if rate == 0 else 0.005)
        result = json.loads(proc.stdout.readline())
        result["sent"] = sent
        return result
    finally:
        proc.stdin.close()
        try:
            proc.wait(20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        os.close(master)
        os.close(slave)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench", required=True, help="the console_bench executable")
    ap.add_argument("--baseline", nargs=2, metavar=("CONSOLE_BENCH", "NAME"),
                    help="an earlier build's console_bench, measured in the same rounds")
    ap.add_argument("--rate", type=int, default=92160, help="bytes per second (921,600 baud)")
    ap.add_argument("--seconds", type=int, default=16, help="stream, plus one to catch up")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--json", help="write every round's figures here")
    args = ap.parse_args()

    rng = random.Random(28)
    table = bytes(rng.randrange(256) for _ in range(65537))
    builds = [("this build", args.bench)]
    if args.baseline:
        builds.insert(0, (args.baseline[1], args.baseline[0]))
    rows = [(name, exe, mode) for name, exe in builds for mode in ("hidden", "shown")]
    results = {(name, mode): [] for name, _, mode in rows}
    for r in range(args.rounds):
        order = rows[r % len(rows):] + rows[:r % len(rows)]
        for name, exe, mode in order:
            res = run_one(exe, mode, args.rate, args.seconds, table)
            res["round"] = r
            results[(name, mode)].append(res)
            print("round %d %s %s: %.3f s CPU, %d of %d bytes, %d blocks, at end %s, "
                  "longest wait %d ms" % (r + 1, name, mode, res["cpu_s"], res["received"],
                                          res["sent"], res["blocks"], res["at_end"],
                                          res["longest_wait_ms"]), file=sys.stderr)

    rate = "as fast as it takes" if args.rate == 0 else "%d bytes/s" % args.rate
    print("%d s stream at %s, %d rounds interleaved, medians; the ratio is shown over hidden "
          "within each round, then its median.\n" % (args.seconds - 1, rate, args.rounds))
    print("| build | log | CPU s | share of a core | bytes/s received | blocks/s | longest "
          "wait ms | every byte | at newest line | shown / hidden |")
    print("|---|---|---:|---:|---:|---:|---:|---|---|---:|")
    for name, _, mode in rows:
        rs = results[(name, mode)]
        cpu = statistics.median(r["cpu_s"] for r in rs)
        wall = statistics.median(r["wall_s"] for r in rs)
        ratio = ""
        if mode == "shown":
            ratio = "%.2fx" % statistics.median(
                s["cpu_s"] / h["cpu_s"] for s, h in zip(rs, results[(name, "hidden")]))
        print("| %s | %s | %.3f | %.1f%% | %.0f | %.1f | %d | %s | %s | %s |" % (
            name, mode, cpu, 100 * cpu / wall,
            statistics.median(r["received"] / r["wall_s"] for r in rs),
            statistics.median(r["blocks"] / r["wall_s"] for r in rs),
            max(r["longest_wait_ms"] for r in rs),
            # As fast as it takes, the far end outruns the window by design: a backlog remains.
            "-" if args.rate == 0 else
            "yes" if all(r["received"] == r["sent"] and r["errors"] == 0 for r in rs) else "no",
            "yes" if all(r["at_end"] for r in rs) else "no", ratio))
    if args.json:
        with open(args.json, "w") as f:
            json.dump([{"build": n, "log": m, "rounds": results[(n, m)]} for n, _, m in rows],
                      f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
