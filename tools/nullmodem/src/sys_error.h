// Error reporting for the setup calls: a message naming what failed and why.
#ifndef NULLMODEM_SYS_ERROR_H
#define NULLMODEM_SYS_ERROR_H

#include <cerrno>
#include <cstring>
#include <string>

namespace nullmodem {

// Stores "what: strerror(errno)" in *error when error is given; returns false.
inline bool failWithErrno(std::string* error, const std::string& what, int code = errno) {
  if (error) *error = what + ": " + std::strerror(code);
  return false;
}

inline bool fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

}  // namespace nullmodem

#endif
