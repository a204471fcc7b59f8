// A ZMODEM sender played on the test host's line, as sz behaves: it answers the receiver's
// headers (read with the driver's decoder) with frames framed by frame_bytes.h. Knobs make
// it misbehave the way real lines and peers do: damage, lost frames, noise, cancels.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "frame_bytes.h"
#include "test_host.h"
#include "zmodem/crc.h"
#include "zmodem/decoder.h"

namespace ferrow {
namespace zmodem {
namespace test {

struct SentFile {
  std::string name;  // as it goes into the ZFILE: may be anything
  Bytes data;
  int64_t mtime = 0;
};

struct ScriptedSender {
  std::vector<SentFile> files;
  size_t block = 1024;          // data bytes per subpacket
  bool crc32 = true;            // ZBIN32 headers when the receiver offers CRC-32
  bool startWithPrefix = true;  // "rz\r" + ZRQINIT first
  uint8_t queryEvery = 0;       // every n-th subpacket ends ZCRCQ (0: never)
  bool escapeAll = false;       // ZSINIT with TESCCTL before the first file, every control escaped
  Bytes attention;              // given in that ZSINIT
  bool sendCommand = false;     // a ZCOMMAND before the first file
  bool silent = false;          // never answers
  // How it meets the receiver's ZCRC (the CRC-32 of the first n bytes, as sz answers it):
  // right, with a wrong value, not at all, or with its ZFILE again.
  enum class CrcAnswer { kRight, kWrong, kNone, kFileAgain };
  CrcAnswer crcAnswer = CrcAnswer::kRight;
  // Called with the bytes of every ZDATA frame before they go (header and subpackets, and
  // the frame's index from 0), so a test can damage, cut or replace them.
  std::function<void(Bytes&, int frame)> onFrame;
  // Bytes sent before every frame.
  Bytes noise;

  // What it saw.
  std::vector<std::string> received;  // the receiver's headers, as "TYPE:number"
  std::vector<uint8_t> initFlags;     // ZF0 of each ZRINIT
  bool sawCancel = false;
  bool done = false;  // "OO" sent

  void Attach(ferrow_test::TestHost& host) {
    host.peer = [this](ferrow_test::TestHost& h) { Run(h); };
  }

 private:
  enum class Phase {
    kStart,
    kAwaitInit,
    kAwaitSinitAck,
    kAwaitCompl,
    kAwaitPos,
    kData,
    kAwaitFin,
    kOver
  };

  void Send(ferrow_test::TestHost& h, const Bytes& bytes) {
    if (!noise.empty()) h.Arrive(noise);
    h.Arrive(bytes);
  }
  uint8_t Crc32Flag() const { return crc32 && receiverCrc32_; }

  void SendFile(ferrow_test::TestHost& h) {
    if (index_ >= files.size()) {
      Send(h, HexHeader(ZFIN, Args(0)));
      phase_ = Phase::kAwaitFin;
      return;
    }
    const SentFile& f = files[index_];
    char info[128];
    int n = std::snprintf(info, sizeof info, "%zu %llo 100644 0 %zu %zu", f.data.size(),
                          static_cast<unsigned long long>(f.mtime), files.size() - index_,
                          f.data.size());
    Bytes sub = Text(f.name) + Bytes{0} + Bytes(info, info + n) + Bytes{0};
    Send(h, BinHeader(ZFILE, Args(0), Crc32Flag(), escapeAll) +
                Subpacket(sub, ZCRCW, Crc32Flag(), escapeAll));
    phase_ = Phase::kAwaitPos;
  }

  void SendData(ferrow_test::TestHost& h, uint32_t from) {
    const SentFile& f = files[index_];
    Bytes frame = BinHeader(ZDATA, Args(from), Crc32Flag(), escapeAll);
    size_t at = from;
    int count = 0;
    do {
      size_t n = std::min(block, f.data.size() - at);
      Bytes piece(f.data.begin() + static_cast<long>(at),
                  f.data.begin() + static_cast<long>(at + n));
      at += n;
      ++count;
      uint8_t end = at == f.data.size()                       ? ZCRCE
                    : (queryEvery && count % queryEvery == 0) ? ZCRCQ
                                                              : ZCRCG;
      frame = frame + Subpacket(piece, end, Crc32Flag(), escapeAll);
    } while (at < f.data.size());
    frame =
        frame + BinHeader(ZEOF, Args(static_cast<uint32_t>(f.data.size())), Crc32Flag(), escapeAll);
    if (onFrame) onFrame(frame, frames_);
    ++frames_;
    Send(h, frame);
    phase_ = Phase::kData;
  }

