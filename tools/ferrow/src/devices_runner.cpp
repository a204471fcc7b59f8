#include "devices_runner.h"

#include <algorithm>
#include <memory>

#include "exit_codes.h"
#include "ferrow32.h"
#include "ferrow_progress.h"
#include "host.h"
#include "interrupt.h"
#include "messages.h"
#include "tamrel32.h"
#include "transfer_parts.h"

namespace ferrow_tool {

namespace {

// The cancel and the drain are timed as on one line (transfer_parts.h).
constexpr int64_t kCanPairEveryMs = 20;
constexpr int64_t kDrainPollMs = 10;
constexpr int32_t kLongestWaitMs = 275;
// Before an XMODEM or YMODEM driver starts, what the device says is read by the loop: a boot
// loader that prints a banner after its reset (a "C" in its words too) would stop the driver
// with "bad start character". A handshake counts once the line has stayed quiet after it for
// this long (a receiver repeats its handshake every second or more, a banner goes on at once),
// and the driver then starts with it; with none in the driver's own time, the send fails as
// the driver would.
constexpr int64_t kHandshakeQuietMs = 100;
constexpr int64_t kHandshakeLimitMs = 60000;

bool IsHandshake(int32_t byte) {
  return byte == TQ_NCG_CHECKSUM || byte == TQ_NCG_CRC || byte == TQ_NCG_STREAM;
}

// One device's run. After its transfer ends, CANs go out for a while when the far end must be
// told to stop, then the output drains; each of these is a phase of the loop, never a wait.
struct Device {
  enum class Phase { kListening, kRunning, kCancelling, kDraining, kClosed };

  Device(const TransferRequest& r, int64_t startMs)
      : request(r),
        index(r.line.port - 1),
        port(PortDescription(r.line.port)),
        tracker(r, startMs),
        announcer(r, port) {}

  const TransferRequest& request;
  const int32_t index;
  const std::string port;
  Phase phase = Phase::kClosed;
  TransferResult result;
  Tracker tracker;
  FileAnnouncer announcer;
  std::size_t handedOver = 0;  // of request.moreNames
  int32_t bytesSeen = 0;
  EndWatch ending;
  int64_t phaseEndMs = 0;
  int64_t nextCanMs = 0;
  // kRunning: when the driver is due again without input (its tqPortWaitTime after a step).
  int64_t dueMs = 0;
  // kListening: the last byte the device sent and when; whether anything but a handshake came.
  int32_t lastByte = -1;
  int64_t lastByteMs = 0;
  bool banner = false;
};

// Opens and claims one device; its result tells a failure.
TransferResult Prepare(const TransferRequest& request) {
  const int32_t index = request.line.port - 1;
  TransferResult opened = OpenPort(request.line, index);
  if (opened.exitCode != kExitOk) return opened;
  DrainStaleInput(index, true);
  int32_t rc = tqPortClaim(index);
  if (rc < 0) {
    SioDone(index);
    return Failure(kExitPort, rc, std::string("cannot claim the driver's port: ") + ErrorText(rc));
  }
  // The files are opened relative to the plan's directory: no process-wide directory change.
  if (!request.workDir.empty() && (rc = tqPortDirectory(index, request.workDir.c_str())) != 0) {
    tqPortRelease(index);
    SioDone(index);
    return Failure(kExitFile, rc, "cannot open the directory '" + request.workDir + "'");
  }
  tqPortDebug(index, request.debugLevel);
  tqPortSetRetries(index, request.packetSends);
  TransferResult prepared;
  prepared.started = true;
  return prepared;
}

// Starts the driver on a prepared device: 1, or the start's failure.
int32_t StartDriver(const TransferRequest& request) {
  const int32_t index = request.line.port - 1;
  return request.zmodem ? tqPortStartZTx(index, request.driverName.c_str(), request.zmodemOptions)
                        : tqPortStartTx(index, request.driverName.c_str(), request.oneK ? 1 : 0,
                                        request.batch ? 1 : 0);
}

// The lines of one device as a view of its own transfer, for the -v line of each file.
class OneDevice : public TransferView {
 public:
  OneDevice(DevicesView& view, std::size_t device) : view_(view), device_(device) {}
  void Message(const std::string& line) override { view_.Message(device_, line); }
  void Progress(const ProgressSample&, bool) override {}

