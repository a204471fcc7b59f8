// A real ser2net on the loopback in front of a device, for the network-line tests and the
// benchmark: one port speaking telnet with RFC 2217, one raw TCP port, both to the same
// device (one connection at a time). Started with a configuration file the test writes.
#ifndef FERROW_TESTS_SER2NET_SERVER_H
#define FERROW_TESTS_SER2NET_SERVER_H

#include <string>

#include "nullmodem/child_process.h"

namespace testsupport {

class Ser2netServer {
 public:
  // Whether the ser2net program is installed.
  static bool Installed();

  // Starts ser2net for device, its files in dir, and waits until it accepts connections.
  // host is where it listens ("127.0.0.1", "::1" or "localhost").
  bool Start(const std::string& device, const std::string& dir, std::string* error,
             const std::string& host = "127.0.0.1");
  // Ends it at once, dropping every connection (as a server that dies).
  void Kill();
  ~Ser2netServer() { Kill(); }

  int pid() const { return child_.pid(); }
  int telnetPort() const { return telnetPort_; }
  int rawPort() const { return rawPort_; }
  std::string TelnetUrl() const;  // rfc2217://127.0.0.1:PORT
  std::string RawUrl() const;     // socket://127.0.0.1:PORT

 private:
  nullmodem::ChildProcess child_;
  std::string host_;
  int telnetPort_ = 0;
  int rawPort_ = 0;
};

// A TCP port on the loopback that nothing listens on right now.
int FreeLoopbackPort();

}  // namespace testsupport

#endif
