// The serial library's DLLs under Wine, on COM1 mapped to one end of a pseudo-terminal
// null-modem; the test holds the other end and checks what crossed the real device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "nullmodem/null_modem.h"
#include "wine_run.h"

namespace wintest {
namespace {

std::string ReadExactly(int fd, size_t count, int timeoutMs) {
  std::string bytes;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (bytes.size() < count && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char chunk[512];
    ssize_t n = read(fd, chunk, std::min(sizeof chunk, count - bytes.size()));
    if (n > 0) bytes.append(chunk, static_cast<size_t>(n));
  }
  return bytes;
}

void WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    ASSERT_GT(n, 0);
    done += static_cast<size_t>(n);
  }
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

class WineSerial : public testing::TestWithParam<const char*> {};

// COM1 on a pseudo-terminal: the defaults reach the device; all 256 byte values cross in
// both directions; push-back and drain behave as the library promises.
TEST_P(WineSerial, DefaultsBytesBothWaysPushBackAndDrain) {
  nullmodem::NullModem cable;
  std::string error;
  ASSERT_TRUE(cable.start(&error)) << error;
  MapComPort(1, cable.slavePath(0));
  int far = open(cable.slavePath(1).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(far, 0);

  WineProgram program({{"serial", GetParam(), "0"}});
  ASSERT_TRUE(program.started()) << program.startError();

  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(Hex(ReadExactly(far, 256, 20000)), Hex(all));

  // The program has opened and set up the port before it sent anything.
  int near = open(cable.slavePath(0).c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(near, 0);
  termios line{};
  ASSERT_EQ(tcgetattr(near, &line), 0);
  close(near);
  EXPECT_EQ(cfgetospeed(&line), B19200);
  EXPECT_EQ(cfgetispeed(&line), B19200);
  EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(line.c_iflag & (IXON | IXOFF), 0u);

  std::string answer(all.rbegin(), all.rend());
  WriteAll(far, answer);
  EXPECT_EQ(ReadExactly(far, 1, 20000), "Q");  // SioPutc(port, 'Q' + 256): the low 8 bits
  WriteAll(far, "xyz");

  Report r = program.wait();
  close(far);
  ASSERT_EQ(r.exitCode, 0) << r.text;
  EXPECT_EQ(r.number("reset"), 0) << r.text;
  EXPECT_EQ(r.number("getc_idle"), -100);
  EXPECT_EQ(r.number("waitrx_idle"), 0);  // nothing came in 60 ms
  EXPECT_GE(r.number("waitrx_idle_ms"), 50);
  EXPECT_EQ(r.number("waitrx_waiting"), 1);  // bytes waiting: at once, not after 5 s
  EXPECT_LT(r.number("waitrx_waiting_ms"), 1000);
  EXPECT_EQ(r.number("gets_idle"), 0);
  EXPECT_EQ(r.number("puts"), 256);
  EXPECT_EQ(r.value("received"), Hex(answer));
  EXPECT_EQ(r.number("ungetc"), 0);
  EXPECT_EQ(r.number("getc_pushed"), 200);
  EXPECT_EQ(r.number("getc_pushed_low8"), 65);
  EXPECT_EQ(r.number("getc_second_push"), 2);
  EXPECT_EQ(r.number("getc_after_push"), -100);
  EXPECT_EQ(r.number("getc_zero_push"), -100);
  EXPECT_EQ(r.number("putc"), 0);
  EXPECT_EQ(r.number("rxque"), 3);  // the pushed-back byte is not counted
  EXPECT_EQ(r.number("gets_pushed"), 1);
  EXPECT_EQ(r.number("gets_pushed_byte"), 65);
  EXPECT_EQ(r.number("rxclear"), 0);
  EXPECT_EQ(r.number("getc_after_clear"), -100);
  EXPECT_EQ(r.number("rxque_after_clear"), 0);
  EXPECT_EQ(r.number("done"), 1);
  EXPECT_EQ(r.number("getc_after_done"), -3);
}

// A COM port that Wine maps to nothing cannot be opened: the system's "file not found".
TEST_P(WineSerial, UnmappedPortGivesSystemErrorTwo) {
  ASSERT_FALSE(
      std::filesystem::exists(std::filesystem::symlink_status(Prefix() + "/dosdevices/com9")))
      << "Wine mapped COM9 to a device of this machine";
  Report r = RunWine({{"unmapped", GetParam(), "8"}});
  ASSERT_EQ(r.exitCode, 0) << r.text;
  EXPECT_EQ(r.number("reset"), -103) << r.text;
  EXPECT_EQ(r.number("win_error"), 2);
  EXPECT_EQ(r.number("getc"), -3);  // the port stays closed
  EXPECT_EQ(r.number("done"), -3);
}

INSTANTIATE_TEST_SUITE_P(Dlls, WineSerial, testing::Values("tamrel32.dll", "tamrel16.dll"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace wintest
