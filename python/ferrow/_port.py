"""A serial port of the tamrel32 library, and the transfers on it."""
import numbers
import os
import sys

from ._constants import (TAMREL_ERR_ALREADY_OPEN, TAMREL_ERR_BAUD_RATE, TAMREL_ERR_BYTE_SIZE,
                         TAMREL_ERR_SYSTEM,
                         TQ_ERR_CANNOT_OPEN_FILE, TQ_ERR_DISK_READ, TQ_ERR_DISK_WRITE,
                         TQ_ERR_FILE_TOO_LARGE, TQ_ERR_UNKNOWN, TQ_NCG_CHECKSUM, TQ_NCG_CRC,
                         TQ_NCG_STREAM, TQ_Z_ESCAPE_ALL, TQ_Z_RESUME, TQ_Z_WINDOW_MASK)
from ._errors import PortError, TransferError, TransferTimeout
from ._files import ReceiveArea, SendSet, recover_abandoned, resume_notes
from ._native import native
from ._transfer import ReceiverTracker, SenderTracker, Transfer, thread_directories

_CHECKS = {"crc": TQ_NCG_CRC, "checksum": TQ_NCG_CHECKSUM, "stream": TQ_NCG_STREAM}
# The common one-letter spellings too (as in 8E1), in either case.
_PARITIES = {"none": 0, "odd": 1, "even": 2, "mark": 3, "space": 4}
_PARITY_LETTERS = {"n": "none", "o": "odd", "e": "even", "m": "mark", "s": "space"}
_FLOWS = {"none": "N", "hardware": "H", "software": "S"}
_FLOW_SPELLINGS = {"n": "none", "h": "hardware", "s": "software", "rtscts": "hardware",
                   "xonxoff": "software"}
_OPENING_RATE = 19200  # SioReset's
_MIN_RATE, _MAX_RATE = 10, 4000000  # below 10 the library reads a number as a table index
_MAX_SIZE = 0x7FFFFFFF  # what a YMODEM header and the driver's counters carry
# The driver's name for a single received file, inside the private directory: the wanted
# name when it is short enough for the driver, else this one.
_DRIVER_NAME_LIMIT = 255
_SHORT_NAME = "receiving"


def _integer(value, name, low, high):
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise ValueError("%s must be a whole number from %d to %d, not %r" % (name, low, high,
                                                                            value))
    if not low <= value <= high:
        raise ValueError("%s must be from %d to %d, not %r" % (name, low, high, value))
    return int(value)


def _choice(value, name, names, spellings):
    text = value.lower() if isinstance(value, str) else None
    text = spellings.get(text, text)
    if text not in names:
        raise ValueError("%s must be one of %s, not %r" % (name, ", ".join(names), value))
    return text


def _descriptor(value, name):
    if isinstance(value, bool) or not isinstance(value, numbers.Integral) or value < 0:
        raise ValueError("%s must be an open descriptor (a number from 0), not %r"
                         % (name, value))
    return int(value)


def _line(device):
    """device as the port keeps it: a path (str), a descriptor, a (read, write) pair of
    descriptors, or an object with fileno() (a pyserial Serial, a socket), asked for its
    descriptor when the port opens."""
    if device is None:
        return None
    if isinstance(device, (str, bytes, os.PathLike)):
        path = os.fsdecode(device)
        if not path:
            raise ValueError("device must be a path, not ''")
        return path
    if isinstance(device, tuple):
        if len(device) != 2:
            raise ValueError("device: a pair of descriptors is (read, write), not %r"
                             % (device,))
        return (_descriptor(device[0], "device[0]"), _descriptor(device[1], "device[1]"))
    if callable(getattr(device, "fileno", None)):
        return device
    return _descriptor(device, "device")


def _time_out(value):
    if value is None:
        return 0
    if isinstance(value, bool) or not isinstance(value, numbers.Real) or value < 0:
        raise ValueError("timeout must be a number of seconds (0 or None: no limit), not %r"
                         % (value,))
    return float(value)


