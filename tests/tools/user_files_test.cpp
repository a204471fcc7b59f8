// The ferrow program as a careful user needs it, each case made to happen through the
// null-modem: existing files never clobbered, failed files never left under their name,
// time limits, an honest cancel, messages that name the device, the file and the reason.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>

#include "nullmodem/null_modem.h"
#include "program_run.h"

namespace tools_test {
namespace {

using Clock = std::chrono::steady_clock;
const std::string kFerrow = FERROW_PROGRAM;
constexpr unsigned char kSoh = 1, kEot = 4, kAck = 6, kCan = 24;

std::string LastLine(const std::string& text) {
  std::string body = text.substr(0, text.size() - (text.empty() ? 0 : 1));
  std::size_t start = body.rfind('\n');
  return start == std::string::npos ? body : body.substr(start + 1);
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The names in dir, hidden ones included.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  std::string command = "ls -A '" + dir + "'";
  FILE* list = popen(command.c_str(), "r");
  char line[512];
  while (list && fgets(line, sizeof line, list)) {
    std::string name = line;
    if (!name.empty() && name.back() == '\n') name.pop_back();
    names.push_back(name);
  }
  if (list) pclose(list);
  return names;
}

uint16_t Crc16(const std::string& data) {
  uint16_t crc = 0;
  for (unsigned char byte : data) {
    crc ^= static_cast<uint16_t>(byte << 8);
    for (int bit = 0; bit < 8; ++bit) crc = crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1;
  }
  return crc;
}

// A 128-byte packet with CRC-16.
std::string Packet(int number, std::string data) {
  data.resize(128, '\0');
  uint16_t crc = Crc16(data);
  std::string packet;
  packet += static_cast<char>(kSoh);
  packet += static_cast<char>(number & 0xff);
  packet += static_cast<char>(255 - (number & 0xff));
  packet += data;
  packet += static_cast<char>(crc >> 8);
  packet += static_cast<char>(crc & 0xff);
  return packet;
}

std::string Header(const std::string& name, const std::string& size) {
  return Packet(0, name + std::string(1, '\0') + size);
}

class UserFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(cable_.start(&error)) << error;
    dir_ = FreshDirectory("user");
  }
  void TearDown() override {
    if (far_ >= 0) close(far_);
  }

  std::vector<std::string> Ferrow(std::vector<std::string> args, int end) {
    std::vector<std::string> argv = {
        kFerrow, args[0], "--port", std::to_string(end + 1), "--device", cable_.slavePath(end)};
    argv.insert(argv.end(), args.begin() + 1, args.end());
    return argv;
  }

