#include "transfer_runner.h"

#include <algorithm>
#include <chrono>

#include "exit_codes.h"
#include "ferrow32.h"
#include "files.h"
#include "host.h"
#include "interrupt.h"
#include "tamrel32.h"

namespace ferrow_tool {

namespace {

constexpr int32_t kQueueSize = 8192;
constexpr int kCan = 24;

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

TransferResult Failure(int exitCode, int32_t code, std::string text) {
  TransferResult result;
  result.exitCode = exitCode;
  result.code = code;
  result.text = std::move(text);
  return result;
}

// Opens the port with the serial library and applies the requested line settings.
TransferResult OpenPort(const LineSettings& line, int32_t index) {
  int32_t rc = SioReset(index, kQueueSize, kQueueSize);
  if (rc < 0) {
    std::string text = "cannot open " + PortDescription(line.port);
    if (rc == -103) {
      text += ": ";
      text += SystemErrorText(SioWinError());
    }
    if (rc != -2) SioDone(index);  // a half-opened port still holds its device
    return Failure(kExitPort, rc, text);
  }
  if (line.baud > 0 && SioBaud(index, line.baud) != 1) {
    SioDone(index);
    return Failure(kExitPort, -103,
                   PortDescription(line.port) + " refused the rate " + std::to_string(line.baud));
  }
  if (line.parity >= 0) SioParms(index, line.parity, 0, 8);
  if (line.flow != 0) SioFlow(index, line.flow);
  return TransferResult{};
}

// Waits until the output queue is empty, so that the last bytes (the final ACK) are on the
// line before the port is closed; bounded, since a blocked line never drains.
void WaitForOutputDrain(int32_t index, int64_t limitMs) {
  int64_t end = NowMs() + limitMs;
  while (SioTxQue(index) > 0 && NowMs() < end) {
    SleepMs(10);
  }
}

// Turns the driver's counters into file progress.
class ProgressTracker {
 public:
  ProgressTracker(const TransferRequest& request, int32_t index, int64_t startMs)
      : request_(request), index_(index), startMs_(startMs) {
    sample_.label = request.label;
    sample_.total = request.send ? request.size : -1;
  }

  const ProgressSample& Update(bool succeeded) {
    int32_t packet = tqGetParameter(index_, TQ_PACKET_NUMBER);
    int32_t state = tqGetParameter(index_, TQ_STATE);
    sample_.naks = tqGetParameter(index_, TQ_NAK_COUNT);
    sample_.elapsedMs = NowMs() - startMs_;
    if (request_.send) {
      UpdateSender(packet, state, succeeded);
    } else if (request_.batch) {
      UpdateBatchReceiver(packet);
    } else {
      UpdateReceiver(packet);
    }
    return sample_;
  }

 private:
  void UpdateSender(int32_t packet, int32_t state, bool succeeded) {
    int64_t size = std::max<int64_t>(0, request_.size);
    // EOT goes out (206, 207) only after every data packet was taken.
    if (state == 206 || state == 207 || succeeded) allSent_ = true;
    int64_t count1K = request_.oneK ? size / 1024 : 0;
    int64_t lastPacket = count1K + (size - count1K * 1024 + 127) / 128;
    if (allSent_) {
      sample_.done = size;
      sample_.packets = static_cast<int32_t>(lastPacket);
    } else if (packet >= 1) {
      sample_.done = SenderBytesBefore(packet, size, request_.oneK);
      sample_.packets = packet - 1;
    }
  }

  // Batch: the driver counts down the bytes of the current file still to come.
  void UpdateBatchReceiver(int32_t packet) {
    int32_t remaining = tqGetParameter(index_, TQ_FILE_SIZE);
    if (packet < lastPacket_) {  // a new header: the next file of the batch
      doneBefore_ += fileTotal_;
      packetsBefore_ += lastPacket_ > 0 ? lastPacket_ - 1 : 0;
      fileTotal_ = 0;
      headerSeen_ = false;
    }
    lastPacket_ = packet;
    if (packet >= 1 && !headerSeen_) {
      headerSeen_ = true;
      fileTotal_ = std::max<int32_t>(0, remaining);
    }
    if (headerSeen_) {
      sample_.total = doneBefore_ + fileTotal_;
      sample_.done = doneBefore_ + fileTotal_ - std::max<int32_t>(0, remaining);
    }
    sample_.packets = packetsBefore_ + std::max(0, packet - 1);
  }

  // Single file: the size is not known; what has been written is on disk.
  void UpdateReceiver(int32_t packet) {
    PathInfo info;
    if (GetPathInfo(request_.driverName, &info, nullptr)) sample_.done = info.size;
    sample_.packets = std::max(0, packet - 1);
  }

  const TransferRequest& request_;
  int32_t index_;
  int64_t startMs_;
  ProgressSample sample_;
  bool allSent_ = false;
  bool headerSeen_ = false;
  int32_t lastPacket_ = 0;
  int64_t fileTotal_ = 0;
  int64_t doneBefore_ = 0;
  int32_t packetsBefore_ = 0;
};

}  // namespace

TransferResult RunTransfer(const TransferRequest& request, TransferView& view) {
  const int32_t index = request.line.port - 1;
  TransferResult opened = OpenPort(request.line, index);
  if (opened.exitCode != kExitOk) return opened;

  std::string previousDir;
  if (!request.workDir.empty()) {
    previousDir = CurrentDirectory();
    std::string error;
    if (!ChangeDirectory(request.workDir, &error)) {
      SioDone(index);
      return Failure(kExitFile, -302, "cannot enter '" + request.workDir + "': " + error);
    }
  }

  int32_t rc = tqAcquire(index);
  if (rc < 0) {
    SioDone(index);
    return Failure(kExitPort, rc,
                   std::string("cannot claim the transfer driver: ") + ErrorText(rc));
  }
  tqDebug(request.debugLevel);
  if (request.send) {
    tqStartTx(index, request.driverName.c_str(), request.oneK ? 1 : 0, request.batch ? 1 : 0);
  } else {
    tqStartRx(index, request.driverName.c_str(), request.ncgChar, request.batch ? 1 : 0);
  }

  TransferResult result;
  ProgressTracker tracker(request, index, NowMs());
  char line[96];
  bool interrupted = false;
  for (;;) {
    if (Interrupted()) {
      interrupted = true;
      break;
    }
    int32_t running = tqDriver(index);
    while (tqGetMessage(line, 81) == 1) {
      line[80] = '\0';
      if (line[0] == '!') result.lastErrorLine = line;
      view.Message(line);
    }
    if (running != 1) break;
    view.Progress(tracker.Update(false), false);
  }

  if (interrupted) {
    // The driver stops without a word to the far end; tell it ourselves.
    tqAbort(index);
    for (int i = 0; i < 8; ++i) SioPutc(index, kCan);
    result.exitCode = kExitInterrupted;
    result.code = 0;
    result.text = "interrupted; the transfer was cancelled at both ends";
  } else {
    result.code = tqGetParameter(index, TQ_LAST_ERROR);
    result.exitCode = ExitCodeForError(result.code);
    if (result.code != 0) result.text = ErrorText(result.code);
  }
  result.last = tracker.Update(result.code == 0 && !interrupted);
  view.Progress(result.last, true);

  WaitForOutputDrain(index, 3000);
  tqRelease(index);
  SioDone(index);
  // The transfer is over; a vanished start directory changes nothing about its result.
  std::string ignored;
  if (!previousDir.empty()) ChangeDirectory(previousDir, &ignored);
  return result;
}

}  // namespace ferrow_tool
