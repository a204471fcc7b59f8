"""One transfer: the driver stepped on a thread of its own, with what it reports handed to
the caller's thread.

The driver opens the files it sends and creates the files it receives by plain names in its
current directory. So that the process's working directory never changes, the driver runs
on a thread that has a working directory of its own (Linux: unshare(CLONE_FS) gives the
thread its own directory, root and umask; other threads keep theirs) and enters the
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
                         TQ_ERROR_STATE, TQ_FILE_SIZE, TQ_FILES_DONE, TQ_LAST_ERROR,
                         TQ_NAK_COUNT, TQ_PACKET_NUMBER, TQ_STATE)
from ._native import native

CAN = 24
_CLONE_FS = 0x200
_CANCEL_SECONDS = 1.0  # a sender busy with a packet reads its answer only after the check
_DRAIN_SECONDS = 3.0  # the last ACK or CAN leaves the output queue before the port closes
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
    """Whether a thread can have a working directory of its own here."""
    return _unshare is not None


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
    """Bytes of the current file of a send, from the packet numbers: 1 KiB packets first,
    then 128-byte ones; the driver counts the files whose EOT was answered."""

    def __init__(self, paths, sizes, one_k):
        self.paths, self.sizes, self.one_k = paths, sizes, one_k
        self.index, self.most, self.files_done = 0, 0, 0

    def step(self, counters):
        state, packet, files_done = counters["state"], counters["packet"], counters["files"]
        self.files_done = max(0, min(files_done, len(self.paths)))
        index = min(self.files_done, len(self.paths) - 1)
        if index != self.index:
            self.index, self.most = index, 0
        total = self.sizes[index]
        if self.files_done > index or state in (206, 207):
            done = total  # all of it is out; its EOT goes or went
        elif packet >= 1 and 205 <= state <= 214:
            whole = total // 1024 if self.one_k else 0
            before = packet - 1
            done = min(min(before, whole) * 1024 + max(0, before - whole) * 128, total)
        else:
            done = 0
        self.most = max(self.most, done)
        return self.most, total, self.paths[index]

    def finish(self):
        self.index, self.files_done = len(self.paths) - 1, len(self.paths)
        total = self.sizes[-1]
        return total, total, self.paths[-1]


class ReceiverTracker:
    """Bytes of the file being received. A single file: what is on the disk (the protocol
    carries no size). A batch: the header's size less what the driver still awaits; a file
    is complete when its EOT was answered and the receiver asks for the next header."""

    AWAIT_FILE, HEADER, FILE_OPEN, FILE_DATA = range(4)

    def __init__(self, area, batch, wanted=None, driver_name=None, measure=True):
        self.area, self.batch, self.wanted = area, batch, wanted
        self.measure = measure  # a single file's bytes are looked up only when wanted
        self.phase, self.size, self.name = self.AWAIT_FILE, 0, driver_name
        self.files_done, self.just_completed, self.waiting = 0, False, True

    def _path(self):
        if not self.batch:
            return self.wanted
        return os.path.join(self.area.target_dir, self.name) if self.name else None

    def step(self, counters):
        state, packet, remaining = counters["state"], counters["packet"], counters["size"]
        handshake, running = 300 <= state <= 302, state != 0
        self.just_completed = False
        if not self.batch:
            self.waiting = handshake and self.phase == self.AWAIT_FILE
            if running and not handshake:
                self.phase = self.FILE_DATA
            done = self.area.bytes_of(self.name) if self.measure and self.name else 0
            return done, 0, self._path()
        if self.phase == self.AWAIT_FILE and running and not handshake and packet == 0:
            self.phase = self.HEADER
        elif self.phase == self.HEADER and running and packet >= 1:
            self.phase, self.size = self.FILE_OPEN, max(0, remaining)
            files = self.area.files()
            self.name = files[0] if files else None
        elif self.phase == self.FILE_OPEN and running and not handshake:
            self.phase = self.FILE_DATA
        done = 0
        if self.phase >= self.FILE_OPEN and self.size:
            done = self.size - min(max(0, remaining), self.size)
        result = (done, self.size, self._path())
        if self.phase == self.FILE_DATA and running and handshake:
            self.files_done += 1
            self.just_completed = True
            self.phase, self.size, self.name = self.AWAIT_FILE, 0, None
            result = (result[1], result[1], result[2])
        self.waiting = handshake and self.phase == self.AWAIT_FILE
        return result

    def finish(self):
        self.files_done += 1 if not self.batch or self.phase != self.AWAIT_FILE else 0
        return (self.area.bytes_of(self.name) if not self.batch and self.name else self.size,
                self.size, self._path())


Outcome = collections.namedtuple("Outcome", "code stop naks state waited refused")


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
        worker.start()
        try:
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
            if self.directory is not None:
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
                "size": get(self.index, TQ_FILE_SIZE), "files": get(self.index, TQ_FILES_DONE),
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
            self.area.place_complete()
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
            if getattr(self.tracker, "just_completed", False) and self.area is not None:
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
        self.outcome = Outcome(code, stop, lib.tqGetParameter(index, TQ_NAK_COUNT), state,
                               time.monotonic() - last_byte, refused)

    def _cancel_far_end(self, lib):
        """CANs: a burst, then a pair every 20 ms for a second, so that a far end busy with a
        packet reads some of them whatever it is doing; what it sends meanwhile goes."""
        for _ in range(8):
            lib.SioPutc(self.index, CAN)
        end = time.monotonic() + _CANCEL_SECONDS
        while time.monotonic() < end:
            lib.SioPutc(self.index, CAN)
            lib.SioPutc(self.index, CAN)
            lib.SioRxClear(self.index)
            time.sleep(0.02)
