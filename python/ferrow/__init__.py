"""ferrow: XMODEM and YMODEM file transfer over serial ports, through the tamrel32 and
ferrow32 libraries (ctypes; nothing to compile).

    import ferrow

    for info in ferrow.list_ports():
        print(info.device, info.port, info.product)

    with ferrow.Port(1, device="/dev/ttyUSB0", baud=115200) as port:
        port.send_file("report.pdf", batch=True, one_k=True,
                       progress=lambda p: print(p.done, p.total))

Ports are numbered as COM1 to COM9 (1 to 9). On Linux COMn is the device named by
TAMREL_COMn, else /dev/ttyS<n-1>; Port(n, device=...) sets that variable for you. Every
failure raises a FerrowError (PortError, TransferError) carrying the library's result code
and its text.
"""
import collections
import os
import time

from . import _build
from ._constants import *  # noqa: F401,F403 - the TQ_* and TAMREL_* codes of the C headers
from ._constants import (TAMREL_ERR_SYSTEM, TAMREL_ERR_RANGE, TQ_ERROR_STATE,
                         TQ_FILE_BYTES, TQ_FILE_TOTAL, TQ_LAST_ERROR, TQ_NAK_COUNT,
                         TQ_NCG_CHECKSUM, TQ_NCG_CRC, TQ_NCG_STREAM, TQ_PACKET_NUMBER,
                         TQ_STATE)
from ._native import native

__version__ = _build.VERSION

CAN = 24
_CHECKS = {"checksum": TQ_NCG_CHECKSUM, "crc": TQ_NCG_CRC, "stream": TQ_NCG_STREAM}
_PARITIES = {"none": 0, "odd": 1, "even": 2, "mark": 3, "space": 4}
_FLOWS = {"none": "N", "hardware": "H", "software": "S"}


def error_text(code):
    """The library's text of a result code, as in its diagnostic lines."""
    return native().tqErrorText(code).decode("latin-1")


class FerrowError(Exception):
    """A failed call: code is the libraries' negative result code, text its text."""

    def __init__(self, code, message=None):
        self.code = code
        self.text = error_text(code)
        super().__init__("%s (error %d)" % (message + ": " + self.text if message else self.text,
                                            code))


class PortError(FerrowError):
    """The port cannot be opened or set up. system_error is the system's code (errno on
    Linux) when code is TAMREL_ERR_SYSTEM."""

    def __init__(self, code, message=None, system_error=0):
        super().__init__(code, message)
        self.system_error = system_error
        if system_error:
            self.args = ("%s, system error %d (%s)" % (self.args[0], system_error,
                                                       os.strerror(system_error)),)


class TransferError(FerrowError):
    """A transfer ended with an error; state is the driver's state at the stop and lines
    the diagnostic lines of the transfer."""

    def __init__(self, code, state=0, lines=()):
        super().__init__(code)
        self.state = state
        self.lines = list(lines)


Progress = collections.namedtuple("Progress", "done total packet naks state")
Progress.__doc__ = """Where a transfer stands: done, bytes of the file sent or received so far;
total, the file's size (0 while not known: a single-file receive never learns it); the
packet number, the NAKs so far and the driver's state."""

PortInfo = collections.namedtuple(
    "PortInfo", "device port bus vendor_id product_id manufacturer product serial_number")
PortInfo.__doc__ = """One serial port of the machine. device: the path to open (or COM3 on
Windows); port: "COM1" to "COM9" when Port(n) opens this device, else ""; bus: usb, pci,
pnp, ...; the USB fields are "" for other ports."""


def list_ports():
    """The machine's serial ports, in the order of their names (SioListPorts)."""
    lib = native()
    size = 16384
    while True:
        buffer = bytes(size)
        count = lib.SioListPorts(buffer, size)
        if count != TAMREL_ERR_RANGE:
            break
        size *= 4
    if count < 0:
        raise PortError(count, "cannot list the serial ports",
                        lib.SioWinError() if count == TAMREL_ERR_SYSTEM else 0)
    text = buffer.split(b"\0", 1)[0].decode("utf-8", "replace")
    return [PortInfo(*line.split("\t")) for line in text.splitlines()]


def diagnostic_lines():
    """Takes the driver's waiting diagnostic lines ("COM1: Packet 7 NAKed", ...)."""
    lib = native()
    line = bytes(81)
    lines = []
    while lib.tqGetMessage(line, 80) == 1:
        lines.append(line.split(b"\0", 1)[0].decode("latin-1"))
    return lines


