"""One transfer: the driver stepped on a thread of its own, with what it reports handed to
the caller's thread.

The driver opens the files it sends and creates the files it receives by plain names in the
directory it is given (tqDirectory), relative to it: the process's working directory never
changes. A library that predates tqDirectory opens them in its current directory; the driver
then runs on a thread that has a working directory of its own (Linux: unshare(CLONE_FS) gives
the thread its own directory, root and umask; other threads keep theirs) and enters the
directory of the files. The caller's thread waits for the thread's reports, calls the
callbacks, and turns a Ctrl-C into a cancel of the transfer.
"""
import collections
import ctypes
import os
import queue
import sys
import threading
import time

from ._constants import (TQ_BYTES_RECEIVED, TQ_ERR_ALREADY_ACTIVE, TQ_ERR_CANNOT_OPEN_FILE,
                         TQ_ERR_DISK_READ, TQ_ERR_DISK_WRITE, TQ_ERR_FILE_TOO_LARGE,
                         TQ_ERR_UNKNOWN,
                         TQ_ERROR_STATE, TQ_FILE_BYTES, TQ_FILE_SIZE, TQ_FILE_TOTAL,
                         TQ_FILES_DONE, TQ_LAST_ERROR, TQ_NAK_COUNT, TQ_PACKET_NUMBER, TQ_PHASE,
                         TQ_PHASE_DATA, TQ_PHASE_ENDING, TQ_PHASE_WAITING, TQ_STATE)
from ._native import native

CAN = 24
_CLONE_FS = 0x200
_CANCEL_SECONDS = 1.0  # a sender busy with a packet reads its answer only after the check
_DRAIN_SECONDS = 3.0  # the last ACK or CAN leaves the output queue before the port closes
# After the CANs, the line is read until it has been quiet this long (at most _SETTLE_SECONDS):
# a far end answers a cancel that reached it mid-packet only once the line is quiet (our
# receiver after 200 ms, with CANs of its own), and that answer belongs to this transfer.
_QUIET_SECONDS = 1.0
_SETTLE_SECONDS = 3.0
_LOCAL_FAILURES = (TQ_ERR_CANNOT_OPEN_FILE, TQ_ERR_DISK_READ, TQ_ERR_DISK_WRITE,
                   TQ_ERR_FILE_TOO_LARGE)

_ProgressFields = collections.namedtuple("Progress", "done total packet naks state")


class Progress(_ProgressFields):
    """Where a transfer stands: done, bytes of the current file sent or received so far;
    total, its size (0 while not known: a single-file receive never learns it); the packet
    number, the NAKs so far and the driver's state. Beyond the five fields: file, the local
    path of the current file (None before a received file has a name), and files_done, the
    files of the transfer complete so far."""

    def __new__(cls, done, total, packet, naks, state, file=None, files_done=0):
        self = super().__new__(cls, done, total, packet, naks, state)
        self.file, self.files_done = file, files_done
        return self

    def __repr__(self):
        return "%s, file=%r, files_done=%d)" % (super().__repr__()[:-1], self.file,
                                                self.files_done)


def thread_directories():
    """Whether the driver can work in a directory of its own here: the library's tqDirectory,
    or else a thread with a working directory of its own."""
    return native().tqDirectory is not None or _unshare is not None


def _load_unshare():
    if not sys.platform.startswith("linux"):
        return None
    try:
        function = ctypes.CDLL(None, use_errno=True).unshare
    except (AttributeError, OSError):
        return None
    function.argtypes, function.restype = [ctypes.c_int], ctypes.c_int
    return function


_unshare = _load_unshare()


def diagnostic_lines():
    """Takes the driver's waiting diagnostic lines ("COM1: Packet 7 NAKed", ...)."""
    lib = native()
    line = bytes(81)
    lines = []
    while lib.tqGetMessage(line, 80) == 1:
        lines.append(line.split(b"\0", 1)[0].decode("latin-1"))
    return lines


