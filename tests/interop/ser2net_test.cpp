// Network serial lines against a real ser2net on the loopback, in front of a pseudo-terminal:
// tamrel32 through TAMREL_COMn=rfc2217://... and socket://... (the device's settings as the
// server set them, every byte value, a server that dies, one that is not RFC 2217), and the
// ferrow program carrying files both ways with lrzsz and with itself behind the server.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "nullmodem/peer_relay.h"
#include "ser2net_server.h"
#include "tamrel32.h"
#include "test_files.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::Bytes;
using testsupport::Ser2netServer;
// Two rows of kTransfers copy this value during static initialization, so it has to stay defined
// above that table.
const std::string kFerrow = FERROW_PROGRAM;

// This is a macro because GTEST_SKIP returns from the function it is written in; inside a helper
// function it would leave only the helper. Used in SetUp it keeps the test body from running, but
// TearDown still runs.
#define REQUIRE_SER2NET() \
  if (!Ser2netServer::Installed()) GTEST_SKIP() << "ser2net is not installed";

// Runs the probe about every 10 ms until it holds or the time is up, so a probe has to bear being
// called many times.
bool Eventually(const std::function<bool()>& probe, int ms = 5000) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    if (probe()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look after the deadline catches a condition that came true during the final sleep.
  return probe();
}

// Gives 0 when the settings cannot be read and 1 for a rate outside the list, so neither can pass
// for a rate a test expects. On Linux, asking the master end shows the settings of the slave,
// which is how the tests see what the server did to its device.
uint32_t RateOf(int fd) {
  termios tio;
  if (tcgetattr(fd, &tio) != 0) return 0;
  switch (cfgetospeed(&tio)) {
    case B9600:
      return 9600;
    case B19200:
      return 19200;
    case B38400:
      return 38400;
    case B57600:
      return 57600;
    case B115200:
      return 115200;
    default:
      return 1;
  }
}

// The 3 seconds bound each silence, not the whole read. On silence, end of file or an error it
// returns what it has, and the caller's comparison then fails on the short result.
Bytes ReadSome(int fd, size_t count) {
  Bytes got;
  while (got.size() < count) {
    pollfd watch = {fd, POLLIN, 0};
    if (poll(&watch, 1, 3000) <= 0) break;
    unsigned char chunk[4096];
    // Asks for no more than is still missing, so bytes beyond count stay in the descriptor for a
    // later read.
    const ssize_t n = read(fd, chunk, std::min(sizeof chunk, count - got.size()));
    if (n <= 0) break;
    got.insert(got.end(), chunk, chunk + n);
  }
  return got;
}

// Here the 5 seconds bound the whole collection. The result can be longer than count, because the
// last SioGets may return up to 512 bytes; surplus bytes therefore show up in the caller's
// comparison.
Bytes Collect(size_t count) {
  Bytes got;
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (got.size() < count && Clock::now() < end) {
    char chunk[512];
    // The wait keeps the loop from spinning on a silent line. Its result is not needed: SioGets
    // returns 0 when nothing came, which loops again, or a negative value, which ends the loop.
    SioWaitRx(0, 100000);
    const int32_t n = SioGets(0, chunk, sizeof chunk);
    if (n < 0) break;
    got.insert(got.end(), chunk, chunk + n);
  }
  return got;
}

// The values 0 to 255 in order, repeated: 8 rounds give 2048 bytes. A lost or doubled byte shifts
// all that follow, so it cannot go unnoticed.
Bytes EveryValue(int rounds) {
  Bytes bytes;
  for (int r = 0; r < rounds; ++r)
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<unsigned char>(i));
  return bytes;
}

