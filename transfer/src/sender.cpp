// The sender: states 201 to 214. Each state is one handler below; SenderStep dispatches on
// the state number. A handler either continues (the step loop goes on in the same call)
// or exits (the call returns and the same state is taken up at the next call).
#include <cstdint>
#include <cstring>

#include "driver.h"
#include "packets.h"

FERROW_NAMESPACE_BEGIN

namespace {

constexpr uint32_t kHandshakeWaitMs = 60000;
constexpr uint32_t kFirstPacketPauseMs = 125;
constexpr uint32_t kReplyWaitMs = 10000;
constexpr uint32_t kEotWaitMs = 1000;
constexpr Int kPacketTries = 5;  // compared after the increment: four sends at most
constexpr Int kEotTries = 10;
// Largest file the signed 32-bit FileSize can describe.
constexpr int64_t kMaxFileSize = INT32_MAX;
// Packets the counters can number: 32767 in the 16-bit build.
constexpr int64_t kMaxPackets = (int64_t{1} << (kBits - 1)) - 1;

constexpr Step kContinue = Step::kContinue;
constexpr Step kExit = Step::kExit;

class Sender {
 public:
  Sender(Driver& driver, Int port) : d_(driver), t_(driver.s()), port_(port) {}

  // The state table: each state's handler, with its wait where it has one.
  // clang-format off
  Step Run() {
    switch (t_.State) {
      case 201: return Begin();
      case 202: return OpenFile();
      case 203: return AwaitHandshake();  // 60 s, then -304
      case 204: return NumberPackets();
      case 205: return FillBuffer();
      case 206: return SendEot();
      case 207: return AwaitEotReply();  // 1 s per EOT, ten EOTs, then -307
      case 208: return PrepareFrame();
      case 209: return SendFrameStart();
      case 210: return SendData();
      case 211: return SendCheckValue();  // 125 ms pause before the first packet's check
      case 212: return AwaitReply();      // 10 s, then -313
      case 213: return AfterPacket();
      case 214: return NextPacket();
      default: return Step::kUnknownState;
    }
  }
  // clang-format on

 private:
  // 201: nothing to do but start.
  Step Begin() {
    t_.State = 202;
    return kContinue;
  }

  // 202: opens and measures the file, or prepares the packet that ends a batch.
  Step OpenFile() {
    if (t_.FileNameTooLong) return Stop(kCannotOpenFile);
    t_.EndOfBatch = t_.BatchFlag != 0 && t_.FileName[0] == '\0';
    if (t_.EndOfBatch) {
      t_.Count1K = 0;
      t_.Count128 = 0;
      t_.FileSize = 0;
    } else {
      if (t_.FileName[0] == '\0') return Stop(kCannotOpenFile);
      int32_t handle = d_.host().OpenRead(t_.FileName);
      if (handle < 0) return Stop(kCannotOpenFile);
      t_.FileHandle = static_cast<Int>(handle);
      int64_t length = MeasureFile(handle);
      if (length < 0) return Stop(kCannotOpenFile);
      if (length > kMaxFileSize) return Stop(kFileTooLarge);
      PacketCounts counts = CountPackets(length, t_.OneKflag != 0);
      if (counts.count1K + counts.count128 > kMaxPackets) return Stop(kFileTooLarge);
      t_.FileSize = static_cast<int32_t>(length);
      t_.Count1K = static_cast<Int>(counts.count1K);
      t_.Count128 = static_cast<Int>(counts.count128);
    }
    t_.State = 203;
    t_.ResumeState = 204;
    d_.StartTimer();
    if (Level(1)) {
      d_.Message("COM%d:TX FileName='%s' Size=%ld #1K=%u #128=%u", port_ + 1, t_.FileName,
                 static_cast<long>(t_.FileSize), static_cast<unsigned>(t_.Count1K),
                 static_cast<unsigned>(t_.Count128));
    }
    return kContinue;
  }

  // The length by seeking: note the position, seek to the end, seek back. -1 on failure.
  int64_t MeasureFile(int32_t handle) {
    Host& host = d_.host();
    int64_t position = host.Seek(handle, 0, SeekOrigin::kCurrent);
    if (position < 0) return -1;
    int64_t length = host.Seek(handle, 0, SeekOrigin::kEnd);
    if (length < 0 || host.Seek(handle, position, SeekOrigin::kBegin) != position) return -1;
    return length;
  }

