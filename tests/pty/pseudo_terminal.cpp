/*
 * Holds the master side of a pseudo-terminal and passes the slave's name on through an environment
 * variable. Bytes and settings are then exchanged through the master alone. Receive and Eventually
 * share one time limit, so a silent line ends in a short result or false, not a hang.
 */
#include "pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "termios2_probe.h"

namespace {
constexpr auto kPatience = std::chrono::seconds(20);  // only ever reached when a test fails
}

PseudoTerminal::PseudoTerminal() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0) return;
  if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
    close(master_);
    // Back to -1, so ok() reports the failure and the destructor does not close the descriptor
    // twice.
    master_ = -1;
    return;
  }
  slave_ = ptsname(master_);
}

PseudoTerminal::~PseudoTerminal() {
  if (master_ >= 0) close(master_);
}

void PseudoTerminal::MapAs(int n) const {
  setenv(("TAMREL_COM" + std::to_string(n)).c_str(), slave_.c_str(), 1);
}

void PseudoTerminal::Send(const std::vector<uint8_t>& bytes) const {
  size_t done = 0;
  while (done < bytes.size()) {
    // write may take only part of the bytes, so the rest goes in the next round.
    const ssize_t put = write(master_, bytes.data() + done, bytes.size() - done);
    if (put <= 0) return;
    done += static_cast<size_t>(put);
  }
}

std::vector<uint8_t> PseudoTerminal::Receive(size_t count) const {
  std::vector<uint8_t> got;
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (got.size() < count && std::chrono::steady_clock::now() < until) {
    pollfd watch = {master_, POLLIN, 0};
    // The 100 ms wait lets the loop check its deadline while the line is silent.
    if (poll(&watch, 1, 100) <= 0) continue;
    uint8_t chunk[512];
    const ssize_t n = read(master_, chunk, sizeof chunk);
    if (n <= 0) break;
    // The whole chunk is kept, so the result can be longer than count.
    got.insert(got.end(), chunk, chunk + n);
  }
  return got;
}

termios PseudoTerminal::Settings() const {
  termios tio = {};
  tcgetattr(master_, &tio);
  return tio;
}

uint32_t PseudoTerminal::OutputRate() const { return KernelOutputRate(master_); }

bool Eventually(const std::function<bool()>& probe) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!probe()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}
