// A driver on its own record and test host, acquired for port 0.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver.h"
#include "test_host.h"

namespace ferrow_test {

struct DriverUnderTest {
  explicit DriverUnderTest(std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>())
      : host(std::move(clock)), driver(data, host) {}

  // Every line waiting in the ring, oldest first; reading empties the ring.
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    char buffer[ferrow::kMessageSize];
    while (driver.GetMessage(buffer, sizeof buffer) == 1) lines.emplace_back(buffer);
    return lines;
  }
  // Calls tqDriver until it returns 0 or calls run out; returns the calls made.
  int RunToEnd(int maxCalls = 100000) {
    int calls = 0;
    while (calls < maxCalls) {
      ++calls;
      if (driver.RunSteps(port) != 1) break;
    }
    return calls;
  }
  int32_t Parameter(int selector) {
    return driver.GetParameter(port, static_cast<ferrow::Int>(selector));
  }

  ferrow::DriverData data;
  TestHost host;
  ferrow::Driver driver;
  ferrow::Int port = 0;
};

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(d.driver.Acquire(0), 0); }
  DriverUnderTest d;
};

}  // namespace ferrow_test
