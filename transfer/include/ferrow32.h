/* ferrow32: polled XMODEM / XMODEM-1K / YMODEM / ZMODEM file transfer over a tamrel32 port.
 *
 * Typical use: SioReset(port, ...); tqAcquire(port); tqStartTx(...) or tqStartRx(...);
 * call tqDriver(port) until it returns 0, reading tqGetMessage and tqGetParameter in
 * between; tqGetParameter(port, 0) is 0 on success or the negative error code;
 * tqRelease(port); SioDone(port). ferrow_errors.h gives the texts of the result codes.
 */
#ifndef FERROW32_H
#define FERROW32_H

#include <stdint.h>

#include "ferrow_codes.h"
#include "ferrow_version.h"

#if defined(_WIN32)
#define FERROW_CALL __stdcall
#else
#define FERROW_CALL
#endif

/* The library's exports: its own code is built with hidden visibility, so only what is
 * marked with this leaves it. (A DLL exports what its .def file lists.) */
#if defined(__GNUC__) && !defined(_WIN32)
#define FERROW_API __attribute__((visibility("default")))
#else
#define FERROW_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Handshake characters for tqStartRx: the receiver's choice of check mode. */
#define TQ_NCG_CHECKSUM 21 /* NAK: 8-bit checksum */
#define TQ_NCG_CRC 'C'     /* CRC-16 with ACK/NAK per packet */
#define TQ_NCG_STREAM 'G'  /* CRC-16, no per-packet acknowledgement */

/* Selectors of tqGetParameter. */
#define TQ_LAST_ERROR 0
#define TQ_ERROR_STATE 1
#define TQ_PACKET_NUMBER 2
#define TQ_STATE 3
#define TQ_FILE_SIZE 4
#define TQ_NAK_COUNT 5
#define TQ_RESERVED 6
#define TQ_LAST_BYTE_RECEIVED 7
#define TQ_LAST_PUT_RESULT 8
#define TQ_BYTES_RECEIVED 9
#define TQ_BYTES_SENT 10
#define TQ_DRIVER_CALLS 11
#define TQ_FILES_DONE 12 /* files of this send whose EOT was acknowledged so far */
/* Progress of the current file, counted by the driver in every protocol and direction. */
#define TQ_FILE_BYTES 13   /* its bytes done: sent and answered, or received and written */
#define TQ_FILE_TOTAL 14   /* its size when known (a YMODEM header's, the file sent), else 0 */
#define TQ_PHASE 15        /* one of TQ_PHASE_*: */
#define TQ_PHASE_NONE 0    /* no transfer runs (before the start, after the end) */
#define TQ_PHASE_WAITING 1 /* for the far end to begin: its handshake, a file's first packet */
#define TQ_PHASE_DATA 2    /* a file's header or data moves */
#define TQ_PHASE_ENDING 3  /* the sender's EOT, or the empty header that ends a batch */

FERROW_API int32_t FERROW_CALL tqAbort(int32_t port);
FERROW_API int32_t FERROW_CALL tqAcquire(int32_t port);
FERROW_API int32_t FERROW_CALL tqDebug(int32_t level);
FERROW_API int32_t FERROW_CALL tqDriver(int32_t port);
FERROW_API int32_t FERROW_CALL tqGetMessage(char* buffer, int32_t size);
FERROW_API int32_t FERROW_CALL tqGetParameter(int32_t port, int32_t selector);
FERROW_API int32_t FERROW_CALL tqRelease(int32_t port);
FERROW_API int32_t FERROW_CALL tqStartTx(int32_t port, const char* fileName, int32_t oneKflag,
                                         int32_t batchFlag);
FERROW_API int32_t FERROW_CALL tqStartRx(int32_t port, const char* fileName, int32_t ncgChar,
                                         int32_t batchFlag);

