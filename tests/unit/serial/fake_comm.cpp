// The fake device: the communications seam linked into the unit tests.
#include "fake_comm.h"

#include <algorithm>

namespace fake {
namespace {

// One entry per FailCall. TakeScriptedFailure counts it down and drops it once it has fired,
// unless it is a lasting one.
struct FailureRule {
  Op op;
  uint32_t error;
  int remaining;  // calls of op still to pass before the failing one; -1: every call fails
};

// The single device behind every handle: two open ports share its input, output, settings and log.
Device the_device;
std::vector<FailureRule> rules;

// Whether a scripted failure hits this call of op; the error becomes the last error.
bool TakeScriptedFailure(Op op) {
  // Rules are tried in the order they were added. Each waiting rule for this op counts the call,
  // until one fires and ends the search; rules behind that one do not count it.
  for (auto it = rules.begin(); it != rules.end(); ++it) {
    if (it->op != op) continue;
    if (it->remaining < 0) {
      the_device.lastError = it->error;
      return true;
    }
    if (it->remaining == 0) {
      the_device.lastError = it->error;
      // Erasing invalidates the iterator, so the function has to return without going round the
      // loop again.
      rules.erase(it);
      return true;
    }
    // Reached only with a count above 0, so a countdown stops at 0 and cannot slip to -1, which
    // would make the failure permanent.
    --it->remaining;
  }
  return false;
}

// Records the call and tells whether it fails: scripted, or on a handle that is not open.
bool Record(Call call) {
  // Scripted failures come first: they count down even on a handle that is not open, and their
  // error wins over kErrorInvalidHandle. CreateFileA is exempt from the handle check because it
  // has no handle yet.
  bool fails = TakeScriptedFailure(call.op);
  if (!fails && call.op != Op::CreateFileA && !the_device.open.count(call.handle)) {
    fails = true;
    the_device.lastError = kErrorInvalidHandle;
  }
  call.failed = fails;
  // Failed calls are logged as well, with their failed mark set. The call is moved from here, so
  // nothing may read it afterwards.
  the_device.calls.push_back(std::move(call));
  return fails;
}

Call Make(Op op, Handle handle, std::vector<uint32_t> args = {}) {
  Call call;
  call.op = op;
  call.handle = handle;
  call.args = std::move(args);
  return call;
}

}  // namespace

// The names are indexed by the enum's value and must stay in the order of Op; a new operation
// needs its name at the same position.
const char* NameOf(Op op) {
  static const char* const names[] = {"CreateFileA",        "CloseHandle",        "GetCommState",
                                      "SetCommState",       "GetCommTimeouts",    "SetCommTimeouts",
                                      "SetupComm",          "EscapeCommFunction", "ClearCommError",
                                      "SetCommMask",        "ReadFile",           "WriteFile",
                                      "PurgeComm",          "SetCommBreak",       "ClearCommBreak",
                                      "GetCommModemStatus", "WaitCommInput"};
  return names[static_cast<int>(op)];
}

Device& device() { return the_device; }

// The rules have to go along with the device, or a failure that was scripted but never reached
// would strike in a later test.
void Reset() {
  the_device = Device{};
  rules.clear();
}

void FailCall(Op op, uint32_t error, int nth) {
  // The nth call fails after nth - 1 have passed: nth 1 stores 0 and hits the next call, nth 3
  // stores 2 and lets two through. An nth of 0 stores -1, the lasting failure.
  rules.push_back({op, error, nth == 0 ? -1 : nth - 1});
}

std::vector<Op> Ops() {
  std::vector<Op> ops;
  for (const Call& call : the_device.calls) ops.push_back(call.op);
  return ops;
}

std::vector<Call> CallsOf(Op op) {
  std::vector<Call> found;
  for (const Call& call : the_device.calls) {
    if (call.op == op) found.push_back(call);
  }
  return found;
}

// Forgets only the log. Input, settings, open handles and scripted failures stay, so a test can
// set the scene first and then check the calls of one step.
void ClearLog() { the_device.calls.clear(); }

}  // namespace fake

