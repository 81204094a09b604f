#!/usr/bin/env python3
"""keldora-run against keldora-vdev, both as built, through a pseudo-terminal.

Usage: keldora_run_test.py BUILD_DIR SOURCE_DIR [unittest options]
"""
import array
import csv
import fcntl
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest
import xml.etree.ElementTree as ET

import junitparser

BUILD, SOURCE = sys.argv[1], sys.argv[2]
RUN = os.path.join(BUILD, "cli", "keldora-run")
VDEV = os.path.join(BUILD, "tools", "keldora-vdev")
BOUND = 60  # seconds: far beyond any run here

# Rows that pass against the virtual device, one without an expectation.
PASSING = (
    '01 03 00 00 00 01 78 8E => 01 03 02 10 00 CRC\r\n'
    '01 03 00 01 00 02 F8 93 => 01 03 04 ?? ?? ?? ?? CRC\r\n'
    '\r\n'
    '01 06 00 01 00 03 79 0E => 01 06 * CRC\r\n'
    '"AT\\r" => "OK\\r\\n"\r\n'
    '02 "QPW" 03\r\n'
)
# Row 2 answers 10 00, not 10 01; row 3 a CRC-checked echo that no preset below matches;
# row 4 is a request with a bad CRC, which the device does not answer.
FAILING = (
    '01 03 00 00 00 01 78 8E => 01 03 02 10 00 CRC\n'
    '01 03 00 00 00 01 78 8E => 01 03 02 10 01 ?? ??\n'
    '01 06 00 01 00 03 79 0E => 01 06 00 01 00 03 00 00\n'
    '01 03 00 00 00 01 00 00 => 01 03 02 ?? ?? CRC\n'
    '"AT\\r" => "OK\\r\\n"\n'
)


class Device:
    """keldora-vdev on a link in a temporary folder; stopped when the test ends."""

    def __init__(self, folder, name="ttyV", *options):
        self.link = os.path.join(folder, name)
        self.process = subprocess.Popen([VDEV, "--link", self.link, *options],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        text=True)
        self.path = self.process.stdout.readline().strip()  # printed once ready
        if not self.path:
            raise RuntimeError("keldora-vdev did not start")

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        self.process.wait(BOUND)
        self.process.stdout.close()


