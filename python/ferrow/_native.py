"""Loads the two libraries through ctypes and declares the functions the package calls."""
import ctypes
import os
import sys

from . import _build

_i32 = ctypes.c_int32


def _candidate_dirs():
    """Where to look, in order: FERROW_LIBRARY_DIR, then the directories this copy of the
    package was installed or built with (relative ones are relative to the package)."""
    here = os.path.dirname(os.path.abspath(__file__))
    dirs = []
    if os.environ.get("FERROW_LIBRARY_DIR"):
        dirs.extend(os.environ["FERROW_LIBRARY_DIR"].split(os.pathsep))
    dirs.extend(os.path.normpath(os.path.join(here, d)) for d in _build.LIBRARY_DIRS)
    return dirs


def _load(name):
    """The library name (as in "tamrel32") from the first candidate directory that has it,
    else by the system's own search (LD_LIBRARY_PATH, the system directories)."""
    if sys.platform == "win32":
        file_name, loader = name + ".dll", ctypes.WinDLL
    else:
        file_name, loader = "lib%s.so.%d" % (name, _build.SOVERSION), ctypes.CDLL
    for directory in _candidate_dirs():
        path = os.path.join(directory, file_name)
        if os.path.exists(path):
            # Global, so that ferrow32 finds its serial library already loaded.
            return loader(path, mode=ctypes.RTLD_GLOBAL)
    return loader(file_name, mode=ctypes.RTLD_GLOBAL)


def _declare(lib, name, restype, *argtypes):
    function = getattr(lib, name)
    function.restype = restype
    function.argtypes = list(argtypes)
    return function


class Native:
    """The C functions, typed. One instance per process (the driver is one per process)."""

    def __init__(self):
        sio = _load("tamrel32")
        tq = _load("ferrow32")
        self.serial, self.driver = sio, tq
        for name, args in [
            ("SioReset", [_i32, _i32, _i32]), ("SioDone", [_i32]), ("SioWinError", []),
            ("SioBaud", [_i32, _i32]), ("SioParms", [_i32, _i32, _i32, _i32]),
            ("SioFlow", [_i32, _i32]), ("SioPutc", [_i32, _i32]), ("SioGetc", [_i32]),
            ("SioTxQue", [_i32]),
            ("SioRxClear", [_i32]),
            ("SioListPorts", [ctypes.c_char_p, _i32]),
        ]:
            setattr(self, name, _declare(sio, name, _i32, *args))
        for name, args in [
            ("tqAcquire", [_i32]), ("tqRelease", [_i32]), ("tqDebug", [_i32]),
            ("tqDriver", [_i32]), ("tqAbort", [_i32]), ("tqGetParameter", [_i32, _i32]),
            ("tqGetMessage", [ctypes.c_char_p, _i32]),
            ("tqStartTx", [_i32, ctypes.c_char_p, _i32, _i32]),
            ("tqStartRx", [_i32, ctypes.c_char_p, _i32, _i32]),
            ("tqNextFile", [_i32, ctypes.c_char_p]),
        ]:
            setattr(self, name, _declare(tq, name, _i32, *args))
        self.tqErrorText = _declare(tq, "tqErrorText", ctypes.c_char_p, _i32)
        # Later additions: None where the library predates them.
        for name, args in [("tqStartZRx", [_i32, _i32]),
                           ("tqStartZTx", [_i32, ctypes.c_char_p, _i32]),
                           ("tqZResumeFrom", [_i32, ctypes.c_char_p]),
                           ("tqDirectory", [_i32, ctypes.c_char_p])]:
            setattr(self, name, _declare(tq, name, _i32, *args) if hasattr(tq, name) else None)


_native = None


def native():
    """The process's one set of typed library functions, loaded on first use."""
    global _native
    if _native is None:
        _native = Native()
    return _native
