// The two driver libraries as built: their export names, and each one's serial calls bound
// to its own serial library even when the other serial library is loaded first.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

#include "elf_symbols.h"
#include "ferrow16_exports.h"
#include "ferrow32_exports.h"
#include "pseudo_terminal.h"
#include "tamrel32_exports.h"

namespace {

struct Loaded {
  explicit Loaded(const char* path) : handle(dlopen(path, RTLD_NOW | RTLD_GLOBAL)) {}
  ~Loaded() {
    if (handle) dlclose(handle);
  }
  void* find(const std::string& name) const { return dlsym(handle, name.c_str()); }
  // The function of that name as the given signature (nullptr when not there).
  template <typename Signature>
  Signature* get(const char* name) const {
    return reinterpret_cast<Signature*>(find(name));
  }
  void* handle;
};

TEST(DriverLibraries, ExportTheirNamesInTheirOwnCase) {
  Loaded lib32(FERROW32_PATH);
  Loaded lib16(FERROW16_PATH);
  ASSERT_TRUE(lib32.handle && lib16.handle) << dlerror();
  // Every function the export lists name has its adapter in the library of its width.
  for (const ExportEntry& entry : kFerrow32Exports) {
    EXPECT_NE(lib32.find(entry.name), nullptr) << entry.name;
  }
  for (const ExportEntry& entry : kFerrow16Exports) {
    const std::string upper = entry.name;
    std::string lower = upper;
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(lib16.find(upper), nullptr) << upper;
    EXPECT_EQ(dlsym(lib16.handle, lower.c_str()), nullptr) << lower << " in ferrow16";
  }
  // And the serial libraries theirs.
  Loaded tamrel32(TAMREL32_PATH);
  Loaded tamrel16(TAMREL16_PATH);
  ASSERT_TRUE(tamrel32.handle && tamrel16.handle) << dlerror();
  for (const ExportEntry& entry : kSerialExports) {
    EXPECT_NE(tamrel32.find(entry.name), nullptr) << entry.name;
    EXPECT_NE(tamrel16.find(entry.name), nullptr) << entry.name;
  }
}

template <std::size_t N>
std::set<std::string> ListedNames(const ExportEntry (&entries)[N]) {
  std::set<std::string> names;
  for (const ExportEntry& entry : entries) names.insert(entry.name);
  return names;
}

// What leaves each library is exactly its export list, functions only: the libraries' own
// code is built with hidden symbols, so a declaration that lost its export mark is missing
// here, and an internal name that leaks (or a variable) is one too many.
TEST(DriverLibraries, ExportExactlyTheListedFunctions) {
  const std::pair<const char*, std::set<std::string>> libraries[] = {
      {TAMREL32_PATH, ListedNames(kSerialExports)},
      {TAMREL16_PATH, ListedNames(kSerialExports)},
      {FERROW32_PATH, ListedNames(kFerrow32Exports)},
      {FERROW16_PATH, ListedNames(kFerrow16Exports)}};
  for (const auto& [path, listed] : libraries) {
    SCOPED_TRACE(path);
    const DynamicSymbols symbols = ReadDynamicSymbols(path);
    ASSERT_EQ(symbols.error, "");
    EXPECT_EQ(symbols.functions, listed);
    EXPECT_EQ(symbols.others, (std::map<std::string, int>{}));
  }
}

// Any language that loads a driver library gets the result codes' texts from it.
TEST(DriverLibraries, ExportTheTextsOfTheResultCodes) {
  Loaded lib32(FERROW32_PATH);
  Loaded lib16(FERROW16_PATH);
  ASSERT_TRUE(lib32.handle && lib16.handle) << dlerror();
  auto text32 = lib32.get<const char*(int32_t)>("tqErrorText");
  auto text16 = lib16.get<const char*(int16_t)>("TQERRORTEXT");
  ASSERT_TRUE(text32 && text16);
  EXPECT_STREQ(text32(-309), "Cancelled by other end");
  EXPECT_STREQ(text16(-309), "Cancelled by other end");
  EXPECT_STREQ(text32(-103), "Win32Error");
  EXPECT_STREQ(text16(-3), "Port not open");
  EXPECT_STREQ(text32(-321), "Unknown error");
}

TEST(DriverLibraries, SixteenBitDriverTalksThroughTamrel16) {
  // tamrel32 first and global: a driver bound by plain name would reach its SioPutc.
  Loaded tamrel32(TAMREL32_PATH);
  Loaded tamrel16(TAMREL16_PATH);
  Loaded ferrow16(FERROW16_PATH);
  ASSERT_TRUE(tamrel32.handle && tamrel16.handle && ferrow16.handle) << dlerror();
  auto reset16 = tamrel16.get<int32_t(int32_t, int32_t, int32_t)>("SioReset");
  auto done16 = tamrel16.get<int32_t(int32_t)>("SioDone");
  auto acquire = ferrow16.get<int16_t(int16_t)>("TQACQUIRE");
  auto driver = ferrow16.get<int16_t(int16_t)>("TQDRIVER");
  auto abort = ferrow16.get<int16_t(int16_t)>("TQABORT");
  auto release = ferrow16.get<int16_t(int16_t)>("TQRELEASE");
  auto startRx = ferrow16.get<int16_t(int16_t, const char*, int16_t, int16_t)>("TQSTARTRX");
  ASSERT_TRUE(reset16 && done16 && acquire && driver && abort && release && startRx);

  PseudoTerminal line;
  ASSERT_TRUE(line.ok());
  line.MapAs(1);
  ASSERT_EQ(reset16(0, 1024, 1024), 0);  // COM1 is open in tamrel16 only
  ASSERT_EQ(acquire(0), 0);
  ASSERT_EQ(startRx(0, "unused.bin", 'C', 1), 1);
  EXPECT_EQ(driver(0), 1);  // sends the handshake and waits
  EXPECT_EQ(line.Receive(1), std::vector<uint8_t>{'C'});
  EXPECT_EQ(abort(0), 0);
  EXPECT_EQ(release(0), 0);
  EXPECT_EQ(done16(0), 1);
}

// A directory opens for reading on POSIX, but the sender refuses it as a file it cannot open
// (not as a file too large, which its seek to the end would suggest), and says so on the line.
TEST(DriverLibraries, SendingADirectoryCannotOpenTheFile) {
  Loaded tamrel32(TAMREL32_PATH);
  Loaded ferrow32(FERROW32_PATH);
  ASSERT_TRUE(tamrel32.handle && ferrow32.handle) << dlerror();
  auto reset = tamrel32.get<int32_t(int32_t, int32_t, int32_t)>("SioReset");
  auto done = tamrel32.get<int32_t(int32_t)>("SioDone");
  auto acquire = ferrow32.get<int32_t(int32_t)>("tqAcquire");
  auto driver = ferrow32.get<int32_t(int32_t)>("tqDriver");
  auto release = ferrow32.get<int32_t(int32_t)>("tqRelease");
  auto parameter = ferrow32.get<int32_t(int32_t, int32_t)>("tqGetParameter");
  auto startTx = ferrow32.get<int32_t(int32_t, const char*, int32_t, int32_t)>("tqStartTx");
  ASSERT_TRUE(reset && done && acquire && driver && release && parameter && startTx);

  char directory[] = "/tmp/ferrow-dir-XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  PseudoTerminal line;
  ASSERT_TRUE(line.ok());
  line.MapAs(1);
  ASSERT_EQ(reset(0, 1024, 1024), 0);
  ASSERT_EQ(acquire(0), 0);
  for (int batch : {0, 1}) {
    SCOPED_TRACE(batch);
    line.Send({'C'});
    ASSERT_EQ(startTx(0, directory, 0, batch), 1);
    EXPECT_EQ(driver(0), 0);
    EXPECT_EQ(parameter(0, 0), -302);
    EXPECT_EQ(parameter(0, 1), 202);
    EXPECT_EQ(line.Receive(3), (std::vector<uint8_t>{24, 24, 24}));
  }
  EXPECT_EQ(release(0), 0);
  EXPECT_EQ(done(0), 1);
  rmdir(directory);
}

}  // namespace
