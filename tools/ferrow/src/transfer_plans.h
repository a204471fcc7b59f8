// What a send or a receive works out before its transfer starts, and the words for a failed
// transfer: shared by the run on one line and the send to several devices at once.
#ifndef FERROW_TOOL_TRANSFER_PLANS_H
#define FERROW_TOOL_TRANSFER_PLANS_H

#include <cstdint>
#include <string>
#include <vector>

#include "exit_codes.h"
#include "options.h"
#include "transfer_runner.h"

namespace ferrow_tool {

// A failure before the transfer: one line, and the exit code.
struct Refusal {
  int exitCode = kExitOk;
  std::string text;
};

// The files of a send: the directory the driver opens them in and the plain names it gets.
struct SendPlan {
  std::string workDir;
  std::vector<std::string> names;
  std::vector<std::string> paths;  // as the user gave them, for messages
  std::vector<int64_t> sizes;
  std::string stagingDir;  // files from several directories are linked into this one
};

// The target of a receive: the directory, and in single-file mode the name.
struct ReceivePlan {
  std::string dir;
  std::string name;  // single file; "" in batch mode
};

// Checks the files of o and finds the directory and names the driver gets.
Refusal PlanSend(const Options& o, SendPlan* plan);
// Removes what PlanSend staged.
void RemoveStaging(const SendPlan& plan);

// The transfer failed: the words for it into r->text and r->hint, with the file and the
// reason where the code is a file error, and the device (o.port) and the system's text where
// the line failed. currentFile: the file being received.
void DescribeFailure(const Options& o, const TransferRequest& request, const SendPlan& send,
                     const ReceivePlan& receive, const std::string& currentFile, TransferResult* r);

}  // namespace ferrow_tool

#endif
