// Long names and file dates through the program, both ways between ferrow and lrzsz's sb/rb
// and ferrow to ferrow: a name of 106 characters arrives as it is, with the file's
// modification time, and our receiver gives the file the sender's permission bits (under
// the umask, never set-id bits) where the header carries them whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "nullmodem/null_modem.h"
#include "nullmodem/peer_relay.h"
#include "program_run.h"

namespace tools_test {
namespace {

const std::string kFerrow = FERROW_PROGRAM;

// 106 characters, spaces and all, as a user names a file.
const std::string kLongName =
    "Quarterly report of the regional office, second draft with the corrections of the "
    "review board (final).pdf";

struct Dated {
  std::string name, content;
  time_t mtime;
  mode_t mode;
};

void Make(const std::string& dir, const Dated& file) {
  std::string path = dir + "/" + file.name;
  WriteFile(path, file.content);
  ASSERT_EQ(chmod(path.c_str(), file.mode), 0);
  timeval times[2] = {{file.mtime, 0}, {file.mtime, 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0);
}

mode_t Umask() {
  mode_t mask = umask(022);
  umask(mask);
  return mask;
}

// The file arrived whole, dated as it was sent; with mode, its permission bits are those.
void ExpectArrived(const std::string& dir, const Dated& file, bool checkMode) {
  std::string path = dir + "/" + file.name;
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0) << path;
  EXPECT_EQ(ReadFile(path), file.content) << file.name;
  EXPECT_EQ(info.st_mtime, file.mtime) << file.name;
  if (checkMode) {
    EXPECT_EQ(info.st_mode & 07777, file.mode & 0777 & ~Umask()) << file.name;
  }
}

TEST(NamesAndDates, FromSbToFerrow) {
  ASSERT_EQ(kLongName.size(), 106u);
  std::string from = FreshDirectory("sb"), to = FreshDirectory("to");
  // The second one is set-user-id: the copy must not be.
  const Dated files[] = {{kLongName, TestBytes(3000, 1), 1262347200, 0640},
                         {"tool", TestBytes(200, 2), 1500000000, 04755}};
  for (const Dated& f : files) Make(from, f);
  nullmodem::PeerRelay peer;
  std::string error;
  ASSERT_TRUE(peer.open(&error)) << error;
  nullmodem::ChildOptions sb;
  sb.argv = {"sb", kLongName, "tool"};
  sb.workingDirectory = from;
  sb.logPath = from + "/../sb.log";
  ASSERT_TRUE(peer.launch(sb, &error)) << error;
  ProgramResult r =
      RunProgram({kFerrow, "receive", "--device", peer.slavePath(), "--batch", to}, {}, "", 60000);
  EXPECT_EQ(peer.wait(20000), 0) << ReadFile(from + "/../sb.log");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // sb fills the long name's 128-byte header to its end and cuts the mode short there: the
  // date is whole, the mode is not taken.
  ExpectArrived(to, files[0], false);
  ExpectArrived(to, files[1], true);
}

TEST(NamesAndDates, FromFerrowToRb) {
  std::string from = FreshDirectory("from"), to = FreshDirectory("rb");
  const Dated file = {kLongName, TestBytes(5000, 3), 1234567890, 0644};
  Make(from, file);
  nullmodem::PeerRelay peer;
  std::string error;
  ASSERT_TRUE(peer.open(&error)) << error;
  Program sender(
      {kFerrow, "send", "--device", peer.slavePath(), "--batch", from + "/" + kLongName});
  ASSERT_TRUE(sender.Start(&error)) << error;
  usleep(300000);
  nullmodem::ChildOptions rb;
  rb.argv = {"rb"};
  rb.workingDirectory = to;
  rb.logPath = to + "/../rb.log";
  ASSERT_TRUE(peer.launch(rb, &error)) << error;
  ProgramResult sent = sender.Wait(60000);
  EXPECT_EQ(peer.wait(20000), 0) << ReadFile(to + "/../rb.log");
  ASSERT_EQ(sent.exitCode, 0) << sent.err;
  ExpectArrived(to, file, false);  // rb's own rules for the mode
}

// Ours to ours: the longest name a file system takes, 255 bytes, and a date and mode.
TEST(NamesAndDates, TheLongestNameFerrowToFerrow) {
  nullmodem::NullModem cable;
  std::string error;
  ASSERT_TRUE(cable.start(&error)) << error;
  std::string from = FreshDirectory("from"), to = FreshDirectory("to");
  const Dated file = {std::string(251, 'x') + ".bin", TestBytes(700, 4), 946684800, 0600};
  Make(from, file);
  Program sender(
      {kFerrow, "send", "--device", cable.slavePath(0), "--batch", from + "/" + file.name});
  Program receiver(
      {kFerrow, "receive", "--port", "2", "--device", cable.slavePath(1), "--batch", to});
  ASSERT_TRUE(sender.Start(&error)) << error;
  usleep(300000);
  ASSERT_TRUE(receiver.Start(&error)) << error;
  ProgramResult sent = sender.Wait(60000), received = receiver.Wait(60000);
  ASSERT_EQ(sent.exitCode, 0) << sent.err;
  ASSERT_EQ(received.exitCode, 0) << received.err;
  ExpectArrived(to, file, true);
}

}  // namespace
}  // namespace tools_test
