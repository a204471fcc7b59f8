#!/usr/bin/env python3
"""receive_file.py: receives files over a serial port with YMODEM batch, with the ferrow
Python package.

    receive_file.py [--port N] [--device PATH] [--lib-dir DIR] [DIRECTORY]

The files keep the names the sender gives them and land in DIRECTORY (default: the current
one), each once it is complete; an existing file is never replaced (the new one becomes
NAME.1), and a failed one is removed. Without a sender for 60 s the receive gives up. The package finds the libraries it was installed with; --lib-dir (or
FERROW_LIBRARY_DIR) names another directory of libtamrel32.so.1 and libferrow32.so.1. On
Linux COMn is the device named by TAMREL_COMn, or /dev/ttyS<n-1>; --device sets that
variable. Exit code 0 on success, 1 when the transfer failed, 4 when the port cannot be
opened, 130 after Ctrl-C.
"""
import argparse
import os
import sys


def main():
    parser = argparse.ArgumentParser(description="Receive files with YMODEM batch.")
    parser.add_argument("--port", type=int, default=1, choices=range(1, 10), metavar="N")
    parser.add_argument("--device", help="device of the port, sets TAMREL_COMn")
    parser.add_argument("--lib-dir", help="directory of libtamrel32.so.1 and libferrow32.so.1")
    parser.add_argument("directory", nargs="?", default=".")
    args = parser.parse_args()
    if args.lib_dir:
        os.environ["FERROW_LIBRARY_DIR"] = args.lib_dir
    import ferrow  # after FERROW_LIBRARY_DIR is set: it loads the libraries

    try:
        with ferrow.Port(args.port, device=args.device) as port:
            naks = port.receive_file(args.directory, check="crc", batch=True,
                                     lines=lambda line: print(line, file=sys.stderr))
    except ferrow.PortError as error:
        print(error, file=sys.stderr)
        return 4
    except ferrow.TransferError as error:
        print("receive failed: %s in state %d" % (error, error.state), file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("interrupted", file=sys.stderr)
        return 130
    for received in port.received_files:
        print("received %s (%d bytes)%s" % (received.path, received.size,
                                            ", its name was taken" if received.renamed else ""))
    print("batch received, %d NAKs" % naks)
    return 0


if __name__ == "__main__":
    sys.exit(main())