/* Several files in one YMODEM batch: while a batch send (tqStartTx with BatchFlag) runs on
 * the acquired port, hands the sender the next file. The sender sends it (header, data, EOT)
 * after the current file's EOT instead of the header that ends the batch; the batch ends
 * after the last file handed over in time. One name waits at a time:
 *   0       taken;
 *   -301    TQ_ERR_ALREADY_ACTIVE: a name is already waiting; try again on a later turn of
 *           the tqDriver loop;
 *   -302    TQ_ERR_CANNOT_OPEN_FILE: the name is empty or longer than 63 characters;
 *   -315    TQ_ERR_PORT_NOT_ACTIVE: another port, no batch send running, or its end begun.
 * tqGetParameter(port, TQ_FILES_DONE) counts the files done, so it tells which one runs.
 * A file that cannot be opened when its turn comes stops the batch with -302. */
FERROW_API int32_t FERROW_CALL tqNextFile(int32_t port, const char* fileName);

/* How many times the sender sends one packet before it gives up (export 12 on Windows).
 * A packet goes again after a NAK and after a reply wait of 10 s without an answer; once
 * it has gone `sends` times, the next NAK stops the transfer with -311
 * (TQ_ERR_RETRY_LIMIT) and the next silent wait with -313 (TQ_ERR_TIMED_OUT).
 *   sends 1 to 100  taken, for every packet sent from then on (of this transfer too);
 *   sends 0         nothing changes;
 * returns the count in force, or -1 (nothing changes) for a count outside 0..100.
 * The library starts with 4; the ferrow program uses 10. With more than 4, a 1 KiB packet
 * NAKed three times goes on as eight 128-byte packets with the next numbers, each with
 * tries of its own (a noisy line carries small packets far more often whole), and a byte in
 * reply to a packet that is neither ACK nor NAK sends it again instead of stopping with
 * -310 at once (-310 once the tries are spent on such bytes). The setting
 * belongs to the library, not to a port: tqAcquire and tqRelease leave it as it is. EOTs have
 * their own count (ten, one second apart). */
FERROW_API int32_t FERROW_CALL tqSetRetries(int32_t sends);

/* Options of the ZMODEM start functions, or-ed together. */
#define TQ_Z_WINDOW_MASK 0x00FF /* receive: the buffer (KiB) announced in ZRINIT; 0: stream */
#define TQ_Z_ESCAPE_ALL 0x0100  /* escape every control character both ways */
#define TQ_Z_RESUME 0x0200      /* continue a file of which part is held */

/* ZMODEM receive (export 13 on Windows): answers a ZMODEM sender (sz, or tqStartZTx on the
 * far end) and stores every file it sends in the session's directory (tqDirectory; the
 * current one by default) under the last part of
 * its name (directory parts and drive prefixes dropped). A name that leaves nothing, "." or
 * "..", or that holds a control character is refused with ZSKIP, as are compressed,
 * encrypted, sparse and 2 GiB files; the session goes on with the next file. The
 * modification time the sender gives is set. tqDriver, tqGetParameter, tqGetMessage and
 * tqAbort work as for tqStartRx; tqAbort sends the ZMODEM cancel. TQ_FILES_DONE counts the
 * files complete, TQ_FILE_SIZE is the current file's announced length, TQ_NAK_COUNT the
 * damaged frames asked for again. Returns 1, or TQ_ERR_PORT_NOT_ACTIVE. Ends with 0 after
 * the sender's ZFIN; TQ_ERR_FILE_INCOMPLETE when the session ended inside a file;
 * TQ_ERR_CANCELLED for the sender's cancel; TQ_ERR_TIMED_OUT when the sender stays silent
 * (ten waits of 10 s). States are 500 to 506. ferrow16 has no ZMODEM.
 * options, or-ed together: TQ_Z_WINDOW_MASK (the buffer announced), TQ_Z_ESCAPE_ALL, and
 *   TQ_Z_RESUME       continue a file of which a part is held: the part of NAME kept last
 *                     (of NAME.partial and NAME.partial.1, .2, ...: the newest by
 *                     modification time, of two alike the higher number), or else NAME
 *                     itself when it is shorter than the sender announces, looked for in
 *                     the directory tqZResumeFrom gave (the current one by default). The
 *                     receiver asks the sender for the CRC-32 of that many bytes (ZCRC) and
 *                     compares it with the held part's own; only when they agree is the part
 *                     moved into the session's directory as NAME (never replacing a file
 *                     there) and the data asked for from its exact length. When they differ,
 *                     the sender does not answer, or the part cannot be moved, the file comes
 *                     from its start and the held part stays as it is. A line in the
 *                     messages names the part checked, "ZMODEM: held part SUFFIX: NAME"
 *                     (SUFFIX: ".partial", ".partial.2", ..., or "itself"), and one line
 *                     says what became of it: "ZMODEM: resumed at N: NAME" or "ZMODEM: not
 *                     resumed, WHY: NAME". */
