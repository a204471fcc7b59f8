// Command-line parsing for ferrow with getopt_long: bundled short options (-vq), "--name
// value" and "--name=value", options before or after the files, and "--" before a file whose
// name starts with a dash.
#include "options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ferrow_version.h"

namespace ferrow_tool {

namespace {

// Values of the options that have no short form.
enum LongOnly : int {
  // Starts above every character code, so a long-only value cannot collide with a letter such as
  // 'p'. Refuse also relies on this: an optopt of kParity or more can only be a long-only option.
  kParity = 256,
  kFlow,
  kOneK,
  kBatch,
  kCrc,
  kChecksum,
  kStream,
  kOverwrite,
  kRename,
  kKeepPartial,
  kMachine,
  kRetries,
  kKeep,
  kSize,
  kZmodem,
  kResume,
  kEscape,
  kStdio,
  kWindow,
};

// Each row's flag is null, which makes getopt_long return the row's last field instead of storing
// it. The all-zero row ends the table for getopt_long and also for the loops in OptionName and
// Refuse, so it must stay last. The letter 'k' has no row here, which is why OptionName('k') falls
// through to "-k".
const option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"port", required_argument, nullptr, 'p'},
    {"device", required_argument, nullptr, 'd'},
    {"baud", required_argument, nullptr, 'b'},
    {"parity", required_argument, nullptr, kParity},
    {"flow", required_argument, nullptr, kFlow},
    {"1k", no_argument, nullptr, kOneK},
    {"batch", no_argument, nullptr, kBatch},
    {"crc", no_argument, nullptr, kCrc},
    {"checksum", no_argument, nullptr, kChecksum},
    {"stream", no_argument, nullptr, kStream},
    {"overwrite", no_argument, nullptr, kOverwrite},
    {"rename", no_argument, nullptr, kRename},
    {"keep-partial", no_argument, nullptr, kKeepPartial},
    {"timeout", required_argument, nullptr, 't'},
    {"retries", required_argument, nullptr, kRetries},
    {"verbose", no_argument, nullptr, 'v'},
    {"quiet", no_argument, nullptr, 'q'},
    {"machine", no_argument, nullptr, kMachine},
    {"keep", no_argument, nullptr, kKeep},
    {"size", required_argument, nullptr, kSize},
    {"zmodem", no_argument, nullptr, kZmodem},
    {"resume", no_argument, nullptr, kResume},
    {"escape", no_argument, nullptr, kEscape},
    {"stdio", no_argument, nullptr, kStdio},
    {"window", required_argument, nullptr, kWindow},
    {nullptr, 0, nullptr, 0},
};

// The leading ':' makes getopt_long report a missing value as ':' instead of '?', and
// print nothing itself. -k means what "keep" or "1 KiB" means for the command at hand.
const char kShortOptions[] = ":hVp:d:b:t:vqk";

// "--port" for a long-only value or a letter's long name, "-x" for a letter without one.
std::string OptionName(int value) {
  for (const option* o = kLongOptions; o->name; ++o) {
    if (o->val == value) return std::string("--") + o->name;
  }
  return std::string("-") + static_cast<char>(value);
}

