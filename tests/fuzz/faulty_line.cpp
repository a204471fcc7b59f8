#include "faulty_line.h"

#include <algorithm>
#include <memory>

#include "driver.h"
#include "ferrow32.h"

namespace ferrow_fuzz {

namespace {

using ferrow_test::Bytes;
using ferrow_test::TestHost;

constexpr size_t kSizes[8] = {1, 100, 128, 129, 1024, 1100, 2048, 3000};
constexpr int32_t kAwaitFirstByte = 302;  // the receiver's wait for a sender to begin
// A receiver left waiting for a sender that has stopped is let go after this much; a
// transfer still running after kLongestRunMs is a wait without a limit.
constexpr uint32_t kLeftWaitingMs = 30000;
constexpr uint32_t kLongestRunMs = 3600 * 1000;
constexpr long kMaxCalls = 3000000;
const char kName[] = "data.bin";

Bytes Content(size_t size, uint8_t pattern) {
  Bytes b(size);
  uint32_t x = 0x9E3779B9u * (pattern + 1u);
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    b[i] = static_cast<uint8_t>(x >> 24);
  }
  return b;
}

// One direction of the line: takes the bytes one end sent and hands them, with this
// direction's faults, to the other end at the moment of the sending end's clock.
class FaultyWire {
 public:
  FaultyWire(std::vector<Fault> faults) : faults_(std::move(faults)) {}
  void Carry(TestHost& from, TestHost& to) {
    while (seen_ < from.sent.size()) {
      const uint8_t byte = from.sent[seen_++];
      const bool past = static_cast<int32_t>(from.now() - to.now()) <= 0;
      if (past && (next_ >= faults_.size() || faults_[next_].position != carried_)) {
        ++carried_;
        to.incoming.push_back(byte);  // the common case, without a vector of its own
        continue;
      }
      Bytes out = {byte};
      if (next_ < faults_.size() && faults_[next_].position == carried_) {
        const Fault& f = faults_[next_++];
        ++applied;
        switch (f.kind) {
          case FaultKind::kDrop:
            out.clear();
            break;
          case FaultKind::kChange:
            out[0] = static_cast<uint8_t>(byte ^ (f.value != 0 ? f.value : 0xFF));
            break;
          case FaultKind::kTwice:
            out.push_back(byte);
            break;
          case FaultKind::kAdd:
            out.insert(out.begin(), f.value);
            break;
        }
      }
      ++carried_;
      // The end that runs is the one behind, so its bytes are mostly in the other's past.
      if (out.empty()) continue;
      if (past) {
        to.Arrive(out);
      } else {
        to.ArriveAt(from.now(), out);
      }
    }
  }
  long applied = 0;

 private:
  std::vector<Fault> faults_;
  size_t next_ = 0;
  size_t seen_ = 0;
  uint32_t carried_ = 0;
};

std::vector<Fault> FaultsOn(const DiffCase& c, bool answers) {
  std::vector<Fault> out;
  for (const Fault& f : c.faults) {
    if (f.onAnswers == answers) out.push_back(f);
  }
  return out;
}

}  // namespace

DiffCase ParseDiffCase(const uint8_t* data, size_t size) {
  DiffCase c;
  const uint8_t mode = size > 0 ? data[0] : 1;
  static const uint8_t kChecks[3] = {TQ_NCG_CHECKSUM, TQ_NCG_CRC, TQ_NCG_STREAM};
  c.ncg = kChecks[mode % 3];
  c.oneK = mode / 3 % 2 != 0;
  c.batch = mode / 6 % 2 != 0;
  const uint8_t file = size > 1 ? data[1] : 0;
  c.content = Content(kSizes[file % 8], static_cast<uint8_t>(file / 8));
  uint32_t at[2] = {0, 0};
  bool first[2] = {true, true};
  for (size_t i = 2; i + 4 <= size && c.faults.size() < kMaxFaults; i += 4) {
    Fault f;
    f.kind = static_cast<FaultKind>(data[i] & 3);
    f.onAnswers = (data[i] & 4) != 0;
    const uint32_t gap = data[i + 1] | (static_cast<uint32_t>(data[i + 2]) << 8);
    const int d = f.onAnswers ? 1 : 0;
    const uint32_t spacing = first[d] ? 0 : f.onAnswers ? 1 : kSenderFaultSpacing;
    at[d] += spacing + gap;
    first[d] = false;
    f.position = at[d];
    f.value = data[i + 3];
    c.faults.push_back(f);
  }
  return c;
}

