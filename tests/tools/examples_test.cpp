// The examples, built against the installed tree, carry files over a virtual cable: the C
// sender to the Python receiver, and to the installed ferrow.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "nullmodem/null_modem.h"
#include "program_run.h"

namespace tools_test {
namespace {

const std::string kPrefix = INSTALL_PREFIX;
const std::string kWork = CONSUMER_DIR;
const std::string kExamples = EXAMPLES_DIR;

// The sanitizer build's libraries need their runtime loaded first into a program that was
// not built with it (the Python interpreter).
std::vector<std::string> ForeignProgramEnvironment(const std::string& libDir,
                                                   const std::string& pythonDir) {
  std::vector<std::string> env = {"LD_LIBRARY_PATH=" + libDir, "PYTHONPATH=" + pythonDir,
                                  "PYTHONDONTWRITEBYTECODE=1"};
#ifdef SANITIZER_RUNTIMES
  env.push_back(std::string("LD_PRELOAD=") + SANITIZER_RUNTIMES);
  env.push_back("ASAN_OPTIONS=detect_leaks=0");
#endif
  return env;
}

struct Pair {
  const char* name;
  std::string sender;
  std::string senderLibDir;
  std::vector<std::string> receiver;  // the directory is appended
  std::vector<std::string> receiverEnv;
};

TEST(Examples, InstalledProgramsTransfer) {
  const std::string libDir = kPrefix + "/lib";
  std::vector<Pair> pairs = {
      {"pkg-config C sender to Python receiver",
       kWork + "/pkg-config-build/send_file",
       libDir,
       {PYTHON, kExamples + "/receive_file.py", "--port", "2", "--lib-dir", libDir},
       ForeignProgramEnvironment(libDir, kPrefix + "/" + PYTHON_PACKAGE_DIR)},
      {"find_package C sender to installed ferrow",
       kWork + "/cmake-build/send_file",
       libDir,
       {kPrefix + "/bin/ferrow", "receive", "--port", "2", "--batch"},
       ForeignProgramEnvironment(libDir, "")},
  };
#ifdef SYSTEM_ROOT
  // The /usr install in a DESTDIR: no RUNPATH, so the library path stands in for the
  // system's directory; the Python package finds the libraries beside itself.
  const std::string systemRoot = SYSTEM_ROOT, systemLibDir = systemRoot + "/" + SYSTEM_LIBDIR;
  pairs.push_back({"system install: pkg-config C sender to Python receiver",
                   std::string(SYSTEM_WORK) + "/pkg-config-build/send_file",
                   systemLibDir,
                   {PYTHON, kExamples + "/receive_file.py", "--port", "2"},
                   ForeignProgramEnvironment("", systemRoot + "/lib/python3/dist-packages")});
  pairs.push_back({"system install: find_package C sender to ferrow",
                   std::string(SYSTEM_WORK) + "/cmake-build/send_file",
                   systemLibDir,
                   {systemRoot + "/bin/ferrow", "receive", "--port", "2", "--batch"},
                   ForeignProgramEnvironment(systemLibDir, "")});
#endif
  unsigned seed = 40;
  for (const Pair& pair : pairs) {
    SCOPED_TRACE(pair.name);
    nullmodem::NullModem cable;
    std::string error;
    ASSERT_TRUE(cable.start(&error)) << error;
    std::string from = FreshDirectory("example-from"), to = FreshDirectory("example-to");
    std::string data = TestBytes(3000 + seed, seed);
    ++seed;
    WriteFile(from + "/report.bin", data);

    std::vector<std::string> receiverArgv = pair.receiver;
    receiverArgv.push_back(to);
    std::vector<std::string> receiverEnv = pair.receiverEnv;
    receiverEnv.push_back("TAMREL_COM2=" + cable.slavePath(1));
    Program receiver(receiverArgv, receiverEnv);
    Program sender({pair.sender, "1", "report.bin"},
                   {"TAMREL_COM1=" + cable.slavePath(0), "LD_LIBRARY_PATH=" + pair.senderLibDir},
                   from);
    ASSERT_TRUE(receiver.Start(&error)) << error;
    ASSERT_TRUE(sender.Start(&error)) << error;
    ProgramResult sent = sender.Wait(60000), received = receiver.Wait(60000);
    EXPECT_EQ(sent.exitCode, 0) << sent.out << sent.err;
    EXPECT_EQ(sent.out, "sent report.bin\n");
    EXPECT_NE(sent.err.find("COM1:tqStartTx:FileName='report.bin' OneKflag=1 BatchFlag=1"),
              std::string::npos)
        << sent.err;
    EXPECT_EQ(received.exitCode, 0) << received.out << received.err;
    EXPECT_EQ(ReadFile(to + "/report.bin"), data);
  }
}

}  // namespace
}  // namespace tools_test
