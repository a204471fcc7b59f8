/* tamrel32: serial ports COM1 to COM9 by index 0 to 8.
 *
 * Every call that takes a port returns -1 for an index outside 0..8 and -3 for a port
 * that is not open, before anything else happens. Other negative results:
 *   -100  nothing waiting (SioGetc); letter outside the table (SioDTR, SioRTS)
 *   -101  letter outside the table (SioBrkSig)
 *   -102  the line took nothing within the write time-out (SioPutc, SioPuts)
 *   -103  a system call failed; SioWinError() returns the system's error code
 *   -2    SioReset on a port that is already open (the open port is left as it was)
 *
 * What COMn is (POSIX): the line named by the environment variable TAMREL_COMn, read at
 * every SioReset, else the device /dev/ttyS<n-1>. The name's form says what kind of line:
 *   /dev/ttyUSB0         a device path: the terminal device, set up as the calls ask.
 *   fd:R  or  fd:R,W     descriptors the program already holds (decimal): one for both
 *                        directions, or R read and W written (fd:0,1 is standard input and
 *                        output). They belong to the caller: SioDone leaves them open, with
 *                        the file status flags they had (the line makes them non-blocking
 *                        while open). A terminal among them is made raw at SioReset (no
 *                        echo, line editing, signals, translation or XON/XOFF) and gets its
 *                        exact settings back at SioDone; its rate, framing and flow control
 *                        stay as its owner set them: SioBaud, SioParms and SioFlow are
 *                        accepted and change nothing. Pipes and sockets have no settings.
 *                        When the far end closes its side, the bytes it sent are still read,
 *                        then the calls fail with TAMREL_ERR_SYSTEM (EPIPE). A write to a
 *                        pipe whose reader has gone raises SIGPIPE unless the program ignores
 *                        it; to a socket it is only an error.
 *   socket://HOST:PORT   raw TCP to a serial server: the bytes as they are; line settings
 *                        and signals are accepted and go nowhere.
 *   rfc2217://HOST:PORT  telnet with the COM-PORT-OPTION: rate, data bits, parity, stop
 *                        bits, flow control, DTR, RTS and break go to the server's device
 *                        (SioBaud returns once the server has answered, or after 2 s);
 *                        its modem-state notifications are what SioCTS, SioDSR, SioRI and
 *                        SioDCD report, its line-state ones what SioStatus reports. A server
 *                        that does not accept the option within 3 s is refused (SioReset:
 *                        TAMREL_ERR_SYSTEM, EPROTONOSUPPORT).
 * HOST is a name, an IPv4 address or an IPv6 address in brackets ([::1]). The connection is
 * made within 5 s or refused with the system's error (ECONNREFUSED, ETIMEDOUT); a name that
 * does not resolve fails with ENXIO. A connection the far end closes or resets fails the
 * calls with ECONNRESET (or the system's error) once its last bytes have been read.
 * On every line a write waits at most 2 s for the far end to take bytes and returns the
 * count it could write by then; reads never wait.
 *
 * What COMn is (Windows): the system's own COM port, unless TAMREL_COMn names a serial server
 * (socket://HOST:PORT or rfc2217://HOST:PORT, as above, through Winsock; the system's error
 * codes are then Winsock's, WSAECONNREFUSED and the like). Descriptors are POSIX only.
 */
#ifndef TAMREL32_H
#define TAMREL32_H

#include <stdint.h>

#if defined(_WIN32)
#define TAMREL_CALL __stdcall
#else
#define TAMREL_CALL
#endif

/* The library's exports: its own code is built with hidden visibility, so only what is
 * marked with this leaves it. (A DLL exports what its .def file lists.) */
#if defined(__GNUC__) && !defined(_WIN32)
#define TAMREL_API __attribute__((visibility("default")))
#else
#define TAMREL_API
#endif

/* Result codes. */
#define TAMREL_OK 0
#define TAMREL_ERR_BAD_PORT (-1)     /* index outside 0..8 */
#define TAMREL_ERR_ALREADY_OPEN (-2) /* SioReset on an open port */
#define TAMREL_ERR_NOT_OPEN (-3)
#define TAMREL_ERR_MEMORY (-4)
#define TAMREL_ERR_DEFAULT (-5)
#define TAMREL_ERR_HARDWARE (-6)
#define TAMREL_ERR_BYTE_SIZE (-7)
#define TAMREL_ERR_BAUD_RATE (-8)
#define TAMREL_NO_DATA (-100)     /* SioGetc: nothing waiting; SioDTR/SioRTS: bad letter */
#define TAMREL_ERR_RANGE (-101)   /* SioBrkSig: bad letter */
#define TAMREL_ERR_TIMEOUT (-102) /* SioPutc, SioPuts: the line took nothing in time */
#define TAMREL_ERR_SYSTEM (-103)  /* a system call failed: see SioWinError() */
#define TAMREL_LIST_CUT (-104)    /* SioListPorts: more than 64 ports; the first 64 listed */

