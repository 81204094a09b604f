#!/usr/bin/env python3
"""Runs the serial line benchmarks side by side with their peers, several rounds
interleaved, and prints one markdown table per measure; with --write it also writes
docs/performance.md (the analysis text comes from bench/analysis.md).

Every run pairs a far end (`serial_bench peer`, the master side of a fresh
pseudo-terminal) with one measured process; both print JSON lines and share the
monotonic clock, so one-way times are the difference of their timestamps."""
import argparse
import datetime
import json
import os
import queue
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MIB = 1 << 20


class Lines:
    """The stdout of a child, line by line, with a bounded wait."""

    def __init__(self, proc):
        self.q = queue.Queue()
        threading.Thread(target=self._pump, args=(proc.stdout,), daemon=True).start()

    def _pump(self, stream):
        for line in stream:
            self.q.put(line.rstrip("\n"))
        self.q.put(None)

    def get(self, timeout):
        try:
            line = self.q.get(timeout=timeout)
        except queue.Empty:
            raise RuntimeError("no answer within %ss" % timeout)
        if line is None:
            raise RuntimeError("ended without an answer")
        return line


# An earlier build of serial_bench (--baseline), measured as the row "tcomm-baseline".
BASELINE = None


def measured_command(bench, impl, mode, port, amount, block):
    if impl == "tcomm-baseline":
        return [BASELINE[0], "run", "tcomm", mode, port, str(amount), str(block)]
    if impl == "pyserial":
        # -P: the repository's serial/ folder must not shadow the module.
        return ["/usr/bin/python3", "-P", os.path.join(HERE, "pyserial_side.py"), mode, port,
                str(amount), str(block)]
    return [bench, "run", impl, mode, port, str(amount), str(block)]


def machine_busy_ns():
    """CPU time the whole machine has spent working (not idle, not waiting for disks),
    from /proc/stat, and the time a hypervisor gave to other guests."""
    with open("/proc/stat") as f:
        fields = [int(v) for v in f.readline().split()[1:]]
    tick = 1e9 / os.sysconf("SC_CLK_TCK")
    user, nice, system, _idle, _iowait, irq, softirq, steal = fields[:8]
    return (user + nice + system + irq + softirq) * tick, steal * tick