// The library against the server; the test holds the pseudo-terminal the server serves.
class NetworkLine : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SER2NET();
    // The test keeps its own slave descriptor open besides the server's. On Linux a master reads
    // EIO once the last slave descriptor is closed, so this keeps the terminal usable whether or
    // not the server has the device open.
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    // Set before the server is started, so that programs run by exec do not inherit the ends and
    // hold the terminal open after the test closes them.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    std::string error;
    ASSERT_TRUE(server_.Start(ttyname(slave_), dir_.path(), &error)) << error;
  }
  // Closes the library's port while the server still runs, then ends the server, then closes the
  // terminal it served. It also runs after a skipped or failed SetUp, when the descriptors may
  // still be -1.
  void TearDown() override {
    SioDone(0);
    unsetenv("TAMREL_COM1");
    server_.Kill();
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  void Open(const std::string& url) {
    // Port 0 takes its device from TAMREL_COM1, so the variable has to be set before SioReset.
    setenv("TAMREL_COM1", url.c_str(), 1);
    ASSERT_EQ(SioReset(0, 4096, 4096), 0) << url << ": " << strerror(SioWinError());
  }

  testsupport::TempDir dir_{"ser2net"};
  Ser2netServer server_;
  int master_ = -1, slave_ = -1;
};

TEST_F(NetworkLine, Rfc2217SetsRateFramingAndFlowOnTheDeviceBehindTheServer) {
  Open(server_.TelnetUrl());
  EXPECT_TRUE(Eventually([&] { return RateOf(master_) == 19200; }));  // the opening rate
  ASSERT_EQ(SioBaud(0, 57600), 1);
  EXPECT_EQ(RateOf(master_), 57600u);  // in force when SioBaud returns
  // A pseudo-terminal keeps eight data bits without parity whatever it is asked: the stop
  // bits and the flow control show that the framing reached the device.
  ASSERT_EQ(SioParms(0, 2, 2, 7), 0);
  termios tio;
  // tcgetattr comes first in the condition, so the flags are looked at only once tio has been
  // filled.
  EXPECT_TRUE(Eventually([&] { return tcgetattr(master_, &tio) == 0 && (tio.c_cflag & CSTOPB); }));
  ASSERT_EQ(SioFlow(0, 'H'), 0);
  EXPECT_TRUE(Eventually([&] { return tcgetattr(master_, &tio) == 0 && (tio.c_cflag & CRTSCTS); }));
  ASSERT_EQ(SioFlow(0, 'N'), 0);
  ASSERT_EQ(SioParms(0, 0, 0, 8), 0);
  // Both bits were seen set above, so finding them clear together shows that the last two calls
  // undid them on the device.
  EXPECT_TRUE(Eventually([&] {
    tcgetattr(master_, &tio);
    return !(tio.c_cflag & (CRTSCTS | CSTOPB));
  }));
  ASSERT_EQ(SioBaud(0, 115200), 1);
  EXPECT_EQ(RateOf(master_), 115200u);
  // Signals and break are taken by the server (a pseudo-terminal has no such lines).
  EXPECT_EQ(SioDTR(0, 'C'), 1);
  EXPECT_EQ(SioRTS(0, 'S'), 1);
  EXPECT_EQ(SioBrkSig(0, 'A'), 1);
  EXPECT_EQ(SioBrkSig(0, 'C'), 1);
}

// One kind of line per test: the server takes a moment to let go of its device after a
// connection ends.
void EveryByteValueCrossesBothWays(int master) {
  const Bytes all = EveryValue(8);  // IAC (255) among them, 8 times
  // 2048 is the 8 rounds of 256 values. The two directions run one after the other, so a failure
  // tells which way the bytes were damaged.
  ASSERT_EQ(SioPuts(0, reinterpret_cast<const char*>(all.data()), 2048), 2048);
  EXPECT_EQ(ReadSome(master, all.size()), all);
  ASSERT_EQ(write(master, all.data(), all.size()), 2048);
  EXPECT_EQ(Collect(all.size()), all);
}

TEST_F(NetworkLine, EveryByteValueCrossesBothWaysOverTelnet) {
  Open(server_.TelnetUrl());
  EveryByteValueCrossesBothWays(master_);
}

