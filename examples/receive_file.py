#!/usr/bin/env python3
"""receive_file.py: receives files over a serial port with YMODEM batch, through ctypes.

    receive_file.py [--port N] [--device PATH] [--lib-dir DIR] [DIRECTORY]

The files keep the names the sender gives them and land in DIRECTORY (default: the current
one). The libraries are loaded from --lib-dir, or by their names through the system's
library path (LD_LIBRARY_PATH). On Linux COMn is the device named by TAMREL_COMn, or
/dev/ttyS<n-1>; --device sets that variable. Exit code 0 on success, 1 when the transfer
failed, 4 when the port cannot be opened, 130 after Ctrl-C.
"""
import argparse
import ctypes
import os
import sys
import time

TQ_NCG_CRC = ord("C")
TQ_LAST_ERROR, TQ_ERROR_STATE, TQ_NAK_COUNT = 0, 1, 5
CAN = 24


def load_libraries(lib_dir):
    def path(name):
        return os.path.join(lib_dir, name) if lib_dir else name

    # tamrel32 first: ferrow32 needs it, and finds it already loaded.
    sio = ctypes.CDLL(path("libtamrel32.so.1"), mode=ctypes.RTLD_GLOBAL)
    tq = ctypes.CDLL(path("libferrow32.so.1"))
    i32 = ctypes.c_int32
    for lib, name, args in [
        (sio, "SioReset", [i32, i32, i32]), (sio, "SioDone", [i32]), (sio, "SioWinError", []),
        (sio, "SioPutc", [i32, i32]), (sio, "SioTxQue", [i32]),
        (tq, "tqAcquire", [i32]), (tq, "tqRelease", [i32]), (tq, "tqDebug", [i32]),
        (tq, "tqDriver", [i32]), (tq, "tqAbort", [i32]),
        (tq, "tqGetParameter", [i32, i32]), (tq, "tqGetMessage", [ctypes.c_char_p, i32]),
        (tq, "tqStartRx", [i32, ctypes.c_char_p, i32, i32]),
    ]:
        function = getattr(lib, name)
        function.argtypes = args
        function.restype = i32
    return sio, tq


def print_messages(tq):
    line = ctypes.create_string_buffer(81)
    while tq.tqGetMessage(line, 80) == 1:
        print(line.value.decode("latin-1"), file=sys.stderr)


def main():
    parser = argparse.ArgumentParser(description="Receive files with YMODEM batch.")
    parser.add_argument("--port", type=int, default=1, choices=range(1, 10), metavar="N")
    parser.add_argument("--device", help="device of the port, sets TAMREL_COMn")
    parser.add_argument("--lib-dir", help="directory of libtamrel32.so.1 and libferrow32.so.1")
    parser.add_argument("directory", nargs="?", default=".")
    args = parser.parse_args()

    if args.device:
        os.environ["TAMREL_COM%d" % args.port] = args.device  # read when the port opens
    sio, tq = load_libraries(args.lib_dir)
    os.chdir(args.directory)
    port = args.port - 1

    rc = sio.SioReset(port, 4096, 4096)
    if rc < 0:
        print("cannot open COM%d: error %d (system error %d)" % (args.port, rc, sio.SioWinError()),
              file=sys.stderr)
        return 4
    if tq.tqAcquire(port) < 0:
        print("the transfer driver is busy", file=sys.stderr)
        sio.SioDone(port)
        return 4
    tq.tqDebug(1)
    tq.tqStartRx(port, b"", TQ_NCG_CRC, 1)  # batch mode: the names come from the sender

    status = 0
    try:
        while tq.tqDriver(port) == 1:
            print_messages(tq)
        print_messages(tq)
        result = tq.tqGetParameter(port, TQ_LAST_ERROR)
        if result == 0:
            print("batch received, %d NAKs" % tq.tqGetParameter(port, TQ_NAK_COUNT))
        else:
            print("receive failed: error %d in state %d" % (
                result, tq.tqGetParameter(port, TQ_ERROR_STATE)), file=sys.stderr)
            status = 1
    except KeyboardInterrupt:
        tq.tqAbort(port)  # stops here only; the CANs tell the sender
        for _ in range(8):
            sio.SioPutc(port, CAN)
        print("interrupted", file=sys.stderr)
        status = 130
    # The last ACK must leave the output queue before the port closes.
    for _ in range(300):
        if sio.SioTxQue(port) <= 0:
            break
        time.sleep(0.01)
    tq.tqRelease(port)
    sio.SioDone(port)
    return status


if __name__ == "__main__":
    sys.exit(main())
