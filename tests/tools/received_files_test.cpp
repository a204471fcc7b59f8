// Received files into place: never over an existing file unless asked, renamed as NAME.1...,
// partial files removed or kept as NAME.partial, the private directory gone afterwards.
#include "received_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "files.h"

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

class ReceivedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/ferrow-placed-XXXXXX";
    ASSERT_TRUE(mkdtemp(&pattern[0]));
    dir_ = pattern;
  }
  void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0); }
  // The driver's part: a file written into the private directory.
  void Arrive(const ReceiveArea& area, const std::string& name, const std::string& content) {
    Write(area.workDir() + "/" + name, content);
  }
  // The target directory's regular files, the private directory excluded.
  std::map<std::string, PathInfo> Listing() { return ListRegularFiles(dir_); }
  bool PrivateDirectoryGone() {
    return std::system(("ls -a '" + dir_ + "' | grep -q '^.ferrow-receive-'").c_str()) != 0;
  }

  std::string dir_;
};

TEST_F(ReceivedFiles, CompleteFilesGetTheirNamesAndOldOnesStayUntouched) {
  struct Case {
    ExistingFile existing;
    bool oldOneThere;
    const char* finalName;  // where the new content ends up
    bool renamed, replaced;
  } cases[] = {
      {ExistingFile::kRefuse, false, "data.bin", false, false},
      {ExistingFile::kRefuse, true, "data.bin.1", true, false},  // batch: kept and said so
      {ExistingFile::kRename, true, "data.bin.1", true, false},
      {ExistingFile::kOverwrite, true, "data.bin", false, true},
      {ExistingFile::kOverwrite, false, "data.bin", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.finalName);
    ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'/*").c_str()), 0);
    if (c.oldOneThere) Write(dir_ + "/data.bin", "old");
    ReceiveArea area(dir_, c.existing, false);
    std::string error;
    ASSERT_TRUE(area.Create(&error)) << error;
    EXPECT_EQ(area.workDir().rfind(dir_ + "/.ferrow-receive-", 0), 0u);
    Arrive(area, "data.bin", "new content");
    EXPECT_EQ(area.CurrentName(), "data.bin");
    EXPECT_EQ(area.CurrentBytes(), 11);
    ASSERT_TRUE(area.PlaceComplete("", &error)) << error;
    area.Close();
    EXPECT_EQ(Read(dir_ + "/" + c.finalName), "new content");
    if (c.oldOneThere && !c.replaced) {
      EXPECT_EQ(Read(dir_ + "/data.bin"), "old");
    }
    ASSERT_EQ(area.placed().size(), 1u);
    EXPECT_EQ(area.placed()[0].path, dir_ + "/" + c.finalName);
    EXPECT_EQ(area.placed()[0].renamed, c.renamed);
    EXPECT_EQ(area.placed()[0].replaced, c.replaced);
    EXPECT_EQ(area.placed()[0].size, 11);
    EXPECT_TRUE(PrivateDirectoryGone());
  }
}

TEST_F(ReceivedFiles, TheNextFreeNumberIsTaken) {
  Write(dir_ + "/a", "0");
  Write(dir_ + "/a.1", "1");
  Write(dir_ + "/a.2", "2");
  ReceiveArea area(dir_, ExistingFile::kRename, false);
  std::string error;
  ASSERT_TRUE(area.Create(&error)) << error;
  Arrive(area, "a", "3");
  ASSERT_TRUE(area.PlaceComplete("", &error)) << error;
  EXPECT_EQ(Read(dir_ + "/a.3"), "3");
  EXPECT_EQ(Read(dir_ + "/a"), "0");
  EXPECT_EQ(Listing().size(), 4u);
}

// --overwrite replaces a file, never a directory: with one in the way the complete file
// takes the next free name (and says so as a rename does) instead of staying behind in the
// private directory.
TEST_F(ReceivedFiles, OverwriteWithADirectoryInTheWayTakesTheNextName) {
  ASSERT_EQ(mkdir((dir_ + "/data.bin").c_str(), 0755), 0);
  ReceiveArea area(dir_, ExistingFile::kOverwrite, false);
  std::string error;
  ASSERT_TRUE(area.Create(&error)) << error;
  Arrive(area, "data.bin", "new");
  ASSERT_TRUE(area.PlaceComplete("", &error)) << error;
  EXPECT_EQ(Read(dir_ + "/data.bin.1"), "new");
  ASSERT_EQ(area.placed().size(), 1u);
  EXPECT_TRUE(area.placed()[0].renamed);
  EXPECT_FALSE(area.placed()[0].replaced);
  PathInfo info;
  ASSERT_TRUE(GetPathInfo(dir_ + "/data.bin", &info, nullptr));
  EXPECT_TRUE(info.directory);
  area.Close();
  EXPECT_TRUE(PrivateDirectoryGone());
}

