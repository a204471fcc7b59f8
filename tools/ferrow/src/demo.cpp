// ferrow demo: a YMODEM batch transfer with 1 KiB packets between two processes of this
// program over a virtual null-modem cable, checked with SHA-256. Each child runs
// "ferrow send|receive --machine" on its end of the cable; this process draws both.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "commands.h"
#include "exit_codes.h"
#include "interrupt.h"
#include "nullmodem/child_process.h"
#include "nullmodem/null_modem.h"
#include "progress.h"
#include "sha256.h"
#include "temp_dir.h"
#include "terminal.h"
#include "views.h"

namespace ferrow_tool {

namespace {

// One child: its pipe, what it said last, how it ended.
struct Side {
  std::string label;
  nullmodem::ChildProcess child;
  int fd = -1;
  std::string pending;  // a partial line
  ProgressSample sample;
  bool sawProgress = false;
  bool finished = false;  // its "result" line arrived
  int exitCode = -1;
  int32_t code = 0;
  std::string text;
  std::string logPath;
  ProgressClock lineDue{1000};
  int64_t printedDone = -1;  // what the last progress line showed
  int32_t printedPackets = -1;
  int64_t printedTotal = -2;
};

bool WriteRandomFile(const std::string& path, int64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 random(std::random_device{}());
  std::vector<char> chunk(65536);
  for (int64_t left = size; left > 0 && !Interrupted();) {
    for (std::size_t i = 0; i < chunk.size(); i += 8) {
      uint64_t word = random();
      std::memcpy(&chunk[i], &word, 8);
    }
    auto take = static_cast<std::streamsize>(std::min<int64_t>(left, chunk.size()));
    out.write(chunk.data(), take);
    left -= take;
  }
  return static_cast<bool>(out);
}

class DemoScreen {
 public:
  DemoScreen(bool terminal, bool quiet, bool showMessages, Clock clock)
      : terminal_(terminal), quiet_(quiet), showMessages_(showMessages), clock_(std::move(clock)) {}

  void Message(const Side& side, const std::string& text) {
    if (!showMessages_) return;
    Erase();
    std::fprintf(stderr, "%-8s %s\n", side.label.c_str(), text.c_str());
    Redraw();
  }

  void Progress(Side& side, bool final) {
    if (quiet_) return;
    if (!terminal_) {
      const ProgressSample& s = side.sample;
      bool repeat = s.done == side.printedDone && s.packets == side.printedPackets &&
                    s.total == side.printedTotal;
      if (side.lineDue.Due(clock_()) || (final && !repeat)) {
        std::fprintf(stderr, "%s\n", FormatProgressLine(s).c_str());
        side.printedDone = s.done;
        side.printedPackets = s.packets;
        side.printedTotal = s.total;
      }
      return;
    }
    if (!due_.Due(clock_()) && !final) return;
    Erase();
    Redraw();
  }

  void Watch(const Side* a, const Side* b) { sides_[0] = a, sides_[1] = b; }

  // Leaves the two bars on the screen for good.
  void Finish() {
    if (terminal_ && drawn_) {
      Erase();
      Redraw();
      drawn_ = false;
    }
  }

 private:
  void Erase() {
    if (terminal_ && drawn_) std::fputs("\033[2F", stderr);  // up to the first bar
  }
  void Redraw() {
    if (terminal_ && !quiet_) {
      int width = TerminalWidth(fileno(stderr)) - 1;
      for (const Side* side : sides_) {
        std::fprintf(stderr, "\r\033[K%s\n", FormatProgressBar(side->sample, width).c_str());
      }
      drawn_ = true;
    }
    std::fflush(stderr);
  }

