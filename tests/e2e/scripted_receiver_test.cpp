// Our sender in its own process against a receiver that the test plays itself on the far
// end of the null-modem, byte by byte, for exchanges no real peer at hand produces.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "device_io.h"
#include "nullmodem/null_modem.h"
#include "test_files.h"
#include "xfer_process.h"

namespace {

using testsupport::Bytes;

constexpr unsigned char kSoh = 1, kEot = 4, kAck = 6;

uint16_t Crc16(const Bytes& data) {
  uint16_t crc = 0;
  for (unsigned char byte : data) {
    crc = static_cast<uint16_t>(crc ^ (byte << 8));
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

// A 128-byte packet in CRC mode as it travels.
Bytes Frame(int number, Bytes data) {
  data.resize(128, 26);
  Bytes frame;
  frame.reserve(3 + data.size() + 2);
  frame.push_back(kSoh);
  frame.push_back(static_cast<unsigned char>(number));
  frame.push_back(static_cast<unsigned char>(255 - number));
  for (unsigned char byte : data) frame.push_back(byte);
  uint16_t crc = Crc16(data);
  frame.push_back(static_cast<unsigned char>(crc >> 8));
  frame.push_back(static_cast<unsigned char>(crc & 0xFF));
  return frame;
}

// Name, NUL, the size and the file's date and mode in octal, NUL fill.
Bytes Header(const std::string& name, std::size_t size, const std::string& path) {
  Bytes data(name.begin(), name.end());
  data.push_back(0);
  struct stat info;
  EXPECT_EQ(stat(path.c_str(), &info), 0);
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, "%zu %llo %o", size,
                static_cast<unsigned long long>(info.st_mtime),
                static_cast<unsigned>(info.st_mode));
  const std::string digits = numbers;
  data.insert(data.end(), digits.begin(), digits.end());
  data.resize(128, 0);
  return data;
}

// A boot loader's YMODEM receive answers the last EOT with two ACKs and then asks for the
// next header with 'C': the sender passes over the second ACK and ends the batch.
TEST(ScriptedReceiver, RepeatedAckAfterTheLastEotEndsTheBatch) {
  testsupport::TempDir dir("bootloader");
  const Bytes image = testsupport::randomBytes(300, 7);
  ASSERT_TRUE(testsupport::writeFile(dir.subdir("source") + "/image.bin", image));
  nullmodem::NullModem cable;
  std::string error;
  ASSERT_TRUE(cable.start(&error)) << error;
  testsupport::XferProcess sender;
  testsupport::XferOptions options{cable.slavePath(0),
                                   {"send", "--batch", "image.bin"},
                                   dir.subdir("source"),
                                   dir.file("sender.log"),
                                   60};
  ASSERT_TRUE(sender.start(XFER_PATH, options, &error)) << error;
  const int line = testsupport::openDevice(cable.slavePath(1));
  ASSERT_GE(line, 0);

  struct Turn {
    Bytes reply;   // what the receiver sends
    Bytes expect;  // and the sender's answer to it, byte for byte
  };
  const std::vector<Turn> turns = {
      {{'C'}, Frame(0, Header("image.bin", 300, dir.subdir("source") + "/image.bin"))},
      {{kAck, 'C'}, Frame(1, Bytes(image.begin(), image.begin() + 128))},
      {{kAck}, Frame(2, Bytes(image.begin() + 128, image.begin() + 256))},
      {{kAck}, Frame(3, Bytes(image.begin() + 256, image.end()))},
      {{kAck}, {kEot}},
      {{kAck, kAck, 'C'}, Frame(0, Bytes(128, 0))},
  };
  for (std::size_t i = 0; i < turns.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(testsupport::writeAll(line, turns[i].reply));
    EXPECT_EQ(testsupport::readUpTo(line, turns[i].expect.size()), turns[i].expect);
  }
  ASSERT_TRUE(testsupport::writeAll(line, {kAck}));
  EXPECT_EQ(sender.wait(), 0) << sender.log();
  EXPECT_EQ(sender.results(), std::vector<int>{0}) << sender.log();
  EXPECT_TRUE(testsupport::readUpTo(line, 1, 300).empty());  // no CAN, nothing more
  close(line);
}

}  // namespace
