// What receives killed outright left behind: their parts come back beside the user's files
// as NAME.partial (numbered, never over a file), only from this user's private directories
// whose process is gone and whose lock is free, never through a link; what is not a part
// stays, and so does its directory.
#include "abandoned_receives.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>

#include "files.h"
#include "received_files.h"

namespace ferrow_tool {
namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void Write(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// A process that has ended: its number names nobody now.
pid_t EndedProcess() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

class AbandonedReceives : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/ferrow-abandoned-XXXXXX";
    ASSERT_TRUE(mkdtemp(&pattern[0]));
    dir_ = pattern;
  }
  void TearDown() override {
    if (sleeper_ > 0) {
      kill(sleeper_, SIGKILL);
      waitpid(sleeper_, nullptr, 0);
    }
    ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0);
  }
  // A private directory named after pid, as a receive makes it.
  std::string Private(pid_t pid, const char* suffix = "aB3dE9") {
    const std::string path =
        dir_ + "/.ferrow-receive-" + std::to_string(static_cast<long>(pid)) + "-" + suffix;
    EXPECT_EQ(mkdir(path.c_str(), 0700), 0);
    return path;
  }
  pid_t Sleeper() {
    sleeper_ = fork();
    if (sleeper_ == 0) {
      pause();
      _exit(0);
    }
    return sleeper_;
  }

  std::string dir_;
  pid_t sleeper_ = -1;
};

TEST_F(AbandonedReceives, PartsOfAKilledReceiveComeBackNumberedBesideTheUsersFiles) {
  const std::string left = Private(EndedProcess());
  // The Python package's, named the same way (with eight random characters).
  const std::string leftByPython = Private(EndedProcess(), "x_7k2m9q");
  Write(left + "/a.bin", "what came of a");
  Write(leftByPython + "/b.bin", "what came of b");
  Write(dir_ + "/a.bin.partial", "the user's older part");
  std::vector<RecoveredPart> parts = RecoverAbandonedReceives(dir_);
  ASSERT_EQ(parts.size(), 2u);
  // The directories come in the order the file system lists them.
  std::sort(parts.begin(), parts.end(),
            [](const RecoveredPart& a, const RecoveredPart& b) { return a.name < b.name; });
  EXPECT_EQ(parts[0].name + " " + parts[0].path + " " + std::to_string(parts[0].size),
            "a.bin " + dir_ + "/a.bin.partial.1 14");
  EXPECT_EQ(parts[1].name + " " + parts[1].path, "b.bin " + dir_ + "/b.bin.partial");
  EXPECT_EQ(Read(dir_ + "/a.bin.partial"), "the user's older part");
  EXPECT_EQ(Read(dir_ + "/a.bin.partial.1"), "what came of a");
  EXPECT_EQ(Read(dir_ + "/b.bin.partial"), "what came of b");
  EXPECT_FALSE(PathExists(left)) << "the empty directory is removed";
  EXPECT_FALSE(PathExists(leftByPython));
}

TEST_F(AbandonedReceives, WhatIsNoPartStaysAndSoDoesItsDirectory) {
  const std::string left = Private(EndedProcess());
  Write(dir_ + "/outside", "not ours");
  ASSERT_EQ(symlink((dir_ + "/outside").c_str(), (left + "/link").c_str()), 0);
  // A complete file the receive could not place, where it told the user it is kept.
  ASSERT_EQ(mkdir((left + "/kept-xYz123").c_str(), 0700), 0);
  Write(left + "/kept-xYz123/done.bin", "complete");
  Write(left + "/c.bin", "part");
  const std::vector<RecoveredPart> parts = RecoverAbandonedReceives(dir_);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].path, dir_ + "/c.bin.partial");
  EXPECT_EQ(Read(left + "/kept-xYz123/done.bin"), "complete");
  struct stat status;
  EXPECT_EQ(lstat((left + "/link").c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  EXPECT_FALSE(PathExists(dir_ + "/link.partial"));
  EXPECT_EQ(Read(dir_ + "/outside"), "not ours");
}

// Directories that are not a killed receive's: each keeps its file where it is.
TEST_F(AbandonedReceives, OnlyAKilledReceivesOwnDirectoryIsTouched) {
  struct Case {
    const char* what;
    std::string dir;  // where the file is put
  };
  std::vector<Case> cases;
  cases.push_back({"its process runs", Private(Sleeper(), "run111")});
  cases.push_back({"this process's own", Private(getpid(), "own111")});
  const std::string locked = Private(EndedProcess(), "lck111");
  const int lock = LockReceiveDirectory(locked);  // another receive looks at it right now
  ASSERT_GE(lock, 0);
  cases.push_back({"its lock is held", locked});
  const std::string elsewhere = dir_ + "/elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  const std::string link =
      dir_ + "/.ferrow-receive-" + std::to_string(static_cast<long>(EndedProcess())) + "-lnk111";
  ASSERT_EQ(symlink(elsewhere.c_str(), link.c_str()), 0);
  cases.push_back({"a link to a directory", elsewhere});
  const std::string other = dir_ + "/.ferrow-receive-abc_1234";  // no process in its name
  ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
  cases.push_back({"named otherwise", other});
  if (geteuid() == 0) {
    const std::string foreign = Private(EndedProcess(), "usr111");
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    cases.push_back({"another user's", foreign});
  }
  for (std::size_t i = 0; i < cases.size(); ++i)
    Write(cases[i].dir + "/f" + std::to_string(i), "x");
  EXPECT_TRUE(RecoverAbandonedReceives(dir_).empty());
  UnlockReceiveDirectory(lock);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(Read(cases[i].dir + "/f" + std::to_string(i)), "x");
    EXPECT_FALSE(PathExists(dir_ + "/f" + std::to_string(i) + ".partial"));
  }
}

// A receive's own directory is named after it and locked until it is removed.
TEST_F(AbandonedReceives, AReceiveAreaIsMarkedAsRunning) {
  ReceiveArea area(dir_, ExistingFile::kRefuse, false);
  std::string error;
  ASSERT_TRUE(area.Create(&error)) << error;
  EXPECT_EQ(area.workDir().rfind(dir_ + "/" + ReceiveDirectoryPrefix(), 0), 0u) << area.workDir();
  // Locked: a receive looking for abandoned directories (another open of it) cannot take it,
  // even were this process's number reused.
  const int fd = open(area.workDir().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(errno, EWOULDBLOCK);
  close(fd);
  const std::string work = area.workDir();
  area.Close();
  EXPECT_FALSE(PathExists(work));
}

}  // namespace
}  // namespace ferrow_tool