  bool terminal_, quiet_, showMessages_;
  Clock clock_;
  ProgressClock due_{100};
  bool drawn_ = false;
  const Side* sides_[2] = {nullptr, nullptr};
};

// Handles one line of a child's --machine output.
void TakeLine(Side& side, const std::string& line, DemoScreen& screen) {
  std::istringstream in(line);
  std::string kind;
  in >> kind;
  if (kind == "progress") {
    long long done = 0, total = 0, ms = 0;
    int packets = 0, naks = 0;
    in >> done >> total >> packets >> naks >> ms;
    side.sample.done = done;
    side.sample.total = total;
    side.sample.packets = packets;
    side.sample.naks = naks;
    side.sample.elapsedMs = ms;
    bool first = !side.sawProgress;
    side.sawProgress = true;
    screen.Progress(side, first);
  } else if (kind == "message") {
    screen.Message(side, line.size() > 8 ? line.substr(8) : "");
  } else if (kind == "result") {
    int exitCode = -1, code = 0;
    in >> exitCode >> code;
    std::string text;
    std::getline(in, text);
    if (!text.empty() && text[0] == ' ') text.erase(0, 1);
    side.exitCode = exitCode;
    side.code = code;
    side.text = text;
    side.finished = true;
    screen.Progress(side, true);
  }
}

// How long the receiver may take to stop after an interrupt before the sender is told.
constexpr int kReceiverStopMs = 5000;
// How long the receiver's start waits for the sender's first line at most.
constexpr int kSenderReadyMs = 5000;

// Reads what a child has written and handles its complete lines; closes the pipe at its end.
// Returns the count of lines handled.
int TakeOutput(Side& side, DemoScreen& screen) {
  char buffer[4096];
  ssize_t got = read(side.fd, buffer, sizeof buffer);
  if (got <= 0) {
    if (got < 0 && errno == EINTR) return 0;
    close(side.fd);
    side.fd = -1;
    return 0;
  }
  side.pending.append(buffer, static_cast<std::size_t>(got));
  int lines = 0;
  std::size_t end;
  while ((end = side.pending.find('\n')) != std::string::npos) {
    std::string line = side.pending.substr(0, end);
    side.pending.erase(0, end + 1);
    TakeLine(side, line, screen);
    ++lines;
  }
  return lines;
}

// Reads from both children until both have closed their output or the time is up.
// Returns false on the time-out.
bool Follow(Side* sides, DemoScreen& screen, int64_t timeoutMs, bool* interruptSent) {
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (Interrupted() && !*interruptSent) {
      // The receiver goes first. A sender stopped in the middle of a packet would leave the
      // receiver reading the rest of it, about a quarter of a second for every byte that
      // never comes, inside one driver call where it cannot notice the interrupt.
      Side& receiver = sides[1];
      Side& sender = sides[0];
      if (receiver.child.running()) {
        kill(receiver.child.pid(), SIGINT);
        receiver.child.wait(kReceiverStopMs);
      }
      if (sender.child.running()) kill(sender.child.pid(), SIGINT);
      *interruptSent = true;
    }
    pollfd fds[2];
    int count = 0;
    Side* bySlot[2];
    for (int i = 0; i < 2; ++i) {
      if (sides[i].fd >= 0) {
        fds[count] = {sides[i].fd, POLLIN, 0};
        bySlot[count++] = &sides[i];
      }
    }
    if (count == 0) return true;
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - start)
                       .count();
    if (elapsed > timeoutMs) return false;
    int ready = poll(fds, count, 200);
    if (ready < 0 && errno != EINTR) return false;
    for (int i = 0; i < count && ready > 0; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      TakeOutput(*bySlot[i], screen);
    }
  }
}

// Waits, up to timeoutMs, for the side's first line of output and handles what came.
void AwaitFirstLine(Side& side, DemoScreen& screen, int timeoutMs) {
  auto start = std::chrono::steady_clock::now();
  while (side.fd >= 0 && !Interrupted()) {
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - start)
                       .count();
    if (elapsed >= timeoutMs) return;
    pollfd watch = {side.fd, POLLIN, 0};
    if (poll(&watch, 1, static_cast<int>(timeoutMs - elapsed)) <= 0) continue;
    if (TakeOutput(side, screen) > 0) return;
  }
}

