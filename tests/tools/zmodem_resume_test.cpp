// Resuming a ZMODEM file, the program at one end and a real peer behind a PeerRelay at the
// other: ferrow receive --zmodem --resume continues what it holds (NAME.partial, or NAME
// when shorter) from sz and from ferrow send only when the sender's CRC of it matches, and
// says so either way; ferrow send --zmodem --resume makes rz continue. Every file that
// arrives is exact, and an interrupted receive keeps what came for the next run.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nullmodem/peer_relay.h"
#include "program_run.h"

namespace tools_test {
namespace {

const std::string kFerrow = FERROW_PROGRAM;
constexpr std::size_t kSize = 150000;

struct Held {
  std::string name;   // in the target directory
  std::size_t bytes;  // of the file sent ...
  bool otherFile;     // ... or of another one of the same size
  int age = 0;        // seconds since it was last written; 0: now
};

struct ReceiveCase {
  const char* what;
  std::vector<std::string> sender;  // the peer's command, the file's name appended
  std::vector<Held> held;
  long from;                      // the byte the file was continued from; -1: not continued
  const char* notice;             // what ferrow says about it
  const char* arrived;            // the name the file got
  std::vector<std::string> left;  // the target directory afterwards
};

// The names in dir, sorted, each followed by a space.
std::string Listing(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::string all;
  for (const std::string& name : names) all += name + " ";
  return all;
}

TEST(ZmodemResume, ReceiveContinuesOnlyAMatchingPrefix) {
  const std::vector<ReceiveCase> cases = {
      {"sz -r, NAME.partial",
       {"sz", "-r"},
       {{"big.bin.partial", 75000, false}},
       75000,
       "ferrow: continued big.bin from byte 75000 (checked big.bin.partial): 75000 of its "
       "150000 bytes carried",
       "big.bin",
       {"big.bin"}},
      // Parts kept by earlier runs while NAME.partial was held: the one kept last (by time,
      // whatever its number) is the one checked, and the others stay as they are.
      {"the part kept last, NAME.partial.1",
       {"sz"},
       {{"big.bin.partial", 75000, true, 300},
        {"big.bin.partial.1", 60000, false, 10},
        {"big.bin.partial.2", 50000, true, 200}},
       60000,
       "ferrow: continued big.bin from byte 60000 (checked big.bin.partial.1): 90000 of its "
       "150000 bytes carried",
       "big.bin",
       {"big.bin", "big.bin.partial", "big.bin.partial.2"}},
      {"the part kept last differs",
       {"sz"},
       {{"big.bin.partial", 75000, false, 300}, {"big.bin.partial.1", 60000, true, 10}},
       -1,
       "ferrow: big.bin was not continued (checked big.bin.partial.1: its CRC differs): it came "
       "from its start",
       "big.bin",
       {"big.bin", "big.bin.partial", "big.bin.partial.1"}},
      {"plain sz, NAME itself shorter",
       {"sz"},
       {{"big.bin", 100001, false}},
       100001,
       "ferrow: continued big.bin from byte 100001 (checked big.bin): 49999 of its 150000 bytes "
       "carried",
       "big.bin",
       {"big.bin"}},
      {"ferrow send, NAME.partial",
       {kFerrow, "send", "--stdio", "--zmodem"},
       {{"big.bin.partial", 40000, false}},
       40000,
       "ferrow: continued big.bin from byte 40000 (checked big.bin.partial): 110000 of its "
       "150000 bytes carried",
       "big.bin",
       {"big.bin"}},
      {"another file's part",
       {"sz"},
       {{"big.bin.partial", 75000, true}},
       -1,
       "ferrow: big.bin was not continued (checked big.bin.partial: its CRC differs): it came "
       "from its start",
       "big.bin",
       {"big.bin", "big.bin.partial"}},
      {"another file of the name, shorter",
       {"sz"},
       {{"big.bin", 75000, true}},
       -1,
       "ferrow: big.bin was not continued (checked big.bin: its CRC differs): it came from its "
       "start",
       "big.bin.1",
       {"big.bin", "big.bin.1"}},
  };
  const std::string contents = TestBytes(kSize, 11);
  const std::string other = TestBytes(kSize, 12);
  for (const ReceiveCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string from = FreshDirectory("from"), to = FreshDirectory("to");
    WriteFile(from + "/big.bin", contents);
    const time_t now = time(nullptr);
    for (const Held& h : c.held) {
      WriteFile(to + "/" + h.name, (h.otherFile ? other : contents).substr(0, h.bytes));
      const timeval times[2] = {{now - h.age, 0}, {now - h.age, 0}};
      ASSERT_EQ(utimes((to + "/" + h.name).c_str(), times), 0);
    }
    nullmodem::PeerRelay peer;
    std::string error;
    ASSERT_TRUE(peer.open(&error)) << error;
    nullmodem::ChildOptions sender;
    sender.argv = c.sender;
    sender.argv.push_back("big.bin");
    sender.workingDirectory = from;
    sender.logPath = from + "/../sender.log";
    ASSERT_TRUE(peer.launch(sender, &error)) << error;
    ProgramResult r =
        RunProgram({kFerrow, "receive", "--device", peer.slavePath(), "--zmodem", "--resume", to},
                   {}, "", 60000);
    const int senderExit = peer.wait(20000);
    const std::string logs = r.err + "sender:\n" + ReadFile(from + "/../sender.log");
    EXPECT_EQ(r.exitCode, 0) << logs;
    EXPECT_EQ(senderExit, 0) << logs;
    EXPECT_TRUE(ReadFile(to + "/" + c.arrived) == contents) << "exact";
    EXPECT_NE(r.err.find(c.notice), std::string::npos) << logs;
    std::string expected;
    for (const std::string& name : c.left) expected += name + " ";
    EXPECT_EQ(Listing(to), expected);
    for (const Held& h : c.held) {
      if (c.from >= 0 && h.bytes == static_cast<std::size_t>(c.from) && !h.otherFile) continue;
      // Not continued: what was held is as it was (a differing NAME keeps its name).
      EXPECT_TRUE(ReadFile(to + "/" + h.name) ==
                  (h.otherFile ? other : contents).substr(0, h.bytes))
          << h.name;
    }
    if (c.from >= 0) {
      // Only the rest crossed the line (with the protocol's own bytes, a few per cent).
      const double rest = static_cast<double>(kSize - c.from);
      EXPECT_LT(static_cast<double>(peer.forwarded(0)), rest * 1.05 + 2000) << logs;
    } else {
      EXPECT_GT(peer.forwarded(0), kSize);
    }
  }
}

// sz sends FROM/big.bin on `relay`, a line of 100 kB/s (a 400 kB file takes four seconds), to
// `ferrow receive --zmodem OPTIONS TO`; returns 1.5 s in, for the caller to stop it halfway.
void StartHalfway(nullmodem::PeerRelay& relay, nullmodem::ChildOptions& sz, const std::string& from,
                  const std::vector<std::string>& options, const std::string& to,
                  std::unique_ptr<Program>* receiver) {
  nullmodem::CableOptions cable;
  cable.direction[0].bitsPerSecond = 1000000;
  cable.direction[1].bitsPerSecond = 1000000;
  std::string error;
  ASSERT_TRUE(relay.open(cable, &error)) << error;
  sz.argv = {"sz", "big.bin"};
  sz.workingDirectory = from;
  sz.logPath = from + "/../sz1.log";
  std::vector<std::string> argv = {kFerrow, "receive", "--device", relay.slavePath(), "--zmodem"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(to);
  receiver->reset(new Program(argv));
  ASSERT_TRUE((*receiver)->Start(&error)) << error;
  ASSERT_TRUE(relay.launch(sz, &error)) << error;
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
}

// The second run: sz sends the file again on a line of its own to `ferrow receive --zmodem
// --resume TO`, and sz ends in success.
ProgramResult ResumeFromSz(nullmodem::ChildOptions sz, const std::string& from,
                           const std::string& to) {
  nullmodem::PeerRelay relay;
  std::string error;
  ProgramResult result;
  if (!relay.open(&error)) {
    ADD_FAILURE() << error;
    return result;
  }
  sz.logPath = from + "/../sz2.log";
  if (!relay.launch(sz, &error)) {
    ADD_FAILURE() << error;
    return result;
  }
  result =
      RunProgram({kFerrow, "receive", "--device", relay.slavePath(), "--zmodem", "--resume", to});
  EXPECT_EQ(relay.wait(20000), 0) << ReadFile(from + "/../sz2.log");
  return result;
}

// A receive stopped halfway keeps what came as NAME.partial (--keep-partial, or --resume
// itself), to the byte; the next --resume continues it from exactly there.
TEST(ZmodemResume, AnInterruptedReceiveIsContinuedToAnExactFile) {
  struct Stop {
    const char* what;
    std::vector<std::string> options;
    bool interruptUs;  // Ctrl-C to ferrow; otherwise sz is terminated (it cancels)
    int exitCode;
  };
  const Stop stops[] = {
      {"sz stops, --keep-partial", {"--keep-partial"}, false, 1},
      {"Ctrl-C, --resume", {"--resume"}, true, 130},
  };
  const std::size_t size = 400000;
  const std::string contents = TestBytes(size, 13);
  for (const Stop& s : stops) {
    SCOPED_TRACE(s.what);
    std::string from = FreshDirectory("from"), to = FreshDirectory("to");
    WriteFile(from + "/big.bin", contents);
    // A line of 100 kB/s: the file takes four seconds, and stops in the middle.
    nullmodem::PeerRelay first;
    nullmodem::ChildOptions sz;
    std::unique_ptr<Program> receiver;
    ASSERT_NO_FATAL_FAILURE(StartHalfway(first, sz, from, s.options, to, &receiver));
    ASSERT_EQ(kill(s.interruptUs ? receiver->pid() : first.pid(), s.interruptUs ? SIGINT : SIGTERM),
              0);
    ProgramResult r = receiver->Wait(20000);
    first.wait(10000);
    EXPECT_EQ(r.exitCode, s.exitCode) << r.err;
    const std::string kept = ReadFile(to + "/big.bin.partial");
    ASSERT_GT(kept.size(), 0u) << r.err << Listing(to);
    ASSERT_LT(kept.size(), size) << r.err;
    EXPECT_TRUE(kept == contents.substr(0, kept.size())) << "what is kept came as sent";
    EXPECT_NE(r.err.find("is kept as"), std::string::npos) << r.err;

    ProgramResult again = ResumeFromSz(sz, from, to);
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_TRUE(ReadFile(to + "/big.bin") == contents) << "exact";
    EXPECT_EQ(Listing(to), "big.bin ");
    EXPECT_NE(again.err.find("continued big.bin from byte " + std::to_string(kept.size())),
              std::string::npos)
        << again.err;
  }
}

// A receive killed outright (SIGKILL) leaves its part in its private directory; the next
// receive into the directory takes it back as a part, numbered past the user's stale
// NAME.partial, says so, and --resume continues it, the part kept last, to an exact file.
TEST(ZmodemResume, APartLeftByAKilledReceiveIsTakenBackAndContinued) {
  const std::size_t size = 400000;
  const std::string contents = TestBytes(size, 15);
  const std::string stale = TestBytes(30000, 16);
  std::string from = FreshDirectory("from"), to = FreshDirectory("to");
  WriteFile(from + "/big.bin", contents);
  WriteFile(to + "/big.bin.partial", stale);
  const time_t old = time(nullptr) - 600;
  const timeval times[2] = {{old, 0}, {old, 0}};
  ASSERT_EQ(utimes((to + "/big.bin.partial").c_str(), times), 0);
  nullmodem::PeerRelay first;
  nullmodem::ChildOptions sz;
  std::unique_ptr<Program> receiver;
  ASSERT_NO_FATAL_FAILURE(StartHalfway(first, sz, from, {"--resume"}, to, &receiver));
  ASSERT_EQ(kill(receiver->pid(), SIGKILL), 0);
  receiver->Wait(10000);
  first.wait(1000);
  const std::string before = Listing(to);
  ASSERT_NE(before.find(".ferrow-receive-"), std::string::npos) << before;
  EXPECT_EQ(ReadFile(to + "/big.bin.partial"), stale);

  ProgramResult again = ResumeFromSz(sz, from, to);
  EXPECT_EQ(again.exitCode, 0) << again.err;
  const std::string said = "ferrow: a receive killed earlier left what arrived of 'big.bin' (";
  const std::size_t at = again.err.find(said);
  ASSERT_NE(at, std::string::npos) << again.err;
  const long kept = std::atol(again.err.c_str() + at + said.size());
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, static_cast<long>(size));
  EXPECT_NE(again.err.find(" bytes): kept as '" + to + "/big.bin.partial.1'\n"), std::string::npos)
      << again.err;
  EXPECT_NE(again.err.find("continued big.bin from byte " + std::to_string(kept) +
                           " (checked big.bin.partial.1)"),
            std::string::npos)
      << again.err;
  EXPECT_TRUE(ReadFile(to + "/big.bin") == contents) << "exact";
  // The stale part stays as it was; no private directory is left.
  EXPECT_EQ(Listing(to), "big.bin big.bin.partial ");
  EXPECT_EQ(ReadFile(to + "/big.bin.partial"), stale);
}

// ferrow send --zmodem --resume asks rz to continue (ZCRESUM): rz keeps its part (it rounds
// it down to a whole KiB) and takes the rest. Without the option, rz skips the existing file.
TEST(ZmodemResume, SendAsksRzToContinue) {
  struct SendCase {
    const char* what;
    std::vector<std::string> rz;
    bool resume;
    bool exact;
  };
  const SendCase cases[] = {
      {"rz -r", {"rz", "-r"}, true, true},
      {"rz, asked by ZCRESUM", {"rz"}, true, true},
      {"rz, not asked", {"rz"}, false, false},
  };
  const std::string contents = TestBytes(kSize, 14);
  for (const SendCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string from = FreshDirectory("from"), to = FreshDirectory("to");
    WriteFile(from + "/big.bin", contents);
    const std::string part = contents.substr(0, 60000);
    WriteFile(to + "/big.bin", part);
    nullmodem::PeerRelay peer;
    std::string error;
    ASSERT_TRUE(peer.open(&error)) << error;
    nullmodem::ChildOptions rz;
    rz.argv = c.rz;
    rz.workingDirectory = to;
    rz.logPath = from + "/../rz.log";
    ASSERT_TRUE(peer.launch(rz, &error)) << error;
    std::vector<std::string> argv = {kFerrow, "send", "--device", peer.slavePath(), "--zmodem"};
    if (c.resume) argv.push_back("--resume");
    argv.push_back(from + "/big.bin");
    ProgramResult r = RunProgram(argv);
    const int rzExit = peer.wait(20000);
    const std::string logs = r.err + "rz:\n" + ReadFile(from + "/../rz.log");
    EXPECT_EQ(r.exitCode, 0) << logs;
    EXPECT_EQ(rzExit, 0) << logs;
    EXPECT_TRUE(ReadFile(to + "/big.bin") == (c.exact ? contents : part)) << logs;
    if (c.exact) {
      // rz kept 59 KiB of its 60000 bytes: only the rest crossed.
      EXPECT_LT(peer.forwarded(1), (kSize - 59 * 1024) * 1.05 + 2000);
    } else {
      EXPECT_NE(r.err.find("the receiver skipped 'big.bin'"), std::string::npos) << logs;
    }
  }
}

}  // namespace
}  // namespace tools_test
