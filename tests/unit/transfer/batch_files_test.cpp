// Several files in one batch: tqNextFile hands the sender the next file while a batch send
// runs, and TQ_FILES_DONE tells the application how far it has come.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "sender_peer.h"

namespace ferrow_test {
namespace {

struct NamedFile {
  std::string name;
  Bytes data;
};

// The conversation of one batch of several files with a receiver that takes everything.
std::vector<Exchange> BatchConversation(const std::vector<NamedFile>& files, bool oneK,
                                        uint8_t mode) {
  std::vector<Exchange> talk;
  for (const NamedFile& file : files) {
    std::vector<Exchange> one = GoodConversation(file.name, file.data, oneK, true, mode);
    talk.insert(talk.end(), one.begin(), one.end() - 1);  // without the batch's end
  }
  talk.push_back({Frame(0, Bytes(128, 0), mode), mode == 'G' ? Bytes{} : Bytes{kAck}});
  return talk;
}

// What an application does: start with the first file, offer each further one on every
// turn of its loop until it is taken, and note what the driver said.
struct BatchRun {
  std::vector<int32_t> offers;     // tqNextFile's results, in order
  std::vector<int32_t> filesDone;  // TQ_FILES_DONE each time it changed
};

BatchRun SendBatch(DriverUnderTest& d, const std::vector<std::string>& names, int oneK) {
  BatchRun run;
  std::deque<std::string> pending(names.begin() + 1, names.end());
  EXPECT_EQ(d.driver.StartTx(0, names[0].c_str(), static_cast<ferrow::Int>(oneK), 1), 1);
  run.filesDone.push_back(d.Parameter(12));
  for (int calls = 0; calls < 100000; ++calls) {
    if (!pending.empty()) {
      run.offers.push_back(d.driver.NextFile(0, pending.front().c_str()));
      if (run.offers.back() == 0) pending.pop_front();
    }
    int32_t running = d.driver.RunSteps(0);
    if (d.Parameter(12) != run.filesDone.back()) run.filesDone.push_back(d.Parameter(12));
    if (running != 1) break;
    d.host.Sleep(kCallInterval);
  }
  return run;
}

struct BatchCase {
  const char* what;
  int oneK;
  uint8_t mode;
};

// Three files, the middle one empty, in each mode: headers and data byte for byte, one
// batch end after the last file, and the count of files done step by step.
TEST(BatchFiles, ThreeFilesInOneBatch) {
  const BatchCase cases[] = {
      {"CRC", 0, 'C'}, {"CRC with 1K", 1, 'C'}, {"checksum", 1, kNak}, {"streaming", 1, 'G'}};
  const std::vector<NamedFile> files = {
      {"a.bin", Pattern(1025)}, {"dir/b.bin", {}}, {"c.bin", Pattern(300)}};
  for (const BatchCase& c : cases) {
    SCOPED_TRACE(c.what);
    DriverUnderTest u;
    ASSERT_EQ(u.driver.Acquire(0), 0);
    for (const NamedFile& f : files) u.host.PutFile(f.name, f.data);
    ScriptedReceiver rx(u, BatchConversation(files, c.oneK != 0, c.mode));
    u.host.Arrive({c.mode});
    BatchRun run = SendBatch(u, {"a.bin", "dir/b.bin", "c.bin"}, c.oneK);
    EXPECT_TRUE(SameBytes(u.host.sent, rx.Expected()));
    EXPECT_EQ(u.Parameter(0), 0);
    EXPECT_EQ(u.Parameter(1), 214);
    EXPECT_EQ(run.filesDone, (std::vector<int32_t>{0, 1, 2, 3}));
    // b.bin is taken at once; c.bin waits while b.bin holds the slot.
    ASSERT_GE(run.offers.size(), 3u);
    EXPECT_EQ(run.offers.front(), 0);
    EXPECT_EQ(run.offers[1], -301);
    EXPECT_EQ(run.offers.back(), 0);
    EXPECT_EQ(u.host.openHandles(), 0);
  }
}

// One name waits at a time; names that cannot be a file are refused without taking the slot.
TEST(BatchFiles, TheSlotHoldsOneName) {
  DriverUnderTest u;
  ASSERT_EQ(u.driver.Acquire(0), 0);
  ASSERT_EQ(u.driver.StartTx(0, "a.bin", 0, 1), 1);
  const std::string tooLong(256, 'n');
  EXPECT_EQ(u.driver.NextFile(0, tooLong.c_str()), -302);
  EXPECT_EQ(u.driver.NextFile(0, ""), -302);
  EXPECT_EQ(u.driver.NextFile(0, nullptr), -302);
  EXPECT_STREQ(u.data.Session.NextFileName, "");
  EXPECT_EQ(u.driver.NextFile(0, std::string(255, 'm').c_str()), 0);  // the longest name
  EXPECT_EQ(u.driver.NextFile(0, "c.bin"), -301);
  EXPECT_EQ(std::string(u.data.Session.NextFileName), std::string(255, 'm'));
}

struct RefusedCase {
  const char* what;
  ferrow::Int port;
  int batch;      // of the send; -1: a receive runs; -2: nothing runs
  bool endBegun;  // offered during the handshake before the packet that ends the batch
};

// -315 for another port and whenever no batch send runs that can still take a file; the
// transfer goes on as if nothing had been offered.
TEST(BatchFiles, RefusedWithoutABatchSendOnThePort) {
  const RefusedCase cases[] = {
      {"nothing runs", 0, -2, false},    {"a single-file send", 0, 0, false},
      {"a batch receive", 0, -1, false}, {"another port", 1, 1, false},
      {"a negative port", -1, 1, false}, {"the batch's end has begun", 0, 1, true},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.what);
    DriverUnderTest u;
    ASSERT_EQ(u.driver.Acquire(0), 0);
    Bytes file = Pattern(200);
    u.host.PutFile("f", file);
    u.host.PutFile("g", Pattern(10));
    std::vector<Exchange> talk = GoodConversation("f", file, 0, c.batch == 1, 'C');
    if (c.endBegun) {  // the end-of-batch handshake comes a little later
      talk[talk.size() - 2].reply = {kAck};
      talk.insert(talk.end() - 1, Exchange{{}, {'C'}, 300});
    }
    ScriptedReceiver rx(u, talk);
    if (c.batch >= 0) {
      u.host.Arrive({'C'});
      u.driver.StartTx(0, "f", 0, static_cast<ferrow::Int>(c.batch));
    } else if (c.batch == -1) {
      u.driver.StartRx(0, "", 'C', 1);
    }
    if (c.endBegun) {
      while (u.data.Session.EndOfBatch == 0 && u.driver.RunSteps(0) == 1) u.host.Sleep(5);
      ASSERT_EQ(u.data.Session.State, 203);
    }
    EXPECT_EQ(u.driver.NextFile(c.port, "g"), -315);
    EXPECT_STREQ(u.data.Session.NextFileName, "");
    if (c.batch >= 0) {
      RunSender(u);
      EXPECT_TRUE(SameBytes(u.host.sent, rx.Expected()));
      EXPECT_EQ(u.Parameter(0), 0);
      EXPECT_EQ(u.driver.NextFile(0, "g"), -315);  // and after the end
    }
  }
}

// Whenever the last EOT's ACK comes, a call may end with the sender about to open the next
// file; a name handed over then is still sent, not lost to the end of the batch. The ACK
// comes later in time (a delay) or later in the call's steps (noise before it, which the
// EOT's wait skips a step at a time).
TEST(BatchFiles, NameHandedOverAfterTheEotIsStillTaken) {
  struct Case {
    uint32_t delay;
    int noise;
  };
  std::vector<Case> cases;
  for (uint32_t delay = 0; delay <= 2500; delay += 5) cases.push_back({delay, 0});
  for (int noise = 1; noise <= 9; ++noise) cases.push_back({0, noise});
  bool sawTheGap = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.delay) + " ms, noise " + std::to_string(c.noise));
    DriverUnderTest u;
    ASSERT_EQ(u.driver.Acquire(0), 0);
    std::vector<NamedFile> files = {{"a", Pattern(100)}, {"b", Pattern(50)}};
    for (const NamedFile& f : files) u.host.PutFile(f.name, f.data);
    std::vector<Exchange> talk = BatchConversation(files, false, 'C');
    talk[2].delay = c.delay;  // the ACK and 'C' that answer a's EOT
    talk[2].reply.insert(talk[2].reply.begin(), static_cast<size_t>(c.noise), 'x');
    ScriptedReceiver rx(u, talk);
    u.host.Arrive({'C'});
    u.driver.StartTx(0, "a", 0, 1);
    bool handed = false;
    for (int calls = 0; calls < 10000 && u.driver.RunSteps(0) == 1; ++calls) {
      if (!handed && u.Parameter(12) == 1) {
        int32_t offered = u.driver.NextFile(0, "b");
        handed = offered == 0;
        if (u.data.Session.State == 202) {
          sawTheGap = true;
          EXPECT_EQ(offered, 0);
        }
        if (!handed) break;  // too late: the batch's end has begun
      }
      u.host.Sleep(kCallInterval);
    }
    if (handed) {
      RunSender(u);
      EXPECT_TRUE(SameBytes(u.host.sent, rx.Expected()));
      EXPECT_EQ(u.Parameter(0), 0);
    }
  }
  EXPECT_TRUE(sawTheGap);
}

