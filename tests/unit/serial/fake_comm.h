// A scriptable fake serial device behind the communications seam. It records every call with
// its arguments, fails any call (or the n-th call of one operation) with a chosen error code,
// and reports chosen line errors, modem signals and queue counts.
#ifndef TAMREL_TESTS_UNIT_SERIAL_FAKE_COMM_H
#define TAMREL_TESTS_UNIT_SERIAL_FAKE_COMM_H

#include <deque>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "comm.h"

namespace fake {

using tamrel::comm::CommTimeouts;
using tamrel::comm::Dcb;
using tamrel::comm::Handle;

enum class Op {
  CreateFileA,
  CloseHandle,
  GetCommState,
  SetCommState,
  GetCommTimeouts,
  SetCommTimeouts,
  SetupComm,
  EscapeCommFunction,
  ClearCommError,
  SetCommMask,
  ReadFile,
  WriteFile,
  PurgeComm,
  SetCommBreak,
  ClearCommBreak,
  GetCommModemStatus,
  WaitCommInput,
};
const char* NameOf(Op op);

struct Call {
  Op op;
  Handle handle = tamrel::comm::kInvalidHandle;
  std::string name;            // CreateFileA: the device name
  std::vector<uint32_t> args;  // the numeric arguments, in order
  Dcb block = {};              // GetCommState/SetCommState: the block as passed in
  CommTimeouts timeouts = {};  // SetCommTimeouts: the record as passed in
  std::vector<uint8_t> bytes;  // WriteFile: the bytes passed
  bool failed = false;
};

// Windows' codes, as a real backend would report them.
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorGenFailure = 31;
constexpr uint32_t kErrorInvalidParameter = 87;

struct Device {
  std::vector<Call> calls;
  std::deque<uint8_t> input;    // bytes that have arrived, read by ReadFile
  std::vector<uint8_t> output;  // every byte WriteFile took
  Dcb state = {};               // the device's settings: GetCommState reports, SetCommState keeps
  CommTimeouts timeouts = {};   // the device's time-outs
  uint32_t lineErrors = 0;      // pending flags; reported and cleared by ClearCommError
  uint32_t modemStatus = 0;     // reported by GetCommModemStatus
  uint32_t outQueue = 0;        // cbOutQue
  std::optional<uint32_t> reportedInQueue;  // cbInQue when it should differ from input.size()
  uint32_t writeLimit = 0xFFFFFFFFu;        // most bytes one WriteFile takes
  std::set<Handle> open;
  Handle nextHandle = 100;
  uint32_t lastError = 0;
};

Device& device();
void Reset();

// Makes the nth call of op from now fail with error (nth 0: every call from now on).
void FailCall(Op op, uint32_t error, int nth = 0);

std::vector<Op> Ops();             // the operations called, in order
std::vector<Call> CallsOf(Op op);  // the calls of one operation
void ClearLog();                   // forget the calls made so far

}  // namespace fake

#endif  // TAMREL_TESTS_UNIT_SERIAL_FAKE_COMM_H
