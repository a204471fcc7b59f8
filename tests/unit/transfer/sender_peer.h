// A scripted receiver for the sender's tests, and the frames it expects on the line.
// The expected bytes are built here independently of the driver's own packet code.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "driver_fixture.h"

namespace ferrow_test {

constexpr uint8_t kSoh = 1, kStx = 2, kEot = 4, kAck = 6, kNak = 21, kCan = 24, kSub = 26;
constexpr uint32_t kCallInterval = 5;  // ms between two tqDriver calls of the application

// A diagnostic line as the ring holds it: formatted and cut to 79 characters.
inline std::string Line(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string Line(const char* format, ...) {
  char text[80];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// CRC-16 bit by bit: polynomial 0x1021, initial 0, most significant bit first.
inline uint16_t Crc16(const Bytes& data) {
  uint16_t crc = 0;
  for (uint8_t byte : data) {
    crc = static_cast<uint16_t>(crc ^ (byte << 8));
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
  }
  return crc;
}

// A frame as it travels: start byte, number, complement, data, check value for the
// handshake `mode` (NAK: one checksum byte; 'C' or 'G': CRC-16, high byte first).
inline Bytes Frame(int number, const Bytes& data, uint8_t mode) {
  Bytes frame{data.size() == 1024 ? kStx : kSoh, static_cast<uint8_t>(number & 0xFF),
              static_cast<uint8_t>(255 - (number & 0xFF))};
  frame.insert(frame.end(), data.begin(), data.end());
  if (mode == kNak) {
    unsigned sum = 0;
    for (uint8_t byte : data) sum += byte;
    frame.push_back(static_cast<uint8_t>(sum & 0xFF));
  } else {
    uint16_t crc = Crc16(data);
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
  }
  return frame;
}

// File content with every byte value in it.
inline Bytes Pattern(size_t size) {
  Bytes data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
  return data;
}

// size bytes of the file from offset, padded with SUB.
inline Bytes Slice(const Bytes& file, size_t offset, size_t size) {
  Bytes part(size, kSub);
  for (size_t i = 0; i < size && offset + i < file.size(); ++i) part[i] = file[offset + i];
  return part;
}

// The batch header's data: name, NUL, length in decimal, NUL fill to 128.
inline Bytes HeaderData(const std::string& name, size_t size) {
  Bytes data(name.begin(), name.end());
  data.push_back(0);
  std::string digits = std::to_string(size);
  data.insert(data.end(), digits.begin(), digits.end());
  data.resize(128, 0);
  return data;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

inline Bytes Repeat(const Bytes& part, int times) {
  Bytes all;
  for (int i = 0; i < times; ++i) all.insert(all.end(), part.begin(), part.end());
  return all;
}

inline const Bytes kThreeCans{kCan, kCan, kCan};

// One turn of the conversation: the bytes the sender should send next, and what the
// receiver answers, `delay` ms after it has seen all of them.
struct Exchange {
  Bytes expect;
  Bytes reply;
  uint32_t delay = 0;
};

// The conversation with a receiver that accepts everything: handshake `mode`, every
// packet and EOT acknowledged (packets not, when streaming).
inline std::vector<Exchange> GoodConversation(const std::string& name, const Bytes& file, bool oneK,
                                              bool batch, uint8_t mode) {
  Bytes ack = mode == 'G' ? Bytes{} : Bytes{kAck};
  Bytes ackThenHandshake = ack;
  ackThenHandshake.push_back(mode);
  std::vector<Exchange> talk;
  if (batch) talk.push_back({Frame(0, HeaderData(name, file.size()), mode), ackThenHandshake});
  size_t offset = 0;
  int number = 1;
  for (; oneK && file.size() - offset >= 1024; offset += 1024) {
    talk.push_back({Frame(number++, Slice(file, offset, 1024), mode), ack});
  }
  for (; offset < file.size(); offset += 128) {
    talk.push_back({Frame(number++, Slice(file, offset, 128), mode), ack});
  }
  talk.push_back({{kEot}, batch ? Bytes{kAck, mode} : Bytes{kAck}});
  if (batch) talk.push_back({Frame(0, Bytes(128, 0), mode), ack});
  return talk;
}

// Plays the receiving end on the test host: answers each exchange once the sender has
// sent its bytes, notes the tick and the open files at every byte sent, and keeps the
// diagnostic lines (the ring holds only five).
class ScriptedReceiver {
 public:
  ScriptedReceiver(DriverUnderTest& d, std::vector<Exchange> script)
      : d_(d), script_(std::move(script)) {
    size_t end = 0;
    for (const Exchange& e : script_) ends_.push_back(end += e.expect.size());
    d_.host.peer = [this](TestHost& host) { OnActivity(host); };
  }
  ~ScriptedReceiver() { d_.host.peer = nullptr; }

  Bytes Expected() const {
    Bytes all;
    for (const Exchange& e : script_) all.insert(all.end(), e.expect.begin(), e.expect.end());
    return all;
  }
  // Offset in `sent` just past exchange i.
  size_t End(size_t i) const { return ends_.at(i); }
  uint32_t SentAt(size_t byteIndex) const { return sentAt_.at(byteIndex); }
  int OpenAt(size_t byteIndex) const { return openAt_.at(byteIndex); }
  // Time from the last data byte to the first check byte of the frame ending exchange i.
  uint32_t CheckPause(size_t i, size_t checkBytes) const {
    return SentAt(End(i) - checkBytes) - SentAt(End(i) - checkBytes - 1);
  }
  std::vector<std::string> Lines() {
    Collect();
    return lines_;
  }

 private:
  void OnActivity(TestHost& host) {
    while (sentAt_.size() < host.sent.size()) {
      sentAt_.push_back(host.now());
      openAt_.push_back(host.openHandles());
    }
    while (next_ < script_.size() && host.sent.size() >= ends_[next_]) {
      const Exchange& e = script_[next_++];
      if (!e.reply.empty()) host.ArriveAt(host.now() + e.delay, e.reply);
    }
    Collect();
  }
  void Collect() {
    for (std::string& line : d_.Lines()) lines_.push_back(std::move(line));
  }

  DriverUnderTest& d_;
  std::vector<Exchange> script_;
  std::vector<size_t> ends_;
  size_t next_ = 0;
  std::vector<uint32_t> sentAt_;
  std::vector<int> openAt_;
  std::vector<std::string> lines_;
};

// Calls tqDriver as an application's idle loop does, kCallInterval ms apart, until it
// returns 0; returns the number of calls.
inline int RunSender(DriverUnderTest& d, int maxCalls = 50000) {
  for (int calls = 1; calls <= maxCalls; ++calls) {
    if (d.driver.RunSteps(d.port) != 1) return calls;
    d.host.Sleep(kCallInterval);
  }
  ADD_FAILURE() << "the transfer did not end within " << maxCalls << " calls";
  return maxCalls;
}

// Calls until a call ends in `state` (or the transfer ends); false if it never does.
inline bool RunUntilState(DriverUnderTest& d, int state, int maxCalls = 5000) {
  for (int calls = 0; calls < maxCalls; ++calls) {
    if (d.driver.RunSteps(d.port) != 1) return false;
    if (d.data.Session.State == state) return true;
    d.host.Sleep(kCallInterval);
  }
  return false;
}

// Compares two byte strings and names the first difference.
inline ::testing::AssertionResult SameBytes(const Bytes& actual, const Bytes& expected) {
  size_t n = std::min(actual.size(), expected.size());
  for (size_t i = 0; i < n; ++i) {
    if (actual[i] != expected[i]) {
      return ::testing::AssertionFailure()
             << "byte " << i << " is " << int{actual[i]} << ", expected " << int{expected[i]};
    }
  }
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure()
           << actual.size() << " bytes sent, expected " << expected.size();
  }
  return ::testing::AssertionSuccess();
}

// One send on a driver of its own, as each case of a table needs: port 0 acquired and the
// file on the host. Run() scripts the receiver, puts its handshake byte on the line, starts
// the send, runs the sender to its end and checks that the line carried exactly what the
// receiver expected; the driver and the receiver stay for the case's own checks.
class OneSend {
 public:
  OneSend(std::string name, const Bytes& file) : name_(std::move(name)) {
    EXPECT_EQ(u.driver.Acquire(0), 0);
    u.host.PutFile(name_, file);
  }

  ScriptedReceiver& Run(std::vector<Exchange> talk, const Bytes& handshake, int oneK, int batch,
                        int maxCalls = 50000) {
    receiver_.emplace(u, std::move(talk));
    u.host.Arrive(handshake);
    EXPECT_EQ(u.driver.StartTx(0, name_.c_str(), static_cast<ferrow::Int>(oneK),
                               static_cast<ferrow::Int>(batch)),
              1);
    RunSender(u, maxCalls);
    EXPECT_TRUE(SameBytes(u.host.sent, receiver_->Expected()));
    return *receiver_;
  }

  DriverUnderTest u;

 private:
  std::string name_;
  std::optional<ScriptedReceiver> receiver_;  // after u: it lets go of u's host first
};

}  // namespace ferrow_test