FERROW_API int32_t FERROW_CALL tqStartZRx(int32_t port, int32_t options);

/* Where a ZMODEM receive with TQ_Z_RESUME looks for held parts (export 29 on Windows): a
 * directory, relative to the session's directory (tqDirectory; else the current one) or
 * absolute; NULL or "" is the session's directory.
 * Set on the acquired port before tqStartZRx; kept until the next tqAcquire. A name the
 * sender gives only ever selects a file in that directory (its directory parts are dropped).
 * Returns 0, TQ_ERR_PORT_NOT_ACTIVE, or TQ_ERR_CANNOT_OPEN_FILE when directory is 512
 * bytes or longer. */
FERROW_API int32_t FERROW_CALL tqZResumeFrom(int32_t port, const char* directory);

/* ZMODEM send (export 14 on Windows): starts a session that sends fileName, then every file
 * tqNextFile hands over while it runs (each is taken until the last file's end is confirmed);
 * tqDriver, tqGetParameter, tqGetMessage and tqAbort work as for tqStartTx. Returns 1, or
 * TQ_ERR_PORT_NOT_ACTIVE. The receiver is started at a shell on the far end by "rz\r".
 * options, or-ed together:
 *   TQ_Z_WINDOW_MASK  the low 8 bits: at most this many KiB sent and not yet acknowledged
 *                     (ZCRCQ/ZACK), for a line without flow control or that buffers much;
 *                     0: as the receiver's ZRINIT asks (its buffer size, full duplex);
 *   TQ_Z_ESCAPE_ALL   escape every control character both ways (ZSINIT with TESCCTL), for
 *                     a link that eats or changes them;
 *   TQ_Z_RESUME       ask the receiver to continue a file it holds part of (ZCRESUM).
 * The session ends with 0 when every file was sent or skipped by the receiver (a skip is
 * one "ZMODEM: the receiver skipped" line in the messages and counts in TQ_FILES_DONE).
 * States are 600 to 613. ferrow16 has no ZMODEM. */
FERROW_API int32_t FERROW_CALL tqStartZTx(int32_t port, const char* fileName, int32_t options);

/* Many ports at once: the port family (exports 15 to 28, 30 and 31 on Windows).
 * The functions above drive one transfer per process (one tqAcquire at a time; on Windows one
 * per machine). The tqPort* functions give each port, 0 (COM1) to 8 (COM9), a driver record
 * of its own, so that one program runs up to nine transfers at once from one loop. The port
 * is the handle: each function works on that port's record only, and a failure on one port
 * (a dropped line, a silent far end) changes nothing on the others.
 *
 *   tqPortClaim(port)         0; -316 out of range; -301 claimed already (here, or by
 *                             tqAcquire: the classic functions and the family never share a
 *                             port). The port is opened with SioReset first, as for tqAcquire.
 *   tqPortRelease(port)       0; closes a file of a transfer still running.
 *   tqPortStartTx, tqPortStartRx, tqPortStartZTx, tqPortStartZRx, tqPortNextFile,
 *   tqPortGetParameter, tqPortAbort
 *                             as tqStartTx ... tqAbort, with the same arguments and codes.
 *   tqPortSetRetries(port, sends), tqPortDebug(port, level), tqPortZResumeFrom(port, dir)
 *                             as tqSetRetries, tqDebug and tqZResumeFrom, for that port's
 *                             record (tqPortZResumeFrom: export 30).
 *   tqPortGetMessage(port, buffer, size)
 *                             as tqGetMessage, from the port's own ring (readable after its
 *                             release too).
 *   tqPortDriver(port)        as tqDriver: 1 while the transfer runs, 0 once it has ended
 *                             (then TQ_LAST_ERROR tells how). It never waits: a read takes
 *                             what has arrived, a pause is not slept, and every time-out is
 *                             time elapsed since its start, so it passes at the first call
 *                             after its limit however the calls are spaced.
 *   tqPortWaitTime(port)      after a tqPortDriver call: the milliseconds (at most 275) the
 *                             caller may wait for input on the port before calling it again;
 *                             0 when the transfer has more to do at once (or has ended).
 * Every function but tqPortClaim answers -315 for a port not claimed (or out of range).
 *
 * The loop: claim and start each port; then call tqPortDriver on every port still running,
 * take the least tqPortWaitTime of them, and wait up to that long for input on any of the
 * ports (SioWaitAny in tamrel32.h); again until every port's tqPortDriver returned 0.
 * A serial write still waits for the line as in tqDriver (a line that takes nothing for 1 s
 * has failed). */
