/*
 * Runs one program at a time in a session of its own and collects its exit result and processor
 * time. start() spawns it with the standard descriptors, directory and environment asked for;
 * ended() polls, wait() polls up to a deadline, and kill() forces the end. A positive pid_ means a
 * child not yet reaped, and the methods that reap it set pid_ back to -1 so that a number the
 * system may reuse is not signalled later.
 */
#include "nullmodem/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "sys_error.h"

extern char** environ;

namespace nullmodem {
namespace {

// Entries in extra win over inherited ones of the same name: with PATH=/a in extra, the inherited
// PATH is left out rather than listed twice.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> result;
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string current = *entry;
    bool replaced = false;
    for (const auto& added : extra) replaced |= nameOf(added) == nameOf(current);
    if (!replaced) result.push_back(current);
  }
  result.insert(result.end(), extra.begin(), extra.end());
  return result;
}

// The pointers lead into the given strings, which must outlive the result and stay unmodified. The
// closing null ends the list for posix_spawnp.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings) result.push_back(&s[0]);
  result.push_back(nullptr);
  return result;
}

// Follows the shell's convention: exit code 3 gives 3, death by SIGKILL (9) gives 137.
int decode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return ChildProcess::kTimedOut;
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

ProcessorTime processorTimeOf(const rusage& usage) {
  ProcessorTime time;
  time.userSeconds = seconds(usage.ru_utime);
  time.systemSeconds = seconds(usage.ru_stime);
  return time;
}

// posix_spawn's attribute and action records, released on every path.
struct SpawnSetup {
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

}  // namespace

ChildProcess::~ChildProcess() { kill(); }

bool ChildProcess::start(const ChildOptions& options, std::string* error) {
  kill();
  if (options.argv.empty()) return fail(error, "no program to start");
  SpawnSetup setup;

  // Blocked and ignored signals are inherited across a spawn, so the child gets an empty mask and
  // default actions whatever the caller has set.
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&setup.attributes, &signals);
  sigfillset(&signals);
  posix_spawnattr_setsigdefault(&setup.attributes, &signals);
  posix_spawnattr_setflags(&setup.attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // The log is opened before the change of directory, so a relative path means the caller's.
  const char* log = options.logPath.empty() ? "/dev/null" : options.logPath.c_str();
  // File actions run in the order added. Descriptor 2 comes first because standard output is
  // copied from it when no stdoutFd is given.
  posix_spawn_file_actions_addopen(&setup.actions, 2, log, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (options.stdinFd >= 0)
    posix_spawn_file_actions_adddup2(&setup.actions, options.stdinFd, 0);
  else
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  if (options.stdoutFd >= 0)
    posix_spawn_file_actions_adddup2(&setup.actions, options.stdoutFd, 1);
  else
    posix_spawn_file_actions_adddup2(&setup.actions, 2, 1);
  if (!options.workingDirectory.empty())
    posix_spawn_file_actions_addchdir_np(&setup.actions, options.workingDirectory.c_str());

  std::vector<std::string> argv = options.argv;
  std::vector<std::string> env = mergedEnvironment(options.environment);
  std::vector<char*> argvPointers = pointers(argv);
  std::vector<char*> envPointers = pointers(env);
  pid_t pid = -1;
  // posix_spawnp returns the error number itself, so rc is handed on to the message instead of
  // errno.
  int rc = posix_spawnp(&pid, argvPointers[0], &setup.actions, &setup.attributes,
                        argvPointers.data(), envPointers.data());
  if (rc != 0) return failWithErrno(error, "start " + options.argv[0], rc);
  pid_ = pid;
  result_ = kTimedOut;
  processorTime_ = ProcessorTime();
  return true;
}

bool ChildProcess::ended() {
  if (pid_ <= 0) return true;
  int status = 0;
  rusage usage{};
  // A successful wait4 also reaps the child, so status and usage can be had only this once and are
  // stored straight away.
  pid_t done = ::wait4(pid_, &status, WNOHANG, &usage);
  if (done == pid_) {
    result_ = decode(status);
    processorTime_ = processorTimeOf(usage);
    pid_ = -1;
  } else if (done < 0 && errno != EINTR) {
    pid_ = -1;  // not ours any more; nothing to wait for
  }
  return pid_ <= 0;
}

int ChildProcess::wait(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // ended() is asked before the clock, so even a timeout of 0 returns the real result of a program
  // that has already finished.
  while (!ended()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill();
      // kill() has just stored the status of the killed child, typically 137; the caller must see
      // a timeout instead.
      result_ = kTimedOut;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return result_;
}

void ChildProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);  // the child leads its own process group
  ::kill(pid_, SIGKILL);
  int status = 0;
  rusage usage{};
  // Blocks until the child is reaped, so no zombie remains; a signal arriving meanwhile only
  // restarts the wait.
  while (::wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result_ = decode(status);
  processorTime_ = processorTimeOf(usage);
  pid_ = -1;
}

}  // namespace nullmodem