class Port:
    """A serial port, COM1 to COM9 (number 1 to 9), open from __enter__ (or open()) to
    __exit__ (or close()). The line starts at 19200 8N1 unless baud, parity ('none', 'odd',
    'even', 'mark', 'space'), data_bits, stop_bits (0: one, 1: one and a half, 2: two) and
    flow ('none', 'hardware', 'software') say otherwise."""

    def __init__(self, number, device=None, baud=None, parity="none", data_bits=8,
                 stop_bits=0, flow="none", queue_size=4096):
        if not 1 <= number <= 9:
            raise ValueError("port number %r is not 1 to 9" % (number,))
        self.number, self.index = number, number - 1
        self.device, self.baud, self.parity = device, baud, parity
        self.data_bits, self.stop_bits, self.flow = data_bits, stop_bits, flow
        self.queue_size = queue_size
        self.is_open = False

    def __enter__(self):
        self.open()
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def open(self):
        lib = native()
        if self.device:
            os.environ["TAMREL_COM%d" % self.number] = self.device  # read when it opens
        rc = lib.SioReset(self.index, self.queue_size, self.queue_size)
        if rc < 0:
            raise PortError(rc, "cannot open COM%d" % self.number,
                            lib.SioWinError() if rc == TAMREL_ERR_SYSTEM else 0)
        self.is_open = True
        try:
            self._check(lib.SioParms(self.index, _PARITIES[self.parity], self.stop_bits,
                                     self.data_bits), "parity, stop and data bits")
            self._check(lib.SioFlow(self.index, ord(_FLOWS[self.flow])), "flow control")
            if self.baud:
                self._check(lib.SioBaud(self.index, self.baud), "rate %d" % self.baud)
        except BaseException:
            self.close()
            raise
        return self

    def close(self):
        if self.is_open:
            native().SioDone(self.index)
            self.is_open = False

    def _check(self, rc, what):
        if rc < 0:
            lib = native()
            raise PortError(rc, "COM%d: %s" % (self.number, what),
                            lib.SioWinError() if rc == TAMREL_ERR_SYSTEM else 0)

    def send_file(self, path, one_k=True, batch=True, progress=None, lines=None, debug=1):
        """Sends one file: XMODEM (batch False) or YMODEM batch, 1 KiB packets or 128-byte
        ones. progress(Progress) is called as the transfer moves, lines(str) with each
        diagnostic line. Returns the number of NAKs; raises TransferError."""
        return self._transfer(
            lambda lib: lib.tqStartTx(self.index, os.fsencode(path), int(one_k), int(batch)),
            progress, lines, debug)

    def receive_file(self, target=".", check="crc", batch=False, progress=None, lines=None,
                     debug=1):
        """Receives into the file target, or with batch=True the files the sender names
        into the directory target. check: 'crc', 'checksum' or 'stream'. Returns the number
        of NAKs; raises TransferError."""
        ncg = _CHECKS[check]
        if not batch:
            return self._transfer(
                lambda lib: lib.tqStartRx(self.index, os.fsencode(target), ncg, 0),
                progress, lines, debug)

        # The driver creates the sender's names in the current directory.
        previous = os.getcwd()
        os.chdir(target)
        try:
            return self._transfer(lambda lib: lib.tqStartRx(self.index, b"", ncg, 1),
                                  progress, lines, debug)
        finally:
            os.chdir(previous)

    def _transfer(self, start, progress, lines, debug):
        """Runs one transfer, its progress from the driver's count of the current file."""
        if not self.is_open:
            raise ValueError("COM%d is not open" % self.number)
        lib = native()
        rc = lib.tqAcquire(self.index)
        if rc < 0:
            raise TransferError(rc)
        seen = []

        def pass_lines():
            for line in diagnostic_lines():
                seen.append(line)
                if lines:
                    lines(line)

        try:
            diagnostic_lines()  # lines of an earlier transfer are not this one's
            lib.tqDebug(debug)
            rc = start(lib)
            if rc < 0:
                pass_lines()
                raise TransferError(rc, 0, seen)
            last = [None]

            def report(succeeded):
                if not progress:
                    return
                packet = lib.tqGetParameter(self.index, TQ_PACKET_NUMBER)
                done = lib.tqGetParameter(self.index, TQ_FILE_BYTES)
                total = lib.tqGetParameter(self.index, TQ_FILE_TOTAL)
                if last[0] and not (done or total):
                    # The end of a batch (or the wait for its next file) counts from 0: the
                    # file before it stands.
                    done, total = last[0].done, last[0].total
                now = Progress(done, total, packet, lib.tqGetParameter(self.index, TQ_NAK_COUNT),
                               lib.tqGetParameter(self.index, TQ_STATE))
                if now != last[0]:
                    progress(now)
                    last[0] = now

            try:
                while lib.tqDriver(self.index) == 1:
                    pass_lines()
                    report(False)
            except KeyboardInterrupt:
                lib.tqAbort(self.index)  # stops here only; the CANs tell the far end
                for _ in range(8):
                    lib.SioPutc(self.index, CAN)
                raise
            pass_lines()
            result = lib.tqGetParameter(self.index, TQ_LAST_ERROR)
            if result == 0:
                report(True)
            else:
                raise TransferError(result, lib.tqGetParameter(self.index, TQ_ERROR_STATE),
                                    seen)
            return lib.tqGetParameter(self.index, TQ_NAK_COUNT)
        finally:
            # The last ACK or CAN must leave the output queue before the port closes.
            deadline = time.monotonic() + 3
            while lib.SioTxQue(self.index) > 0 and time.monotonic() < deadline:
                time.sleep(0.01)
            lib.tqRelease(self.index)
