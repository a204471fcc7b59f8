// Descriptors the program already holds, taken as a line: "fd:R" (one descriptor both ways)
// or "fd:R,W" (read from R, write to W), such as a program's standard input and output.
// They belong to whoever opened them: the line never closes them and never changes the rate,
// framing or flow control of a terminal among them (the program that opened it chose those);
// it only makes a terminal carry bytes untouched, at once, and puts back exactly what was
// there on close. A descriptor that is not a terminal (a pipe, a socket) has no settings.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "line.h"

namespace tamrel {
namespace posix {
namespace {

// A decimal descriptor number; advances *text past it.
bool ParseDescriptor(const char** text, int* fd) {
  const char* p = *text;
  long value = 0;
  if (*p < '0' || *p > '9') return false;
  while (*p >= '0' && *p <= '9') {
    value = value * 10 + (*p - '0');
    if (value > INT_MAX) return false;
    ++p;
  }
  *fd = static_cast<int>(value);
  *text = p;
  return true;
}

bool CanRead(int flags) { return (flags & O_ACCMODE) == O_RDONLY || (flags & O_ACCMODE) == O_RDWR; }
bool CanWrite(int flags) {
  return (flags & O_ACCMODE) == O_WRONLY || (flags & O_ACCMODE) == O_RDWR;
}

// Whether an open line already holds one of these descriptors.
bool AlreadyAdopted(const Line& self, int readFd, int writeFd) {
  for (int slot = 0; slot < kLineSlots; ++slot) {
    const Line* other = FindLine(kFirstLineHandle + slot);
    if (other == nullptr || other == &self || other->kind != LineKind::kAdopted) continue;
    if (other->readFd == readFd || other->writeFd == writeFd || other->readFd == writeFd ||
        other->writeFd == readFd) {
      return true;
    }
  }
  return false;
}

// The settings a caller is told about for a line without any.
comm::Dcb NeutralSettings() {
  comm::Dcb block{};
  block.DCBlength = sizeof(comm::Dcb);
  block.BaudRate = 19200;
  block.fBinary = 1;
  block.fDtrControl = comm::kDtrControlEnable;
  block.fRtsControl = comm::kRtsControlEnable;
  block.ByteSize = 8;
  block.XonChar = 17;
  block.XoffChar = 19;
  return block;
}

}  // namespace

bool IsAdoptedName(const char* name) { return strncmp(name, "fd:", 3) == 0; }

bool AdoptDescriptors(Line& line, const char* name) {
  const char* p = name + 3;
  int readFd = -1;
  int writeFd = -1;
  if (!ParseDescriptor(&p, &readFd)) {
    errno = EINVAL;
    return false;
  }
  writeFd = readFd;
  if (*p == ',') {
    ++p;
    if (!ParseDescriptor(&p, &writeFd)) {
      errno = EINVAL;
      return false;
    }
  }
  if (*p != '\0') {
    errno = EINVAL;
    return false;
  }
  const int readFlags = fcntl(readFd, F_GETFL);
  const int writeFlags = fcntl(writeFd, F_GETFL);
  if (readFlags == -1 || writeFlags == -1 || !CanRead(readFlags) || !CanWrite(writeFlags)) {
    errno = EBADF;
    return false;
  }
  if (AlreadyAdopted(line, readFd, writeFd)) {
    errno = EBUSY;
    return false;
  }
  line.kind = LineKind::kAdopted;
  line.readFd = readFd;
  line.writeFd = writeFd;
  line.readFlags = readFlags;
  line.writeFlags = writeFlags;
  struct stat info;
  line.writeIsSocket = fstat(writeFd, &info) == 0 && S_ISSOCK(info.st_mode);
  // Both are saved before either changes: the two are often one terminal (and one open file).
  line.readTerminal = isatty(readFd) && SaveTerminal(readFd, &line.readSaved);
  line.writeTerminal =
      writeFd != readFd && isatty(writeFd) && SaveTerminal(writeFd, &line.writeSaved);
  line.settings = NeutralSettings();
  if (line.readTerminal) ReadLineConfig(readFd, &line.settings);
  if ((line.readTerminal && !MakeRawKeepingLine(readFd)) ||
      (line.writeTerminal && !MakeRawKeepingLine(writeFd))) {
    const int error = errno;
    PutBackAdopted(line);
    errno = error;
    return false;
  }
  if (fcntl(readFd, F_SETFL, readFlags | O_NONBLOCK) != 0 ||
      fcntl(writeFd, F_SETFL, writeFlags | O_NONBLOCK) != 0) {
    const int error = errno;
    PutBackAdopted(line);
    errno = error;
    return false;
  }
  return true;
}

void PutBackAdopted(Line& line) {
  // Bytes already counted as written go first, bounded.
  if (line.lostError == 0) LineFlush(line, kWriteWaitMs);
  // In the reverse order of saving, so that one terminal (or open file) behind both
  // descriptors ends as it was before either was touched.
  if (line.writeTerminal) RestoreTerminal(line.writeFd, line.writeSaved);
  if (line.readTerminal) RestoreTerminal(line.readFd, line.readSaved);
  fcntl(line.writeFd, F_SETFL, line.writeFlags);
  fcntl(line.readFd, F_SETFL, line.readFlags);
}

}  // namespace posix
}  // namespace tamrel
