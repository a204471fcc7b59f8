// The DLLs' export and import tables, read from the built files: the numbers are part of
// the interface, and ferrow16 must bind to tamrel16 by number alone. The ferrow program's
// imports too.
#include <gtest/gtest.h>

#include <set>

#include "ferrow16_exports.h"
#include "ferrow32_exports.h"
#include "pe_tables.h"
#include "tamrel32_exports.h"
#include "wine_run.h"

namespace wintest {
namespace {

// The export lists as the build made them from the libraries' exports.list files.
template <std::size_t N>
std::map<int, std::string> Listed(const ExportEntry (&entries)[N]) {
  std::map<int, std::string> names;
  for (const ExportEntry& entry : entries) names[entry.number] = entry.name;
  return names;
}

std::set<std::string> DllNames(const PeTables& tables) {
  std::set<std::string> names;
  for (const auto& [dll, entries] : tables.imports) names.insert(dll);
  return names;
}

struct DllCase {
  const char* file;
  std::map<int, std::string> exports;
  std::set<std::string> importedDlls;
};

void PrintTo(const DllCase& c, std::ostream* os) { *os << c.file; }

class ExportTable : public testing::TestWithParam<DllCase> {};

TEST_P(ExportTable, NamesAndNumbersExactlyAndOnlySystemDlls) {
  const DllCase& c = GetParam();
  PeTables tables = ReadPeTables(BinDir() + "/" + c.file);
  ASSERT_EQ(tables.error, "");
  EXPECT_EQ(tables.named, c.exports);
  // No export without a name, and none besides the listed ones.
  EXPECT_EQ(tables.exportSlots, static_cast<int>(c.exports.size()));
  // Nothing but the system's DLLs (and our serial library): the runtime is linked in.
  EXPECT_EQ(DllNames(tables), c.importedDlls);
}

// The serial library reads the registry's list of COM ports (SioListPorts) and reaches serial
// servers through Winsock.
const std::set<std::string> kSerialImports = {"ADVAPI32.dll", "KERNEL32.dll", "WS2_32.dll",
                                              "msvcrt.dll"};

INSTANTIATE_TEST_SUITE_P(
    Dlls, ExportTable,
    testing::Values(DllCase{"tamrel32.dll", Listed(kSerialExports), kSerialImports},
                    DllCase{"tamrel16.dll", Listed(kSerialExports), kSerialImports},
                    DllCase{"ferrow32.dll",
                            Listed(kFerrow32Exports),
                            {"KERNEL32.dll", "msvcrt.dll", "tamrel32.dll"}},
                    DllCase{"ferrow16.dll",
                            Listed(kFerrow16Exports),
                            {"KERNEL32.dll", "msvcrt.dll", "tamrel16.dll"}}),
    [](const testing::TestParamInfo<DllCase>& info) {
      std::string name = info.param.file;
      return name.substr(0, name.find('.'));
    });

TEST(ImportTable, Ferrow32BindsItsSerialFunctionsByName) {
  PeTables tables = ReadPeTables(BinDir() + "/ferrow32.dll");
  ASSERT_EQ(tables.error, "");
  std::set<std::string> names;
  for (const ImportEntry& entry : tables.imports["tamrel32.dll"]) {
    EXPECT_FALSE(entry.byNumber) << entry.number;
    names.insert(entry.name);
  }
  EXPECT_EQ(names,
            (std::set<std::string>{"SioGetc", "SioPutc", "SioPuts", "SioRxClear", "SioUnGetc"}));
}

TEST(ImportTable, Ferrow16BindsItsSerialFunctionsByNumberOnly) {
  PeTables tables = ReadPeTables(BinDir() + "/ferrow16.dll");
  ASSERT_EQ(tables.error, "");
  std::set<int> numbers;
  for (const ImportEntry& entry : tables.imports["tamrel16.dll"]) {
    EXPECT_TRUE(entry.byNumber) << "imported by name: " << entry.name;
    EXPECT_EQ(entry.name, "");
    numbers.insert(entry.number);
  }
  EXPECT_EQ(numbers, (std::set<int>{10, 14, 15, 19, 24}));
}

// The program is an application of the two DLLs, bound by name, with the compiler's runtime
// linked in: nothing else to ship.
TEST(ImportTable, FerrowProgramUsesTheDllsAndNoRuntimeDlls) {
  PeTables tables = ReadPeTables(BinDir() + "/ferrow.exe");
  ASSERT_EQ(tables.error, "");
  std::set<std::string> dlls;
  for (const auto& [dll, entries] : tables.imports) dlls.insert(dll);
  EXPECT_EQ(dlls,
            (std::set<std::string>{"KERNEL32.dll", "msvcrt.dll", "ferrow32.dll", "tamrel32.dll"}));
  std::set<std::string> names;
  for (const char* dll : {"ferrow32.dll", "tamrel32.dll"}) {
    for (const ImportEntry& entry : tables.imports[dll]) {
      EXPECT_FALSE(entry.byNumber) << dll << " " << entry.number;
      names.insert(entry.name);
    }
  }
  for (const char* call : {"SioReset", "SioTxQue", "SioDone", "tqAcquire", "tqStartTx", "tqStartRx",
                           "tqDriver", "tqGetMessage", "tqAbort", "tqRelease"}) {
    EXPECT_EQ(names.count(call), 1u) << call;
  }
}

TEST(ImportTable, SerialLibraryCallsTheCommunicationsServicesOfKernel32) {
  PeTables tables = ReadPeTables(BinDir() + "/tamrel32.dll");
  ASSERT_EQ(tables.error, "");
  std::set<std::string> names;
  for (const ImportEntry& entry : tables.imports["KERNEL32.dll"]) names.insert(entry.name);
  for (const char* call :
       {"CreateFileA", "CloseHandle", "GetCommState", "SetCommState", "GetCommTimeouts",
        "SetCommTimeouts", "SetupComm", "EscapeCommFunction", "ClearCommError", "SetCommMask",
        "ReadFile", "WriteFile", "PurgeComm", "SetCommBreak", "ClearCommBreak",
        "GetCommModemStatus", "GetLastError"}) {
    EXPECT_EQ(names.count(call), 1u) << call;
  }
}

}  // namespace
}  // namespace wintest
