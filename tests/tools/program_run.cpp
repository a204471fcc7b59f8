/*
 * Starts a program with its standard output and standard error going to two scratch files, and
 * reads those files back as the result. Because the output lies in files, a test can look at it
 * while the program still runs, and a full pipe cannot block the program. Start has to come before
 * Wait, and RunProgram does both in turn.
 */
#include "program_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace tools_test {

namespace {
// Makes repeated names distinct: "run" asked for twice in a row gives run-0 and run-1. It is
// atomic so that threads cannot draw the same number.
std::atomic<int> counter{0};
}

// All directories of one test program live under one root, removed when the program ends.
class ScratchRoot {
 public:
  ScratchRoot() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/ferrow-tools-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy. If
    // it fails, path_ stays empty, which FreshDirectory checks.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data())) path_ = buffer.data();
  }
  ~ScratchRoot() {
    if (!path_.empty() && std::system(("rm -rf '" + path_ + "'").c_str()) != 0) {
      // Nothing more to do: a leftover scratch directory is harmless.
    }
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string FreshDirectory(const std::string& name) {
  // Created on the first call and shared by all later ones; its destructor removes the tree at
  // normal program exit.
  static ScratchRoot root;
  std::string path = root.path() + "/" + name + "-" + std::to_string(counter++);
  if (root.path().empty() || mkdir(path.c_str(), 0700) != 0) return "";
  return path;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// The standard fixes the mt19937 sequence, so the same size and seed give the same bytes in each
// run.
std::string TestBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& b : bytes) b = static_cast<char>(random() & 0xff);
  return bytes;
}

Program::Program(std::vector<std::string> argv, std::vector<std::string> environment,
                 std::string workingDirectory) {
  options_.argv = std::move(argv);
  options_.environment = std::move(environment);
  options_.workingDirectory = std::move(workingDirectory);
}

bool Program::Start(std::string* error) {
  std::string dir = FreshDirectory("run");
  outPath_ = dir + "/stdout";
  options_.logPath = dir + "/stderr";
  outFd_ = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  options_.stdoutFd = outFd_;
  return child_.start(options_, error);
}

std::string Program::ErrorSoFar() const { return ReadFile(options_.logPath); }

// Polls every 10 ms and counts only the sleeps, so a timeout of 20000 means up to 2000 rounds and
// may last somewhat longer.
bool Program::AwaitFirstLine(int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; waited += 10) {
    const std::string output = ReadFile(outPath_) + ErrorSoFar();
    if (output.find('\n') != std::string::npos) return true;
    if (Ended()) return false;
    usleep(10 * 1000);
  }
  return false;
}

ProgramResult Program::Wait(int timeoutMs) {
  ProgramResult result;
  result.exitCode = child_.wait(timeoutMs);
  if (outFd_ >= 0) close(outFd_);
  // Marks the descriptor as closed, so a second Wait cannot close an unrelated file that got the
  // same number.
  outFd_ = -1;
  result.out = ReadFile(outPath_);
  result.err = ReadFile(options_.logPath);
  return result;
}

ProgramResult RunProgram(std::vector<std::string> argv, std::vector<std::string> environment,
                         std::string workingDirectory, int timeoutMs) {
  Program program(std::move(argv), std::move(environment), std::move(workingDirectory));
  std::string error;
  if (!program.Start(&error)) {
    ProgramResult failed;
    // exitCode keeps its default of -1 here, and the reason goes where a test prints the program's
    // own errors.
    failed.err = "cannot start: " + error;
    return failed;
  }
  return program.Wait(timeoutMs);
}

}  // namespace tools_test
