// What the program does around the serial library's own exclusive open of a device: it does
// not take over the system console unless the user named it, it honours and holds the UUCP
// lock file that other serial programs use (/var/lock/LCK..NAME), and it puts the line's
// settings back as it found them when it is done.
#ifndef FERROW_TOOL_LINE_GUARD_H
#define FERROW_TOOL_LINE_GUARD_H

#include <memory>
#include <string>

namespace ferrow_tool {

class LineGuard {
 public:
  LineGuard();
  ~LineGuard();  // releases
  LineGuard(const LineGuard&) = delete;
  LineGuard& operator=(const LineGuard&) = delete;

  // Before the port opens. device is the path behind the port; named says that the user gave
  // it with --device. False, with a one-line reason, when the device must not be used.
  // Anything that is not a character device (a network line, a descriptor) is not checked.
  bool Claim(const std::string& device, bool named, std::string* error);
  // After the port closed: the settings go back, the lock file goes.
  void Release();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ferrow_tool

#endif
