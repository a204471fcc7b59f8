// The command line of ferrow: what to do and with which line settings. Parsing is pure (no
// file or port is touched) so that every rule can be tested on its own.
#ifndef FERROW_TOOL_OPTIONS_H
#define FERROW_TOOL_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

namespace ferrow_tool {

enum class Command { kHelp, kSend, kReceive, kDemo };
enum class CheckMode { kCrc, kChecksum, kStream };

struct Options {
  Command command = Command::kHelp;
  int port = 1;        // COM1 to COM9
  std::string device;  // empty: the mapping already in the environment (or the default)
  int32_t baud = 0;    // bit/s; 0: keep the port's opening rate
  int parity = -1;     // 0 none, 1 odd, 2 even, 3 mark, 4 space; -1: keep
  char flow = 0;       // 'N', 'H' or 'S'; 0: keep
  bool oneK = false;
  bool batch = false;
  CheckMode check = CheckMode::kCrc;
  int verbose = 0;  // driver debug level 0 to 3
  bool quiet = false;
  bool machine = false;  // progress as lines for another program (ferrow demo reads them)
  bool keep = false;     // demo: keep the temporary directory
  int64_t demoSize = 1 << 20;
  std::string file;  // send: the file; receive: the file, or the directory in batch mode
};

struct ParseResult {
  bool ok = false;
  std::string error;  // one line, without the program name, when !ok
  Options options;
};

// args are the words after the program name.
ParseResult ParseCommandLine(const std::vector<std::string>& args);

// Full help, and the few lines shown after a usage error.
std::string HelpText();
std::string UsageText();

}  // namespace ferrow_tool

#endif