// A file that cannot be moved out at all (every name it may take is taken): the error says
// where the complete file stays, a directory of its own inside the private one, out of the
// way of a later file of the same name.
TEST_F(ReceivedFiles, AFileThatCannotBeMovedIsNamedWhereItStays) {
  Write(dir_ + "/x", "old");
  for (int i = 1; i < 1000; ++i) Write(dir_ + "/x." + std::to_string(i), "old");
  ReceiveArea area(dir_, ExistingFile::kRename, false);
  std::string error;
  ASSERT_TRUE(area.Create(&error)) << error;
  Arrive(area, "x", "kept");
  EXPECT_FALSE(area.PlaceComplete("", &error));
  const std::string said = "the complete file is kept as ";
  const std::size_t at = error.find(said);
  ASSERT_NE(at, std::string::npos) << error;
  const std::string kept = error.substr(at + said.size());
  EXPECT_EQ(kept.rfind(area.workDir() + "/kept-", 0), 0u) << kept;
  EXPECT_EQ(kept.substr(kept.size() - 2), "/x") << kept;
  EXPECT_EQ(Read(kept), "kept");
  // The name is free again for the next file of the batch.
  EXPECT_FALSE(PathExists(area.workDir() + "/x"));
}

TEST_F(ReceivedFiles, ASingleFileTakesTheNameTheUserGave) {
  ReceiveArea area(dir_, ExistingFile::kRefuse, false);
  std::string error;
  ASSERT_TRUE(area.Create(&error)) << error;
  Arrive(area, "out.bin", "data");
  // A file of that name appeared while the transfer ran: it is not replaced.
  Write(dir_ + "/out.bin", "appeared meanwhile");
  ASSERT_TRUE(area.PlaceComplete("out.bin", &error)) << error;
  EXPECT_EQ(Read(dir_ + "/out.bin"), "appeared meanwhile");
  EXPECT_EQ(Read(dir_ + "/out.bin.1"), "data");
  EXPECT_TRUE(area.placed()[0].renamed);
}

TEST_F(ReceivedFiles, PartialFilesAreRemovedOrKeptUnderAPartialName) {
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'/*").c_str()), 0);
    Write(dir_ + "/big.iso", "the old one");
    ReceiveArea area(dir_, ExistingFile::kRefuse, keep);
    std::string error;
    ASSERT_TRUE(area.Create(&error)) << error;
    Arrive(area, "big.iso", "half");
    area.DisposePartial("");
    area.Close();
    EXPECT_EQ(Read(dir_ + "/big.iso"), "the old one");
    ASSERT_EQ(area.placed().size(), 1u);
    EXPECT_TRUE(area.placed()[0].partial);
    if (keep) {
      EXPECT_EQ(Read(dir_ + "/big.iso.partial"), "half");
      EXPECT_EQ(area.placed()[0].path, dir_ + "/big.iso.partial");
    } else {
      EXPECT_EQ(area.placed()[0].path, "");
      EXPECT_EQ(Listing().size(), 1u);
    }
    EXPECT_TRUE(PrivateDirectoryGone());
  }
}

TEST_F(ReceivedFiles, MovesNeverReplaceATakenName) {
  Write(dir_ + "/from", "new");
  Write(dir_ + "/to", "old");
  std::string error;
  EXPECT_EQ(MoveWithoutReplacing(dir_ + "/from", dir_ + "/to", &error), MoveResult::kNameTaken);
  EXPECT_EQ(Read(dir_ + "/to"), "old");
  // A dangling link is a taken name as well.
  ASSERT_EQ(symlink("/nonexistent/target", (dir_ + "/link").c_str()), 0);
  EXPECT_EQ(MoveWithoutReplacing(dir_ + "/from", dir_ + "/link", &error), MoveResult::kNameTaken);
  EXPECT_EQ(MoveWithoutReplacing(dir_ + "/from", dir_ + "/free", &error), MoveResult::kMoved);
  EXPECT_EQ(Read(dir_ + "/free"), "new");
  EXPECT_FALSE(PathExists(dir_ + "/from"));
}

}  // namespace
}  // namespace ferrow_tool