  // The test itself at end 0, playing a far end.
  int Far() {
    if (far_ >= 0) return far_;
    far_ = open(cable_.slavePath(0).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios tio;
    if (far_ >= 0 && tcgetattr(far_, &tio) == 0) {
      cfmakeraw(&tio);
      tcsetattr(far_, TCSANOW, &tio);
    }
    return far_;
  }

  // Reads until byte came (true) or timeoutMs passed; every byte read is added to *seen.
  bool Await(unsigned char byte, int timeoutMs, std::string* seen = nullptr) {
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
      pollfd p = {Far(), POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      unsigned char c;
      while (read(Far(), &c, 1) == 1) {
        if (seen) *seen += static_cast<char>(c);
        if (c == byte) return true;
      }
    }
    return false;
  }

  void Send(const std::string& bytes) {
    ASSERT_EQ(write(Far(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Plays a YMODEM sender up to the first data packet of name (size declared), ACKed.
  void StartBatchFile(const std::string& name, const std::string& size) {
    ASSERT_TRUE(Await('C', 20000));
    Send(Header(name, size));
    ASSERT_TRUE(Await(kAck, 10000));
    ASSERT_TRUE(Await('C', 10000));
    Send(Packet(1, std::string(128, 'x')));
    ASSERT_TRUE(Await(kAck, 10000));
  }

  nullmodem::NullModem cable_;
  std::string dir_;
  int far_ = -1;
};

// Our sender to our receiver; returns the receiver's result.
ProgramResult Carry(UserFiles& test, const std::vector<std::string>& receive,
                    const std::vector<std::string>& send, ProgramResult* sent = nullptr) {
  Program receiver(receive), sender(send);
  std::string error;
  // The sender first: a handshake that came before it opened the port would be drained, and
  // the receiver repeats it only after 10 s.
  EXPECT_TRUE(sender.Start(&error)) << error;
  if (std::find(send.begin(), send.end(), "--quiet") == send.end()) {
    EXPECT_TRUE(sender.AwaitFirstLine());
  } else {
    usleep(300000);  // a quiet sender writes no line to wait for
  }
  EXPECT_TRUE(receiver.Start(&error)) << error;
  ProgramResult s = sender.Wait(60000), r = receiver.Wait(60000);
  if (sent) *sent = s;
  (void)test;
  return r;
}

TEST_F(UserFiles, ASingleFileIsNeverReceivedOverAnExistingOne) {
  WriteFile(dir_ + "/out.bin", "precious");
  ProgramResult r = RunProgram(Ferrow({"receive", dir_ + "/out.bin"}, 1));
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.err, "ferrow: '" + dir_ +
                       "/out.bin' exists; --overwrite replaces it, --rename keeps both (the new "
                       "file as 'out.bin.1')\n");
  EXPECT_EQ(ReadFile(dir_ + "/out.bin"), "precious");
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"out.bin"});
}

TEST_F(UserFiles, ExistingFilesAreKeptRenamedOrReplacedAsAsked) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool batch;
    const char* newName;  // where the received copy is
    bool oldKept;
    const char* note;  // on stderr
  } cases[] = {
      {"batch", {"--batch"}, true, "data.bin.1", true, "exists; the received file is kept as"},
      {"batch-rename", {"--batch", "--rename"}, true, "data.bin.1", true, "kept as"},
      {"batch-overwrite", {"--batch", "--overwrite"}, true, "data.bin", false, ""},
      {"single-rename", {"--rename"}, false, "data.bin.1", true, "kept as"},
      {"single-overwrite", {"--overwrite"}, false, "data.bin", false, ""},
  };
  unsigned seed = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string from = dir_ + "/" + c.name + "-from", to = dir_ + "/" + c.name + "-to";
    ASSERT_EQ(mkdir(from.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(to.c_str(), 0700), 0);
    std::string data = TestBytes(1000, seed++);
    WriteFile(from + "/data.bin", data);
    WriteFile(to + "/data.bin", "the old file");
    std::vector<std::string> receive = {"receive"};
    receive.insert(receive.end(), c.options.begin(), c.options.end());
    receive.push_back(c.batch ? to : to + "/data.bin");
    std::vector<std::string> send = {"send"};
    if (c.batch) send.push_back("--batch");
    send.push_back(from + "/data.bin");
    ProgramResult sent;
    ProgramResult r = Carry(*this, Ferrow(receive, 1), Ferrow(send, 0), &sent);
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string got = ReadFile(to + "/" + c.newName);
    EXPECT_EQ(got.substr(0, data.size()), data);
    if (c.oldKept) {
      EXPECT_EQ(ReadFile(to + "/data.bin"), "the old file");
    }
    EXPECT_TRUE(Contains(r.err, c.note)) << r.err;
    if (*c.note) {
      EXPECT_TRUE(Contains(r.err, to + "/" + c.newName)) << r.err;
    }
    EXPECT_EQ(Names(to).size(), c.oldKept ? 2u : 1u);  // no temporary left
  }
}

TEST_F(UserFiles, AFailedTransferLeavesNoFragmentUnlessAskedToKeepIt) {
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    std::string to = dir_ + (keep ? "/keep" : "/drop");
    ASSERT_EQ(mkdir(to.c_str(), 0700), 0);
    std::vector<std::string> receive = {"receive", "--batch", to};
    if (keep) receive.insert(receive.begin() + 1, "--keep-partial");
    Program receiver(Ferrow(receive, 1));
    std::string error;
    ASSERT_TRUE(receiver.Start(&error)) << error;
    StartBatchFile("big.bin", "3000000");
    Send(std::string(3, static_cast<char>(kCan)));  // the sender gives up half-way
    ProgramResult r = receiver.Wait(20000);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.err, "ferrow: receive failed: Cancelled by other end (error -309)"))
        << r.err;
    if (keep) {
      EXPECT_EQ(Names(to), std::vector<std::string>{"big.bin.partial"});
      EXPECT_EQ(ReadFile(to + "/big.bin.partial"), std::string(128, 'x'));
      EXPECT_TRUE(Contains(r.err, "is kept as '" + to + "/big.bin.partial'")) << r.err;
    } else {
      EXPECT_TRUE(Names(to).empty());  // neither the fragment nor a temporary directory
      EXPECT_TRUE(Contains(r.err, "ferrow: the partial file '" + to + "/big.bin' was removed"))
          << r.err;
    }
    close(far_);
    far_ = -1;
  }
}