// Reads a whole non-negative decimal number within low..high, both ends included. *value is
// written only on success, so a caller must not use it after false.
bool ParseInteger(const char* text, int64_t low, int64_t high, int64_t* value) {
  // strtoll itself would accept leading blanks and a sign; asking for a digit first refuses " 5",
  // "+5" and "-1". The empty string fails here too, because its terminating zero is below '0'.
  if (!text || text[0] < '0' || text[0] > '9') return false;
  // strtoll sets errno on overflow but never clears it, so a value left over from an earlier call
  // would make a good number look bad.
  errno = 0;
  char* end = nullptr;
  long long parsed = std::strtoll(text, &end, 10);
  // *end must be the terminator, which refuses "115200x" and "0x10" (the scan stops at the x).
  // With base 10, "010" is ten, not eight. A number too long for long long is caught by errno
  // before the range is looked at.
  if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

// Run feeds each recognised option to Take, which stores it and notes its name in the lists below.
// Rules that depend on several options wait for Check, since options may come in any order. The
// first failure ends the parse.
struct Parser {
  ParseResult result;
  bool helpAsked = false;
  // Separates the first of these options from a later one: the first must not be compared with the
  // mode that options start out with.
  bool checkGiven = false;
  bool existingGiven = false;
  // Every --port ('p', its number) and --device ('d', its path), in the order given.
  std::vector<std::pair<char, std::string>> lines;
  // Option names in the order given, filled by Take and its helpers. Check looks at whether a list
  // is empty and puts its first entry in the message, so an option added to Take with such a limit
  // must be pushed here as well.
  std::vector<std::string> sendOnly, receiveOnly, demoOnly;
  // Options of XMODEM/YMODEM only, and of ZMODEM only.
  std::vector<std::string> xyOnly, zmodemOnly;

  Options& o() { return result.options; }

  // The constant false lets callers write "return Fail(...)" and pass the failure straight up.
  // Options already stored are left in place, so result.options is not to be relied on when ok is
  // false.
  bool Fail(const std::string& message) {
    result.ok = false;
    result.error = message;
    return false;
  }

  // Repeating the same mode is accepted, so "--crc --crc" passes while "--crc --stream" fails. The
  // name goes into two lists because the choice needs both 'receive' and a run without --zmodem.
  bool SetCheck(CheckMode mode, int value) {
    if (checkGiven && o().check != mode)
      return Fail("choose one of --checksum, --crc and --stream");
    checkGiven = true;
    o().check = mode;
    receiveOnly.push_back(OptionName(value));
    xyOnly.push_back(OptionName(value));
    return true;
  }

  // Follows the pattern of SetCheck, but the name stays out of xyOnly: what to do with an existing
  // file applies to ZMODEM receives too.
  bool SetExisting(ExistingFile mode, int value) {
    if (existingGiven && o().existing != mode)
      return Fail("choose one of --overwrite and --rename");
    existingGiven = true;
    o().existing = mode;
    receiveOnly.push_back(OptionName(value));
    return true;
  }

  // One option that getopt_long recognised; value is its letter or LongOnly value.
  bool Take(int value, const char* argument) {
    Options& opt = o();
    // argument is null for an option that takes no value, and a std::string must not be built from
    // a null pointer.
    std::string text = argument ? argument : "";
    int64_t number = 0;
    switch (value) {
      case 'h':
        helpAsked = true;
        return true;
      // Overwrites the command, so Run can stop before Check: "send --version" is not refused for
      // its missing FILE. Scanning goes on, so a bad option later on the line still fails.
      case 'V':
        opt.command = Command::kVersion;
        return true;
      // Given more than once, a send goes to every device (Targets); a receive refuses it.
      case 'p':
        if (!ParseInteger(argument, 1, 9, &number))
          return Fail("--port must be 1 to 9, not '" + text + "'");
        // lines keeps each occurrence and its position, which Targets needs for pairing. The plain
        // port field keeps just the last one and serves the run with a single device.
        lines.emplace_back('p', std::to_string(number));
        opt.port = static_cast<int>(number);
        return true;
      case 'd':
        if (text.empty()) return Fail("--device needs a path");
        lines.emplace_back('d', text);
        opt.device = text;
        return true;
      case 'b':
        // Rates below 10 would be read by the serial library as codes of its rate table.
        if (!ParseInteger(argument, 10, 4000000, &number))
          return Fail("--baud must be a rate in bit/s from 10 to 4000000, not '" + text + "'");
        opt.baud = static_cast<int32_t>(number);
        return true;
      case kParity: {
        // The index in this table is the value stored, so "none" gives 0 and "even" gives 2.
        // Reordering the names would change the parity that is set.
        static const char* const kNames[] = {"none", "odd", "even", "mark", "space"};
        for (int i = 0; i < 5; ++i) {
          if (text == kNames[i]) {
            opt.parity = i;
            return true;
          }
        }
        return Fail("--parity must be none, odd, even, mark or space, not '" + text + "'");
      }
      // Even "none" stores a letter, so that Check can tell "--flow none" from no --flow at all by
      // comparing with 0.
      case kFlow:
        if (text == "none")
          opt.flow = 'N';
        else if (text == "hardware")
          opt.flow = 'H';
        else if (text == "software")
          opt.flow = 'S';
        else
          return Fail("--flow must be none, hardware or software, not '" + text + "'");
        return true;
      // Run sets the command from the first word before any option is read, so the meaning is
      // settled here. Passing on the long-only value records the long name: "send --zmodem -k" is
      // refused with a message about "--1k".
      case 'k':
        if (opt.command == Command::kSend) return Take(kOneK, nullptr);
        if (opt.command == Command::kReceive) return Take(kKeepPartial, nullptr);
        return Take(kKeep, nullptr);
      case kOneK:
        opt.oneK = true;
        sendOnly.push_back("--1k");
        xyOnly.push_back("--1k");
        return true;
      // Goes into no list, since Check tests this flag directly and needs it to judge both xyOnly
      // and zmodemOnly.
      case kZmodem:
        opt.zmodem = true;
        return true;
      case kResume:
        opt.resume = true;
        zmodemOnly.push_back("--resume");
        return true;
      case kEscape:
        opt.escape = true;
        zmodemOnly.push_back("--escape");
        return true;
      // Listed twice because it needs both conditions: "receive --window 8" is refused for its
      // command, and "send --window 8" because --zmodem is absent.
      case kWindow:
        // The driver's option holds the window in KiB in eight bits.
        if (!ParseInteger(argument, 1, 255, &number))
          return Fail("--window must be a number of KiB from 1 to 255, not '" + text + "'");
        opt.windowKib = static_cast<int>(number);
        sendOnly.push_back("--window");
        zmodemOnly.push_back("--window");
        return true;
      case kBatch:
        opt.batch = true;
        return true;
      case kCrc:
        return SetCheck(CheckMode::kCrc, value);
      case kChecksum:
        return SetCheck(CheckMode::kChecksum, value);
      case kStream:
        return SetCheck(CheckMode::kStream, value);
      case kOverwrite:
        return SetExisting(ExistingFile::kOverwrite, value);
      case kRename:
        return SetExisting(ExistingFile::kRename, value);
      case kKeepPartial:
        opt.keepPartial = true;
        receiveOnly.push_back("--keep-partial");
        return true;
      // Zero is a valid value here and means no limit, so it cannot serve as a sign that the
      // option was not given.
      case 't':
        if (!ParseInteger(argument, 0, 2000000, &number))
          return Fail("--timeout must be a number of seconds (0: no limit), not '" + text + "'");
        opt.timeoutSeconds = static_cast<int>(number);
        receiveOnly.push_back("--timeout");
        return true;
      case kRetries:
        if (!ParseInteger(argument, 1, 100, &number))
          return Fail("--retries must be a number of sends from 1 to 100, not '" + text + "'");
        opt.retries = static_cast<int>(number);
        sendOnly.push_back("--retries");
        return true;
      case 'v':
        // Stops at 3, the highest level a Diagnostic can ask for, so -vvvv is the same as -vvv.
        // Separate and bundled uses add up alike.
        if (opt.verbose < 3) ++opt.verbose;
        return true;
      case 'q':
        opt.quiet = true;
        return true;
      case kMachine:
        opt.machine = true;
        return true;
      case kKeep:
        opt.keep = true;
        demoOnly.push_back("--keep");
        return true;
      case kStdio:
        opt.stdio = true;
        return true;
      case kSize:
        // The upper bound is 2147483647, one byte less than 2 GiB; a size of 0 is accepted and
        // asks for an empty file.
        if (!ParseInteger(argument, 0, 0x7fffffff, &number))
          return Fail("--size must be a number of bytes, not '" + text + "'");
        opt.demoSize = number;
        demoOnly.push_back("--size");
        return true;
    }
    // Every value in the two option tables has a case above, so this is reached only when an
    // option is added to a table and not here.
    return Fail("unknown option '" + OptionName(value) + "'");
  }

  // What getopt_long could not take: word is the argument it was looking at.
  bool Refuse(int value, const std::string& word) {
    // Cuts "--name=value" down to its name. Without an '=' find gives npos and the whole word is
    // kept.
    std::string name = word.substr(0, word.find('='));
    if (value == ':') {
      // optopt is 'p' for both "-p" and "--port", so the leading dashes of the word decide which
      // form to name. In a bundle just the letter at fault is shown: "-vp" with nothing after it
      // gives "option -p needs a value". A long option is named as the user typed it, abbreviated
      // or not.
      return Fail("option " +
                  (optopt > 0 && optopt < 256 && name.compare(0, 2, "--") != 0
                       ? std::string("-") + static_cast<char>(optopt)
                       : name) +
                  " needs a value");
    }
    // For "--crc=1" getopt_long reports '?' and leaves the option's own value in optopt, here
    // kCrc, so the full long name can be looked up even if the user shortened it.
    if (optopt >= kParity) return Fail("option " + OptionName(optopt) + " takes no value");
    if (optopt != 0)
      return Fail("unknown option '-" + std::string(1, static_cast<char>(optopt)) + "'");
    // An optopt of 0 means a long name that was not recognised or fits several options. Counting
    // the table names that begin with it tells the two apart: "--ba" fits "baud" and "batch" and
    // is ambiguous, while "--bogus" fits none. The length test keeps a bare "--" from matching
    // everything.
    int matches = 0;
    for (const option* o = kLongOptions; o->name; ++o) {
      matches += name.size() > 2 && std::strncmp(o->name, name.c_str() + 2, name.size() - 2) == 0;
    }
    if (matches > 1) return Fail("option '" + name + "' is ambiguous");
    return Fail("unknown option '" + name + "'");
  }

  // The devices of a run with several --port or --device: a --device next to a --port (no
  // other --port or --device between them, either order) is that port's device; any other
  // --port keeps its mapping, any other --device gets the lowest COM port no device uses.
  bool Targets() {
    // Works from left to right and takes neighbours of different kinds as a pair. For "-d A -p 3
    // -d B", A and port 3 form the first target; B stands alone and gets port 1 in the second
    // pass.
    Options& opt = o();
    int ports = 0, devices = 0;
    for (const auto& line : lines) (line.first == 'p' ? ports : devices) += 1;
    // One port, one device or one of each is the ordinary run: opt.targets is left alone and
    // opt.port and opt.device describe the line.
    if (ports <= 1 && devices <= 1) return true;
    if (opt.command != Command::kSend) {
      return Fail(ports > 1 ? "--port given twice: ferrow drives one port per run"
                            : "--device given twice: ferrow drives one device per run");
    }
    if (opt.stdio) return Fail("--stdio is one line: it cannot be used with several devices");
    std::vector<Target> targets;
    // Indexed by COM number, so entry 0 stays unused. Take admits only 1 to 9, which keeps each
    // index within the array.
    bool used[10] = {};
    for (std::size_t i = 0; i < lines.size(); ++i) {
      Target target;
      target.port = 0;
      // The bound is tested before lines[i + 1] is read, so the last entry is simply unpaired.
      const bool paired = i + 1 < lines.size() && lines[i].first != lines[i + 1].first;
      for (std::size_t k = i; k <= (paired ? i + 1 : i); ++k) {
        // Visits one entry, or two when paired, in whichever order they came. The port text was
        // written by std::to_string from a checked number, so atoi needs no error check.
        if (lines[k].first == 'p')
          target.port = std::atoi(lines[k].second.c_str());
        else
          target.device = lines[k].second;
      }
      // The partner has been used up; without this step it would start a second target of its own.
      if (paired) ++i;
      if (target.port != 0) {
        if (used[target.port])
          return Fail("--port " + std::to_string(target.port) + " given twice");
        used[target.port] = true;
      }
      // Targets without a device are skipped, because several ports may each keep their own
      // mapping. Paths are compared as text.
      for (const Target& other : targets) {
        if (!target.device.empty() && other.device == target.device)
          return Fail("--device " + target.device + " given twice");
      }
      targets.push_back(target);
    }
    // A second pass, once all the ports asked for are marked. For "-d A -d B -p 1", B is paired
    // with port 1 and A gets port 2; handing out numbers in the first pass would have given A port
    // 1 and then refused the explicit one.
    for (Target& target : targets) {
      if (target.port != 0) continue;
      int free = 1;
      while (free <= 9 && used[free]) ++free;
      if (free > 9) return Fail("at most nine devices at once (COM1 to COM9)");
      // Marked at once, so that the next device without a port gets a different number.
      used[free] = true;
      target.port = free;
    }
    opt.targets = targets;
    return true;
  }

  // Runs once all options and files are stored, and stops at the first rule broken. The order
  // decides which message the user sees: devices first, then options against the command, then
  // against --zmodem, then --stdio, then the files.
  bool Check() {
    Options& opt = o();
    if (!Targets()) return false;
    // Run returns before this point for help and version, so whatever is not send or receive here
    // is demo.
    const char* commandName = opt.command == Command::kSend      ? "send"
                              : opt.command == Command::kReceive ? "receive"
                                                                 : "demo";
    auto refuse = [&](const std::vector<std::string>& used) {
      return Fail(used.front() + " cannot be used with '" + commandName + "'");
    };
    // The command is tested before the protocol: "receive --1k --zmodem" is told that --1k does
    // not go with 'receive', which would remain true even without --zmodem.
    if (opt.command != Command::kSend && !sendOnly.empty()) return refuse(sendOnly);
    if (opt.command != Command::kReceive && !receiveOnly.empty()) return refuse(receiveOnly);
    if (opt.command != Command::kDemo && !demoOnly.empty()) return refuse(demoOnly);
    if (opt.zmodem && !xyOnly.empty())
      return Fail(xyOnly.front() + " cannot be used with --zmodem");
    if (!opt.zmodem && !zmodemOnly.empty()) return Fail(zmodemOnly.front() + " needs --zmodem");
    if (opt.zmodem && opt.command == Command::kDemo)
      return Fail("--zmodem cannot be used with 'demo'");
    if (opt.stdio) {
      if (opt.command == Command::kDemo) return Fail("--stdio cannot be used with 'demo'");
      if (!opt.device.empty()) return Fail("--stdio and --device exclude each other");
      if (opt.machine) return Fail("--stdio and --machine exclude each other");
      // Tells a setting that was given from one that was not: Take stores a rate of at least 10, a
      // parity from 0 up and a flow letter. Only the first one found is named.
      const char* setting = opt.baud > 0      ? "--baud"
                            : opt.parity >= 0 ? "--parity"
                            : opt.flow != 0   ? "--flow"
                                              : nullptr;
      if (setting != nullptr) {
        return Fail(std::string(setting) +
                    " cannot be used with --stdio: the line keeps the settings of the program "
                    "that gave it");
      }
    }
    const std::size_t count = opt.files.size();
    if (opt.command == Command::kSend) {
      // A missing FILE is refused even with --batch or --zmodem, since a sender has to know what
      // to send. The second file is named in the next message because it is the first one too
      // many.
      if (count == 0) return Fail("'send' needs the FILE to send");
      if (count > 1 && !opt.batch && !opt.zmodem)
        return Fail("'send' takes one FILE; --batch sends several ('" + opt.files[1] + "')");
    } else if (opt.command == Command::kReceive) {
      // Unlike a send, a batch or ZMODEM receive may have no argument, as the names come from the
      // sender. One argument at most is accepted in either mode.
      if (count == 0 && !opt.batch && !opt.zmodem)
        return Fail(
            "'receive' needs a FILE to write (or --batch, which takes the name from the sender)");
      if (count > 1) return Fail("unexpected argument '" + opt.files[1] + "'");
    } else if (count > 1) {
      return Fail("unexpected argument '" + opt.files[1] + "'");
    }
    return true;
  }

  // args starts with the command word, not the program's name. The outcome is left in result, with
  // ok true until Fail clears it.
  void Run(const std::vector<std::string>& args) {
    result.ok = true;
    if (args.empty()) return;  // no command: help
    const std::string& command = args[0];
    if (command == "send")
      o().command = Command::kSend;
    else if (command == "receive")
      o().command = Command::kReceive;
    else if (command == "demo")
      o().command = Command::kDemo;
    else if (command == "help" || command == "--help" || command == "-h")
      return;
    else if (command == "--version" || command == "-V") {
      o().command = Command::kVersion;
      return;
    } else {
      Fail("unknown command '" + command + "'");
      return;
    }

    // getopt_long permutes its argument vector, so it works on a copy of the words.
    std::vector<std::string> words(args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into words, which must not be resized or destroyed while argv is in use.
    // The command word lands in argv[0], where getopt_long expects a program name, so the scan
    // begins with the word after it.
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());
    optind = 0;  // a fresh scan, also when the parser runs more than once in a process
    // Keeps getopt_long from printing; Refuse words the error instead.
    opterr = 0;
    for (;;) {
      // The index of the word about to be read. Before the first call optind is still 0, though
      // the scan will begin at 1.
      const int before = optind == 0 ? 1 : optind;
      const int value = getopt_long(argc, argv.data(), kShortOptions, kLongOptions, nullptr);
      if (value == -1) break;
      if (value == '?' || value == ':') {
        // The word that was refused: the one just passed over, or the bundle still being read.
        int at = optind > before ? optind - 1 : before;
        // argv[argc] is the closing null pointer, from which the string that Refuse takes could
        // not be built.
        if (at >= argc) at = argc - 1;
        Refuse(value, argv[at]);
        return;
      }
      if (!Take(value, optarg)) return;
    }
    // By now getopt_long has moved the options to the front, so everything from optind on is a
    // file, in the order typed. Words after "--" are included even when they start with a dash.
    for (int i = optind; i < argc; ++i) o().files.push_back(argv[i]);
    // Tested before version and before Check, so "send --help" shows the help although FILE is
    // missing, and help wins when both are asked for. An option refused earlier in the loop has
    // already ended the parse.
    if (helpAsked) {
      o().command = Command::kHelp;
      return;
    }
    if (o().command == Command::kVersion) return;
    // The returned value is not needed, since a failure is already recorded in result.
    Check();
  }
};

}  // namespace

