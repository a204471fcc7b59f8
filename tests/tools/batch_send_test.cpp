// Several files in one YMODEM batch with "ferrow send --batch FILE...": to lrzsz's rb, to our
// own receiver, and from lrzsz's sb to our receiver; every file byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

#include "nullmodem/null_modem.h"
#include "nullmodem/peer_relay.h"
#include "program_run.h"

namespace tools_test {
namespace {

const std::string kFerrow = FERROW_PROGRAM;

// The two vectors run in parallel: contents[i] belongs to names[i].
struct Batch {
  std::vector<std::string> names;
  std::vector<std::string> contents;
};

// Three files: one of whole kilobytes, one short, one empty, in two directories.
Batch MakeBatch(const std::string& dir, unsigned seed) {
  Batch batch;
  batch.names = {"first.bin", "second.txt", "empty.dat"};
  // 3072 bytes are exactly three 1024-byte blocks, 1000 bytes end inside a block, and the empty
  // file has no data at all. The seeds differ, so contents delivered under the wrong name would
  // not match.
  batch.contents = {TestBytes(3072, seed), TestBytes(1000, seed + 1), ""};
  for (std::size_t i = 0; i < batch.names.size(); ++i) {
    WriteFile(dir + "/" + batch.names[i], batch.contents[i]);
  }
  return batch;
}

// Looks files up by plain name, whatever directory they were sent from. EXPECT lets the loop go
// on, so one run reports every file that differs.
void ExpectArrived(const Batch& batch, const std::string& dir) {
  for (std::size_t i = 0; i < batch.names.size(); ++i) {
    EXPECT_EQ(ReadFile(dir + "/" + batch.names[i]), batch.contents[i]) << batch.names[i];
  }
}

// The newline ties the match to the end of a line, so trailing text makes it fail; the start is
// not tied, so text may come before it.
bool HasLine(const std::string& text, const std::string& line) {
  return text.find(line + "\n") != std::string::npos;
}

TEST(BatchSend, SeveralFilesToOurReceiver) {
  nullmodem::NullModem cable;
  std::string error;
  ASSERT_TRUE(cable.start(&error)) << error;
  std::string from = FreshDirectory("from"), other = FreshDirectory("other");
  std::string to = FreshDirectory("to");
  Batch batch = MakeBatch(from, 11);
  // One of them from another directory: the receiver sees plain names all the same.
  ASSERT_EQ(rename((from + "/second.txt").c_str(), (other + "/second.txt").c_str()), 0);
  // The three paths span two directories, while the checks below look for all three files directly
  // in the receiving directory.
  Program sender({kFerrow, "send", "--port", "1", "--device", cable.slavePath(0), "--batch", "--1k",
                  from + "/first.bin", other + "/second.txt", from + "/empty.dat"});
  Program receiver(
      {kFerrow, "receive", "--port", "2", "--device", cable.slavePath(1), "--batch", to});
  ASSERT_TRUE(sender.Start(&error)) << error;
  ASSERT_TRUE(sender.AwaitFirstLine());  // it drains the line when it opens the port
  ASSERT_TRUE(receiver.Start(&error)) << error;
  ProgramResult sent = sender.Wait(60000), received = receiver.Wait(60000);
  ASSERT_EQ(sent.exitCode, 0) << sent.err;
  ASSERT_EQ(received.exitCode, 0) << received.err;
  ExpectArrived(batch, to);
  // The sender names the path it was given, the receiver the path it wrote, so the two lines
  // differ in directory.
  EXPECT_TRUE(HasLine(sent.out, "ferrow: sent " + other + "/second.txt (1000 bytes)")) << sent.out;
  // The match stops after "in ", since what follows varies from run to run.
  EXPECT_NE(sent.out.find("ferrow: batch complete, 3 files in "), std::string::npos) << sent.out;
  EXPECT_TRUE(HasLine(received.out, "ferrow: received " + to + "/second.txt (1000 bytes)"))
      << received.out;
  EXPECT_NE(received.out.find("ferrow: batch complete, 3 files in "), std::string::npos)
      << received.out;
  // Piped progress counts the whole batch.
  EXPECT_NE(sent.err.find("send: 4072 of 4072 bytes (100%)"), std::string::npos) << sent.err;
}

// Names with a C1 control or a direction override reach the disk as sent, but every line
// either end prints writes those characters out: no name can drive the terminal or turn
// "exe.txt" around.
TEST(BatchSend, NamesAreWrittenOutInPrintedLines) {
  nullmodem::NullModem cable;
  std::string error;
  ASSERT_TRUE(cable.start(&error)) << error;
  std::string from = FreshDirectory("from"), to = FreshDirectory("to");
  // The bytes E2 80 AE are U+202E in UTF-8, and C2 9B is U+009B. The second literal is split
  // because a hex escape takes every hex digit that follows, and would otherwise swallow the "31".
  const std::string override = "evil\xE2\x80\xAEtxt.exe", c1 = "csi\xC2\x9B"
                                                               "31m.bin";
  WriteFile(from + "/" + override, "one");
  WriteFile(from + "/" + c1, "two");
  Program sender({kFerrow, "send", "--port", "1", "--device", cable.slavePath(0), "--batch",
                  from + "/" + override, from + "/" + c1});
  Program receiver(
      {kFerrow, "receive", "--port", "2", "--device", cable.slavePath(1), "--batch", to});
  ASSERT_TRUE(sender.Start(&error)) << error;
  ASSERT_TRUE(sender.AwaitFirstLine());
  ASSERT_TRUE(receiver.Start(&error)) << error;
  ProgramResult sent = sender.Wait(60000), received = receiver.Wait(60000);
  ASSERT_EQ(sent.exitCode, 0) << sent.err;
  ASSERT_EQ(received.exitCode, 0) << received.err;
  EXPECT_EQ(ReadFile(to + "/" + override), "one");
  EXPECT_EQ(ReadFile(to + "/" + c1), "two");
  // Checks both streams of both programs for the raw UTF-8 bytes, so progress and diagnostic text
  // is covered as well as the result lines.
  for (const std::string& output : {sent.out, sent.err, received.out, received.err}) {
    EXPECT_EQ(output.find("\xE2\x80\xAE"), std::string::npos) << output;
    EXPECT_EQ(output.find("\xC2\x9B"), std::string::npos) << output;
  }
  EXPECT_TRUE(HasLine(received.out, "ferrow: received " + to + "/evil\\u202Etxt.exe (3 bytes)"))
      << received.out;
  EXPECT_TRUE(HasLine(received.out, "ferrow: received " + to + "/csi\\u009B31m.bin (3 bytes)"))
      << received.out;
}

TEST(BatchSend, SeveralFilesToRb) {
  std::string from = FreshDirectory("from"), to = FreshDirectory("rb");
  Batch batch = MakeBatch(from, 21);
  nullmodem::PeerRelay peer;
  std::string error;
  ASSERT_TRUE(peer.open(&error)) << error;
  std::vector<std::string> argv = {kFerrow,    "send",           "--port", "1",
                                   "--device", peer.slavePath(), "--batch"};
  for (const std::string& name : batch.names) argv.push_back(from + "/" + name);
  Program sender(argv);
  ASSERT_TRUE(sender.Start(&error)) << error;
  // rb is launched only after the sender has printed its first line, so that nothing rb sends at
  // its start is lost when the sender opens and drains the line.
  ASSERT_TRUE(sender.AwaitFirstLine());
  nullmodem::ChildOptions rb;
  rb.argv = {"rb"};
  // rb stores what it receives in its current directory, so this decides where the files arrive.
  rb.workingDirectory = to;
  // The log goes one level up, which keeps it out of the directory of received files.
  rb.logPath = to + "/../rb.log";
  ASSERT_TRUE(peer.launch(rb, &error)) << error;
  ProgramResult sent = sender.Wait(60000);
  int rbCode = peer.wait(20000);
  ASSERT_EQ(sent.exitCode, 0) << sent.err;
  EXPECT_EQ(rbCode, 0) << ReadFile(to + "/../rb.log");
  ExpectArrived(batch, to);
}

TEST(BatchSend, SeveralFilesFromSb) {
  std::string from = FreshDirectory("sb"), to = FreshDirectory("to");
  Batch batch = MakeBatch(from, 31);
  nullmodem::PeerRelay peer;
  std::string error;
  ASSERT_TRUE(peer.open(&error)) << error;
  nullmodem::ChildOptions sb;
  sb.argv = {"sb"};
  // The names are relative and resolve against the working directory set below.
  sb.argv.insert(sb.argv.end(), batch.names.begin(), batch.names.end());
  sb.workingDirectory = from;
  sb.logPath = from + "/../sb.log";
  // sb can start first here: in YMODEM the sender waits for the receiver's request before it sends
  // a header.
  ASSERT_TRUE(peer.launch(sb, &error)) << error;
  ProgramResult received =
      RunProgram({kFerrow, "receive", "--port", "1", "--device", peer.slavePath(), "--batch", to},
                 {}, "", 60000);
  int sbCode = peer.wait(20000);
  ASSERT_EQ(received.exitCode, 0) << received.err;
  EXPECT_EQ(sbCode, 0) << ReadFile(from + "/../sb.log");
  ExpectArrived(batch, to);
  EXPECT_NE(received.out.find("ferrow: batch complete, 3 files in "), std::string::npos)
      << received.out;
}

// Reads count bytes from fd within timeoutMs; fewer when they do not come.
std::string ReadBytes(int fd, std::size_t count, int timeoutMs) {
  std::string bytes;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (bytes.size() < count && std::chrono::steady_clock::now() < end) {
    pollfd p = {fd, POLLIN, 0};
    // Polls in slices of 20 ms so that the deadline is checked again even when nothing arrives.
    if (poll(&p, 1, 20) <= 0) continue;
    char buffer[2048];
    // Never asks for more than is still missing, so bytes of the next packet stay queued for the
    // next call.
    ssize_t got = read(fd, buffer, std::min(sizeof buffer, count - bytes.size()));
    if (got > 0) bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

// The receiver takes the first file and then cancels: the sender says how far it got.
TEST(BatchSend, AFailureSaysWhichFilesWereSent) {
  nullmodem::NullModem cable;
  std::string error;
  ASSERT_TRUE(cable.start(&error)) << error;
  std::string from = FreshDirectory("from");
  Batch batch = MakeBatch(from, 41);
  Program sender({kFerrow, "send", "--port", "1", "--device", cable.slavePath(0), "--batch",
                  from + "/first.bin", from + "/second.txt", from + "/empty.dat"});
  ASSERT_TRUE(sender.Start(&error)) << error;
  ASSERT_TRUE(sender.AwaitFirstLine());
  // The test plays the receiver by hand on this end. O_NOCTTY keeps the device from becoming the
  // controlling terminal.
  int far = open(cable.slavePath(1).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(far, 0);
  termios tio;
  ASSERT_EQ(tcgetattr(far, &tio), 0);
  // Without raw mode the terminal layer could echo, translate or hold back protocol bytes, and
  // would treat 0x04 as end of input.
  cfmakeraw(&tio);
  tcsetattr(far, TCSANOW, &tio);
  // A failed ASSERT inside the lambda records a failure but returns only from the lambda; the test
  // itself carries on.
  auto say = [&](const char* bytes, std::size_t n) { ASSERT_EQ(write(far, bytes, n), (ssize_t)n); };
  // "C" asks for packets with a CRC, which makes each 133 bytes long: 3 of header, 128 of data and
  // 2 of CRC.
  say("C", 1);
  ASSERT_EQ(ReadBytes(far, 133, 10000).size(), 133u);  // the header
  // ACK accepts the header and "C" asks for the file's data. The literal is split because C is a
  // hex digit and would join the escape.
  say("\x06"
      "C",
      2);
  // Without --1k the packets hold 128 bytes, and 3072 / 128 = 24.
  for (int packet = 1; packet <= 24; ++packet) {  // 3072 bytes in 128-byte packets
    std::string got = ReadBytes(far, 133, 10000);
    // On a short read the sender's own error text is collected first, as it tells more than the
    // missing bytes do.
    if (got.size() != 133u) {
      ProgramResult r = sender.Wait(1000);
      FAIL() << packet << " got " << got.size() << "\n" << r.err;
    }
    say("\x06", 1);
  }
  ASSERT_EQ(ReadBytes(far, 1, 10000), "\x04");  // EOT
  say("\x06"
      "C",
      2);
  ASSERT_EQ(ReadBytes(far, 133, 10000).size(), 133u);  // the second file's header
  // A run of CAN bytes cancels the session. It answers the second header, so only the first file
  // has been completed.
  say("\x18\x18\x18", 3);
  ProgramResult r = sender.Wait(20000);
  close(far);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(HasLine(r.err, "ferrow: send failed: Cancelled by other end (error -309)")) << r.err;
  // The second file was announced but never accepted, so the count stays at 1 and the last name is
  // the first file's.
  EXPECT_TRUE(HasLine(r.err, "ferrow: 1 of 3 files sent, the last " + from + "/first.bin"))
      << r.err;
}

}  // namespace
}  // namespace tools_test
