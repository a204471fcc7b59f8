#include "transfer_runner.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "exit_codes.h"
#include "ferrow32.h"
#include "files.h"
#include "host.h"
#include "interrupt.h"
#include "messages.h"
#include "tamrel32.h"
#include "transfer_parts.h"

namespace ferrow_tool {

namespace {

constexpr int32_t kQueueSize = 8192;

}  // namespace

TransferResult Failure(int exitCode, int32_t code, std::string text) {
  TransferResult result;
  result.exitCode = exitCode;
  result.code = code;
  result.text = std::move(text);
  return result;
}

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Opens the port with the serial library and applies the requested line settings.
TransferResult OpenPort(const LineSettings& line, int32_t index) {
  int32_t rc = SioReset(index, kQueueSize, kQueueSize);
  if (rc < 0) {
    int32_t system = rc == TAMREL_ERR_SYSTEM ? SioWinError() : 0;
    std::string text = PortOpenFailure(PortDescription(line.port), rc, SystemErrorText(system),
                                       rc == TAMREL_ERR_SYSTEM && PortBusy(system));
    if (rc != TAMREL_ERR_ALREADY_OPEN) SioDone(index);  // a half-opened port holds its device
    TransferResult result = Failure(kExitPort, rc, text);
    result.systemError = system;
    if (rc == TAMREL_ERR_SYSTEM && PermissionDenied(system)) {
      std::string group;
      GroupAccess access = DeviceGroup(PortDevice(line.port), &group);
      result.hint = PermissionHint(PortDevice(line.port), group, access);
    }
    return result;
  }
  if (line.baud > 0 && SioBaud(index, line.baud) != 1) {
    SioDone(index);
    return Failure(kExitPort, TAMREL_ERR_SYSTEM,
                   PortDescription(line.port) + " refused the rate " + std::to_string(line.baud));
  }
  if (line.parity >= 0) SioParms(index, line.parity, 0, 8);
  if (line.flow != 0) SioFlow(index, line.flow);
  return TransferResult{};
}

// What waits on the line when the port opens is not the far end's answer to us: a boot
// loader's banner or an earlier program's leftovers would be taken for a handshake. A sender
// keeps the last byte when it is a handshake (NAK, 'C', 'G'): a receiver that started first
// has been asking since, and repeats its request only every few seconds.
void DrainStaleInput(int32_t index, bool keepHandshake) {
  int32_t last = TAMREL_NO_DATA;
  // Bounded: a line that never stops talking must not keep the transfer from starting.
  for (int i = 0; i < kQueueSize; ++i) {
    int32_t byte = SioGetc(index);
    if (byte < 0) break;
    last = byte;
  }
  SioRxClear(index);
  if (keepHandshake && (last == TQ_NCG_CHECKSUM || last == TQ_NCG_CRC || last == TQ_NCG_STREAM)) {
    SioUnGetc(index, last);
  }
}

namespace {

// Waits until the output queue is empty, so that the last bytes (the final ACK) are on the
// line before the port is closed; bounded, since a blocked line never drains.
void WaitForOutputDrain(int32_t index, int64_t limitMs) {
  int64_t end = NowMs() + limitMs;
  while (SioTxQue(index) > 0 && NowMs() < end) {
    SleepMs(10);
  }
}

// Sends CAN bytes: a burst, then a pair every 20 ms (slow enough for any line speed to carry
// them at once) until endMs; drains what comes in meanwhile. False when the line took none.
// A write that fails or times out ends it: the line is held or gone, and each further try
// would wait out its time-out too.
bool CancelFarEnd(int32_t index, int64_t endMs) {
  bool sent = false;
  for (int i = 0; i < 8; ++i) {
    if (SioPutc(index, kCan) < 0) return sent;
    sent = true;
  }
  while (NowMs() < endMs) {
    for (int i = 0; i < 2; ++i) {
      if (SioPutc(index, kCan) < 0) return sent;
    }
    SioRxClear(index);
    SleepMs(20);
  }
  return sent;
}

}  // namespace

// The driver's line for a file a ZMODEM receiver declined: "COMn: ZMODEM: the receiver
// skipped 'NAME'". The name is kept for the summary, which must not call the file sent.
void NoteSkip(const char* line, std::vector<std::string>* skipped) {
  static const char kMark[] = ": ZMODEM: the receiver skipped '";
  const char* at = std::strstr(line, kMark);
  if (at == nullptr) return;
  std::string name = at + sizeof kMark - 1;
  if (!name.empty() && name.back() == '\'') name.pop_back();
  skipped->push_back(name);
}

// The driver's lines about a held part: "COMn: ZMODEM: held part SUFFIX: NAME" (the part
// checked), then "COMn: ZMODEM: resumed at N: NAME" or "COMn: ZMODEM: not resumed, WHY: NAME"
// (the name with its control characters escaped).
void NoteResume(const std::string& line, std::vector<std::string>* notes) {
  static const char kMark[] = ": ZMODEM: ";
  std::size_t at = line.find(kMark);
  if (at == std::string::npos) return;
  std::string note = line.substr(at + sizeof kMark - 1);
  if (note.rfind("resumed at ", 0) == 0 || note.rfind("not resumed, ", 0) == 0 ||
      note.rfind("held part ", 0) == 0)
    notes->push_back(note);
}

// The driver's line for a file our ZMODEM receiver refused: "COMn: ZMODEM: refused 'NAME'
// from the sender: WHY" (the name with its control characters escaped).
void NoteRefusal(const std::string& line, std::vector<std::string>* refused) {
  static const char kMark[] = ": ZMODEM: refused ";
  std::size_t at = line.find(kMark);
  if (at != std::string::npos) refused->push_back(line.substr(at + sizeof kMark - 1));
}

TransferResult RunTransfer(const TransferRequest& request, TransferView& view,
                           TransferHooks& hooks) {
  const int32_t index = request.line.port - 1;
  TransferResult opened = OpenPort(request.line, index);
  if (opened.exitCode != kExitOk) return opened;
  DrainStaleInput(index, request.send);

  int32_t rc = tqAcquire(index);
  if (rc < 0) {
    SioDone(index);
    return Failure(kExitPort, rc,
                   std::string("cannot claim the transfer driver: ") + ErrorText(rc));
  }
  // The driver opens the files relative to the plan's directory: the process's current
  // directory never changes.
  if (!request.workDir.empty() && tqDirectory(index, request.workDir.c_str()) != TQ_OK) {
    std::string reason;
    PathInfo info;
    if (GetPathInfo(request.workDir, &info, &reason))
      reason = info.directory ? "it cannot be opened" : "not a directory";
    tqRelease(index);
    SioDone(index);
    return Failure(kExitFile, TQ_ERR_CANNOT_OPEN_FILE,
                   "cannot enter '" + request.workDir + "': " + reason);
  }
  tqDebug(request.debugLevel);
  tqSetRetries(request.packetSends);
  if (!request.heldDir.empty()) tqZResumeFrom(index, request.heldDir.c_str());
  if (request.send && request.zmodem) {
    tqStartZTx(index, request.driverName.c_str(), request.zmodemOptions);
  } else if (request.send) {
    tqStartTx(index, request.driverName.c_str(), request.oneK ? 1 : 0, request.batch ? 1 : 0);
  } else if (request.zmodem) {
    tqStartZRx(index, request.zmodemOptions);
  } else {
    tqStartRx(index, request.driverName.c_str(), request.ncgChar, request.batch ? 1 : 0);
  }

  TransferResult result;
  result.started = true;
  Tracker tracker(request, NowMs());
  const std::string port = PortDescription(request.line.port);
  FileAnnouncer announcer(request, port);
  char line[96];
  int32_t bytesSeen = tqGetParameter(index, TQ_BYTES_RECEIVED);
  int64_t lastByteMs = NowMs();
  EndWatch ending;
  std::size_t handedOver = 0;  // of request.moreNames
  for (;;) {
    if (Interrupted()) {
      result.stop = LocalStop::kInterrupted;
      break;
    }
    // The next file of the batch goes into the driver's one slot as soon as it is free, well
    // before the current file's EOT, after which the batch would end.
    if (handedOver < request.moreNames.size()) {
      int32_t taken = tqNextFile(index, request.moreNames[handedOver].c_str());
      if (taken == TQ_OK) {
        ++handedOver;
      } else if (taken != TQ_ERR_ALREADY_ACTIVE) {
        result.stop = LocalStop::kRefusedFile;
        result.code = taken;
        result.text = "the driver did not take '" + request.moreNames[handedOver] +
                      "' for the batch: " + ErrorText(taken);
        break;
      }
    }
    int32_t running = tqDriver(index);
    while (tqGetMessage(line, 81) == 1) {
      line[80] = '\0';
      NoteSkip(line, &result.skipped);
      NoteRefusal(EscapeControls(line), &result.refused);
      NoteResume(EscapeControls(line), &result.resumeNotes);
      Diagnostic said = ClassifyDiagnostic(EscapeControls(line), port);
      if (said.level <= request.debugLevel) view.Message(said.text);
    }
    TqCounters counters;
    tqProgressRead(index, &counters);
    const TqProgress& progress = tracker.Update(counters);
    hooks.AfterStep(progress);
    if (request.debugLevel >= 1) announcer.Step(progress, hooks, view);
    int64_t now = NowMs();
    if (counters.bytesReceived != bytesSeen) {
      bytesSeen = counters.bytesReceived;
      lastByteMs = now;
      result.farEndHeard = true;
    }
    if (request.send) ending.Step(counters);
    if (running != 1) {
      // A failure that came after a Ctrl-C (a held line the driver gave up on meanwhile)
      // ends the program as the interrupt does.
      if (Interrupted() && tqGetParameter(index, TQ_LAST_ERROR) != TQ_OK) {
        result.stop = LocalStop::kInterrupted;
      }
      break;
    }
    if (request.timeoutMs > 0 && now - lastByteMs >= request.timeoutMs) {
      result.stop = LocalStop::kTimedOut;
      result.waitedMs = now - lastByteMs;
      break;
    }
    view.Progress(tracker.Sample(), false);
  }

  if (result.stop == LocalStop::kNone) {
    result.code = tqGetParameter(index, TQ_LAST_ERROR);
    if (result.code == TAMREL_ERR_SYSTEM) result.systemError = SioWinError();
    TqCounters counters;
    tqProgressRead(index, &counters);
    tracker.Update(counters);
    result.endUnanswered = request.send && ending.Unanswered(counters);
  }
  result.progress = tracker.progress();
  result.last = tracker.Sample(result.stop != LocalStop::kNone || result.code != TQ_OK);
  if (request.debugLevel >= 1 && result.stop == LocalStop::kNone && result.code == 0) {
    view.Message(port + ": the end: " + std::to_string(result.progress.filesDone) + " file" +
                 (result.progress.filesDone == 1 ? "" : "s") + ", " +
                 std::to_string(result.progress.totalBytes) + " bytes");
  }
  view.Progress(result.last, true);

  if (result.stop != LocalStop::kNone) {
    // The driver stops without a word to the far end; tell it ourselves.
    tqAbort(index);
    int64_t end = NowMs() + kCancelMs;
    if (result.stop == LocalStop::kInterrupted && InterruptTimeMs() > 0) {
      end = std::min(end, InterruptTimeMs() + kInterruptBudgetMs - 100);
    }
    result.farEndTold = CancelFarEnd(index, end);
    result.exitCode = result.stop == LocalStop::kInterrupted   ? kExitInterrupted
                      : result.stop == LocalStop::kRefusedFile ? kExitFile
                                                               : kExitTransfer;
  } else {
    result.exitCode = ExitCodeForError(result.code);
    if (result.code != 0) {
      result.text = ErrorText(result.code);
      // The driver closes the file of a failed transfer only when told.
      tqAbort(index);
    }
    // The driver sent its three CANs; a far end busy with a packet may not have seen them.
    // So has a receiver found not streaming: it is draining the packets it did not ask for.
    if (IsLocalFailure(result.code) || result.code == TQ_ERR_OUT_OF_SYNC) {
      result.farEndTold = CancelFarEnd(index, NowMs() + kCancelMs);
    }
  }

  int64_t drainLimit = kDrainMs;
  if (result.stop == LocalStop::kInterrupted && InterruptTimeMs() > 0) {
    drainLimit = std::max<int64_t>(0, InterruptTimeMs() + kInterruptBudgetMs - NowMs());
  }
  WaitForOutputDrain(index, drainLimit);
  // What a held line never took is dropped, so that closing the port cannot wait for it.
  if (SioTxQue(index) > 0) SioTxClear(index);
  tqRelease(index);
  SioDone(index);
  return result;
}

}  // namespace ferrow_tool
