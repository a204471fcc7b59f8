// The ferrow program as a user runs it: exit codes and messages for success, for every class
// of failure and for bad command lines; progress output when stderr is not a terminal.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

#include "ferrow_version.h"
#include "nullmodem/null_modem.h"
#include "program_run.h"

namespace tools_test {
namespace {

const std::string kFerrow = FERROW_PROGRAM;

// The first line of a text.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }
// The last line of a text that ends with a newline.
std::string LastLine(const std::string& text) {
  std::size_t end = text.empty() ? 0 : text.size() - 1;
  std::size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
  return text.substr(start == std::string::npos ? 0 : start + 1,
                     end - (start == std::string::npos ? 0 : start + 1));
}

TEST(Command, HelpExplainsAndSucceeds) {
  ProgramResult r = RunProgram({kFerrow, "--help"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("usage: ferrow send [options] FILE"), std::string::npos);
  EXPECT_NE(r.out.find("Exit codes:"), std::string::npos);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(RunProgram({kFerrow}).out, r.out);  // no arguments: the same help
}

TEST(Command, VersionIsTheProjectsVersion) {
  ProgramResult r = RunProgram({kFerrow, "--version"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, std::string("ferrow ") + FERROW_VERSION_STRING + "\n");
  EXPECT_EQ(r.err, "");
}

TEST(Command, BadCommandLinesGiveOneLineAndAHint) {
  struct Case {
    std::vector<std::string> args;
    const char* firstLine;
  } cases[] = {
      {{"send"}, "ferrow: 'send' needs the FILE to send"},
      {{"frob"}, "ferrow: unknown command 'frob'"},
      {{"send", "--port", "12", "f"}, "ferrow: --port must be 1 to 9, not '12'"},
      {{"receive", "--1k", "x"}, "ferrow: --1k cannot be used with 'receive'"},
      {{"send", "--parity", "x", "f"},
       "ferrow: --parity must be none, odd, even, mark or space, not 'x'"},
      {{"send", "--baud"}, "ferrow: option --baud needs a value"},
      {{"demo", "a", "b"}, "ferrow: unexpected argument 'b'"},
      {{"receive", "--frob", "f"}, "ferrow: unknown option '--frob'"},
      {{"send", "a", "b", "c"}, "ferrow: 'send' takes one FILE; --batch sends several ('b')"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {kFerrow};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProgramResult r = RunProgram(argv);
    EXPECT_EQ(r.exitCode, 2) << c.firstLine;
    EXPECT_EQ(r.err, std::string(c.firstLine) + "\nTry 'ferrow --help'\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST(Command, FileProblemsAreFileErrors) {
  std::string dir = FreshDirectory("files");
  std::string missing = dir + "/missing.bin";
  struct Case {
    std::vector<std::string> args;
    std::string firstLine;
  } cases[] = {
      {{"send", missing}, "ferrow: cannot read '" + missing + "': No such file or directory"},
      {{"send", dir}, "ferrow: '" + dir + "' is not a regular file"},
      {{"receive", dir + "/no/such/out.bin"},
       "ferrow: cannot write '" + dir + "/no/such/out.bin': no directory '" + dir + "/no/such'"},
      {{"receive", dir}, "ferrow: '" + dir + "' is a directory; give a file name (or use --batch)"},
      {{"receive", "--batch", missing},
       "ferrow: '" + missing + "' is not a directory to receive into"},
      {{"demo", missing}, "ferrow: cannot read '" + missing + "': No such file or directory"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {kFerrow};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProgramResult r = RunProgram(argv);
    EXPECT_EQ(r.exitCode, 3) << c.firstLine;
    EXPECT_EQ(r.err, c.firstLine + "\n");  // one line, no usage
  }
}

TEST(Command, AMissingDeviceIsAPortError) {
  std::string dir = FreshDirectory("port");
  WriteFile(dir + "/data.bin", "hello");
  ProgramResult r =
      RunProgram({kFerrow, "send", "--port", "3", "--device", dir + "/no-tty", dir + "/data.bin"});
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_EQ(FirstLine(r.err), "ferrow: send failed: cannot open " + dir +
                                  "/no-tty: No such file or directory (error -103)");
  // The mapping can come from the environment as well.
  r = RunProgram({kFerrow, "receive", "--port", "9", dir + "/out.bin"},
                 {"TAMREL_COM9=" + dir + "/other-tty"});
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_NE(r.err.find("cannot open " + dir + "/other-tty: "), std::string::npos) << r.err;
}

// A device the user may not open: the hint names the group to join. Needs a user without
// the privilege to open anything, so it runs where the tests run as root.
TEST(Command, PermissionDeniedNamesTheGroupToJoin) {
  const struct group* dialout = getgrnam("dialout");
  if (geteuid() != 0 || dialout == nullptr || access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "needs root, the group dialout and setpriv";
  char dir[] = "/tmp/ferrow-permission-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  ASSERT_EQ(chmod(dir, 0755), 0);
  const std::string device = std::string(dir) + "/ttyUSB9", data = std::string(dir) + "/data.bin";
  WriteFile(device, "");
  WriteFile(data, "hello");
  ASSERT_EQ(chown(device.c_str(), 0, dialout->gr_gid), 0);
  ASSERT_EQ(chmod(device.c_str(), 0660), 0);
  ASSERT_EQ(chmod(data.c_str(), 0644), 0);
  ProgramResult r = RunProgram({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                "--clear-groups", kFerrow, "send", "--device", device, data});
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_EQ(r.err, "ferrow: send failed: cannot open " + device +
                       ": Permission denied (error -103)\nferrow: " + device +
                       " belongs to the group 'dialout': add yourself to it (sudo usermod -aG "
                       "dialout $USER) and log in again\n");
  unlink(device.c_str());
  unlink(data.c_str());
  rmdir(dir);
}

class CableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(cable_.start(&error)) << error;
    dir_ = FreshDirectory("cable");
  }

  // Opens end of the cable for the test itself to play the far end.
  int OpenEnd(int end) {
    int fd = open(cable_.slavePath(end).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios tio;
    if (fd >= 0 && tcgetattr(fd, &tio) == 0) {
      cfmakeraw(&tio);
      tcsetattr(fd, TCSANOW, &tio);
    }
    return fd;
  }

  // Reads from fd until want bytes of value byte have come, or timeoutMs passed.
  static int CountBytes(int fd, unsigned char byte, int want, int timeoutMs) {
    int seen = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (seen < want && std::chrono::steady_clock::now() < end) {
      pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      unsigned char buffer[256];
      ssize_t got = read(fd, buffer, sizeof buffer);
      for (ssize_t i = 0; i < got; ++i) seen += buffer[i] == byte;
    }
    return seen;
  }

  std::vector<std::string> Ferrow(std::vector<std::string> args, int end) {
    std::vector<std::string> argv = {
        kFerrow, args[0], "--port", std::to_string(end + 1), "--device", cable_.slavePath(end)};
    argv.insert(argv.end(), args.begin() + 1, args.end());
    return argv;
  }

  nullmodem::NullModem cable_;
  std::string dir_;
};

struct TransferCase {
  const char* name;
  std::vector<std::string> sendOptions, receiveOptions;
  std::size_t size;
  bool batch;
};

TEST_F(CableTest, TransfersInEveryModeReportProgressAndSucceed) {
  const TransferCase cases[] = {
      {"xmodem-crc", {}, {}, 1000, false},
      {"xmodem-checksum", {}, {"--checksum"}, 300, false},
      {"xmodem-1k", {"--1k"}, {}, 2100, false},
      {"ymodem-1k", {"--batch", "--1k"}, {"--batch"}, 5000, true},
      {"ymodem-stream", {"--batch", "--1k"}, {"--batch", "--stream"}, 3000, true},
  };
  unsigned seed = 1;
  for (const TransferCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string from = dir_ + "/" + c.name + "-from", to = dir_ + "/" + c.name + "-to";
    ASSERT_EQ(mkdir(from.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(to.c_str(), 0700), 0);
    std::string data = TestBytes(c.size, seed++);
    WriteFile(from + "/data.bin", data);

    std::vector<std::string> receive = {"receive"};
    receive.insert(receive.end(), c.receiveOptions.begin(), c.receiveOptions.end());
    receive.push_back(c.batch ? to : to + "/out.bin");
    std::vector<std::string> send = {"send"};
    send.insert(send.end(), c.sendOptions.begin(), c.sendOptions.end());
    send.push_back(from + "/data.bin");

    Program receiver(Ferrow(receive, 1));
    Program sender(Ferrow(send, 0));
    std::string error;
    // The sender first: it drains what waits on the line when it opens the port.
    ASSERT_TRUE(sender.Start(&error)) << error;
    ASSERT_TRUE(sender.AwaitFirstLine());
    ASSERT_TRUE(receiver.Start(&error)) << error;
    ProgramResult sent = sender.Wait(60000), received = receiver.Wait(60000);
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    ASSERT_EQ(received.exitCode, 0) << received.err;

    std::string size = std::to_string(c.size);
    EXPECT_EQ(sent.out.rfind("ferrow: sent " + from + "/data.bin (" + size + " bytes) in ", 0), 0u)
        << sent.out;
    // Not a terminal: plain progress lines, the last one complete.
    std::string lastSendLine = "send: " + size + " of " + size + " bytes (100%), ";
    EXPECT_NE(sent.err.find(lastSendLine), std::string::npos) << sent.err;
    EXPECT_EQ(sent.err.find('\r'), std::string::npos);
    EXPECT_EQ(sent.err.find('\033'), std::string::npos);

    if (c.batch) {
      EXPECT_EQ(ReadFile(to + "/data.bin"), data);
      EXPECT_NE(received.out.find("ferrow: received " + to + "/data.bin (" + size + " bytes)"),
                std::string::npos)
          << received.out;
      EXPECT_NE(received.err.find("receive: " + size + " of " + size + " bytes (100%)"),
                std::string::npos)
          << received.err;
    } else {
      // XMODEM carries no size: the file ends with the padding of its last packet.
      std::string got = ReadFile(to + "/out.bin");
      std::size_t padded = (c.size + 127) / 128 * 128;
      ASSERT_EQ(got.size(), padded);
      EXPECT_EQ(got.substr(0, c.size), data);
      EXPECT_EQ(got.substr(c.size), std::string(padded - c.size, '\x1a'));
      EXPECT_NE(received.err.find("receive: " + std::to_string(padded) + " bytes, "),
                std::string::npos)
          << received.err;
    }
  }
}

TEST_F(CableTest, QuietMachineAndVerboseOutput) {
  WriteFile(dir_ + "/small.bin", TestBytes(700, 9));
  ASSERT_EQ(mkdir((dir_ + "/in").c_str(), 0700), 0);
  Program receiver(Ferrow({"receive", "--batch", "--quiet", dir_ + "/in"}, 1));
  Program sender(Ferrow({"send", "--batch", "--machine", "-v", dir_ + "/small.bin"}, 0));
  std::string error;
  ASSERT_TRUE(sender.Start(&error)) << error;
  ASSERT_TRUE(sender.AwaitFirstLine());
  ASSERT_TRUE(receiver.Start(&error)) << error;
  ProgramResult sent = sender.Wait(60000), received = receiver.Wait(60000);
  ASSERT_EQ(sent.exitCode, 0) << sent.err;
  ASSERT_EQ(received.exitCode, 0) << received.err;
  EXPECT_EQ(received.out, "");
  EXPECT_EQ(received.err, "");
  // --machine: parseable lines only, what a user follows among them at -v.
  const std::string device = cable_.slavePath(0);
  EXPECT_NE(sent.out.find("message " + device + ": the receiver asks for CRC-16 ('C')\n"),
            std::string::npos)
      << sent.out;
  EXPECT_NE(sent.out.find("message " + device + ": sending small.bin (700 bytes)\n"),
            std::string::npos)
      << sent.out;
  EXPECT_NE(sent.out.find("message " + device + ": the end: 1 file, 700 bytes\n"),
            std::string::npos)
      << sent.out;
  EXPECT_EQ(sent.out.find("tqStartTx"), std::string::npos) << sent.out;    // the driver's own
  EXPECT_EQ(sent.out.find("Sent packet"), std::string::npos) << sent.out;  // -vv
  EXPECT_NE(sent.out.find("\nprogress 700 700 6 0 "), std::string::npos) << sent.out;
  EXPECT_EQ(LastLine(sent.out), "result 0 0 ");
  EXPECT_EQ(sent.err, "");
}

TEST_F(CableTest, FarEndFailuresAreTransferErrors) {
  int far = OpenEnd(1);
  ASSERT_GE(far, 0);
  WriteFile(dir_ + "/data.bin", "data");

  // A handshake that is none of NAK, 'C' and 'G'.
  Program sender(Ferrow({"send", dir_ + "/data.bin"}, 0));
  std::string error;
  ASSERT_TRUE(sender.Start(&error)) << error;
  // It drains what waits on the line when it opens the port: repeat until it answers.
  for (int i = 0; i < 100 && !sender.Ended(); ++i) {
    ASSERT_EQ(write(far, "X", 1), 1);
    usleep(100000);
  }
  ProgramResult r = sender.Wait(10000);
  EXPECT_EQ(r.exitCode, 1);
  // Garbage where the handshake belongs: most often the two ends' speeds differ.
  EXPECT_NE(r.err.find("ferrow: send failed: Startup character was not NAK, 'C', or 'G' (error "
                       "-305)\nferrow: nothing usable came on " +
                       cable_.slavePath(0) +
                       ": are both ends set to the same speed (here 19200 bit/s), parity and "
                       "flow control, and is the other end running XMODEM or YMODEM?\n"),
            std::string::npos)
      << r.err;
  close(far);
}

// What waited on the line before the sender opened its port: a banner is drained, but a
// receiver that had already asked for the file is answered at once.
TEST_F(CableTest, StaleInputIsDrainedButAWaitingReceiverIsAnswered) {
  int far = OpenEnd(1);
  ASSERT_GE(far, 0);
  WriteFile(dir_ + "/data.bin", "data");
  struct Case {
    const char* waiting;
    bool answered;  // the first packet comes without a new request
  } cases[] = {
      {"Boot loader 2.1\r\nCCC", true},
      {"Boot loader 2.1\r\n", false},
      {"CX", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.waiting);
    std::string waiting = c.waiting;
    ASSERT_EQ(write(far, waiting.data(), waiting.size()), static_cast<ssize_t>(waiting.size()));
    Program sender(Ferrow({"send", dir_ + "/data.bin"}, 0));
    std::string error;
    ASSERT_TRUE(sender.Start(&error)) << error;
    // Packet 1 starts SOH, 1: at least one byte 1 once it is on its way. A packet that is due
    // is waited for as long as a loaded machine may take to start the program. One that must
    // not come is given the time a stale handshake would need to draw it, counted from the
    // program's first line (its port is open and drained by then), so that the new request
    // below cannot be drained with the stale input.
    if (!c.answered) {
      ASSERT_TRUE(sender.AwaitFirstLine());
    }
    int seen = CountBytes(far, 0x01, 1, c.answered ? 10000 : 1500);
    EXPECT_EQ(seen > 0, c.answered) << seen;
    if (!c.answered) {
      ASSERT_EQ(write(far, "C", 1), 1);
      EXPECT_GT(CountBytes(far, 0x01, 1, 10000), 0);
    }
    ASSERT_EQ(kill(sender.pid(), SIGINT), 0);
    EXPECT_EQ(sender.Wait(10000).exitCode, 130);
    tcflush(far, TCIOFLUSH);
  }
  close(far);
}

TEST_F(CableTest, CancelFromTheFarEndStopsTheReceiver) {
  int far = OpenEnd(0);
  ASSERT_GE(far, 0);
  Program receiver(Ferrow({"receive", "--batch", dir_}, 1));
  std::string error;
  ASSERT_TRUE(receiver.Start(&error)) << error;
  ASSERT_EQ(CountBytes(far, 'C', 1, 20000), 1);  // its handshake
  ASSERT_EQ(write(far, "\x18\x18\x18", 3), 3);
  ProgramResult r = receiver.Wait(20000);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(LastLine(r.err), "ferrow: receive failed: Cancelled by other end (error -309)");
  // The last progress line says what came (nothing), not that a batch of 0 bytes is done.
  EXPECT_EQ(r.err.find("(100%)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("receive: 0 bytes, 0 packets"), std::string::npos) << r.err;
  close(far);
}

TEST_F(CableTest, InterruptCancelsTheFarEndAndClosesThePort) {
  int far = OpenEnd(0);
  ASSERT_GE(far, 0);
  Program receiver(Ferrow({"receive", "--batch", dir_}, 1));
  std::string error;
  ASSERT_TRUE(receiver.Start(&error)) << error;
  ASSERT_EQ(CountBytes(far, 'C', 1, 20000), 1);
  ASSERT_EQ(kill(receiver.pid(), SIGINT), 0);
  ProgramResult r = receiver.Wait(20000);
  EXPECT_EQ(r.exitCode, 130);
  // Nobody had answered: only the interrupt is reported.
  EXPECT_EQ(LastLine(r.err), "ferrow: interrupted");
  EXPECT_GE(CountBytes(far, 0x18, 3, 5000), 3);  // CANs for the far end
  // The port was closed: it can be opened again at once.
  ProgramResult again = RunProgram(Ferrow({"send", "--batch", "/nonexistent"}, 1));
  EXPECT_EQ(again.exitCode, 3);
  close(far);
}

// A receiver that asks for the file, then sends XOFF and never XON, and reads nothing: the
// sender ends by itself once the line has taken nothing for a second (a port error), and a
// Ctrl-C while it is held ends it within two seconds.
TEST_F(CableTest, AHeldLineEndsTheSenderAndCtrlCEndsItWithinTwoSeconds) {
  WriteFile(dir_ + "/big.bin", TestBytes(256 * 1024, 7));
  for (bool interrupt : {false, true}) {
    SCOPED_TRACE(interrupt ? "Ctrl-C" : "no Ctrl-C");
    int far = OpenEnd(1);
    ASSERT_GE(far, 0);
    Program sender(Ferrow({"send", "--1k", "--flow", "software", dir_ + "/big.bin"}, 0));
    std::string error;
    ASSERT_TRUE(sender.Start(&error)) << error;
    // The handshake until packet 1 starts (STX), then the XOFF; from then on nothing is read.
    int seen = 0;
    for (int i = 0; i < 50 && seen == 0; ++i) {
      ASSERT_EQ(write(far, "C", 1), 1);
      seen = CountBytes(far, 0x02, 1, 200);
    }
    ASSERT_GT(seen, 0);
    ASSERT_EQ(write(far, "\x13", 1), 1);
    auto held = std::chrono::steady_clock::now();
    if (interrupt) {
      usleep(200000);
      ASSERT_EQ(kill(sender.pid(), SIGINT), 0);
    }
    auto signalled = std::chrono::steady_clock::now();
    ProgramResult r = sender.Wait(20000);
    auto ended = std::chrono::steady_clock::now();
    if (interrupt) {
      EXPECT_EQ(r.exitCode, 130) << r.err;
      EXPECT_LT(ended - signalled, std::chrono::seconds(2));
    } else {
      EXPECT_EQ(r.exitCode, 4) << r.err;
      EXPECT_NE(r.err.find("it took nothing for a second"), std::string::npos) << r.err;
      EXPECT_LT(ended - held, std::chrono::seconds(5));
    }
    close(far);
  }
}

}  // namespace
}  // namespace tools_test
