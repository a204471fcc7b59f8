/*
 * Opens a pseudo-terminal master, finds and opens its slave, and puts both in raw mode. open()
 * starts from a closed pair, and its failures after the master opens go through close(), leaving
 * no descriptor or path behind.
 */
#include "pty_pair.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sys_error.h"

namespace nullmodem {
namespace {

bool makeRaw(int fd) {
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) return false;
  cfmakeraw(&settings);
  settings.c_cflag |= CLOCAL | CREAD;
  // One byte is enough to satisfy a read, and no timer runs.
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  return tcsetattr(fd, TCSANOW, &settings) == 0;
}

}  // namespace

PtyPair::~PtyPair() { close(); }

bool PtyPair::open(std::string* error) {
  close();
  master_ = ::open("/dev/ptmx", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master_ < 0) return failWithErrno(error, "open /dev/ptmx");
  char name[128];
  // The slave can be opened only after it is granted and unlocked.
  if (grantpt(master_) != 0 || unlockpt(master_) != 0 ||
      ptsname_r(master_, name, sizeof name) != 0) {
    failWithErrno(error, "unlock pseudo-terminal");
    close();
    return false;
  }
  slavePath_ = name;
  heldSlave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (heldSlave_ < 0) {
    // The message is built before close(), which clears slavePath_ and may change errno.
    failWithErrno(error, "open " + slavePath_);
    close();
    return false;
  }
  if (!makeRaw(heldSlave_) || !makeRaw(master_)) {
    failWithErrno(error, "set raw mode on " + slavePath_);
    close();
    return false;
  }
  return true;
}

void PtyPair::close() {
  if (heldSlave_ >= 0) ::close(heldSlave_);
  if (master_ >= 0) ::close(master_);
  heldSlave_ = master_ = -1;
  slavePath_.clear();
}

}  // namespace nullmodem
