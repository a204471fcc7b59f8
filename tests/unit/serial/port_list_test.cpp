// SioListPorts: the listing's text format, the buffer size rules and the failure path, over
// a fake list of ports.
#include <cstring>
#include <string>

#include "fake_port_list.h"
#include "serial_test.h"

namespace {

using tamrel::ports::CompareNames;
using tamrel::ports::PortInfo;

// The strings are copied with strcpy into the arrays of PortInfo, so each one must fit its field
// together with its NUL.
PortInfo Port(const char* device, const char* portName, const char* bus, const char* vendor = "",
              const char* productId = "", const char* manufacturer = "", const char* product = "",
              const char* serial = "") {
  PortInfo port = {};
  std::strcpy(port.device, device);
  std::strcpy(port.portName, portName);
  std::strcpy(port.bus, bus);
  std::strcpy(port.vendorId, vendor);
  std::strcpy(port.productId, productId);
  std::strcpy(port.manufacturer, manufacturer);
  std::strcpy(port.product, product);
  std::strcpy(port.serialNumber, serial);
  return port;
}

class PortListing : public testing::Test {
 protected:
  // The list is a global of the fake, so it is emptied before and after each test; a leftover
  // failWith or port would change the next result.
  void SetUp() override {
    tamrel::ResetLibraryState();
    fake::portList = {};
  }
  void TearDown() override { fake::portList = {}; }
};

TEST_F(PortListing, OneTabSeparatedLinePerPortWithEightFields) {
  // Empty fields keep their tabs, so a field's position never shifts: the first line has seven
  // tabs although only three fields are filled.
  fake::portList.ports = {
      Port("/dev/ttyS0", "COM1", "pnp"),
      Port("/dev/ttyUSB0", "", "usb", "0403", "6001", "FTDI", "FT232R USB UART", "A9X1"),
  };
  char buffer[256];
  // The result counts ports, not characters.
  EXPECT_EQ(SioListPorts(buffer, sizeof buffer), 2);
  EXPECT_STREQ(buffer,
               "/dev/ttyS0\tCOM1\tpnp\t\t\t\t\t\n"
               "/dev/ttyUSB0\t\tusb\t0403\t6001\tFTDI\tFT232R USB UART\tA9X1\n");
}

TEST_F(PortListing, NoPortsIsAnEmptyText) {
  // Old text in the buffer proves that the terminating NUL is written even when there is nothing
  // to list.
  char buffer[4] = "xyz";
  EXPECT_EQ(SioListPorts(buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
}

TEST_F(PortListing, ControlCharactersInsideAFieldBecomeSpaces) {
  // A tab or newline left inside a field would split it or its line, so each such character, 0x7f
  // included, turns into one space.
  fake::portList.ports = {
      Port("/dev/ttyACM0", "", "usb", "2341", "0043", "Ard\tuino", "Uno\nR3", "x\x7fy")};
  char buffer[128];
  ASSERT_EQ(SioListPorts(buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "/dev/ttyACM0\t\tusb\t2341\t0043\tArd uino\tUno R3\tx y\n");
}

// The whole text and its NUL fit, or nothing is delivered; nothing is written past size.
TEST_F(PortListing, BufferSizesAroundTheExactFit) {
  fake::portList.ports = {Port("/dev/ttyS0", "COM1", "pnp")};
  const std::string expected = "/dev/ttyS0\tCOM1\tpnp\t\t\t\t\t\n";
  struct Case {
    int32_t size;
    int32_t result;
  };
  // The line is 25 characters long, so 26 bytes are enough and 25 leave no room for the NUL. A
  // size of 1 holds just the empty string that a failure leaves behind.
  const Case cases[] = {{static_cast<int32_t>(expected.size()) + 1, 1},
                        {static_cast<int32_t>(expected.size()), TAMREL_ERR_RANGE},
                        {1, TAMREL_ERR_RANGE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    char buffer[64];
    // The filler makes a write beyond the size visible. The buffer is larger than the biggest
    // case, so the check at buffer[c.size] stays inside it.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(SioListPorts(buffer, c.size), c.result);
    EXPECT_STREQ(buffer, c.result >= 0 ? expected.c_str() : "");
    EXPECT_EQ(buffer[c.size], '#') << "wrote past the size";
  }
}

TEST_F(PortListing, StopsAskingForPortsOnceTheBufferIsFull) {
  for (int i = 0; i < 10; ++i) fake::portList.ports.push_back(Port("/dev/ttyS0", "COM1", "pnp"));
  // The first line takes 25 of the 40 bytes and the second no longer fits, so the walk ends after
  // 2 of the 10 ports.
  char buffer[40];
  EXPECT_EQ(SioListPorts(buffer, sizeof buffer), TAMREL_ERR_RANGE);
  EXPECT_EQ(fake::portList.visited, 2);
}

TEST_F(PortListing, NoBufferOrNoSizeIsARangeError) {
  char buffer[8];
  EXPECT_EQ(SioListPorts(nullptr, 100), TAMREL_ERR_RANGE);
  EXPECT_EQ(SioListPorts(buffer, 0), TAMREL_ERR_RANGE);
  EXPECT_EQ(SioListPorts(buffer, -5), TAMREL_ERR_RANGE);
}

TEST_F(PortListing, AnUnreadableListIsASystemErrorWithItsCode) {
  fake::portList.failWith = 13;
  // The earlier text must give way to an empty string, so a caller who ignores the result does not
  // read a stale listing.
  char buffer[16] = "old";
  EXPECT_EQ(SioListPorts(buffer, sizeof buffer), TAMREL_ERR_SYSTEM);
  EXPECT_EQ(SioWinError(), 13);
  EXPECT_STREQ(buffer, "");
}

TEST(PortNames, DigitRunsCompareAsNumbers) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // Digit runs compare by value, so 2 sorts before 10 and 01 equals 1. Other characters compare
  // one by one, which puts ttyACM0 before ttyS0, and a name that is a prefix of another comes
  // first.
  const Case cases[] = {
      {"ttyS2", "ttyS10", -1}, {"ttyS10", "ttyS2", 1},    {"ttyS1", "ttyS1", 0},
      {"COM9", "COM10", -1},   {"ttyACM0", "ttyS0", -1},  {"ttyS", "ttyS0", -1},
      {"ttyS01", "ttyS1", 0},  {"ttyUSB1", "ttyUSB0", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    const int order = CompareNames(c.a, c.b);
    // Only the sign of the result counts, so it is reduced to -1, 0 or 1 before the comparison.
    EXPECT_EQ(order < 0 ? -1 : order > 0 ? 1 : 0, c.order);
  }
}

}  // namespace