Bytes ExpectedFile(const DiffCase& c) {
  if (c.batch) return c.content;
  // Whole kilobytes in 1 KiB packets when asked for, the rest in 128-byte ones, SUB-filled.
  Bytes padded = c.content;
  padded.resize((c.content.size() + 127) / 128 * 128, 0x1A);
  return padded;
}

// Each end has its own clock, and a byte arrives at the moment its sender's clock showed when
// it went out. The end whose clock is behind runs next, so the two stay within one tqDriver
// call of each other: what one end does in a call that waits does not hold up the other, as
// it would on one clock, where an end seems to stop while the other waits.
DiffResult RunDiffCase(const DiffCase& c) {
  DiffResult result;
  TestHost txHost, rxHost;
  txHost.wakesOnInput = rxHost.wakesOnInput = true;
  // Each wire reacts only to its host's sending; the other end does not run meanwhile.
  txHost.peerIdleWhileWaiting = rxHost.peerIdleWhileWaiting = true;
  ferrow::DriverData txData, rxData;
  ferrow::Driver tx(txData, txHost), rx(rxData, rxHost);
  FaultyWire toReceiver(FaultsOn(c, false)), toSender(FaultsOn(c, true));
  txHost.peer = [&](TestHost& h) { toReceiver.Carry(h, rxHost); };
  rxHost.peer = [&](TestHost& h) { toSender.Carry(h, txHost); };
  auto violation = [&result](const std::string& text) { result.violations.push_back(text); };

  txHost.PutFile(kName, c.content);
  tx.Acquire(0);
  rx.Acquire(0);
  const char* rxName = c.batch ? "" : "out.bin";
  if (rx.StartRx(0, rxName, c.ncg, c.batch) < 0 || tx.StartTx(0, kName, c.oneK, c.batch) < 0) {
    violation("the transfer did not start");
    return result;
  }
  bool txRunning = true, rxRunning = true;
  uint32_t txEnded = 0;
  for (long calls = 0; txRunning || rxRunning; ++calls) {
    const bool txTurn = txRunning && (!rxRunning || txHost.now() <= rxHost.now());
    TestHost& host = txTurn ? txHost : rxHost;
    const uint32_t before = host.now();
    if (txTurn) {
      txRunning = tx.RunSteps(0) == 1;
      if (!txRunning) txEnded = txHost.now();
    } else {
      rxRunning = rx.RunSteps(0) == 1;
    }
    // The application's loop takes time between calls even when a call did not wait.
    if (host.now() == before) host.Sleep(1);
    // A receiver still asking for a sender that has given up: that wait has no limit.
    if (!txRunning && rxRunning && rx.GetParameter(0, TQ_STATE) == kAwaitFirstByte &&
        rxHost.now() - txEnded > kLeftWaitingMs) {
      rx.Abort(0);
      rxRunning = false;
      result.receiverError = ferrow::kTimedOut;
      break;
    }
    if (host.now() > kLongestRunMs || calls > kMaxCalls) {
      violation("no end after " + std::to_string(host.now() / 1000) + " s of virtual time, " +
                "sender in state " + std::to_string(tx.GetParameter(0, TQ_STATE)) +
                ", receiver in state " + std::to_string(rx.GetParameter(0, TQ_STATE)));
      return result;
    }
  }
  result.ended = true;
  result.virtualMs = std::max(txHost.now(), rxHost.now());
  result.faultsApplied = toReceiver.applied + toSender.applied;
  result.answerBytes = static_cast<uint32_t>(rxHost.sent.size());
  result.sent = txHost.sent;
  result.senderError = tx.GetParameter(0, TQ_LAST_ERROR);
  if (rxRunning == false && result.receiverError == 0) {
    result.receiverError = rx.GetParameter(0, TQ_LAST_ERROR);
  }
  const std::string file = c.batch ? kName : "out.bin";
  if (rxHost.files.count(file) != 0) result.received = rxHost.files[file].data;

  if (result.senderError == ferrow::kInternalError ||
      result.receiverError == ferrow::kInternalError)
    violation("internal error (-308)");
  if (result.receiverError == 0) {
    if (rxHost.created != std::vector<std::string>{file})
      violation("success, but " + std::to_string(rxHost.created.size()) + " file(s) created");
    const Bytes expected = ExpectedFile(c);
    if (result.received != expected) {
      violation("success with a wrong file: " + std::to_string(result.received.size()) +
                " bytes where " + std::to_string(expected.size()) + " were sent");
    }
  }
  if (txHost.openHandles() != 0 || rxHost.openHandles() != 0)
    violation("a file is still open after both ends stopped");
  return result;
}

}  // namespace ferrow_fuzz
