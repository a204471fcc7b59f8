// tqDriver's bounded step loop and the two line adapters every protocol byte passes.
#include "driver.h"
#include "machine.h"
#include "receiver_states.h"
#include "sender_states.h"
#if FERROW_BITS == 32
#include "zmodem/receiver_states.h"
#include "zmodem/sender_states.h"
#endif

FERROW_NAMESPACE_BEGIN

int32_t Driver::RunSteps(Int port) {
  ++d_.DriverCalls;
  if (!IsActivePort(port)) return kPortNotActive;
  TransferSession& t = s();
  d_.NextWaitMs = 0;
  for (int step = 0; step < kStepsPerCall; ++step) {
    BeginStep();
    if (d_.DebugLevel >= 2 && t.TracedState != t.State) {
      Message("COM%d: tqDriver: Tics = %ld, State = %d", port + 1, static_cast<long>(host_.Tick()),
              t.State);
      t.TracedState = t.State;
    }
    if (t.State == 0) return 0;
    Step result = RunState();
    if (result == Step::kUnknownState) {
      Message("!COM%d: INTERNAL ERROR: Bad state = %d", port + 1, t.State);
      ErrorStop(kInternalError);
      break;
    }
    if (result == Step::kExit) break;
  }
  EndSteps();
  return t.DoneFlag ? 0 : 1;
}

namespace {

// Every machine the session can name, with its run function (see machine.h).
struct MachineEntry {
  MachineId id;
  Step (*run)(Driver&);
  Phase (*phase)(const DriverData&);
};
constexpr MachineEntry kMachines[] = {
    {MachineId::kXySender, &RunXySender, &SenderPhase},
    {MachineId::kXyReceiver, &RunXyReceiver, &ReceiverPhase},
#if FERROW_BITS == 32
    // A receiver's phase by its file: waiting while none is open, data while one is.
    {MachineId::kZReceiver, &RunZmodemReceiver, &ZmodemReceiverPhase},
    {MachineId::kZSender, &RunZmodemSender, &ZmodemSenderPhase},
#endif
};

}  // namespace

Step Driver::RunState() {
  for (const MachineEntry& machine : kMachines) {
    if (machine.id == s().Machine) return machine.run(*this);
  }
  return Step::kUnknownState;
}

Phase Driver::CurrentPhase() {
  if (s().State == 0) return Phase::kNone;
  for (const MachineEntry& machine : kMachines) {
    if (machine.id == s().Machine) return machine.phase(d_);
  }
  return Phase::kNone;
}

namespace {

// A line that takes nothing for this long has failed: the far end holds it (XOFF, CTS) or
// reads nothing. Each serial write waits up to a quarter of a second of it, so a tqDriver
// call that meets a stalled line still ends within its bound.
constexpr uint32_t kWriteLimitMs = 1000;

}  // namespace

bool Driver::WriteStalled(uint32_t lastProgress) {
  if (host_.Tick() - lastProgress >= kWriteLimitMs) return true;
  host_.Sleep(1);  // the serial write waited already; this only keeps a fast one from spinning
  return false;
}

int32_t Driver::PutByte(int32_t byte) {
  const uint32_t start = host_.Tick();
  int32_t result = host_.SioPutc(Port(), byte);
  while (result == kWriteTimedOut && !WriteStalled(start)) result = host_.SioPutc(Port(), byte);
  if (result < 0) {
    ErrorStop(result);
    return result;
  }
  d_.LastPutResult = static_cast<uint8_t>(result & 0xFF);
  ++d_.BytesSent;
  return result;
}

int32_t Driver::PutBytes(const uint8_t* bytes, Int count) {
  Int written = 0;
  const int32_t result = WriteBytes(bytes, count, &written);
  if (result < 0) ErrorStop(result);
  return result;
}

