// One transfer between xfer (our driver, on COM1) and a program of lrzsz on the far end of a
// PeerRelay, run as the interop tests run them: the relay first, then xfer until it reports
// its port open, then the peer; both are waited for, and their logs kept for the messages.
#ifndef FERROW_TESTS_PEER_RUN_H
#define FERROW_TESTS_PEER_RUN_H

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "nullmodem/child_process.h"
#include "nullmodem/line_options.h"
#include "nullmodem/peer_relay.h"
#include "test_files.h"

namespace testsupport {

struct PeerRunOptions {
  nullmodem::ChildOptions peer;   // the lrzsz program: argv, working directory, log
  std::vector<std::string> ours;  // xfer's "send" or "receive", options and files
  std::string ourDirectory;
  std::string ourLog;
  int ourTimeoutSeconds = 60;    // xfer's own (its tqAbort)
  nullmodem::CableOptions line;  // plain by default
  // Runs once both have started, on the test's thread: a fault to make, a signal to send.
  std::function<void(nullmodem::PeerRelay&)> whileRunning;
};

struct PeerRun {
  int ourExit = -1;
  int peerExit = -1;
  double peerStopSeconds = 0;  // from xfer's exit to the peer's
  std::uint64_t toPeer = 0;    // bytes the relay carried to the peer
  std::string xferLog;
  std::string peerLog;
  // Both logs, labelled, for a failure message.
  std::string logs() const;
};

// False (with *error) when the relay or either program cannot be started.
bool RunWithPeer(const std::string& xferPath, const PeerRunOptions& options, PeerRun* run,
                 std::string* error);

// A file of the given content and modification time (both times set), for a transfer that
// carries the date.
bool writeDatedFile(const std::string& path, const Bytes& content, std::time_t date);

// A file of a transfer case.
struct CaseFile {
  std::string name;
  std::size_t size;
};

// The files in dir with random contents (seeds seed, seed + 1, ... in turn) and the date;
// false when one cannot be written. *contents gets what each holds.
bool writeDatedFiles(const std::string& dir, const std::vector<CaseFile>& files, std::uint32_t seed,
                     std::time_t date, std::vector<Bytes>* contents);

// What differs from every file having arrived in dir with its contents and the date, a line
// for each file that has not: empty when all have.
std::string datedFilesDiffer(const std::string& dir, const std::vector<CaseFile>& files,
                             const std::vector<Bytes>& contents, std::time_t date);

}  // namespace testsupport

#endif