// Raw TCP has no escape for 255. If the library doubled it here as it must over telnet, 2056 bytes
// would reach the device instead of 2048, and the comparison would fail from the first 255 on.
TEST_F(NetworkLine, EveryByteValueCrossesBothWaysOverRawTcp) {
  Open(server_.RawUrl());
  EveryByteValueCrossesBothWays(master_);
}

TEST_F(NetworkLine, ServerThatDiesIsAPortErrorAtOnce) {
  Open(server_.TelnetUrl());
  // The line has to be silent first: a byte already waiting would make the later SioWaitRx return
  // 1 without the loss having been noticed.
  ASSERT_EQ(SioWaitRx(0, 100000), 0);
  server_.Kill();
  const auto start = Clock::now();
  // A result of 1 means there is something to fetch, and a lost connection counts. The time check
  // below shows that the wait was cut short by the loss.
  EXPECT_EQ(SioWaitRx(0, 5000000), 1);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  int32_t got = 0;
  // SioWinError is read only after SioGetc has reported the system error, since that call is what
  // brings the loss to the caller.
  EXPECT_TRUE(Eventually([&] { return (got = SioGetc(0)) == TAMREL_ERR_SYSTEM; }, 2000));
  EXPECT_EQ(SioWinError(), ECONNRESET) << strerror(SioWinError());
  EXPECT_EQ(SioPutc(0, 'x'), TAMREL_ERR_SYSTEM);
}

