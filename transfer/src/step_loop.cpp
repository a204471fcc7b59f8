// tqDriver's bounded step loop and the two line adapters every protocol byte passes.
#include "driver.h"

FERROW_NAMESPACE_BEGIN

int32_t Driver::RunSteps(Int port) {
  ++d_.DriverCalls;
  if (!IsActivePort(port)) return kPortNotActive;
  TransferSession& t = s();
  for (int step = 0; step < kStepsPerCall; ++step) {
    if (d_.DebugLevel >= 2 && t.TracedState != t.State) {
      Message("COM%d: tqDriver: Tics = %ld, State = %d", port + 1,
              static_cast<long>(host_.Tick()), t.State);
      t.TracedState = t.State;
    }
    if (t.State == 0) return 0;
    Step result = RunState(port);
    if (result == Step::kUnknownState) {
      Message("!COM%d: INTERNAL ERROR: Bad state = %d", port + 1, t.State);
      ErrorStop(port, kInternalError);
      break;
    }
    if (result == Step::kExit) break;
  }
  return t.DoneFlag ? 0 : 1;
}

Step Driver::RunState(Int port) {
  Int state = s().State;
  if (state >= 201 && state <= 214) return SenderStep(port);
  if (state >= 300 && state <= 399) return ReceiverStep(port);
  return Step::kUnknownState;
}

int32_t Driver::PutByte(Int port, int32_t byte) {
  int32_t result = host_.SioPutc(port, byte);
  if (result < 0) {
    ErrorStop(port, result);
    return result;
  }
  d_.LastPutResult = static_cast<uint8_t>(result & 0xFF);
  ++d_.BytesSent;
  return result;
}

int32_t Driver::GetByte(Int port) {
  for (int attempt = 1; attempt <= 5; ++attempt) {
    int32_t result = host_.SioGetc(port);
    if (result >= 0) {
      d_.LastByteReceived = static_cast<uint8_t>(result);
      ++d_.BytesReceived;
      return result;
    }
    if (result != kNothingWaiting) {
      ErrorStop(port, result);
      return result;
    }
    Wait(55);
  }
  return kNothingWaiting;
}

// Returns once the tick has advanced by ms; sleeps instead of spinning on the tick.
void Driver::Wait(uint32_t ms) {
  uint32_t start = host_.Tick();
  for (uint32_t elapsed = 0; elapsed < ms; elapsed = host_.Tick() - start) {
    host_.Sleep(ms - elapsed);
  }
}

FERROW_NAMESPACE_END
