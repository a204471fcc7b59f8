// Command-line parsing for ferrow. Options may come before or after the file and accept
// both "--name value" and "--name=value".
#include "options.h"

#include <cerrno>
#include <cstdlib>

namespace ferrow_tool {

namespace {

bool ParseInteger(const std::string& text, int64_t low, int64_t high, int64_t* value) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  errno = 0;
  char* end = nullptr;
  long long parsed = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

struct Parser {
  explicit Parser(const std::vector<std::string>& words) : args(words) {}

  const std::vector<std::string>& args;
  std::size_t next = 0;
  ParseResult result;
  bool checkGiven = false;
  std::vector<std::string> sendOnly, receiveOnly, demoOnly;

  bool Fail(const std::string& message) {
    result.ok = false;
    result.error = message;
    return false;
  }

  // The value of an option, from "--name=value" or the next word.
  bool TakeValue(const std::string& name, const std::string* inlineValue, std::string* value) {
    if (inlineValue) {
      *value = *inlineValue;
      return true;
    }
    if (next >= args.size()) return Fail("option " + name + " needs a value");
    *value = args[next++];
    return true;
  }

  bool SetCheck(CheckMode mode, const std::string& name) {
    Options& o = result.options;
    if (checkGiven && o.check != mode) return Fail("choose one of --checksum, --crc and --stream");
    checkGiven = true;
    o.check = mode;
    receiveOnly.push_back(name);
    return true;
  }

  bool Option(const std::string& word) {
    Options& o = result.options;
    std::string name = word, inlineText;
    const std::string* inlineValue = nullptr;
    std::size_t eq = word.find('=');
    if (word.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      name = word.substr(0, eq);
      inlineText = word.substr(eq + 1);
      inlineValue = &inlineText;
    }
    auto noValue = [&]() {
      return inlineValue ? Fail("option " + name + " takes no value") : true;
    };
    std::string value;
    int64_t number = 0;
    if (name == "--help" || name == "-h") {
      o.command = Command::kHelp;
      return noValue();
    }
    if (name == "--port" || name == "-p") {
      if (!TakeValue(name, inlineValue, &value)) return false;
      if (!ParseInteger(value, 1, 9, &number))
        return Fail("--port must be 1 to 9, not '" + value + "'");
      o.port = static_cast<int>(number);
      return true;
    }
    if (name == "--device" || name == "-d") {
      if (!TakeValue(name, inlineValue, &value)) return false;
      if (value.empty()) return Fail("--device needs a path");
      o.device = value;
      return true;
    }
    if (name == "--baud" || name == "-b") {
      if (!TakeValue(name, inlineValue, &value)) return false;
      // Rates below 10 would be read by the serial library as codes of its rate table.
      if (!ParseInteger(value, 10, 4000000, &number))
        return Fail("--baud must be a rate in bit/s from 10 to 4000000, not '" + value + "'");
      o.baud = static_cast<int32_t>(number);
      return true;
    }
    if (name == "--parity") {
      if (!TakeValue(name, inlineValue, &value)) return false;
      static const char* const kNames[] = {"none", "odd", "even", "mark", "space"};
      for (int i = 0; i < 5; ++i) {
        if (value == kNames[i]) {
          o.parity = i;
          return true;
        }
      }
      return Fail("--parity must be none, odd, even, mark or space, not '" + value + "'");
    }
    if (name == "--flow") {
      if (!TakeValue(name, inlineValue, &value)) return false;
      if (value == "none")
        o.flow = 'N';
      else if (value == "hardware")
        o.flow = 'H';
      else if (value == "software")
        o.flow = 'S';
      else
        return Fail("--flow must be none, hardware or software, not '" + value + "'");
      return true;
    }
    if (name == "--1k") {
      o.oneK = true;
      sendOnly.push_back(name);
      return noValue();
    }
    if (name == "--batch") {
      o.batch = true;
      return noValue();
    }
    if (name == "--checksum") return noValue() && SetCheck(CheckMode::kChecksum, name);
    if (name == "--crc") return noValue() && SetCheck(CheckMode::kCrc, name);
    if (name == "--stream") return noValue() && SetCheck(CheckMode::kStream, name);
    if (name == "--verbose" || name == "-v") {
      if (o.verbose < 3) ++o.verbose;
      return noValue();
    }
    if (name == "-vv" || name == "-vvv") {
      o.verbose = static_cast<int>(name.size()) - 1;
      return true;
    }
    if (name == "--quiet" || name == "-q") {
      o.quiet = true;
      return noValue();
    }
    if (name == "--machine") {
      o.machine = true;
      return noValue();
    }
    if (name == "--keep") {
      o.keep = true;
      demoOnly.push_back(name);
      return noValue();
    }
    if (name == "--size") {
      if (!TakeValue(name, inlineValue, &value)) return false;
      if (!ParseInteger(value, 0, 0x7fffffff, &number))
        return Fail("--size must be a number of bytes, not '" + value + "'");
      o.demoSize = number;
      demoOnly.push_back(name);
      return true;
    }
    return Fail("unknown option '" + word + "'");
  }

  bool Check() {
    Options& o = result.options;
    const char* commandName = o.command == Command::kSend      ? "send"
                              : o.command == Command::kReceive ? "receive"
                                                               : "demo";
    auto refuse = [&](const std::vector<std::string>& used) {
      return Fail(used.front() + " cannot be used with '" + commandName + "'");
    };
    if (o.command != Command::kSend && !sendOnly.empty()) return refuse(sendOnly);
    if (o.command != Command::kReceive && !receiveOnly.empty()) return refuse(receiveOnly);
    if (o.command != Command::kDemo && !demoOnly.empty()) return refuse(demoOnly);
    if (o.quiet && o.verbose > 0) return Fail("--quiet and --verbose exclude each other");
    if (o.command == Command::kSend && o.file.empty()) return Fail("'send' needs the FILE to send");
    if (o.command == Command::kReceive && o.file.empty() && !o.batch)
      return Fail(
          "'receive' needs a FILE to write (or --batch, which takes the name from the sender)");
    return true;
  }

