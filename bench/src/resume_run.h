// A ZMODEM file resumed after an interruption: a first run is stopped once about half the
// file has crossed the line (its receiver gets a Ctrl-C), and a second run continues from what
// the receiver kept. Both ends are programs on the two ends of one line (a ProgramCable), each on
// a socket pair; ferrow runs with --stdio.
#ifndef FERROW_BENCH_RESUME_RUN_H
#define FERROW_BENCH_RESUME_RUN_H

#include <cstdint>
#include <string>
#include <vector>

#include "nullmodem/line_options.h"

namespace bench {

struct ResumeSpec {
  // The two runs' commands: the senders get the file's name appended and run in its
  // directory; the receivers run in the target directory.
  std::vector<std::string> firstSender, firstReceiver;
  std::vector<std::string> secondSender, secondReceiver;
  std::string source;         // absolute path of the file to send
  std::string workDirectory;  // fresh and empty
  nullmodem::CableOptions line;
  int timeoutMs = 600000;  // each run
};

struct ResumeResult {
  bool ran = false;         // both runs ran to their ends
  bool firstEnded = false;  // the first did (what was kept is known)
  std::string note;         // what went wrong when not
  std::string happened;     // when not: "not run", "first run hung at 60 s", "hung at 60 s"
  // What the receiver kept after the first run (NAME.partial, or NAME): its bytes, and
  // whether they are the file's beginning.
  long long kept = 0;
  bool keptIsPrefix = false;
  std::uint64_t firstLineBytes = 0;   // from the sender, in the first run
  std::uint64_t secondLineBytes = 0;  // from the sender, in the second run
  double secondSeconds = 0;
  bool exact = false;   // both ends of the second run succeeded and the copy is exact
  std::string printed;  // the receiver's line about continuing, as it printed it
};

ResumeResult runResume(const ResumeSpec& spec);

}  // namespace bench

#endif
