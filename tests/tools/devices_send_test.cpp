// "ferrow send" to several devices at once from one process: eight null-modems, one of them
// cut mid-transfer and one played by a boot loader, and every protocol to two devices.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>

#include "nullmodem/cable_arguments.h"
#include "nullmodem/null_modem.h"
#include "nullmodem/peer_relay.h"
#include "program_run.h"

namespace tools_test {
namespace {

const std::string kFerrow = FERROW_PROGRAM;
constexpr unsigned char kSoh = 1, kStx = 2, kEot = 4, kAck = 6, kNak = 0x15, kCan = 0x18;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

uint16_t Crc16(const unsigned char* data, std::size_t size) {
  uint16_t crc = 0;
  for (std::size_t i = 0; i < size; ++i) {
    crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

// A boot loader's XMODEM receive on the far end of a line, as such loaders behave: a banner
// after its reset (with a 'C' among its words), a slow start, then 'C' again and again (twice
// at first) until a packet comes; it refuses the first packet once, and takes the rest.
class BootLoader {
 public:
  explicit BootLoader(std::string device) : device_(std::move(device)) {}
  ~BootLoader() {
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  bool Open() {
    fd_ = open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return false;
    termios raw{};
    tcgetattr(fd_, &raw);
    cfmakeraw(&raw);
    return tcsetattr(fd_, TCSANOW, &raw) == 0;
  }
  void Start() {
    thread_ = std::thread([this] { ok_ = Run(); });
  }
  // Once it has ended: whether the transfer went by the protocol, and what it took.
  bool Finish() {
    thread_.join();
    return ok_;
  }
  const std::string& image() const { return image_; }
  int refused() const { return refused_; }

 private:
  void Put(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
      if (n > 0) done += static_cast<std::size_t>(n);
      if (n < 0) poll(nullptr, 0, 1);
    }
  }
  // The next byte within ms, or -1.
  int Get(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return -1;
    unsigned char byte;
    return read(fd_, &byte, 1) == 1 ? byte : -1;
  }
  bool Run() {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Put("\r\nBoot loader 2.1 (C) Board Works\r\nFlash 512 KiB, CRC ok\r\nSend the image now\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    int first = -1;
    for (int tries = 0; tries < 40 && first < 0; ++tries) {
      Put(tries == 0 ? "CC" : "C");
      first = Get(300);
      if (first == 'C' || (first >= 0 && first != kSoh && first != kStx)) first = -1;
    }
    unsigned expected = 1;
    for (int header = first; header >= 0; header = Get(5000)) {
      if (header == kEot) {
        Put(std::string(1, static_cast<char>(kAck)));
        return true;
      }
      if (header != kSoh && header != kStx) return false;
      const std::size_t size = header == kStx ? 1024 : 128;
      unsigned char packet[2 + 1024 + 2];
      for (std::size_t k = 0; k < size + 4; ++k) {
        const int byte = Get(1000);
        if (byte < 0) return false;
        packet[k] = static_cast<unsigned char>(byte);
      }
      const uint16_t crc = static_cast<uint16_t>(packet[size + 2] << 8 | packet[size + 3]);
      const bool intact =
          packet[0] == static_cast<unsigned char>(~packet[1]) && Crc16(packet + 2, size) == crc;
      if (!intact || (expected == 1 && refused_ == 0)) {
        ++refused_;
        Put(std::string(1, static_cast<char>(kNak)));
        continue;
      }
      if (packet[0] == static_cast<unsigned char>(expected)) {
        image_.append(reinterpret_cast<char*>(packet + 2), size);
        ++expected;
      } else if (packet[0] != static_cast<unsigned char>(expected - 1)) {
        Put(std::string(2, static_cast<char>(kCan)));
        return false;
      }
      Put(std::string(1, static_cast<char>(kAck)));
    }
    return false;
  }

  std::string device_;
  int fd_ = -1;
  std::thread thread_;
  bool ok_ = false;
  std::string image_;
  int refused_ = 0;
};

// Eight devices from one process: six ferrow receivers, one whose cable is cut when a quarter
// of the file has crossed it, and a boot loader. The seven finish exact; the summary names all
// eight; the exit code is the cut line's.
TEST(DevicesSend, EightDevicesOneCutOneBootLoader) {
  constexpr int kDevices = 8, kCut = 3, kLoader = 6;
  constexpr std::size_t kSize = 32 * 1024;  // whole 1 KiB packets: no padding
  const std::string dir = FreshDirectory("devices");
  const std::string content = TestBytes(kSize, 19);
  WriteFile(dir + "/fw.bin", content);
  std::unique_ptr<nullmodem::NullModem> cables[kDevices];
  std::vector<std::unique_ptr<Program>> receivers(kDevices);
  std::vector<std::string> targets(kDevices), devices(kDevices);
  BootLoader* loader = nullptr;
  std::unique_ptr<BootLoader> loaderOwner;
  std::vector<std::string> sendArgs = {kFerrow, "send", "--1k"};
  for (int i = 0; i < kDevices; ++i) {
    cables[i] = std::make_unique<nullmodem::NullModem>();
    nullmodem::CableOptions line;
    // The cut line is paced, so that it is still mid-transfer when the cut comes.
    if (i == kCut) line.direction[0].bitsPerSecond = line.direction[1].bitsPerSecond = 115200;
    std::string error;
    ASSERT_TRUE(cables[i]->start(line, &error)) << error;
    devices[i] = cables[i]->slavePath(0);  // the path goes when the cable is cut
    sendArgs.push_back("--device");
    sendArgs.push_back(devices[i]);
    if (i == kLoader) {
      loaderOwner = std::make_unique<BootLoader>(cables[i]->slavePath(1));
      loader = loaderOwner.get();
      ASSERT_TRUE(loader->Open());
      continue;
    }
    targets[i] = FreshDirectory("target") + "/fw.bin";
    receivers[i] = std::make_unique<Program>(std::vector<std::string>{
        kFerrow, "receive", "--device", cables[i]->slavePath(1), "--timeout", "20", targets[i]});
    ASSERT_TRUE(receivers[i]->Start(&error)) << error;
  }
  sendArgs.push_back(dir + "/fw.bin");
  Program sender(sendArgs);
  std::string error;
  ASSERT_TRUE(sender.Start(&error)) << error;
  loader->Start();

  // No transfer changes a process's current directory: each session opens its files relative
  // to a directory of its own (the sender's, the receivers' private ones).
  char here[4096] = {};
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  auto cwdOf = [](int pid) {
    char link[4096] = {};
    const ssize_t n =
        readlink(("/proc/" + std::to_string(pid) + "/cwd").c_str(), link, sizeof link - 1);
    return n > 0 ? std::string(link, static_cast<std::size_t>(n)) : std::string();
  };
  std::set<std::string> seen;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (cables[kCut]->forwarded(0) < kSize / 4 && std::chrono::steady_clock::now() < limit) {
    for (int pid : {sender.pid(), receivers[kCut]->pid()}) {
      const std::string cwd = cwdOf(pid);
      if (!cwd.empty()) seen.insert(cwd);  // empty once it has ended
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(seen, std::set<std::string>{here});
  ASSERT_LT(cables[kCut]->forwarded(0), kSize);  // mid-transfer
  cables[kCut]->stop();

  ProgramResult sent = sender.Wait(60000);
  EXPECT_EQ(sent.exitCode, 4) << sent.out << sent.err;  // the cut line: a port failure
  for (int i = 0; i < kDevices; ++i) {
    SCOPED_TRACE(i);
    if (i == kLoader) {
      EXPECT_TRUE(loader->Finish());
      EXPECT_EQ(loader->image(), content);
      EXPECT_EQ(loader->refused(), 1);
      continue;
    }
    ProgramResult received = receivers[i]->Wait(30000);
    if (i == kCut) {
      EXPECT_NE(received.exitCode, 0);
      continue;
    }
    EXPECT_EQ(received.exitCode, 0) << received.err;
    EXPECT_EQ(ReadFile(targets[i]), content);
  }
  // The summary: a line for each device, then the count.
  for (int i = 0; i < kDevices; ++i) {
    if (i == kCut) continue;
    EXPECT_TRUE(
        Contains(sent.out, "ferrow: " + devices[i] + ": sent " + dir + "/fw.bin (32768 bytes) in "))
        << i << "\n"
        << sent.out;
  }
  EXPECT_TRUE(Contains(sent.err, "ferrow: " + devices[kCut] + ": send failed: ")) << sent.err;
  EXPECT_TRUE(Contains(sent.err, "ferrow: sent to 7 of 8 devices in ")) << sent.err;
  // Piped, a line for each device and change of state.
  EXPECT_TRUE(Contains(sent.err, "ferrow: " + devices[kLoader] + ": waiting for the receiver\n"))
      << sent.err;
  EXPECT_TRUE(Contains(sent.err, "ferrow: " + devices[0] + ": sending fw.bin\n")) << sent.err;
  EXPECT_TRUE(Contains(sent.err, "ferrow: " + devices[0] + ": done, 32.0 KiB in ")) << sent.err;
}

// Every protocol of the send, to two devices at once from files in two directories; a third
// device that cannot be opened fails alone. --machine: state and result lines per device.
TEST(DevicesSend, EveryProtocolToTwoDevicesAndOneThatCannotOpen) {
  struct Case {
    const char* name;
    std::vector<std::string> send, receive;
    bool batch;
  } cases[] = {
      {"XMODEM", {}, {"--crc"}, false},
      {"XMODEM-1K", {"--1k"}, {}, false},
      {"YMODEM", {"--batch", "--1k"}, {"--batch"}, true},
      {"YMODEM-G", {"--batch", "--1k"}, {"--batch", "--stream"}, true},
      {"ZMODEM", {"--zmodem"}, {"--zmodem"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string a = FreshDirectory("a"), b = FreshDirectory("b");
    const std::string first = TestBytes(5000, 3), second = TestBytes(1024, 4);
    WriteFile(a + "/one.bin", first);
    WriteFile(b + "/two.bin", second);
    nullmodem::NullModem cables[2];
    std::vector<std::string> targets;
    std::vector<std::unique_ptr<Program>> receivers;
    std::vector<std::string> sendArgs = {kFerrow, "send", "--machine"};
    sendArgs.insert(sendArgs.end(), c.send.begin(), c.send.end());
    for (auto& cable : cables) {
      std::string error;
      ASSERT_TRUE(cable.start(&error)) << error;
      targets.push_back(FreshDirectory("to"));
      std::vector<std::string> args = {kFerrow,     "receive", "--device", cable.slavePath(1),
                                       "--timeout", "20"};
      args.insert(args.end(), c.receive.begin(), c.receive.end());
      args.push_back(c.batch ? targets.back() : targets.back() + "/one.bin");
      receivers.push_back(std::make_unique<Program>(args));
      ASSERT_TRUE(receivers.back()->Start(&error)) << error;
      sendArgs.push_back("-d");
      sendArgs.push_back(cable.slavePath(0));
    }
    const std::string missing = FreshDirectory("gone") + "/ttyNONE";
    sendArgs.insert(sendArgs.end(), {"-d", missing, a + "/one.bin"});
    if (c.batch) sendArgs.push_back(b + "/two.bin");
    ProgramResult sent = RunProgram(sendArgs, {}, "", 60000);
    EXPECT_EQ(sent.exitCode, 4) << sent.out << sent.err;  // the one that cannot open
    for (std::size_t i = 0; i < 2; ++i) {
      ProgramResult received = receivers[i]->Wait(30000);
      EXPECT_EQ(received.exitCode, 0) << received.err;
      // XMODEM pads the file to whole packets.
      const std::string got = ReadFile(targets[i] + "/one.bin");
      EXPECT_EQ(got.substr(0, first.size()), first);
      if (c.batch) {
        EXPECT_EQ(ReadFile(targets[i] + "/two.bin"), second);
      }
      EXPECT_TRUE(Contains(sent.out, "state " + cables[i].slavePath(0) + " done\nresult " +
                                         cables[i].slavePath(0) + " 0 0 \n"))
          << sent.out;
    }
    EXPECT_TRUE(Contains(sent.out, "state " + missing + " failed\nresult " + missing + " 4 "))
        << sent.out;
    EXPECT_TRUE(Contains(sent.out, "summary 4 2 1\n")) << sent.out;
    EXPECT_FALSE(Contains(sent.out, " sending \n")) << sent.out;  // a file is always named
  }
}

// Two rx receivers; the answer to the first one's EOT is lost, and rx, which leaves once it
// has answered, has the whole file. That device fails (-307), and as the single-device send
// does, the summary says that every packet was acknowledged, of that device only.
TEST(DevicesSend, AnUnansweredEndIsNamedForItsDevice) {
  const std::string dir = FreshDirectory("devices-end");
  const std::string content = TestBytes(5 * 1024, 21);  // five 1 KiB packets, then the EOT
  WriteFile(dir + "/fw.bin", content);
  nullmodem::PeerRelay peers[2];
  std::vector<std::string> targets;
  std::vector<std::string> sendArgs = {kFerrow, "send", "--1k"};
  for (int i = 0; i < 2; ++i) {
    nullmodem::CableOptions options;
    if (i == 0) {
      nullmodem::ByteRule rule;
      int direction = -1;
      ASSERT_TRUE(nullmodem::parseByteRule("0:06#6:drop", &direction, &rule));  // the EOT's ACK
      options.direction[0].rules.push_back(rule);
    }
    std::string error;
    ASSERT_TRUE(peers[i].open(options, &error)) << error;
    targets.push_back(FreshDirectory("rx"));
    nullmodem::ChildOptions rx;
    rx.argv = {"rx", "-c", "fw.bin"};
    rx.workingDirectory = targets.back();
    rx.logPath = targets.back() + "/../rx" + std::to_string(i) + ".log";
    ASSERT_TRUE(peers[i].launch(rx, &error)) << error;
    sendArgs.push_back("--device");
    sendArgs.push_back(peers[i].slavePath());
  }
  sendArgs.push_back(dir + "/fw.bin");
  ProgramResult sent = RunProgram(sendArgs, {}, "", 60000);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(peers[i].wait(20000), 0) << i;
    EXPECT_TRUE(ReadFile(targets[i] + "/fw.bin") == content) << i;
  }
  EXPECT_EQ(peers[0].faults(0).dropped, 1u);
  EXPECT_EQ(sent.exitCode, 1) << sent.err;
  const std::string first = peers[0].slavePath(), second = peers[1].slavePath();
  EXPECT_TRUE(Contains(sent.err, "ferrow: " + first +
                                     ": send failed: EOT character not ACKed (error -307)\n"
                                     "ferrow: " +
                                     first +
                                     ": every packet was acknowledged, but nothing answered the "
                                     "end of the file"))
      << sent.err;
  EXPECT_EQ(sent.err.find("every packet was acknowledged"),
            sent.err.rfind("every packet was acknowledged"))
      << "said once";
  EXPECT_TRUE(Contains(sent.out, "ferrow: " + second + ": sent " + dir + "/fw.bin (5120 bytes)"))
      << sent.out;
  EXPECT_TRUE(Contains(sent.err, "ferrow: sent to 1 of 2 devices in ")) << sent.err;
}

}  // namespace
}  // namespace tools_test