class SenderTracker:
    """The current file of a send and its bytes, as the driver counts them: it counts a file
    done when its EOT is answered, and the bytes of the file whose packets were answered."""

    def __init__(self, paths, sizes):
        self.paths, self.sizes = paths, sizes
        self.index, self.most, self.files_done = 0, 0, 0
        self.waiting = True

    def step(self, counters):
        self.files_done = max(0, min(counters["files"], len(self.paths)))
        index = min(self.files_done, len(self.paths) - 1)
        if index != self.index:
            self.index, self.most = index, 0
        total = self.sizes[index]
        if self.files_done > index:
            self.most = total  # the last file is out; what follows ends the batch
        elif counters["phase"] in (TQ_PHASE_WAITING, TQ_PHASE_DATA, TQ_PHASE_ENDING):
            self.most = max(self.most, counters["bytes"])
        self.waiting = counters["phase"] == TQ_PHASE_WAITING
        return self.most, total, self.paths[index]

    def finish(self):
        self.index, self.files_done = len(self.paths) - 1, len(self.paths)
        total = self.sizes[-1]
        return total, total, self.paths[-1]


class ReceiverTracker:
    """The file being received and its bytes, as the driver counts them (written bytes; the
    size when a batch header gave one). A file is complete when, after its data, the driver
    waits again (its EOT answered, the next header asked for): the moment to move it into
    place, before the next file is created."""

    def __init__(self, area, batch, wanted=None, driver_name=None, zmodem=False):
        self.area, self.batch, self.wanted, self.zmodem = area, batch, wanted, zmodem
        self.name = driver_name  # the file in the private directory, once known
        self.active, self.done, self.total = False, 0, 0
        self.files_done, self.just_completed, self.waiting = 0, False, True

    def _path(self):
        if not self.batch:
            return self.wanted
        return os.path.join(self.area.target_dir, self.name) if self.name else None

    def step(self, counters):
        phase = counters["phase"]
        self.just_completed = False
        if self.zmodem:
            return self._zmodem_step(counters)
        if phase == TQ_PHASE_DATA:
            self.active = True
            self.done = max(self.done, counters["bytes"])
            self.total = max(0, counters["total"])
            if self.name is None:  # a batch file exists once its header is taken
                files = self.area.files()
                self.name = files[0] if files else None
        elif self.active and phase == TQ_PHASE_WAITING:
            self.done = max(self.done, counters["bytes"])
            result = (self.done, self.total, self._path())
            self.files_done += 1
            self.just_completed = True
            self.active, self.done, self.total = False, 0, 0
            if self.batch:
                self.name = None
            self.waiting = True
            return result
        self.waiting = phase == TQ_PHASE_WAITING
        return self.done, self.total, self._path()

    def _zmodem_step(self, counters):
        """ZMODEM: the driver counts the files complete, and a step ends with a file's end,
        before the next file is created."""
        if self.name is None:
            files = self.area.files()
            self.name = files[0] if files else None
        self.done = max(self.done, counters["bytes"])
        self.total = max(0, counters["total"] or counters["size"])
        result = (self.done, self.total, self._path())
        self.waiting = self.name is None
        if counters["files"] > self.files_done:
            self.files_done = counters["files"]
            self.just_completed = True
            self.done, self.total, self.name = 0, 0, None
        return result

    def finish(self):
        # The header that ends a batch moves as data too, but it names no file.
        if self.active and self.name is not None:
            self.files_done += 1
        return self.done, self.total, self._path()


Outcome = collections.namedtuple("Outcome", "code stop naks state waited refused system")
Outcome.__new__.__defaults__ = (0,)


