/* Runs under Wine; the Linux side of the test holds the other end of the COM port and checks
 * what this program reports. Every result is printed as a "key=value" line on stdout; the
 * exit code is 0 unless the program could not get as far as reporting (then 2).
 *
 *   wintest serial <tamrel dll> <port>      bytes both ways, push-back and drain (see below)
 *   wintest unmapped <tamrel dll> <port>    opening a COM port that does not exist
 *   wintest load <dll>                      whether the DLL loads, and the error if not
 *   wintest claim <ferrow dll> hold <file>  claims the driver, waits until <file> exists
 *   wintest claim <ferrow dll> try          tries to claim the driver once
 *   wintest messages <ferrow dll>           a diagnostic line cut to 79 characters
 *   wintest retries <ferrow dll>            the sender's count of sends: asked, set, refused
 *   wintest send|recv <bits> <port> <file> <oneK or ncg> <batch>
 *                                           one transfer with ferrow<bits>.dll
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "wintest_api.h"

static int Fail(const char* what) {
  printf("error=%s (%lu)\n", what, (unsigned long)GetLastError());
  fflush(stdout);
  return 2;
}

static void Report(const char* key, long value) {
  printf("%s=%ld\n", key, value);
  fflush(stdout);
}

/* Polls SioGetc until count bytes have arrived or timeoutMs has passed. */
static int ReceiveBytes(const SerialApi* sio, int32_t port, unsigned char* bytes, int count,
                        DWORD timeoutMs) {
  DWORD start = GetTickCount();
  int got = 0;
  while (got < count && GetTickCount() - start < timeoutMs) {
    int32_t c = sio->Getc(port);
    if (c >= 0) {
      bytes[got++] = (unsigned char)c;
    } else if (c == -100) {
      Sleep(1);
    } else {
      Report("getc_error", c);
      break;
    }
  }
  return got;
}

static void ReportHex(const char* key, const unsigned char* bytes, int count) {
  printf("%s=", key);
  for (int i = 0; i < count; ++i) printf("%02x", bytes[i]);
  printf("\n");
  fflush(stdout);
}

/* The conversation with the Linux side:
 *   we send the 256 byte values 0..255; it answers with 256 bytes, which we report;
 *   we try the push-back; we send 'Q' and it sends 3 more bytes, which we drain. */
static int SerialCheck(const char* dll, int32_t port) {
  SerialApi sio;
  if (!LoadSerial(dll, &sio)) return Fail("cannot load the serial library");
  Report("reset", sio.Reset(port, 1024, 1024));
  Report("getc_idle", sio.Getc(port));
  DWORD waitStart = GetTickCount();
  Report("waitrx_idle", sio.WaitRx(port, 60000));
  Report("waitrx_idle_ms", (long)(GetTickCount() - waitStart));
  char idle[16];
  Report("gets_idle", sio.Gets(port, idle, sizeof idle));

  char all[256];
  for (int i = 0; i < 256; ++i) all[i] = (char)i;
  Report("puts", sio.Puts(port, all, 256));

  unsigned char answer[256];
  int got = ReceiveBytes(&sio, port, answer, 256, 10000);
  ReportHex("received", answer, got);

  Report("ungetc", sio.UnGetc(port, 200));
  Report("getc_pushed", sio.Getc(port));
  sio.UnGetc(port, 321);
  Report("getc_pushed_low8", sio.Getc(port));
  sio.UnGetc(port, 1);
  sio.UnGetc(port, 2);
  Report("getc_second_push", sio.Getc(port));
  Report("getc_after_push", sio.Getc(port));
  sio.UnGetc(port, 0);
  Report("getc_zero_push", sio.Getc(port));

  Report("putc", sio.Putc(port, 'Q' + 256));
  DWORD start = GetTickCount();
  int32_t waiting = 0;
  while ((waiting = sio.RxQue(port)) < 3 && GetTickCount() - start < 10000) Sleep(5);
  Report("rxque", waiting);
  waitStart = GetTickCount();
  Report("waitrx_waiting", sio.WaitRx(port, 5000000));
  Report("waitrx_waiting_ms", (long)(GetTickCount() - waitStart));
  sio.UnGetc(port, 65);
  char one[1];
  Report("gets_pushed", sio.Gets(port, one, 1));
  Report("gets_pushed_byte", (unsigned char)one[0]);
  sio.UnGetc(port, 66);
  Report("rxclear", sio.RxClear(port));
  Report("getc_after_clear", sio.Getc(port));
  Report("rxque_after_clear", sio.RxQue(port));
  Report("done", sio.Done(port));
  Report("getc_after_done", sio.Getc(port));
  return 0;
}

static int UnmappedCheck(const char* dll, int32_t port) {
  SerialApi sio;
  if (!LoadSerial(dll, &sio)) return Fail("cannot load the serial library");
  Report("reset", sio.Reset(port, 1024, 1024));
  Report("win_error", sio.WinError());
  Report("getc", sio.Getc(port));
  Report("done", sio.Done(port));
  return 0;
}

static int LoadCheck(const char* dll) {
  HMODULE module = LoadLibraryA(dll);
  Report("loaded", module != NULL);
  Report("load_error", module != NULL ? 0 : (long)GetLastError());
  return 0;
}

