// The Windows build reaching a serial server through Winsock: ferrow.exe under Wine with
// --device rfc2217://... and socket://... to a Linux ser2net on the loopback, in front of
// lrzsz on a relayed pseudo-terminal; and a refused connection in Windows' own words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nullmodem/peer_relay.h"
#include "ser2net_server.h"
#include "transfer_files.h"
#include "wine_run.h"

namespace wintest {
namespace {

// One row of the parameterized test. weSend decides which side's directory gets data.bin and which
// side's copy is compared, and copy is relative to the receiver's directory. exact is false for
// the plain XMODEM row, since that protocol carries no file length: 9001 bytes arrive as 71 blocks
// of 128, or 9088 bytes.
struct NetworkTransfer {
  const char* name;
  bool telnet;
  std::vector<std::string> ferrow;  // without --device
  std::vector<std::string> peer;
  bool weSend;
  const char* copy;
  bool exact;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in failure
// messages in place of a dump of its bytes.
void PrintTo(const NetworkTransfer& c, std::ostream* os) { *os << c.name; }

class WineNetwork : public testing::TestWithParam<NetworkTransfer> {};

TEST_P(WineNetwork, CarriesTheFileThroughTheServer) {
  if (!testsupport::Ser2netServer::Installed()) GTEST_SKIP() << "ser2net is not installed";
  const NetworkTransfer& c = GetParam();
  const std::string ours = FreshDirectory(std::string("network_") + c.name);
  const std::string theirs = FreshDirectory(std::string("network_") + c.name + "_peer");
  // Must come after ours is made, because FreshDirectory deletes the whole tree under the name it
  // is given.
  FreshDirectory(std::string("network_") + c.name + "/in");
  // 9001 is no multiple of 128 or 1024 (70 * 128 = 8960 leaves 41), so the last packet is only
  // partly filled.
  const std::string data = RandomBytes(9001, 41);
  WriteFile((c.weSend ? ours : theirs) + "/data.bin", data);

  // The order matters: the server needs slavePath() from the opened relay, and the peer program is
  // launched only once the server has started.
  nullmodem::PeerRelay peer;
  std::string error;
  ASSERT_TRUE(peer.open(&error)) << error;
  testsupport::Ser2netServer server;
  ASSERT_TRUE(server.Start(peer.slavePath(), theirs, &error)) << error;
  nullmodem::ChildOptions options;
  options.argv = c.peer;
  options.workingDirectory = theirs;
  options.logPath = theirs + "/peer.log";
  ASSERT_TRUE(peer.launch(options, &error)) << error;

  std::vector<std::string> args = c.ferrow;
  // Goes in right after the subcommand, so {"receive", "out.bin"} becomes receive --device URL
  // out.bin.
  args.insert(args.begin() + 1, {"--device", c.telnet ? server.TelnetUrl() : server.RawUrl()});
  Report report = RunWine({args, BinDir() + "/ferrow.exe", ours, 60000});
  const std::string err = Slurp(ours + "/wintest.err");
  // After a failed run the peer may still be waiting for data, so it gets 1 second instead of 20.
  const int peerCode = peer.wait(report.exitCode == 0 ? 20000 : 1000);
  ASSERT_EQ(report.exitCode, 0) << Slurp(ours + "/wintest.out") << err;
  EXPECT_EQ(peerCode, 0) << Slurp(theirs + "/peer.log");
  ExpectSameFile(data, Slurp((c.weSend ? theirs : ours) + "/" + c.copy), c.exact);
}

// The row's name also becomes the test's name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Ser2net, WineNetwork,
    testing::Values(NetworkTransfer{"SendBatchToRbOverRfc2217",
                                    true,
                                    {"send", "--baud", "115200", "--batch", "--1k", "data.bin"},
                                    {"rb"},
                                    true,
                                    "data.bin",
                                    true},
                    NetworkTransfer{"ReceiveFromSbOverRfc2217",
                                    true,
                                    {"receive", "--batch", "in"},
                                    {"sb", "-k", "data.bin"},
                                    false,
                                    "in/data.bin",
                                    true},
                    NetworkTransfer{"ReceiveFromSxOverRawTcp",
                                    false,
                                    {"receive", "out.bin"},
                                    {"sx", "data.bin"},
                                    false,
                                    "out.bin",
                                    false}),
    [](const testing::TestParamInfo<NetworkTransfer>& info) { return info.param.name; });

TEST(WineNetworkErrors, ARefusedConnectionIsAPortErrorInWindowsWords) {
  const std::string dir = FreshDirectory("network_refused");
  WriteFile(dir + "/data.bin", "x");
  const std::string url = "socket://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort());
  Report report =
      RunWine({{"send", "--device", url, "data.bin"}, BinDir() + "/ferrow.exe", dir, 30000});
  const std::string err = Slurp(dir + "/wintest.err");
  // The exit code is checked apart from the text. The message names COM1 although the command line
  // gave a URL.
  EXPECT_EQ(report.exitCode, 4) << err;
  EXPECT_NE(err.find("cannot open COM1"), std::string::npos) << err;
  EXPECT_NE(err.find("refused"), std::string::npos) << err;
}

}  // namespace
}  // namespace wintest
