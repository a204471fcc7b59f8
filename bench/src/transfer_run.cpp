/*
 * Runs one transfer as two child processes and judges it by their exit codes and the received
 * copy. Whether each end is on a device decides the carrier: the null-modem cable, the relay or
 * the program cable. Each end is then wrapped in an End, a set of callbacks that lets the timing
 * loop treat all carriers alike. The sender starts first and the receiver follows; the loop polls
 * both until they have ended, the receiver is stopped or the deadline passes. Exit codes,
 * processor times, system call totals and fault counts are gathered after that, and the outcome is
 * chosen last.
 */
#include "transfer_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "nullmodem/null_modem.h"
#include "nullmodem/peer_relay.h"
#include "nullmodem/program_cable.h"
#include "scratch.h"
#include "ser2net_server.h"
#include "syscall_count.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;
using nullmodem::CableOptions;
using nullmodem::ChildOptions;
using nullmodem::ChildProcess;

// The relay counts directions from the socket pair's side, the spec from the sender's, so the two
// are exchanged when the sender is on the device.
CableOptions swapped(const CableOptions& options) {
  CableOptions result = options;
  result.direction[0] = options.direction[1];
  result.direction[1] = options.direction[0];
  return result;
}

// Without a slash, npos + 1 wraps to 0 and the whole string is the name.
std::string baseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }
std::string dirName(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

// True once process `pid` has `device` open: a started ferrow may clear its input when it
// opens the port, so its peer starts only after that.
bool holdsDevice(int pid, const std::string& device) {
  // Each entry in this directory is a symbolic link to what the descriptor has open. A process
  // that is already gone has no such directory, which counts as not holding the device.
  const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(fdDir.c_str());
  if (!dir) return false;
  bool found = false;
  char target[256];
  while (dirent* entry = readdir(dir)) {
    const std::string link = fdDir + "/" + entry->d_name;
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    // readlink adds no NUL, so the length comes from n. The entries "." and ".." are not links:
    // readlink fails on them and they are passed over.
    if (n > 0 && device == std::string(target, static_cast<std::size_t>(n))) found = true;
  }
  closedir(dir);
  return found;
}

std::string lastLines(const std::string& path, int count) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::string text;
  // The size test keeps the unsigned subtraction from wrapping: 5 lines with count 2 start at
  // index 3, 1 line starts at 0. A log that cannot be opened gives an empty text.
  for (std::size_t i = lines.size() > static_cast<std::size_t>(count) ? lines.size() - count : 0;
       i < lines.size(); ++i)
    text += lines[i] + "\n";
  return text;
}

// One end of the run, whatever carries it.
struct End {
  // The callbacks hold pointers to objects local to runTransfer, so an End must not outlive that
  // call.
  std::function<bool(std::string*)> start;
  std::function<bool()> ended;
  std::function<int()> exitCode;  // once ended
  std::function<nullmodem::ProcessorTime()> time;
  std::function<void()> kill;
  int pid = -1;        // a ferrow end: its process
  std::string device;  // a ferrow end: the device it opens
};

}  // namespace

// Tests the ends in the same way as runTransfer does when it picks the carrier; the two must
// change together.
std::string carrierOf(const Program& sender, const Program& receiver) {
  if (sender.onDevice() && receiver.onDevice()) return "pty pair";
  if (sender.onDevice()) return "pty → socket pair";
  if (receiver.onDevice()) return "socket pair → pty";
  return "socket pairs";
}

const char* outcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kExact:
      return "exact";
    case Outcome::kFailed:
      return "failed";
    case Outcome::kCorrupted:
      return "CORRUPTED";
    case Outcome::kHung:
      return "HUNG";
    case Outcome::kNotRun:
      break;
  }
  return "not run";
}

