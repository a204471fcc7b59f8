/*
 * Prepares standard input and output to serve as the line, and checks the names of network lines
 * before use. GuardStdioLine records both descriptors' terminal settings and flags, then registers
 * the function that puts them back when a second interrupt ends the process. It has to run before
 * anything changes those settings, or the changed ones would be restored. CheckLineName is
 * independent of that state and judges only the text of a name and whether its host resolves.
 */
#include <fcntl.h>
#include <netdb.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "interrupt.h"
#include "stdio_line.h"

namespace ferrow_tool {

namespace {

// The defaults mean nothing to restore: not a terminal, and -1 for flags that could not be read.
struct SavedDescriptor {
  bool terminal = false;
  termios settings = {};
  int flags = -1;
};
// Global because the restoring function runs from a signal handler and takes no arguments.
SavedDescriptor savedInput, savedOutput;

// Called from a signal handler: tcsetattr and fcntl are async-signal-safe.
void PutBackTerminals() {
  if (savedOutput.terminal) tcsetattr(STDOUT_FILENO, TCSANOW, &savedOutput.settings);
  if (savedInput.terminal) tcsetattr(STDIN_FILENO, TCSANOW, &savedInput.settings);
  // Status flags such as O_NONBLOCK belong to the open file description, which the parent shell
  // may share, so a change would outlast this process.
  if (savedOutput.flags != -1) fcntl(STDOUT_FILENO, F_SETFL, savedOutput.flags);
  if (savedInput.flags != -1) fcntl(STDIN_FILENO, F_SETFL, savedInput.flags);
}

bool SameTerminal(int a, int b) {
  struct stat first, second;
  if (fstat(a, &first) != 0 || fstat(b, &second) != 0) return false;
  // Compares the device number, so two separate opens of one terminal match; pipes and regular
  // files never do.
  return S_ISCHR(first.st_mode) && S_ISCHR(second.st_mode) && first.st_rdev == second.st_rdev;
}

}  // namespace

bool StdioDeviceName(std::string* name, std::string* /*error*/) {
  *name = "fd:0,1";
  return true;
}

bool ErrorsGoToTheLine() {
  return SameTerminal(STDERR_FILENO, STDIN_FILENO) || SameTerminal(STDERR_FILENO, STDOUT_FILENO);
}

void GuardStdioLine() {
  savedInput.terminal = tcgetattr(STDIN_FILENO, &savedInput.settings) == 0;
  savedOutput.terminal = tcgetattr(STDOUT_FILENO, &savedOutput.settings) == 0;
  savedInput.flags = fcntl(STDIN_FILENO, F_GETFL);
  savedOutput.flags = fcntl(STDOUT_FILENO, F_GETFL);
  // Registered only after all four values are saved, so the handler cannot see half of them.
  SetLastWords(PutBackTerminals);
  // A write to a closed pipe now fails with EPIPE instead of killing the process.
  signal(SIGPIPE, SIG_IGN);
}

bool CheckLineName(const std::string& device, std::string* error) {
  const std::size_t separator = device.find("://");
  // A name without a scheme is a local device and is not examined here.
  if (separator == std::string::npos) return true;
  const std::string scheme = device.substr(0, separator);
  if (scheme != "socket" && scheme != "rfc2217") {
    *error = "unknown scheme '" + scheme + "://' in '" + device +
             "': a network port is socket://HOST:PORT (raw TCP) or rfc2217://HOST:PORT";
    return false;
  }
  const std::string address = device.substr(separator + 3);
  std::string host, port;
  if (!address.empty() && address[0] == '[') {
    const std::size_t close = address.find(']');
    if (close != std::string::npos) {
      // "[::1]:7000" gives host "::1" and port "7000". Without a closing bracket the host stays
      // empty and is refused below.
      host = address.substr(1, close - 1);
      if (close + 1 < address.size() && address[close + 1] == ':') port = address.substr(close + 2);
    }
  } else {
    // Splitting at the last colon leaves "::1" as the host of "::1:7000"; the colon left in it
    // reveals an address without brackets.
    const std::size_t colon = address.rfind(':');
    host = address.substr(0, colon);
    if (colon != std::string::npos) port = address.substr(colon + 1);
    if (host.find(':') != std::string::npos) {
      *error =
          "'" + device + "': an IPv6 address goes in brackets, as in " + scheme + "://[::1]:PORT";
      return false;
    }
  }
  if (host.empty()) {
    *error = "'" + device + "' names no host: " + scheme + "://HOST:PORT";
    return false;
  }
  // The limit of five digits also keeps stol within range; "70000" passes here and fails the range
  // test.
  const bool digits = !port.empty() && port.size() <= 5 &&
                      port.find_first_not_of("0123456789") == std::string::npos;
  if (!digits || std::stol(port) < 1 || std::stol(port) > 65535) {
    *error = "'" + device + "' needs a port number from 1 to 65535: " + scheme + "://" +
             (address[0] == '[' ? "[" + host + "]" : host) + ":PORT";
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  // Only resolves the name, without connecting; the addresses found are dropped.
  const int lookup = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (lookup != 0) {
    *error = "cannot find the host '" + host + "' of '" + device + "': " + gai_strerror(lookup);
    return false;
  }
  freeaddrinfo(found);
  return true;
}

}  // namespace ferrow_tool
