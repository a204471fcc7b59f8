// Runs the Windows test program under the run's Wine prefix and reads back its report.
// The program prints "key=value" lines; Report keeps the last value of each key and every
// value of a repeated key in order (the driver's diagnostic lines come as "line=...").
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "nullmodem/peer_relay.h"

namespace wintest {

struct Report {
  int exitCode = -1;  // nullmodem::ChildProcess::kTimedOut when it had to be killed
  std::map<std::string, std::string> values;
  std::map<std::string, std::vector<std::string>> all;
  std::string text;  // the whole output, for failure messages

  bool has(const std::string& key) const { return values.count(key) != 0; }
  // The value as a number; a missing key gives a value no check expects.
  long number(const std::string& key) const;
  const std::string& value(const std::string& key) const;
};

// Where the mingw build put the DLLs and wintest.exe.
std::string BinDir();
// The Wine prefix of this run (its wineserver is already running).
std::string Prefix();

// A fresh empty directory for one test, below the build tree.
std::string FreshDirectory(const std::string& name);

// Points Wine's COMn at device (an atomic replace of the link the registry names).
void MapComPort(int number, const std::string& device);
// Removes the link, so that COMn is mapped to nothing.
void UnmapComPort(int number);
// Starts a peer program in directory (its stderr in directory/peer.log) on a relayed
// pseudo-terminal and maps COMn to it.
bool StartPeerOnCom(int number, nullmodem::PeerRelay& peer, const std::vector<std::string>& argv,
                    const std::string& directory, std::string* error);

struct WineRun {
  WineRun(std::vector<std::string> args, std::string exe = "", std::string workingDirectory = "",
          int timeoutMs = 60000)
      : args(std::move(args)),
        exe(std::move(exe)),
        workingDirectory(std::move(workingDirectory)),
        timeoutMs(timeoutMs) {}

  std::vector<std::string> args;  // arguments of wintest.exe
  std::string exe;                // empty: BinDir()/wintest.exe
  std::string workingDirectory;   // empty: a fresh directory
  int timeoutMs;
};

class WineProgram {
 public:
  // Starts the program; wait() collects the report.
  explicit WineProgram(const WineRun& run);
  ~WineProgram();
  WineProgram(const WineProgram&) = delete;
  WineProgram& operator=(const WineProgram&) = delete;

  bool started() const { return started_; }
  const std::string& startError() const { return error_; }
  // The report so far, read from the output file (the program flushes every line).
  Report peek() const;
  Report wait();

 private:
  struct Parts;
  Parts* parts_;
  bool started_ = false;
  std::string error_;
  std::string outputPath_;
  std::string errorPath_;
  int timeoutMs_;
};

// Starts, waits and reports in one call.
Report RunWine(const WineRun& run);

}  // namespace wintest