int32_t Driver::WriteBytes(const uint8_t* bytes, Int count, Int* written) {
  int32_t done = 0;
  uint32_t lastProgress = host_.Tick();
  while (done < count) {
    int32_t result = host_.SioPuts(Port(), bytes + done, static_cast<int32_t>(count) - done);
    if (result > 0) {
      done += result;
      lastProgress = host_.Tick();
      continue;
    }
    if (result == 0) result = kWriteTimedOut;  // took nothing, as a time-out does
    if (result != kWriteTimedOut || WriteStalled(lastProgress)) {
      d_.BytesSent += done;
      *written = ToInt(done);
      return result;
    }
  }
  d_.LastPutResult = 0;
  d_.BytesSent += count;
  *written = count;
  return 0;
}

namespace {

// A GetByte that finds nothing lasts this long, so every state's time-out is noticed at
// the first poll after its limit, as the states' tables expect.
constexpr uint32_t kGetByteLimitMs = 275;

// A host whose wait ends when a byte arrives (POSIX: poll on the port) is waited on for all
// that is left of the 275 ms, so a reply is noticed at once and a quiet line costs nothing.
// The others only pause, and GetByte polls between pauses.
// While a byte went out or came in a moment ago, an answer or the next byte is due: poll
// every kShortestPauseUs (a pause of 100 us lasts about 160 us on Linux), so a reply is
// noticed about 0.1 ms late, under 1% of a 128-byte packet at 115200 bit/s. The longer the
// line stays quiet, the longer the pauses: a 256th of the quiet time, so a sender waiting
// the 90 ms a 1 KiB packet takes at that rate notices the ACK about 0.2 ms late. Up to
// kLongestPauseUs, so that a driver waiting for a peer that never comes wakes about 100
// times a second.
constexpr uint32_t kShortestPauseUs = 100;
constexpr uint32_t kLongestPauseUs = 10000;
constexpr uint32_t kQuietPerPause = 256;

}  // namespace

int32_t Driver::GetByte(bool lineEmpty) { return GetByteWithin(kGetByteLimitMs, lineEmpty); }

int32_t Driver::GetByteWithin(uint32_t limitMs, bool lineEmpty) {
  return ReadWithin(limitMs, lineEmpty, true);
}

int32_t Driver::GetByteBefore(uint32_t leftMs) {
  if (leftMs > kGetByteLimitMs) leftMs = kGetByteLimitMs;
  NoteDeadline(leftMs);
  // A no-wait read gives kNothingWaiting for any wait as long as GetByte's (a shorter one
  // would be a wait for quiet); the deadline noted above bounds the caller's wait instead.
  return ReadWithin(d_.NoWait ? kGetByteLimitMs : leftMs, false, true);
}

int32_t Driver::GetByteAfterTheEnd(uint32_t limitMs) {
  // A caller that does not wait (the port family) is told the state's deadline instead.
  if (d_.NoWait || limitMs > kGetByteLimitMs) limitMs = kGetByteLimitMs;
  return ReadWithin(limitMs, false, false);
}

void Driver::BeginStep() {
  d_.Starved = 0;
  d_.StepWakeMs = kGetByteLimitMs;
}

// A step that waited for a byte in vain may be waited for until its earliest limit (at most
// what one GetByte would have waited); any other step has more to do at once.
void Driver::EndSteps() { d_.NextWaitMs = s().State != 0 && d_.Starved ? d_.StepWakeMs : 0; }

int32_t Driver::ReadWithin(uint32_t limitMs, bool lineEmpty, bool stopOnFailure) {
  bool waiting = false;
  uint32_t start = 0;
  // A line just found empty is waited on first where the wait ends when input arrives.
  bool readFirst = !((lineEmpty || d_.LineSeenEmpty) && host_.WakesOnInput() && !d_.NoWait);
  for (;;) {
    const int32_t result = readFirst ? host_.SioGetc(Port()) : kNothingWaiting;
    readFirst = true;
    d_.LineSeenEmpty = result == kNothingWaiting ? 1 : 0;
    if (result >= 0) {
      d_.LastByteReceived = static_cast<uint8_t>(result);
      ++d_.BytesReceived;
      d_.QuietArmed = 0;
      return result;
    }
    if (result != kNothingWaiting) {
      if (stopOnFailure) ErrorStop(result);
      return result;
    }
    if (d_.NoWait) return NothingYet(limitMs);
    uint32_t now = host_.Tick();
    if (!waiting) {
      waiting = true;
      start = now;
    }
    uint32_t waited = now - start;
    if (waited >= limitMs) return kNothingWaiting;
    const uint32_t leftMs = limitMs - waited;
    host_.AwaitInput(Port(), host_.WakesOnInput() ? leftMs * 1000 : PollPause(now, leftMs));
  }
}

