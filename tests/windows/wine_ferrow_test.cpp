// The ferrow program built for Windows, run under Wine as a user runs it: files carried
// through COM1 to and from Debian's lrzsz (relayed, as in the driver's transfer tests; ZMODEM
// both ways, through ferrow32.dll), and the exit codes and one-line errors of the failures
// that are Windows' own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "nullmodem/peer_relay.h"
#include "transfer_files.h"
#include "wine_run.h"

namespace wintest {
namespace {

struct FerrowResult {
  int exitCode = -1;
  std::string out, err;
};

// A Windows program's text output ends its lines with CR LF.
std::string UnixLines(std::string text) {
  std::string::size_type at = 0;
  while ((at = text.find("\r\n", at)) != std::string::npos) text.erase(at, 1);
  return text;
}

// Runs ferrow.exe in dir, which holds its standard output and error afterwards.
FerrowResult RunFerrow(const std::vector<std::string>& args, const std::string& dir,
                       int timeoutMs) {
  Report report = RunWine({args, BinDir() + "/ferrow.exe", dir, timeoutMs});
  return {report.exitCode, UnixLines(Slurp(dir + "/wintest.out")),
          UnixLines(Slurp(dir + "/wintest.err"))};
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }
// The last line of a text that ends with a newline.
std::string LastLine(const std::string& text) {
  std::string body = text.substr(0, text.size() - (text.empty() ? 0 : 1));
  std::size_t start = body.rfind('\n');
  return start == std::string::npos ? body : body.substr(start + 1);
}

bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

struct FerrowTransfer {
  const char* name;
  std::vector<std::string> ferrow;  // the arguments of ferrow.exe
  std::vector<std::string> peer;    // lrzsz on the other end of COM1
  bool weSend;
  const char* copy;  // the received file, in the receiving side's directory
  bool exact;        // false: XMODEM's padding to whole packets
  size_t size;
  std::string report;  // the start of ferrow's closing line on stdout
};

void PrintTo(const FerrowTransfer& c, std::ostream* os) { *os << c.name; }

class WineFerrow : public testing::TestWithParam<FerrowTransfer> {};

TEST_P(WineFerrow, CarriesTheFileThroughCom1) {
  const FerrowTransfer& c = GetParam();
  std::string ours = FreshDirectory(std::string("ferrow_") + c.name);
  std::string theirs = FreshDirectory(std::string("ferrow_") + c.name + "_peer");
  FreshDirectory(std::string("ferrow_") + c.name + "/in");  // for a batch receive
  std::string data = RandomBytes(c.size, static_cast<unsigned>(c.size) + 7);
  WriteFile((c.weSend ? ours : theirs) + "/data.bin", data);

  nullmodem::PeerRelay peer;
  std::string error;
  ASSERT_TRUE(StartPeerOnCom(1, peer, c.peer, theirs, &error)) << error;

  FerrowResult r = RunFerrow(c.ferrow, ours, 30000);
  // A peer left waiting by a failed transfer gives up on its own far later.
  int peerCode = peer.wait(r.exitCode == 0 ? 20000 : 1000);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(peerCode, 0) << Slurp(theirs + "/peer.log");
  ExpectSameFile(data, Slurp((c.weSend ? theirs : ours) + "/" + c.copy), c.exact);
  EXPECT_TRUE(StartsWith(r.out, c.report)) << r.out;
  // Not a console: plain progress lines on stderr and nothing else, the last at the end.
  std::string label = c.weSend ? "send: " : "receive: ";
  EXPECT_TRUE(StartsWith(r.err, label)) << r.err;
  EXPECT_EQ(r.err.find("ferrow:"), std::string::npos) << r.err;
  std::string last = LastLine(r.err);
  EXPECT_TRUE(
      StartsWith(last, label + std::to_string(c.exact ? c.size : (c.size + 127) / 128 * 128)))
      << last;
}

INSTANTIATE_TEST_SUITE_P(
    Lrzsz, WineFerrow,
    testing::Values(FerrowTransfer{"SendBatch1kToRb",
                                   {"send", "--port", "1", "--batch", "--1k", "data.bin"},
                                   {"rb"},
                                   true,
                                   "data.bin",
                                   true,
                                   12001,
                                   "ferrow: sent data.bin (12001 bytes) in "},
                    FerrowTransfer{
                        "ReceiveFromSx",
                        {"receive", "--port", "1", "out.bin"},
                        {"sx", "data.bin"},
                        false,
                        "out.bin",
                        false,
                        7001,
                        "ferrow: received out.bin (7040 bytes, padded to whole packets) in "},
                    // The batch report lists the files that are new in the directory.
                    FerrowTransfer{"ReceiveBatchFromSb",
                                   {"receive", "--port", "1", "--batch", "in"},
                                   {"sb", "data.bin"},
                                   false,
                                   "in/data.bin",
                                   true,
                                   6555,
                                   "ferrow: received in/data.bin (6555 bytes)\n"
                                   "ferrow: batch complete, 1 file in "},
                    FerrowTransfer{"ReceiveZmodemFromSz",
                                   {"receive", "--port", "1", "--zmodem", "in"},
                                   {"sz", "data.bin"},
                                   false,
                                   "in/data.bin",
                                   true,
                                   9000,
                                   "ferrow: received in/data.bin (9000 bytes)\n"
                                   "ferrow: batch complete, 1 file in "},
                    FerrowTransfer{"SendZmodemToRz",
                                   {"send", "--port", "1", "--zmodem", "data.bin"},
                                   {"rz"},
                                   true,
                                   "data.bin",
                                   true,
                                   70001,
                                   "ferrow: sent data.bin (70001 bytes) in "},
                    // The window: a ZACK asked for every KiB and waited for after four.
                    FerrowTransfer{"SendZmodemWindowedToRz",
                                   {"send", "--port", "1", "--zmodem", "--window", "4", "data.bin"},
                                   {"rz"},
                                   true,
                                   "data.bin",
                                   true,
                                   30001,
                                   "ferrow: sent data.bin (30001 bytes) in "}),
    [](const testing::TestParamInfo<FerrowTransfer>& info) { return info.param.name; });

// The Windows way of moving a received file into place (a move that fails on a taken name)
// keeps an existing file and gives the new one the next free name.
TEST(WineFerrowFiles, ABatchFileOverAnExistingOneIsKeptRenamed) {
  std::string ours = FreshDirectory("ferrow_rename");
  std::string theirs = FreshDirectory("ferrow_rename_peer");
  FreshDirectory("ferrow_rename/in");
  std::string data = RandomBytes(3000, 77);
  WriteFile(theirs + "/data.bin", data);
  WriteFile(ours + "/in/data.bin", "the old file");

  nullmodem::PeerRelay peer;
  std::string error;
  ASSERT_TRUE(StartPeerOnCom(1, peer, {"sb", "data.bin"}, theirs, &error)) << error;
  FerrowResult r = RunFerrow({"receive", "--port", "1", "--batch", "in"}, ours, 30000);
  int peerCode = peer.wait(r.exitCode == 0 ? 20000 : 1000);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(peerCode, 0) << Slurp(theirs + "/peer.log");
  EXPECT_EQ(Slurp(ours + "/in/data.bin"), "the old file");
  EXPECT_EQ(Slurp(ours + "/in/data.bin.1"), data);
  EXPECT_NE(r.err.find("ferrow: 'in/data.bin' exists; the received file is kept as "
                       "'in/data.bin.1'\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(StartsWith(r.out, "ferrow: received in/data.bin.1 (3000 bytes)\n")) << r.out;
  // Nothing else is left in the directory: no temporary one.
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ours + "/in")) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 2);
}

// --resume through Windows' own file calls: a held part that is the file's beginning is
// moved into place and continued from its length; another file's part stays as it was.
TEST(WineFerrowFiles, ResumeContinuesOnlyTheFilesOwnBeginning) {
  struct Case {
    const char* name;
    bool sameFile;
    const char* said;
  } cases[] = {
      {"same", true,
       "ferrow: continued data.bin from byte 4000 (checked data.bin.partial): 5000 of its 9000 "
       "bytes carried\n"},
      {"other", false,
       "ferrow: data.bin was not continued (checked data.bin.partial: its CRC differs): it came "
       "from its start\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string ours = FreshDirectory(std::string("ferrow_resume_") + c.name);
    std::string theirs = FreshDirectory(std::string("ferrow_resume_") + c.name + "_peer");
    FreshDirectory(std::string("ferrow_resume_") + c.name + "/in");
    std::string data = RandomBytes(9000, 78);
    std::string held = (c.sameFile ? data : RandomBytes(9000, 79)).substr(0, 4000);
    WriteFile(theirs + "/data.bin", data);
    WriteFile(ours + "/in/data.bin.partial", held);

    nullmodem::PeerRelay peer;
    std::string error;
    ASSERT_TRUE(StartPeerOnCom(1, peer, {"sz", "-r", "data.bin"}, theirs, &error)) << error;
    FerrowResult r =
        RunFerrow({"receive", "--port", "1", "--zmodem", "--resume", "in"}, ours, 30000);
    int peerCode = peer.wait(r.exitCode == 0 ? 20000 : 1000);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(peerCode, 0) << Slurp(theirs + "/peer.log");
    EXPECT_TRUE(Slurp(ours + "/in/data.bin") == data) << "exact";
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(std::filesystem::exists(ours + "/in/data.bin.partial"), !c.sameFile);
    if (!c.sameFile) {
      EXPECT_TRUE(Slurp(ours + "/in/data.bin.partial") == held);
    }
  }
}

TEST(WineFerrowFailures, ExitCodesAndOneLineErrors) {
  ASSERT_FALSE(
      std::filesystem::exists(std::filesystem::symlink_status(Prefix() + "/dosdevices/com9")))
      << "Wine mapped COM9 to a device of this machine";
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string start;      // the first line on stderr, or its start before the system's text
    const char* reasonEnd;  // what follows the system's text; nullptr: there is none
    bool hint;              // the hint to the help follows the line (a bad command line)
  } cases[] = {
      {{"send", "--port", "1", "missing.bin"}, 3, "ferrow: cannot read 'missing.bin': ", "", false},
      {{"send", "--device", "/dev/ttyS0", "data.bin"},
       2,
       "ferrow: --device has no meaning on Windows, where COM1 is the device itself; use "
       "--port N alone (or --device socket://HOST:PORT or rfc2217://HOST:PORT for a serial "
       "server)",
       nullptr,
       true},
      {{"demo"},
       2,
       "ferrow: the demo needs Linux (pseudo-terminals); on Windows use 'ferrow send' and "
       "'ferrow receive' with a COM port",
       nullptr,
       false},
      // Nothing is behind COM9: the serial library passes on the system's "file not found".
      {{"send", "--port", "9", "data.bin"},
       4,
       "ferrow: send failed: cannot open COM9: ",
       " (error -103)",
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string dir = FreshDirectory("ferrow_failure" + std::to_string(++n));
    WriteFile(dir + "/data.bin", "some bytes");
    FerrowResult r = RunFerrow(c.args, dir, 15000);
    std::string line = FirstLine(r.err);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0] << "\n" << r.err;
    if (!c.reasonEnd) {
      EXPECT_EQ(line, c.start);
    } else {
      std::string end = c.reasonEnd;
      ASSERT_TRUE(StartsWith(line, c.start)) << line;
      ASSERT_GT(line.size(), c.start.size() + end.size()) << line;
      EXPECT_EQ(line.substr(line.size() - end.size()), end) << line;
      std::string reason = line.substr(c.start.size(), line.size() - c.start.size() - end.size());
      // A code the system has no text for would read "system error N".
      EXPECT_FALSE(StartsWith(reason, "system error")) << line;
    }
    EXPECT_EQ(r.err.find("\nTry 'ferrow --help'\n") != std::string::npos, c.hint) << r.err;
    EXPECT_EQ(r.out, "") << r.out;
  }
}

}  // namespace
}  // namespace wintest