  // 203: waits for NAK, 'C' or 'G'; the one accepted sets the check mode.
  Step AwaitHandshake() {
    int32_t byte = d_.GetByte(port_);
    if (byte == kNothingWaiting) {
      if (d_.StrictlyAfter(kHandshakeWaitMs)) d_.ErrorStop(port_, kNoStartChar);
      return kExit;
    }
    if (byte < 0) return kExit;  // line failure, already stopped
    if (Level(1)) d_.Message("COM%d: !!! Received NCG = %c", port_ + 1, byte);
    if (byte != NAK && byte != NCG_CRC && byte != NCG_STREAM) {
      d_.ErrorStop(port_, kBadStartChar);
      return kContinue;
    }
    t_.NCGchar = static_cast<uint8_t>(byte);
    d_.host().SioRxClear(port_);  // handshake characters queued behind this one
    t_.State = t_.ResumeState;
    return kContinue;
  }

  // 204: packets are numbered from 0 (the header) in a batch, from 1 otherwise.
  Step NumberPackets() {
    t_.FirstPacket = t_.BatchFlag != 0 ? 0 : 1;
    t_.LastPacket = ToInt(t_.Count1K + t_.Count128);
    t_.PacketNumber = t_.FirstPacket;
    t_.State = 205;
    return kContinue;
  }

  // 205: the data of packet PacketNumber, read once; a resend reuses Buffer.
  Step FillBuffer() {
    if (t_.EndOfBatch) {
      t_.PacketSize = kSmallPacket;
      std::memset(t_.Buffer, 0, kSmallPacket);
    } else if (t_.PacketNumber == 0) {
      t_.PacketSize = kSmallPacket;
      BuildHeader(t_.Buffer, t_.FileName, t_.FileSize);
    } else {
      t_.PacketSize = t_.PacketNumber <= t_.Count1K ? kLargePacket : kSmallPacket;
      int32_t got = d_.host().Read(t_.FileHandle, t_.Buffer, t_.PacketSize);
      if (got <= 0) return Stop(kDiskReadError);
      if (got < t_.PacketSize) std::memset(t_.Buffer + got, SUB, t_.PacketSize - got);
    }
    t_.State = 208;
    return kContinue;
  }

  // 208: the frame's start byte; a fresh packet has had no tries yet.
  Step PrepareFrame() {
    t_.HeaderChar = t_.PacketSize == kLargePacket ? STX : SOH;
    t_.Tries = 1;
    t_.RetryLimit = kPacketTries;
    t_.State = 209;
    return kContinue;
  }

  // 209: start byte, packet number and its complement.
  Step SendFrameStart() {
    uint8_t number = static_cast<uint8_t>(t_.PacketNumber & 0xFF);
    if (!Put(t_.HeaderChar) || !Put(number) || !Put(255 - number)) return kExit;
    t_.CheckValue = 0;
    t_.State = 210;
    return kContinue;
  }

  // 210: all data bytes, folding each into the check value.
  Step SendData() {
    for (Int i = 0; i < t_.PacketSize; ++i) {
      uint8_t byte = t_.Buffer[i];
      if (!Put(byte)) return kExit;
      t_.CheckValue = t_.NCGchar == NAK ? ChecksumUpdate(t_.CheckValue, byte)
                                        : CrcUpdate(d_.data().CrcTable, t_.CheckValue, byte);
    }
    t_.State = 211;
    if (t_.PacketNumber == t_.FirstPacket) d_.StartTimer();
    return kContinue;
  }

  // 211: the check value, after the first packet's pause and a drain of the line.
  Step SendCheckValue() {
    if (t_.PacketNumber == t_.FirstPacket && !d_.AtOrAfter(kFirstPacketPauseMs)) return kExit;
    d_.host().SioRxClear(port_);
    if (t_.NCGchar == NAK) {
      unsigned sum = t_.CheckValue & 0xFF;
      if (!Put(sum)) return kExit;
      if (Level(2)) {
        d_.Message("COM%d: Sent packet %d Size=%d NCG=%c CS=%x", port_ + 1, t_.PacketNumber,
                   t_.PacketSize, t_.NCGchar, sum);
      }
    } else {
      if (!Put(t_.CheckValue >> 8) || !Put(t_.CheckValue & 0xFF)) return kExit;
      if (Level(2)) {
        d_.Message("COM%d: Sent packet %d Size=%d NCG=%c CRC=%x", port_ + 1, t_.PacketNumber,
                   t_.PacketSize, t_.NCGchar, static_cast<unsigned>(t_.CheckValue));
      }
    }
    if (t_.NCGchar == NCG_STREAM) {
      t_.State = 213;
    } else {
      d_.StartTimer();
      t_.State = 212;
    }
    return kContinue;
  }

