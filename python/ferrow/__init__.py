"""ferrow: XMODEM, YMODEM and ZMODEM file transfer over serial ports, through the tamrel32
and ferrow32 libraries (ctypes; nothing to compile).

    import ferrow

    for info in ferrow.list_ports():
        print(info.device, info.port, info.product)

    with ferrow.Port(1, device="/dev/ttyUSB0", baud=115200) as port:
        port.send_files(["report.pdf", "data.csv"],
                        progress=lambda p: print(p.file, p.done, p.total))
        port.receive_file("downloads", batch=True, timeout=30)

Ports are numbered as COM1 to COM9 (1 to 9). On Linux COMn is the device named by
TAMREL_COMn, else /dev/ttyS<n-1>; Port(n, device=...) sets that variable while the port is
open and puts it back on close. device may also be an open descriptor or an object with
fileno() (a pyserial Serial, a socket), which stays the caller's. A receive follows the ferrow program's rules: files get
their names only when complete, an existing file is never replaced unless asked, a failed
one is removed (or kept as NAME.partial), and a receive gives up after a time-out. A bad
argument raises ValueError naming it; every failure of the libraries raises a FerrowError
(PortError, TransferError, TransferTimeout) carrying the result code, its text, and the
device and file concerned.
"""
import collections

from . import _build
from ._constants import *  # noqa: F401,F403 - the TQ_* and TAMREL_* codes of the C headers
from ._constants import TAMREL_ERR_RANGE, TAMREL_ERR_SYSTEM
from ._errors import FerrowError, PortError, TransferError, TransferTimeout, error_text
from ._files import ReceivedFile, Resume
from ._many import send_to_ports
from ._native import native
from ._port import Port
from ._transfer import CAN, Progress, diagnostic_lines

__version__ = _build.VERSION

__all__ = ["Port", "Progress", "PortInfo", "ReceivedFile", "Resume", "FerrowError", "PortError",
           "TransferError", "TransferTimeout", "list_ports", "diagnostic_lines", "error_text",
           "CAN", "send_to_ports", "__version__"] + [
               name for name in dir() if name.startswith(("TQ_", "TAMREL_"))]


PortInfo = collections.namedtuple(
    "PortInfo", "device port bus vendor_id product_id manufacturer product serial_number")
PortInfo.__doc__ = """One serial port of the machine. device: the path to open (or COM3 on
Windows); port: "COM1" to "COM9" when Port(n) opens this device, else ""; bus: usb, pci, pnp,
...; the USB fields are "" for other ports."""


def list_ports():
    """The machine's serial ports, in the order of their names (SioListPorts), as PortInfo
    tuples. Raises PortError when they cannot be listed."""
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
