/* The libraries' functions, looked up at run time so that one program can load either
 * build and can see a load fail. The 16-bit driver's functions take and return 16-bit
 * integers; adapters widen them, so the checks are written once. */
#ifndef WINTEST_API_H
#define WINTEST_API_H

#include <stdint.h>
#include <windows.h>

typedef struct {
  int32_t(__stdcall* Reset)(int32_t, int32_t, int32_t);
  int32_t(__stdcall* Done)(int32_t);
  int32_t(__stdcall* WinError)(void);
  int32_t(__stdcall* Getc)(int32_t);
  int32_t(__stdcall* Gets)(int32_t, char*, int32_t);
  int32_t(__stdcall* Putc)(int32_t, int32_t);
  int32_t(__stdcall* Puts)(int32_t, const char*, int32_t);
  int32_t(__stdcall* UnGetc)(int32_t, int32_t);
  int32_t(__stdcall* RxClear)(int32_t);
  int32_t(__stdcall* RxQue)(int32_t);
  int32_t(__stdcall* WaitRx)(int32_t, int32_t);
} SerialApi;

typedef struct {
  int32_t (*Abort)(int32_t);
  int32_t (*Acquire)(int32_t);
  int32_t (*Debug)(int32_t);
  int32_t (*Driver)(int32_t);
  int32_t (*GetMessage)(char*, int32_t);
  int32_t (*GetParameter)(int32_t, int32_t);
  int32_t (*Release)(int32_t);
  int32_t (*StartTx)(int32_t, const char*, int32_t, int32_t);
  int32_t (*StartRx)(int32_t, const char*, int32_t, int32_t);
} DriverApi;

/* Both return 0 when the DLL or one of its functions cannot be found. */
int LoadSerial(const char* dll, SerialApi* api);
/* A name containing "16" is taken as the 16-bit build with upper-case names. */
int LoadDriver(const char* dll, DriverApi* api);

#endif
