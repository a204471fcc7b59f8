// A pseudo-terminal pair for the tests: the library opens the slave by name, the test keeps
// the master and sees what the library sent and the settings it gave the line.
#ifndef TAMREL_TESTS_PTY_PSEUDO_TERMINAL_H
#define TAMREL_TESTS_PTY_PSEUDO_TERMINAL_H

#include <termios.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class PseudoTerminal {
 public:
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool ok() const { return master_ >= 0; }
  const std::string& slave() const { return slave_; }

  // Maps COMn to the slave for the library's next SioReset(n - 1).
  void MapAs(int n) const;

  void Send(const std::vector<uint8_t>& bytes) const;
  // Reads count bytes sent by the library, giving up after a generous bound.
  std::vector<uint8_t> Receive(size_t count) const;

  // The slave's settings: termios calls on the master act on the slave.
  termios Settings() const;
  uint32_t OutputRate() const;

 private:
  int master_ = -1;
  std::string slave_;
};

// Calls probe until it returns true (true) or a generous bound passes (false).
bool Eventually(const std::function<bool()>& probe);

#endif  // TAMREL_TESTS_PTY_PSEUDO_TERMINAL_H