// Each call gets a fresh Parser, but getopt_long keeps its position in variables shared by the
// whole process, so two threads must not parse at the same time.
ParseResult ParseCommandLine(const std::vector<std::string>& args) {
  Parser parser;
  parser.Run(args);
  return parser.result;
}

std::string TryHelpText() { return "Try 'ferrow --help'\n"; }

std::string VersionText() { return std::string("ferrow ") + FERROW_VERSION_STRING + "\n"; }

// The limits in this text repeat those tested in Parser::Take, such as 10 to 4000000 for --baud, 1
// to 100 for --retries and 1 to 255 for --window, so a change there has to be made here too. The
// doubled backslash in 'rz\\r' prints as a backslash and an r, not as a carriage return.
std::string HelpText() {
  return "ferrow: send and receive files over a serial port: XMODEM, YMODEM, ZMODEM.\n"
         "\n"
         "usage: ferrow send [options] FILE...   send FILE (--batch, --zmodem: each FILE)\n"
         "       ferrow receive [options] [FILE] receive into FILE (--batch, --zmodem: a\n"
         "                                       directory, default the current one)\n"
         "       ferrow demo [options] [FILE]    a transfer between two processes over a\n"
         "                                       virtual null-modem cable (Linux only)\n"
         "       ferrow ports                    list the machine's serial ports (a\n"
         "                                       serial server is not one of them: use\n"
         "                                       --device socket:// or rfc2217://)\n"
         "       ferrow --help | --version\n"
         "\n"
         "Port and line:\n"
         "  -p, --port N        COM N, 1 to 9 (default 1)\n"
         "  -d, --device PATH   the device of COM N (sets TAMREL_COMN; default\n"
         "                      $TAMREL_COMN, or /dev/ttyS<N-1>); not on Windows.\n"
         "                      A serial server: socket://HOST:PORT (raw TCP) or\n"
         "                      rfc2217://HOST:PORT (telnet, the server's device set\n"
         "                      to --baud, --parity and --flow); IPv6 as [ADDR].\n"
         "                      send: --device and --port given several times (up to\n"
         "                      nine) send the same files to every device at once; a\n"
         "                      --device next to a --port is that port's device, any\n"
         "                      other takes the lowest free COM port. receive: once\n"
         "      --stdio         the line is standard input and output, as a terminal\n"
         "                      program (picocom, minicom, screen) or a remote shell\n"
         "                      gives it; its settings stay as they are, a terminal\n"
         "                      is made raw and put back as it was; messages go to\n"
         "                      standard error (none while it is the line itself);\n"
         "                      not on Windows\n"
         "  -b, --baud RATE     bit/s, 10 to 4000000 (default 19200)\n"
         "      --parity P      none, odd, even, mark or space (default none)\n"
         "      --flow F        none, hardware (RTS/CTS) or software (XON/XOFF)\n"
         "  The system console is used only when --device names it. A UUCP lock file\n"
         "  (/var/lock/LCK..NAME, or in $FERROW_LOCK_DIR) of a running program keeps\n"
         "  ferrow off its device; ferrow holds one itself while it runs, and puts the\n"
         "  line's settings back as it found them.\n"
         "\n"
         "Protocol:\n"
         "      --batch         YMODEM: names and sizes travel with the files\n"
         "  -k, --1k            send: 1024-byte packets\n"
         "      --retries N     send: give up after sending one packet N times\n"
         "                      (1 to 100, default 10)\n"
         "      --crc           receive: CRC-16, an answer per packet (default)\n"
         "      --checksum      receive: 8-bit checksum, for old senders\n"
         "      --stream        receive: no answers per packet; any error ends it\n"
         "      --zmodem        ZMODEM: names, sizes, dates and modes travel with the\n"
         "                      files; damage is resent from where it happened; the\n"
         "                      receiver is started by 'rz\\r' at a far-end shell;\n"
         "                      receive --zmodem takes what sz (or any ZMODEM sender)\n"
         "                      sends, and sets each file's date\n"
         "      --resume        send --zmodem: ask the receiver to continue a file it\n"
         "                      holds part of (crash recovery, as 'rz -r' does);\n"
         "                      receive --zmodem: continue the part of NAME kept last\n"
         "                      (of NAME.partial, NAME.partial.1, ...: the newest), or\n"
         "                      NAME when shorter than the file sent, from its exact\n"
         "                      length, once the sender's CRC of those bytes matches;\n"
         "                      otherwise the file comes from its start; ferrow names\n"
         "                      the part it checked either way; what arrived of a\n"
         "                      failed file is kept (--keep-partial)\n"
         "      --escape        --zmodem: escape every control character both ways, for\n"
         "                      a link that eats or changes them\n"
         "      --window KIB    send --zmodem: at most KIB KiB (1 to 255) sent and not\n"
         "                      yet acknowledged, for a line without flow control whose\n"
         "                      receiver could be overrun (default: stream, unless the\n"
         "                      receiver announces a buffer)\n"
         "\n"
         "Received files (kept under a temporary name until complete):\n"
         "      --overwrite     replace a file of the same name\n"
         "      --rename        keep both: the new file becomes NAME.1, NAME.2, ...\n"
         "                      (without either, a FILE that exists is refused; a batch\n"
         "                      keeps the new file as NAME.1 and says so)\n"
         "  -k, --keep-partial  keep what arrived of a failed file as NAME.partial\n"
         "                      (NAME.partial.1, ... when that name is taken); what a\n"
         "                      receive killed outright left, the next receive into the\n"
         "                      directory keeps so too, and says so\n"
         "  -t, --timeout SECS  give up when no sender starts (or no next file comes)\n"
         "                      within SECS seconds (default 60; 0: wait for ever)\n"
         "\n"
         "Output:\n"
         "  -v, --verbose       what happens: handshakes, each file, every retry and\n"
         "                      why, the end; -vv every packet; -vvv the driver's own\n"
         "                      bookkeeping too\n"
         "  -q, --quiet         only errors (with -v: the lines above, no progress)\n"
         "      --machine       lines for programs: 'message TEXT', 'result EXIT CODE\n"
         "                      TEXT', 'progress DONE TOTAL PACKETS NAKS MS'\n"
         "  Progress: a live bar on a terminal; otherwise a line when it changed, at\n"
         "  most every second, and every 10 s while waiting.\n"
         "  Several devices: a line per device on a terminal, redrawn in place;\n"
         "  otherwise a line per device each time its state changes (--machine: 'state\n"
         "  DEVICE waiting|sending FILE|done|failed', 'result DEVICE EXIT CODE TEXT',\n"
         "  then 'summary EXIT DONE FAILED'). At the end a summary: 'DEVICE: sent ...'\n"
         "  on standard output for each device that took the files, 'DEVICE: send\n"
         "  failed: ...' on standard error for each that did not, then the count.\n"
         "  Before an XMODEM or YMODEM send starts, what a device prints (a boot\n"
         "  loader's banner) is passed over until its handshake comes.\n"
         "\n"
         "Demo:\n"
         "      --size BYTES    size of the generated file (default 1048576)\n"
         "  -k, --keep          keep the temporary directory\n"
         "\n"
         "Exit codes:\n"
         "  0    success (demo: the copy matches)\n"
         "  1    the transfer failed: cancelled, timed out, retries, bad packets\n"
         "  2    bad command line\n"
         "  3    file error: cannot read, create or write a file; a name is taken\n"
         "  4    port error: cannot open or set up the port, the line failed\n"
         "  130  interrupted by Ctrl-C (the far end is told to stop)\n"
         "  Several devices: 0 only when every device took the files; otherwise the\n"
         "  code the failed devices share, or 1 when theirs differ (130 after Ctrl-C)\n"
         "\n"
         "Examples:\n"
         "  ferrow receive --device /dev/ttyUSB0 --baud 115200 --batch downloads/\n"
         "  ferrow send -d /dev/ttyUSB0 -b 115200 --batch -k report.pdf notes.txt\n"
         "  ferrow send --port 2 firmware.bin      (XMODEM, CRC-16, 128-byte packets)\n"
         "  ferrow send -d /dev/ttyUSB0 -d /dev/ttyUSB1 -d /dev/ttyUSB2 -k firmware.bin\n"
         "  ferrow receive --port 2 --checksum out.bin\n"
         "  ferrow send -d /dev/ttyUSB0 -b 115200 --zmodem --resume image.iso\n"
         "  ferrow receive -d /dev/ttyUSB0 -b 115200 --zmodem downloads/\n"
         "  ferrow receive -d /dev/ttyUSB0 -b 115200 --zmodem --resume downloads/\n"
         "  ferrow send --device rfc2217://lab-server:2001 -b 115200 -k image.bin\n"
         "  picocom -b 115200 --send-cmd 'ferrow send --stdio -k' /dev/ttyUSB0\n";
}

}  // namespace ferrow_tool
