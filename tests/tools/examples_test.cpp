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
std::vector<std::string> ForeignProgramEnvironment() {
  std::vector<std::string> env = {"LD_LIBRARY_PATH=" + kPrefix + "/lib",
                                  "PYTHONPATH=" + kPrefix + "/" + PYTHON_PACKAGE_DIR,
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
  std::vector<std::string> receiver;  // the directory is appended
};

TEST(Examples, InstalledProgramsTransfer) {
  const Pair pairs[] = {
      {"pkg-config C sender to Python receiver",
       kWork + "/pkg-config-build/send_file",
       {PYTHON, kExamples + "/receive_file.py", "--port", "2", "--lib-dir", kPrefix + "/lib"}},
      {"find_package C sender to installed ferrow",
       kWork + "/cmake-build/send_file",
       {kPrefix + "/bin/ferrow", "receive", "--port", "2", "--batch"}},
  };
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
    std::vector<std::string> receiverEnv = ForeignProgramEnvironment();
    receiverEnv.push_back("TAMREL_COM2=" + cable.slavePath(1));
    Program receiver(receiverArgv, receiverEnv);
    Program sender({pair.sender, "1", "report.bin"},
                   {"TAMREL_COM1=" + cable.slavePath(0), "LD_LIBRARY_PATH=" + kPrefix + "/lib"},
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