bool StartSide(Side& side, std::vector<std::string> argv, std::string* error) {
  int fds[2];
  if (pipe(fds) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  nullmodem::ChildOptions options;
  options.argv = std::move(argv);
  options.stdoutFd = fds[1];
  options.logPath = side.logPath;
  bool started = side.child.start(options, error);
  close(fds[1]);
  if (!started) {
    close(fds[0]);
    return false;
  }
  side.fd = fds[0];
  return true;
}

void PrintChildLog(const Side& side) {
  std::ifstream log(side.logPath);
  std::string line;
  while (std::getline(log, line))
    std::fprintf(stderr, "  %s: %s\n", side.label.c_str(), line.c_str());
}

std::string Describe(const Side& side) {
  if (side.exitCode == kExitOk) return "ok";
  std::string text = side.text.empty() ? "no result" : side.text;
  if (side.code != 0) text += " (error " + std::to_string(side.code) + ")";
  return text;
}

}  // namespace

std::string SelfPath() {
  char path[4096];
  ssize_t size = readlink("/proc/self/exe", path, sizeof path - 1);
  if (size <= 0) return "ferrow";
  return std::string(path, static_cast<std::size_t>(size));
}

int RunDemo(const Options& o) {
  std::string source = o.files.empty() ? "" : o.files[0];
  if (!source.empty()) {
    struct stat info;
    if (stat(source.c_str(), &info) != 0) {
      return UsageError("cannot read '" + source + "': " + std::strerror(errno), kExitFile);
    }
    if (!S_ISREG(info.st_mode))
      return UsageError("'" + source + "' is not a regular file", kExitFile);
  }

  // From here on an interrupt ends the demo through its own exits, so the temporary
  // directory (with a generated file of any size) is removed.
  CatchInterrupts();
  TempDir temp("ferrow-demo");
  std::string error;
  if (!temp.Create(&error)) {
    std::fprintf(stderr, "ferrow: %s\n", error.c_str());
    return kExitFile;
  }
  temp.Keep(o.keep);
  std::string sendDir = temp.path() + "/send", receiveDir = temp.path() + "/received";
  if (mkdir(sendDir.c_str(), 0700) != 0 || mkdir(receiveDir.c_str(), 0700) != 0) {
    std::fprintf(stderr, "ferrow: cannot create the demo directories in %s: %s\n",
                 temp.path().c_str(), std::strerror(errno));
    return kExitFile;
  }
  if (source.empty()) {
    source = sendDir + "/random.bin";
    if (!WriteRandomFile(source, o.demoSize)) {
      std::fprintf(stderr, "ferrow: cannot write %s\n", source.c_str());
      return kExitFile;
    }
  }
  std::string name = source.substr(source.find_last_of('/') + 1);
  std::string originalHash;
  if (!Interrupted() && !Sha256OfFile(source, &originalHash)) {
    std::fprintf(stderr, "ferrow: cannot read '%s'\n", source.c_str());
    return kExitFile;
  }
  if (Interrupted()) {
    std::fprintf(stderr, "ferrow: demo interrupted before the transfer began\n");
    return kExitInterrupted;
  }
  struct stat info;
  stat(source.c_str(), &info);
  int64_t size = info.st_size;

  nullmodem::NullModem cable;
  if (!cable.start(&error)) {
    std::fprintf(stderr, "ferrow: cannot make the virtual null-modem: %s\n", error.c_str());
    return kExitPort;
  }
  bool quiet = o.quiet;
  if (!quiet) {
    std::printf("ferrow demo: %s (%s) from a sender to a receiver process\n", name.c_str(),
                FormatBytes(size).c_str());
    std::printf("  virtual null-modem: COM1 = %s  <->  COM2 = %s\n", cable.slavePath(0).c_str(),
                cable.slavePath(1).c_str());
    std::printf("  YMODEM batch, 1 KiB packets, CRC-16; receiving into %s\n", receiveDir.c_str());
    std::fflush(stdout);
  }

  Side sides[2];
  sides[0].label = "send";
  sides[1].label = "receive";
  sides[0].sample.label = "send";
  sides[1].sample.label = "receive";
  sides[0].sample.total = size;
  sides[0].logPath = temp.path() + "/send.log";
  sides[1].logPath = temp.path() + "/receive.log";

  std::vector<std::string> common = {"--machine"};
  for (int i = 0; i < o.verbose; ++i) common.push_back("--verbose");
  std::string self = SelfPath();
  std::vector<std::string> receiver = {self,       "receive",          "--port", "2",
                                       "--device", cable.slavePath(1), "--batch"};
  std::vector<std::string> sender = {
      self, "send", "--port", "1", "--device", cable.slavePath(0), "--batch", "--1k"};
  receiver.insert(receiver.end(), common.begin(), common.end());
  sender.insert(sender.end(), common.begin(), common.end());
  receiver.push_back(receiveDir);
  sender.push_back(source);

  DemoScreen screen(IsTerminal(stderr), quiet, o.verbose > 0, SteadyClock());
  screen.Watch(&sides[0], &sides[1]);
  // The sender first, the receiver once the sender listens: the sender drains its port after
  // opening it, so a handshake that came before would be lost and repeated only 10 s later.
  // The sender's first line comes after its first driver call, in the handshake wait.
  bool started = StartSide(sides[0], sender, &error);
  if (started) {
    AwaitFirstLine(sides[0], screen, kSenderReadyMs);
    started = StartSide(sides[1], receiver, &error);
  }
  if (!started) {
    std::fprintf(stderr, "ferrow: cannot start the demo processes: %s\n", error.c_str());
    return kExitPort;
  }

  // Far more than a pseudo-terminal needs: a stuck side gives up on its own within a minute.
  int64_t timeoutMs = 180000 + size / 20;
  bool interruptSent = false;
  bool inTime = Follow(sides, screen, timeoutMs, &interruptSent);
  for (Side& side : sides) {
    int status = side.child.wait(inTime ? 10000 : 0);
    if (!side.finished) side.exitCode = status == nullmodem::ChildProcess::kTimedOut ? -1 : status;
  }
  screen.Finish();
  cable.stop();

  if (interruptSent) {
    std::fprintf(stderr, "ferrow: demo interrupted; both sides cancelled\n");
    return kExitInterrupted;
  }
  if (!inTime) {
    std::fprintf(stderr, "ferrow: the demo did not finish in %lld s; stopped\n",
                 static_cast<long long>(timeoutMs / 1000));
    temp.Keep(true);
  }
  bool bothOk = sides[0].exitCode == kExitOk && sides[1].exitCode == kExitOk;
  if (!bothOk) {
    std::fprintf(stderr, "ferrow: demo failed: send: %s; receive: %s\n", Describe(sides[0]).c_str(),
                 Describe(sides[1]).c_str());
    for (const Side& side : sides) PrintChildLog(side);
    temp.Keep(true);
    std::fprintf(stderr, "ferrow: the files and logs are in %s\n", temp.path().c_str());
    return sides[0].exitCode > 0 && sides[0].exitCode != kExitTransfer ? sides[0].exitCode
           : sides[1].exitCode > 0                                     ? sides[1].exitCode
                                                                       : kExitTransfer;
  }

  std::string received = receiveDir + "/" + name;
  std::string receivedHash;
  struct stat receivedInfo;
  bool readable =
      Sha256OfFile(received, &receivedHash) && stat(received.c_str(), &receivedInfo) == 0;
  bool match = readable && receivedHash == originalHash && receivedInfo.st_size == size;
  double seconds = static_cast<double>(sides[1].sample.elapsedMs) / 1000;
  std::printf("  sent      %lld bytes  SHA-256 %s\n", static_cast<long long>(size),
              originalHash.c_str());
  if (readable) {
    std::printf("  received  %lld bytes  SHA-256 %s\n",
                static_cast<long long>(receivedInfo.st_size), receivedHash.c_str());
  } else {
    std::printf("  received  nothing: %s is missing\n", received.c_str());
  }
  if (!match) {
    temp.Keep(true);
    std::printf("MISMATCH: the received file differs from the original (kept in %s)\n",
                temp.path().c_str());
    return kExitTransfer;
  }
  std::printf("OK: the received file matches the original (%s in %.1f s, %s)\n",
              FormatBytes(size).c_str(), seconds,
              FormatRate(size, sides[1].sample.elapsedMs).c_str());
  if (o.keep) std::printf("  kept in %s\n", temp.path().c_str());
  return kExitOk;
}

}  // namespace ferrow_tool