 private:
  DevicesView& view_;
  std::size_t device_;
};

class Loop {
 public:
  Loop(const std::vector<TransferRequest>& requests, DevicesView& view,
       const DescribeDevice& describe)
      : view_(view), describe_(describe) {
    const int64_t now = NowMs();
    for (const TransferRequest& request : requests)
      devices_.push_back(std::make_unique<Device>(request, now));
  }

  std::vector<TransferResult> Run(const std::vector<TransferResult>& failedBefore) {
    for (std::size_t i = 0; i < devices_.size(); ++i) {
      Device& d = *devices_[i];
      const bool refused = i < failedBefore.size() && failedBefore[i].exitCode != kExitOk;
      d.result = refused ? failedBefore[i] : Prepare(d.request);
      if (d.result.started) {
        d.phase = Device::Phase::kListening;
        d.phaseEndMs = NowMs() + kHandshakeLimitMs;
        if (d.request.zmodem) Begin(i, d);  // its sender speaks first
      } else {
        d.result.last = d.tracker.Sample(true);
        view_.Ended(i, d.result.last, d.result);
      }
    }
    std::vector<int32_t> listening;
    int32_t readyPort = -1;  // the port the last wait ended for
    std::size_t turn = 0;
    for (;;) {
      int64_t waitMs = kLongestWaitMs;
      bool open = false;
      listening.clear();
      for (std::size_t i = 0; i < devices_.size(); ++i) {
        Device& d = *devices_[i];
        if (d.phase == Device::Phase::kListening) Listen(i, d, &waitMs, &listening);
        // A driver is stepped when its port has input or its wait is over, not at every turn
        // of the loop: the others would only find nothing to read.
        if (d.phase == Device::Phase::kRunning) {
          const int64_t now = NowMs();
          if (d.index == readyPort || now >= d.dueMs || Interrupted()) {
            Step(i, d, &waitMs, &listening);
          } else {
            waitMs = std::min(waitMs, d.dueMs - now);
            listening.push_back(d.index);
          }
        }
        if (d.phase == Device::Phase::kCancelling) Cancel(d, &waitMs);
        if (d.phase == Device::Phase::kDraining) Drain(d, &waitMs);
        open = open || d.phase != Device::Phase::kClosed;
      }
      if (!open) break;
      readyPort = -1;
      if (waitMs <= 0) continue;
      if (listening.empty()) {
        SleepMs(static_cast<int>(waitMs));
      } else {
        // The wait names the first port with input in the list's order: the order turns, so
        // that a busy port cannot keep the others waiting.
        std::rotate(listening.begin(), listening.begin() + (turn++ % listening.size()),
                    listening.end());
        readyPort = SioWaitAny(listening.data(), static_cast<int32_t>(listening.size()),
                               static_cast<int32_t>(waitMs * 1000));
      }
    }
    std::vector<TransferResult> results;
    for (const auto& d : devices_) results.push_back(d->result);
    return results;
  }

 private:
  void Begin(std::size_t i, Device& d) {
    const int32_t rc = StartDriver(d.request);
    if (rc != 1) {
      d.result.started = false;
      d.result.exitCode = kExitPort;
      d.result.code = rc;
      d.result.text = std::string("the driver did not start: ") + ErrorText(rc);
      d.result.last = d.tracker.Sample(true);
      view_.Ended(i, d.result.last, d.result);
      BeginDrain(d, NowMs());
      return;
    }
    d.phase = Device::Phase::kRunning;
    d.bytesSeen = tqPortGetParameter(d.index, TQ_BYTES_RECEIVED);
  }

