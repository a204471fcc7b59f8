/*
 * Measures what a caller pays that drives a transfer in a tight loop: this thread sends a file
 * through the tq calls while a ferrow child process receives it at the other end of a null-modem
 * cable. The file, the cable and the receiver are set up before the port is opened. Time and
 * processor use are taken around the transfer alone, and success needs both ends to report 0.
 */
#include "busy_caller.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>

#include "ferrow32.h"
#include "nullmodem/child_process.h"
#include "nullmodem/null_modem.h"
#include "scratch.h"
#include "tamrel32.h"

namespace bench {

namespace {

double ThreadSeconds() {
  // RUSAGE_THREAD leaves out the process's other threads, so both readings of a difference must
  // come from the same thread. User and system time are added, since the polling may spend much of
  // its time in system calls.
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

BusyCallerResult runBusyCaller(const std::string& ferrowPath, const std::string& workDir,
                               std::size_t size, bool batch) {
  BusyCallerResult result;
  const std::string source = workDir + "/busy.bin";
  if (!writeRandomFile(source, size, 20261225)) {
    result.note = "cannot write " + source;
    return result;
  }
  nullmodem::NullModem cable;
  if (!cable.start(&result.note)) return result;
  nullmodem::ChildOptions options;
  options.argv = {ferrowPath, "receive", "--device", cable.slavePath(1), "--quiet"};
  if (batch) {
    const std::string target = workDir + "/received";
    // mkdir also fails when the directory exists, so a batch run needs a workDir without a
    // "received" entry.
    if (mkdir(target.c_str(), 0755) != 0) {
      result.note = "cannot make " + target;
      return result;
    }
    options.argv.insert(options.argv.end(), {"--batch", target});
  } else {
    options.argv.insert(options.argv.end(), {"--crc", workDir + "/received.bin"});
  }
  options.logPath = workDir + "/receiver.log";
  nullmodem::ChildProcess receiver;
  if (!receiver.start(options, &result.note)) return result;

  // The driver's port 0 gets end 0 of the cable, and the receiver was given end 1. The variable
  // stays set in this process afterwards; the final 1 lets a later call replace it with its own
  // cable's path.
  setenv("TAMREL_COM1", cable.slavePath(0).c_str(), 1);
  if (SioReset(0, 4096, 4096) < 0 || tqAcquire(0) < 0) {
    result.note = "cannot open or claim COM1";
    return result;
  }
  const auto start = std::chrono::steady_clock::now();
  const double cpuBefore = ThreadSeconds();
  tqStartTx(0, source.c_str(), 1, batch ? 1 : 0);
  // The empty body is the point of the measurement: a sleep here would lower both the number of
  // calls and the processor time. Any result other than 1 ends the loop.
  while (tqDriver(0) == 1) {
  }
  result.cpuSeconds = ThreadSeconds() - cpuBefore;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The call count and the last error are read while the port is still held, before tqRelease
  // gives it up.
  result.calls = tqGetParameter(0, TQ_DRIVER_CALLS);
  const int32_t code = tqGetParameter(0, TQ_LAST_ERROR);
  tqRelease(0);
  SioDone(0);
  const int exit = receiver.wait(30000);
  result.ok = code == 0 && exit == 0;
  if (!result.ok) {
    result.note = "driver result " + std::to_string(code) + ", receiver " +
                  (exit == nullmodem::ChildProcess::kTimedOut ? "hung at 30 s (killed)"
                                                              : "exit " + std::to_string(exit));
  }
  return result;
}

}  // namespace bench
