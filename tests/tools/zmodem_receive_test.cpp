// ferrow receive --zmodem with sz on the other end of the line (behind a PeerRelay): the
// files arrive with their dates, in DIR or the current directory, and the existing-file
// rules of a batch apply.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "nullmodem/peer_relay.h"
#include "program_run.h"

namespace tools_test {
namespace {

const std::string kFerrow = FERROW_PROGRAM;
constexpr time_t kDate = 1577934245;  // 2020-01-02 03:04:05 UTC

struct Sent {
  std::string name;
  std::string contents;
};

std::vector<Sent> WriteFiles(const std::string& dir) {
  std::vector<Sent> files = {
      {"first.bin", TestBytes(70000, 3)}, {"with space.txt", TestBytes(1000, 4)}, {"empty", ""}};
  for (const Sent& f : files) {
    WriteFile(dir + "/" + f.name, f.contents);
    struct timespec times[2] = {{kDate, 0}, {kDate, 0}};
    utimensat(AT_FDCWD, (dir + "/" + f.name).c_str(), times, 0);
  }
  return files;
}

std::vector<std::string> NamesOf(const std::vector<Sent>& files) {
  std::vector<std::string> names;
  for (const Sent& f : files) names.push_back(f.name);
  return names;
}

// Two small files of one name, a/x ("first") and b/x ("second"): the paths sz is given.
std::vector<std::string> WriteTwoFilesNamedX(const std::string& dir) {
  mkdir((dir + "/a").c_str(), 0755);
  mkdir((dir + "/b").c_str(), 0755);
  WriteFile(dir + "/a/x", "first");
  WriteFile(dir + "/b/x", "second");
  return {"a/x", "b/x"};
}

// sz sends the paths (relative to from); ferrow receive runs with args (after "receive") in
// cwd. A line or an sz that cannot be had fails the test.
ProgramResult ReceiveFromSz(const std::string& from, const std::vector<std::string>& paths,
                            std::vector<std::string> args, const std::string& cwd, int* szExit) {
  nullmodem::PeerRelay peer;
  std::string error;
  EXPECT_TRUE(peer.open(&error)) << error;
  nullmodem::ChildOptions sz;
  sz.argv = {"sz"};
  sz.argv.insert(sz.argv.end(), paths.begin(), paths.end());
  sz.workingDirectory = from;
  sz.logPath = from + "/../sz.log";
  EXPECT_TRUE(peer.launch(sz, &error)) << error;
  std::vector<std::string> argv = {kFerrow, "receive", "--device", peer.slavePath(), "--zmodem"};
  argv.insert(argv.end(), args.begin(), args.end());
  ProgramResult r = RunProgram(argv, {}, cwd, 60000);
  *szExit = peer.wait(20000);
  return r;
}

TEST(ZmodemReceive, FilesFromSzArriveWithTheirDatesInTheCurrentDirectory) {
  std::string from = FreshDirectory("from"), to = FreshDirectory("to");
  std::vector<Sent> files = WriteFiles(from);
  int szExit = -1;
  ProgramResult r = ReceiveFromSz(from, NamesOf(files), {}, to, &szExit);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(szExit, 0) << ReadFile(from + "/../sz.log");
  for (const Sent& f : files) {
    EXPECT_EQ(ReadFile(to + "/" + f.name), f.contents) << f.name;
    struct stat info {};
    ASSERT_EQ(stat((to + "/" + f.name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mtime, kDate) << f.name;
  }
  EXPECT_NE(r.out.find("ferrow: batch complete, 3 files in "), std::string::npos) << r.out;
}

TEST(ZmodemReceive, AnExistingFileIsKeptAndTheNewOneRenamedOrReplacedWhenAsked) {
  std::string from = FreshDirectory("from");
  std::vector<Sent> files = WriteFiles(from);
  for (bool overwrite : {false, true}) {
    std::string to = FreshDirectory(overwrite ? "over" : "keep");
    WriteFile(to + "/first.bin", "old");
    int szExit = -1;
    std::vector<std::string> args = {to};
    if (overwrite) args.insert(args.begin(), "--overwrite");
    ProgramResult r = ReceiveFromSz(from, NamesOf(files), args, "", &szExit);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(to + "/first.bin"), overwrite ? files[0].contents : "old");
    if (!overwrite) {
      EXPECT_EQ(ReadFile(to + "/first.bin.1"), files[0].contents);
      EXPECT_NE(r.err.find("is kept as"), std::string::npos) << r.err;
    }
  }
}

// Two small files of one name from two directories, in one session: the second never
// replaces the first, however quickly each one comes.
TEST(ZmodemReceive, TwoFilesOfOneNameInASessionAreBothKept) {
  std::string from = FreshDirectory("from"), to = FreshDirectory("to");
  int szExit = -1;
  ProgramResult r = ReceiveFromSz(from, WriteTwoFilesNamedX(from), {to}, "", &szExit);
  EXPECT_EQ(szExit, 0) << ReadFile(from + "/../sz.log");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(to + "/x"), "first");
  EXPECT_EQ(ReadFile(to + "/x.1"), "second");
  EXPECT_NE(r.out.find("ferrow: batch complete, 2 files in "), std::string::npos) << r.out;
}

// A complete file that cannot be placed (every name for it taken) is kept aside, where the
// next file of its name cannot be created over it, and the error says where.
TEST(ZmodemReceive, AFileThatCannotBePlacedIsNotOverwrittenByTheNextOfItsName) {
  std::string from = FreshDirectory("from"), to = FreshDirectory("to");
  const std::vector<std::string> paths = WriteTwoFilesNamedX(from);
  WriteFile(to + "/x", "taken");
  for (int i = 1; i < 1000; ++i) WriteFile(to + "/x." + std::to_string(i), "taken");
  int szExit = -1;
  ProgramResult r = ReceiveFromSz(from, paths, {to}, "", &szExit);
  EXPECT_EQ(r.exitCode, 3) << r.err;
  const std::string said =
      "cannot move 'x' into place: the names x.1 to .999 are taken; the "
      "complete file is kept as ";
  const std::size_t at = r.err.find(said);
  ASSERT_NE(at, std::string::npos) << r.err;
  const std::string kept = r.err.substr(at + said.size(), r.err.find('\n', at) - at - said.size());
  EXPECT_EQ(ReadFile(kept), "first") << kept;
  EXPECT_NE(kept.find("/kept-"), std::string::npos) << kept;
}

TEST(ZmodemReceive, OptionsThatBelongToXmodemAreRefused) {
  ProgramResult r = RunProgram({kFerrow, "receive", "--zmodem", "--stream", "dir"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("--stream cannot be used with --zmodem"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tools_test
