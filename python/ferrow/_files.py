"""Where received files live until they are complete, and the files of a send.

The rules are the ferrow program's: the driver writes into a private directory inside the
target directory; a complete file is moved to its name in one step that never replaces a
file unless the caller asked for it (a taken name gives NAME.1, NAME.2, ...); what is left of
a failed file is removed, or kept as NAME.partial. A complete file that cannot be moved into
place is never removed: it is set aside in a directory of its own inside the private one, and
the error names where. A receive's private directory is named after its process and locked
while it runs; a later receive into the directory takes back the parts of those whose process
was killed outright (recover_abandoned).
"""
import collections
import ctypes
import errno
import os
import re
import shutil
import stat
import sys
import tempfile

try:
    import fcntl
except ImportError:  # Windows: nothing is locked, nothing recovered
    fcntl = None

_MAX_ATTEMPTS = 1000
_RENAME_NOREPLACE = 1
_AT_FDCWD = -100

ReceivedFile = collections.namedtuple("ReceivedFile", "name path size renamed replaced partial")
ReceivedFile.__doc__ = """One file of a receive. name: the name it was sent (or asked for)
under; path: where it is now (None when it was removed); size in bytes; renamed: its name was
taken, so it got another; replaced: it replaced an older file (overwrite=True); partial: what
arrived of a failed file."""

Resume = collections.namedtuple("Resume", "name offset reason part")
Resume.__new__.__defaults__ = (None,)
Resume.__doc__ = """What became of a file's held part in a ZMODEM receive with resume=True.
name: the file's name; offset: the byte it was continued from, or None when it came from its
start instead; reason: why not (for example 'its CRC differs', 'no answer to ZCRC'), or None;
part: the name of the held part that was checked (the one kept last of NAME.partial,
NAME.partial.1, ..., or NAME itself), None when the driver did not say."""

_HELD = re.compile(r": ZMODEM: held part ([^:]*): (.*)$")
_RESUMED = re.compile(r": ZMODEM: resumed at ([0-9]+): (.*)$")
_NOT_RESUMED = re.compile(r": ZMODEM: not resumed, (.*?): (.*)$")


def resume_notes(lines):
    """The driver's lines about held parts, as Resume records, in order. The part checked
    comes first: "held part SUFFIX: NAME", SUFFIX what follows NAME in its name (".partial",
    ".partial.2") or "itself"."""
    notes = []
    checked = None  # (name, part) of the last "held part" line
    for line in lines:
        found = _HELD.search(line)
        if found:
            name, suffix = found.group(2), found.group(1)
            checked = (name, name if suffix == "itself" else name + suffix)
            continue
        found = _RESUMED.search(line)
        if found:
            name, offset, reason = found.group(2), int(found.group(1)), None
        else:
            found = _NOT_RESUMED.search(line)
            if not found:
                continue
            name, offset, reason = found.group(2), None, found.group(1)
        part = checked[1] if checked and checked[0] == name else None
        checked = None
        notes.append(Resume(name, offset, reason, part))
    return notes


def _renameat2():
    if not sys.platform.startswith("linux"):
        return None
    try:
        function = ctypes.CDLL(None, use_errno=True).renameat2
    except (AttributeError, OSError):
        return None
    function.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p,
                         ctypes.c_uint]
    function.restype = ctypes.c_int
    return function


_renameat2_function = _renameat2()


def move_without_replacing(source, target):
    """Gives the file source the name target in one step that never replaces anything
    called target, not even a file that appeared a moment ago. False when target is taken;
    raises OSError on other failures."""
    if _renameat2_function is not None:
        if _renameat2_function(_AT_FDCWD, os.fsencode(source), _AT_FDCWD, os.fsencode(target),
                               _RENAME_NOREPLACE) == 0:
            return True
        code = ctypes.get_errno()
        if code == errno.EEXIST:
            return False
        if code not in (errno.EINVAL, errno.ENOSYS, errno.ENOTSUP):
            raise OSError(code, os.strerror(code), target)
    if sys.platform == "win32":
        try:
            os.rename(source, target)  # refuses a taken name there
            return True
        except FileExistsError:
            return False
    # A file system without the no-replace rename: a hard link fails as surely on a taken
    # name, and the old name goes afterwards.
    try:
        os.link(source, target)
    except FileExistsError:
        return False
    os.unlink(source)
    return True


def candidate_name(name, attempt):
    """The names tried in turn for a file: NAME, then NAME.1, NAME.2, ..."""
    return name if attempt == 0 else "%s.%d" % (name, attempt)


class PlacementError(OSError):
    """A complete file that could not be moved into place. name: the file's name; reason:
    why (the system's text); kept: where the complete file is kept instead. The message is the
    ferrow program's: "cannot move 'NAME' into place: REASON; the complete file is kept as
    KEPT"."""

    def __init__(self, name, error, kept):
        self.name, self.kept = name, kept
        self.reason = error.strerror or str(error)
        super().__init__(error.errno, "cannot move '%s' into place: %s; the complete file is "
                         "kept as %s" % (name, self.reason, kept), kept)

    def __str__(self):
        return self.strerror


