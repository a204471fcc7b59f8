"""The ferrow Python package as installed, against the installed ferrow program over the
null-modem program's virtual cable.

Environment (set by ctest): PYTHONPATH to the installed package, FERROW_PROGRAM the installed
program, FERROW_NULLMODEM the cable program, FERROW_EXPECTED_VERSION the project's version,
FERROW_PYTHON_SOURCE the package's source directory (with its pyproject.toml) and
FERROW_INSTALLED_LIBDIR the installed libraries.
"""
import fcntl
import json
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
import tty
import unittest

import ferrow

PROGRAM = os.environ["FERROW_PROGRAM"]
NULLMODEM = os.environ["FERROW_NULLMODEM"]


def test_bytes(size, seed):
    value, out = seed, bytearray()
    for _ in range(size):
        value = (value * 1103515245 + 12345) & 0x7FFFFFFF
        out.append(value >> 16 & 0xFF)
    return bytes(out)


class Cable:
    """The null-modem program: two pseudo-terminals joined until its stdin closes."""

    def __enter__(self):
        self.process = subprocess.Popen([NULLMODEM], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.ends = [self.process.stdout.readline().decode().strip() for _ in range(2)]
        if not all(self.ends):
            raise RuntimeError("the null-modem printed no devices")
        return self

    def __exit__(self, *exc):
        self.process.stdin.close()
        self.process.wait(10)
        self.process.stdout.close()


def crc16(data):
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = (crc << 1 ^ 0x1021 if crc & 0x8000 else crc << 1) & 0xFFFF
    return crc


def packet(number, data):
    """An XMODEM/YMODEM packet with CRC: 128 bytes after SOH, 1024 after STX."""
    data = data.ljust(128 if len(data) <= 128 else 1024, b"\0")
    start = b"\x01" if len(data) == 128 else b"\x02"
    return start + bytes([number & 0xFF, 255 - (number & 0xFF)]) + data + \
        crc16(data).to_bytes(2, "big")


class RawEnd:
    """The far end of the cable as a test script drives it: raw bytes, bounded waits."""

    def __init__(self, device):
        self.fd = os.open(device, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        self.seen = b""

    def close(self):
        os.close(self.fd)

    def send(self, data):
        os.write(self.fd, data)

    def expect(self, wanted, seconds=10):
        """Reads until wanted has come (among whatever else); fails after seconds."""
        deadline = time.monotonic() + seconds
        while wanted not in self.seen:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                raise AssertionError("%r did not come; seen %r" % (wanted, self.seen[-40:]))
            self.seen += os.read(self.fd, 4096)
        self.seen = self.seen[self.seen.index(wanted) + len(wanted):]

    def read_for(self, seconds):
        """What came after the last expected bytes, and what comes within seconds."""
        deadline, data, self.seen = time.monotonic() + seconds, self.seen, b""
        while True:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                return data
            data += os.read(self.fd, 4096)


class Scratch(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="ferrow-python-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def read(self, *names):
        with open(self.path(*names), "rb") as f:
            return f.read()

    def ferrow_program(self, args, device, cwd=None):
        env = dict(os.environ, TAMREL_COM2=device)
        return subprocess.Popen([PROGRAM] + args, env=env, cwd=cwd, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)


class PackageTest(Scratch):
    def test_version_constants_and_texts_come_from_the_libraries(self):
        self.assertEqual(ferrow.__version__, os.environ["FERROW_EXPECTED_VERSION"])
        cases = [(ferrow.TQ_ERR_CANCELLED, -309, "Cancelled by other end"),
                 (ferrow.TQ_ERR_FILE_INCOMPLETE, -320, "File incomplete"),
                 (ferrow.TAMREL_ERR_SYSTEM, -103, "Win32Error"),
                 (ferrow.TAMREL_ERR_NOT_OPEN, -3, "Port not open")]
        for constant, code, text in cases:
            with self.subTest(code=code):
                self.assertEqual(constant, code)
                self.assertEqual(ferrow.error_text(code), text)
                error = ferrow.FerrowError(code)
                # On Linux a failed system call is not called by its Windows name.
                shown = "a system call failed" if code == ferrow.TAMREL_ERR_SYSTEM else text
                self.assertEqual((error.code, error.text), (code, shown))
                self.assertIn("(error %d)" % code, str(error))
                self.assertNotIn("Win32Error", str(error))
        self.assertEqual(ferrow.TQ_NCG_CRC, ord("C"))
        # Options written in hexadecimal in the header (a decimal reading took them for 0).
        self.assertEqual((ferrow.TQ_Z_WINDOW_MASK, ferrow.TQ_Z_ESCAPE_ALL, ferrow.TQ_Z_RESUME),
                         (0xFF, 0x100, 0x200))

    def test_list_ports_reads_the_sysfs_tree(self):
        root = self.path("sys")
        usb = os.path.join(root, "devices/pci0000:00/usb1/1-2")
        os.makedirs(os.path.join(usb, "1-2:1.0"))
        os.makedirs(os.path.join(root, "bus/usb"))
        for d in (usb, os.path.join(usb, "1-2:1.0")):
            os.symlink(os.path.relpath(os.path.join(root, "bus/usb"), d),
                       os.path.join(d, "subsystem"))
        for name, value in [("idVendor", "2341"), ("idProduct", "0043"),
                            ("manufacturer", "Arduino"), ("product", "Uno"), ("serial", "85")]:
            with open(os.path.join(usb, name), "w") as f:
                f.write(value + "\n")
        for tty in ("ttyACM0", "tty0"):
            os.makedirs(os.path.join(root, "class/tty", tty))
        os.symlink(os.path.relpath(os.path.join(usb, "1-2:1.0"),
                                   os.path.join(root, "class/tty/ttyACM0")),
                   os.path.join(root, "class/tty/ttyACM0/device"))
        saved = dict(os.environ)
        try:
            os.environ["TAMREL_SYSFS_ROOT"] = root
            os.environ["TAMREL_COM4"] = "/dev/ttyACM0"
            self.assertEqual(ferrow.list_ports(), [
                ferrow.PortInfo("/dev/ttyACM0", "COM4", "usb", "2341", "0043", "Arduino", "Uno",
                                "85")])
            os.environ["TAMREL_SYSFS_ROOT"] = self.path("missing")
            with self.assertRaises(ferrow.PortError) as caught:
                ferrow.list_ports()
            self.assertEqual(caught.exception.code, ferrow.TAMREL_ERR_SYSTEM)
            self.assertEqual(caught.exception.system_error, 2)  # ENOENT
        finally:
            os.environ.clear()
            os.environ.update(saved)

    def test_a_missing_device_is_a_port_error_naming_the_device_and_the_system_error(self):
        device = self.path("no-such-device")
        with self.assertRaises(ferrow.PortError) as caught:
            with ferrow.Port(5, device=device):
                self.fail("opened a missing device")
        error = caught.exception
        self.assertEqual((error.code, error.system_error), (ferrow.TAMREL_ERR_SYSTEM, 2))
        self.assertIn("cannot open COM5 (%s)" % device, str(error))
        self.assertIn("No such file or directory", str(error))
        self.assertNotIn("Win32Error", str(error))


class TransferTest(Scratch):
    def test_send_file_to_the_program_with_progress_and_lines(self):
        data = test_bytes(5000, 3)
        source = self.write("report.bin", data)
        os.mkdir(self.path("in"))
        progress, lines = [], []
        with Cable() as cable:
            receiver = self.ferrow_program(["receive", "--port", "2", "--batch", "-q",
                                            self.path("in")], cable.ends[1])
            with ferrow.Port(1, device=cable.ends[0], baud=115200) as port:
                port.send_file(source, one_k=True, batch=True, progress=progress.append,
                               lines=lines.append)
            out, err = receiver.communicate(timeout=60)
        self.assertEqual(receiver.returncode, 0, err)
        self.assertEqual(self.read("in", "report.bin"), data)
        self.assertTrue(progress, "no progress reported")
        done = [p.done for p in progress]
        self.assertEqual(done, sorted(done), "the byte count went back")
        self.assertEqual(progress[-1][:2], (len(data), len(data)))
        self.assertGreater(len(set(done)), 2, "no steps between the start and the end")
        self.assertTrue(any("tqStartTx" in line and "report.bin" in line for line in lines),
                        lines)

    def test_one_file_to_several_ports_at_once_one_far_end_cancels(self):
        data = test_bytes(16 * 1024, 5)
        source = self.write("image.bin", data)
        with Cable() as good, Cable() as bad:
            receiver = self.ferrow_program(["receive", "--port", "2", "-q",
                                            self.path("out.bin")], good.ends[1])
            canceller = RawEnd(bad.ends[1])
            self.addCleanup(canceller.close)
            canceller.send(b"C")  # starts the sender, then cancels once data comes
            with ferrow.Port(1, device=good.ends[0], baud=115200) as first, \
                    ferrow.Port(3, device=bad.ends[0], baud=115200) as second:
                # Once the first packet is out and its answer awaited: a cancel of 8 CANs.
                canceller_thread = threading.Thread(
                    target=lambda: (canceller.expect(b"\x02\x01\xfe"), time.sleep(0.5),
                                    canceller.send(b"\x18" * 8)))
                canceller_thread.start()
                results = ferrow.send_to_ports([first, second], source, one_k=True)
                canceller_thread.join(30)
            out, err = receiver.communicate(timeout=60)
        self.assertEqual(results, [0, ferrow.TQ_ERR_CANCELLED])
        self.assertEqual(receiver.returncode, 0, err)
        self.assertEqual(self.read("out.bin"), data)

    def test_receive_file_from_the_program_batch_and_single(self):
        data = test_bytes(3000, 9)
        self.write("from.bin", data)
        cases = [("batch", ["--batch", "--1k"], True, "crc", data),
                 ("XMODEM checksum", [], False, "checksum",
                  data + b"\x1a" * (-len(data) % 128))]
        for name, options, batch, check, expected in cases:
            with self.subTest(name):
                target = self.path(name)
                if batch:
                    os.mkdir(target)
                with Cable() as cable:
                    sender = self.ferrow_program(["send", "--port", "2", "-q"] + options +
                                                 ["from.bin"], cable.ends[1], cwd=self.dir)
                    with ferrow.Port(1, device=cable.ends[0]) as port:
                        naks = port.receive_file(target, check=check, batch=batch)
                    out, err = sender.communicate(timeout=60)
                self.assertEqual(sender.returncode, 0, err)
                self.assertGreaterEqual(naks, 0)
                received = os.path.join(target, "from.bin") if batch else target
                with open(received, "rb") as f:
                    self.assertEqual(f.read(), expected)

    def test_a_cancelled_transfer_raises_the_code_its_text_and_lines(self):
        """The far end (the test, on the raw device) asks for CRC, takes the first packet
        and answers with CANs."""
        source = self.write("big.bin", test_bytes(20000, 5))
        with Cable() as cable:
            fd = os.open(cable.ends[1], os.O_RDWR | os.O_NOCTTY)
            self.addCleanup(os.close, fd)
            tty.setraw(fd)
            taken = []

            def far_end():
                os.write(fd, b"C")
                packet = b""
                while len(packet) < 133:  # the header packet: SOH, numbers, 128, CRC
                    packet += os.read(fd, 4096)
                taken.append(packet)
                os.write(fd, bytes([24, 24, 24]))

            thread = threading.Thread(target=far_end, daemon=True)
            thread.start()
            with ferrow.Port(1, device=cable.ends[0]) as port:
                with self.assertRaises(ferrow.TransferError) as caught:
                    port.send_file(source, batch=True)
            thread.join(30)
        self.assertEqual(taken[0][:3], b"\x01\x00\xff")
        error = caught.exception
        self.assertEqual((error.code, error.text), (ferrow.TQ_ERR_CANCELLED,
                                                   "Cancelled by other end"))
        self.assertGreater(error.state, 0)
        self.assertTrue(any(line.startswith("!COM1: ERROR -309") for line in error.lines),
                        error.lines)

    def test_a_callback_that_raises_cancels_the_transfer(self):
        source = self.write("big.bin", test_bytes(200000, 17))
        os.mkdir(self.path("in"))

        def refuse(p):
            if p.done > 0:
                raise RuntimeError("enough")

        with Cable() as cable:
            receiver = self.ferrow_program(["receive", "--port", "2", "--batch", "-q",
                                            self.path("in")], cable.ends[1])
            with ferrow.Port(1, device=cable.ends[0]) as port:
                with self.assertRaisesRegex(RuntimeError, "enough"):
                    port.send_file(source, progress=refuse)
                # The driver was released: the port takes another transfer.
                with self.assertRaises(ferrow.TransferTimeout):
                    port.receive_file(self.path("nothing.bin"), timeout=0.5)
            out, err = receiver.communicate(timeout=60)
        self.assertNotEqual(receiver.returncode, 0, "the receiver was not told")
        self.assertEqual(os.listdir(self.path("in")), [])

    def test_a_late_answer_to_our_cancel_does_not_reach_the_next_transfer(self):
        # A receiver that took our CANs for a damaged packet answers with CANs of its own only
        # once the line has been quiet (ours after 200 ms, later on a busy machine): that
        # answer must not cancel the next transfer on the port.
        data = test_bytes(20000, 5)
        source = self.write("big.bin", data)

        def refuse(p):
            if p.done > 0:
                raise RuntimeError("enough")

        with Cable() as cable:
            far = RawEnd(cable.ends[1])
            self.addCleanup(far.close)

            def until_quiet(seconds):
                while select.select([far.fd], [], [], seconds)[0]:
                    os.read(far.fd, 4096)

            def receiver():
                far.send(b"C")
                far.expect(b"big.bin\x00")
                until_quiet(0.5)  # the header's check value comes after a pause
                far.send(b"\x06C")
                far.expect(data[1000:1024])  # packet 1, acknowledged: the progress moves
                far.send(b"\x06")
                far.expect(b"\x18" * 8)  # the cancel's burst, in or after the next packets
                until_quiet(0.35)  # a busy receiver notices the quiet late
                far.send(b"\x18\x18\x18")

            answering = threading.Thread(target=receiver)
            answering.start()
            with ferrow.Port(1, device=cable.ends[0]) as port:
                with self.assertRaisesRegex(RuntimeError, "enough"):
                    port.send_file(source, progress=refuse)
                with self.assertRaises(ferrow.TransferTimeout):
                    port.receive_file(self.path("nothing.bin"), timeout=0.5)
            answering.join(10)
            self.assertFalse(answering.is_alive())

    def test_the_port_is_closed_after_with_and_can_be_opened_again(self):
        # The open is exclusive: the second one succeeds only if the first was closed.
        with Cable() as cable:
            for _ in range(2):
                with ferrow.Port(1, device=cable.ends[0]) as port:
                    self.assertTrue(port.is_open)
                    with self.assertRaises(ferrow.PortError):  # a second handle meanwhile
                        ferrow.Port(2, device=cable.ends[0]).open()
                self.assertFalse(port.is_open)

class ArgumentTest(Scratch):
    def test_bad_arguments_raise_value_error_naming_the_argument(self):
        port_cases = [({"number": 0}, "number"), ({"number": 10}, "number"),
                      ({"number": "1"}, "number"), ({"baud": 5}, "baud"),
                      ({"baud": 0}, "baud"), ({"baud": 9600.5}, "baud"),
                      ({"baud": 5000000}, "baud"), ({"parity": "X"}, "parity"),
                      ({"parity": None}, "parity"), ({"data_bits": 9}, "data_bits"),
                      ({"stop_bits": 3}, "stop_bits"), ({"flow": "rts"}, "flow"),
                      ({"queue_size": 0}, "queue_size"), ({"device": 3.5}, "device"),
                      ({"device": -1}, "device"), ({"device": (0,)}, "device"),
                      ({"device": 0, "baud": 9600}, "baud"),
                      ({"device": (0, 1), "parity": "E"}, "parity")]
        for arguments, name in port_cases:
            with self.subTest(arguments):
                arguments = dict({"number": 1}, **arguments)
                with self.assertRaises(ValueError) as caught:
                    ferrow.Port(**arguments)
                self.assertIn(name, str(caught.exception))
        # The arguments of a receive are checked before anything happens.
        receive_cases = [({"check": "crc32"}, "check"),
                         ({"overwrite": True, "rename": True}, "overwrite and rename"),
                         ({"timeout": -1}, "timeout"), ({"timeout": "60"}, "timeout"),
                         ({"target": 7}, "target")]
        for arguments, name in receive_cases:
            with self.subTest(arguments):
                with self.assertRaises(ValueError) as caught:
                    ferrow.Port(1).receive_file(**arguments)
                self.assertIn(name, str(caught.exception))

    def test_common_spellings_of_parity_and_flow_are_taken(self):
        cases = [("parity", "E", "even"), ("parity", "o", "odd"), ("parity", "Mark", "mark"),
                 ("parity", "N", "none"), ("flow", "RTSCTS", "hardware"),
                 ("flow", "xonxoff", "software"), ("flow", "h", "hardware")]
        for argument, given, meant in cases:
            with self.subTest(given=given):
                self.assertEqual(getattr(ferrow.Port(1, **{argument: given}), argument), meant)
        # A pseudo-terminal has no parity: the refusal is named, not mistaken for the rate's.
        with Cable() as cable:
            with self.assertRaises(ferrow.PortError) as caught:
                ferrow.Port(1, device=cable.ends[0], parity="E", baud=9600).open()
            self.assertIn("refused the framing: parity even", str(caught.exception))
            with ferrow.Port(1, device=cable.ends[0], baud=9600) as port:
                self.assertTrue(port.is_open)

    def test_the_public_names_are_documented(self):
        for name in ferrow.__all__:
            value = getattr(ferrow, name)
            if callable(value):
                with self.subTest(name):
                    self.assertTrue((value.__doc__ or "").strip(), name)
        for name in ("open", "close", "send_file", "send_files", "receive_file"):
            self.assertTrue(getattr(ferrow.Port, name).__doc__, name)


class PortStateTest(Scratch):
    def test_the_device_variable_is_put_back_on_close(self):
        for previous in (None, "/dev/previous-device"):
            with self.subTest(previous=previous), Cable() as cable:
                saved = os.environ.pop("TAMREL_COM1", None)
                self.addCleanup(os.environ.__setitem__, "TAMREL_COM1", saved) if saved \
                    else None
                if previous:
                    os.environ["TAMREL_COM1"] = previous
                with ferrow.Port(1, device=cable.ends[0]) as port:
                    self.assertIn(cable.ends[0], port.description)
                self.assertEqual(os.environ.get("TAMREL_COM1"), previous)
                os.environ.pop("TAMREL_COM1", None)

    def test_a_failed_open_leaves_no_port_open(self):
        """A regular file opens but is no terminal: the library fails half way through."""
        not_a_terminal = self.write("plain-file", b"")
        with Cable() as cable:
            with self.assertRaises(ferrow.PortError) as caught:
                ferrow.Port(3, device=not_a_terminal).open()
            self.assertIn(not_a_terminal, str(caught.exception))
            self.assertNotIn("TAMREL_COM3", os.environ)
            with ferrow.Port(3, device=cable.ends[0]) as port:  # -2 if the first stayed open
                self.assertTrue(port.is_open)

    def test_a_rate_the_library_refuses_raises_and_closes_the_port(self):
        """The seam: SioBaud answers 0, as for a rate the device does not take."""
        native = ferrow.native()
        real = native.SioBaud
        with Cable() as cable:
            native.SioBaud = lambda index, rate: 0
            try:
                with self.assertRaises(ferrow.PortError) as caught:
                    ferrow.Port(2, device=cable.ends[0], baud=115200).open()
            finally:
                native.SioBaud = real
            self.assertEqual(caught.exception.code, ferrow.TAMREL_ERR_BAUD_RATE)
            self.assertIn("COM2 (%s) refused the rate 115200" % cable.ends[0],
                          str(caught.exception))
            with ferrow.Port(2, device=cable.ends[0], baud=115200) as port:
                self.assertTrue(port.is_open)


class ReceiveRulesTest(Scratch):
    """The program's rules for received files, against the program as the sender."""

    def receive(self, target, sources, batch, **arguments):
        """Receives sources (names in self.dir) sent by the program; returns the port's
        received files and the working directories seen during the transfer."""
        seen = set()
        self.progress = []

        def progress(p):
            seen.add(os.getcwd())
            self.progress.append(p)

        options = ["--batch", "--1k"] if batch else []
        with Cable() as cable:
            sender = self.ferrow_program(["send", "--port", "2", "-q"] + options + sources,
                                         cable.ends[1], cwd=self.dir)
            with ferrow.Port(1, device=cable.ends[0]) as port:
                port.receive_file(target, batch=batch, progress=progress, **arguments)
            out, err = sender.communicate(timeout=60)
        self.assertEqual(sender.returncode, 0, err)
        return port.received_files, seen

    def test_single_file_existing_target(self):
        new = test_bytes(700, 1)
        self.write("new.bin", new)
        padded = new + b"\x1a" * (-len(new) % 128)
        cases = [("refused", {}, b"old", None),
                 ("overwrite", {"overwrite": True}, padded, None),
                 ("rename", {"rename": True}, b"old", padded)]
        for name, arguments, expected, expected_renamed in cases:
            with self.subTest(name):
                os.makedirs(self.path(name))
                target = self.write(os.path.join(name, "out.bin"), b"old")
                if expected_renamed is None and not arguments:
                    with Cable() as cable, ferrow.Port(1, device=cable.ends[0]) as port:
                        with self.assertRaises(ferrow.TransferError) as caught:
                            port.receive_file(target)
                    self.assertIn("'%s' exists" % target, str(caught.exception))
                else:
                    files, _ = self.receive(target, ["new.bin"], False, **arguments)
                    self.assertEqual(len(files), 1)
                    self.assertEqual((files[0].renamed, files[0].replaced),
                                     ("rename" in arguments, "overwrite" in arguments))
                self.assertEqual(self.read(name, "out.bin"), expected)
                if expected_renamed:
                    self.assertEqual(self.read(name, "out.bin.1"), expected_renamed)
                self.assertEqual(sorted(os.listdir(self.path(name))),
                                 ["out.bin"] + (["out.bin.1"] if expected_renamed else []))

    def test_a_batch_sender_cannot_replace_the_users_files(self):
        """The sender names a file that exists and one that is a link to a file elsewhere;
        neither is touched unless overwrite=True, and the working directory never moves."""
        sent = {name: test_bytes(1500 + i, i) for i, name in enumerate(["a.bin", "b.bin",
                                                                         "c.bin"])}
        for name, data in sent.items():
            self.write(name, data)
        for overwrite in (False, True):
            with self.subTest(overwrite=overwrite):
                target = self.path("in-%s" % overwrite)
                os.mkdir(target)
                outside = self.write("outside-%s" % overwrite, b"precious")
                self.write(os.path.join(target, "a.bin"), b"mine")
                os.symlink(outside, os.path.join(target, "b.bin"))
                start = os.getcwd()
                files, seen = self.receive(target, list(sent), True, overwrite=overwrite)
                self.assertEqual(seen, {start})
                self.assertEqual(os.getcwd(), start)
                self.assertEqual(self.read("outside-%s" % overwrite), b"precious")
                listing = sorted(os.listdir(target))
                if overwrite:
                    self.assertEqual(listing, ["a.bin", "b.bin", "c.bin"])
                    self.assertFalse(os.path.islink(os.path.join(target, "b.bin")))
                    self.assertEqual([f.replaced for f in files], [True, True, False])
                else:
                    self.assertEqual(listing, ["a.bin", "a.bin.1", "b.bin", "b.bin.1", "c.bin"])
                    self.assertEqual(self.read(target, "a.bin"), b"mine")
                    self.assertEqual([f.renamed for f in files], [True, True, False])
                for f in files:
                    with open(f.path, "rb") as received:
                        self.assertEqual(received.read(), sent[f.name])
                # Each file's progress ends with all of its bytes, under its name.
                ends = {(p.file, p.done, p.total) for p in self.progress}
                for name, data in sent.items():
                    self.assertIn((os.path.join(target, name), len(data), len(data)), ends)
                self.assertEqual(self.progress[-1].files_done, 3)


class FailedReceive(Scratch):
    """A scripted sender starts a file (the header, one 1 KiB packet) and then cancels, goes
    silent, or the user presses Ctrl-C; nothing is left under the file's name. BATCH says
    which receive the subclass tries."""

    BATCH = False

    def setUp(self):
        super().setUp()
        # Python's own Ctrl-C, even when started with SIGINT ignored (a background job).
        previous = signal.signal(signal.SIGINT, signal.default_int_handler)
        self.addCleanup(signal.signal, signal.SIGINT, previous)

    def run_case(self, batch, ending, keep_partial, timeout=60):
        target_dir = tempfile.mkdtemp(dir=self.dir)
        target = target_dir if batch else os.path.join(target_dir, "part.bin")
        first = test_bytes(1024, 4)
        caught, after = [], []
        with Cable() as cable:
            far = RawEnd(cable.ends[1])
            self.addCleanup(far.close)

            def sender():
                try:
                    far.expect(b"C")
                    if batch:
                        far.send(packet(0, b"part.bin\0" + b"4096"))
                        far.expect(b"\x06")
                        far.expect(b"C")
                    far.send(packet(1, first))
                    far.expect(b"\x06")
                    if ending == "cancel":
                        far.send(bytes([24] * 5))
                    elif ending == "interrupt":
                        os.kill(os.getpid(), signal.SIGINT)
                    after.append(far.read_for(1.5))
                except Exception as error:  # reported by the test below
                    after.append(error)

            thread = threading.Thread(target=sender, daemon=True)
            thread.start()
            started = time.monotonic()
            with ferrow.Port(1, device=cable.ends[0]) as port:
                try:
                    port.receive_file(target, batch=batch, keep_partial=keep_partial,
                                      timeout=timeout)
                except (ferrow.TransferError, KeyboardInterrupt) as error:
                    caught.append(error)
            elapsed = time.monotonic() - started
            thread.join(10)
            with ferrow.Port(1, device=cable.ends[0]):  # the port was closed again
                pass
        self.assertTrue(caught, "the receive did not fail")
        self.assertIsInstance(after[0], bytes, after)
        return caught[0], after[0], target_dir, port, elapsed

    def test_what_remains_of_a_failed_file(self):
        cases = [(self.BATCH, ending, keep)
                 for ending in ("cancel", "silence", "interrupt") for keep in (False, True)]
        for batch, ending, keep in cases:
            with self.subTest(batch=batch, ending=ending, keep_partial=keep):
                # Only the silence is to end by the time-out.
                timeout = 1 if ending == "silence" else 30
                error, far_got, target_dir, port, elapsed = self.run_case(batch, ending, keep,
                                                                          timeout=timeout)
                self.assertEqual(os.listdir(target_dir), ["part.bin.partial"] if keep else [])
                if keep:
                    with open(os.path.join(target_dir, "part.bin.partial"), "rb") as f:
                        self.assertEqual(f.read(), test_bytes(1024, 4))
                self.assertEqual([f.partial for f in port.received_files], [True])
                if ending == "interrupt":
                    self.assertIsInstance(error, KeyboardInterrupt)
                    self.assertIn(b"\x18\x18", far_got)  # the sender was told
                elif ending == "silence":
                    self.assertIsInstance(error, ferrow.TransferTimeout)
                    self.assertIn("the sender went silent for 1 s", str(error))
                    self.assertIn(b"\x18\x18", far_got)
                    self.assertLess(elapsed, 10)
                else:
                    self.assertEqual(error.code, ferrow.TQ_ERR_CANCELLED)
                if isinstance(error, ferrow.TransferError):
                    # The message names the device and the file.
                    self.assertIn("COM1 (/dev/", str(error))
                    self.assertIn(os.path.join(target_dir, "part.bin"), str(error))

    def test_no_sender_within_the_time_out(self):
        for batch in (self.BATCH,):
            with self.subTest(batch=batch), Cable() as cable:
                target = self.path("in") if batch else self.path("out.bin")
                if batch:
                    os.mkdir(target)
                started = time.monotonic()
                with ferrow.Port(1, device=cable.ends[0]) as port:
                    with self.assertRaises(ferrow.TransferTimeout) as caught:
                        port.receive_file(target, batch=batch, timeout=1)
                self.assertLess(time.monotonic() - started, 10)
                self.assertIn("no sender started within 1 s", str(caught.exception))
                self.assertEqual(caught.exception.code, ferrow.TQ_ERR_TIMED_OUT)
                self.assertEqual(sorted(os.listdir(self.dir)), ["in"] if batch else [])
                if batch:
                    self.assertEqual(os.listdir(target), [])
                    os.rmdir(target)


class FailedSingleReceiveTest(FailedReceive):
    BATCH = False


class FailedBatchReceiveTest(FailedReceive):
    BATCH = True


del FailedReceive  # only its two forms run


class SendFilesTest(Scratch):
    def test_several_files_from_several_directories_in_one_batch(self):
        os.makedirs(self.path("one"))
        os.makedirs(self.path("two"))
        sources = [self.write(os.path.join("one", "first.bin"), test_bytes(3000, 1)),
                   self.write(os.path.join("two", "second.bin"), test_bytes(200, 2)),
                   self.write(os.path.join("one", "empty.bin"), b"")]
        os.mkdir(self.path("in"))
        progress = []
        with Cable() as cable:
            receiver = self.ferrow_program(["receive", "--port", "2", "--batch", "-q",
                                            self.path("in")], cable.ends[1])
            with ferrow.Port(1, device=cable.ends[0]) as port:
                port.send_files(sources, progress=progress.append)
            out, err = receiver.communicate(timeout=60)
        self.assertEqual(receiver.returncode, 0, err)
        for source in sources:
            with open(source, "rb") as f:
                self.assertEqual(self.read("in", os.path.basename(source)), f.read())
        order = [p.file for p in progress]
        self.assertEqual(sorted(set(order), key=order.index), sources)
        self.assertEqual(progress[-1].files_done, 3)
        self.assertEqual(sorted(os.listdir(self.dir)), ["in", "one", "two"])

    def test_files_that_cannot_be_sent_are_named_before_anything_starts(self):
        self.write("a.bin", b"a")
        os.mkdir(self.path("sub"))
        self.write(os.path.join("sub", "a.bin"), b"b")
        cases = [([self.path("missing.bin")], ferrow.TransferError, "missing.bin"),
                 ([self.path("sub")], ferrow.TransferError, "sub"),
                 ([self.path("a.bin"), self.path("sub", "a.bin")], ValueError, "a.bin"),
                 ([], ValueError, "paths")]
        with Cable() as cable, ferrow.Port(1, device=cable.ends[0]) as port:
            for paths, kind, named in cases:
                with self.subTest(paths=paths):
                    with self.assertRaises(kind) as caught:
                        port.send_files(paths)
                    self.assertIn(named, str(caught.exception))

def pip_works():
    """Whether this interpreter has a pip that installs into another one (--python: 22.3)."""
    try:
        found = subprocess.run([sys.executable, "-m", "pip", "--version"], capture_output=True,
                               text=True, timeout=60)
    except (OSError, subprocess.SubprocessError):
        return False
    version = found.stdout.split()[1:2] if found.returncode == 0 else []
    numbers = tuple(int(n) for n in version[0].split(".")[:2] if n.isdigit()) if version else ()
    return numbers >= (22, 3)


class PackagingTest(Scratch):
    @unittest.skipUnless(pip_works(), "no pip for this interpreter")
    def test_pip_installs_the_package_into_a_venv_without_an_index(self):
        venv = self.path("venv")
        subprocess.run([sys.executable, "-m", "venv", "--without-pip", venv], check=True,
                       timeout=60)
        python = os.path.join(venv, "bin", "python")
        installed = subprocess.run(
            [sys.executable, "-m", "pip", "--python", python, "install", "--no-index",
             "--no-cache-dir", "--disable-pip-version-check", "--config-settings",
             "library-dir=" + os.environ["FERROW_INSTALLED_LIBDIR"],
             os.environ["FERROW_PYTHON_SOURCE"]], capture_output=True, text=True, timeout=120)
        self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
        # The venv's copy loads the installed libraries and has the same constants as the
        # copy CMake installed (the one this test imports).
        report = subprocess.run(
            [python, "-c", "import ferrow, json; print(json.dumps([ferrow.__file__, "
             "ferrow.__version__, ferrow.error_text(-309), {n: getattr(ferrow, n) for n in "
             "dir(ferrow) if n.startswith(('TQ_', 'TAMREL_'))}]))"],
            capture_output=True, text=True, timeout=60, cwd=self.dir,
            env=dict(os.environ, PYTHONPATH=""))
        self.assertEqual(report.returncode, 0, report.stderr)
        where, version, text, constants = json.loads(report.stdout)
        self.assertTrue(where.startswith(venv), where)
        self.assertEqual(version, ferrow.__version__)
        self.assertEqual(text, "Cancelled by other end")
        ours = {n: getattr(ferrow, n) for n in dir(ferrow) if n.startswith(("TQ_", "TAMREL_"))}
        self.assertEqual(constants, ours)
        self.assertGreater(len(ours), 40)

class SerialLike:
    """What the package asks of a pyserial Serial: fileno() and the port's name."""

    def __init__(self, fd, port):
        self.fd, self.port = fd, port

    def fileno(self):
        return self.fd


class AdoptedLineTest(Scratch):
    def test_a_port_on_a_descriptor_the_caller_keeps(self):
        data = test_bytes(2500, 6)
        source = self.write("adopted.bin", data)
        cases = [("descriptor", lambda fd, path: fd),
                 ("pair", lambda fd, path: (fd, fd)),
                 ("pyserial-like object", lambda fd, path: SerialLike(fd, path))]
        for name, device_of in cases:
            with self.subTest(name), Cable() as cable:
                target = tempfile.mkdtemp(dir=self.dir)
                fd = os.open(cable.ends[0], os.O_RDWR | os.O_NOCTTY)
                self.addCleanup(os.close, fd)
                settings = termios.tcgetattr(fd)
                receiver = self.ferrow_program(["receive", "--port", "2", "--batch", "-q",
                                                target], cable.ends[1])
                port = ferrow.Port(1, device=device_of(fd, cable.ends[0]))
                with port:
                    self.assertIn("fd:%d" % fd, port.description)
                    port.send_file(source)
                out, err = receiver.communicate(timeout=60)
                self.assertEqual(receiver.returncode, 0, err)
                self.assertEqual(self.read(target, "adopted.bin"), data)
                os.fstat(fd)  # still open
                self.assertEqual(termios.tcgetattr(fd), settings)
                self.assertNotIn("TAMREL_COM1", os.environ)

    def test_sb_on_a_socket_cannot_replace_the_users_file(self):
        """lrzsz's batch sender on one end of a socket pair, the package on the other."""
        if not shutil.which("sb"):
            self.skipTest("no sb (lrzsz)")
        sent = {"kept.txt": test_bytes(3000, 7), "new.txt": test_bytes(100, 8)}
        for name, data in sent.items():
            self.write(name, data)
        target = self.path("in")
        os.mkdir(target)
        self.write(os.path.join("in", "kept.txt"), b"the user's own")
        ours, theirs = socket.socketpair()
        with ours, theirs:
            sender = subprocess.Popen(["sb", "-q"] + list(sent), stdin=theirs, stdout=theirs,
                                      stderr=subprocess.PIPE, cwd=self.dir)
            theirs.close()
            with ferrow.Port(1, device=ours) as port:
                port.receive_file(target, batch=True, timeout=20)
            err = sender.communicate(timeout=60)[1]
        self.assertEqual(sender.returncode, 0, err)
        self.assertEqual(self.read("in", "kept.txt"), b"the user's own")
        self.assertEqual(self.read("in", "kept.txt.1"), sent["kept.txt"])
        self.assertEqual(self.read("in", "new.txt"), sent["new.txt"])
        self.assertEqual([(f.name, f.renamed) for f in port.received_files],
                         [("kept.txt", True), ("new.txt", False)])

class ZmodemTest(Scratch):
    """sz (lrzsz) on one end of a socket pair, the package's ZMODEM receive on the other."""

    def sz_to_package(self, names, target, **arguments):
        ours, theirs = socket.socketpair()
        with ours, theirs:
            sender = subprocess.Popen(["sz", "-q"] + names, stdin=theirs, stdout=theirs,
                                      stderr=subprocess.PIPE, cwd=self.dir)
            theirs.close()
            try:
                with ferrow.Port(1, device=ours) as port:
                    port.receive_zmodem(target, timeout=20, **arguments)
            finally:
                err = sender.communicate(timeout=60)[1]
        self.assertEqual(sender.returncode, 0, err)
        return port

    def test_zmodem_receive_keeps_the_users_files_and_the_senders_dates(self):
        if not shutil.which("sz"):
            self.skipTest("no sz (lrzsz)")
        if ferrow.native().tqStartZRx is None:
            self.fail("the library has no ZMODEM receive")
        sent = {"big.bin": test_bytes(70000, 11), "mine.txt": test_bytes(300, 12),
                "empty.bin": b""}
        for name, data in sent.items():
            os.utime(self.write(name, data), (1500000000, 1500000000))
        for overwrite in (False, True):
            with self.subTest(overwrite=overwrite):
                target = tempfile.mkdtemp(dir=self.dir)
                self.write(os.path.join(target, "mine.txt"), b"the user's own")
                start = os.getcwd()
                port = self.sz_to_package(list(sent), target, overwrite=overwrite)
                self.assertEqual(os.getcwd(), start)
                expected = dict(sent, **({} if overwrite else {"mine.txt": b"the user's own",
                                                               "mine.txt.1": sent["mine.txt"]}))
                self.assertEqual(sorted(os.listdir(target)), sorted(expected))
                for name, data in expected.items():
                    with open(os.path.join(target, name), "rb") as f:
                        self.assertEqual(f.read(), data, name)
                self.assertEqual(os.stat(os.path.join(target, "big.bin")).st_mtime, 1500000000)
                self.assertEqual(sorted((f.name, f.renamed, f.replaced, f.partial)
                                        for f in port.received_files),
                                 [("big.bin", False, False, False),
                                  ("empty.bin", False, False, False),
                                  ("mine.txt", not overwrite, overwrite, False)])

    def test_a_complete_file_that_cannot_be_placed_is_kept_and_named(self):
        """Every name it may take is taken (with keep_partial too, which must not make a
        complete file partial), or a directory has its name with overwrite=True: the file is
        never removed."""
        if not shutil.which("sz"):
            self.skipTest("no sz (lrzsz)")
        sent = test_bytes(3000, 19)
        self.write("x", sent)
        cases = [("every name taken", {}, True), ("and keep_partial", {"keep_partial": True}, True),
                 ("a directory in the way", {"overwrite": True}, False)]
        for what, arguments, taken in cases:
            with self.subTest(what):
                target = tempfile.mkdtemp(dir=self.dir)
                if taken:
                    for name in ["x"] + ["x.%d" % i for i in range(1, 1000)]:
                        self.write(os.path.join(target, name), b"taken")
                else:
                    os.mkdir(os.path.join(target, "x"))
                ours, theirs = socket.socketpair()
                with ours, theirs:
                    sender = subprocess.Popen(["sz", "-q", "x"], stdin=theirs, stdout=theirs,
                                              stderr=subprocess.PIPE, cwd=self.dir)
                    theirs.close()
                    with ferrow.Port(1, device=ours) as port:
                        try:
                            port.receive_zmodem(target, timeout=20, **arguments)
                            caught = None
                        except ferrow.TransferError as error:
                            caught = error
                    err = sender.communicate(timeout=60)[1]
                self.assertEqual(sender.returncode, 0, err)
                if not taken:
                    self.assertIsNone(caught)
                    self.assertTrue(os.path.isdir(os.path.join(target, "x")))
                    self.assertEqual(self.read(target, "x.1"), sent)
                    self.assertEqual([(f.name, f.renamed, f.replaced) for f in
                                      port.received_files], [("x", True, False)])
                    continue
                self.assertIsNotNone(caught)
                said = ("cannot move 'x' into place: the names x.1 to .999 are taken; the "
                        "complete file is kept as ")
                self.assertIn(said, str(caught))
                kept = caught.file
                self.assertIn(said + kept, str(caught))
                self.assertIn(os.sep + "kept-", kept)
                self.assertTrue(kept.startswith(os.path.realpath(target)), kept)
                with open(kept, "rb") as f:
                    self.assertEqual(f.read(), sent)
                self.assertEqual([(f.name, f.path, f.size, f.partial) for f in caught.files],
                                 [("x", kept, len(sent), False)])
                self.assertFalse(os.path.exists(os.path.join(target, "x.partial")))

    def test_a_zmodem_sender_that_dies_leaves_the_complete_files_only(self):
        if not shutil.which("sz"):
            self.skipTest("no sz (lrzsz)")
        self.write("first.txt", test_bytes(500, 13))
        self.write("huge.bin", test_bytes(1 << 16, 14) * 256)  # 16 MiB: still on its way
        target = self.path("in")
        os.mkdir(target)
        ours, theirs = socket.socketpair()
        with ours, theirs:
            sender = subprocess.Popen(["sz", "-q", "first.txt", "huge.bin"], stdin=theirs,
                                      stdout=theirs, stderr=subprocess.DEVNULL, cwd=self.dir)
            theirs.close()

            def kill_during_huge(p):
                if p.file and p.file.endswith("huge.bin") and sender.poll() is None:
                    sender.kill()

            with ferrow.Port(1, device=ours) as port:
                with self.assertRaises(ferrow.TransferError) as caught:
                    port.receive_zmodem(target, timeout=5, progress=kill_during_huge)
            sender.wait(10)
        self.assertEqual(sender.returncode, -signal.SIGKILL)
        self.assertEqual(os.listdir(target), ["first.txt"])
        self.assertEqual(self.read("in", "first.txt"), test_bytes(500, 13))
        self.assertIn("the line failed receiving '%s'" % os.path.join(target, "huge.bin"),
                      str(caught.exception))
        self.assertEqual([(f.name, f.partial, f.path is None) for f in port.received_files],
                         [("first.txt", False, False), ("huge.bin", True, True)])

    def test_zmodem_resume_continues_only_a_matching_part(self):
        if not shutil.which("sz"):
            self.skipTest("no sz (lrzsz)")
        sent = test_bytes(90000, 17)
        self.write("big.bin", sent)
        other = test_bytes(90000, 18)
        now = time.time()
        # The parts held: (name, data, seconds since written); the one kept last is checked.
        cases = [("sz -r, a part of the file", ["-r"], [("big.bin.partial", sent[:40000], 0)],
                  40000, None, "big.bin.partial"),
                 ("another file's part", [], [("big.bin.partial", other[:40000], 0)], None,
                  "its CRC differs", "big.bin.partial"),
                 ("the part kept last", [], [("big.bin.partial", other[:40000], 300),
                                             ("big.bin.partial.1", sent[:30000], 10)],
                  30000, None, "big.bin.partial.1")]
        for what, options, parts, offset, reason, checked in cases:
            with self.subTest(what):
                target = tempfile.mkdtemp(dir=self.dir)
                for name, data, age in parts:
                    written = self.write(os.path.join(target, name), data)
                    os.utime(written, (now - age, now - age))
                ours, theirs = socket.socketpair()
                with ours, theirs:
                    sender = subprocess.Popen(["sz", "-q"] + options + ["big.bin"], stdin=theirs,
                                              stdout=theirs, stderr=subprocess.PIPE, cwd=self.dir)
                    theirs.close()
                    with ferrow.Port(1, device=ours) as port:
                        port.receive_zmodem(target, timeout=20, resume=True)
                    err = sender.communicate(timeout=60)[1]
                self.assertEqual(sender.returncode, 0, err)
                with open(os.path.join(target, "big.bin"), "rb") as f:
                    self.assertEqual(f.read(), sent)
                self.assertEqual(port.resumes,
                                 [ferrow.Resume("big.bin", offset, reason, checked)])
                # A part not continued stays as it was; one continued became the file.
                left = sorted(os.listdir(target))
                kept = [(name, data) for name, data, _ in parts if not offset or name != checked]
                self.assertEqual(left, sorted(["big.bin"] + [name for name, _ in kept]))
                for name, data in kept:
                    self.assertEqual(self.read(os.path.basename(target), name), data)

    def test_a_part_left_by_a_killed_receive_is_taken_back_and_continued(self):
        """A receive killed outright left its private directory, named after its process,
        with its part; the next receive takes the part back beside the user's older one, and
        resume continues it, the part kept last. A running receive's directory is locked."""
        if not shutil.which("sz"):
            self.skipTest("no sz (lrzsz)")
        sent = test_bytes(90000, 20)
        self.write("big.bin", sent)
        target = tempfile.mkdtemp(dir=self.dir)
        ended = subprocess.Popen([sys.executable, "-c", ""])
        ended.wait()
        left = os.path.join(target, ".ferrow-receive-%d-k3x9q2" % ended.pid)
        os.mkdir(left, 0o700)
        self.write(os.path.join(left, "big.bin"), sent[:30000])
        older = self.write(os.path.join(target, "big.bin.partial"), b"the user's own")
        os.utime(older, (time.time() - 600, time.time() - 600))
        locked = []

        def progress(_):
            if locked:
                return
            for name in os.listdir(target):
                if name.startswith(".ferrow-receive-%d-" % os.getpid()):
                    fd = os.open(os.path.join(target, name), os.O_RDONLY)
                    try:
                        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                        locked.append(False)
                    except BlockingIOError:
                        locked.append(True)
                    finally:
                        os.close(fd)

        port = self.sz_to_package(["big.bin"], target, resume=True, progress=progress)
        self.assertEqual(locked, [True])
        self.assertEqual(port.recovered, [ferrow.ReceivedFile(
            "big.bin", os.path.join(target, "big.bin.partial.1"), 30000, False, False, True)])
        self.assertEqual(port.resumes, [ferrow.Resume("big.bin", 30000, None,
                                                      "big.bin.partial.1")])
        self.assertEqual(self.read(target, "big.bin"), sent)
        self.assertEqual(sorted(os.listdir(target)), ["big.bin", "big.bin.partial"])
        self.assertEqual(self.read(target, "big.bin.partial"), b"the user's own")

    def test_zmodem_send_to_rz(self):
        if not shutil.which("rz"):
            self.skipTest("no rz (lrzsz)")
        os.mkdir(self.path("one"))
        os.mkdir(self.path("two"))
        sources = [self.write(os.path.join("one", "a.bin"), test_bytes(50000, 15)),
                   self.write(os.path.join("two", "b.txt"), test_bytes(10, 16))]
        target = self.path("in")
        os.mkdir(target)
        progress = []
        ours, theirs = socket.socketpair()
        with ours, theirs:
            receiver = subprocess.Popen(["rz", "-q"], stdin=theirs, stdout=theirs,
                                        stderr=subprocess.PIPE, cwd=target)
            theirs.close()
            with ferrow.Port(1, device=ours) as port:
                port.send_zmodem(sources, progress=progress.append)
            err = receiver.communicate(timeout=60)[1]
        self.assertEqual(receiver.returncode, 0, err)
        self.assertEqual(sorted(os.listdir(target)), ["a.bin", "b.txt"])
        for source in sources:
            with open(source, "rb") as f:
                self.assertEqual(self.read("in", os.path.basename(source)), f.read())
        self.assertEqual(progress[-1].files_done, 2)
        self.assertEqual(progress[-1][:2], (10, 10))


if __name__ == "__main__":
    unittest.main()
