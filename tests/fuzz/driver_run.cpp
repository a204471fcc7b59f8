#include "driver_run.h"

#include <cstdio>
#include <cstring>

#include "driver.h"
#include "ferrow32.h"

namespace ferrow_fuzz {

const char kSendName[] = "data.bin";

ferrow_test::Bytes SendContent() {
  ferrow_test::Bytes data(3000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  return data;
}

bool PlainName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  return true;
}

namespace {

constexpr int32_t kAwaitFirstByte = 302;  // the receiver's wait after its handshake

struct Start {
  bool send;
  int32_t ncg;
  bool oneK;
  bool batch;  // names come from the far end (YMODEM batch, ZMODEM)
  bool zmodem = false;
};

Start StartOf(Run run) {
  switch (run) {
    case Run::kReceiveChecksum:
      return {false, TQ_NCG_CHECKSUM, false, false};
    case Run::kReceiveCrc:
      return {false, TQ_NCG_CRC, false, false};
    case Run::kReceiveStream:
      return {false, TQ_NCG_STREAM, false, false};
    case Run::kReceiveBatch:
      return {false, TQ_NCG_CRC, false, true};
    case Run::kReceiveBatchStream:
      return {false, TQ_NCG_STREAM, false, true};
    case Run::kSend128:
      return {true, 0, false, false};
    case Run::kSend1K:
      return {true, 0, true, false};
    case Run::kReceiveZmodem:
      return {false, 0, false, true, true};
    case Run::kSendZmodem:
      return {true, 0, false, false, true};
    case Run::kSendBatch1K:
    case Run::kCount:
      break;
  }
  return {true, 0, true, true};
}

std::string Printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace

RunResult RunScript(const Script& script, const Limits& limits) {
  RunResult result;
  ferrow::DriverData data;
  ferrow_test::TestHost host;
  ferrow::Driver driver(data, host);
  LinePlayer player(script);
  host.peer = [&player](ferrow_test::TestHost& h) { player.Pump(h); };
  auto violation = [&result](const std::string& text) { result.violations.push_back(text); };

  const Start start = StartOf(script.run);
  driver.Acquire(0);
  driver.Debug(3);  // every diagnostic line is formatted, with what the line brought
  if (start.send) host.PutFile(kSendName, SendContent());
  player.Pump(host);
  int32_t started;
  if (start.zmodem)
    started = start.send ? driver.StartZTx(0, kSendName, 0) : driver.StartZRx(0, 0);
  else
    started = start.send ? driver.StartTx(0, kSendName, start.oneK, start.batch)
                         : driver.StartRx(0, start.batch ? "" : "out.bin", start.ncg, start.batch);
  if (started < 0) violation("the transfer did not start: " + std::to_string(started));

  char line[ferrow::kMessageSize + 8];
  bool running = started >= 0;
  while (running) {
    const uint32_t before = host.now();
    running = driver.RunSteps(0) == 1;
    ++result.calls;
    const uint32_t took = host.now() - before;
    if (took > result.longestCallMs) result.longestCallMs = took;
    // An application's loop takes time between calls even when a call did not wait; states
    // that only look at the clock depend on it.
    if (took == 0) player.Idle(host, 1);
    while (driver.GetMessage(line, sizeof line) == 1) {
      if (std::strlen(line) >= ferrow::kMessageSize)
        violation("a message line is longer than the ring's slot");
    }
    player.Pump(host);
    if (!running) break;
    // Silence: nothing arrived for that long, because the script has ended or because its
    // next chunk is a reply and the driver sends nothing more.
    const uint32_t silence = host.now() - player.LastArrival();
    const int32_t state = driver.GetParameter(0, TQ_STATE);
    // A receiver that repeats its handshake while it waits for a sender's first byte (state
    // 302) waits as long as the application lets it: that wait has no limit, and once it
    // has gone on for a few handshakes there is nothing more to see.
    if (WaitsForSenderWithoutLimit(script.run) && state == kAwaitFirstByte &&
        silence > limits.senderWaitMs) {
      result.waitingForSender = true;
      break;
    }
    if (silence > limits.silenceMs) {
      violation("still running after " + std::to_string(limits.silenceMs / 1000) +
                " s of silence, in state " + std::to_string(state));
      break;
    }
    if (result.calls >= limits.maxCalls) {
      violation("no end after " + std::to_string(result.calls) + " calls, virtual time " +
                std::to_string(host.now()) + " ms, in state " +
                std::to_string(driver.GetParameter(0, TQ_STATE)));
      break;
    }
  }
  if (result.longestCallMs > limits.callMs)
    violation("one tqDriver call took " + std::to_string(result.longestCallMs) +
              " ms of virtual time");
  result.endedAfterSilenceMs = host.now() - player.LastArrival();
  result.lastError = driver.GetParameter(0, TQ_LAST_ERROR);
  if (result.lastError == ferrow::kInternalError) violation("internal error (-308)");
  result.created = host.created;
  for (const std::string& name : host.created)
    if (!start.batch ? name != "out.bin" : !PlainName(name))
      violation("created the file '" + Printable(name) + "'");
  // A failed transfer may leave its file open for tqAbort (or the next start) to close.
  driver.Abort(0);
  if (host.openHandles() != 0)
    violation(std::to_string(host.openHandles()) + " file(s) still open after tqAbort");
  driver.Release(0);
  return result;
}

}  // namespace ferrow_fuzz
