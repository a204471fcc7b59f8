// Tools for the receiver's tests: packets as a sender frames them, a scripted sender that
// answers the receiver's bytes, and a recorder of every diagnostic line and traced state.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "driver_fixture.h"
#include "packets.h"

namespace ferrow_test {

inline uint16_t CheckOf(const Bytes& data, uint8_t ncg) {
  static const auto* table = [] {
    static uint16_t t[256];
    ferrow::BuildCrcTable(t);
    return t;
  }();
  uint16_t check = 0;
  for (uint8_t b : data) {
    check =
        ncg == ferrow::NAK ? ferrow::ChecksumUpdate(check, b) : ferrow::CrcUpdate(table, check, b);
  }
  return check;
}

// A packet on the line: SOH for 128 data bytes, STX for 1024, the number byte, its
// complement, the data and the given check value (one byte with NAK, else two).
inline Bytes FrameWithCheck(int number, const Bytes& data, uint8_t ncg, uint16_t check) {
  Bytes p;
  p.reserve(data.size() + 5);
  p.push_back(data.size() == 1024 ? ferrow::STX : ferrow::SOH);
  p.push_back(static_cast<uint8_t>(number & 0xFF));
  p.push_back(static_cast<uint8_t>(255 - (number & 0xFF)));
  for (uint8_t b : data) p.push_back(b);
  if (ncg != ferrow::NAK) p.push_back(static_cast<uint8_t>(check >> 8));
  p.push_back(static_cast<uint8_t>(check & 0xFF));
  return p;
}
inline Bytes Frame(int number, const Bytes& data, uint8_t ncg) {
  return FrameWithCheck(number, data, ncg, CheckOf(data, ncg));
}

// count bytes of a pattern that differs with seed.
inline Bytes Pattern(size_t count, uint8_t seed = 0) {
  Bytes b(count);
  for (size_t i = 0; i < count; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + i / 256);
  return b;
}
// data padded with SUB to size, as a sender fills its last packet.
inline Bytes Padded(Bytes data, size_t size = 128) {
  data.resize(size, ferrow::SUB);
  return data;
}
// A batch header's data field: name, NUL, the size text, NUL fill to size.
inline Bytes HeaderData(const std::string& name, const std::string& sizeText, size_t size = 128) {
  Bytes b(name.begin(), name.end());
  b.push_back(0);
  b.insert(b.end(), sizeText.begin(), sizeText.end());
  b.resize(size, 0);
  return b;
}
inline Bytes EndOfBatchHeader() { return Bytes(128, 0); }
// The first n bytes of a packet.
inline Bytes Head(const Bytes& packet, size_t n) {
  return Bytes(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(n));
}
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The far end as a list of rules: each waits for the next byte of interest from the receiver
// and answers with bytes, at once or after delays. Bytes that the next rule does not expect
// (CANs, handshakes a real sender would not heed) are ignored but recorded with their time.
class ScriptedSender {
 public:
  using Timed = std::vector<std::pair<uint32_t, Bytes>>;  // delay in ms, bytes
  ScriptedSender& On(uint8_t fromReceiver, Bytes reply, uint32_t delayMs = 0) {
    return OnTimed(fromReceiver, {{delayMs, std::move(reply)}});
  }
  ScriptedSender& OnTimed(uint8_t fromReceiver, Timed replies) {
    rules_.push_back({fromReceiver, std::move(replies)});
    return *this;
  }
  void Run(TestHost& host) {
    while (seen_ < host.sent.size()) {
      uint8_t byte = host.sent[seen_++];
      sentAt.push_back(host.now());
      if (next_ < rules_.size() && rules_[next_].expect == byte) {
        for (const auto& [delay, bytes] : rules_[next_].replies) {
          if (delay == 0) {
            host.Arrive(bytes);
          } else {
            host.ArriveAt(host.now() + delay, bytes);
          }
        }
        ++next_;
      }
    }
  }
  bool AllRulesMet() const { return next_ == rules_.size(); }
  std::vector<uint32_t> sentAt;  // tick of each byte the receiver sent

 private:
  struct Rule {
    uint8_t expect;
    Timed replies;
  };
  std::vector<Rule> rules_;
  size_t next_ = 0;
  size_t seen_ = 0;
};

// A receiver on the test host with a scripted sender on the line, every diagnostic line
// kept as it is written, and the states that the tracer reports call by call.
class ReceiverTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    d.host.peer = [this](TestHost& host) {
      sender.Run(host);
      if (jumpArmed_) JumpClock(host);
    };
    d.host.onTick = [this] { Drain(); };
  }
  void StartRx(const char* name, uint8_t ncg, int batch) {
    ASSERT_EQ(d.driver.StartRx(0, name, ncg, static_cast<ferrow::Int>(batch)), 1);
  }
  ferrow::TransferSession& session() { return d.data.Session; }

  // One tqDriver call; returns the states the tracer reported in it (DebugLevel >= 2).
  std::vector<int> Call(int32_t* result = nullptr) {
    Drain();
    size_t mark = lines.size();
    int32_t r = d.driver.RunSteps(0);
    if (result != nullptr) *result = r;
    Drain();
    std::vector<int> states;
    for (size_t i = mark; i < lines.size(); ++i) {
      const std::string prefix = "COM1: tqDriver: Tics = ";
      size_t at = lines[i].find(", State = ");
      if (lines[i].rfind(prefix, 0) == 0 && at != std::string::npos) {
        states.push_back(std::atoi(lines[i].c_str() + at + 10));
      }
    }
    return states;
  }
  // Calls tqDriver until it returns 0; longestCall gets the longest virtual time one call took.
  int RunToEnd(int maxCalls = 200000) {
    int calls = 0;
    while (calls < maxCalls) {
      ++calls;
      const uint32_t start = d.host.now();
      const int32_t running = d.driver.RunSteps(0);
      longestCall = std::max(longestCall, d.host.now() - start);
      if (running != 1) break;
    }
    return calls;
  }
  uint32_t longestCall = 0;
  bool HasLine(const std::string& line) {
    Drain();
    for (const std::string& l : lines) {
      if (l == line) return true;
    }
    return false;
  }
  void Drain() {
    for (std::string& line : d.Lines()) lines.push_back(std::move(line));
  }
  // At the next poll of the line, moves the clock on so that the GetByte under way (its
  // five waits of 55 ms still to come) ends offset ms after TimerStart + limit.
  void ExpireDuringNextPoll(uint32_t limit, int32_t offset) {
    jumpLimit_ = limit;
    jumpOffset_ = offset;
    jumpArmed_ = true;
  }

  ScriptedSender sender;
  std::vector<std::string> lines;

 private:
  void JumpClock(TestHost& host) {
    jumpArmed_ = false;
    uint32_t target = session().TimerStart + jumpLimit_ + static_cast<uint32_t>(jumpOffset_) - 275;
    if (static_cast<int32_t>(target - host.now()) > 0) host.SetNow(target);
  }
  bool jumpArmed_ = false;
  uint32_t jumpLimit_ = 0;
  int32_t jumpOffset_ = 0;
};

}  // namespace ferrow_test