TEST_F(UserFiles, NoSenderWithinTheTimeLimit) {
  std::string to = dir_ + "/in";
  ASSERT_EQ(mkdir(to.c_str(), 0700), 0);
  auto start = Clock::now();
  ProgramResult r =
      RunProgram(Ferrow({"receive", "--timeout", "2", to + "/out.bin"}, 1), {}, "", 20000);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Contains(r.err, "ferrow: receive failed: no sender started within 2 s\n")) << r.err;
  EXPECT_TRUE(Contains(r.err, "is the sender started, set to the same speed")) << r.err;
  EXPECT_GE(seconds, 2.0);
  EXPECT_LT(seconds, 6.0);
  EXPECT_TRUE(Names(to).empty());
  // Piped, the idle wait shows one progress line, not one a second.
  int lines = 0;
  for (std::size_t at = 0; (at = r.err.find("receive: 0 bytes", at)) != std::string::npos; ++at)
    ++lines;
  EXPECT_LE(lines, 2) << r.err;
}

TEST_F(UserFiles, NoNextFileWithinTheTimeLimitKeepsTheFilesThatCame) {
  std::string to = dir_ + "/in";
  ASSERT_EQ(mkdir(to.c_str(), 0700), 0);
  Program receiver(Ferrow({"receive", "--batch", "-t", "2", to}, 1));
  std::string error;
  ASSERT_TRUE(receiver.Start(&error)) << error;
  StartBatchFile("first.bin", "100");
  Send(std::string(1, static_cast<char>(kEot)));
  ASSERT_TRUE(Await(kAck, 10000));
  // ... and then nothing.
  ProgramResult r = receiver.Wait(20000);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Contains(r.err, "ferrow: receive failed: no further file came within 2 s")) << r.err;
  EXPECT_EQ(Names(to), std::vector<std::string>{"first.bin"});
  EXPECT_EQ(ReadFile(to + "/first.bin"), std::string(100, 'x'));
}

