// One pseudo-terminal pair set up as a clean 8-bit line.
#ifndef NULLMODEM_PTY_PAIR_H
#define NULLMODEM_PTY_PAIR_H

#include <string>

namespace nullmodem {

// The master is non-blocking and raw. The slave is raw too, and one descriptor of it stays
// open for the lifetime of the pair: while no program has the slave open, the line stays up
// (no hang-up on the master, bytes sent to the slave wait for its next reader) and keeps
// its raw settings, so nothing is echoed back or edited before a program takes it over.
class PtyPair {
 public:
  PtyPair() = default;
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool open(std::string* error);
  void close();

  int master() const { return master_; }
  const std::string& slavePath() const { return slavePath_; }

 private:
  int master_ = -1;
  int heldSlave_ = -1;
  std::string slavePath_;
};

}  // namespace nullmodem

#endif