  // Before the driver starts: what the device says, until a handshake with quiet after it.
  void Listen(std::size_t i, Device& d, int64_t* waitMs, std::vector<int32_t>* listening) {
    if (Interrupted()) {
      StopHere(i, d, LocalStop::kInterrupted);
      return;
    }
    const int64_t now = NowMs();
    int32_t byte;
    while ((byte = SioGetc(d.index)) >= 0) {
      d.lastByte = byte;
      d.lastByteMs = now;
      d.banner = d.banner || !IsHandshake(byte);
      d.result.farEndHeard = true;
    }
    if (byte != TAMREL_NO_DATA) {  // the line failed
      EndBeforeStart(i, d, byte);
      return;
    }
    if (IsHandshake(d.lastByte) && now - d.lastByteMs >= kHandshakeQuietMs) {
      SioUnGetc(d.index, d.lastByte);
      Begin(i, d);
      if (d.phase == Device::Phase::kRunning) Step(i, d, waitMs, listening);
      return;
    }
    if (now >= d.phaseEndMs) {
      EndBeforeStart(i, d, d.banner ? TQ_ERR_BAD_START_CHAR : TQ_ERR_NO_START_CHAR);
      return;
    }
    view_.Progress(i, d.tracker.Sample(), d.request.driverName);
    const int64_t left =
        IsHandshake(d.lastByte) ? kHandshakeQuietMs - (now - d.lastByteMs) : d.phaseEndMs - now;
    *waitMs = std::min(*waitMs, std::max<int64_t>(1, left));
    listening->push_back(d.index);
  }

  // No transfer began: the line failed, or no handshake came in time.
  void EndBeforeStart(std::size_t i, Device& d, int32_t code) {
    TransferResult& r = d.result;
    r.code = code;
    if (code == TAMREL_ERR_SYSTEM) r.systemError = SioWinError();
    r.exitCode = ExitCodeForError(code);
    r.text = ErrorText(code);
    r.progress = d.tracker.progress();
    Show(i, d, true);
    BeginDrain(d, NowMs());
  }

  // One tqPortDriver call and what follows it: the next file of a batch, the driver's lines,
  // the progress, and the end.
  void Step(std::size_t i, Device& d, int64_t* waitMs, std::vector<int32_t>* listening) {
    if (Interrupted()) {
      StopHere(i, d, LocalStop::kInterrupted);
      return;
    }
    const std::vector<std::string>& more = d.request.moreNames;
    if (d.handedOver < more.size()) {
      const int32_t taken = tqPortNextFile(d.index, more[d.handedOver].c_str());
      if (taken == TQ_OK) {
        ++d.handedOver;
      } else if (taken != TQ_ERR_ALREADY_ACTIVE) {
        d.result.code = taken;
        d.result.text = "the driver did not take '" + more[d.handedOver] +
                        "' for the batch: " + ErrorText(taken);
        StopHere(i, d, LocalStop::kRefusedFile);
        return;
      }
    }
    const int32_t running = tqPortDriver(d.index);
    char line[96];
    while (tqPortGetMessage(d.index, line, 81) == 1) {
      line[80] = '\0';
      NoteSkip(line, &d.result.skipped);
      Diagnostic said = ClassifyDiagnostic(EscapeControls(line), d.port);
      if (said.level <= d.request.debugLevel) view_.Message(i, said.text);
    }
    TqCounters counters;
    tqProgressReadPort(d.index, &counters);
    const TqProgress& progress = d.tracker.Update(counters);
    if (d.request.debugLevel >= 1) {
      TransferHooks noHooks;
      OneDevice messages(view_, i);
      d.announcer.Step(progress, noHooks, messages);
    }
    if (counters.bytesReceived != d.bytesSeen) {
      d.bytesSeen = counters.bytesReceived;
      d.result.farEndHeard = true;
    }
    d.ending.Step(counters);
    if (running != 1) {
      d.result.endUnanswered = d.ending.Unanswered(counters);
      Ended(i, d, counters.lastError);
      return;
    }
    view_.Progress(i, d.tracker.Sample(), CurrentFile(d, progress));
    const int32_t wait = std::max(0, tqPortWaitTime(d.index));
    d.dueMs = NowMs() + wait;
    *waitMs = std::min<int64_t>(*waitMs, wait);
    listening->push_back(d.index);
  }

  // The transfer ended by itself, with code.
  void Ended(std::size_t i, Device& d, int32_t code) {
    TransferResult& r = d.result;
    if (Interrupted() && code != TQ_OK) {
      StopHere(i, d, LocalStop::kInterrupted);
      return;
    }
    r.code = code;
    if (code == TAMREL_ERR_SYSTEM) r.systemError = SioWinError();
    r.exitCode = ExitCodeForError(code);
    r.progress = d.tracker.progress();
    if (code != TQ_OK) {
      r.text = ErrorText(code);
      tqPortAbort(d.index);  // closes the file of a failed transfer
    }
    Show(i, d, code != TQ_OK);
    // The driver sent its three CANs; a far end busy with a packet may not have seen them.
    if (IsLocalFailure(code) || code == TQ_ERR_OUT_OF_SYNC) {
      BeginCancel(d, NowMs() + kCancelMs);
    } else {
      BeginDrain(d, NowMs() + kDrainMs);
    }
  }