SER2NET = "/usr/sbin/ser2net"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class SerialServer:
    """ser2net of the test's own serving one device over RFC 2217 and over raw TCP, on
    ports free when it starts; never the machine's configuration."""

    def __init__(self, folder, device, raw_device):
        self.devices = (os.path.realpath(device), os.path.realpath(raw_device))
        for _ in range(8):
            self.rfc2217, self.tcp = free_port(), free_port()
            config = os.path.join(folder, "ser2net.yaml")
            with open(config, "w") as f:
                for name, accepter, port in (("rfc2217", "telnet(rfc2217),tcp", self.rfc2217),
                                             ("raw", "tcp", self.tcp)):
                    f.write(f"connection: &{name}\n    accepter: {accepter},127.0.0.1,{port}\n"
                            f"    enable: on\n    options:\n      kickolduser: true\n"
                            f"    connector: serialdev,{device},9600n81,local\n")
            self.process = subprocess.Popen(
                [SER2NET, "-n", "-u", "-c", config, "-P", os.path.join(folder, "ser2net.pid")],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if self.wait_listening():
                return
            self.stop()
        raise RuntimeError("ser2net did not listen")

    def open_files(self):
        targets = []
        fds = f"/proc/{self.process.pid}/fd"
        for fd in os.listdir(fds):
            try:
                targets.append(os.readlink(os.path.join(fds, fd)))
            except OSError:
                continue
        return targets

    def wait_released(self):
        """Until the server has closed the devices after its last connection: it does so
        a moment after the client has gone, and refuses a new one meanwhile."""
        deadline = time.monotonic() + BOUND
        while time.monotonic() < deadline:
            if not set(self.open_files()) & set(self.devices):
                return
            time.sleep(0.005)
        raise RuntimeError("ser2net kept the device open")

    def listening(self):
        inodes = {t[8:-1] for t in self.open_files() if t.startswith("socket:[")}
        wanted = {f"0100007F:{p:04X}" for p in (self.rfc2217, self.tcp)}
        with open("/proc/net/tcp") as table:
            seen = {f[1] for f in (l.split() for l in list(table)[1:])
                    if f[3] == "0A" and f[9] in inodes}
        return wanted <= seen

    def wait_listening(self):
        # Listening is not announced: the kernel's socket table tells.
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            if self.listening():
                return True
            time.sleep(0.005)
        return False

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(BOUND)


class KeldoraRunTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.device = Device(self.folder.name)
        self.addCleanup(self.device.stop)

    def file(self, name, text):
        path = os.path.join(self.folder.name, name)
        with open(path, "w", newline="") as f:
            f.write(text)
        return path

    def run_file(self, *arguments):
        return subprocess.run([RUN, *arguments], capture_output=True, text=True,
                              timeout=BOUND)

    def test_passing_file_exits_0(self):
        result = self.run_file(self.device.link, self.file("pass.txt", PASSING),
                               "--timeout", "500")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stderr, "")
        lines = result.stdout.splitlines()
        self.assertEqual(lines[0].split("\t"), ["Time", "Direction", "Bytes", "Hex", "Text",
                                                "Since send (ms)", "CRC"])
        # The traffic as the log shows it: a line per block sent and received.
        self.assertIn("\tSent\t8\t01 03 00 00 00 01 78 8E\t", result.stdout)
        self.assertIn("\tReceived\t7\t01 03 02 10 00 DC 53\t......S\t", result.stdout)
        self.assertTrue(any(l.startswith("row 1: 01 03 00 00 00 01 78 8E: pass") for l in lines))
        self.assertTrue(any(l.startswith('row 5: "AT\\r": pass') for l in lines))
        self.assertTrue(any(l.startswith("row 6: 02 \"QPW\" 03: no expectation") for l in lines))
        self.assertEqual(lines[-1], "4 passed, 0 failed, 1 without expectation")

    def test_failing_file_exits_1_and_names_the_rows(self):
        junit = os.path.join(self.folder.name, "report.xml")
        tsv = os.path.join(self.folder.name, "report.tsv")
        listing = self.file("fail.txt", FAILING)
        result = self.run_file(self.device.link, listing, "--timeout", "500", "--junit", junit,
                               "--tsv", tsv)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn("3 rows failed:", result.stderr)
        self.assertIn("row 2: 01 03 00 00 00 01 78 8E: fail (mismatch)", result.stderr)
        self.assertIn("offset 4: received 00, expected 01", result.stderr)
        self.assertIn("row 4: 01 03 00 00 00 01 00 00: fail (timeout)", result.stderr)
        self.assertIn("no reply within 500 ms", result.stderr)
        self.assertNotIn("row 1:", result.stderr)
        self.check_junit(junit, listing)
        with open(tsv, newline="") as f:
            rows = f.read().split("\r\n")
        self.assertEqual(rows[0].split("\t")[:3], ["Round", "Row", "Command"])
        self.assertEqual(rows[2].split("\t")[6:8], ["fail", "mismatch"])
        self.assertEqual(len(rows), 7)  # heading, five rows, nothing after the last CR LF

    def check_junit(self, path, listing):
        # The strict schema's rules first (xmllint comes with tools/setup.sh), then each
        # element and attribute read back.
        schema = os.path.join(SOURCE, "tests", "cli", "junit-strict.xsd")
        valid = subprocess.run(["xmllint", "--noout", "--schema", schema, path],
                               capture_output=True, text=True)
        self.assertEqual(valid.returncode, 0, valid.stderr)
        root = ET.parse(path).getroot()
        self.assertEqual(root.tag, "testsuites")
        suites = list(root)
        self.assertEqual(len(suites), 1)
        suite = suites[0]
        self.assertEqual(suite.tag, "testsuite")
        for attribute in ("name", "tests", "failures", "errors", "time", "timestamp",
                          "hostname", "package", "id"):
            self.assertIn(attribute, suite.attrib)
        self.assertEqual(suite.get("name"), "fail.txt")
        self.assertEqual((suite.get("tests"), suite.get("failures"), suite.get("errors")),
                         ("5", "3", "0"))
        self.assertGreater(float(suite.get("time")), 0.5)
        self.assertRegex(suite.get("timestamp"), r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$")
        self.assertTrue(suite.get("hostname"))
        children = [child.tag for child in suite]
        self.assertEqual(children[0], "properties")
        self.assertEqual(children[-2:], ["system-out", "system-err"])
        properties = {p.get("name"): p.get("value") for p in suite.find("properties")}
        self.assertEqual(properties["port"], self.device.link)
        self.assertEqual(properties["baud"], "9600")
        self.assertEqual(properties["format"], "8N1")
        self.assertEqual(properties["crc"], "CRC-16/UMTS")
        cases = suite.findall("testcase")
        self.assertEqual(len(cases), 5)
        self.assertEqual(len({c.get("name") for c in cases}), 5)
        for number, case in enumerate(cases, 1):
            self.assertTrue(case.get("name").startswith("row %d: " % number))
            self.assertEqual(case.get("classname"), os.path.basename(listing))
            self.assertGreaterEqual(float(case.get("time")), 0)
        self.assertEqual([len(list(c)) for c in cases], [0, 1, 1, 1, 0])
        types = [c.find("failure").get("type") for c in cases[1:4]]
        self.assertEqual(types, ["mismatch", "mismatch", "timeout"])
        failure = cases[1].find("failure")
        self.assertEqual(failure.get("message"), "offset 4: received 00, expected 01")
        self.assertIn("offset 4: received 00, expected 01", failure.text)
        self.assertIn("received: 01 03 02 10 00 DC 53", failure.text)
        out = suite.find("system-out").text
        self.assertIn("\tReceived\t7\t01 03 02 10 00 DC 53\t", out)
        self.assertIn('row 5: "AT\\r": pass', out)

    def test_crc_failure_with_another_preset(self):
        # The device answers with CRC-16/UMTS; the row expects MODBUS's.
        result = self.run_file(self.device.link,
                               self.file("crc.txt", "01 03 00 00 00 01 78 8E => 01 03 02 ?? ?? CRC\n"),
                               "--crc", "modbus")
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn("fail (crc)", result.stderr)
        self.assertIn("bad CRC at offset 5: received DC 53, expected B5 84 (CRC-16/MODBUS)",
                      result.stderr)

    def test_stop_on_failure_and_repeat(self):
        listing = self.file("two.txt", '"AT\\r" => "OK\\r\\n"\n"AT\\r" => "NO"\n"AT\\r"\n')
        result = self.run_file(self.device.link, listing, "--repeat", "2")
        self.assertEqual(result.returncode, 1)
        self.assertIn("round 2 row 2:", result.stdout)
        self.assertEqual(result.stdout.splitlines()[-1],
                         "2 passed, 2 failed, 2 without expectation")
        result = self.run_file(self.device.link, listing, "--repeat", "2", "--stop-on-failure")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout.splitlines()[-1],
                         "1 passed, 1 failed, 0 without expectation")

    def test_a_port_that_does_not_open_exits_3_saying_why(self):
        listing = self.file("pass.txt", PASSING)
        missing = os.path.join(self.folder.name, "none")
        result = self.run_file(missing, listing)
        self.assertEqual(result.returncode, 3)
        self.assertEqual(result.stderr, "keldora-run: %s: Error opening serial port: "
                                        "%s: no such device\n" % (missing, missing))
        # Another program holds the device, with the lock every port takes.
        holder = os.open(self.device.link, os.O_RDWR | os.O_NOCTTY)
        self.addCleanup(os.close, holder)
        fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
        result = self.run_file(self.device.link, listing)
        self.assertEqual(result.returncode, 3)
        self.assertEqual(result.stderr, "keldora-run: %s: Error opening serial port: "
                                        "%s: busy, held by another program\n"
                                        % (self.device.link, self.device.link))

    def test_device_gone_exits_3_with_an_error_case(self):
        gone = Device(self.folder.name, "ttyGone", "--hangup-after", "500")
        self.addCleanup(gone.stop)
        junit = os.path.join(self.folder.name, "gone.xml")
        rows = '"AT\\r" => "OK\\r\\n"\n' * 20
        result = self.run_file(gone.link, self.file("gone.txt", rows), "--junit", junit)
        self.assertEqual(result.returncode, 3, result.stdout + result.stderr)
        self.assertIn("the port has been lost", result.stderr)
        self.assert_valid(junit)
        suite = next(iter(junitparser.JUnitXml.fromfile(junit)))
        kinds = [(type(r).__name__, r.type) for case in suite for r in case.result]
        self.assertEqual(kinds.count(("Error", "port")), 1)
        # The rows after the loss are listed, not lost, and the suite says it is incomplete.
        not_run = kinds.count(("Error", "not run"))
        self.assertGreater(not_run, 0)
        self.assertEqual(suite.errors, 1 + not_run)
        self.assertEqual(suite.tests, 20)
        self.assertEqual(self.properties(junit)["complete"], "no")

    def test_bad_files_and_usage_exit_4_and_an_empty_file_5(self):
        cases = [
            ([self.device.link, self.file("bad.txt", '01 02\n01 "AT\n')],
             'bad.txt:2: \'"\' at character 4 is not a valid text: its closing quote is missing'),
            ([self.device.link, self.file("badx.txt", '01 => 01 ? 02\n')],
             "badx.txt:1: '?' at character 10 is not a valid wildcard"),
            ([self.device.link, os.path.join(self.folder.name, "absent.txt")],
             'Cannot open file "'),
            ([self.device.link], "a port and a command file are needed"),
            ([self.device.link, "x.txt", "--format", "9N1"], "--format takes"),
            ([self.device.link, "x.txt", "--crc", "CRC-99"], "--crc does not know 'CRC-99'"),
            ([self.device.link, "x.txt", "--timeout", "0"], "--timeout takes a whole number"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                result = self.run_file(*arguments)
                self.assertEqual(result.returncode, 4, result.stderr)
                self.assertIn(message, result.stderr)
        result = self.run_file(self.device.link, self.file("blank.txt", "\r\n  \r\n"))
        self.assertEqual(result.returncode, 5)
        self.assertIn("nothing to run", result.stderr)

    def test_interrupt_and_terminate_exit_2_with_the_rows_so_far(self):
        # The third row's bad CRC goes unanswered, so it waits for its long time-out.
        listing = self.file("wait.txt", '"AT\\r" => "OK\\r\\n"\n' * 2 +
                            "01 03 00 00 00 01 00 00 => 01\n" + '"AT\\r" => "OK\\r\\n"\n')
        for name in ("SIGINT", "SIGTERM"):
            with self.subTest(signal=name):
                # A device of its own: the unanswered request would stay in another's input.
                device = Device(self.folder.name, "tty" + name)
                self.addCleanup(device.stop)
                junit = os.path.join(self.folder.name, name + ".xml")
                tsv = os.path.join(self.folder.name, name + ".tsv")
                process = subprocess.Popen([RUN, device.link, listing, "--timeout", "60000",
                                            "--junit", junit, "--tsv", tsv],
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                           text=True)
                # The third row's send is the fifth line after the heading.
                for _ in range(6):
                    process.stdout.readline()
                process.send_signal(getattr(signal, name))
                out, err = process.communicate(timeout=BOUND)
                self.assertEqual(process.returncode, 2, out + err)
                self.assertIn("interrupted after 2 rows", err)
                self.assert_valid(junit)
                suite = next(iter(junitparser.JUnitXml.fromfile(junit)))
                cases = {case.name: [(r.type, r.message) for r in case.result] for case in suite}
                self.assertEqual(cases['row 1: "AT\\r"'], [])
                self.assertEqual(cases["row 3: 01 03 00 00 00 01 00 00"],
                                 [("not run", "interrupted after 2 rows")])
                self.assertEqual(cases['row 4: "AT\\r"'],
                                 [("not run", "interrupted after 2 rows")])
                self.assertEqual(self.properties(junit)["complete"], "no")
                self.assertEqual([row[6] for row in self.tsv_rows(tsv)[1:]],
                                 ["pass", "pass", "not run", "not run"])

    def assert_valid(self, path):
        schema = os.path.join(SOURCE, "tests", "cli", "junit-strict.xsd")
        valid = subprocess.run(["xmllint", "--noout", "--schema", schema, path],
                               capture_output=True, text=True)
        self.assertEqual(valid.returncode, 0, valid.stderr)

    def properties(self, path):
        suite = ET.parse(path).getroot().find("testsuite")
        return {p.get("name"): p.get("value") for p in suite.find("properties")}

    def tsv_rows(self, path):
        # As a script or a spreadsheet reads it: Python's csv in tab mode.
        with open(path, newline="", encoding="utf-8") as f:
            return list(csv.reader(f, delimiter="\t"))

    def test_reports_read_back_by_junit_and_csv_readers(self):
        listing = self.file("read.txt", PASSING + FAILING)
        junit = os.path.join(self.folder.name, "read.xml")
        tsv = os.path.join(self.folder.name, "read.tsv")
        result = self.run_file(self.device.link, listing, "--timeout=500", "--junit=" + junit,
                               "--tsv", tsv, "--repeat", "2")
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assert_valid(junit)
        suite = next(iter(junitparser.JUnitXml.fromfile(junit)))
        # Rows without an expectation (two of the eleven) are no cases.
        self.assertEqual((suite.tests, suite.failures, suite.errors), (18, 6, 0))
        names = [case.name for case in suite]
        self.assertEqual(len(set(names)), 18)
        self.assertEqual(names[0], "round 1 row 1: 01 03 00 00 00 01 78 8E")
        self.assertIn('round 2 row 5: "AT\\r"', names)
        failed = [case.name for case in suite
                  if any(isinstance(r, junitparser.Failure) for r in case.result)]
        self.assertEqual(failed[:3], ["round 1 row 8: 01 03 00 00 00 01 78 8E",
                                      "round 1 row 9: 01 06 00 01 00 03 79 0E",
                                      "round 1 row 10: 01 03 00 00 00 01 00 00"])
        self.assertEqual(self.properties(junit)["complete"], "yes")
        rows = self.tsv_rows(tsv)
        self.assertEqual(len(rows), 1 + 2 * 10)
        self.assertTrue(all(len(row) == 10 for row in rows))
        lines = (PASSING + FAILING).replace("\r\n", "\n").split("\n")
        for row in rows[1:]:
            line = lines[int(row[1]) - 1]
            command, _, expected = line.partition(" => ")
            self.assertEqual(row[2], command)
            self.assertEqual(row[3], expected)
        self.assertEqual(rows[4][2:4], ['"AT\\r"', '"OK\\r\\n"'])
        self.assertEqual(rows[5][2:4], ['02 "QPW" 03', ""])

    def test_settings_the_line_did_not_take_are_said_and_recorded(self):
        # Linux refuses the whole setting with 1.5 stop bits: the line stays as it was.
        listing = self.file("one.txt", '"AT\\r" => "OK\\r\\n"\n')
        junit = os.path.join(self.folder.name, "set.xml")
        result = self.run_file(self.device.link, listing, "--format", "7E1.5", "--junit", junit)
        self.assertRegex(result.stderr,
                         r"keldora-run: .*ttyV: not taken: (9600 baud, )?7 data bits, even "
                         r"parity, 1.5 stop bits; the line runs at \d+ 8N1\n")
        properties = self.properties(junit)
        self.assertEqual(properties["format"], "8N1")
        self.assertTrue(properties["not-taken"].endswith("7 data bits, even parity, 1.5 stop bits"))
        result = self.run_file(self.device.link, listing, "--format", "8N1.5", "--junit", junit,
                               "--strict-settings")
        self.assertEqual(result.returncode, 3, result.stderr)
        self.assert_valid(junit)
        suite = next(iter(junitparser.JUnitXml.fromfile(junit)))
        cases = {case.name: [(r.type, r.message) for r in case.result] for case in suite}
        self.assertEqual(cases["open the port"][0][0], "port")
        self.assertRegex(cases["open the port"][0][1], r"not taken: .*1\.5 stop bits")
        self.assertEqual(cases['row 1: "AT\\r"'][0][0], "not run")
        self.assertEqual(subprocess.run([RUN, self.device.link, listing, "--baud", "45"],
                                        capture_output=True).returncode, 4)

    def test_a_failed_open_replaces_the_old_report(self):
        listing = self.file("pass.txt", PASSING)
        junit = os.path.join(self.folder.name, "r.xml")
        tsv = os.path.join(self.folder.name, "r.tsv")
        self.assertEqual(self.run_file(self.device.link, listing, "--junit", junit,
                                       "--tsv", tsv).returncode, 0)
        missing = os.path.join(self.folder.name, "none")
        result = self.run_file(missing, listing, "--junit", junit, "--tsv", tsv)
        self.assertEqual(result.returncode, 3)
        self.assert_valid(junit)
        suite = next(iter(junitparser.JUnitXml.fromfile(junit)))
        self.assertEqual((suite.tests, suite.failures, suite.errors), (5, 0, 5))
        error = next(iter(suite)).result[0]
        self.assertEqual(error.type, "port")
        self.assertTrue(error.message.startswith(missing + ": "), error.message)
        self.assertEqual({row[6] for row in self.tsv_rows(tsv)[1:]}, {"not run"})
        # A report that cannot be written is found before the port is opened, and the other
        # report's old content does not survive either.
        result = self.run_file(self.device.link, listing, "--junit", junit,
                               "--tsv", os.path.join(self.folder.name, "nodir", "r.tsv"))
        self.assertEqual(result.returncode, 4)
        self.assertIn("the report cannot be written: Cannot create file", result.stderr)
        self.assertEqual(result.stdout, "")
        self.assertEqual(os.path.getsize(junit), 0)

    def test_a_closed_output_ends_nothing_but_the_output(self):
        junit = os.path.join(self.folder.name, "pipe.xml")
        listing = self.file("fail.txt", FAILING)
        process = subprocess.Popen([RUN, self.device.link, listing, "--timeout", "300",
                                    "--junit", junit, "--repeat", "3"],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        process.stdout.readline()
        process.stdout.close()  # as `| head -1` does
        err = process.stderr.read().decode()
        process.wait(BOUND)
        self.assertEqual(process.returncode, 1, err)
        self.assertIn("the output was not written: Broken pipe; the run went on", err)
        self.assertIn("9 rows failed:", err)
        self.assert_valid(junit)
        suite = next(iter(junitparser.JUnitXml.fromfile(junit)))
        self.assertEqual((suite.tests, suite.failures), (15, 9))
        # All passing but the output lost: the status still says so.
        process = subprocess.Popen([RUN, self.device.link,
                                    self.file("ok.txt", '"AT\\r" => "OK\\r\\n"\n' * 3)],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        process.stdout.readline()
        process.stdout.close()
        process.stderr.read()
        self.assertEqual(process.wait(BOUND), 4)

    def test_command_files_read_as_written(self):
        fifo = os.path.join(self.folder.name, "fifo.txt")
        os.mkfifo(fifo)
        nul = self.file("nul.txt", '"AT\\r" => "OK\\r\\n"\r\n\0"AT\\r"\r\n"AT\\r"\r\n')
        utf16 = os.path.join(self.folder.name, "utf16.txt")
        with open(utf16, "wb") as f:
            f.write('"AT\\r"\r\n'.encode("utf-16-le"))
        for path, message in [(fifo, "Cannot open file"), (nul, "nul.txt:2: a NUL byte"),
                              (utf16, "utf16.txt:1: a NUL byte")]:
            with self.subTest(path=os.path.basename(path)):
                # A FIFO without a writer is refused at once, not waited on.
                result = self.run_file(self.device.link, path)
                self.assertEqual(result.returncode, 4, result.stderr)
                self.assertIn(message, result.stderr)
        bom = os.path.join(self.folder.name, "bom.txt")
        with open(bom, "wb") as f:
            f.write(b'\xef\xbb\xbf"AT\\r" => "OK\\r\\n"\t \r\n01 03 00 00 00 01 78 8E => '
                    b'01 03 02 10 00 CRC\x01\r\n')
        result = self.run_file(self.device.link, bom)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn('row 1: "AT\\r": pass', result.stdout)
        self.assertIn("row 2: 01 03 00 00 00 01 78 8E: pass", result.stdout)

    def test_options_in_gnu_forms_and_the_preset_aliases(self):
        listing = self.file("one.txt", '"AT\\r" => "OK\\r\\n"\n')
        for arguments in (["--crc", "CCITT-FALSE"], ["--crc=X-25"], ["--crc=crc-16/ccitt-false"],
                          ["--baud=9600", "--timeout=700"], ["--"]):
            with self.subTest(arguments=arguments):
                result = self.run_file(*arguments[:-1], *([] if arguments[-1] == "--" else
                                                          arguments[-1:]),
                                       "--", self.device.link, listing)
                self.assertEqual(result.returncode, 0, result.stderr)
        help_text = self.run_file("--help").stdout
        for alias in ("CCITT-FALSE", "X-25", "--name=VALUE"):
            self.assertIn(alias, help_text)

    @unittest.skipUnless(shutil.which(SER2NET), "ser2net is not installed")
    def test_runs_through_a_serial_server(self):
        raw = Device(self.folder.name, "ttyRaw")
        self.addCleanup(raw.stop)
        server = SerialServer(self.folder.name, self.device.path, raw.path)
        self.addCleanup(server.stop)
        for name in (f"rfc2217://127.0.0.1:{server.rfc2217}", f"tcp://127.0.0.1:{server.tcp}",
                     f"socket://127.0.0.1:{server.tcp}"):
            with self.subTest(name=name):
                server.wait_released()
                result = self.run_file(name, self.file("pass.txt", PASSING), "--timeout", "1000")
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertEqual(result.stdout.splitlines()[-1],
                                 "4 passed, 0 failed, 1 without expectation")
                self.assertEqual("set by the server" in result.stderr,
                                 not name.startswith("rfc2217"), result.stderr)
        # A rate asked goes to the server, which answers it, and the run goes on.
        server.wait_released()
        result = self.run_file(f"rfc2217://127.0.0.1:{server.rfc2217}",
                               self.file("pass.txt", PASSING), "--baud", "115200")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_refused_server_exits_3_naming_it(self):
        port = free_port()
        result = self.run_file(f"rfc2217://127.0.0.1:{port}", self.file("pass.txt", PASSING))
        self.assertEqual(result.returncode, 3, result.stderr)
        self.assertIn(f"Error opening serial port: rfc2217://127.0.0.1:{port}: connection refused",
                      result.stderr)

    def test_examples_pass_against_the_virtual_device(self):
        result = self.run_file(self.device.link,
                               os.path.join(SOURCE, "examples", "vdev-checks.txt"),
                               "--add-crc")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


def verdicts(stdout):
    """The verdict lines of a run's output: 'row N: COMMAND: VERDICT, T ms...'."""
    return [line for line in stdout.splitlines() if line.startswith(("row ", "round "))]


def milliseconds(verdict):
    return int(verdict.split(", ")[1].split(" ms")[0])


class PacedDeviceTest(unittest.TestCase):
    """keldora-run against devices that answer late, in pieces, at once or all the time."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def device(self, *options):
        device = Device(self.folder.name, "ttyP", *options)
        self.addCleanup(device.stop)
        return device

    def run_rows(self, device, rows, *arguments):
        path = os.path.join(self.folder.name, "rows.txt")
        with open(path, "w", newline="") as f:
            f.write(rows)
        return subprocess.run([RUN, device.link, path, *arguments], capture_output=True,
                              text=True, timeout=BOUND)

    def test_a_late_reply_inside_the_timeout_passes_its_own_row(self):
        # Late enough that the described 100 ms read interval would carry it past the time-out.
        device = self.device("--echo", "--delay-ms", "920")
        result = self.run_rows(device, '"A" => "A"\n"B" => "B"\n', "--timeout", "1000")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        rows = verdicts(result.stdout)
        self.assertEqual(len(rows), 2)
        for row in rows:
            self.assertIn(": pass, ", row)
            # The device's time, from the write's end to the reply's first byte.
            self.assertGreaterEqual(milliseconds(row), 920)
            self.assertLess(milliseconds(row), 1000)
        received = [l.split("\t") for l in result.stdout.splitlines() if "\tReceived\t" in l]
        self.assertEqual([r[3] for r in received], ["41", "42"])
        self.assertTrue(all(920 <= int(r[5]) < 1000 for r in received), received)

    def test_an_immediate_reply_passes_a_short_timeout(self):
        device = self.device("--echo")
        result = self.run_rows(device, '"A" => "A"\n"BC" => "BC"\n"D" => "D"\n',
                               "--timeout", "100")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout.splitlines()[-1], "3 passed, 0 failed, 0 without expectation")

    def test_a_reply_in_pieces_is_joined_within_the_runs_gap(self):
        # Pieces of two bytes 150 ms apart, longer than the described 100 ms read interval.
        device = self.device("--echo", "--chunk", "2", "--gap-ms", "150")
        rows = '"ABCDEF" => "ABCDEF"\n"XY" => "XY"\n'
        result = self.run_rows(device, rows, "--timeout", "2000", "--gap", "400")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout.splitlines()[-1], "2 passed, 0 failed, 0 without expectation")
        # With the default gap the reply ends at its first pause.
        result = self.run_rows(device, rows, "--timeout", "2000")
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn("row 1: \"ABCDEF\": fail (mismatch), ", result.stdout)
        self.assertIn("offset 2: the reply ended after 2 bytes; 6 expected", result.stdout)

    def test_a_stream_breaks_silence_and_matches_a_head_at_once(self):
        device = self.device("--stream", "740")
        # The last row sends nothing: it listens, and the stream is its reply.
        result = self.run_rows(device, '"\\r\\n" =>\n"\\r\\n" => ?? ?? *\n=> ?? *\n',
                               "--timeout", "1000")
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        rows = verdicts(result.stdout)
        self.assertEqual(len(rows), 3, result.stdout)
        self.assertIn(": fail (mismatch), ", rows[0])
        self.assertIn("past the expected end (0 bytes)", rows[0])
        for row in rows[1:]:
            self.assertIn(": pass, ", row)
            self.assertLess(milliseconds(row), 1000)
        self.assertEqual(result.stdout.count("\tSent\t"), 2)


class ScriptedDeviceTest(unittest.TestCase):
    """keldora-run against a device this test plays itself on a pseudo-terminal."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.master, self.slave = os.openpty()
        self.addCleanup(os.close, self.master)
        self.addCleanup(os.close, self.slave)
        self.heard = b""

    def hear(self, request):
        """Reads from the line until `request` has come."""
        while request not in self.heard:
            ready, _, _ = select.select([self.master], [], [], BOUND)
            self.assertTrue(ready, "no request came")
            self.heard += os.read(self.master, 4096)
        self.heard = self.heard.split(request, 1)[1]

    def say(self, answer):
        """Writes to the line and returns once the console's reader has taken it all."""
        os.write(self.master, answer)
        waiting = array.array("i", [1])
        deadline = time.monotonic() + BOUND
        while waiting[0] > 0:
            self.assertLess(time.monotonic(), deadline, "the console never read the answer")
            fcntl.ioctl(self.slave, termios.FIONREAD, waiting)
            time.sleep(0.001)

    def test_bytes_that_began_before_a_send_belong_to_no_row(self):
        rows = os.path.join(self.folder.name, "ring.txt")
        with open(rows, "w", newline="") as f:
            f.write('"AT\\r" => "OK\\r\\n"\n"ATI\\r" => "K1\\r\\n"\n')
        # The console's output through a pipe this test can fill, so that its thread waits
        # at a print while its reader goes on taking bytes from the line.
        out, into = os.pipe()
        fcntl.fcntl(into, 1031, 4096)  # F_SETPIPE_SZ
        filler = os.open("/proc/self/fd/%d" % into, os.O_WRONLY | os.O_NONBLOCK)
        process = subprocess.Popen([RUN, os.ttyname(self.slave), rows, "--timeout", "2000"],
                                   stdout=into, stderr=subprocess.PIPE)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        os.close(into)
        self.hear(b"AT\r")
        for size in (4096, 1):  # a pipe takes a small write whole or not at all
            try:
                while True:
                    os.write(filler, b"#" * size)
            except BlockingIOError:
                pass
        os.close(filler)
        self.say(b"OK\r\n")
        # A RING that comes before the next row is sent: read by the console now, handled
        # only after that send.
        self.say(b"\r\nRING\r\n")
        printed = []
        drain = threading.Thread(
            target=lambda: printed.extend(iter(lambda: os.read(out, 65536), b"")))
        drain.start()
        self.hear(b"ATI\r")
        self.say(b"K1\r\n")
        process.wait(BOUND)
        drain.join(BOUND)
        os.close(out)
        stdout = b"".join(printed).decode().replace("#", "")
        stderr = process.stderr.read().decode()
        process.stderr.close()
        self.assertEqual(process.returncode, 0, stdout + stderr)
        rows = verdicts(stdout)
        self.assertEqual(len(rows), 2, stdout)
        self.assertTrue(all(": pass, " in row for row in rows), rows)
        # Shown in the traffic, never judged.
        self.assertIn("\tReceived\t8\t0D 0A 52 49 4E 47 0D 0A\t", stdout)


READ = '01 03 00 00 00 01 78 8E => 01 03 02 10 00 CRC\n'


class ManyPortsTest(unittest.TestCase):
    """One list run on several virtual devices at once by one keldora-run."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def devices(self, count, echoing=()):
        devices = []
        for i in range(count):
            # An echoing device answers a register read with the request: a wrong answer.
            device = Device(self.folder.name, "ttyV%d" % i, *(["--echo"] if i in echoing else []))
            self.addCleanup(device.stop)
            devices.append(device)
        return devices

    def file(self, name, text):
        path = os.path.join(self.folder.name, name)
        with open(path, "w", newline="") as f:
            f.write(text)
        return path

    def test_eight_boards_one_wrong_one_unplugged(self):
        devices = self.devices(8, echoing=(3,))
        wrong, unplugged = devices[3].link, devices[5].link
        junit = os.path.join(self.folder.name, "rack.xml")
        tsv = os.path.join(self.folder.name, "rack.tsv")
        arguments = [RUN, self.file("rack.txt", READ * 10), "--timeout", "500",
                     "--junit", junit, "--tsv", tsv]
        for device in devices:
            arguments += ["--port", device.link]
        process = subprocess.Popen(arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True)
        lines = []
        # Unplugged once its second row has passed: the others go on to their end.
        for line in process.stdout:
            lines.append(line.rstrip("\n"))
            if line.startswith(unplugged + "\trow 2: "):
                devices[5].process.kill()
                break
        out, err = process.communicate(timeout=BOUND)
        lines += out.splitlines()
        self.assertEqual(process.returncode, 3, "\n".join(lines) + err)
        # Every line names its port, whole: the heading has a column for it.
        self.assertEqual(lines[0].split("\t")[:2], ["Port", "Time"])
        names = {device.link for device in devices}
        for line in lines[1:-1]:
            self.assertIn(line.split("\t")[0], names, line)
        sums = {line.split("\t")[0]: line.split("\t")[1] for line in lines
                if "passed, " in line and not line.startswith("all ports")}
        for device in devices:
            if device.link == wrong:
                self.assertEqual(sums[wrong], "0 passed, 10 failed, 0 without expectation")
            elif device.link == unplugged:
                self.assertRegex(sums[unplugged],
                                 r"^\d passed, 0 failed, 0 without expectation, 1 port error$")
            else:
                self.assertEqual(sums[device.link], "10 passed, 0 failed, 0 without expectation")
        passed_before_loss = int(sums[unplugged].split()[0])
        self.assertGreaterEqual(passed_before_loss, 2)
        self.assertEqual(lines[-1], "all ports\t%d passed, 10 failed, 0 without expectation, "
                                    "1 port error" % (60 + passed_before_loss))
        # Each failing port and row named, and the port that was lost.
        self.assertIn("10 rows failed:", err)
        self.assertIn("\n  %s: row 1: 01 03 00 00 00 01 78 8E: fail (mismatch)" % wrong, err)
        self.assertIn("keldora-run: %s: the port has been lost" % unplugged, err)

        suites = {suite.name: suite for suite in junitparser.JUnitXml.fromfile(junit)}
        self.assertEqual(set(suites), names)
        for link, suite in suites.items():
            properties = {p.name: p.value for p in suite.properties()}
            self.assertEqual(properties["port"], link)
            self.assertEqual(properties["file"], "rack.txt")
            self.assertEqual(suite.tests, 10)
            if link == wrong:
                self.assertEqual((suite.failures, suite.errors), (10, 0))
            elif link == unplugged:
                self.assertEqual((suite.failures, suite.errors), (0, 10 - passed_before_loss))
                self.assertEqual(properties["complete"], "no")
            else:
                self.assertEqual((suite.failures, suite.errors), (0, 0))
                self.assertEqual(properties["complete"], "yes")
        schema = os.path.join(SOURCE, "tests", "cli", "junit-strict.xsd")
        valid = subprocess.run(["xmllint", "--noout", "--schema", schema, junit],
                               capture_output=True, text=True)
        self.assertEqual(valid.returncode, 0, valid.stderr)

        with open(tsv, newline="", encoding="utf-8") as f:
            rows = list(csv.reader(f, delimiter="\t"))
        self.assertEqual(rows[0][:3], ["Port", "Round", "Row"])
        by_port = {}
        for row in rows[1:]:
            by_port.setdefault(row[0], []).append(row[7])
        self.assertEqual(set(by_port), names)
        for link, verdicts in by_port.items():
            self.assertEqual(len(verdicts), 10, link)
        self.assertEqual(by_port[wrong], ["fail"] * 10)
        self.assertEqual(by_port[unplugged][:passed_before_loss], ["pass"] * passed_before_loss)
        self.assertEqual(by_port[unplugged][passed_before_loss], "error")
        self.assertEqual(set(by_port[unplugged][passed_before_loss + 1:]), {"not run"})

    @unittest.skipUnless(shutil.which(SER2NET), "ser2net is not installed")
    def test_remote_ports_beside_local_ones(self):
        # The server's two accepters share its one device: one remote port of it at a time.
        devices = self.devices(4)
        server = SerialServer(self.folder.name, devices[3].path, devices[3].path)
        self.addCleanup(server.stop)
        ports = [devices[0].link, devices[1].link, f"rfc2217://127.0.0.1:{server.rfc2217}",
                 devices[2].link]
        junit = os.path.join(self.folder.name, "mixed.xml")
        result = subprocess.run([RUN, self.file("mixed.txt", READ * 3), "--junit", junit,
                                 *[a for p in ports for a in ("--port", p)]],
                                capture_output=True, text=True, timeout=BOUND)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout.splitlines()[-1],
                         "all ports\t12 passed, 0 failed, 0 without expectation")
        suites = list(junitparser.JUnitXml.fromfile(junit))
        self.assertEqual([s.name for s in suites], ports)
        self.assertEqual([(s.tests, s.failures, s.errors) for s in suites], [(3, 0, 0)] * 4)

    def test_stop_on_failure_stops_that_port_and_an_interrupt_reports_all(self):
        devices = self.devices(3, echoing=(1,))
        listing = self.file("three.txt", READ * 3)
        ports = [a for d in devices for a in ("--port", d.link)]
        result = subprocess.run([RUN, listing, "--stop-on-failure", *ports],
                                capture_output=True, text=True, timeout=BOUND)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        sums = [l for l in result.stdout.splitlines() if "passed, " in l]
        self.assertEqual(sums, [devices[0].link + "\t3 passed, 0 failed, 0 without expectation",
                                devices[1].link + "\t0 passed, 1 failed, 0 without expectation",
                                devices[2].link + "\t3 passed, 0 failed, 0 without expectation",
                                "all ports\t6 passed, 1 failed, 0 without expectation"])
        # A row that waits long on each port (a bad CRC, which only an echo answers); an
        # interrupt ends them all, every report written.
        ports = [a for d in (devices[0], devices[2]) for a in ("--port", d.link)]
        junit = os.path.join(self.folder.name, "stopped.xml")
        waiting = self.file("wait.txt", READ + "01 03 00 00 00 01 00 00 => 01\n")
        process = subprocess.Popen([RUN, waiting, "--timeout", "60000", "--junit", junit,
                                    *ports], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True)
        sent = set()
        for line in process.stdout:
            if "\t01 03 00 00 00 01 00 00\t" in line:
                sent.add(line.split("\t")[0])
                if len(sent) == 2:
                    break
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=BOUND)
        self.assertEqual(process.returncode, 2, out + err)
        for device in (devices[0], devices[2]):
            self.assertIn("%s: interrupted after 1 rows" % device.link, err)
        suites = list(junitparser.JUnitXml.fromfile(junit))
        self.assertEqual([s.name for s in suites], [devices[0].link, devices[2].link])
        self.assertEqual([(s.tests, s.errors) for s in suites], [(2, 1), (2, 1)])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
