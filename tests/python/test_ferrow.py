"""The ferrow Python package as installed, against the installed ferrow program over the
null-modem program's virtual cable.

Environment (set by ctest): PYTHONPATH to the installed package, FERROW_PROGRAM the installed
program, FERROW_NULLMODEM the cable program, FERROW_EXPECTED_VERSION the project's version.
"""
import os
import shutil
import subprocess
import tempfile
import threading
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
                self.assertEqual((error.code, error.text), (code, text))
                self.assertIn("(error %d)" % code, str(error))
        self.assertEqual(ferrow.TQ_NCG_CRC, ord("C"))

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

    def test_a_missing_device_is_a_port_error_with_the_system_error(self):
        with self.assertRaises(ferrow.PortError) as caught:
            with ferrow.Port(5, device=self.path("no-such-device")):
                self.fail("opened a missing device")
        error = caught.exception
        self.assertEqual((error.code, error.text, error.system_error),
                         (ferrow.TAMREL_ERR_SYSTEM, "Win32Error", 2))
        self.assertIn("cannot open COM5", str(error))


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

    def test_the_port_is_closed_after_with_and_can_be_opened_again(self):
        # The open is exclusive: the second one succeeds only if the first was closed.
        with Cable() as cable:
            for _ in range(2):
                with ferrow.Port(1, device=cable.ends[0]) as port:
                    self.assertTrue(port.is_open)
                    with self.assertRaises(ferrow.PortError):  # a second handle meanwhile
                        ferrow.Port(2, device=cable.ends[0]).open()
                self.assertFalse(port.is_open)


if __name__ == "__main__":
    unittest.main()
