/*
 * Binds the serial library and the driver by name at run time. Serial entry points go straight
 * into the caller's SerialApi; driver entry points go into the static table d32 or d16, and the
 * caller's DriverApi receives adapters that call through that table. A load must succeed before an
 * adapter is called, and a second load of the same width redirects every DriverApi of that width
 * already handed out.
 */
#include "wintest_api.h"

#include <string.h>

/* Leaves the enclosing function with 0 at the first missing export; fields bound earlier stay set.
   The cast stores the address without checking its type, so each field's declaration must match
   the DLL's function. */
#define LOOK_UP(module, field, name)                        \
  do {                                                      \
    *(FARPROC*)&(field) = GetProcAddress((module), (name)); \
    if ((field) == NULL) return 0;                          \
  } while (0)

int LoadSerial(const char* dll, SerialApi* api) {
  /* The handle is not freed, because the addresses stored below are valid only while the module
     stays loaded. */
  HMODULE m = LoadLibraryA(dll);
  if (m == NULL) return 0;
  LOOK_UP(m, api->Reset, "SioReset");
  LOOK_UP(m, api->Done, "SioDone");
  LOOK_UP(m, api->WinError, "SioWinError");
  LOOK_UP(m, api->Getc, "SioGetc");
  LOOK_UP(m, api->Gets, "SioGets");
  LOOK_UP(m, api->Putc, "SioPutc");
  LOOK_UP(m, api->Puts, "SioPuts");
  LOOK_UP(m, api->UnGetc, "SioUnGetc");
  LOOK_UP(m, api->RxClear, "SioRxClear");
  LOOK_UP(m, api->RxQue, "SioRxQue");
  LOOK_UP(m, api->WaitRx, "SioWaitRx");
  return 1;
}

/* ferrow32: called as they are. */
static struct {
  int32_t(__stdcall* Abort)(int32_t);
  int32_t(__stdcall* Acquire)(int32_t);
  int32_t(__stdcall* Debug)(int32_t);
  int32_t(__stdcall* Driver)(int32_t);
  int32_t(__stdcall* GetMessage)(char*, int32_t);
  int32_t(__stdcall* GetParameter)(int32_t, int32_t);
  int32_t(__stdcall* Release)(int32_t);
  int32_t(__stdcall* StartTx)(int32_t, const char*, int32_t, int32_t);
  int32_t(__stdcall* StartRx)(int32_t, const char*, int32_t, int32_t);
} d32;

/* These wrappers are needed although the widths agree: DriverApi's pointers use the default
   calling convention, which differs from __stdcall on 32-bit x86. */
static int32_t Abort32(int32_t p) { return d32.Abort(p); }
static int32_t Acquire32(int32_t p) { return d32.Acquire(p); }
static int32_t Debug32(int32_t l) { return d32.Debug(l); }
static int32_t Driver32(int32_t p) { return d32.Driver(p); }
static int32_t GetMessage32(char* b, int32_t n) { return d32.GetMessage(b, n); }
static int32_t GetParameter32(int32_t p, int32_t s) { return d32.GetParameter(p, s); }
static int32_t Release32(int32_t p) { return d32.Release(p); }
static int32_t StartTx32(int32_t p, const char* f, int32_t a, int32_t b) {
  return d32.StartTx(p, f, a, b);
}
static int32_t StartRx32(int32_t p, const char* f, int32_t a, int32_t b) {
  return d32.StartRx(p, f, a, b);
}

/* ferrow16: 16-bit arguments and results (TQGETPARAMETER returns 32 bits). */
static struct {
  int16_t(__stdcall* Abort)(int16_t);
  int16_t(__stdcall* Acquire)(int16_t);
  int16_t(__stdcall* Debug)(int16_t);
  int16_t(__stdcall* Driver)(int16_t);
  int16_t(__stdcall* GetMessage)(char*, int16_t);
  /* The 32-bit result lets large byte counts through whole; as int16_t, 70001 would become 4465. */
  int32_t(__stdcall* GetParameter)(int16_t, int16_t);
  int16_t(__stdcall* Release)(int16_t);
  int16_t(__stdcall* StartTx)(int16_t, const char*, int16_t, int16_t);
  int16_t(__stdcall* StartRx)(int16_t, const char*, int16_t, int16_t);
} d16;

/* The casts keep the low 16 bits, so arguments must lie within -32768 to 32767. Results are
   sign-extended on return, so -1 stays -1. */
static int32_t Abort16(int32_t p) { return d16.Abort((int16_t)p); }
static int32_t Acquire16(int32_t p) { return d16.Acquire((int16_t)p); }
static int32_t Debug16(int32_t l) { return d16.Debug((int16_t)l); }
static int32_t Driver16(int32_t p) { return d16.Driver((int16_t)p); }
static int32_t GetMessage16(char* b, int32_t n) { return d16.GetMessage(b, (int16_t)n); }
static int32_t GetParameter16(int32_t p, int32_t s) {
  return d16.GetParameter((int16_t)p, (int16_t)s);
}
static int32_t Release16(int32_t p) { return d16.Release((int16_t)p); }
static int32_t StartTx16(int32_t p, const char* f, int32_t a, int32_t b) {
  return d16.StartTx((int16_t)p, f, (int16_t)a, (int16_t)b);
}
static int32_t StartRx16(int32_t p, const char* f, int32_t a, int32_t b) {
  return d16.StartRx((int16_t)p, f, (int16_t)a, (int16_t)b);
}

int LoadDriver(const char* dll, DriverApi* api) {
  HMODULE m = LoadLibraryA(dll);
  if (m == NULL) return 0;
  /* The whole string is searched, so a "16" in a directory name selects this branch too. */
  if (strstr(dll, "16") != NULL) {
    LOOK_UP(m, d16.Abort, "TQABORT");
    LOOK_UP(m, d16.Acquire, "TQACQUIRE");
    LOOK_UP(m, d16.Debug, "TQDEBUG");
    LOOK_UP(m, d16.Driver, "TQDRIVER");
    LOOK_UP(m, d16.GetMessage, "TQGETMESSAGE");
    LOOK_UP(m, d16.GetParameter, "TQGETPARAMETER");
    LOOK_UP(m, d16.Release, "TQRELEASE");
    LOOK_UP(m, d16.StartTx, "TQSTARTTX");
    LOOK_UP(m, d16.StartRx, "TQSTARTRX");
    /* The order must follow DriverApi's fields; several share a signature, so the compiler would
       not notice a swap. Filling *api last leaves it untouched when a look-up fails. */
    DriverApi a = {Abort16,        Acquire16, Debug16,   Driver16, GetMessage16,
                   GetParameter16, Release16, StartTx16, StartRx16};
    *api = a;
  } else {
    LOOK_UP(m, d32.Abort, "tqAbort");
    LOOK_UP(m, d32.Acquire, "tqAcquire");
    LOOK_UP(m, d32.Debug, "tqDebug");
    LOOK_UP(m, d32.Driver, "tqDriver");
    LOOK_UP(m, d32.GetMessage, "tqGetMessage");
    LOOK_UP(m, d32.GetParameter, "tqGetParameter");
    LOOK_UP(m, d32.Release, "tqRelease");
    LOOK_UP(m, d32.StartTx, "tqStartTx");
    LOOK_UP(m, d32.StartRx, "tqStartRx");
    DriverApi a = {Abort32,        Acquire32, Debug32,   Driver32, GetMessage32,
                   GetParameter32, Release32, StartTx32, StartRx32};
    *api = a;
  }
  return 1;
}