  // 212: ACK, NAK or CAN in reply to the packet.
  Step AwaitReply() {
    int32_t byte = d_.GetByte(port_);
    if (byte == kNothingWaiting) {
      if (d_.StrictlyAfter(kReplyWaitMs)) d_.ErrorStop(port_, kTimedOut);
      return kExit;
    }
    if (byte < 0) return kExit;
    switch (byte) {
      case CAN:
        return Stop(kCancelled);
      case ACK:
        t_.State = 213;
        if (Level(2)) d_.Message("COM%d: Packet %d ACKed", port_ + 1, t_.PacketNumber);
        return kContinue;
      case NAK:
        t_.Tries = ToInt(t_.Tries + 1);
        t_.NakCount = ToInt(t_.NakCount + 1);
        if (Level(1)) d_.Message("COM%d: Packet %d NAKed", port_ + 1, t_.PacketNumber);
        d_.host().SioRxClear(port_);
        if (t_.Tries >= t_.RetryLimit) return Stop(kRetryLimit);
        t_.State = 209;
        return kContinue;
      default:
        if (Level(1)) {
          // The byte as a signed char widened to the build's integer width.
          auto widened = static_cast<UInt>(static_cast<int8_t>(byte));
          d_.Message("COM%d:Packet %d expects ACK/NAK not %xH", port_ + 1, t_.PacketNumber,
                     static_cast<unsigned>(widened));
        }
        return Stop(kOutOfSync);
    }
  }

  // 213: after the batch header the receiver sends its handshake once more.
  Step AfterPacket() {
    if (!t_.EndOfBatch && t_.PacketNumber == 0) {
      if (Level(1)) d_.Message("COM%d: 'Restart' after packet 0", port_ + 1);
      d_.StartTimer();
      t_.ResumeState = 214;
      t_.State = 203;
    } else {
      t_.State = 214;
    }
    return kContinue;
  }

  // 214: the next packet, or the end of the data: close the file, then EOT or finish.
  Step NextPacket() {
    if (t_.PacketNumber < t_.LastPacket) {
      t_.PacketNumber = ToInt(t_.PacketNumber + 1);
      t_.State = 205;
      return kContinue;
    }
    d_.CloseFile();
    if (t_.EndOfBatch) {
      d_.ErrorStop(port_, kOk);
      return kExit;
    }
    t_.RetryLimit = kEotTries;
    t_.State = 206;
    return kContinue;
  }

  // 206: one EOT; its reply wait starts just before it.
  Step SendEot() {
    d_.StartTimer();
    if (!Put(EOT)) return kExit;
    t_.State = 207;
    return kContinue;
  }

  // 207: only ACK counts; anything else is ignored and the wait goes on.
  Step AwaitEotReply() {
    int32_t byte = d_.GetByte(port_);
    if (byte == kNothingWaiting) {
      if (!d_.StrictlyAfter(kEotWaitMs)) return kContinue;
      t_.RetryLimit = ToInt(t_.RetryLimit - 1);
      if (t_.RetryLimit <= 0) return Stop(kEotNotAcked);
      t_.State = 206;
      return kContinue;
    }
    if (byte < 0) return kExit;
    if (byte != ACK) return kContinue;
    if (Level(1)) d_.Message("COM%d: EOT was ACKed", port_ + 1);
    if (t_.BatchFlag) {
      t_.FileName[0] = '\0';  // the next header ends the batch
      t_.State = 202;
      return kContinue;
    }
    d_.ErrorStop(port_, kOk);
    return kExit;
  }

  bool Level(Int level) const { return d_.data().DebugLevel >= level; }
  // False when the byte could not be sent: the transfer has then been stopped.
  bool Put(unsigned byte) { return d_.PutByte(port_, static_cast<int32_t>(byte & 0xFF)) >= 0; }
  Step Stop(int32_t code) {
    d_.ErrorStop(port_, code);
    return kExit;
  }

  Driver& d_;
  TransferSession& t_;
  Int port_;
};

}  // namespace

Step Driver::SenderStep(Int port) { return Sender(*this, port).Run(); }

FERROW_NAMESPACE_END
