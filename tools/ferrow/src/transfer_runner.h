// One transfer through the public C interface of the two libraries, the way any application
// drives them: open and set up the port, claim the driver, start, call tqDriver until it is
// done while reading messages and counters, then release and close.
#ifndef FERROW_TOOL_TRANSFER_RUNNER_H
#define FERROW_TOOL_TRANSFER_RUNNER_H

#include <cstdint>
#include <string>
#include <vector>

#include "ferrow_progress.h"
#include "progress.h"

namespace ferrow_tool {

struct LineSettings {
  int port = 1;      // COM1 to COM9, opened as the serial library finds it (see host.h)
  int32_t baud = 0;  // 0: keep the opening rate
  int parity = -1;   // -1: keep
  char flow = 0;     // 0: keep
};

struct TransferRequest {
  LineSettings line;
  bool send = true;
  std::string label;       // "send" or "receive", for progress
  std::string workDir;     // the driver runs in this directory ("" : the current one)
  std::string driverName;  // the file name handed to the driver, relative to workDir
  // send --batch: the names of the further files, handed to the driver one after the other
  std::vector<std::string> moreNames;
  bool oneK = false;
  bool batch = false;
  bool zmodem = false;
  int32_t zmodemOptions = 0;  // the ZMODEM start's options (TQ_Z_*)
  // ZMODEM receive with TQ_Z_RESUME: where held parts are, relative to workDir.
  std::string heldDir;
  int ncgChar = 'C';
  int debugLevel = 0;      // -v: 1 what a user follows, 2 every packet, 3 the driver's own
  int packetSends = 10;    // sender: the sends of one packet before it gives up
  int64_t totalSize = -1;  // sender: the bytes of all files
  int timeoutMs = 0;       // receiver: give up after this long without a byte; 0: never
};

// What the caller sees while the transfer runs.
class TransferView {
 public:
  virtual ~TransferView() = default;
  // A diagnostic line of the driver, as it arrives, with its control characters escaped.
  virtual void Message(const std::string& line) = 0;
  // Called after every driver call; final is true once, at the end.
  virtual void Progress(const ProgressSample& sample, bool final) = 0;
};

// What the command does with the files while the transfer runs.
class TransferHooks {
 public:
  virtual ~TransferHooks() = default;
  // After every driver call, with the progress so far.
  virtual void AfterStep(const TqProgress& /*progress*/) {}
  // The name of the file being received, "" while none is.
  virtual std::string CurrentFileName() { return ""; }
};

// How a transfer ended when it did not end by itself.
enum class LocalStop {
  kNone,
  kInterrupted,
  kTimedOut,
  kRefusedFile,  // the driver did not take the next file of a batch
};

struct TransferResult {
  int exitCode = 0;      // see exit_codes.h
  int32_t code = 0;      // the driver's or the serial library's code, 0 on success
  std::string text;      // what went wrong, one line; empty on success
  std::string hint;      // what to check, a second line; may be empty
  bool started = false;  // the port opened and the driver started
  LocalStop stop = LocalStop::kNone;
  bool farEndTold = false;   // CAN bytes went out for the far end after a local stop
  bool farEndHeard = false;  // a byte came from the far end during the transfer
  // Sending: nothing at all came from the far end once the file's end (its EOT) was under way.
  bool endUnanswered = false;
  int32_t systemError = 0;           // SioWinError() after a line failure
  int64_t waitedMs = 0;              // kTimedOut: how long nothing came
  TqProgress progress = {};          // the final progress
  std::vector<std::string> skipped;  // ZMODEM: the files the receiver declined
  // ZMODEM receive: the files our receiver refused, as "'NAME' from the sender: WHY".
  std::vector<std::string> refused;
  // ZMODEM receive with resume: the driver's lines about it, "held part SUFFIX: NAME" (SUFFIX
  // what follows NAME in the name of the part checked, ".partial", ".partial.2", or
  // "itself"), then "resumed at N: NAME" or "not resumed, WHY: NAME".
  std::vector<std::string> resumeNotes;
  ProgressSample last;  // ... as shown
};

TransferResult RunTransfer(const TransferRequest& request, TransferView& view,
                           TransferHooks& hooks);

}  // namespace ferrow_tool

#endif