TEST_F(UserFiles, InterruptTellsTheSenderAndEndsWithinTwoSeconds) {
  std::string from = dir_ + "/from", to = dir_ + "/to";
  ASSERT_EQ(mkdir(from.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(to.c_str(), 0700), 0);
  WriteFile(from + "/big.bin", TestBytes(12 << 20, 5));  // about 30 s over the cable
  Program receiver(Ferrow({"receive", "--batch", to}, 1));
  Program sender(Ferrow({"send", "--batch", from + "/big.bin"}, 0));
  std::string error;
  // The sender first: a handshake that came before it opened the port would be drained.
  ASSERT_TRUE(sender.Start(&error)) << error;
  ASSERT_TRUE(sender.AwaitFirstLine());
  ASSERT_TRUE(receiver.Start(&error)) << error;
  usleep(2000000);  // well into the data
  auto start = Clock::now();
  ASSERT_EQ(kill(receiver.pid(), SIGINT), 0);
  ProgramResult r = receiver.Wait(10000);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ProgramResult s = sender.Wait(20000);
  EXPECT_EQ(r.exitCode, 130);
  EXPECT_LT(seconds, 2.0);
  EXPECT_TRUE(Contains(r.err, "ferrow: interrupted; the sender was told to stop\n")) << r.err;
  EXPECT_TRUE(Contains(r.err, "the partial file '" + to + "/big.bin' was removed")) << r.err;
  EXPECT_TRUE(Names(to).empty());
  // The sender learnt of it, rather than timing out.
  EXPECT_EQ(s.exitCode, 1);
  EXPECT_EQ(LastLine(s.err), "ferrow: send failed: Cancelled by other end (error -309)");
}

TEST_F(UserFiles, TheLineDyingNamesTheDeviceAndTheSystemsReason) {
  std::string to = dir_ + "/in";
  ASSERT_EQ(mkdir(to.c_str(), 0700), 0);
  Program receiver(Ferrow({"receive", "--batch", to}, 1));
  std::string error;
  ASSERT_TRUE(receiver.Start(&error)) << error;
  StartBatchFile("cut.bin", "3000");
  std::string device = cable_.slavePath(1);
  close(far_);
  far_ = -1;
  cable_.stop();  // the cable is pulled
  ProgramResult r = receiver.Wait(20000);
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_TRUE(Contains(r.err, "ferrow: receive failed: the line of " + device + " failed: "))
      << r.err;
  EXPECT_FALSE(Contains(r.err, "Win32Error")) << r.err;
  EXPECT_TRUE(Names(to).empty());
}

TEST_F(UserFiles, ARefusedNameSaysWhy) {
  std::string to = dir_ + "/in";
  ASSERT_EQ(mkdir(to.c_str(), 0700), 0);
  Program receiver(Ferrow({"receive", "--batch", to}, 1));
  std::string error;
  ASSERT_TRUE(receiver.Start(&error)) << error;
  ASSERT_TRUE(Await('C', 20000));
  Send(Header("..", "10"));
  ProgramResult r = receiver.Wait(20000);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_TRUE(Contains(r.err,
                       "ferrow: receive failed: cannot create the file the sender named: "
                       "its name was refused"))
      << r.err;
  EXPECT_TRUE(Names(to).empty());
}

TEST_F(UserFiles, ABusyPortSaysAnotherProgramHoldsIt) {
  // Without a lock file (a lock directory nobody may write), the exclusive open says it.
  std::vector<std::string> noLocks = {"FERROW_LOCK_DIR=" + dir_ + "/no-such-dir"};
  Program first(Ferrow({"receive", "--batch", dir_}, 1), noLocks);
  std::string error;
  ASSERT_TRUE(first.Start(&error)) << error;
  ASSERT_TRUE(Await('C', 20000));  // it holds the port now
  ProgramResult second = RunProgram(Ferrow({"receive", "--batch", dir_}, 1), noLocks);
  EXPECT_EQ(second.exitCode, 4);
  EXPECT_EQ(second.err, "ferrow: receive failed: " + cable_.slavePath(1) +
                            " is busy: another program holds it (Device or resource busy) "
                            "(error -103)\n");
  kill(first.pid(), SIGINT);
  first.Wait(10000);
}

TEST_F(UserFiles, DiagnosticLinesShowControlCharactersEscaped) {
  std::string to = dir_ + "/in";
  ASSERT_EQ(mkdir(to.c_str(), 0700), 0);
  Program receiver(Ferrow({"receive", "-vv", "--batch", to}, 1));
  std::string error;
  ASSERT_TRUE(receiver.Start(&error)) << error;
  StartBatchFile("v.bin", "128");
  Send(std::string(1, static_cast<char>(kEot)));
  ASSERT_TRUE(Await(kAck, 10000));
  ASSERT_TRUE(Await('C', 10000));
  Send(Packet(0, ""));
  ProgramResult r = receiver.Wait(20000);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Contains(r.err, "Received \\x01 (0x1)")) << r.err;
  for (char c : r.err) {
    EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << static_cast<int>(c);
  }
}

TEST_F(UserFiles, NoReceiverAnsweringSaysWhatToCheck) {
  WriteFile(dir_ + "/data.bin", "data");
  // The driver's own limit for the handshake is 60 s.
  ProgramResult r = RunProgram(Ferrow({"send", dir_ + "/data.bin"}, 0), {}, "", 90000);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Contains(r.err,
                       "ferrow: send failed: no receiver answered within 60 s (error "
                       "-304)\nferrow: nothing answered on " +
                           cable_.slavePath(0) + ": is the receiver started"))
      << r.err;
}

