// The console check, the UUCP lock file and the saved line settings on POSIX systems.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "line_guard.h"

namespace ferrow_tool {

namespace {

std::string ReadSmallFile(const std::string& path) {
  std::string text;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[256];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0 && text.size() < 4096) text.append(buffer, n);
  close(fd);
  return text;
}

// The kernel's view of the terminals, where the port list reads it too.
std::string SysfsRoot() {
  const char* root = std::getenv("TAMREL_SYSFS_ROOT");
  return root && *root ? root : "/sys";
}

// The device number of a terminal by its kernel name ("ttyS0"), from sysfs ("4:64").
bool TerminalNumber(const std::string& name, dev_t* number) {
  unsigned major_number = 0, minor_number = 0;
  std::string text = ReadSmallFile(SysfsRoot() + "/class/tty/" + name + "/dev");
  if (std::sscanf(text.c_str(), "%u:%u", &major_number, &minor_number) != 2) return false;
  *number = makedev(major_number, minor_number);
  return true;
}

// The terminals the kernel writes its console to: those listed in console/active, tty0
// standing for the virtual terminal in front; /dev/console itself is one too.
std::vector<dev_t> ConsoleDevices() {
  std::vector<dev_t> devices = {makedev(5, 1)};
  std::istringstream names(ReadSmallFile(SysfsRoot() + "/class/tty/console/active"));
  std::string name;
  while (names >> name) {
    dev_t number;
    if (TerminalNumber(name, &number)) devices.push_back(number);
    if (name == "tty0") {
      std::string front = ReadSmallFile(SysfsRoot() + "/class/tty/tty0/active");
      std::istringstream in(front);
      if (in >> front && TerminalNumber(front, &number)) devices.push_back(number);
    }
  }
  return devices;
}

std::string LockDirectory() {
  const char* dir = std::getenv("FERROW_LOCK_DIR");
  return dir && *dir ? dir : "/var/lock";
}

// LCK..ttyUSB0 for /dev/ttyUSB0, LCK..pts_3 for /dev/pts/3: the name below /dev, as other
// serial programs write it.
std::string LockName(const std::string& device) {
  std::string name = device.compare(0, 5, "/dev/") == 0 ? device.substr(5) : device;
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return "LCK.." + name;
}

// The process a lock file names: ten characters of decimal text, or (from old programs) the
// binary number; 0 when it names none.
long LockOwner(const std::string& path) {
  std::string text = ReadSmallFile(path);
  if (text.size() == sizeof(int32_t) && (text[0] < ' ' || text[3] < ' ')) {
    int32_t binary;
    std::memcpy(&binary, text.data(), sizeof binary);
    return binary > 0 ? binary : 0;
  }
  char* end = nullptr;
  long pid = std::strtol(text.c_str(), &end, 10);
  return end != text.c_str() && pid > 0 ? pid : 0;
}

bool ProcessAlive(long pid) { return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

}  // namespace

struct LineGuard::State {
  std::string lockPath;  // ours to remove; empty when we hold none
  int fd = -1;           // keeps the settings' device open, to put them back through it
  termios saved = {};
};

LineGuard::LineGuard() : state_(new State) {}
LineGuard::~LineGuard() { Release(); }

bool LineGuard::Claim(const std::string& device, bool named, std::string* error) {
  struct stat info;
  if (device.empty() || device[0] != '/' || stat(device.c_str(), &info) != 0 ||
      !S_ISCHR(info.st_mode)) {
    return true;  // the serial library says what is wrong with it, if anything
  }
  if (!named) {
    for (dev_t console : ConsoleDevices()) {
      if (info.st_rdev != console) continue;
      *error =
          device + " is the system console: ferrow does not take it over unless --device names it";
      return false;
    }
  }

  // A lock file whose process is gone is stale (it crashed, or the machine restarted) and
  // goes; one whose process lives means the device is taken, whatever the open would say.
  const std::string dir = LockDirectory();
  const std::string lock = dir + "/" + LockName(device);
  char content[16];
  std::snprintf(content, sizeof content, "%10ld\n", static_cast<long>(getpid()));
  const std::string temporary = dir + "/LTMP." + std::to_string(getpid());
  for (int attempt = 0; attempt < 3 && state_->lockPath.empty(); ++attempt) {
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) break;  // no lock directory we may write: others' locks still count
    bool written =
        write(fd, content, std::strlen(content)) == static_cast<ssize_t>(std::strlen(content));
    close(fd);
    // link() is atomic where O_EXCL was not always (NFS): two programs cannot both win.
    int linked = written ? link(temporary.c_str(), lock.c_str()) : -1;
    int linkError = errno;
    unlink(temporary.c_str());
    if (linked == 0) {
      state_->lockPath = lock;
    } else if (!written || linkError != EEXIST) {
      break;
    } else {
      long owner = LockOwner(lock);
      if (owner > 0 && owner != getpid() && ProcessAlive(owner)) {
        *error =
            device + " is in use: process " + std::to_string(owner) + " holds its lock " + lock;
        return false;
      }
      unlink(lock.c_str());
    }
  }
  if (state_->lockPath.empty() && access(lock.c_str(), F_OK) == 0) {
    long owner = LockOwner(lock);
    if (owner > 0 && owner != getpid() && ProcessAlive(owner)) {
      *error = device + " is in use: process " + std::to_string(owner) + " holds its lock " + lock;
      return false;
    }
  }

  // Kept open through the transfer, so that the settings are put back through it after the
  // serial library closed its own descriptor (a close of the last one would drop DTR first).
  state_->fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (state_->fd >= 0 && tcgetattr(state_->fd, &state_->saved) != 0) {
    close(state_->fd);
    state_->fd = -1;
  }
  return true;
}

void LineGuard::Release() {
  if (!state_) return;
  if (state_->fd >= 0) {
    tcsetattr(state_->fd, TCSANOW, &state_->saved);
    close(state_->fd);
    state_->fd = -1;
  }
  if (!state_->lockPath.empty()) {
    if (LockOwner(state_->lockPath) == getpid()) unlink(state_->lockPath.c_str());
    state_->lockPath.clear();
  }
}

}  // namespace ferrow_tool
