/*
 * Runs a ser2net child process that offers one device on two TCP ports. Start picks the ports,
 * writes the configuration, launches the program and watches the kernel's socket tables until both
 * ports listen, the child ends or 10 seconds pass. The URL methods read the host and ports that
 * Start stored, so they mean something only after it.
 */
#include "ser2net_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace testsupport {

namespace {

// Whether something listens on the TCP port, from the kernel's socket tables: a probing
// connection would make the server open its device, and it keeps it a while after.
bool Listening(int port) {
  char wanted[8];
  // The tables give ports as four upper-case hex digits: 3000 becomes ":0BB8".
  snprintf(wanted, sizeof wanted, ":%04X", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      // State 0A is a listening socket. Comparing just the last five characters ignores the
      // address, so IPv4 and IPv6 rows go through the same test; the size check keeps size() - 5
      // from wrapping.
      if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  // The zero port in address lets the kernel choose a free one, which getsockname reads back. The
  // result stays 0 if either call fails.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  // Closing gives the port up so that the server can bind it.
  close(fd);
  return port;
}

// Where the program is: it lives in sbin, which a user's PATH may not hold.
static std::string Ser2netPath() {
  for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/usr/local/sbin/"}) {
    const std::string path = std::string(dir) + "ser2net";
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

bool Ser2netServer::Installed() { return !Ser2netPath().empty(); }

bool Ser2netServer::Start(const std::string& device, const std::string& dir, std::string* error,
                          const std::string& host) {
  host_ = host;
  telnetPort_ = FreeLoopbackPort();
  // The first socket is closed by now, so the kernel may hand out the same number again; it is
  // redrawn until the two differ.
  rawPort_ = FreeLoopbackPort();
  while (rawPort_ == telnetPort_) rawPort_ = FreeLoopbackPort();
  const std::string config = dir + "/ser2net.yaml";
  std::ofstream out(config);
  // "local": the device has no modem lines to wait for (a pseudo-terminal).
  for (int i = 0; i < 2; ++i) {
    const bool telnet = i == 0;
    const std::string where = host + "," + std::to_string(telnet ? telnetPort_ : rawPort_);
    out << "connection: &" << (telnet ? "telnet" : "raw") << "\n"
        << "  accepter: " << (telnet ? "telnet(rfc2217),tcp," : "tcp,") << where << "\n"
        << "  connector: serialdev," << device << ",9600n81,local\n"
        << "  options:\n"
        << "    kickolduser: true\n";
  }
  // Flushes the configuration to disk before the child reads it.
  out.close();
  nullmodem::ChildOptions options;
  // -n keeps ser2net in the foreground, so child_ remains the server process that ended() and
  // Kill() act on.
  options.argv = {Ser2netPath(), "-n", "-u", "-c", config, "-P", dir + "/ser2net.pid"};
  options.logPath = dir + "/ser2net.log";
  if (!child_.start(options, error)) return false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    // A child that has ended, for instance over a bad configuration, fails at once and not after
    // the full 10 seconds.
    if (child_.ended()) break;
    if (Listening(telnetPort_) && Listening(rawPort_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  *error = "ser2net did not start listening; its log: " + dir + "/ser2net.log";
  Kill();
  return false;
}

void Ser2netServer::Kill() {
  if (child_.running()) child_.kill();
}

std::string Ser2netServer::TelnetUrl() const {
  // An IPv6 address needs brackets in a URL to set its colons apart from the port's: [::1]:4000.
  const std::string host = host_ == "::1" ? "[::1]" : host_;
  return "rfc2217://" + host + ":" + std::to_string(telnetPort_);
}

std::string Ser2netServer::RawUrl() const {
  const std::string host = host_ == "::1" ? "[::1]" : host_;
  return "socket://" + host + ":" + std::to_string(rawPort_);
}

}  // namespace testsupport