// -v tells what a user follows, here a packet the receiver refused once; the packets
// themselves and the driver's bookkeeping only at -vv and -vvv.
TEST_F(UserFiles, VerboseSaysWhatHappensAndWhy) {
  WriteFile(dir_ + "/data.bin", TestBytes(100, 4));
  Program sender(Ferrow({"send", "-v", dir_ + "/data.bin"}, 1));
  std::string error;
  ASSERT_TRUE(sender.Start(&error)) << error;
  ASSERT_TRUE(sender.AwaitFirstLine());
  Send("C");
  ASSERT_TRUE(Await(kSoh, 10000));
  usleep(300000);  // the rest of the packet
  tcflush(Far(), TCIFLUSH);
  Send(std::string(1, 0x15));  // NAK: once more, please
  ASSERT_TRUE(Await(kSoh, 10000));
  usleep(300000);
  tcflush(Far(), TCIFLUSH);
  Send(std::string(1, static_cast<char>(kAck)));
  ASSERT_TRUE(Await(kEot, 10000));
  Send(std::string(1, static_cast<char>(kAck)));
  ProgramResult r = sender.Wait(20000);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string device = cable_.slavePath(1);
  for (const std::string& line : {device + ": the receiver asks for CRC-16 ('C')\n",
                                  device + ": sending data.bin (100 bytes)\n",
                                  device + ": packet 1 was refused (NAK): sending it again\n",
                                  device + ": the receiver confirmed the end of the file\n",
                                  device + ": the end: 1 file, 100 bytes\n"}) {
    EXPECT_TRUE(Contains(r.err, line)) << line << "\nin:\n" << r.err;
  }
  for (const char* internal : {"Sent packet", "Tics", "!!!", "tqStartTx", "COM2"})
    EXPECT_FALSE(Contains(r.err, internal)) << internal << " in:\n" << r.err;
}

TEST_F(UserFiles, MoreVsShowPacketsThenTheDriversOwnLines) {
  struct Case {
    const char* option;
    std::vector<std::string> shown, hidden;
  } cases[] = {
      // The driver's message ring holds a few lines per call: some packets' lines can be lost.
      {"-vv", {"Sent packet ", " ACKed", "sending data.bin"}, {"Tics =", "tqStartTx"}},
      {"-vvv", {"Sent packet ", "Tics =", "tqStartTx"}, {}},
  };
  WriteFile(dir_ + "/data.bin", TestBytes(300, 5));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    std::string to = dir_ + "/in" + c.option;
    ASSERT_EQ(mkdir(to.c_str(), 0700), 0);
    ProgramResult sent;
    ProgramResult r =
        Carry(*this, Ferrow({"receive", "--batch", "--quiet", to}, 1),
              Ferrow({"send", "--batch", "--quiet", c.option, dir_ + "/data.bin"}, 0), &sent);
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const std::string& part : c.shown)
      EXPECT_TRUE(Contains(sent.err, part)) << part << sent.err;
    for (const std::string& part : c.hidden)
      EXPECT_FALSE(Contains(sent.err, part)) << part << sent.err;
  }
}

// A sender at another speed looks like noise: what arrives is never a packet. The failure
// says to check the speeds and settings of both ends.
TEST_F(UserFiles, GarbageAtTheStartHintsAtTheSpeed) {
  Program receiver(Ferrow({"receive", "--baud", "57600", dir_ + "/out.bin"}, 1));
  std::string error;
  ASSERT_TRUE(receiver.Start(&error)) << error;
  ASSERT_TRUE(Await('C', 20000));
  // A burst where a packet should start, each answered with a NAK once the line is quiet,
  // until the receiver gives up.
  const std::string noise = "\x8f\xf3~\x1c\xe0\x9a\xfe\x07";
  for (int i = 0; i < 12 && !receiver.Ended(); ++i) {
    Send(noise);
    Await(0x15, 5000);
  }
  ProgramResult r = receiver.Wait(30000);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_TRUE(Contains(r.err, "ferrow: nothing usable came on " + cable_.slavePath(1) +
                                  ": are both ends set to the same speed (here 57600 bit/s)"))
      << r.err;
}

}  // namespace
}  // namespace tools_test