def end_processes(*procs):
    """Ends each started process of a run (None for one never started): its input
    closed, which tells it to stop, then killed if it has not stopped within 10 s."""
    for proc in procs:
        if proc is None:
            continue
        if proc.stdin:
            try:
                proc.stdin.close()
            except OSError:
                pass
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def run_one(bench, impl, mode, amount, block=0, timeout=300):
    """One measured run against a fresh far end; gives (run, peer) JSON objects. The
    run also says how much of the machine other processes used meanwhile ("other",
    a share of all processors) and how much a hypervisor took ("steal")."""
    peer_mode = {"rx": "rx", "tx": "tx", "lat": "lat", "idle": "rx"}[mode]
    peer_amount = 0 if mode == "idle" else amount
    peer = subprocess.Popen([bench, "peer", peer_mode, str(peer_amount)], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)
    measured = None
    try:
        peer_out = Lines(peer)
        port = peer_out.get(10)
        measured = subprocess.Popen(measured_command(bench, impl, mode, port, amount, block),
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        out = Lines(measured)
        if out.get(30) != "ready":
            raise RuntimeError("%s did not get ready" % impl)
        busy0, steal0 = machine_busy_ns()
        t0 = time.monotonic_ns()
        peer.stdin.write("go\n")
        peer.stdin.flush()
        result = json.loads(out.get(timeout))
        far = json.loads(peer_out.get(timeout))
        busy1, steal1 = machine_busy_ns()
        capacity = (time.monotonic_ns() - t0) * os.cpu_count()
        ours = result.get("cpu_ns", 0) + far.get("cpu_ns", 0)
        result["other"] = max(0.0, busy1 - busy0 - ours) / capacity
        result["steal"] = (steal1 - steal0) / capacity
        return result, far
    finally:
        end_processes(measured, peer)


def pct(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def measure(mode, run, far, amount):
    """The figures of one run, by measure."""
    if mode == "rx":
        wall = (run["t_end"] - far["t_start"]) / 1e9
        return {"mbs": run["received"] / 1e6 / wall,
                "cpu": run["cpu_ns"] / 1e9 * (64 * MIB / run["received"]),
                "rss": run["rss_kib"] / 1024,
                "block": run["received"] / max(1, run["deliveries"]),
                "other": run["other"],
                "ok": run["ok"] and run["received"] == amount}
    if mode == "tx":
        wall = (far["t_end"] - run["t_start"]) / 1e9
        return {"mbs": far["bytes"] / 1e6 / wall,
                "cpu": run["cpu_ns"] / 1e9 * (64 * MIB / max(1, far["bytes"])),
                "rss": run["rss_kib"] / 1024,
                "block": run["block"],
                "other": run["other"],
                "ok": run["ok"] and far["ok"] and far["bytes"] == amount}
    if mode == "lat":
        n = min(len(run["t_recv"]), len(far["t_write"]), len(far["t_seen"]))
        rx = [(run["t_recv"][i] - far["t_write"][i]) / 1e3 for i in range(n)]
        tx = [(far["t_seen"][i] - run["t_send"][i]) / 1e3 for i in range(n)]
        return {"rx50": pct(rx, 50), "rx99": pct(rx, 99), "tx50": pct(tx, 50),
                "tx99": pct(tx, 99), "other": run["other"],
                "ok": run["ok"] and far["ok"] and n == amount}
    raise ValueError(mode)


NAMES = {
    "tcomm": "TComm, OnReceiveData / SendData on a Qt loop",
    "tcomm-uart": "TComm, the same on a device with interrupt counters and modem lines",
    "poll2k": "plain poll() + read(), 2048-byte reads",
    "poll64k": "plain poll() + read(), 64 KiB reads",
    "qserialport": "Qt QSerialPort, readyRead / write",
    "pyserial": "pyserial",
}
TX_NAMES = dict(NAMES, poll2k="plain blocking write() loop")
LAT_NAMES = dict(NAMES, poll2k="plain poll() + read() / write()")


def libserialport_absent():
    """Why the libserialport row is empty, checked on this machine each run."""
    import ctypes
    import pty
    try:
        lib = ctypes.CDLL("libserialport.so.0")
    except OSError:
        return ("libserialport", "not run: libserialport.so.0 is not installed")
    master, slave = pty.openpty()
    try:
        port = ctypes.c_void_p()
        rc = lib.sp_get_port_by_name(os.ttyname(slave).encode(), ctypes.byref(port))
    finally:
        os.close(master)
        os.close(slave)
    if rc != 0:
        return ("libserialport", "not run: sp_get_port_by_name() gives %d for a "
                "pseudo-terminal (it accepts only ports it finds in sysfs), and no real "
                "device may be used" % rc)
    lib.sp_free_port(port)
    return ("libserialport", "not run: it opens a pseudo-terminal here, but this script "
            "has no row for it yet")


def fmt(v, digits=1):
    return ("%." + str(digits) + "f") % v


def write_report(path, machine, table):
    with open(os.path.join(HERE, "analysis.md")) as f:
        analysis = f.read()
    with open(path, "w") as f:
        f.write(analysis.replace("@MACHINE@", machine).replace("@TABLES@", table))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench", required=True, help="the serial_bench executable")
    ap.add_argument("--mib", type=int, default=32)
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--quiet-load", type=float, default=0.5,
                    help="wait (up to --quiet-wait s) for the 1-minute load average to "
                    "drop below this before the runs; 0 does not wait")
    ap.add_argument("--quiet-wait", type=int, default=600)
    ap.add_argument("--baseline", nargs=2, metavar=("SERIAL_BENCH", "NAME"),
                    help="also measure the component as an earlier build has it, in the "
                    "same rounds: a serial_bench built from that revision, and its name")
    ap.add_argument("--pings", type=int, default=1000)
    ap.add_argument("--idle-seconds", type=int, default=10)
    ap.add_argument("--gbench", action="append", default=[],
                    help="a Google Benchmark executable to run once in every round")
    ap.add_argument("--write", help="write the whole report here")
    ap.add_argument("--render", help="no runs: fill the report from a table this script saved")
    args = ap.parse_args()
    if args.render:
        with open(args.render) as f:
            machine, table = f.read().split("\n", 1)
        write_report(args.write, machine, table)
        return 0
    amount = args.mib * MIB
    global ABSENT
    ABSENT = libserialport_absent()
    # A busy machine shrinks the ratios: the reference loop pays more per byte when it
    # shares a processor, the component's hop less (docs/performance.md, "Goals").
    waited = 0
    while args.quiet_load and waited < args.quiet_wait and \
            float(open("/proc/loadavg").read().split()[0]) >= args.quiet_load:
        if waited == 0:
            print("waiting for the load average to drop below %.2f" % args.quiet_load,
                  file=sys.stderr, flush=True)
        time.sleep(10)
        waited += 10
    load_before = " ".join(open("/proc/loadavg").read().split()[:3])
    gbench = {}  # (executable, benchmark name) -> [real time per round]
    gbench_unit = {}

    global BASELINE
    BASELINE = args.baseline
    if BASELINE:
        NAMES["tcomm-baseline"] = "TComm as of %s" % BASELINE[1]
        TX_NAMES["tcomm-baseline"] = LAT_NAMES["tcomm-baseline"] = NAMES["tcomm-baseline"]
    tcomms = ["tcomm", "tcomm-baseline"] if BASELINE else ["tcomm"]
    impls = tcomms + ["poll2k", "poll64k", "qserialport", "pyserial"]
    cases = [("rx", i, 0) for i in impls]
    for block in (4096, 65535):
        cases += [("tx", i, block) for i in tcomms + ["poll2k", "qserialport", "pyserial"]]
    cases += [("lat", i, 0) for i in tcomms + ["poll2k", "qserialport", "pyserial"]]

    results = {c: [] for c in cases}  # per round: figures, or None when the run failed
    for r in range(args.rounds):
        # Rotate the order so that drifts of the machine hit every row alike.
        order = cases[r % len(cases):] + cases[:r % len(cases)]
        for mode, impl, block in order:
            n = args.pings if mode == "lat" else amount
            try:
                run, far = run_one(args.bench, impl, mode, n, block)
                figures = measure(mode, run, far, n)
            except Exception as e:  # a failed row is shown as failed, never dropped
                print("round %d %s %s %s: %s" % (r + 1, mode, impl, block, e), file=sys.stderr)
                figures = None
            results[(mode, impl, block)].append(figures)
            print("round %d/%d %-4s %-12s %6s %s" % (r + 1, args.rounds, mode, impl, block or "",
                                                   "failed" if figures is None else "ok"),
                  file=sys.stderr, flush=True)
        for exe in args.gbench:
            # The ten-thousand-block reply run and the streams take minutes: run once by hand.
            done = subprocess.run([exe, "--benchmark_format=json",
                                   "--benchmark_filter=-TenThousand|Stream|FullOverEmpty"],
                                  capture_output=True, text=True, timeout=600)
            if done.returncode != 0:
                print("%s failed: %s" % (exe, done.stderr[-500:]), file=sys.stderr)
                continue
            for b in json.loads(done.stdout)["benchmarks"]:
                key = (os.path.basename(exe), b["name"])
                gbench.setdefault(key, []).append(b["real_time"])
                note = b.get("label", "")
                if "bytes_per_second" in b:
                    note = "%.0f MB/s" % (b["bytes_per_second"] / 1e6)
                gbench_unit[key] = (b["time_unit"], note)
            print("round %d/%d %s ok" % (r + 1, args.rounds, os.path.basename(exe)),
                  file=sys.stderr, flush=True)

    # The idle cost: every implementation holds an open, silent port at the same time.
    idle = {}
    threads = []

    def idle_run(impl):
        try:
            run, _ = run_one(args.bench, impl, "idle", args.idle_seconds,
                             timeout=args.idle_seconds + 60)
            switches = run.get("switches")  # not printed by older builds
            idle[impl] = (run["cpu_ns"] / 1e9 / args.idle_seconds,
                          None if switches is None else switches / args.idle_seconds)
        except Exception as e:
            print("idle %s: %s" % (impl, e), file=sys.stderr)
            idle[impl] = None

    idle_impls = ["tcomm", "tcomm-uart"] + tcomms[1:] + ["poll2k", "qserialport", "pyserial"]
    for impl in idle_impls:
        threads.append(threading.Thread(target=idle_run, args=(impl,)))
        threads[-1].start()
    for t in threads:
        t.join()

    def med(case, key):
        vals = [f[key] for f in results[case] if f]
        return statistics.median(vals) if vals else None

    def ratio(case, ref, key):
        # Within each round first, then the median of those ratios.
        vals = [a[key] / b[key] for a, b in zip(results[case], results[ref]) if a and b and b[key]]
        return statistics.median(vals) if vals else None

    def verified(case):
        runs = results[case]
        good = sum(1 for f in runs if f and f["ok"])
        return "yes" if good == len(runs) else "NO (%d of %d)" % (good, len(runs))

    def cell(v, digits=1, suffix=""):
        return "failed" if v is None else fmt(v, digits) + suffix

    out = []
    out.append("### Receive, %d MiB from the far end" % args.mib)
    out.append("")
    out.append("| Row | MB/s | x (a) | CPU s / 64 MiB | x (a) | peak RSS MiB | bytes / block "
               "| verified |")
    out.append("|---|---:|---:|---:|---:|---:|---:|---|")
    labels = {"poll2k": "(a) ", "poll64k": "(b) ", "qserialport": "(d) ", "pyserial": "(e) "}
    for impl in impls:
        c, ref = ("rx", impl, 0), ("rx", "poll2k", 0)
        out.append("| %s%s | %s | %s | %s | %s | %s | %s | %s |" % (
            labels.get(impl, ""), NAMES[impl], cell(med(c, "mbs")), cell(ratio(c, ref, "mbs"), 2),
            cell(med(c, "cpu"), 3), cell(ratio(c, ref, "cpu"), 2), cell(med(c, "rss")),
            cell(med(c, "block"), 0), verified(c)))
        if impl == "poll64k":
            out.append("| (c) %s | | | | | | | %s |" % ABSENT)
    for block in (4096, 65535):
        out.append("")
        out.append("### Send, %d MiB in blocks of %d bytes" % (args.mib, block))
        out.append("")
        out.append("| Row | MB/s | x write() | CPU s / 64 MiB | x write() | peak RSS MiB "
                   "| verified |")
        out.append("|---|---:|---:|---:|---:|---:|---|")
        for impl in tcomms + ["poll2k", "qserialport", "pyserial"]:
            c, ref = ("tx", impl, block), ("tx", "poll2k", block)
            out.append("| %s | %s | %s | %s | %s | %s | %s |" % (
                TX_NAMES[impl], cell(med(c, "mbs")), cell(ratio(c, ref, "mbs"), 2),
                cell(med(c, "cpu"), 3), cell(ratio(c, ref, "cpu"), 2), cell(med(c, "rss")),
                verified(c)))
        out.append("| %s | | | | | | %s |" % ABSENT)
    out.append("")
    out.append("### Latency, %d single-byte ping-pongs (µs)" % args.pings)
    out.append("")
    out.append("| Row | far end writes -> handler runs, p50 | p99 | x plain p50 "
               "| send -> far end has it, p50 | p99 | x plain p50 | verified |")
    out.append("|---|---:|---:|---:|---:|---:|---:|---|")
    for impl in tcomms + ["poll2k", "qserialport", "pyserial"]:
        c, ref = ("lat", impl, 0), ("lat", "poll2k", 0)
        out.append("| %s | %s | %s | %s | %s | %s | %s | %s |" % (
            LAT_NAMES[impl], cell(med(c, "rx50")), cell(med(c, "rx99")),
            cell(ratio(c, ref, "rx50"), 2), cell(med(c, "tx50")), cell(med(c, "tx99")),
            cell(ratio(c, ref, "tx50"), 2), verified(c)))
    out.append("| %s | | | | | | | %s |" % ABSENT)
    out.append("")
    out.append("### An open, idle port, %d s, all rows at once" % args.idle_seconds)
    out.append("")
    out.append("| Row | CPU ms per second | wake-ups per second |")
    out.append("|---|---:|---:|")
    for impl in idle_impls:
        v = idle.get(impl)
        out.append("| %s | %s | %s |" % (
            LAT_NAMES[impl], cell(None if v is None else v[0] * 1000, 3),
            "not counted" if v is not None and v[1] is None else
            cell(None if v is None else v[1], 1)))
    for exe in args.gbench:
        name = os.path.basename(exe)
        out.append("")
        out.append("### %s (Google Benchmark, one pass per round)" % name)
        out.append("")
        out.append("| Benchmark | real time, median | x first of its family | note |")
        out.append("|---|---:|---:|---|")
        firsts = {}
        for (e, bench_name), times in gbench.items():
            if e != name:
                continue
            family = bench_name.split("/")[0]
            firsts.setdefault(family, times)
            ratios = [a / b for a, b in zip(times, firsts[family]) if b]
            unit, label = gbench_unit[(e, bench_name)]
            out.append("| %s | %s %s | %s | %s |" % (
                bench_name, fmt(statistics.median(times), 0 if unit == "ns" else 1), unit,
                fmt(statistics.median(ratios), 2) if ratios else "", label))
    table = "\n".join(out) + "\n"
    print(table)

    if args.write:
        cpu = "unknown CPU"
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
        machine = "%s; nproc %d; %s; load average before the run %s" % (
            datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), os.cpu_count(), cpu,
            load_before)
        others = [f["other"] for runs in results.values() for f in runs if f]
        machine += ", after it %s" % " ".join(open("/proc/loadavg").read().split()[:3])
        machine += ". %d MiB per throughput run, %d rounds interleaved, medians; " \
            "ratios taken within each round against the reference row, then their median." \
            % (args.mib, args.rounds)
        if others:
            machine += " Everything else (the terminal's kernel workers, this driver, " \
                "other processes) used %.1f%% of the machine during the runs " \
                "(median; largest %.1f%%)." % (100 * statistics.median(others),
                                                100 * max(others))
        # Kept beside the report so that the prose can be revised without a new run.
        with open(args.write + ".table", "w") as f:
            f.write(machine + "\n" + table)
        # Every round's figures, for ratios the tables do not show (one row against
        # another, round by round).
        with open(args.write + ".rounds.json", "w") as f:
            f.write("[\n" + ",\n".join(
                json.dumps({"mode": m, "impl": i, "block": b, "rounds": results[(m, i, b)]})
                for m, i, b in cases) + "\n]\n")
        write_report(args.write, machine, table)
    failed = any(f is None for runs in results.values() for f in runs)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