// Any failure before both ends have started returns with the default outcome, kNotRun, and the
// reason in the note.
TransferResult runTransfer(const TransferSpec& spec) {
  TransferResult result;
  const std::string sourceDir = dirName(spec.source);
  const std::string target = spec.workDirectory + "/target";
  ::mkdir(target.c_str(), 0700);
  const std::string logs[2] = {spec.workDirectory + "/sender.log",
                               spec.workDirectory + "/receiver.log"};
  // In a batch the file keeps the sender's name; otherwise the receiver is told to write
  // received.bin. Both land in target, the receiver's working directory.
  const std::string copy = target + "/" + (spec.batch ? baseName(spec.source) : "received.bin");

  // The carriers; only those a pair needs are started.
  nullmodem::NullModem cable;
  nullmodem::PeerRelay relay;
  nullmodem::ProgramCable programs;
  testsupport::Ser2netServer server;
  ChildProcess onDevices[2];  // the ends that open a device (or are started on one)
  std::string devices[2];
  std::string error;
  const Program* sides[2] = {&spec.sender, &spec.receiver};
  bool ok = true;
  const bool senderOnDevice = spec.sender.onDevice();
  const bool receiverOnDevice = spec.receiver.onDevice();
  if (senderOnDevice && receiverOnDevice) {
    ok = cable.start(spec.line, &error);
    devices[0] = cable.slavePath(0);
    devices[1] = cable.slavePath(1);
    if (ok && spec.senderThroughSer2net) {
      // The server takes over the cable's device, and the sender is given the server's URL in its
      // place.
      ok = server.Start(devices[0], spec.workDirectory, &error);
      devices[0] = server.TelnetUrl();
    }
  } else if (senderOnDevice || receiverOnDevice) {
    // The relay's direction 0 is what the program on the socket pair sends.
    ok = relay.open(senderOnDevice ? swapped(spec.line) : spec.line, &error);
    // Only the end on the device gets a path; the relay launches the other one itself.
    devices[senderOnDevice ? 0 : 1] = relay.slavePath();
  } else {
    ok = programs.open(spec.line, &error);
  }
  if (!ok) {
    result.note = error;
    return result;
  }

  End ends[2];
  for (int side = 0; side < 2; ++side) {
    const Program& program = *sides[side];
    const bool sending = side == 0;
    ChildOptions options;
    options.workingDirectory = sending ? sourceDir : target;
    options.logPath = logs[side];
    End& end = ends[side];
    if (program.ferrow) {
      // On a device of the null-modem, or on its standard input and output.
      options.argv = {spec.ferrowPath, sending ? "send" : "receive"};
      if (program.onDevice()) {
        options.argv.insert(options.argv.end(),
                            {"--device", devices[side], "--baud", std::to_string(spec.baud)});
      } else {
        options.argv.push_back("--stdio");
      }
      options.argv.push_back("--quiet");
      options.argv.insert(options.argv.end(), program.args.begin(), program.args.end());
      // The sender runs in the source's directory, so the bare name is enough. A batch receiver
      // gets the directory to fill, a single-file one the name to write.
      options.argv.push_back(sending      ? baseName(spec.source)
                             : spec.batch ? target
                                          : "received.bin");
    } else {
      options.argv = program.args;
      if (sending) options.argv.push_back(baseName(spec.source));
      // In a batch lrzsz gets no name: it arrives with the file.
      if (!sending && !spec.batch) options.argv.push_back("received.bin");
    }
    // This must come after the last argument is added, because the whole command line is placed
    // behind strace's own.
    if (!spec.systemCallSummary[side].empty())
      options.argv = countedArgv(options.argv, spec.systemCallSummary[side]);
    if (program.onDevice()) {
      ChildProcess* child = &onDevices[side];
      end.device = devices[side];
      const bool onTerminal = !program.ferrow;  // lrzsz: the device is its input and output
      // options is copied since it ends with this pass of the loop; end is an element of ends,
      // which lasts until the function returns.
      end.start = [child, options, &end, onTerminal](std::string* why) {
        ChildOptions started = options;
        int device = -1;
        if (onTerminal) {
          // Close-on-exec: other runs start programs at the same time.
          device = ::open(end.device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
          if (device < 0) {
            *why = "open " + end.device + ": " + std::strerror(errno);
            return false;
          }
          started.stdinFd = started.stdoutFd = device;
        }
        const bool ok = child->start(started, why);
        // The child has its own copies as standard input and output. Closing this one, also after
        // a failed start, keeps this process from holding the terminal open during the run.
        if (device >= 0) ::close(device);
        // holdsDevice looks this process up before the receiver is started.
        end.pid = child->pid();
        return ok;
      };
      end.ended = [child] { return child->ended(); };
      end.exitCode = [child] { return child->wait(0); };
      end.time = [child] { return child->processorTime(); };
      end.kill = [child] { child->kill(); };
    } else {
      if (senderOnDevice || receiverOnDevice) {
        nullmodem::PeerRelay* peer = &relay;
        end.start = [peer, options](std::string* why) { return peer->launch(options, why); };
        end.ended = [peer] { return peer->ended(); };
        end.exitCode = [peer] { return peer->wait(0); };
        end.time = [peer] { return peer->processorTime(); };
        end.kill = [peer] { peer->stop(); };
      } else {
        nullmodem::ProgramCable* line = &programs;
        end.start = [line, side, options](std::string* why) {
          return line->launch(side, options, why);
        };
        end.ended = [line, side] { return line->ended(side); };
        end.exitCode = [line, side] { return line->wait(side, 0); };
        end.time = [line, side] { return line->processorTime(side); };
        end.kill = [line] { line->stop(); };
      }
    }
  }

  // Taken before the sender starts, so the measured time and the deadline both include the wait
  // for it to open its device.
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::milliseconds(spec.timeoutMs);
  if (!ends[0].start(&error)) {
    result.note = "sender: " + error;
    return result;
  }
  if (senderOnDevice) {
    const auto openBy = Clock::now() + std::chrono::seconds(10);
    // Through the server, the server is the one that opens the device for it.
    const int holder = spec.senderThroughSer2net ? server.pid() : ends[0].pid;
    // With the server in between, ends[0].device is a URL, which would never match an open
    // descriptor; the cable's own path is compared instead.
    const std::string device = spec.senderThroughSer2net ? cable.slavePath(0) : ends[0].device;
    // A sender that exits early or takes more than ten seconds does not stop the run: the receiver
    // is started anyway and the outcome shows what happened.
    while (!holdsDevice(holder, device) && !ends[0].ended() && Clock::now() < openBy)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!ends[1].start(&error)) {
    ends[0].kill();
    result.note = "receiver: " + error;
    return result;
  }

  bool done[2] = {false, false};
  Clock::time_point last = start, senderEnded = start;
  while (!(done[0] && done[1])) {
    for (int side = 0; side < 2; ++side) {
      if (!done[side] && ends[side].ended()) {
        done[side] = true;
        last = Clock::now();
        if (side == 0) senderEnded = last;
      }
    }
    // Setting last back on every pass keeps a later receiver exit from lengthening the time.
    if (spec.timedToSenderExit && done[0]) {
      last = senderEnded;
      // The grace period applies only after a sender's success. If the sender failed, the receiver
      // may go on until it exits or the deadline passes.
      if (!done[1] && ends[0].exitCode() == 0 &&
          Clock::now() >= senderEnded + std::chrono::milliseconds(spec.receiverGraceMs)) {
        ends[1].kill();
        result.receiverStopped = done[1] = true;
      }
    }
    // Tested before the deadline, so a run that finished during this pass is not called hung.
    if (done[0] && done[1]) break;
    if (Clock::now() >= deadline) {
      for (int side = 0; side < 2; ++side) {
        // Begins the note that is completed below, for example "the receiver still running, killed
        // after 600 s" for a timeoutMs of 600000.
        if (!done[side]) result.note += side == 0 ? "the sender " : "the receiver ";
      }
      for (End& end : ends) end.kill();
      result.outcome = Outcome::kHung;
      last = Clock::now();  // a hung run's time is when it was killed, not a result
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  result.seconds = std::chrono::duration<double>(last - start).count();
  // A hung run keeps the defaults: kTimedOut as exit codes and -1 as system call totals.
  if (result.outcome != Outcome::kHung) {
    result.senderExit = ends[0].exitCode();
    result.receiverExit = ends[1].exitCode();
    result.senderTime = ends[0].time();
    result.receiverTime = ends[1].time();
    for (int side = 0; side < 2; ++side) {
      // The wait of up to 5 s for the tracer's summary is not part of the measured time, which was
      // fixed above.
      if (!spec.systemCallSummary[side].empty())
        result.systemCalls[side] = systemCallTotal(spec.systemCallSummary[side], 5000);
    }
  }
  for (int direction = 0; direction < 2; ++direction) {
    // Undoes swapped(): with the sender on the relay's device, faults[0] is read from the relay's
    // direction 1.
    const bool relayed = senderOnDevice != receiverOnDevice;
    // Report in the pair's directions: 0 from the sender.
    const int carrierDirection = relayed && senderOnDevice ? 1 - direction : direction;
    result.faults[direction] = senderOnDevice && receiverOnDevice ? cable.faults(carrierDirection)
                               : relayed                          ? relay.faults(carrierDirection)
                                         : programs.faults(carrierDirection);
  }
  if (result.outcome == Outcome::kHung) {
    result.note += "still running, killed after " + std::to_string(spec.timeoutMs / 1000) +
                   " s; sender: " + lastLines(logs[0], 2) + "receiver: " + lastLines(logs[1], 2);
  } else if (result.receiverStopped) {
    // The sender succeeded; the copy says whether the receiver had the file.
    const bool exact = compareCopy(spec.source, copy, spec.padTo) == Copy::kExact;
    // A wrong copy is a failure here, not corruption, because the stopped receiver never reported
    // success.
    result.outcome = exact ? Outcome::kExact : Outcome::kFailed;
    result.note = "the receiver still running " + std::to_string(spec.receiverGraceMs / 1000) +
                  " s after the sender's exit: stopped" +
                  (exact ? "" : "; its copy is missing or differs");
  } else if (result.receiverExit == 0 &&
             compareCopy(spec.source, copy, spec.padTo) != Copy::kExact) {
    // The receiver kept a wrong file as good, whatever the sender concluded.
    result.outcome = Outcome::kCorrupted;
  } else if (result.senderExit == 0 && result.receiverExit == 0) {
    // The copy is known to be exact here, since the branch before has caught a receiver that exits
    // with 0 and a wrong copy.
    result.outcome = Outcome::kExact;
  } else {
    // Also reached when the receiver succeeded with an exact copy but the sender reported an
    // error.
    result.outcome = Outcome::kFailed;
    result.note = "sender exit " + std::to_string(result.senderExit) + ": " +
                  lastLines(logs[0], 2) + "receiver exit " + std::to_string(result.receiverExit) +
                  ": " + lastLines(logs[1], 2);
  }
  return result;
}

}  // namespace bench
