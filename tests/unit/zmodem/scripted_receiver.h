// A ZMODEM receiver played on the test host against the driver's sender. It reads what the
// sender wrote through the decoder and answers with headers built by the test's own framing
// (frame_bytes.h), the way lrzsz's rz does: two ZRINITs at the start, ZRPOS for the file,
// ZACK for ZCRCQ/ZCRCW, ZRPOS once per damaged subpacket, ZRINIT after a ZEOF at its
// position, ZFIN for ZFIN. A test changes any answer through `hook`.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "frame_bytes.h"
#include "test_host.h"
#include "zmodem/decoder.h"

namespace ferrow_test {

using ferrow::zmodem::Event;
using ferrow::zmodem::EventKind;
namespace zt = ferrow::zmodem::test;

struct ReceivedFile {
  std::string info;  // the ZFILE subpacket, NULs shown as '|'
  uint8_t options[4] = {};
  Bytes data;
  bool complete = false;
};

class ScriptedReceiver {
 public:
  uint8_t flags = 0x23;     // CANFDX | CANOVIO | CANFC32
  uint16_t buffer = 0;      // ZRINIT's buffer size
  bool greets = true;       // a ZRINIT at the start, unasked
  uint32_t resumeAt = 0;    // the ZRPOS that answers a ZFILE
  uint32_t ackDelayMs = 0;  // ZACKs arrive this much later
  // Called for each event before the usual answer; returns true when it answered itself.
  std::function<bool(ScriptedReceiver&, const Event&)> hook;

  std::vector<ReceivedFile> files;
  std::vector<std::string> log;  // "ZDATA 0", "i 1024" (marker and size), ...
  uint32_t pos = 0;
  bool inData = false;
  uint32_t lastAckSent = 0;
  uint32_t maxUnacked = 0;  // the most data that arrived after the last ZACK went out
  bool sawZfin = false;
  TestHost* host = nullptr;
  ferrow::zmodem::Decoder decoder;

  void Attach(TestHost& h) {
    host = &h;
    h.peer = [this](TestHost&) { Pump(); };
    if (greets) Send(ferrow::zmodem::ZRINIT, Init());
  }

  zt::Bytes Init() const {
    return {static_cast<uint8_t>(buffer), static_cast<uint8_t>(buffer >> 8), 0, flags};
  }
  void Send(uint8_t type, const zt::Bytes& args) { host->Arrive(zt::HexHeader(type, args)); }
  void SendNumber(uint8_t type, uint32_t n) { Send(type, zt::Args(n)); }
  void SendRaw(const zt::Bytes& bytes) { host->Arrive(bytes); }
  void Ack() {
    lastAckSent = pos;
    zt::Bytes bytes = zt::HexHeader(ferrow::zmodem::ZACK, zt::Args(pos));
    if (ackDelayMs)
      host->ArriveAt(host->now() + ackDelayMs, bytes);
    else
      host->Arrive(bytes);
  }
  // The data phase fails here: ZRPOS at the current position, as rz after a bad CRC.
  void Reject() {
    inData = false;
    SendNumber(ferrow::zmodem::ZRPOS, pos);
  }

  bool SentEndsWith(const std::string& tail) const {
    const Bytes& s = host->sent;
    return s.size() >= tail.size() &&
           std::equal(tail.begin(), tail.end(), s.end() - static_cast<long>(tail.size()));
  }

 private:
  void Pump() {
    while (cursor_ < host->sent.size()) {
      Event e = decoder.Feed(host->sent[cursor_++]);
      if (e.kind == EventKind::kNone || e.kind == EventKind::kGarbage) continue;
      if (hook && hook(*this, e)) continue;
      Handle(e);
    }
  }

  void Handle(const Event& e) {
    using namespace ferrow::zmodem;
    if (e.kind == EventKind::kHeader) {
      last_ = e.type;
      log.push_back(Name(e.type) + " " + std::to_string(e.number()));
      switch (e.type) {
        case ZRQINIT:
          Send(ZRINIT, Init());
          break;
        case ZFILE:
          files.emplace_back();
          for (int i = 0; i < 4; ++i) files.back().options[i] = e.args[i];
          break;
        case ZDATA:
          if (e.number() == pos) {
            inData = true;
          } else {
            inData = false;
            SendNumber(ZRPOS, pos);
          }
          break;
        case ZEOF:
          if (e.number() == pos && !files.empty()) {
            files.back().complete = true;
            Send(ZRINIT, Init());
          }
          break;
        case ZFIN:
          sawZfin = true;
          host->Arrive(zt::HexHeader(ZFIN, zt::Args(0)));
          break;
        default:
          break;
      }
    } else if (e.kind == EventKind::kSubpacket) {
      log.push_back(std::string(1, static_cast<char>(e.end)) + " " + std::to_string(e.size));
      if (last_ == ZSINIT) {
        decoder.SetEscapeControls(true);
        SendNumber(ZACK, 1);
      } else if (last_ == ZFILE && !files.empty()) {
        std::string info(reinterpret_cast<const char*>(e.data), e.size);
        for (char& c : info)
          if (c == '\0') c = '|';
        files.back().info = info;
        pos = resumeAt;
        if (pos > 0) files.back().data.resize(pos);  // what an earlier run left
        SendNumber(ZRPOS, pos);
      } else if (last_ == ZDATA && inData) {
        files.back().data.insert(files.back().data.end(), e.data, e.data + e.size);
        pos += static_cast<uint32_t>(e.size);
        if (pos - lastAckSent > maxUnacked) maxUnacked = pos - lastAckSent;
        if (e.end == ZCRCQ || e.end == ZCRCW) Ack();
        if (e.end == ZCRCE || e.end == ZCRCW) inData = false;
      }
    } else if (e.kind == EventKind::kBadSubpacket) {
      log.push_back("bad subpacket");
      if (last_ == ZDATA && inData) Reject();
    } else if (e.kind == EventKind::kBadHeader) {
      log.push_back("bad header");
    }
  }

  static std::string Name(uint8_t type) {
    static const char* const kNames[] = {"ZRQINIT", "ZRINIT", "ZSINIT",   "ZACK",     "ZFILE",
                                         "ZSKIP",   "ZNAK",   "ZABORT",   "ZFIN",     "ZRPOS",
                                         "ZDATA",   "ZEOF",   "ZFERR",    "ZCRC",     "ZCHALLENGE",
                                         "ZCOMPL",  "ZCAN",   "ZFREECNT", "ZCOMMAND", "ZSTDERR"};
    return type < 20 ? kNames[type] : "type" + std::to_string(type);
  }

  size_t cursor_ = 0;
  uint8_t last_ = 0xFF;
};

}  // namespace ferrow_test