class Port:
    """A serial port, COM1 to COM9 (number 1 to 9), open from __enter__ (or open()) to
    __exit__ (or close()).

    device: the line COMn is on Linux (else TAMREL_COMn, else /dev/ttyS<n-1>): a device path
    (or what else the serial library takes there, socket://HOST:PORT ...), an open descriptor,
    a (read, write) pair of them, or an object with fileno() such as a pyserial Serial. A
    descriptor stays the caller's: closing the port leaves it open, a terminal gets its
    settings back, and the line keeps the settings its owner gave it (so baud, parity,
    data_bits, stop_bits and flow are refused with one). TAMREL_COMn is set while the port
    is open and put back as it was on close. The line
    starts at 19200 8N1 unless baud (10 to 4000000 bit/s), parity ('none', 'odd', 'even',
    'mark', 'space', or N, O, E, M, S), data_bits (5 to 8), stop_bits (the library's codes:
    0 one, 1 one and a half, 2 two) and flow ('none', 'hardware' or 'rtscts', 'software' or
    'xonxoff') say otherwise. A bad argument raises ValueError naming it; a port that cannot
    be opened or set up raises PortError naming the device, and is left closed."""

    def __init__(self, number, device=None, baud=None, parity="none", data_bits=8,
                 stop_bits=0, flow="none", queue_size=4096):
        self.number = _integer(number, "number (the port, COM1 to COM9)", 1, 9)
        self.index = self.number - 1
        self.device = _line(device)
        if sys.platform == "win32" and not isinstance(self.device, (str, type(None))):
            raise ValueError("device: a port on a descriptor needs a POSIX system")
        self.baud = None if baud is None else _integer(baud, "baud", _MIN_RATE, _MAX_RATE)
        self.parity = _choice(parity, "parity", list(_PARITIES), _PARITY_LETTERS)
        self.data_bits = _integer(data_bits, "data_bits", 5, 8)
        self.stop_bits = _integer(stop_bits, "stop_bits", 0, 2)
        self.flow = _choice(flow, "flow", list(_FLOWS), _FLOW_SPELLINGS)
        if not isinstance(self.device, (str, type(None))):
            # The library adopts the descriptor as its owner set it up and changes nothing.
            given = [name for name, value, default in (
                ("baud", self.baud, None), ("parity", self.parity, "none"),
                ("data_bits", self.data_bits, 8), ("stop_bits", self.stop_bits, 0),
                ("flow", self.flow, "none")) if value != default]
            if given:
                raise ValueError("%s: a port on a descriptor keeps the settings its owner gave "
                                 "the line" % ", ".join(given))
        self.queue_size = _integer(queue_size, "queue_size", 64, 1 << 20)
        self.is_open = False
        self.received_files = []
        # A ReceivedFile (partial) for each part the last receive took back from a receive
        # that was killed outright in its directory.
        self.recovered = []
        self.resumes = []  # receive_zmodem(resume=True): a Resume for each file with a part held
        self._lines = []  # the driver's lines of the last transfer
        self._saved_variable = None

    def __repr__(self):
        return "<ferrow.Port %s%s>" % (self.description, " open" if self.is_open else "")

    @property
    def description(self):
        """The port and its device as messages name them: "COM1 (/dev/ttyUSB0)"; a port on a
        descriptor names it and, for a pyserial-like object, the object's port name."""
        if sys.platform == "win32":
            return "COM%d" % self.number
        if isinstance(self.device, (str, type(None))):
            device = (self.device or os.environ.get(self._variable)
                      or "/dev/ttyS%d" % self.index)
        else:
            device = self._line_name()
            name = getattr(self.device, "port", None) or getattr(self.device, "name", None)
            if isinstance(name, str):
                device = "%s, %s" % (name, device)
        return "COM%d (%s)" % (self.number, device)

    def _line_name(self):
        """What TAMREL_COMn names for this port: the device path, or fd:R / fd:R,W."""
        if isinstance(self.device, (str, type(None))):
            return self.device
        if isinstance(self.device, tuple):
            return "fd:%d,%d" % self.device
        if isinstance(self.device, int):
            return "fd:%d" % self.device
        try:
            return "fd:%d" % _descriptor(self.device.fileno(), "device.fileno()")
        except (OSError, ValueError) as error:  # a closed file or serial object
            return "fd:(%s)" % error

    @property
    def _variable(self):
        return "TAMREL_COM%d" % self.number

    def __enter__(self):
        self.open()
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _set_variable(self):
        if self.device is None or sys.platform == "win32":
            return
        line = self._line_name()
        self._saved_variable = (os.environ.get(self._variable),)
        os.environ[self._variable] = line  # the library reads it when it opens

    def _restore_variable(self):
        if self._saved_variable is None:
            return
        (previous,), self._saved_variable = self._saved_variable, None
        if previous is None:
            os.environ.pop(self._variable, None)
        else:
            os.environ[self._variable] = previous

    def open(self):
        """Opens the port and applies the line settings; returns the port."""
        if self.is_open:
            return self
        lib = native()
        description = self.description
        self._set_variable()
        rc = lib.SioReset(self.index, self.queue_size, self.queue_size)
        if rc < 0:
            system = lib.SioWinError() if rc == TAMREL_ERR_SYSTEM else 0
            # A half-opened port holds its device (and every later open of it would fail);
            # one already open belongs to someone else.
            if rc != TAMREL_ERR_ALREADY_OPEN:
                lib.SioDone(self.index)
            self._restore_variable()
            raise PortError(rc, "cannot open %s" % description, system, description)
        self.is_open = True
        try:
            lib.SioParms(self.index, _PARITIES[self.parity], self.stop_bits, self.data_bits)
            if (self.parity, self.stop_bits, self.data_bits) != ("none", 0, 8):
                # SioParms does not say when the device refused the framing, and every later
                # setting would fail for it: applying the opening rate again tells.
                if lib.SioBaud(self.index, _OPENING_RATE) != 1:
                    raise PortError(TAMREL_ERR_BYTE_SIZE, "%s refused the framing: parity %s, "
                                    "%d data bits, stop bits code %d" % (
                                        description, self.parity, self.data_bits,
                                        self.stop_bits), 0, description)
            lib.SioFlow(self.index, ord(_FLOWS[self.flow]))
            if self.baud:
                rc = lib.SioBaud(self.index, self.baud)
                if rc != 1:  # 0: the device refused the rate
                    raise PortError(rc if rc < 0 else TAMREL_ERR_BAUD_RATE,
                                    "%s refused the rate %d" % (description, self.baud),
                                    lib.SioWinError() if rc == TAMREL_ERR_SYSTEM else 0,
                                    description)
        except BaseException:
            self.close()
            raise
        return self

    def close(self):
        """Closes the port (nothing happens when it is closed) and puts TAMREL_COMn back."""
        if self.is_open:
            native().SioDone(self.index)
            self.is_open = False
        self._restore_variable()

    def _require_open(self):
        if not self.is_open:
            raise ValueError("%s is not open" % self.description)

    # --- sending ----------------------------------------------------------------------------

    def send_file(self, path, one_k=True, batch=True, progress=None, lines=None, debug=1):
        """Sends one file: XMODEM (batch False) or YMODEM batch, 1 KiB packets or 128-byte
        ones. progress(Progress) is called as the transfer moves, lines(str) with each
        diagnostic line, both on the calling thread. Returns the number of NAKs; raises
        TransferError naming the device and the file. Ctrl-C (KeyboardInterrupt) cancels the
        transfer (the far end is told) and propagates."""
        return self._send([path], one_k, bool(batch), progress, lines, debug)

    def send_files(self, paths, one_k=True, progress=None, lines=None, debug=1):
        """Sends several files in one YMODEM batch, in the order given (their names, without
        directories, must differ). Progress.file and Progress.files_done tell which file
        runs. Otherwise as send_file."""
        paths = list(paths) if not isinstance(paths, (str, bytes, os.PathLike)) else None
        if not paths:
            raise ValueError("paths must be a non-empty list of files")
        return self._send(paths, one_k, True, progress, lines, debug)

    def send_zmodem(self, paths, progress=None, lines=None, debug=1, window=0,
                    escape_all=False, resume=False):
        """Sends files with ZMODEM (to rz, or ferrow receive --zmodem), in the order given.
        window: at most this many KiB sent and not yet acknowledged (1 to 255), for a line
        without flow control or one that buffers much; 0 goes as the receiver asks.
        escape_all: escape every control character both ways; resume: ask the receiver to
        continue a file it holds part of. A file the receiver skips counts as done.
        Otherwise as send_files."""
        if isinstance(paths, (str, bytes, os.PathLike)):
            paths = [paths]
        paths = list(paths)
        if not paths:
            raise ValueError("paths must be a non-empty list of files")
        window = _integer(window, "window", 0, TQ_Z_WINDOW_MASK)
        options = window | (TQ_Z_ESCAPE_ALL if escape_all else 0) | (TQ_Z_RESUME if resume else 0)
        if native().tqStartZTx is None:
            raise TransferError(TQ_ERR_UNKNOWN, message="%s: the ferrow32 library has no ZMODEM "
                                "send" % self.description, device=self.description)
        return self._send(paths, None, True, progress, lines, debug,
                          lambda lib, name: lib.tqStartZTx(self.index, name, options))

    def _check_sendable(self, paths):
        sizes, names = [], set()
        for path in paths:
            if not isinstance(path, (str, bytes, os.PathLike)):
                raise ValueError("paths must be file names, not %r" % (path,))
            path = os.fsdecode(path)
            try:
                info = os.stat(path)
                if not os.path.isfile(path):
                    raise OSError("not a regular file")
                with open(path, "rb"):
                    pass
            except OSError as error:
                raise TransferError(TQ_ERR_CANNOT_OPEN_FILE, message="%s: cannot read '%s': %s"
                                    % (self.description, path, error.strerror or error),
                                    device=self.description, file=path) from None
            if info.st_size > _MAX_SIZE:
                raise TransferError(TQ_ERR_FILE_TOO_LARGE, message="%s: '%s' is too large: the "
                                    "protocol carries at most 2 GiB - 1" % (self.description,
                                                                            path),
                                    device=self.description, file=path)
            name = os.path.basename(path)
            if name in names:
                raise ValueError("paths: two files named '%s' in one batch" % name)
            names.add(name)
            sizes.append(info.st_size)
        return sizes

    def _send(self, paths, one_k, batch, progress, lines, debug, start=None):
        self._require_open()
        paths = [os.fsdecode(p) if isinstance(p, (bytes, os.PathLike)) else p for p in paths]
        sizes = self._check_sendable(paths)
        files = SendSet(paths) if thread_directories() else None
        try:
            # The driver puts the name it opens into the header: the plain name, opened in
            # the files' directory.
            names = [os.fsencode(n) for n in (files.names if files else paths)]
            tracker = SenderTracker(paths, sizes)
            transfer = Transfer(
                self.index,
                (lambda lib: start(lib, names[0])) if start else
                (lambda lib: lib.tqStartTx(self.index, names[0], int(bool(one_k)), int(batch))),
                files.directory if files else None, tracker, more_names=names[1:], debug=debug)
            outcome = transfer.run(progress, lines)
        finally:
            if files:
                files.close()
        if outcome.code or outcome.stop:
            self._raise_failure(outcome, transfer, "sending", paths[tracker.index])
        return outcome.naks

    # --- receiving --------------------------------------------------------------------------

    def receive_file(self, target=".", check="crc", batch=False, progress=None, lines=None,
                     debug=1, overwrite=False, rename=False, keep_partial=False, timeout=60):
        """Receives into the file target, or with batch=True the files the sender names into
        the directory target. check: 'crc', 'checksum' or 'stream'.

        The rules of the ferrow program: the data goes to a temporary file in a private
        directory inside the target directory and gets its name only when complete; an
        existing file is never replaced (a single target that exists is refused before the
        transfer; in a batch, or when the name was taken meanwhile, the file is kept as
        NAME.1, NAME.2, ...) unless overwrite=True; rename=True takes the next free name for a
        single file too. A failed or interrupted file is removed, or with keep_partial=True
        kept as NAME.partial. A complete file that cannot be moved into place (every free
        name taken, a directory that refuses it) is never removed: it stays in a directory of
        its own inside the private one, and the TransferError says so ("the complete file is
        kept as PATH"), with file PATH and a ReceivedFile of that path in files. What a
        receive killed outright (its process gone) left in the directory is first moved back
        as NAME.partial (NAME.partial.1, ... when taken), listed in port.recovered. timeout:
        seconds without a byte from the far end (no sender
        started, the sender went silent, no further file came) after which the receive
        stops and raises TransferTimeout; 0 or None waits for ever.

        Returns the number of NAKs; port.received_files lists a ReceivedFile for each file
        (also on the TransferError as files). Raises TransferError naming the device and the
        file; Ctrl-C (KeyboardInterrupt) cancels, leaves nothing under the final name, and
        propagates. The process's working directory is never changed."""
        ncg = _CHECKS[_choice(check, "check", list(_CHECKS), {})]
        return self._receive(
            target, batch, lambda lib, name: lib.tqStartRx(self.index, name, ncg, int(batch)),
            False, progress, lines, debug, overwrite, rename, keep_partial, timeout)

    def receive_zmodem(self, directory=".", progress=None, lines=None, debug=1,
                       overwrite=False, rename=False, keep_partial=False, timeout=60,
                       window=0, escape_all=False, resume=False):
        """Receives the files a ZMODEM sender (sz, or ferrow send --zmodem) sends into
        directory, under the names it gives them, by the rules of receive_file (a private
        directory, no file replaced unless overwrite=True, a failed file removed or kept as
        NAME.partial, the time-out). window: the receive buffer in KiB announced to the sender
        (1 to 255; 0 lets it stream); escape_all: escape every control character both ways,
        for a link that eats or changes them. The sender's file times are kept.

        resume=True continues a file from what directory holds of it: NAME.partial, or NAME
        itself when shorter than the sender announces, from its exact length, once the
        sender's CRC-32 of those bytes (ZCRC) matches; otherwise (another file's part, no
        answer) the file comes from its start and the part held stays as it was. It implies
        keep_partial. port.resumes then lists a Resume(name, offset, reason) for each file
        that had a part held: offset is the byte it was continued from, or None with the
        reason it was not.

        Returns the number of damaged frames asked for again; raises TransferError."""
        window = _integer(window, "window", 0, TQ_Z_WINDOW_MASK)
        options = window | (TQ_Z_ESCAPE_ALL if escape_all else 0) | (TQ_Z_RESUME if resume else 0)
        lib = native()
        if lib.tqStartZRx is None or (resume and lib.tqZResumeFrom is None):
            raise TransferError(TQ_ERR_UNKNOWN, message="%s: the ferrow32 library has no ZMODEM "
                                "receive%s" % (self.description, " with resume" if resume else ""),
                                device=self.description)

        def start(lib, name):
            # The driver runs in a private directory inside directory, where the parts are.
            if resume:
                lib.tqZResumeFrom(self.index, b"..")
            return lib.tqStartZRx(self.index, options)

        self.resumes, self._lines = [], []
        try:
            return self._receive(directory, True, start, True, progress, lines, debug,
                                 overwrite, rename, keep_partial or resume, timeout)
        finally:
            self.resumes = resume_notes(self._lines)

    def _receive(self, target, batch, start, zmodem, progress, lines, debug, overwrite, rename,
                 keep_partial, timeout):
        if overwrite and rename:
            raise ValueError("overwrite and rename exclude each other")
        existing = "overwrite" if overwrite else "rename" if rename else "refuse"
        seconds = _time_out(timeout)
        if not isinstance(target, (str, bytes, os.PathLike)):
            raise ValueError("target must be a path, not %r" % (target,))
        target = os.fsdecode(target)
        self._require_open()
        self.received_files = []
        where = {"device": self.description, "file": target}

        def refuse(text):
            raise TransferError(TQ_ERR_CANNOT_OPEN_FILE,
                                message="%s: %s" % (self.description, text), **where)

        if batch:
            directory, wanted = target, None
            if not os.path.isdir(target):
                refuse("'%s' is not a directory to receive into" % target)
            if not thread_directories():
                refuse("a batch receive needs a thread with a directory of its own, which "
                       "this system does not give")
        else:
            if os.path.isdir(target):
                refuse("'%s' is a directory; give a file name (or batch=True)" % target)
            directory, wanted = os.path.split(target)
            directory = directory or "."
            if not wanted:
                refuse("'%s' names no file" % target)
            if not os.path.isdir(directory):
                refuse("cannot write '%s': no directory '%s'" % (target, directory))
            if existing == "refuse" and os.path.lexists(target):
                refuse("'%s' exists; overwrite=True replaces it, rename=True keeps both (the "
                       "new file as '%s.1')" % (target, wanted))
        # What a receive killed outright left here comes back as NAME.partial first, so that
        # a resume can continue it.
        self.recovered = recover_abandoned(directory)
        try:
            area = ReceiveArea(directory, existing, keep_partial)
        except OSError as error:
            refuse("cannot receive into '%s': %s" % (directory, error.strerror or error))

        driver_name = None
        if not batch:
            short = len(os.fsencode(wanted)) <= _DRIVER_NAME_LIMIT
            driver_name = wanted if short else _SHORT_NAME
        # Without a thread directory the driver gets the whole path of its file.
        name_for_driver = (os.fsencode(driver_name) if thread_directories()
                           else os.fsencode(os.path.join(area.work_dir, driver_name))) \
            if driver_name else b""
        tracker = ReceiverTracker(area, batch, wanted=target if not batch else None,
                                  driver_name=driver_name, zmodem=zmodem)
        transfer = Transfer(
            self.index, lambda lib: start(lib, name_for_driver),
            area.work_dir if thread_directories() else None, tracker,
            area=area if batch else None, timeout=seconds, debug=debug)
        self._lines = transfer.lines
        try:
            outcome = transfer.run(progress, lines)
        except BaseException:
            area.dispose_partial(wanted)
            area.close()
            self.received_files = area.placed
            raise
        failed_file = tracker._path()
        if not outcome.code and not outcome.stop:
            try:
                area.place_complete(wanted)
            except OSError as error:
                transfer.place_error = transfer.place_error or error
        if outcome.code or outcome.stop or transfer.place_error:
            if not failed_file and batch:
                left = area.files()
                failed_file = os.path.join(target, left[0]) if left else None
            area.dispose_partial(wanted)
        area.close()
        self.received_files = area.placed
        if outcome.code or outcome.stop:
            self._raise_failure(outcome, transfer, "receiving", failed_file, seconds,
                                tracker, area.placed, batch)
        if transfer.place_error:
            # Said as the program says it, with the place where the complete file stays.
            error = transfer.place_error
            raise TransferError(TQ_ERR_DISK_WRITE, lines=transfer.lines,
                                message="%s: %s" % (self.description, error),
                                device=self.description, file=error.kept, files=area.placed)
        return outcome.naks

    # --- failures ---------------------------------------------------------------------------

    def _raise_failure(self, outcome, transfer, doing, path, seconds=0, tracker=None,
                       files=(), batch=False):
        where = dict(device=self.description, file=path, files=files)
        port = self.description
        if outcome.stop == "timed out":
            text = ("no further file came within %g s" % seconds if tracker.files_done
                    else "no sender started within %g s" % seconds if tracker.waiting
                    else "the sender went silent for %g s" % seconds)
            if path:
                text = "%s '%s': %s" % (doing, path, text)
            raise TransferTimeout(seconds, "%s: %s" % (port, text), lines=transfer.lines,
                                  **where)
        if outcome.stop == "refused":
            code, name = outcome.refused
            raise TransferError(code, lines=transfer.lines, message="%s: the driver did not "
                                "take '%s' for the batch" % (port, os.fsdecode(name)), **where)
        if outcome.stop in ("acquire", "start"):
            what = ("cannot claim the transfer driver" if outcome.stop == "acquire"
                    else "the driver refused to start %s" % doing)
            raise TransferError(outcome.code, lines=transfer.lines,
                                message="%s: %s" % (port, what), **where)
        code = outcome.code
        if code == TQ_ERR_CANNOT_OPEN_FILE and doing == "receiving" and batch:
            text = ("cannot create the file the sender named (its name was refused: empty, "
                    "'.', '..', control characters, or too long)")
        elif code == TQ_ERR_CANNOT_OPEN_FILE:
            text = "cannot open '%s'" % path if doing == "sending" else "cannot create '%s'" % path
        elif code == TQ_ERR_DISK_WRITE:
            text = "cannot write '%s'" % path
        elif code == TQ_ERR_DISK_READ:
            text = "cannot read '%s': it ended early, or a read failed" % path
        elif path:
            text = "%s '%s'" % (doing, path)
        else:
            text = doing
        if outcome.system:
            text = "the line failed %s, system error %d (%s)" % (text, outcome.system,
                                                                 os.strerror(outcome.system))
        raise TransferError(code, outcome.state, transfer.lines, message="%s: %s" % (port, text),
                            **where)