def receive_prefix():
    """The start of a receive's private directory name: ".ferrow-receive-PID-"."""
    return ".ferrow-receive-%d-" % os.getpid()


_ABANDONED = re.compile(r"^\.ferrow-receive-([0-9]{1,9})-.+$")


def _lock_directory(path):
    """A descriptor of the directory holding its lock until closed (or the process ends);
    None where the system cannot lock."""
    if fcntl is None:
        return None
    try:
        fd = os.open(path, os.O_RDONLY | getattr(os, "O_DIRECTORY", 0) | os.O_CLOEXEC)
    except OSError:
        return None
    try:
        # Waits, if at all, for a receive that looks whether it is abandoned: it lets go at
        # once, seeing this process alive.
        fcntl.flock(fd, fcntl.LOCK_EX)
    except OSError:
        os.close(fd)
        return None
    return fd


def _process_gone(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    except OSError:
        return False
    return False


def _move_back(directory, target, name):
    """Moves the file name of the directory descriptor to the first free NAME.partial[.N] of
    the target descriptor; that name, or None."""
    base = name + ".partial"
    for attempt in range(_MAX_ATTEMPTS):
        candidate = candidate_name(base, attempt)
        if _renameat2_function is not None:
            if _renameat2_function(directory, os.fsencode(name), target,
                                   os.fsencode(candidate), _RENAME_NOREPLACE) == 0:
                return candidate
            code = ctypes.get_errno()
            if code == errno.EEXIST:
                continue
            if code not in (errno.EINVAL, errno.ENOSYS, errno.ENOTSUP):
                return None
        try:
            os.link(name, candidate, src_dir_fd=directory, dst_dir_fd=target)
        except FileExistsError:
            continue
        except OSError:
            return None
        os.unlink(name, dir_fd=directory)
        return candidate
    return None


def recover_abandoned(target_dir):
    """What receives killed outright left in target_dir: from each private directory of this
    user named after a process that is gone and whose lock is free, its regular files are
    moved back as NAME.partial (NAME.partial.1, ... when taken; never over a file, never
    through a link), and the directory goes once empty. Anything else stays where it is.
    Returns a ReceivedFile (partial) for each part, with the path it has now."""
    recovered = []
    if fcntl is None:
        return recovered
    try:
        target = os.open(target_dir, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    except OSError:
        return recovered
    try:
        for name in sorted(os.listdir(target)):
            found = _ABANDONED.match(name)
            if not found or int(found.group(1)) == os.getpid():
                continue
            try:
                directory = os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW |
                                    os.O_CLOEXEC, dir_fd=target)
            except OSError:
                continue
            try:
                status = os.fstat(directory)
                if not stat.S_ISDIR(status.st_mode) or status.st_uid != os.geteuid():
                    continue
                try:
                    fcntl.flock(directory, fcntl.LOCK_EX | fcntl.LOCK_NB)
                except OSError:
                    continue  # its receive runs
                if not _process_gone(int(found.group(1))):
                    continue
                for entry in sorted(os.listdir(directory)):
                    try:
                        status = os.stat(entry, dir_fd=directory, follow_symlinks=False)
                    except OSError:
                        continue
                    if not stat.S_ISREG(status.st_mode):
                        continue
                    placed = _move_back(directory, target, entry)
                    if placed:
                        recovered.append(ReceivedFile(entry, os.path.join(target_dir, placed),
                                                      status.st_size, False, False, True))
                try:
                    os.rmdir(name, dir_fd=target)
                except OSError:
                    pass  # not empty
            finally:
                os.close(directory)
    finally:
        os.close(target)
    return recovered


class ReceiveArea:
    """The private directory of one receive inside target_dir, and the files moved out of it.
    existing: 'refuse', 'rename' or 'overwrite'. Paths are absolute: the driver's thread
    works inside the private directory."""

    def __init__(self, target_dir, existing, keep_partial):
        self.target_dir = target_dir  # as the caller gave it, for the paths it reads
        self._target = os.path.abspath(target_dir)
        self.existing, self.keep_partial = existing, keep_partial
        # Named after this process and locked while it runs, as the program's are, so that a
        # later receive can tell when it was killed and take back what it held.
        self.work_dir = os.path.realpath(tempfile.mkdtemp(prefix=receive_prefix(),
                                                          dir=self._target))
        self._lock = _lock_directory(self.work_dir)
        self.placed = []

    def files(self):
        """The regular files in the private directory, by name."""
        try:
            names = sorted(os.listdir(self.work_dir))
        except OSError:
            return []
        return [n for n in names if os.path.isfile(os.path.join(self.work_dir, n))]

    def bytes_of(self, name):
        try:
            return os.stat(os.path.join(self.work_dir, name)).st_size
        except OSError:
            return 0

    def _place(self, name, wanted, partial):
        shown = wanted or name
        source = os.path.join(self.work_dir, name)
        size = self.bytes_of(name)
        base = shown + ".partial" if partial else shown
        target = os.path.join(self._target, base)
        # Only a file is replaced: a directory (or anything else) in the way keeps its name,
        # and the new file takes the next free one, as without overwrite.
        in_the_way = os.path.lexists(target) and not (os.path.isfile(target) or
                                                      os.path.islink(target))
        if self.existing == "overwrite" and not partial and not in_the_way:
            replaced = os.path.lexists(target)
            os.replace(source, target)
            self.placed.append(ReceivedFile(shown, os.path.join(self.target_dir, base), size,
                                            False, replaced, False))
            return
        # Refused or renamed alike, a taken name is never replaced: the file gets the next
        # free one.
        for attempt in range(_MAX_ATTEMPTS):
            candidate = candidate_name(base, attempt)
            if move_without_replacing(source, os.path.join(self._target, candidate)):
                self.placed.append(ReceivedFile(shown, os.path.join(self.target_dir, candidate),
                                                size, attempt > 0, False, partial))
                return
        raise OSError(errno.EEXIST, "the names %s.1 to .%d are taken" % (base, _MAX_ATTEMPTS - 1),
                      os.path.join(self.target_dir, base))

    def _open_here(self):
        """Names of the private directory's files this process holds open (Linux)."""
        names = set()
        try:
            descriptors = os.listdir("/proc/self/fd")
        except OSError:
            return names
        for fd in descriptors:
            try:
                path = os.readlink(os.path.join("/proc/self/fd", fd))
            except OSError:
                continue
            if os.path.dirname(path) == self.work_dir:
                names.add(os.path.basename(path))
        return names

    def _set_aside(self, name):
        """Moves a complete file that cannot be placed out of the driver's way, into a
        directory of its own inside the private one (the driver creates the files of a batch by
        their plain names, so a later file of the same name would be created over it); its
        path then, or where it stays when even that fails."""
        source = os.path.join(self.work_dir, name)
        try:
            directory = tempfile.mkdtemp(prefix="kept-", dir=self.work_dir)
        except OSError:
            return source
        kept = os.path.join(directory, name)
        try:
            if move_without_replacing(source, kept):
                return kept
        except OSError:
            pass
        try:
            os.rmdir(directory)
        except OSError:
            pass
        return source

    def place_complete(self, wanted=None, closed_only=False):
        """Moves the files of the private directory, all complete, into the target directory;
        wanted: the caller's name for a single file; closed_only: leaves a file the driver
        still writes (a ZMODEM step may end after the next file was created). A file that
        cannot move is set aside, never removed, and listed in placed with the path where it
        is kept; then raises PlacementError for the first of them."""
        still_open = self._open_here() if closed_only else ()
        first = None
        for name in self.files():
            if name in still_open:
                continue
            try:
                self._place(name, wanted, False)
            except OSError as error:
                size = self.bytes_of(name)
                kept = self._set_aside(name)
                self.placed.append(ReceivedFile(wanted or name, kept, size, False, False, False))
                if first is None:
                    first = PlacementError(name, error, kept)
        if first is not None:
            raise first

    def dispose_partial(self, wanted=None):
        """After a failure: removes what is left in the private directory, or with
        keep_partial moves it to NAME.partial."""
        for name in self.files():
            if self.keep_partial:
                try:
                    self._place(name, wanted, True)
                    continue
                except OSError:
                    pass
            size = self.bytes_of(name)
            try:
                os.unlink(os.path.join(self.work_dir, name))
            except OSError:
                pass
            self.placed.append(ReceivedFile(wanted or name, None, size, False, False, True))

    def close(self):
        """Removes the private directory (empty by now, or holding only what could not be
        moved, which the caller has been told of)."""
        try:
            os.rmdir(self.work_dir)
        except OSError:
            pass
        if self._lock is not None:
            os.close(self._lock)
            self._lock = None


class SendSet:
    """The files of a send as the driver needs them: plain names in one directory. Files
    from several directories are linked side by side into a private directory of their own."""

    def __init__(self, paths):
        self.paths = list(paths)
        self.names = [os.path.basename(p) for p in self.paths]
        dirs = {os.path.dirname(os.path.abspath(p)) for p in self.paths}
        self.staging = None
        if len(dirs) == 1:
            self.directory = dirs.pop()
            return
        self.staging = tempfile.mkdtemp(prefix="ferrow-send-")
        self.directory = self.staging
        try:
            for path, name in zip(self.paths, self.names):
                os.symlink(os.path.abspath(path), os.path.join(self.staging, name))
        except BaseException:
            self.close()
            raise

    def close(self):
        if self.staging:
            shutil.rmtree(self.staging, ignore_errors=True)
            self.staging = None