  // This side ends the transfer (Ctrl-C, a file the driver refused): the driver stops without
  // a word to the far end, so the CANs tell it.
  void StopHere(std::size_t i, Device& d, LocalStop stop) {
    TransferResult& r = d.result;
    r.stop = stop;
    r.exitCode = stop == LocalStop::kInterrupted ? kExitInterrupted : kExitFile;
    r.progress = d.tracker.progress();
    if (stop == LocalStop::kInterrupted) r.text = "interrupted";
    tqPortAbort(d.index);
    Show(i, d, true);
    int64_t end = NowMs() + kCancelMs;
    if (stop == LocalStop::kInterrupted && InterruptTimeMs() > 0)
      end = std::min(end, InterruptTimeMs() + kInterruptBudgetMs - 100);
    BeginCancel(d, end);
  }

  void Show(std::size_t i, Device& d, bool failed) {
    const ProgressSample sample = d.tracker.Sample(failed);
    d.result.last = sample;
    if (failed && describe_) describe_(i, &d.result);
    view_.Ended(i, sample, d.result);
  }

  void BeginCancel(Device& d, int64_t endMs) {
    d.phase = Device::Phase::kCancelling;
    d.phaseEndMs = endMs;
    d.nextCanMs = NowMs();
    for (int k = 0; k < 8; ++k) {
      if (SioPutc(d.index, kCan) < 0) {
        BeginDrain(d, NowMs());  // the line is held or gone: nothing more goes out
        return;
      }
      d.result.farEndTold = true;
    }
  }

  // A pair of CANs every 20 ms until the phase ends, what comes in dropped meanwhile.
  void Cancel(Device& d, int64_t* waitMs) {
    const int64_t now = NowMs();
    if (now >= d.phaseEndMs) {
      int64_t drain = kDrainMs;
      if (d.result.stop == LocalStop::kInterrupted && InterruptTimeMs() > 0)
        drain = std::max<int64_t>(0, InterruptTimeMs() + kInterruptBudgetMs - now);
      BeginDrain(d, now + drain);
      return;
    }
    if (now >= d.nextCanMs) {
      for (int k = 0; k < 2; ++k) {
        if (SioPutc(d.index, kCan) < 0) {
          BeginDrain(d, now);
          return;
        }
      }
      SioRxClear(d.index);
      d.nextCanMs = now + kCanPairEveryMs;
    }
    *waitMs = std::min(*waitMs, std::max<int64_t>(1, d.nextCanMs - now));
  }

  void BeginDrain(Device& d, int64_t endMs) {
    d.phase = Device::Phase::kDraining;
    d.phaseEndMs = endMs;
  }

  // The last bytes (the final CANs) leave before the port closes; a held line is not waited for
  // past the limit, and what it never took is dropped.
  void Drain(Device& d, int64_t* waitMs) {
    if (SioTxQue(d.index) > 0 && NowMs() < d.phaseEndMs) {
      *waitMs = std::min(*waitMs, kDrainPollMs);
      return;
    }
    if (SioTxQue(d.index) > 0) SioTxClear(d.index);
    tqPortRelease(d.index);
    SioDone(d.index);
    d.phase = Device::Phase::kClosed;
  }

  // The file under way; after the last one (its end confirmed, the session's not yet), still
  // the last one.
  static std::string CurrentFile(const Device& d, const TqProgress& p) {
    const std::vector<std::string>& more = d.request.moreNames;
    if (p.filesDone <= 0 || more.empty()) return d.request.driverName;
    const std::size_t index = static_cast<std::size_t>(p.filesDone - 1);
    return more[index < more.size() ? index : more.size() - 1];
  }

  DevicesView& view_;
  const DescribeDevice& describe_;
  std::vector<std::unique_ptr<Device>> devices_;
};

}  // namespace

std::vector<TransferResult> RunOnDevices(const std::vector<TransferRequest>& requests,
                                         const std::vector<TransferResult>& failedBefore,
                                         DevicesView& view, const DescribeDevice& describe) {
  return Loop(requests, view, describe).Run(failedBefore);
}

}  // namespace ferrow_tool
