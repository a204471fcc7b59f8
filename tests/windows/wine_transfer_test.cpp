// Files carried through COM1 under Wine: our driver DLL on one end of a pseudo-terminal,
// Debian's lrzsz on the other (relayed through a socket, never run on a terminal of ours).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "nullmodem/peer_relay.h"
#include "transfer_files.h"
#include "wine_run.h"

namespace wintest {
namespace {

struct TransferCase {
  const char* name;
  const char* bits;  // which DLL pair: "32" or "16"
  bool weSend;
  std::vector<std::string> peer;  // the lrzsz command
  int option;                     // sending: 1K packets; receiving: the handshake character
  int batch;
  size_t size;
};

void PrintTo(const TransferCase& c, std::ostream* os) { *os << c.name; }

class WineTransfer : public testing::TestWithParam<TransferCase> {};

TEST_P(WineTransfer, FileArrivesByteForByte) {
  const TransferCase& c = GetParam();
  std::string ours = FreshDirectory(std::string(c.name) + "_wine");
  std::string theirs = FreshDirectory(std::string(c.name) + "_peer");
  std::string data = RandomBytes(c.size, static_cast<unsigned>(c.size));
  WriteFile(c.weSend ? ours + "/data.bin" : theirs + "/data.bin", data);

  nullmodem::PeerRelay peer;
  std::string error;
  ASSERT_TRUE(StartPeerOnCom(1, peer, c.peer, theirs, &error)) << error;

  Report r = RunWine({{c.weSend ? "send" : "recv", c.bits, "0", "data.bin",
                       std::to_string(c.option), std::to_string(c.batch)},
                      "",
                      ours,
                      120000});
  // A peer left waiting by a failed transfer gives up on its own far later.
  int peerCode = peer.wait(r.number("result") == 0 ? 30000 : 1000);
  ASSERT_EQ(r.exitCode, 0) << r.text;
  EXPECT_EQ(r.number("running"), 0) << r.text;
  EXPECT_EQ(r.number("result"), 0) << r.text;
  EXPECT_EQ(peerCode, 0) << Slurp(theirs + "/peer.log");
  ExpectSameFile(data, Slurp(c.weSend ? theirs + "/data.bin" : ours + "/data.bin"), c.batch != 0);
  if (c.weSend) {
    // The sender's plan, printed through the C runtime's "%ld" and "%u" under Windows.
    size_t count1K = c.option ? c.size / 1024 : 0;
    size_t count128 = (c.size - count1K * 1024 + 127) / 128;
    std::string plan = "COM1:TX FileName='data.bin' Size=" + std::to_string(c.size) +
                       " #1K=" + std::to_string(count1K) + " #128=" + std::to_string(count128);
    const std::vector<std::string>& lines = r.all["line"];
    EXPECT_NE(std::find(lines.begin(), lines.end(), plan), lines.end()) << plan << "\n" << r.text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lrzsz, WineTransfer,
    testing::Values(
        TransferCase{"Ferrow32Xmodem1kToRx", "32", true, {"rx", "-c", "data.bin"}, 1, 0, 9000},
        TransferCase{
            "Ferrow32XmodemCrcFromSx", "32", false, {"sx", "-k", "data.bin"}, 'C', 0, 7000},
        TransferCase{"Ferrow32YmodemToRb", "32", true, {"rb"}, 1, 1, 10001},
        TransferCase{"Ferrow32YmodemFromSb", "32", false, {"sb", "data.bin"}, 'C', 1, 6555},
        TransferCase{"Ferrow16YmodemToRb", "16", true, {"rb"}, 0, 1, 5003},
        TransferCase{"Ferrow16XmodemChecksumFromSx", "16", false, {"sx", "data.bin"}, 21, 0, 3001}),
    [](const testing::TestParamInfo<TransferCase>& info) { return info.param.name; });

}  // namespace
}  // namespace wintest
