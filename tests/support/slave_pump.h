// Joins two serial devices from the program side: opens both like an application would (raw,
// non-blocking) and copies bytes both ways on a thread. Used to chain relays in tests.
#ifndef FERROW_TESTS_SLAVE_PUMP_H
#define FERROW_TESTS_SLAVE_PUMP_H

#include <string>
#include <thread>

namespace testsupport {

class SlavePump {
 public:
  SlavePump() = default;
  ~SlavePump();
  SlavePump(const SlavePump&) = delete;
  SlavePump& operator=(const SlavePump&) = delete;

  bool start(const std::string& first, const std::string& second, std::string* error);
  void stop();

 private:
  void run();

  int ends_[2] = {-1, -1};
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace testsupport

#endif
