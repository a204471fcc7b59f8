// ferrow demo end to end: two processes, a virtual cable, a checked copy.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "program_run.h"

namespace tools_test {
namespace {

// Runs the demo command as a child process and judges it from outside, by exit code, printed text
// and the files on disk. The tests that let a transfer finish pass its result to ExpectMatch with
// the size they expect. Two of them then take the demo's working directory from its output, one to
// see that it has been removed, the other to compare the files that --keep left there. The
// interrupt test instead starts the program in the background and signals it while data is moving.
const std::string kFerrow = FERROW_PROGRAM;

// The directory the demo said it received into: "... receiving into DIR/received".
std::string DemoDirectory(const std::string& out) {
  const std::string marker = "receiving into ";
  std::size_t at = out.find(marker);
  if (at == std::string::npos) return "";
  std::size_t end = out.find('\n', at);
  std::string received = out.substr(at + marker.size(), end - at - marker.size());
  return received.substr(0, received.rfind('/'));
}

// A stat that fails for whatever reason counts as absent.
bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

void ExpectMatch(const ProgramResult& r, std::size_t size) {
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("OK: the received file matches the original"), std::string::npos) << r.out;
  std::string s = std::to_string(size);
  // The two sides' progress, as lines since stderr is not a terminal.
  EXPECT_NE(r.err.find("send: " + s + " of " + s + " bytes (100%)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("receive: " + s + " of " + s + " bytes (100%)"), std::string::npos) << r.err;
  // Both digests are shown, and they are the same.
  std::size_t sent = r.out.find("sent      " + s + " bytes  SHA-256 ");
  std::size_t received = r.out.find("received  " + s + " bytes  SHA-256 ");
  // With npos the offsets below would wrap round and compare unrelated text. A failed ASSERT
  // leaves only this helper; the calling test runs on.
  ASSERT_NE(sent, std::string::npos) << r.out;
  ASSERT_NE(received, std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(sent + 27 + s.size(), 64), r.out.substr(received + 27 + s.size(), 64));
}

TEST(Demo, SendsAGivenFileAndCleansUp) {
  std::string dir = FreshDirectory("demo");
  WriteFile(dir + "/photo.jpg", TestBytes(4000, 5));
  ProgramResult r = RunProgram({kFerrow, "demo", dir + "/photo.jpg"}, {}, "", 120000);
  ExpectMatch(r, 4000);
  std::string demoDir = DemoDirectory(r.out);
  ASSERT_FALSE(demoDir.empty()) << r.out;
  EXPECT_FALSE(Exists(demoDir)) << demoDir;
}

TEST(Demo, GeneratedFilesOfSmallSizesAndKeep) {
  for (int size : {0, 1, 1025}) {
    ProgramResult r =
        RunProgram({kFerrow, "demo", "--keep", "--size", std::to_string(size)}, {}, "", 120000);
    ExpectMatch(r, static_cast<std::size_t>(size));
    std::string demoDir = DemoDirectory(r.out);
    ASSERT_FALSE(demoDir.empty()) << r.out;
    EXPECT_EQ(ReadFile(demoDir + "/received/random.bin"), ReadFile(demoDir + "/send/random.bin"));
    // Equality alone would also hold for two files cut short alike.
    EXPECT_EQ(ReadFile(demoDir + "/received/random.bin").size(), static_cast<std::size_t>(size));
    // --keep leaves the directory behind, so the test removes it.
    EXPECT_EQ(std::system(("rm -rf '" + demoDir + "'").c_str()), 0);
  }
}

TEST(Demo, InterruptCancelsBothSides) {
  // 64 MiB take half a minute over the pseudo-terminals; the interrupt comes once both sides
  // report progress.
  Program demo({kFerrow, "demo", "--size", "67108864"});
  std::string error;
  ASSERT_TRUE(demo.Start(&error)) << error;
  // Gives up after 1200 polls of 50 ms; only the sleeps are counted.
  for (int waited = 0; demo.ErrorSoFar().find("receive: ") == std::string::npos; waited += 50) {
    ASSERT_LT(waited, 60000) << demo.ErrorSoFar();
    usleep(50 * 1000);
  }
  // Signals the demo's process alone, whereas Ctrl-C at a terminal reaches the whole foreground
  // group.
  ASSERT_EQ(kill(demo.pid(), SIGINT), 0);
  ProgramResult r = demo.Wait(30000);
  // 128 plus SIGINT's number, 2.
  EXPECT_EQ(r.exitCode, 130) << r.out << r.err;
  EXPECT_NE(r.err.find("ferrow: demo interrupted; both sides cancelled"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("OK:"), std::string::npos);
}

TEST(Demo, DefaultMegabyte) {
  ProgramResult r = RunProgram({kFerrow, "demo"}, {}, "", 280000);
  // With neither FILE nor --size, 1048576 bytes are expected.
  ExpectMatch(r, 1 << 20);
}

}  // namespace
}  // namespace tools_test