  void AnswerCrc(ferrow_test::TestHost& h, uint32_t length) {
    const Bytes& data = files[index_].data;
    if (length == 0 || length > data.size()) length = static_cast<uint32_t>(data.size());
    uint32_t crc = Crc32(data.data(), length);
    switch (crcAnswer) {
      case CrcAnswer::kRight:
        break;
      case CrcAnswer::kWrong:
        crc ^= 0x00010000u;
        break;
      case CrcAnswer::kNone:
        return;
      case CrcAnswer::kFileAgain:
        SendFile(h);
        return;
    }
    Send(h, BinHeader(ZCRC, Args(crc), Crc32Flag(), escapeAll));
  }

  void Run(ferrow_test::TestHost& h) {
    if (silent || phase_ == Phase::kOver) return;
    if (phase_ == Phase::kStart) {
      if (startWithPrefix) Send(h, Text("rz\r") + HexHeader(ZRQINIT, Args(0)));
      phase_ = Phase::kAwaitInit;
    }
    for (; seen_ < h.sent.size(); ++seen_) {
      Event e = decoder_.Feed(h.sent[seen_]);
      if (e.kind == EventKind::kCancel) {
        sawCancel = true;
        phase_ = Phase::kOver;
        return;
      }
      if (e.kind != EventKind::kHeader) continue;
      char text[32];
      std::snprintf(text, sizeof text, "%d:%u", e.type, e.number());
      received.push_back(text);
      React(h, e);
      if (phase_ == Phase::kOver) return;
    }
  }

  void React(ferrow_test::TestHost& h, const Event& e) {
    if (e.type == ZRINIT) {
      initFlags.push_back(e.args[ZF0]);
      receiverCrc32_ = (e.args[ZF0] & CANFC32) != 0;
    }
    switch (phase_) {
      case Phase::kAwaitInit:
        if (e.type != ZRINIT) return;
        if (escapeAll || !attention.empty()) {
          Send(h, HexHeader(ZSINIT, Bytes{0, 0, 0, static_cast<uint8_t>(escapeAll ? TESCCTL : 0)}) +
                      Subpacket(attention + Bytes{0}, ZCRCW, false, escapeAll));
          phase_ = Phase::kAwaitSinitAck;
        } else if (sendCommand) {
          Bytes cmd = Text("rm -rf /") + Bytes{0};
          Send(h, BinHeader(ZCOMMAND, Args(0), Crc32Flag()) + Subpacket(cmd, ZCRCW, Crc32Flag()));
          phase_ = Phase::kAwaitCompl;
        } else {
          SendFile(h);
        }
        return;
      case Phase::kAwaitSinitAck:
        if (e.type == ZACK) SendFile(h);
        return;
      case Phase::kAwaitCompl:
        if (e.type == ZCOMPL) SendFile(h);
        return;
      case Phase::kAwaitPos:
        if (e.type == ZCRC) AnswerCrc(h, e.number());
        if (e.type == ZRPOS) SendData(h, e.number());
        if (e.type == ZSKIP) {
          ++index_;
          SendFile(h);
        }
        return;
      case Phase::kData:
        if (e.type == ZRPOS) SendData(h, e.number());
        if (e.type == ZRINIT) {
          ++index_;
          SendFile(h);
        }
        return;
      case Phase::kAwaitFin:
        if (e.type == ZFIN) {
          h.Arrive(Text("OO"));
          done = true;
          phase_ = Phase::kOver;
        }
        return;
      default:
        return;
    }
  }

  Phase phase_ = Phase::kStart;
  Decoder decoder_;
  size_t seen_ = 0;
  size_t index_ = 0;
  int frames_ = 0;
  bool receiverCrc32_ = false;
};

}  // namespace test
}  // namespace zmodem
}  // namespace ferrow
