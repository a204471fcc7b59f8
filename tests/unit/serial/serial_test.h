// The fixture every serial unit test starts from: a freshly loaded library and a fake device.
#ifndef TAMREL_TESTS_UNIT_SERIAL_SERIAL_TEST_H
#define TAMREL_TESTS_UNIT_SERIAL_SERIAL_TEST_H

#include <gtest/gtest.h>

#include "fake_comm.h"
#include "port_table.h"
#include "tamrel32.h"

class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tamrel::ResetLibraryState();
    fake::Reset();
  }

  // Opens the port on the fake and forgets the opening calls.
  void Open(int32_t port = 0, int32_t inQueue = 1024, int32_t outQueue = 1024) {
    ASSERT_EQ(SioReset(port, inQueue, outQueue), 0);
    fake::ClearLog();
  }

  // Makes LastSystemError hold code, through a failed open of the otherwise unused COM9.
  void StoreSystemError(uint32_t code) {
    fake::FailCall(fake::Op::CreateFileA, code, 1);
    ASSERT_EQ(SioReset(8, 16, 16), -103);
    ASSERT_EQ(SioWinError(), static_cast<int32_t>(code));
    fake::ClearLog();
  }

  static std::vector<uint32_t> EscapesMade() {
    std::vector<uint32_t> functions;
    for (const fake::Call& call : fake::CallsOf(fake::Op::EscapeCommFunction)) {
      functions.push_back(call.args.at(0));
    }
    return functions;
  }

  // The block passed to the last SetCommState.
  static fake::Dcb LastAppliedBlock() {
    const auto applied = fake::CallsOf(fake::Op::SetCommState);
    EXPECT_FALSE(applied.empty());
    return applied.empty() ? fake::Dcb{} : applied.back().block;
  }
};

#endif  // TAMREL_TESTS_UNIT_SERIAL_SERIAL_TEST_H
