// nullmodem: runs a virtual null-modem cable until standard input closes or a signal comes.
//
//   nullmodem [--rate BPS] [--latency MS] [--drop Q] [--flip P] [--seed S]
//
// Prints the two device paths, end 0 then end 1, one per line, once the cable carries bytes;
// at the end prints to standard error how many bytes each direction carried and the faults.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "nullmodem/cable_arguments.h"
#include "nullmodem/null_modem.h"

namespace {

volatile sig_atomic_t stopRequested = 0;

void onSignal(int) { stopRequested = 1; }

int usage(const std::string& problem) {
  if (!problem.empty()) std::fprintf(stderr, "nullmodem: %s\n", problem.c_str());
  std::fprintf(problem.empty() ? stdout : stderr,
               "usage: nullmodem [options]\n"
               "Prints the two device paths of a virtual null-modem and carries bytes between\n"
               "them until standard input closes or the program is interrupted.\n%s",
               nullmodem::cableArgumentsHelp());
  return problem.empty() ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  nullmodem::CableOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return usage("");
    std::string error;
    switch (nullmodem::takeCableArgument(argc, argv, &i, &options, &error)) {
      case nullmodem::ArgumentResult::kTaken:
        break;
      case nullmodem::ArgumentResult::kBad:
        return usage(error);
      case nullmodem::ArgumentResult::kNotMine:
        return usage(std::string("unknown option ") + argv[i]);
    }
  }

  struct sigaction action {};
  action.sa_handler = onSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);

  nullmodem::NullModem cable;
  std::string error;
  if (!cable.start(options, &error)) {
    std::fprintf(stderr, "nullmodem: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n%s\n", cable.slavePath(0).c_str(), cable.slavePath(1).c_str());
  std::fflush(stdout);

  while (!stopRequested) {
    pollfd input{0, POLLIN, 0};
    int ready = ::poll(&input, 1, 500);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) {
      char buffer[256];
      if (::read(0, buffer, sizeof buffer) <= 0) break;  // closed: the caller is done
    }
  }
  for (int direction = 0; direction < 2; ++direction) {
    const nullmodem::FaultCounts faults = cable.faults(direction);
    std::fprintf(stderr,
                 "nullmodem: direction %d carried %" PRIu64 " bytes, dropped %" PRIu64
                 ", flipped %" PRIu64 ", overrun %" PRIu64 "\n",
                 direction, cable.forwarded(direction), faults.dropped, faults.flipped,
                 faults.overruns);
  }
  cable.stop();
  return 0;
}