// A file handed over that cannot be opened when its turn comes stops the batch there.
TEST(BatchFiles, FileThatCannotBeOpenedStopsTheBatch) {
  DriverUnderTest u;
  ASSERT_EQ(u.driver.Acquire(0), 0);
  Bytes file = Pattern(100);
  u.host.PutFile("a", file);
  std::vector<Exchange> talk = GoodConversation("a", file, false, true, 'C');
  talk.pop_back();  // no end of batch
  talk.push_back({kThreeCans, {}});
  ScriptedReceiver rx(u, talk);
  u.host.Arrive({'C'});
  ASSERT_EQ(u.driver.StartTx(0, "a", 0, 1), 1);
  ASSERT_EQ(u.driver.NextFile(0, "missing"), 0);
  RunSender(u);
  EXPECT_TRUE(SameBytes(u.host.sent, rx.Expected()));
  EXPECT_EQ(u.Parameter(0), -302);
  EXPECT_EQ(u.Parameter(1), 202);
  EXPECT_EQ(u.Parameter(12), 1);
}

// The header carries the file's date and mode in octal after its size, and a name too long
// for 128 bytes goes in a 1 KiB header.
TEST(BatchFiles, TheHeaderCarriesDateAndModeAndLongNames) {
  for (const std::string& name : {std::string("dated.bin"), std::string(200, 'd')}) {
    SCOPED_TRACE(name.size());
    DriverUnderTest u;
    ASSERT_EQ(u.driver.Acquire(0), 0);
    Bytes file = Pattern(100);
    u.host.PutFile(name, file);
    u.host.stamps[name] = {1234567890, 0100640};
    std::vector<Exchange> talk = GoodConversation(name, file, false, true, 'C');
    Bytes header(name.begin(), name.end());
    header.push_back(0);
    const std::string numbers = "100 11145401322 100640";
    header.insert(header.end(), numbers.begin(), numbers.end());
    header.resize(name.size() < 100 ? 128 : 1024, 0);
    talk[0].expect = Frame(0, header, 'C');
    ScriptedReceiver rx(u, talk);
    u.host.Arrive({'C'});
    ASSERT_EQ(u.driver.StartTx(0, name.c_str(), 0, 1), 1);
    RunSender(u);
    EXPECT_TRUE(SameBytes(u.host.sent, rx.Expected()));
    EXPECT_EQ(u.Parameter(0), 0);
  }
}

}  // namespace
}  // namespace ferrow_test
