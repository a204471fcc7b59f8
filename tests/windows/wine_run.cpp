/*
 * Runs a Windows program under Wine as a child process and turns its printed key=value lines into
 * a Report. The constructor sends stdout and stderr to two files in the working directory and
 * starts the child; peek() parses the output so far, while wait() first lets the child end or time
 * out. The destructor kills the child, so a WineProgram must outlive the run it watches. COM ports
 * are symbolic links in the prefix, which have to be mapped before the program opens them.
 */
#include "wine_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "nullmodem/child_process.h"

namespace wintest {

namespace fs = std::filesystem;

// Text that is no number reads as 0, so only a missing key gives the sentinel.
long Report::number(const std::string& key) const {
  auto found = values.find(key);
  if (found == values.end()) return -999999;
  return std::strtol(found->second.c_str(), nullptr, 10);
}

// The fallback is static because the function returns a reference, which must stay valid after the
// call.
const std::string& Report::value(const std::string& key) const {
  static const std::string missing = "<missing>";
  auto found = values.find(key);
  return found == values.end() ? missing : found->second;
}

std::string BinDir() { return WINTEST_BIN_DIR; }
std::string Prefix() { return WINTEST_PREFIX; }

// Deletes whatever an earlier call left under this name, subdirectories included, so ask for a
// parent before its children.
std::string FreshDirectory(const std::string& name) {
  fs::path dir = fs::path(WINTEST_WORK_DIR) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string();
}

// The peer starts first because its slavePath() is the link's target; if it fails, the COM mapping
// stays as it was.
bool StartPeerOnCom(int number, nullmodem::PeerRelay& peer, const std::vector<std::string>& argv,
                    const std::string& directory, std::string* error) {
  nullmodem::ChildOptions options;
  options.argv = argv;
  options.workingDirectory = directory;
  options.logPath = directory + "/peer.log";
  if (!peer.start(options, error)) return false;
  MapComPort(number, peer.slavePath());
  return true;
}

void MapComPort(int number, const std::string& device) {
  fs::path ports = fs::path(Prefix()) / "ports";
  fs::create_directories(ports);
  fs::path link = ports / ("com" + std::to_string(number));
  fs::path fresh = ports / ("com" + std::to_string(number) + ".new");
  // A leftover .new link from an interrupted run would make create_symlink throw.
  fs::remove(fresh);
  fs::create_symlink(device, fresh);
  // Renaming over the old link leaves no moment in which the port is unmapped.
  fs::rename(fresh, link);
}

void UnmapComPort(int number) {
  fs::remove(fs::path(Prefix()) / "ports" / ("com" + std::to_string(number)));
}

namespace {

// Splits at the first '=', so "line=a=b" gives key "line" and value "a=b". Lines without '='
// survive only in text.
Report Parse(const std::string& text) {
  Report report;
  report.text = text;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals);
    std::string value = line.substr(equals + 1);
    report.values[key] = value;
    report.all[key].push_back(value);
  }
  return report;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

struct WineProgram::Parts {
  nullmodem::ChildProcess child;
};

WineProgram::WineProgram(const WineRun& run) : parts_(new Parts), timeoutMs_(run.timeoutMs) {
  static int runs = 0;
  std::string cwd = run.workingDirectory.empty() ? FreshDirectory("run" + std::to_string(++runs))
                                                 : run.workingDirectory;
  outputPath_ = cwd + "/wintest.out";
  errorPath_ = cwd + "/wintest.err";
  // Truncating keeps an earlier run's report in a reused directory from being read as this one's.
  // On failure started_ stays false and error_ holds the reason.
  int out = ::open(outputPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    error_ = "cannot create " + outputPath_;
    return;
  }
  nullmodem::ChildOptions options;
  options.argv = {WINTEST_WINE, run.exe.empty() ? BinDir() + "/wintest.exe" : run.exe};
  options.argv.insert(options.argv.end(), run.args.begin(), run.args.end());
  options.workingDirectory = cwd;
  // Output to files, never to pipes: a wine process can outlive its pipe's reader.
  options.environment = {"WINEPREFIX=" + Prefix(), "WINEDEBUG=-all", "WINEARCH=win32",
                         "WINEDLLOVERRIDES=mscoree,mshtml="};
  options.stdoutFd = out;
  options.logPath = errorPath_;
  started_ = parts_->child.start(options, &error_);
  ::close(out);
}

// The kill comes before the delete, as parts_ owns the child.
WineProgram::~WineProgram() {
  parts_->child.kill();
  delete parts_;
}

// May catch the last line half written, and exitCode is still -1.
Report WineProgram::peek() const { return Parse(ReadAll(outputPath_)); }

// A program that never started yields exitCode -1 with the reason in text.
Report WineProgram::wait() {
  if (!started_) {
    Report report;
    report.text = "not started: " + error_;
    return report;
  }
  int code = parts_->child.wait(timeoutMs_);
  Report report = Parse(ReadAll(outputPath_));
  report.exitCode = code;
  std::string errors = ReadAll(errorPath_);
  // Added after parsing, so key=value lines on stderr never enter values; at most 4000 bytes are
  // kept.
  if (!errors.empty()) report.text += "\n[stderr]\n" + errors.substr(0, 4000);
  return report;
}

Report RunWine(const WineRun& run) {
  WineProgram program(run);
  return program.wait();
}

}  // namespace wintest