FERROW_API int32_t FERROW_CALL tqPortClaim(int32_t port);
FERROW_API int32_t FERROW_CALL tqPortRelease(int32_t port);
FERROW_API int32_t FERROW_CALL tqPortStartTx(int32_t port, const char* fileName, int32_t oneKflag,
                                             int32_t batchFlag);
FERROW_API int32_t FERROW_CALL tqPortStartRx(int32_t port, const char* fileName, int32_t ncgChar,
                                             int32_t batchFlag);
FERROW_API int32_t FERROW_CALL tqPortStartZTx(int32_t port, const char* fileName, int32_t options);
FERROW_API int32_t FERROW_CALL tqPortStartZRx(int32_t port, int32_t options);
FERROW_API int32_t FERROW_CALL tqPortDriver(int32_t port);
FERROW_API int32_t FERROW_CALL tqPortWaitTime(int32_t port);
FERROW_API int32_t FERROW_CALL tqPortGetParameter(int32_t port, int32_t selector);
FERROW_API int32_t FERROW_CALL tqPortGetMessage(int32_t port, char* buffer, int32_t size);
FERROW_API int32_t FERROW_CALL tqPortAbort(int32_t port);
FERROW_API int32_t FERROW_CALL tqPortNextFile(int32_t port, const char* fileName);
FERROW_API int32_t FERROW_CALL tqPortSetRetries(int32_t port, int32_t sends);
FERROW_API int32_t FERROW_CALL tqPortDebug(int32_t port, int32_t level);
FERROW_API int32_t FERROW_CALL tqPortZResumeFrom(int32_t port, const char* directory);

/* The directory of a port's transfers (export 31 on Windows), so that transfers in one process
 * each have their own without the process's current directory changing: the file names the
 * start functions and tqPortNextFile are given, and the names a batch or ZMODEM receive
 * creates, are opened relative to it (an absolute name stays as it is), and so are the held
 * parts of a ZMODEM resume (tqPortZResumeFrom) and their moves into place. The directory is
 * opened when it is set (on POSIX systems held as a descriptor, files opened with openat; on
 * Windows held open so it can be neither removed nor renamed, names joined to its full path)
 * and let go at tqPortRelease. path NULL or "": the current directory again (the default after
 * tqPortClaim).
 *   0       set;
 *   -301    TQ_ERR_ALREADY_ACTIVE: a transfer runs on the port (set it before the start);
 *   -302    TQ_ERR_CANNOT_OPEN_FILE: path is no directory that can be opened (the one set
 *           before stays);
 *   -315    TQ_ERR_PORT_NOT_ACTIVE: the port is not claimed. */
FERROW_API int32_t FERROW_CALL tqPortDirectory(int32_t port, const char* path);

/* The same for the port acquired by tqAcquire (export 32 on Windows); -315 for another port.
 * tqRelease lets the directory go. */
FERROW_API int32_t FERROW_CALL tqDirectory(int32_t port, const char* path);

#ifdef __cplusplus
}
#endif

#endif /* FERROW32_H */
