"""The package's exceptions and the texts of the libraries' result codes."""
import os
import sys

from ._constants import TAMREL_ERR_SYSTEM, TQ_ERR_TIMED_OUT
from ._native import native


def error_text(code):
    """The library's own text of a result code, as in its diagnostic lines."""
    return native().tqErrorText(code).decode("latin-1")


def _code_text(code):
    # The serial library names a failed system call after the Windows call it emulates;
    # elsewhere that name only misleads, and the system's own text follows anyway.
    if code == TAMREL_ERR_SYSTEM and sys.platform != "win32":
        return "a system call failed"
    return error_text(code)


class FerrowError(Exception):
    """A failed call. code: the libraries' negative result code; text: its text (on Linux a
    failed system call reads "a system call failed", not the library's Windows name for it).
    The message names the device and the file concerned where there is one."""

    def __init__(self, code, message=None):
        self.code = code
        self.text = _code_text(code)
        super().__init__("%s (error %d)" % (message + ": " + self.text if message else self.text,
                                            code))


class PortError(FerrowError):
    """The port cannot be opened or set up. device: the device (or COMn) concerned;
    system_error: the system's code (errno on Linux) when code is TAMREL_ERR_SYSTEM."""

    def __init__(self, code, message=None, system_error=0, device=None):
        super().__init__(code, message)
        self.system_error = system_error
        self.device = device
        if system_error:
            self.args = ("%s, system error %d (%s)" % (self.args[0], system_error,
                                                       os.strerror(system_error)),)


class TransferError(FerrowError):
    """A transfer ended with an error. state: the driver's state at the stop; lines: the
    diagnostic lines of the transfer; device and file: where it happened (file is the local
    path concerned, None when none is); files: the ReceivedFile records of a receive (the
    files placed before the failure and what became of the failed one)."""

    def __init__(self, code, state=0, lines=(), message=None, device=None, file=None,
                 files=()):
        super().__init__(code, message)
        self.state = state
        self.lines = list(lines)
        self.device = device
        self.file = file
        self.files = list(files)


class TransferTimeout(TransferError):
    """A receive gave up: nothing came from the far end for the time-out's seconds (no
    sender started, the sender went silent, or no further file came). code is
    TQ_ERR_TIMED_OUT; seconds is the time-out."""

    def __init__(self, seconds, message, **where):
        super().__init__(TQ_ERR_TIMED_OUT, message=message, **where)
        self.seconds = seconds
