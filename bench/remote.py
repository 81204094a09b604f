#!/usr/bin/env python3
"""Remote ports side by side, in one run, rounds interleaved: receive and send throughput
and CPU per MiB through ser2net over RFC 2217 (TComm, pyserial's rfc2217:// client) and
the same pseudo-terminal read locally by TComm; then the runner's time per row through
the server (keldora-run) against pyserial's on the same server.

Usage: bench/remote.py BUILD_DIR [--mib N] [--rounds N] [--rows N]
Prints markdown tables; ser2net runs on a configuration of this script's own, on the
loopback, on ports free when it starts."""
import argparse
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # nothing compiled left in the tree
import compare  # noqa: E402  (the far end's protocol, the figures of one run)

SER2NET = "/usr/sbin/ser2net"
MIB = 1 << 20


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def process_cpu_ns(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    tick = 1e9 / os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) * tick


class Ser2net:
    """ser2net serving one device over RFC 2217, never on the machine's configuration."""

    def __init__(self, folder, device):
        self.device = os.path.realpath(device)
        for _ in range(8):
            self.port = free_port()
            config = os.path.join(folder, "ser2net.yaml")
            with open(config, "w") as f:
                f.write("connection: &bench\n"
                        f"    accepter: telnet(rfc2217),tcp,127.0.0.1,{self.port}\n"
                        "    enable: on\n    options:\n      kickolduser: true\n"
                        # Its default of 64 bytes per network write would be what is
                        # measured; 4096 lets the clients show their own cost.
                        "      dev-to-net-bufsize: 4096\n      net-to-dev-bufsize: 4096\n"
                        f"    connector: serialdev,{device},9600n81,local\n")
            self.process = subprocess.Popen(
                [SER2NET, "-n", "-u", "-c", config, "-P", os.path.join(folder, "ser2net.pid")],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if self.wait(lambda: self.listening()):
                return
            self.stop()
        raise RuntimeError("ser2net did not listen")

    def name(self):
        return f"rfc2217://127.0.0.1:{self.port}"

    def files(self):
        fds = f"/proc/{self.process.pid}/fd"
        out = []
        for fd in os.listdir(fds):
            try:
                out.append(os.readlink(os.path.join(fds, fd)))
            except OSError:
                pass
        return out

    def listening(self):
        inodes = {t[8:-1] for t in self.files() if t.startswith("socket:[")}
        with open("/proc/net/tcp") as table:
            return any(f[1] == f"0100007F:{self.port:04X}" and f[3] == "0A" and f[9] in inodes
                       for f in (l.split() for l in list(table)[1:]))

    def released(self):
        return self.device not in self.files()

    def wait(self, condition, bound=20):
        deadline = time.monotonic() + bound
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            if condition():
                return True
            time.sleep(0.005)
        return False

    def cpu_ns(self):
        return process_cpu_ns(self.process.pid)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(30)


# ser2net does not answer DTR and RTS on a pseudo-terminal; pyserial's client waits for
# those answers and gives up on the open unless told not to look for them.
PYSERIAL_OPTIONS = "?ign_set_control"


def measured_command(bench, impl, mode, port, amount, block):
    if impl == "pyserial":
        port += PYSERIAL_OPTIONS
        return ["/usr/bin/python3", "-P", os.path.join(HERE, "pyserial_side.py"), mode, port,
                str(amount), str(block)]
    return [bench, "run", "tcomm", mode, port, str(amount), str(block)]


def run_one(bench, impl, mode, amount, block, folder):
    """One measured run against a fresh far end, through a fresh ser2net unless local."""
    peer = subprocess.Popen([bench, "peer", mode, str(amount)], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)
    measured = server = None
    try:
        peer_out = compare.Lines(peer)
        pty = peer_out.get(10)
        port = pty
        if impl != "local":
            server = Ser2net(folder, pty)
            port = server.name()
        measured = subprocess.Popen(measured_command(bench, impl, mode, port, amount, block),
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        out = compare.Lines(measured)
        if out.get(30) != "ready":
            raise RuntimeError("%s did not get ready" % impl)
        server_cpu0 = server.cpu_ns() if server else 0
        peer.stdin.write("go\n")
        peer.stdin.flush()
        result = json.loads(out.get(300))
        far = json.loads(peer_out.get(300))
        result["server_cpu_ns"] = server.cpu_ns() - server_cpu0 if server else 0
        result["other"] = 0
        return result, far
    finally:
        compare.end_processes(measured, peer)
        if server:
            server.stop()


ROW = "01 03 00 00 00 01 78 8E => 01 03 02 10 00 CRC\n"
REQUEST = bytes.fromhex("010300000001788E")
REPLY = bytes.fromhex("0103021000DC53")


def pyserial_rows(name, rows):
    """The same rows as keldora-run's file, through pyserial's rfc2217:// client: drop what
    waits, send, read the reply, compare."""
    code = (
        "import sys, time, serial\n"
        "s = serial.serial_for_url(sys.argv[1], 9600, timeout=1)\n"
        "ok = 0\n"
        "t0 = time.monotonic()\n"
        "for _ in range(int(sys.argv[2])):\n"
        "    s.reset_input_buffer()\n"
        f"    s.write({REQUEST!r})\n"
        f"    ok += s.read({len(REPLY)}) == {REPLY!r}\n"
        "print(time.monotonic() - t0, ok)\n")
    out = subprocess.run(["/usr/bin/python3", "-P", "-c", code, name + PYSERIAL_OPTIONS,
                          str(rows)],
                         capture_output=True, text=True, timeout=600)
    seconds, ok = out.stdout.split()
    return float(seconds), int(ok) == rows


def runner_rows(build, name, listing, rows):
    t0 = time.monotonic()
    out = subprocess.run([os.path.join(build, "cli", "keldora-run"), name, listing,
                          "--timeout", "1000"], capture_output=True, text=True, timeout=600)
    seconds = time.monotonic() - t0
    return seconds, out.returncode == 0 and f"{rows} passed" in out.stdout


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--mib", type=int, default=16)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--rows", type=int, default=300)
    args = ap.parse_args()
    bench = os.path.join(args.build, "bench", "serial_bench")
    amount = args.mib * MIB
    impls = ["local", "tcomm", "pyserial"]
    names = {"local": "TComm, the pseudo-terminal read locally",
             "tcomm": "TComm, rfc2217:// through ser2net",
             "pyserial": "pyserial's rfc2217:// client through ser2net"}
    cases = [("rx", i, 0) for i in impls] + [("tx", i, 4096) for i in impls]
    results = {c: [] for c in cases}
    rows = {"keldora-run": [], "pyserial": [], "local": []}
    with tempfile.TemporaryDirectory() as folder:
        for r in range(args.rounds):
            order = cases[r % len(cases):] + cases[:r % len(cases)]
            for mode, impl, block in order:
                run, far = run_one(bench, impl, mode, amount, block, folder)
                figures = compare.measure(mode, run, far, amount)
                figures["server_cpu"] = run["server_cpu_ns"] / 1e9 * MIB / amount
                figures["cpu_mib"] = figures["cpu"] / 64
                results[(mode, impl, block)].append(figures)
            # The runner: keldora-vdev behind ser2net, the same rows both ways.
            link = os.path.join(folder, "ttyV")
            vdev = subprocess.Popen([os.path.join(args.build, "tools", "keldora-vdev"),
                                     "--link", link, "--frame-gap-ms", "10"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            try:
                vdev.stdout.readline()
                server = Ser2net(folder, link)
                listing = os.path.join(folder, "rows.txt")
                with open(listing, "w") as f:
                    f.write(ROW * args.rows)
                try:
                    for who in (["keldora-run", "pyserial", "local"] if r % 2 == 0
                                else ["local", "pyserial", "keldora-run"]):
                        server.wait(server.released, 60)
                        if who == "local":
                            seconds, ok = runner_rows(args.build, link, listing, args.rows)
                        elif who == "keldora-run":
                            seconds, ok = runner_rows(args.build, server.name(), listing,
                                                      args.rows)
                        else:
                            seconds, ok = pyserial_rows(server.name(), args.rows)
                        rows[who].append((seconds * 1000 / args.rows, ok))
                finally:
                    server.stop()
            finally:
                vdev.terminate()
                vdev.wait(30)

    def med(values):
        return statistics.median(values)

    print("Measured: %s; nproc %d; load average %s; %d MiB per run, %d rounds interleaved, "
          "medians." % (time.strftime("%Y-%m-%d %H:%M"), os.cpu_count(),
                        " ".join(open("/proc/loadavg").read().split()[:3]), args.mib,
                        args.rounds))
    for mode, title in (("rx", "Receive"), ("tx", "Send, blocks of 4096 bytes")):
        print(f"\n### {title}, {args.mib} MiB\n")
        print("| Row | MB/s | x local | CPU ms / MiB | x local | ser2net CPU ms / MiB "
              "| verified |")
        print("|---|---:|---:|---:|---:|---:|---|")
        block = 0 if mode == "rx" else 4096
        ref = results[(mode, "local", block)]
        for impl in impls:
            runs = results[(mode, impl, block)]
            x_mbs = med([a["mbs"] / b["mbs"] for a, b in zip(runs, ref)])
            x_cpu = med([a["cpu"] / b["cpu"] for a, b in zip(runs, ref)])
            print("| %s | %.1f | %.2f | %.2f | %.2f | %s | %s |" % (
                names[impl], med([f["mbs"] for f in runs]), x_mbs,
                1000 * med([f["cpu_mib"] for f in runs]), x_cpu,
                "%.2f" % (1000 * med([f["server_cpu"] for f in runs])) if impl != "local"
                else "", "yes" if all(f["ok"] for f in runs) else "NO"))
    print(f"\n### A run of {args.rows} rows through ser2net (keldora-vdev behind it, "
          "10 ms frame gap)\n")
    print("| Runner | ms per row | x keldora-run | all passed |")
    print("|---|---:|---:|---|")
    ratio = med([p[0] / k[0] for p, k in zip(rows["pyserial"], rows["keldora-run"])])
    print("| keldora-run rfc2217:// | %.2f | 1.00 | %s |" % (
        med([s for s, _ in rows["keldora-run"]]),
        "yes" if all(ok for _, ok in rows["keldora-run"]) else "NO"))
    print("| pyserial rfc2217:// (send, read the reply) | %.2f | %.2f | %s |" % (
        med([s for s, _ in rows["pyserial"]]), ratio,
        "yes" if all(ok for _, ok in rows["pyserial"]) else "NO"))
    print("| keldora-run on the device's pseudo-terminal, no server | %.2f | %.2f | %s |" % (
        med([s for s, _ in rows["local"]]),
        med([a[0] / k[0] for a, k in zip(rows["local"], rows["keldora-run"])]),
        "yes" if all(ok for _, ok in rows["local"]) else "NO"))


if __name__ == "__main__":
    main()
