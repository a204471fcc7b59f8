// tamrel32 and tamrel16 loaded into one process: each keeps its own ports, and each one's
// internal calls stay inside it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "pseudo_terminal.h"

namespace {

using PortCall = int32_t (*)(int32_t);
using ByteCall = int32_t (*)(int32_t, int32_t);
using ResetCall = int32_t (*)(int32_t, int32_t, int32_t);

struct Library {
  // RTLD_GLOBAL puts both libraries' equally named Sio functions into one lookup scope, the
  // setting in which one library's internal call could land in the other. A failed load returns
  // early and leaves the function pointers null, which ok() reports.
  explicit Library(const char* path) : handle(dlopen(path, RTLD_NOW | RTLD_GLOBAL)) {
    if (handle == nullptr) return;
    reset = reinterpret_cast<ResetCall>(dlsym(handle, "SioReset"));
    done = reinterpret_cast<PortCall>(dlsym(handle, "SioDone"));
    getc = reinterpret_cast<PortCall>(dlsym(handle, "SioGetc"));
    rxClear = reinterpret_cast<PortCall>(dlsym(handle, "SioRxClear"));
    rxQue = reinterpret_cast<PortCall>(dlsym(handle, "SioRxQue"));
    unGetc = reinterpret_cast<ByteCall>(dlsym(handle, "SioUnGetc"));
  }
  ~Library() {
    if (handle) dlclose(handle);
  }
  bool ok() const { return handle && reset && done && getc && rxClear && rxQue && unGetc; }

  void* handle;
  ResetCall reset = nullptr;
  PortCall done = nullptr, getc = nullptr, rxClear = nullptr, rxQue = nullptr;
  ByteCall unGetc = nullptr;
};

TEST(TwoLibraries, KeepTheirOwnPortsAndBindTheirOwnCalls) {
  Library lib32(TAMREL32_PATH);
  Library lib16(TAMREL16_PATH);
  ASSERT_TRUE(lib32.ok()) << dlerror();
  ASSERT_TRUE(lib16.ok()) << dlerror();
  // Equal addresses would mean both handles lead to the same code, and the checks below would
  // prove nothing.
  ASSERT_NE(lib32.reset, lib16.reset);

  PseudoTerminal line32, line16;
  ASSERT_TRUE(line32.ok() && line16.ok());
  line32.MapAs(1);
  ASSERT_EQ(lib32.reset(0, 1024, 1024), 0);
  EXPECT_EQ(lib16.getc(0), -3);  // tamrel16's COM1 is still closed
  // COM1 now names the second line. tamrel32 keeps the first, because the mapping is read when a
  // port opens and its port is open already.
  line16.MapAs(1);
  ASSERT_EQ(lib16.reset(0, 1024, 1024), 0);

  // tamrel16's drain goes through its own SioGetc: tamrel32's pushed-back byte survives.
  ASSERT_EQ(lib32.unGetc(0, 'a'), 0);
  line16.Send({1, 2, 3});
  // The drain has to find all three bytes: one arriving after it would make the following count
  // nonzero.
  ASSERT_TRUE(Eventually([&] { return lib16.rxQue(0) == 3; }));
  EXPECT_EQ(lib16.rxClear(0), 0);
  EXPECT_EQ(lib16.rxQue(0), 0);
  EXPECT_EQ(lib32.getc(0), 'a');
  EXPECT_EQ(lib32.getc(0), -100);

  EXPECT_EQ(lib16.done(0), 1);
  EXPECT_EQ(lib32.done(0), 1);
}

}  // namespace
