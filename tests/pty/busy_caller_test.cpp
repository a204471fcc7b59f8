// The shipped driver libraries under an application that calls tqDriver again at once, never
// sleeping: a transfer takes calls in proportion to its packets, since every wait of the
// driver (the first packet's pause among them) sleeps inside the call.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "pseudo_terminal.h"

namespace {

constexpr uint8_t kEot = 4, kAck = 6;

// One turn of a receiver: the bytes it waits for, then its answer.
struct Turn {
  size_t bytes;
  std::vector<uint8_t> reply;
};

// An accepting receiver in CRC mode for a file of 3 KiB sent in 1K packets.
std::vector<Turn> Conversation(bool batch) {
  std::vector<Turn> talk;
  if (batch) talk.push_back({3 + 128 + 2, {kAck, 'C'}});
  for (int i = 0; i < 3; ++i) talk.push_back({3 + 1024 + 2, {kAck}});
  talk.push_back({1, batch ? std::vector<uint8_t>{kAck, 'C'} : std::vector<uint8_t>{kAck}});
  if (batch) talk.push_back({3 + 128 + 2, {kAck}});
  return talk;
}

struct Library {
  const char* path;
  const char* tamrel;
  bool upper;  // the 16-bit library's names
};

// The calls the test makes, bound to one library's functions of its width.
struct Api {
  std::function<int32_t(int32_t)> acquire, driver, release;
  std::function<int32_t(int32_t, int32_t)> parameter;
  std::function<int32_t(int32_t, const char*, int32_t, int32_t)> startTx;
  bool found = false;
};

template <class Word>
Api Bind(void* library, bool upper) {
  auto find = [&](std::string name) {
    if (upper) {
      for (char& ch : name) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    }
    return dlsym(library, name.c_str());
  };
  auto acquire = reinterpret_cast<Word (*)(Word)>(find("tqAcquire"));
  auto driver = reinterpret_cast<Word (*)(Word)>(find("tqDriver"));
  auto release = reinterpret_cast<Word (*)(Word)>(find("tqRelease"));
  auto parameter = reinterpret_cast<int32_t (*)(Word, Word)>(find("tqGetParameter"));
  auto startTx = reinterpret_cast<Word (*)(Word, const char*, Word, Word)>(find("tqStartTx"));
  Api api;
  api.found = acquire && driver && release && parameter && startTx;
  api.acquire = [=](int32_t port) { return acquire(static_cast<Word>(port)); };
  api.driver = [=](int32_t port) { return driver(static_cast<Word>(port)); };
  api.release = [=](int32_t port) { return release(static_cast<Word>(port)); };
  api.parameter = [=](int32_t port, int32_t selector) {
    return parameter(static_cast<Word>(port), static_cast<Word>(selector));
  };
  api.startTx = [=](int32_t port, const char* name, int32_t oneK, int32_t batch) {
    return startTx(static_cast<Word>(port), name, static_cast<Word>(oneK),
                   static_cast<Word>(batch));
  };
  return api;
}

struct BusyCase {
  Library library;
  bool batch;
};

TEST(BusyCaller, ShippedLibrariesTakeCallsInProportionToPackets) {
  const Library lib32{FERROW32_PATH, TAMREL32_PATH, false};
  const Library lib16{FERROW16_PATH, TAMREL16_PATH, true};
  char file[] = "/tmp/ferrow-busy-XXXXXX";
  const int fd = mkstemp(file);
  ASSERT_GE(fd, 0);
  const std::vector<char> data(3072, 'b');
  ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  close(fd);
  for (const BusyCase& c : {BusyCase{lib32, false}, BusyCase{lib32, true}, BusyCase{lib16, true}}) {
    SCOPED_TRACE(std::string(c.library.path) + (c.batch ? " batch" : ""));
    void* tamrel = dlopen(c.library.tamrel, RTLD_NOW | RTLD_GLOBAL);
    void* ferrow = dlopen(c.library.path, RTLD_NOW);
    ASSERT_TRUE(tamrel && ferrow) << dlerror();
    using Reset = int32_t (*)(int32_t, int32_t, int32_t);
    using Done = int32_t (*)(int32_t);
    auto reset = reinterpret_cast<Reset>(dlsym(tamrel, "SioReset"));
    auto done = reinterpret_cast<Done>(dlsym(tamrel, "SioDone"));
    const Api api = c.library.upper ? Bind<int16_t>(ferrow, true) : Bind<int32_t>(ferrow, false);
    ASSERT_TRUE(reset && done && api.found);
    auto acquire = api.acquire;
    auto driver = api.driver;
    auto release = api.release;
    auto parameter = api.parameter;
    auto startTx = api.startTx;

    PseudoTerminal line;
    ASSERT_TRUE(line.ok());
    line.MapAs(1);
    ASSERT_EQ(reset(0, 4096, 4096), 0);
    ASSERT_EQ(acquire(0), 0);
    const std::vector<Turn> talk = Conversation(c.batch);
    size_t turnsDone = 0;
    std::thread receiver([&] {
      line.Send({'C'});
      for (const Turn& turn : talk) {
        if (line.Receive(turn.bytes).size() != turn.bytes) return;
        line.Send(turn.reply);
        ++turnsDone;
      }
    });
    ASSERT_EQ(startTx(0, file, 1, c.batch), 1);
    int calls = 1;
    while (calls < 1000000 && driver(0) == 1) ++calls;
    receiver.join();
    EXPECT_EQ(parameter(0, 0), 0);
    EXPECT_EQ(turnsDone, talk.size());
    // A few calls per frame; each call that finds the line silent lasts 275 ms, so even a
    // slow receiver cannot add many.
    EXPECT_LE(calls, 100);
    EXPECT_EQ(release(0), 0);
    EXPECT_EQ(done(0), 1);
    dlclose(ferrow);
    dlclose(tamrel);
  }
  unlink(file);
}

}  // namespace