namespace tamrel {
namespace comm {

using fake::Call;
using fake::Make;
using fake::Op;
using fake::the_device;

Handle CreateFileA(const char* name, uint32_t access, uint32_t shareMode, uint32_t creation,
                   uint32_t flags) {
  Call call = Make(Op::CreateFileA, kInvalidHandle, {access, shareMode, creation, flags});
  call.name = name ? name : "(null)";
  if (fake::Record(std::move(call))) return kInvalidHandle;
  const Handle handle = the_device.nextHandle++;
  the_device.open.insert(handle);
  // Record logged the call before a handle existed, so the handle is filled in on the last entry.
  // A failed open keeps kInvalidHandle there.
  the_device.calls.back().handle = handle;
  return handle;
}

int32_t CloseHandle(Handle handle) {
  if (fake::Record(Make(Op::CloseHandle, handle))) return 0;
  // From here on, calls on this handle fail with kErrorInvalidHandle, a second close included.
  the_device.open.erase(handle);
  return 1;
}

int32_t GetCommState(Handle handle, Dcb* block) {
  Call call = Make(Op::GetCommState, handle);
  // Copied before the device's settings overwrite the block, so the log shows what the caller
  // passed in.
  call.block = *block;
  if (fake::Record(std::move(call))) return 0;
  // The length belongs to the caller's block and survives the copy of the device's state.
  const uint32_t length = block->DCBlength;
  *block = the_device.state;
  block->DCBlength = length;
  return 1;
}

int32_t SetCommState(Handle handle, Dcb* block) {
  Call call = Make(Op::SetCommState, handle);
  // The log holds the block even when the device refuses it, while the_device.state changes only
  // on success.
  call.block = *block;
  if (fake::Record(std::move(call))) return 0;
  the_device.state = *block;
  return 1;
}

int32_t GetCommTimeouts(Handle handle, CommTimeouts* timeouts) {
  if (fake::Record(Make(Op::GetCommTimeouts, handle))) return 0;
  *timeouts = the_device.timeouts;
  return 1;
}

int32_t SetCommTimeouts(Handle handle, CommTimeouts* timeouts) {
  Call call = Make(Op::SetCommTimeouts, handle);
  call.timeouts = *timeouts;
  if (fake::Record(std::move(call))) return 0;
  the_device.timeouts = *timeouts;
  return 1;
}

int32_t SetupComm(Handle handle, uint32_t inQueue, uint32_t outQueue) {
  return fake::Record(Make(Op::SetupComm, handle, {inQueue, outQueue})) ? 0 : 1;
}

int32_t EscapeCommFunction(Handle handle, uint32_t function) {
  return fake::Record(Make(Op::EscapeCommFunction, handle, {function})) ? 0 : 1;
}

int32_t ClearCommError(Handle handle, uint32_t* errors, ComStat* status) {
  // A failed query returns before anything is written: the caller's errors and status keep their
  // old contents, and the pending line errors stay pending.
  if (fake::Record(Make(Op::ClearCommError, handle))) return 0;
  if (errors) *errors = the_device.lineErrors;
  // Cleared even when the caller passes no errors pointer, so the flags are then lost.
  the_device.lineErrors = 0;
  if (status) {
    *status = ComStat{};
    status->cbInQue =
        the_device.reportedInQueue.value_or(static_cast<uint32_t>(the_device.input.size()));
    status->cbOutQue = the_device.outQueue;
  }
  return 1;
}

int32_t SetCommMask(Handle handle, uint32_t mask) {
  return fake::Record(Make(Op::SetCommMask, handle, {mask})) ? 0 : 1;
}

int32_t ReadFile(Handle handle, void* buffer, uint32_t count, uint32_t* countRead) {
  *countRead = 0;
  if (fake::Record(Make(Op::ReadFile, handle, {count}))) return 0;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  // Stops at whichever ends first, the count or the input. An empty input gives success with 0
  // bytes read, not a failure.
  while (*countRead < count && !the_device.input.empty()) {
    out[(*countRead)++] = the_device.input.front();
    the_device.input.pop_front();
  }
  return 1;
}

// As the backends that must ask first: the queue's count, then the read.
int32_t ReadWaiting(Handle handle, void* buffer, uint32_t count, uint32_t* countRead) {
  *countRead = 0;
  uint32_t errors = 0;
  ComStat status{};
  if (!ClearCommError(handle, &errors, &status)) return 0;
  // An empty queue is success with nothing read, and no ReadFile appears in the log.
  if (status.cbInQue == 0) return 1;
  return ReadFile(handle, buffer, status.cbInQue < count ? status.cbInQue : count, countRead);
}

int32_t WriteFile(Handle handle, const void* buffer, uint32_t count, uint32_t* countWritten) {
  *countWritten = 0;
  Call call = Make(Op::WriteFile, handle, {count});
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  // The log keeps the whole buffer, while output gets only what the limit lets through: five bytes
  // with a limit of 3 log five, add three to output and report 3.
  call.bytes.assign(in, in + count);
  if (fake::Record(std::move(call))) return 0;
  const uint32_t taken = std::min(count, the_device.writeLimit);
  the_device.output.insert(the_device.output.end(), in, in + taken);
  *countWritten = taken;
  return 1;
}

int32_t PurgeComm(Handle handle, uint32_t flags) {
  // Only logged: the fake's input and outQueue stay as they are.
  return fake::Record(Make(Op::PurgeComm, handle, {flags})) ? 0 : 1;
}

int32_t SetCommBreak(Handle handle) { return fake::Record(Make(Op::SetCommBreak, handle)) ? 0 : 1; }

int32_t ClearCommBreak(Handle handle) {
  return fake::Record(Make(Op::ClearCommBreak, handle)) ? 0 : 1;
}

int32_t GetCommModemStatus(Handle handle, uint32_t* status) {
  *status = 0;
  if (fake::Record(Make(Op::GetCommModemStatus, handle))) return 0;
  *status = the_device.modemStatus;
  return 1;
}

// Time does not pass on the fake: the wait reports at once what has arrived.
int32_t WaitCommInput(Handle handle, uint32_t microseconds, uint32_t* ready) {
  *ready = 0;
  if (fake::Record(Make(Op::WaitCommInput, handle, {microseconds}))) return 0;
  *ready = the_device.input.empty() ? 0 : 1;
  return 1;
}

// The fake device is one port: the library looks at each port in turn.
int32_t WaitAnyCommInput(const Handle*, uint32_t, uint32_t, uint32_t*) { return -1; }

// Successful calls leave the last error as it was, so it is meaningful only right after a failure.
uint32_t GetLastError() { return the_device.lastError; }

}  // namespace comm
}  // namespace tamrel
