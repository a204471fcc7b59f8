// An application that loops on tqDriver without ever sleeping, as the shipped library runs in
// this process: a small file sent to the ferrow program over the null-modem, with the calls
// it took and the processor time of the calling thread.
#ifndef FERROW_BENCH_BUSY_CALLER_H
#define FERROW_BENCH_BUSY_CALLER_H

#include <cstdint>
#include <string>

namespace bench {

struct BusyCallerResult {
  bool ok = false;
  std::int32_t calls = 0;  // TQ_DRIVER_CALLS at the end
  double cpuSeconds = 0;   // of the thread that called tqDriver
  double seconds = 0;      // from the start to the end of the transfer
  std::string note;        // why it failed
};

// Sends `size` bytes in 1K packets, XMODEM-1K or (batch) YMODEM, from a fresh file in workDir.
BusyCallerResult runBusyCaller(const std::string& ferrowPath, const std::string& workDir,
                               std::size_t size, bool batch);

}  // namespace bench

#endif
