// One file transfer between two programs, ours (the ferrow command) or lrzsz's, over a line
// of the null-modem family with chosen options, timed from the first start to both exits.
#ifndef FERROW_BENCH_TRANSFER_RUN_H
#define FERROW_BENCH_TRANSFER_RUN_H

#include <string>
#include <vector>

#include "nullmodem/child_process.h"
#include "nullmodem/line_options.h"

namespace bench {

// One end of a transfer. For ferrow, args are the options after "send"/"receive" (the
// device, the rate, --quiet and the file are added); for lrzsz, the command and its options
// (the file names are added).
struct Program {
  bool ferrow = false;
  std::vector<std::string> args;
  // ferrow with --stdio on a socket pair behind the line, where lrzsz always runs, instead
  // of on a device of the null-modem: the two programs then meet on equal carriers.
  bool stdio = false;
  // lrzsz with its standard input and output on a device of the null-modem (a
  // pseudo-terminal, where ferrow runs) instead of a socket pair: the carrier ferrow has.
  bool terminal = false;

  // The end is on a device (a pseudo-terminal of the null-modem); otherwise its standard
  // input and output are a socket pair.
  bool onDevice() const { return ferrow ? !stdio : terminal; }
};

// What carries a pair: "pty pair" (both ends on the null-modem's pseudo-terminals), "socket
// pairs" (both on socket pairs, joined by a thread), "pty → socket pair" or "socket pair →
// pty" (one of each, through a relay), sender first.
std::string carrierOf(const Program& sender, const Program& receiver);

struct TransferSpec {
  Program sender;
  Program receiver;
  bool batch = false;           // YMODEM: the receiver gets a directory, the name travels
  std::string source;           // absolute path of the file to send
  std::string workDirectory;    // fresh and empty: the run creates its directories in it
  std::string ferrowPath;       // the ferrow program
  std::uint32_t baud = 115200;  // what ferrow sets on its port
  // Direction 0 is what the sender sends, direction 1 what the receiver sends.
  nullmodem::CableOptions line;
  int timeoutMs = 600000;  // a run still going after this is killed and called a hang
  std::size_t padTo = 0;   // see compareCopy
  // Two ferrow ends only: the sender reaches its end of the line through a ser2net speaking
  // RFC 2217 on the loopback (--device rfc2217://...), the receiver opens its end directly.
  bool senderThroughSer2net = false;
  // The time ends at the sender's exit; a receiver still running receiverGraceMs after the
  // sender's success is stopped and the run judged by its copy. For rz on a line where sz
  // ends: sz's last two bytes ("OO") can be thrown away when it leaves its terminal, and rz
  // then waits for them for half a minute before it exits with success.
  bool timedToSenderExit = false;
  int receiverGraceMs = 1000;
  // Not empty: that end (0 the sender) runs under strace, which writes the count of its
  // system calls there (see syscall_count.h). Its times then include the tracing.
  std::string systemCallSummary[2];
};

enum class Outcome {
  kExact,      // both ends report success and the copy is exact
  kFailed,     // an end reported failure (a clean failure)
  kCorrupted,  // the receiver reports success but the copy is missing or differs
  kHung,       // killed at the time-out
  kNotRun,     // could not be set up (see note)
};

struct TransferResult {
  Outcome outcome = Outcome::kNotRun;
  int senderExit = nullmodem::ChildProcess::kTimedOut;
  int receiverExit = nullmodem::ChildProcess::kTimedOut;
  double seconds = 0;  // to both exits; a hung run: until it was killed
  nullmodem::ProcessorTime senderTime;
  nullmodem::ProcessorTime receiverTime;
  nullmodem::FaultCounts faults[2];
  long long systemCalls[2] = {-1, -1};  // each end's, when counted (-1: not)
  bool receiverStopped = false;         // see TransferSpec::timedToSenderExit
  std::string note;                     // why it was not run, or the logs' last lines of a failure
};

TransferResult runTransfer(const TransferSpec& spec);

const char* outcomeName(Outcome outcome);

}  // namespace bench

#endif