static int ClaimCheck(const char* dll, const char* mode, const char* flagFile) {
  DriverApi tq;
  if (!LoadDriver(dll, &tq)) return Fail("cannot load the driver");
  Report("acquire", tq.Acquire(0));
  if (strcmp(mode, "hold") == 0) {
    DWORD start = GetTickCount();
    while (GetFileAttributesA(flagFile) == INVALID_FILE_ATTRIBUTES &&
           GetTickCount() - start < 30000) {
      Sleep(10);
    }
    Report("release", tq.Release(0));
  }
  return 0;
}

static int MessagesCheck(const char* dll) {
  DriverApi tq;
  if (!LoadDriver(dll, &tq)) return Fail("cannot load the driver");
  Report("acquire", tq.Acquire(3));
  Report("debug", tq.Debug(1));
  Report("start", tq.StartTx(3, "a-name-long-enough-to-push-the-line-past-its-slot.bin", 0, 1));
  char line[128];
  memset(line, 'x', sizeof line);
  Report("message", tq.GetMessage(line, sizeof line));
  printf("text=%s\n", line);
  Report("length", (long)strlen(line));
  Report("abort", tq.Abort(3));
  Report("release", tq.Release(3));
  return 0;
}

/* The setting is looked up by name and by its export number, which must be the same. */
static int RetriesCheck(const char* dll) {
  HMODULE m = LoadLibraryA(dll);
  if (m == NULL) return Fail("cannot load the driver");
  int narrow = strstr(dll, "16") != NULL;
  FARPROC byName = GetProcAddress(m, narrow ? "TQSETRETRIES" : "tqSetRetries");
  FARPROC byNumber = GetProcAddress(m, MAKEINTRESOURCEA(12));
  if (byName == NULL) return Fail("no retries setting");
  Report("same_as_number_12", byName == byNumber);
  if (narrow) {
    int16_t(__stdcall * set)(int16_t) = (int16_t(__stdcall*)(int16_t))byName;
    Report("asked", set(0));
    Report("set", set(10));
    Report("refused", set(101));
    Report("kept", set(0));
  } else {
    int32_t(__stdcall * set)(int32_t) = (int32_t(__stdcall*)(int32_t))byName;
    Report("asked", set(0));
    Report("set", set(10));
    Report("refused", set(101));
    Report("kept", set(0));
  }
  return 0;
}

/* One transfer; the application loop of the driver's documentation. */
static int Transfer(int send, const char* bits, int32_t port, const char* file, int32_t option,
                    int32_t batch) {
  char serialDll[32], driverDll[32];
  snprintf(serialDll, sizeof serialDll, "tamrel%s.dll", bits);
  snprintf(driverDll, sizeof driverDll, "ferrow%s.dll", bits);
  SerialApi sio;
  DriverApi tq;
  if (!LoadSerial(serialDll, &sio)) return Fail("cannot load the serial library");
  if (!LoadDriver(driverDll, &tq)) return Fail("cannot load the driver");

  Report("reset", sio.Reset(port, 4096, 4096));
  Report("acquire", tq.Acquire(port));
  tq.Debug(1);
  Report("start",
         send ? tq.StartTx(port, file, option, batch) : tq.StartRx(port, file, option, batch));
  DWORD start = GetTickCount();
  char line[80];
  int32_t running = 1;
  while (running == 1 && GetTickCount() - start < 90000) {
    running = tq.Driver(port);
    while (tq.GetMessage(line, sizeof line) == 1) printf("line=%s\n", line);
  }
  Report("running", running);
  Report("result", tq.GetParameter(port, 0));
  Report("error_state", tq.GetParameter(port, 1));
  Report("bytes_sent", tq.GetParameter(port, 10));
  Report("bytes_received", tq.GetParameter(port, 9));
  if (running == 1) tq.Abort(port);
  Report("release", tq.Release(port));
  Report("done", sio.Done(port));
  return 0;
}

int main(int argc, char** argv) {
  setvbuf(stdout, NULL, _IOLBF, 0);
  if (argc >= 4 && strcmp(argv[1], "serial") == 0) return SerialCheck(argv[2], atoi(argv[3]));
  if (argc >= 4 && strcmp(argv[1], "unmapped") == 0) return UnmappedCheck(argv[2], atoi(argv[3]));
  if (argc >= 3 && strcmp(argv[1], "load") == 0) return LoadCheck(argv[2]);
  if (argc >= 4 && strcmp(argv[1], "claim") == 0) {
    return ClaimCheck(argv[2], argv[3], argc >= 5 ? argv[4] : "");
  }
  if (argc >= 3 && strcmp(argv[1], "messages") == 0) return MessagesCheck(argv[2]);
  if (argc >= 3 && strcmp(argv[1], "retries") == 0) return RetriesCheck(argv[2]);
  if (argc >= 7 && (strcmp(argv[1], "send") == 0 || strcmp(argv[1], "recv") == 0)) {
    return Transfer(argv[1][0] == 's', argv[2], atoi(argv[3]), argv[4], atoi(argv[5]),
                    atoi(argv[6]));
  }
  fprintf(stderr, "usage: see the comment at the top of wintest.c\n");
  return 2;
}