class Transfer:
    """Runs start(lib) and then the driver on its own thread, in directory. tracker gives
    the progress; area (a receive) takes each complete batch file; more_names go to the
    driver one by one (tqNextFile) as its slot frees; timeout: seconds without a byte from
    the far end after which the transfer stops (0: none)."""

    def __init__(self, index, start, directory, tracker, area=None, more_names=(),
                 timeout=0, debug=1):
        self.index, self.start, self.directory = index, start, directory
        self.tracker, self.area = tracker, area
        self.more_names = list(more_names)
        self.timeout, self.debug = timeout, debug
        self.events = queue.Queue()
        self.stop = None  # set by the caller's thread: "interrupted" or "stopped"
        self.failure = None  # an exception of the driver's thread
        self.place_error = None
        self.lines = []
        self.outcome = None

    # --- the caller's thread -------------------------------------------------------------

    def run(self, progress=None, lines=None):
        """Runs the transfer to its end; calls progress(Progress) and lines(str) on this
        thread. A KeyboardInterrupt (or a callback's exception) cancels the transfer, waits
        until the port is quiet, and propagates. Returns the Outcome."""
        worker = threading.Thread(target=self._work, name="ferrow-transfer", daemon=True)
        try:
            # Inside: a Ctrl-C that comes while the thread starts must stop it too.
            worker.start()
            while True:
                try:
                    kind, value = self.events.get(timeout=0.5)
                except queue.Empty:
                    continue
                if kind == "done":
                    break
                if kind == "lines":
                    self.lines.extend(value)
                    if lines:
                        for line in value:
                            lines(line)
                elif progress:
                    progress(value)
        except BaseException as error:
            self.stop = "interrupted" if isinstance(error, KeyboardInterrupt) else "stopped"
            # The cancel and the drain are bounded (a few seconds); a second Ctrl-C meanwhile
            # must not leave the driver running beside a closed port or a removed file.
            while worker.is_alive():
                try:
                    worker.join()
                except KeyboardInterrupt:
                    pass
            raise
        worker.join()
        if self.failure is not None:
            raise self.failure
        while not self.events.empty():  # lines that came with the end
            kind, value = self.events.get()
            if kind == "lines":
                self.lines.extend(value)
                if lines:
                    for line in value:
                        lines(line)
        return self.outcome

    # --- the driver's thread --------------------------------------------------------------

    def _work(self):
        try:
            if self.directory is not None and native().tqDirectory is None:
                if _unshare(_CLONE_FS) != 0:
                    code = ctypes.get_errno()
                    raise OSError(code, "cannot give the transfer a directory of its own: " +
                                  os.strerror(code))
                os.chdir(self.directory)  # this thread's own directory only
            self._run_driver()
        except BaseException as error:  # noqa: B902 - handed to the caller's thread
            self.failure = error
        finally:
            self.events.put(("done", None))

    def _counters(self, lib):
        get = lib.tqGetParameter
        return {"state": get(self.index, TQ_STATE), "packet": get(self.index, TQ_PACKET_NUMBER),
                "phase": get(self.index, TQ_PHASE), "bytes": get(self.index, TQ_FILE_BYTES),
                "total": get(self.index, TQ_FILE_TOTAL), "files": get(self.index, TQ_FILES_DONE),
                "size": get(self.index, TQ_FILE_SIZE),
                "naks": get(self.index, TQ_NAK_COUNT),
                "received": get(self.index, TQ_BYTES_RECEIVED)}

    def _post_lines(self):
        found = diagnostic_lines()
        if found:
            self.events.put(("lines", found))

    def _post_progress(self, measured, counters, last):
        done, total, path = measured
        now = Progress(done, total, counters["packet"], counters["naks"], counters["state"],
                       path, self.tracker.files_done)
        key = (tuple(now), now.file, now.files_done)
        if key != last:
            self.events.put(("progress", now))
        return key

    def _place_completed(self):
        try:
            self.area.place_complete(closed_only=getattr(self.tracker, "zmodem", False))
        except OSError as error:
            if self.place_error is None:
                self.place_error = error

    def _run_driver(self):
        lib = native()
        index = self.index
        rc = lib.tqAcquire(index)
        if rc < 0:
            self.outcome = Outcome(rc, "acquire", 0, 0, 0, None)
            return
        try:
            if self.directory is not None and lib.tqDirectory is not None:
                if lib.tqDirectory(index, os.fsencode(self.directory)) != 0:
                    raise OSError("cannot open the directory '%s' for the transfer" %
                                  self.directory)
            diagnostic_lines()  # lines of an earlier transfer are not this one's
            lib.tqDebug(self.debug)
            rc = self.start(lib)
            if rc < 0:
                self._post_lines()
                self.outcome = Outcome(rc, "start", 0, 0, 0, None)
                return
            self._step_until_end(lib)
        finally:
            deadline = time.monotonic() + _DRAIN_SECONDS
            while lib.SioTxQue(index) > 0 and time.monotonic() < deadline:
                time.sleep(0.01)
            lib.tqRelease(index)

    def _step_until_end(self, lib):
        index = self.index
        counters = self._counters(lib)
        bytes_seen, last_byte = counters["received"], time.monotonic()
        pending = list(self.more_names)
        stop = refused = None
        last = None
        while True:
            if self.stop:
                stop = self.stop
                break
            if pending:
                taken = lib.tqNextFile(index, pending[0])
                if taken == 0:
                    pending.pop(0)
                elif taken != TQ_ERR_ALREADY_ACTIVE:
                    stop, refused = "refused", (taken, pending[0])
                    break
            running = lib.tqDriver(index)
            self._post_lines()
            counters = self._counters(lib)
            measured = self.tracker.step(counters)
            if self.area is not None and self.tracker.just_completed:
                self._place_completed()
            now = time.monotonic()
            if counters["received"] != bytes_seen:
                bytes_seen, last_byte = counters["received"], now
            if running != 1:
                break
            if self.timeout and now - last_byte >= self.timeout:
                stop = "timed out"
                break
            last = self._post_progress(measured, counters, last)

        code = 0 if stop else lib.tqGetParameter(index, TQ_LAST_ERROR)
        state = lib.tqGetParameter(index, TQ_ERROR_STATE) if code else 0
        if stop:
            lib.tqAbort(index)  # the driver stops without a word to the far end
            self._cancel_far_end(lib)
        elif code:
            lib.tqAbort(index)  # closes the file of a failed transfer
            if code in _LOCAL_FAILURES:  # the far end may be busy with a packet
                self._cancel_far_end(lib)
        else:
            self._post_progress(self.tracker.finish(), self._counters(lib), last)
        self._post_lines()
        # A code of the serial library: the line failed, and the system said why.
        system = lib.SioWinError() if TQ_ERR_UNKNOWN < code < 0 else 0
        self.outcome = Outcome(code, stop, lib.tqGetParameter(index, TQ_NAK_COUNT), state,
                               time.monotonic() - last_byte, refused, system)

    def _cancel_far_end(self, lib):
        """CANs: a burst, then a pair every 20 ms for a second, so that a far end busy with a
        packet reads some of them whatever it is doing; what it sends meanwhile, and until the
        line has been quiet for a moment, goes."""
        for _ in range(8):
            lib.SioPutc(self.index, CAN)
        end = time.monotonic() + _CANCEL_SECONDS
        while time.monotonic() < end:
            lib.SioPutc(self.index, CAN)
            lib.SioPutc(self.index, CAN)
            lib.SioRxClear(self.index)
            time.sleep(0.02)
        # Its answer, when it comes, is taken off the line here: the next transfer on the
        # port would otherwise start with it (two CANs cancel a receive before it begins).
        quiet_since = time.monotonic()
        give_up = quiet_since + _SETTLE_SECONDS
        while True:
            now = time.monotonic()
            if now - quiet_since >= _QUIET_SECONDS or now >= give_up:
                break
            if lib.SioGetc(self.index) >= 0:
                lib.SioRxClear(self.index)
                quiet_since = time.monotonic()
            else:
                time.sleep(0.01)