int32_t Driver::NothingYet(uint32_t limitMs) {
  if (limitMs == 0) return kNothingWaiting;  // a look, not a wait
  d_.Starved = 1;
  if (limitMs >= kGetByteLimitMs) return kNothingWaiting;  // the state checks its own limit
  // A wait for quiet: it lasts its limit from the first read that found nothing.
  const uint32_t now = host_.Tick();
  if (!d_.QuietArmed) {
    d_.QuietArmed = 1;
    d_.QuietSince = now;
  }
  const uint32_t quiet = now - d_.QuietSince;
  if (quiet >= limitMs) {
    d_.QuietArmed = 0;
    return kNothingWaiting;
  }
  NoteDeadline(limitMs - quiet);
  return kStillQuiet;
}

int32_t Driver::TakeArrived(uint8_t* bytes, int32_t count) {
  const int32_t got = host_.SioGets(Port(), bytes, count);
  d_.LineSeenEmpty = got == 0 ? 1 : 0;
  if (got < 0) {
    ErrorStop(got);
    return got;
  }
  if (got > 0) {
    d_.LastByteReceived = bytes[got - 1];
    d_.BytesReceived += got;
    d_.QuietArmed = 0;
  }
  return got;
}

void Driver::ClearLine() {
  host_.SioRxClear(Port());
  d_.LineSeenEmpty = 1;
}

int32_t Driver::GetBytes(uint8_t* bytes, int32_t count) {
  const int32_t got = TakeArrived(bytes, count);
  if (got != 0) return got;
  const int32_t byte = GetByte(true);
  if (byte < 0) return byte;
  bytes[0] = static_cast<uint8_t>(byte);
  return 1;
}

uint32_t Driver::PollPause(uint32_t now, uint32_t leftMs) {
  // Bytes counted since the last look mean the line was busy until the call that moved them.
  uint32_t mark = static_cast<uint32_t>(d_.BytesSent) + static_cast<uint32_t>(d_.BytesReceived);
  if (mark != d_.LineActivityMark) {
    d_.LineActivityMark = mark;
    d_.LineActiveTick = now;
  }
  uint32_t quietMs = now - d_.LineActiveTick;
  uint32_t pause = quietMs >= kLongestPauseUs * kQuietPerPause / 1000
                       ? kLongestPauseUs
                       : quietMs * 1000 / kQuietPerPause;
  if (pause < kShortestPauseUs) pause = kShortestPauseUs;
  if (pause > leftMs * 1000) pause = leftMs * 1000;
  return pause;
}

// Returns once the tick has advanced by ms; sleeps instead of spinning on the tick.
void Driver::Wait(uint32_t ms) {
  uint32_t start = host_.Tick();
  for (uint32_t elapsed = 0; elapsed < ms; elapsed = host_.Tick() - start) {
    host_.Sleep(ms - elapsed);
  }
}

bool Driver::AwaitTimer(uint32_t limitMs) {
  const uint32_t elapsed = Elapsed();
  if (d_.NoWait) {
    d_.Starved = 1;
    return AtOrAfter(limitMs);
  }
  if (elapsed < limitMs)
    Wait(limitMs - elapsed < kGetByteLimitMs ? limitMs - elapsed : kGetByteLimitMs);
  return AtOrAfter(limitMs);
}

FERROW_NAMESPACE_END
