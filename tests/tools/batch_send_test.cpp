// Several files in one YMODEM batch with "ferrow send --batch FILE...": to lrzsz's rb, to our
// own receiver, and from lrzsz's sb to our receiver; every file byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "nullmodem/null_modem.h"
#include "nullmodem/peer_relay.h"
#include "program_run.h"

namespace tools_test {
namespace {

const std::string kFerrow = FERROW_PROGRAM;

struct Batch {
  std::vector<std::string> names;
  std::vector<std::string> contents;
};

// Three files: one of whole kilobytes, one short, one empty, in two directories.
Batch MakeBatch(const std::string& dir, unsigned seed) {
  Batch batch;
  batch.names = {"first.bin", "second.txt", "empty.dat"};
  batch.contents = {TestBytes(3072, seed), TestBytes(1000, seed + 1), ""};
  for (std::size_t i = 0; i < batch.names.size(); ++i) {
    WriteFile(dir + "/" + batch.names[i], batch.contents[i]);
  }
  return batch;
}

void ExpectArrived(const Batch& batch, const std::string& dir) {
  for (std::size_t i = 0; i < batch.names.size(); ++i) {
    EXPECT_EQ(ReadFile(dir + "/" + batch.names[i]), batch.contents[i]) << batch.names[i];
  }
}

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
  Program sender({kFerrow, "send", "--port", "1", "--device", cable.slavePath(0), "--batch", "--1k",
                  from + "/first.bin", other + "/second.txt", from + "/empty.dat"});
  Program receiver(
      {kFerrow, "receive", "--port", "2", "--device", cable.slavePath(1), "--batch", to});
  ASSERT_TRUE(sender.Start(&error)) << error;
  usleep(300000);  // it drains the line when it opens the port
  ASSERT_TRUE(receiver.Start(&error)) << error;
  ProgramResult sent = sender.Wait(60000), received = receiver.Wait(60000);
  ASSERT_EQ(sent.exitCode, 0) << sent.err;
  ASSERT_EQ(received.exitCode, 0) << received.err;
  ExpectArrived(batch, to);
  EXPECT_TRUE(HasLine(sent.out, "ferrow: sent " + other + "/second.txt (1000 bytes)")) << sent.out;
  EXPECT_NE(sent.out.find("ferrow: batch complete, 3 files in "), std::string::npos) << sent.out;
  EXPECT_TRUE(HasLine(received.out, "ferrow: received " + to + "/second.txt (1000 bytes)"))
      << received.out;
  EXPECT_NE(received.out.find("ferrow: batch complete, 3 files in "), std::string::npos)
      << received.out;
  // Piped progress counts the whole batch.
  EXPECT_NE(sent.err.find("send: 4072 of 4072 bytes (100%)"), std::string::npos) << sent.err;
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
  usleep(300000);
  nullmodem::ChildOptions rb;
  rb.argv = {"rb"};
  rb.workingDirectory = to;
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
  sb.argv.insert(sb.argv.end(), batch.names.begin(), batch.names.end());
  sb.workingDirectory = from;
  sb.logPath = from + "/../sb.log";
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

}  // namespace
}  // namespace tools_test
