// One transfer through the public C interface of the two libraries, the way any application
// drives them: open and set up the port, claim the driver, start, call tqDriver until it is
// done while reading messages and counters, then release and close.
#ifndef FERROW_TOOL_TRANSFER_RUNNER_H
#define FERROW_TOOL_TRANSFER_RUNNER_H

#include <cstdint>
#include <string>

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
  bool oneK = false;
  bool batch = false;
  int ncgChar = 'C';
  int debugLevel = 0;
  int64_t size = -1;  // sender: the file's size
};

// What the caller sees while the transfer runs.
class TransferView {
 public:
  virtual ~TransferView() = default;
  // A diagnostic line of the driver, as it arrives.
  virtual void Message(const std::string& line) = 0;
  // Called after every driver call; final is true once, at the end.
  virtual void Progress(const ProgressSample& sample, bool final) = 0;
};

struct TransferResult {
  int exitCode = 0;           // see exit_codes.h
  int32_t code = 0;           // the driver's or the serial library's code, 0 on success
  std::string text;           // what went wrong, one line; empty on success
  std::string lastErrorLine;  // the driver's last "!" line, if any
  ProgressSample last;        // the final progress
};

TransferResult RunTransfer(const TransferRequest& request, TransferView& view);

}  // namespace ferrow_tool

#endif
