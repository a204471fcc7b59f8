/* send_file: sends one file over a serial port, YMODEM batch with 1 KiB packets.
 *
 *   send_file PORT FILE
 *
 * PORT is 1 to 9 for COM1 to COM9. On Linux COMn is the device named by the environment
 * variable TAMREL_COMn, or /dev/ttyS<n-1> without it. FILE travels under the name given
 * here (at most 255 bytes), so run the program in the file's directory.
 *
 * The serial port library (tamrel32) owns the port; the transfer driver (ferrow32) runs the
 * protocol one step per tqDriver call, and the program reads progress in between.
 */
#define _POSIX_C_SOURCE 199309L
#include <ferrow32.h>
#include <stdio.h>
#include <stdlib.h>
#include <tamrel32.h>
#include <time.h>

static void sleep_ms(long ms) {
  struct timespec delay = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&delay, NULL);
}

/* Prints the driver's diagnostic lines: its ring holds only five of them. */
static void print_messages(void) {
  char line[81];
  while (tqGetMessage(line, sizeof line) == 1) {
    line[sizeof line - 1] = '\0';
    fprintf(stderr, "%s\n", line);
  }
}

int main(int argc, char** argv) {
  if (argc != 3 || atoi(argv[1]) < 1 || atoi(argv[1]) > 9) {
    fprintf(stderr, "usage: send_file PORT FILE   (PORT 1 to 9)\n");
    return 2;
  }
  int32_t port = atoi(argv[1]) - 1; /* COM1 is port 0 */
  const char* file = argv[2];

  /* Opens at 19200 bit/s, 8 data bits, no parity, 1 stop bit, no flow control. */
  int32_t rc = SioReset(port, 4096, 4096);
  if (rc < 0) {
    fprintf(stderr, "cannot open COM%d: error %d (system error %d)\n", (int)port + 1, (int)rc,
            (int)SioWinError());
    return 4;
  }
  SioBaud(port, 9); /* rate code 9: 115200 bit/s; codes above 9 are taken as the rate */

  rc = tqAcquire(port);
  if (rc < 0) {
    fprintf(stderr, "the transfer driver is busy: error %d\n", (int)rc);
    SioDone(port);
    return 4;
  }
  tqDebug(1); /* 1: start, progress and trouble lines */
  tqStartTx(port, file, 1 /* 1 KiB packets */, 1 /* YMODEM batch */);

  int32_t shown = -1;
  while (tqDriver(port) == 1) {
    print_messages();
    int32_t packet = tqGetParameter(port, TQ_PACKET_NUMBER);
    if (packet != shown && packet % 64 == 0) {
      fprintf(stderr, "packet %d, %d NAKs\n", (int)packet, (int)tqGetParameter(port, TQ_NAK_COUNT));
      shown = packet;
    }
  }
  print_messages();

  int32_t result = tqGetParameter(port, TQ_LAST_ERROR); /* 0 or the negative error code */
  if (result == 0) {
    printf("sent %s\n", file);
  } else {
    fprintf(stderr, "send failed: error %d in state %d\n", (int)result,
            (int)tqGetParameter(port, TQ_ERROR_STATE));
  }

  /* Let the output queue drain before closing, so the last bytes reach the line. */
  for (int i = 0; i < 300 && SioTxQue(port) > 0; ++i) sleep_ms(10);
  tqRelease(port);
  SioDone(port);
  return result == 0 ? 0 : 1;
}
