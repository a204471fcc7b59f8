// The command line of ferrow: what to do and with which line settings. Parsing is pure (no
// file or port is touched) so that every rule can be tested on its own.
#ifndef FERROW_TOOL_OPTIONS_H
#define FERROW_TOOL_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

namespace ferrow_tool {

enum class Command { kHelp, kVersion, kSend, kReceive, kDemo };
enum class CheckMode { kCrc, kChecksum, kStream };
// What a receive does when the received file's name is taken in the target directory.
enum class ExistingFile {
  kRefuse,     // single file: refuse before anything starts; batch: keep it as NAME.1, ...
  kOverwrite,  // replace the old file
  kRename,     // keep both: the new one as NAME.1, NAME.2, ...
};

// One device of a send to several at once.
struct Target {
  int port = 1;        // COM1 to COM9
  std::string device;  // empty: the port's mapping already in the environment (or the default)
};

struct Options {
  Command command = Command::kHelp;
  int port = 1;        // COM1 to COM9
  std::string device;  // empty: the mapping already in the environment (or the default)
  // send with --port or --device given more than once: every device, in the order given (two
  // to nine); empty for a run on one line (port and device above).
  std::vector<Target> targets;
  int32_t baud = 0;    // bit/s; 0: keep the port's opening rate
  int parity = -1;     // 0 none, 1 odd, 2 even, 3 mark, 4 space; -1: keep
  char flow = 0;       // 'N', 'H' or 'S'; 0: keep
  bool stdio = false;  // the line is standard input and output, set up by whoever gave it
  bool oneK = false;
  bool batch = false;
  bool zmodem = false;  // ZMODEM instead of XMODEM/YMODEM (several files, no --batch needed)
  bool resume = false;  // zmodem send: ask the receiver to continue a partial file
  bool escape = false;  // zmodem: escape every control character both ways
  int windowKib = 0;    // zmodem send: KiB sent and not yet acknowledged at most; 0: none
  CheckMode check = CheckMode::kCrc;
  ExistingFile existing = ExistingFile::kRefuse;
  bool keepPartial = false;  // receive: keep what arrived of a failed file
  int timeoutSeconds = 60;   // receive: the wait for a sender (and for each next file); 0: none
  int retries = 10;          // send: how many times one packet goes out before giving up
  int verbose = 0;           // driver debug level 0 to 3
  bool quiet = false;
  bool machine = false;  // progress as lines for another program (ferrow demo reads them)
  bool keep = false;     // demo: keep the temporary directory
  int64_t demoSize = 1 << 20;
  // send: the files (several only with --batch); receive: the file, or the directory in batch
  // mode; demo: the file to send, if any.
  std::vector<std::string> files;
};

struct ParseResult {
  bool ok = false;
  std::string error;  // one line, without the program name, when !ok
  Options options;
};

// args are the words after the program name.
ParseResult ParseCommandLine(const std::vector<std::string>& args);

// Full help, and the line that follows every usage error.
std::string HelpText();
std::string TryHelpText();
// "ferrow 1.0.0", the project's version.
std::string VersionText();

}  // namespace ferrow_tool

#endif