TEST_F(NetworkLine, ServerWithoutTheComPortOptionIsRefused) {
  // The raw port accepts the TCP connection but does not negotiate, so the refusal comes from the
  // missing option and not from connecting. Open is not used because it demands success.
  setenv("TAMREL_COM1", ("rfc2217://127.0.0.1:" + std::to_string(server_.rawPort())).c_str(), 1);
  const auto start = Clock::now();
  EXPECT_EQ(SioReset(0, 4096, 4096), TAMREL_ERR_SYSTEM);
  EXPECT_EQ(SioWinError(), EPROTONOSUPPORT) << strerror(SioWinError());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

// Three kinds of failure: a port nobody listens on, a name under .invalid, which is reserved never
// to resolve, and URLs that are malformed. The malformed ones lack a port, lack a host, give an
// IPv6 address without brackets, or name port 99999, above the limit of 65535.
TEST_F(NetworkLine, RefusedAndUnresolvedAreTheSystemsErrors) {
  const struct {
    std::string url;
    int error;
  } cases[] = {
      {"socket://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()), ECONNREFUSED},
      {"rfc2217://no-such-host.invalid:2000", ENXIO},
      {"socket://127.0.0.1", EINVAL},
      {"socket://:2000", EINVAL},
      {"socket://::1:2000", EINVAL},
      {"rfc2217://127.0.0.1:99999", EINVAL},
  };
  for (const auto& c : cases) {
    setenv("TAMREL_COM1", c.url.c_str(), 1);
    EXPECT_EQ(SioReset(0, 4096, 4096), TAMREL_ERR_SYSTEM) << c.url;
    EXPECT_EQ(SioWinError(), c.error) << c.url << ": " << strerror(SioWinError());
    // Releases port 0 after the failed open, before the next URL is tried on it.
    SioDone(0);
  }
}

TEST_F(NetworkLine, HostNamesResolve) {
  Open("rfc2217://localhost:" + std::to_string(server_.telnetPort()));
  ASSERT_EQ(SioPuts(0, "name", 4), 4);
  EXPECT_EQ(ReadSome(master_, 4), (Bytes{'n', 'a', 'm', 'e'}));
}

// Does without the NetworkLine fixture because its SetUp starts the server on the default address,
// while this test needs it on ::1.
TEST(NetworkLineAddresses, Ipv6AddressesReach) {
  REQUIRE_SER2NET();
  testsupport::TempDir dir("ser2net6");
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  Ser2netServer server;
  std::string error;
  // A server that cannot start on ::1 is taken as a machine without IPv6 loopback, so the test is
  // skipped, not failed.
  if (!server.Start(ttyname(slave), dir.path(), &error, "::1")) {
    GTEST_SKIP() << "no IPv6 loopback here: " << error;
  }
  const std::string url = server.TelnetUrl();  // rfc2217://[::1]:PORT
  setenv("TAMREL_COM1", url.c_str(), 1);
  ASSERT_EQ(SioReset(0, 4096, 4096), 0) << url << ": " << strerror(SioWinError());
  // The literal is split because a hex escape takes in every hex digit after it: written together,
  // a and b would become part of the escape.
  ASSERT_EQ(SioPuts(0,
                    "\xff"
                    "ab",
                    3),
            3);
  EXPECT_EQ(ReadSome(master, 3), (Bytes{0xff, 'a', 'b'})) << url;
  SioDone(0);
  unsetenv("TAMREL_COM1");
  close(master);
  close(slave);
}

// ---- The program, with a peer behind the server ------------------------------------------

struct ProgramRun {
  // Stays -1 until Wait stores the child's result.
  int exitCode = -1;
  std::string err;
};

// Runs ferrow with the given words; started and waited for like any child.
class Ferrow {
 public:
  // The log goes into the child's working directory as ferrow.err, so it appears in any listing of
  // that directory. Its path is kept for Wait, which therefore needs a Start before it.
  bool Start(const std::vector<std::string>& words, const std::string& dir, std::string* error) {
    nullmodem::ChildOptions options;
    options.argv = {kFerrow};
    options.argv.insert(options.argv.end(), words.begin(), words.end());
    options.workingDirectory = dir;
    options.logPath = dir + "/ferrow.err";
    log_ = options.logPath;
    return child_.start(options, error);
  }
  ProgramRun Wait(int ms) {
    ProgramRun run;
    run.exitCode = child_.wait(ms);
    // Read after the wait, so that it holds what the program wrote up to its end.
    run.err = testsupport::readText(log_);
    return run;
  }

 private:
  nullmodem::ChildProcess child_;
  std::string log_;
};

struct TransferCase {
  const char* name;
  bool weSend;
  std::vector<std::string> ours;  // ferrow's words without the device and file
  std::vector<std::string> peer;  // the peer's command without the file
  // In a batch the sender transmits the file's name, so the receiver is not given one; otherwise
  // the receiver has to be told what to call the file.
  bool batch;
};

const TransferCase kTransfers[] = {
    {"ToRxCrc", true, {"send"}, {"rx", "-c"}, false},
    {"ToRbOneK", true, {"send", "--batch", "--1k"}, {"rb"}, true},
    {"FromSxOneK", false, {"receive"}, {"sx", "-k"}, false},
    {"FromSbStreaming", false, {"receive", "--batch", "--stream"}, {"sb"}, true},
    {"ToOurReceiverOneK",
     true,
     {"send", "--batch", "--1k"},
     {kFerrow, "receive", "--stdio", "--batch", "-q"},
     true},
    {"FromOurSenderChecksum",
     false,
     {"receive", "--checksum"},
     {kFerrow, "send", "--stdio", "-q"},
     false},
    // ZMODEM does not escape 255: over telnet every IAC in the data is doubled and undone.
    {"ToRzZmodem", true, {"send", "--zmodem"}, {"rz"}, true},
    {"FromSzZmodem", false, {"receive", "--zmodem"}, {"sz"}, true},
};

class ThroughSer2net : public ::testing::TestWithParam<std::tuple<TransferCase, bool /*rfc2217*/>> {
};

TEST_P(ThroughSer2net, FileArrivesExactly) {
  REQUIRE_SER2NET();
  const TransferCase& c = std::get<0>(GetParam());
  const bool telnet = std::get<1>(GetParam());
  testsupport::TempDir dir("ser2net-transfer");
  const std::string ours = dir.subdir("ours"), theirs = dir.subdir("theirs");
  // 20557 bytes fill neither 128-byte nor 1024-byte blocks exactly, so the last block is a partial
  // one in either size.
  const Bytes content = testsupport::randomBytes(20 * 1024 + 77, 3);
  ASSERT_TRUE(testsupport::writeFile((c.weSend ? ours : theirs) + "/data.bin", content));

  // The path is ferrow, TCP, the server, the relay's terminal, then the peer. The relay is opened
  // first because the server needs its slavePath as the device.
  nullmodem::PeerRelay peer;
  std::string error;
  ASSERT_TRUE(peer.open(&error)) << error;
  Ser2netServer server;
  ASSERT_TRUE(server.Start(peer.slavePath(), dir.path(), &error)) << error;
  nullmodem::ChildOptions peerOptions;
  peerOptions.argv = c.peer;
  // Only a peer that receives a batch goes without the name; a sending peer needs it to find the
  // file, and a single-file receiver to create it.
  if (!c.batch || !c.weSend) peerOptions.argv.push_back("data.bin");
  peerOptions.workingDirectory = theirs;
  peerOptions.logPath = dir.file("peer.log");
  ASSERT_TRUE(peer.launch(peerOptions, &error)) << error;

  std::vector<std::string> words = c.ours;
  words.insert(words.end(), {"--device", telnet ? server.TelnetUrl() : server.RawUrl()});
  // Only RFC 2217 can carry a rate to the device; a raw socket has no means for it.
  if (telnet) words.insert(words.end(), {"--baud", "115200"});
  words.push_back(c.weSend ? "data.bin" : (c.batch ? "." : "data.bin"));
  Ferrow ferrow;
  ASSERT_TRUE(ferrow.Start(words, ours, &error)) << error;
  const ProgramRun run = ferrow.Wait(60000);
  EXPECT_EQ(run.exitCode, 0) << run.err << testsupport::readText(dir.file("peer.log"));
  EXPECT_EQ(peer.wait(20000), 0) << testsupport::readText(dir.file("peer.log"));
  Bytes arrived = testsupport::readFile((c.weSend ? theirs : ours) + "/data.bin");
  // XMODEM sends no length, so the padding of the last block may stay in the file: 20557 bytes in
  // 128-byte blocks arrive as 161 blocks, 20608 bytes, and are cut back. A batch carries the
  // length, so surplus there remains a failure.
  if (!c.batch && arrived.size() > content.size()) arrived.resize(content.size());
  EXPECT_TRUE(arrived == content) << arrived.size() << " of " << content.size();
}

INSTANTIATE_TEST_SUITE_P(Peers, ThroughSer2net,
                         ::testing::Combine(::testing::ValuesIn(kTransfers), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<TransferCase, bool>>& info) {
                           // Each case runs twice, giving names such as ToRxCrcRaw and
                           // ToRxCrcRfc2217.
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "Rfc2217" : "Raw");
                         });

// The program's rate is the device's rate behind the server, for as long as it runs.
TEST(ThroughSer2netProgram, RateAskedForIsTheDevicesRate) {
  REQUIRE_SER2NET();
  testsupport::TempDir dir("ser2net-rate");
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  Ser2netServer server;
  std::string error;
  ASSERT_TRUE(server.Start(ttyname(slave), dir.path(), &error)) << error;
  Ferrow ferrow;
  ASSERT_TRUE(ferrow.Start(
      {"receive", "--device", server.TelnetUrl(), "--baud", "57600", "--timeout", "2", "out.bin"},
      dir.path(), &error))
      << error;
  // Has to be checked before Wait: the rate is looked for while the program is still in its
  // 2-second time-out.
  EXPECT_TRUE(Eventually([&] { return RateOf(master) == 57600; }));
  const ProgramRun run = ferrow.Wait(20000);
  EXPECT_EQ(run.exitCode, 1) << run.err;  // nobody sent: the receive timed out
  close(master);
  close(slave);
}

TEST(ThroughSer2netProgram, ServerDroppingTheConnectionEndsTheTransferCleanly) {
  REQUIRE_SER2NET();
  testsupport::TempDir dir("ser2net-drop");
  const std::string ours = dir.subdir("ours"), theirs = dir.subdir("theirs");
  ASSERT_TRUE(testsupport::writeFile(theirs + "/big.bin", testsupport::randomBytes(6 << 20, 9)));
  nullmodem::PeerRelay peer;
  std::string error;
  ASSERT_TRUE(peer.open(&error)) << error;
  Ser2netServer server;
  ASSERT_TRUE(server.Start(peer.slavePath(), dir.path(), &error)) << error;
  nullmodem::ChildOptions peerOptions;
  peerOptions.argv = {kFerrow, "send", "--stdio", "--batch", "--1k", "-q", "big.bin"};
  peerOptions.workingDirectory = theirs;
  peerOptions.logPath = dir.file("peer.log");
  ASSERT_TRUE(peer.launch(peerOptions, &error)) << error;
  Ferrow ferrow;
  ASSERT_TRUE(
      ferrow.Start({"receive", "--batch", "--device", server.TelnetUrl(), "."}, ours, &error))
      << error;
  // The file has 6291456 bytes, so at 204800 forwarded bytes the transfer is well under way but
  // only about 3% done when the server is killed.
  ASSERT_TRUE(Eventually([&] { return peer.forwarded(0) > 200 * 1024; }, 20000));
  server.Kill();
  const auto killed = Clock::now();
  const ProgramRun run = ferrow.Wait(20000);
  EXPECT_LT(Clock::now() - killed, std::chrono::seconds(5));
  // A lost line exits with 4, unlike the 1 of a receive that merely timed out in the test above.
  EXPECT_EQ(run.exitCode, 4) << run.err;
  EXPECT_NE(run.err.find("Connection reset by peer"), std::string::npos) << run.err;
  // A failed file is not left under its name, nor anything else.
  EXPECT_EQ(testsupport::listDirectory(ours), std::vector<std::string>{"ferrow.err"});
  // The sending peer has lost its receiver and its exit is not checked, so it is stopped
  // explicitly.
  peer.stop();
}

TEST(ThroughSer2netProgram, BadNetworkPortsExitFourWithAClearError) {
  REQUIRE_SER2NET();
  testsupport::TempDir dir("ser2net-bad");
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  Ser2netServer server;
  std::string error;
  ASSERT_TRUE(server.Start(ttyname(slave), dir.path(), &error)) << error;
  const std::string closed = std::to_string(testsupport::FreeLoopbackPort());
  // Port 0 counts as no port, and the colons inside [::1] must not be mistaken for the one before
  // a port.
  const struct {
    std::string device;
    const char* says;
  } cases[] = {
      {"tcp://127.0.0.1:2000", "unknown scheme 'tcp://'"},
      {"socket://127.0.0.1", "needs a port number"},
      {"rfc2217://[::1]", "needs a port number"},
      {"rfc2217://localhost:0", "needs a port number"},
      {"socket://no-such-host.invalid:2000", "cannot find the host 'no-such-host.invalid'"},
      {"socket://127.0.0.1:" + closed, "Connection refused"},
      {"rfc2217://127.0.0.1:" + std::to_string(server.rawPort()), "not speak RFC 2217"},
  };
  for (const auto& c : cases) {
    Ferrow ferrow;
    ASSERT_TRUE(ferrow.Start({"send", "--device", c.device, "ser2net.yaml"}, dir.path(), &error));
    const ProgramRun run = ferrow.Wait(20000);
    EXPECT_EQ(run.exitCode, 4) << c.device << ": " << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << c.device << ": " << run.err;
    // One newline means one line of error and no usage text after it. The seven rounds share a log
    // path, so this also needs each start to begin with an empty log.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  close(master);
  close(slave);
}

}  // namespace
