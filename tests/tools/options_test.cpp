// Command-line parsing of ferrow: what each option sets and every way to get it wrong.
#include "options.h"

#include <gtest/gtest.h>

#include <sstream>

namespace ferrow_tool {
namespace {

// Splits on whitespace and knows no quoting, so an argument in these tests can be neither empty
// nor contain a space. No program name is put in front: the first word is already the command, and
// an empty line gives an empty vector.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Uses EXPECT and not ASSERT because GoogleTest's fatal assertions work only in functions that
// return void. After a failed parse the options are still returned, so the caller's own checks go
// on and may fail too; the first message, with the parser's error, is the one to read.
Options Parsed(const std::string& line) {
  ParseResult result = ParseCommandLine(Words(line));
  EXPECT_TRUE(result.ok) << line << ": " << result.error;
  return result.options;
}

// Parity is stored as a number (even is 2, the place of the name in the list of
// ParityNamesAndCheckModes) and flow control as a letter, 'H' for hardware. Two separate -v add up
// to 2.
TEST(Options, SendWithEveryLineSetting) {
  Options o = Parsed(
      "send --port 3 --device /dev/ttyUSB0 --baud 115200 --parity even "
      "--flow hardware --1k --batch -v -v report.pdf");
  EXPECT_EQ(o.command, Command::kSend);
  EXPECT_EQ(o.port, 3);
  EXPECT_EQ(o.device, "/dev/ttyUSB0");
  EXPECT_EQ(o.baud, 115200);
  EXPECT_EQ(o.parity, 2);
  EXPECT_EQ(o.flow, 'H');
  EXPECT_TRUE(o.oneK);
  EXPECT_TRUE(o.batch);
  EXPECT_EQ(o.verbose, 2);
  EXPECT_EQ(o.files, std::vector<std::string>{"report.pdf"});
}

// With --stdio the device stays empty, as the two exclude each other. The last check makes sure
// that the flag is off unless given.
TEST(Options, StdioForBothDirections) {
  EXPECT_TRUE(Parsed("send --stdio --1k f").stdio);
  Options o = Parsed("receive --batch --stdio -q");
  EXPECT_TRUE(o.stdio);
  EXPECT_TRUE(o.device.empty());
  EXPECT_FALSE(Parsed("send f").stdio);
}

// "Not given" must differ from every value a user can choose. Parity therefore starts at -1, since
// 0 already stands for none, and flow starts at 0, since --flow none is stored as 'N'. Baud starts
// at 0, which is no rate.
TEST(Options, DefaultsLeaveThePortAsOpened) {
  Options o = Parsed("receive out.bin");
  EXPECT_EQ(o.command, Command::kReceive);
  EXPECT_EQ(o.port, 1);
  EXPECT_EQ(o.device, "");
  EXPECT_EQ(o.baud, 0);
  EXPECT_EQ(o.parity, -1);
  EXPECT_EQ(o.flow, 0);
  EXPECT_EQ(o.check, CheckMode::kCrc);
  EXPECT_FALSE(o.batch);
  EXPECT_EQ(o.verbose, 0);
}

// The file comes first here, so the parser must go on reading options after a plain argument and
// still keep "out.bin" as the only file.
TEST(Options, EqualsFormAndOptionsAfterTheFile) {
  Options o = Parsed("receive out.bin --port=9 --parity=space --flow=software --checksum");
  EXPECT_EQ(o.port, 9);
  EXPECT_EQ(o.parity, 4);
  EXPECT_EQ(o.flow, 'S');
  EXPECT_EQ(o.check, CheckMode::kChecksum);
  EXPECT_EQ(o.files, std::vector<std::string>{"out.bin"});
}

TEST(Options, ParityNamesAndCheckModes) {
  const char* parities[] = {"none", "odd", "even", "mark", "space"};
  // The index in the array is the expected parity number, so the order of the names is part of the
  // test: none is 0 and space is 4.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Parsed(std::string("send f --parity ") + parities[i]).parity, i);
  }
  EXPECT_EQ(Parsed("receive f --stream").check, CheckMode::kStream);
  // The same check given twice is accepted; only different ones together are refused, as the row
  // with --checksum --stream in MistakesGiveOneLineErrors shows.
  EXPECT_EQ(Parsed("receive f --crc --crc").check, CheckMode::kCrc);
  EXPECT_EQ(Parsed("send f --flow none").flow, 'N');
}

TEST(Options, VerboseCountsUpToThree) {
  EXPECT_EQ(Parsed("send f -v").verbose, 1);
  EXPECT_EQ(Parsed("send f -vvv").verbose, 3);
  // Five requests stop at 3: the count is capped, and going past it is no error.
  EXPECT_EQ(Parsed("send f -v -v -v -v --verbose").verbose, 3);
}

// The one FILE that a plain receive must have becomes optional with --batch, where the names come
// from the sender. A given argument still lands in files.
TEST(Options, BatchReceiveNeedsNoFile) {
  Options o = Parsed("receive --batch");
  EXPECT_TRUE(o.batch);
  EXPECT_TRUE(o.files.empty());
  EXPECT_EQ(Parsed("receive --batch incoming").files, std::vector<std::string>{"incoming"});
}

// Without --size the demo uses 1 << 20, that is 1048576 bytes.
TEST(Options, DemoTakesAnOptionalFileAndSize) {
  Options o = Parsed("demo");
  EXPECT_EQ(o.command, Command::kDemo);
  EXPECT_EQ(o.demoSize, 1 << 20);
  o = Parsed("demo --size 5000 --keep photo.jpg");
  EXPECT_EQ(o.demoSize, 5000);
  EXPECT_TRUE(o.keep);
  EXPECT_EQ(o.files, std::vector<std::string>{"photo.jpg"});
}

TEST(Options, HelpWinsWherePossible) {
  // No words at all means help, not an error about a missing command.
  EXPECT_EQ(Parsed("").command, Command::kHelp);
  EXPECT_EQ(Parsed("--help").command, Command::kHelp);
  EXPECT_EQ(Parsed("help").command, Command::kHelp);
  EXPECT_EQ(Parsed("send --help").command, Command::kHelp);  // no FILE needed then
  EXPECT_EQ(Parsed("receive -h").command, Command::kHelp);
}

// Several --port and --device: one device each, a --device next to a --port being that
// port's; the others take the lowest free COM ports, in the order given.
TEST(Options, SeveralDevicesForASend) {
  // Each target is a port with its device path. In "--port 2 --device /dev/a --device /dev/b" the
  // first device belongs to port 2, and /dev/b takes the lowest free port, 1. In "-d /dev/a -p 1
  // -d /dev/b" port 1 already has its device when /dev/b comes, so /dev/b gets port 2. A port
  // given without a device keeps an empty path.
  struct Case {
    const char* line;
    std::vector<std::pair<int, std::string>> targets;
  } cases[] = {
      {"send f -d /dev/a -d /dev/b", {{1, "/dev/a"}, {2, "/dev/b"}}},
      {"send f -p 3 -p 5", {{3, ""}, {5, ""}}},
      {"send f --port 2 --device /dev/a --device /dev/b", {{2, "/dev/a"}, {1, "/dev/b"}}},
      {"send f -d /dev/a -p 4 -b 9600 -p 1 -d /dev/b", {{4, "/dev/a"}, {1, "/dev/b"}}},
      {"send -d /dev/a -p 1 -d /dev/b --1k f", {{1, "/dev/a"}, {2, "/dev/b"}}},
      {"send f -d /dev/a -p 2", {}},  // one of each: one device, as ever
  };
  // Targets are copied into pairs because pairs compare with == and can be written as plain braces
  // in the table. The order is compared too: it is the order of the command line, not of the port
  // numbers.
  for (const Case& c : cases) {
    Options o = Parsed(c.line);
    std::vector<std::pair<int, std::string>> got;
    for (const Target& t : o.targets) got.emplace_back(t.port, t.device);
    EXPECT_EQ(got, c.targets) << c.line;
  }
  // With a single device the targets list stays empty and the choice is found in port and device,
  // so code that reads the options must handle both forms.
  EXPECT_EQ(Parsed("send f -d /dev/a -p 2").port, 2);
}

TEST(Options, DoubleDashEndsOptions) {
  EXPECT_EQ(Parsed("send -- -odd-name").files, std::vector<std::string>{"-odd-name"});
  // After "--" even "--port" is a file name and asks for no value. The extra parentheses around
  // the vector are needed because the preprocessor would otherwise split the macro's arguments at
  // the commas inside the braces.
  EXPECT_EQ(Parsed("send --batch a -- -b --port").files,
            (std::vector<std::string>{"a", "-b", "--port"}));
}

// Each command line and what it sets, as getopt_long reads it: bundled letters, values
// glued to a letter or after '=', unique abbreviations of long names, files among options.
TEST(Options, ConventionalCommandLines) {
  // The rows are filled by position, and the five flags are of one type: a value in the wrong
  // column still compiles, so keep the order quiet, oneK, batch, keepPartial, keep. The letter -k
  // depends on the command: it sets oneK for send, keepPartial for receive and keep for demo. The
  // timeout is 60 wherever it is not given, also for send and demo, and --timeout=0 is stored as
  // 0, meaning no limit.
  struct Case {
    const char* line;
    int port, verbose;
    bool quiet, oneK, batch, keepPartial, keep;
    ExistingFile existing;
    int timeout;
    std::vector<std::string> files;
  } cases[] = {
      {"send -vv f", 1, 2, false, false, false, false, false, ExistingFile::kRefuse, 60, {"f"}},
      {"send -qk f", 1, 0, true, true, false, false, false, ExistingFile::kRefuse, 60, {"f"}},
      // Diagnostic lines without the progress.
      {"send -vq f", 1, 1, true, false, false, false, false, ExistingFile::kRefuse, 60, {"f"}},
      {"send -p3 -vk f", 3, 1, false, true, false, false, false, ExistingFile::kRefuse, 60, {"f"}},
      {"send --port=4 --batch a b c",
       4,
       0,
       false,
       false,
       true,
       false,
       false,
       ExistingFile::kRefuse,
       60,
       {"a", "b", "c"}},
      {"send a --batch -p 2 b",
       2,
       0,
       false,
       false,
       true,
       false,
       false,
       ExistingFile::kRefuse,
       60,
       {"a", "b"}},
      {"receive -kq -t 5 out",
       1,
       0,
       true,
       false,
       false,
       true,
       false,
       ExistingFile::kRefuse,
       5,
       {"out"}},
      {"receive --timeout=0 --overwrite out",
       1,
       0,
       false,
       false,
       false,
       false,
       false,
       ExistingFile::kOverwrite,
       0,
       {"out"}},
      {"receive --batch --rename --keep-partial",
       1,
       0,
       false,
       false,
       true,
       true,
       false,
       ExistingFile::kRename,
       60,
       {}},
      {"receive --over --time 9 out",
       1,
       0,
       false,
       false,
       false,
       false,
       false,
       ExistingFile::kOverwrite,
       9,
       {"out"}},
      {"demo -k", 1, 0, false, false, false, false, true, ExistingFile::kRefuse, 60, {}},
  };
  // Every field is checked in every row, so an option that sets its own field but also disturbs
  // another one is caught.
  for (const Case& c : cases) {
    Options o = Parsed(c.line);
    EXPECT_EQ(o.port, c.port) << c.line;
    EXPECT_EQ(o.verbose, c.verbose) << c.line;
    EXPECT_EQ(o.quiet, c.quiet) << c.line;
    EXPECT_EQ(o.oneK, c.oneK) << c.line;
    EXPECT_EQ(o.batch, c.batch) << c.line;
    EXPECT_EQ(o.keepPartial, c.keepPartial) << c.line;
    EXPECT_EQ(o.keep, c.keep) << c.line;
    EXPECT_EQ(o.existing, c.existing) << c.line;
    EXPECT_EQ(o.timeoutSeconds, c.timeout) << c.line;
    EXPECT_EQ(o.files, c.files) << c.line;
  }
}

// A ZMODEM sender streams unless given a window (in KiB, as the driver takes it).
TEST(Options, WindowOfTheZmodemSender) {
  // Here 0 means that no window was given. It cannot be confused with a user's choice, because
  // --window 0 is refused as an error.
  EXPECT_EQ(Parsed("send --zmodem f").windowKib, 0);
  EXPECT_EQ(Parsed("send --zmodem --window 8 f").windowKib, 8);
  // 255 is the largest window accepted; 256 is among the mistakes below.
  EXPECT_EQ(Parsed("send --zmodem f --window=255").windowKib, 255);
}

// A sender gives a packet ten sends unless told otherwise.
TEST(Options, RetriesOfTheSender) {
  EXPECT_EQ(Parsed("send f").retries, 10);
  EXPECT_EQ(Parsed("send --retries 4 f").retries, 4);
  // 100 and the 1 in the next check are the ends of the accepted range; 0 and 101 are refused in
  // MistakesGiveOneLineErrors.
  EXPECT_EQ(Parsed("send f --retries=100").retries, 100);
  // An abbreviation must fit one long name only: "--re" would also fit --rename and --resume, so
  // "--ret" is the shortest that works.
  EXPECT_EQ(Parsed("send --ret 1 f").retries, 1);
}

TEST(Options, VersionAnywhere) {
  EXPECT_EQ(Parsed("--version").command, Command::kVersion);
  EXPECT_EQ(Parsed("-V").command, Command::kVersion);
  EXPECT_EQ(Parsed("send --version").command, Command::kVersion);
  // rfind with start position 0 can match only at the very beginning, so this tests that the text
  // starts with "ferrow ".
  EXPECT_EQ(VersionText().rfind("ferrow ", 0), 0u);
  EXPECT_EQ(VersionText().back(), '\n');
}

// The first parse fails in the middle of the bundled word "-vx", after the v was taken. That is
// the hardest place to restart from: a kept position would make the next parse begin inside an old
// word, and a kept count would give 2 where 1 is expected.
TEST(Options, ParsingTwiceInOneProcessStartsAfresh) {
  // getopt_long keeps its place in globals; every parse must begin at the first word.
  EXPECT_FALSE(ParseCommandLine(Words("send -vx f")).ok);
  EXPECT_EQ(Parsed("send -v f").verbose, 1);
  EXPECT_EQ(Parsed("send -v f").files, std::vector<std::string>{"f"});
}

// The rows cover unknown words, missing values, values out of range, options of another command
// and options that exclude each other. Note that "--port -1" reports a bad value and not a missing
// one: the word after an option that needs a value is taken even if it starts with a dash.
TEST(Options, MistakesGiveOneLineErrors) {
  // The error column holds only the beginning of the message, so a row can leave out the tail,
  // such as the "not '10'" part. In the row with -p 9 and ten devices, the first device takes port
  // 9 and the other nine would have to share the eight ports left, hence the limit of nine.
  struct Case {
    const char* line;
    const char* error;
  } cases[] = {
      {"fetch f", "unknown command 'fetch'"},
      {"send", "'send' needs the FILE to send"},
      {"receive", "'receive' needs a FILE to write"},
      {"send f --port 0", "--port must be 1 to 9, not '0'"},
      {"send f --port 10", "--port must be 1 to 9"},
      {"send f --port x", "--port must be 1 to 9, not 'x'"},
      {"send f --port", "option --port needs a value"},
      {"send f --port -1", "--port must be 1 to 9, not '-1'"},
      {"send f --baud 9", "--baud must be a rate in bit/s"},
      {"send f --baud 9600x", "--baud must be a rate"},
      {"send f --parity bad", "--parity must be none, odd, even, mark or space, not 'bad'"},
      {"send f --flow xon", "--flow must be none, hardware or software, not 'xon'"},
      {"send f --frobnicate", "unknown option '--frobnicate'"},
      {"send f --frobnicate=3", "unknown option '--frobnicate'"},
      {"send -vx f", "unknown option '-x'"},
      {"send f -p", "option -p needs a value"},
      {"send f --c", "option '--c' is ambiguous"},
      {"send f g", "'send' takes one FILE; --batch sends several ('g')"},
      {"receive f g", "unexpected argument 'g'"},
      {"receive f --timeout -1", "--timeout must be a number of seconds (0: no limit), not '-1'"},
      {"receive f --timeout 5s", "--timeout must be a number of seconds"},
      {"send f --timeout 5", "--timeout cannot be used with 'send'"},
      {"send f --retries 0", "--retries must be a number of sends from 1 to 100, not '0'"},
      {"send f --retries 101", "--retries must be a number of sends from 1 to 100"},
      {"send f --retries=ten", "--retries must be a number of sends"},
      {"receive f --retries 5", "--retries cannot be used with 'receive'"},
      {"send f --window 4", "--window needs --zmodem"},
      {"send f --zmodem --window 0", "--window must be a number of KiB from 1 to 255, not '0'"},
      {"send f --zmodem --window 256", "--window must be a number of KiB from 1 to 255"},
      {"send f --zmodem --window 4k", "--window must be a number of KiB"},
      {"receive --zmodem --window 4", "--window cannot be used with 'receive'"},
      {"send f --overwrite", "--overwrite cannot be used with 'send'"},
      {"receive f --overwrite --rename", "choose one of --overwrite and --rename"},
      {"demo --keep-partial", "--keep-partial cannot be used with 'demo'"},
      {"send f --crc", "--crc cannot be used with 'send'"},
      {"receive f --1k", "--1k cannot be used with 'receive'"},
      {"receive f --checksum --stream", "choose one of --checksum, --crc and --stream"},
      {"send f --keep", "--keep cannot be used with 'send'"},
      {"send f --1k=yes", "option --1k takes no value"},
      {"send f --device=", "--device needs a path"},
      {"receive f -d /dev/ttyS0 --device /dev/ttyS1", "--device given twice: ferrow drives one"},
      {"send f --device /dev/ttyS0 --device /dev/ttyS0", "--device /dev/ttyS0 given twice"},
      {"receive f --port 1 -p 2", "--port given twice: ferrow drives one port per run"},
      {"demo -p 1 -p 2", "--port given twice: ferrow drives one port per run"},
      {"send f -p 2 -d /dev/a -p 2", "--port 2 given twice"},
      {"send f -d 1 -d 2 -d 3 -d 4 -d 5 -d 6 -d 7 -d 8 -d 9 -d 10", "at most nine devices"},
      {"send f -p 9 -d a -d b -d c -d d -d e -d f -d g -d h -d i -d j", "at most nine"},
      {"send f --stdio -p 1 -p 2", "--stdio is one line"},
      {"demo --size many", "--size must be a number of bytes"},
      {"demo --stdio", "--stdio cannot be used with 'demo'"},
      {"send f --stdio --device /dev/ttyS0", "--stdio and --device exclude each other"},
      {"receive f --stdio --machine", "--stdio and --machine exclude each other"},
      {"send f --stdio --baud 9600", "--baud cannot be used with --stdio"},
      {"receive f --stdio --parity odd", "--parity cannot be used with --stdio"},
      {"send f --stdio --flow none", "--flow cannot be used with --stdio"},
  };
  for (const Case& c : cases) {
    // Calls the parser directly instead of through Parsed, which would report the wanted failure
    // as an error of the test.
    ParseResult result = ParseCommandLine(Words(c.line));
    EXPECT_FALSE(result.ok) << c.line;
    // The message must start with the expected text, not just contain it; the full message is
    // printed when it does not.
    EXPECT_EQ(result.error.rfind(c.error, 0), 0u) << c.line << " gave: " << result.error;
    EXPECT_EQ(result.error.find('\n'), std::string::npos) << c.line;
  }
}

// A new option or exit code should get its word in these lists, as the test checks only what is
// listed and does not ask the parser what it knows.
TEST(Options, HelpExplainsEveryOptionAndExitCode) {
  std::string help = HelpText();
  for (const char* word :
       {"--port",    "--device",  "--baud",     "--parity",    "--flow",    "--1k",
        "--batch",   "--crc",     "--checksum", "--stream",    "--verbose", "--quiet",
        "--machine", "--size",    "--keep",     "--overwrite", "--rename",  "--keep-partial",
        "--timeout", "--version", "TAMREL_COM", "Examples:",   "  130 ",    "--retries",
        "--stdio",   "socket://", "rfc2217://", "--zmodem",    "--escape",  "--resume",
        "--window"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
  // Every line fits an 80-column terminal.
  std::istringstream lines(help);
  // The size counts bytes, not columns, so a character outside ASCII in the help would use up more
  // than one of the 79.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;
  for (const char* code : {"  0 ", "  1 ", "  2 ", "  3 ", "  4 "}) {
    // The newline in front ties each code to the start of a line; otherwise a digit between spaces
    // somewhere in the running text could satisfy the check.
    EXPECT_NE(help.find(std::string("\n") + code), std::string::npos) << code;
  }
}

}  // namespace
}  // namespace ferrow_tool