  void Run() {
    result.ok = true;
    if (args.empty()) return;  // no command: help
    const std::string& command = args[0];
    next = 1;
    Options& o = result.options;
    if (command == "send")
      o.command = Command::kSend;
    else if (command == "receive")
      o.command = Command::kReceive;
    else if (command == "demo")
      o.command = Command::kDemo;
    else if (command == "help" || command == "--help" || command == "-h")
      return;
    else {
      Fail("unknown command '" + command + "'");
      return;
    }
    bool helpAsked = false;
    bool onlyFiles = false;
    while (next < args.size()) {
      const std::string& word = args[next++];
      if (!onlyFiles && word == "--") {
        onlyFiles = true;
      } else if (!onlyFiles && word.size() > 1 && word[0] == '-') {
        if (!Option(word)) return;
        if (o.command == Command::kHelp) helpAsked = true;
      } else if (o.file.empty()) {
        o.file = word;
      } else {
        Fail("unexpected argument '" + word + "'");
        return;
      }
    }
    if (helpAsked) {
      o.command = Command::kHelp;
      return;
    }
    Check();
  }
};

}  // namespace

ParseResult ParseCommandLine(const std::vector<std::string>& args) {
  Parser parser(args);
  parser.Run();
  return parser.result;
}

std::string UsageText() {
  return "usage: ferrow send [options] FILE\n"
         "       ferrow receive [options] [FILE]\n"
         "       ferrow demo [FILE]\n"
         "Try 'ferrow --help' for the options.\n";
}

std::string HelpText() {
  return "ferrow: send and receive files over a serial port with XMODEM and YMODEM.\n"
         "\n"
         "usage: ferrow send [options] FILE       send FILE\n"
         "       ferrow receive [options] [FILE]  receive into FILE (batch: into a directory)\n"
         "       ferrow demo [options] [FILE]     send FILE (or 1 MiB of random bytes) between\n"
         "                                        two processes over a virtual null-modem cable\n"
         "                                        and check the copy with SHA-256 (Linux only)\n"
         "       ferrow --help                    this text\n"
         "\n"
         "Port and line:\n"
         "  -p, --port N          use COM N, 1 to 9 (default 1)\n"
         "  -d, --device PATH     the device of that port, for example /dev/ttyUSB0; sets\n"
         "                        TAMREL_COMN. Without it COM N is $TAMREL_COMN, or "
         "/dev/ttyS<N-1>\n"
         "                        On Windows COM N is the device itself and --device is refused\n"
         "  -b, --baud RATE       line speed in bit/s, 10 to 4000000 (default 19200)\n"
         "      --parity P        none, odd, even, mark or space (default none); 8 data bits and\n"
         "                        1 stop bit always\n"
         "      --flow F          none, hardware (RTS/CTS) or software (XON/XOFF; only for lines\n"
         "                        that pass every byte value)  (default none)\n"
         "\n"
         "Protocol:\n"
         "      --1k              send: 1024-byte packets for the whole kilobytes of the file\n"
         "      --batch           YMODEM batch: the file's name and size travel in a header.\n"
         "                        receive: FILE, if given, is the directory to receive into\n"
         "                        (default: the current directory); the name is the sender's\n"
         "      --crc             receive: CRC-16 check with an answer per packet (default)\n"
         "      --checksum        receive: 8-bit checksum, for old senders\n"
         "      --stream          receive: CRC-16 without answers per packet; fast on clean\n"
         "                        lines, any error ends the transfer\n"
         "\n"
         "Output:\n"
         "  -v, --verbose         print the driver's diagnostic lines as they arrive; repeat\n"
         "                        for more (-v progress and trouble, -vv every packet and state)\n"
         "  -q, --quiet           no progress; only errors\n"
         "      --machine         progress as plain lines on stdout for another program:\n"
         "                        'progress DONE TOTAL PACKETS NAKS MS', 'message TEXT',\n"
         "                        'result EXIT CODE TEXT'\n"
         "  A terminal gets a live progress bar (bytes, packets, rate, NAKs, time left);\n"
         "  other outputs get a progress line every second and at the end.\n"
         "\n"
         "Demo:\n"
         "      --size BYTES      size of the generated file (default 1048576)\n"
         "      --keep            keep the temporary directory with both files\n"
         "\n"
         "Exit codes:\n"
         "  0    success (demo: the copy matches)\n"
         "  1    the transfer failed: cancelled, timed out, too many retries, bad packets\n"
         "       (demo: the copy differs)\n"
         "  2    bad command line\n"
         "  3    file error: FILE missing or unreadable, cannot create or write the received\n"
         "       file, file too large\n"
         "  4    port error: cannot open or set up the port, the line failed, driver busy\n"
         "  130  interrupted by Ctrl-C (the far end is cancelled, the port closed)\n"
         "On failure the error's text and code go to stderr, e.g.\n"
         "  ferrow: send failed: Cancelled by other end (error -309)\n"
         "\n"
         "Examples:\n"
         "  ferrow receive --device /dev/ttyUSB0 --baud 115200 --batch downloads/\n"
         "  ferrow send --device /dev/ttyUSB0 --baud 115200 --batch --1k report.pdf\n"
         "  ferrow send --port 2 firmware.bin        (XMODEM, CRC-16, 128-byte packets)\n"
         "  ferrow receive --port 2 --checksum out.bin\n"
         "  ferrow demo\n";
}

}  // namespace ferrow_tool