#ifdef __cplusplus
extern "C" {
#endif

/* Opening and closing; calls without a port. */
TAMREL_API int32_t TAMREL_CALL SioReset(int32_t port, int32_t inQueue, int32_t outQueue);
TAMREL_API int32_t TAMREL_CALL SioDone(int32_t port);
TAMREL_API int32_t TAMREL_CALL SioWinError(void);
TAMREL_API int32_t TAMREL_CALL SioInfo(int32_t letter);
TAMREL_API int32_t TAMREL_CALL SioDebug(int32_t value);

/* Byte transfer and queues. Reads never wait. A write waits at most 250 ms for a line that
 * takes nothing (the far end holds it with XOFF or CTS, or reads nothing) and returns what
 * went by then: SioPutc 0 when the byte went, TAMREL_ERR_TIMEOUT when it did not; SioPuts
 * the count of bytes that went (fewer than count when the line stalled), TAMREL_ERR_TIMEOUT
 * when none did. */
TAMREL_API int32_t TAMREL_CALL SioPutc(int32_t port, int32_t byte);
TAMREL_API int32_t TAMREL_CALL SioPuts(int32_t port, const char* buffer, int32_t count);
TAMREL_API int32_t TAMREL_CALL SioGetc(int32_t port);
TAMREL_API int32_t TAMREL_CALL SioGets(int32_t port, char* buffer, int32_t count);
TAMREL_API int32_t TAMREL_CALL SioUnGetc(int32_t port, int32_t byte);
TAMREL_API int32_t TAMREL_CALL SioRxClear(int32_t port);
TAMREL_API int32_t TAMREL_CALL SioTxClear(int32_t port);
TAMREL_API int32_t TAMREL_CALL SioRxQue(int32_t port);
TAMREL_API int32_t TAMREL_CALL SioTxQue(int32_t port);
TAMREL_API int32_t TAMREL_CALL SioStatus(int32_t port, int32_t mask);
/* Waits until a byte can be read or the microseconds have passed, whichever comes first:
 * 1 when a byte is waiting (a pushed-back one included), 0 when none came in time,
 * TAMREL_ERR_SYSTEM when the wait failed. A signal may end the wait early. The other
 * calls never wait; this one lets a program sleep until its peer answers instead of
 * polling SioGetc. On Windows the wait goes in steps of the system's timer. */
TAMREL_API int32_t TAMREL_CALL SioWaitRx(int32_t port, int32_t microseconds);

/* SioWaitRx over a set of ports (up to nine, each open): waits until a byte can be read from
 * any of them or the microseconds have passed. Returns the number of the first port in the
 * array with a byte waiting, TAMREL_NO_DATA when none came in time, TAMREL_ERR_BAD_PORT for
 * an empty or oversized set, the port's code for one not open, TAMREL_ERR_SYSTEM when a wait
 * failed. The wait goes on the first port in slices of a millisecond, with a look at every
 * port between them: a byte on another port is noticed within about a millisecond. */
TAMREL_API int32_t TAMREL_CALL SioWaitAny(const int32_t* ports, int32_t count,
                                          int32_t microseconds);

/* Line settings and modem signals. */
TAMREL_API int32_t TAMREL_CALL SioBaud(int32_t port, int32_t rateCode);
TAMREL_API int32_t TAMREL_CALL SioParms(int32_t port, int32_t parity, int32_t stopBits,
                                        int32_t dataBits);
TAMREL_API int32_t TAMREL_CALL SioFlow(int32_t port, int32_t letter);
TAMREL_API int32_t TAMREL_CALL SioDTR(int32_t port, int32_t letter);
TAMREL_API int32_t TAMREL_CALL SioRTS(int32_t port, int32_t letter);
TAMREL_API int32_t TAMREL_CALL SioBrkSig(int32_t port, int32_t letter);
TAMREL_API int32_t TAMREL_CALL SioCTS(int32_t port);
TAMREL_API int32_t TAMREL_CALL SioDSR(int32_t port);
TAMREL_API int32_t TAMREL_CALL SioRI(int32_t port);
TAMREL_API int32_t TAMREL_CALL SioDCD(int32_t port);

/* The machine's serial ports as text, NUL-terminated: one line per port, in the order of
 * their names (ttyS2 before ttyS10), each line eight fields separated by tabs and ended by
 * a newline:
 *   device  port  bus  vendor  productId  manufacturer  product  serialNumber
 * device: the path to open (/dev/ttyUSB0); on Windows the port's name (COM3).
 * port: COM1 to COM9 when SioReset(n-1) opens this device (on Linux through TAMREL_COMn or
 *   the /dev/ttyS<n-1> default), else empty.
 * bus: where the port sits (usb, pci, pnp, platform, ...); on Windows the system's device
 *   name (\Device\Serial0).
 * vendor, productId: a USB adapter's ids, four lower-case hex digits; manufacturer, product,
 *   serialNumber: its strings. Empty when unknown. Control characters become spaces.
 * Returns the number of ports; TAMREL_LIST_CUT when the machine has more than 64 (the buffer
 * then holds the first 64 in order, a line each); TAMREL_ERR_RANGE when the buffer cannot
 * hold the whole text
 * and its NUL (the buffer then holds ""; try a larger one); TAMREL_ERR_SYSTEM when the list
 * cannot be read (SioWinError() has the system's error).
 * Linux: the /sys/class/tty entries with a device behind them, less the 8250 slots without a
 * UART; pseudo-terminals are not listed. TAMREL_SYSFS_ROOT names another root than /sys.
 * Windows: the registry's HKLM\HARDWARE\DEVICEMAP\SERIALCOMM. */
TAMREL_API int32_t TAMREL_CALL SioListPorts(char* buffer, int32_t size);

#ifdef __cplusplus
}
#endif

#endif /* TAMREL32_H */
