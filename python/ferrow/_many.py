"""One file to several ports at once, stepped from one loop (the port family of ferrow32)."""
import ctypes
import os

from ._native import native

_i32 = ctypes.c_int32
_TQ_LAST_ERROR = 0
_LONGEST_WAIT_MS = 275


def _family(lib):
    """The port family's functions, typed; None where the library predates them."""
    tq, sio = lib.driver, lib.serial
    if not hasattr(tq, "tqPortClaim") or not hasattr(sio, "SioWaitAny"):
        return None
    calls = {}
    for name, args in [("tqPortClaim", [_i32]), ("tqPortRelease", [_i32]),
                       ("tqPortStartTx", [_i32, ctypes.c_char_p, _i32, _i32]),
                       ("tqPortDriver", [_i32]), ("tqPortWaitTime", [_i32]),
                       ("tqPortGetParameter", [_i32, _i32]), ("tqPortAbort", [_i32])]:
        function = getattr(tq, name)
        function.restype, function.argtypes = _i32, args
        calls[name] = function
    wait_any = sio.SioWaitAny
    wait_any.restype, wait_any.argtypes = _i32, [ctypes.POINTER(_i32), _i32, _i32]
    calls["SioWaitAny"] = wait_any
    return calls


def send_to_ports(ports, path, one_k=True):
    """Sends the file at path to every port of ports (open Port objects) at once, by XMODEM
    (1024-byte packets with one_k), all from one loop in this thread: no port waits on
    another. Returns the result codes, one per port in their order: 0 where the far end took
    the file, else the driver's or the line's negative code (ferrow.error_text names it). A
    port that cannot be claimed gets the claim's code and the others go on."""
    lib = native()
    calls = _family(lib)
    if calls is None:
        raise RuntimeError("this ferrow32 has no port family (tqPortClaim)")
    for port in ports:
        port._require_open()
    name = os.path.abspath(path).encode()
    results = [0] * len(ports)
    running = []
    for i, port in enumerate(ports):
        rc = calls["tqPortClaim"](port.index)
        if rc == 0:
            rc = calls["tqPortStartTx"](port.index, name, 1 if one_k else 0, 0)
            if rc == 1:
                running.append(i)
                continue
            calls["tqPortRelease"](port.index)
        results[i] = rc
    try:
        while running:
            wait, still = _LONGEST_WAIT_MS, []
            for i in running:
                index = ports[i].index
                if calls["tqPortDriver"](index) == 1:
                    still.append(i)
                    wait = min(wait, calls["tqPortWaitTime"](index))
                else:
                    results[i] = calls["tqPortGetParameter"](index, _TQ_LAST_ERROR)
                    calls["tqPortRelease"](index)
            running = still
            if running and wait > 0:
                indexes = (_i32 * len(running))(*[ports[i].index for i in running])
                calls["SioWaitAny"](indexes, len(running), wait * 1000)
    finally:
        for i in running:  # an exception (KeyboardInterrupt) left these running
            calls["tqPortAbort"](ports[i].index)
            calls["tqPortRelease"](ports[i].index)
    return results
