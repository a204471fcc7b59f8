/*
 * Runs a transfer twice into the same target directory, interrupting the first run, and reports
 * what was kept and whether the second completed the file. runOnce does one run on a cable of its
 * own and watches it by polling; runResume calls it twice and inspects the target directory in
 * between, before the second run can change it. The later steps depend on the first run having
 * ended by itself: after a time-out or a failed launch the result carries just a note and a short
 * phrase.
 */
#include "resume_run.h"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "nullmodem/program_cable.h"
#include "scratch.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is the name.
std::string baseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }
std::string dirName(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

// A file that cannot be opened reads as "", the same as an empty one; sizeOf tells the two apart
// with -1 and 0.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

long long sizeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

// The last line of text that holds what, "" when none does.
std::string lineWith(const std::string& text, const std::string& what) {
  // In "a\ncontinued at 5\nb" the match is at 2, the line break before it at 1 and the next at 16,
  // which cuts out "continued at 5". A match in the first or last line has no break on that side
  // and runs to the text's edge.
  std::size_t at = text.rfind(what);
  if (at == std::string::npos) return "";
  std::size_t start = text.rfind('\n', at);
  start = start == std::string::npos ? 0 : start + 1;
  std::size_t end = text.find('\n', at);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// When ended is false, error says why and the exit codes are still -1; the time and line bytes are
// filled in only for a run that ended.
struct Run {
  bool ended = false;
  bool hung = false;  // killed at the time-out
  std::uint64_t lineBytes = 0;
  double seconds = 0;
  int exits[2] = {-1, -1};
  std::string error;
};

// One run on a fresh line; stopAt > 0: once that many bytes of the sender have reached the
// receiver, the receiver is interrupted (SIGINT, a Ctrl-C) and both are left to end by
// themselves. (Killing the sender instead would leave what it had written into its socket
// to arrive after it.)
Run runOnce(const ResumeSpec& spec, const std::vector<std::string>& sender,
            const std::vector<std::string>& receiver, const std::string& target,
            const std::string& logTag, std::uint64_t stopAt) {
  Run run;
  nullmodem::ProgramCable cable;
  if (!cable.open(spec.line, &run.error)) return run;
  nullmodem::ChildOptions ends[2];
  ends[0].argv = sender;
  ends[0].argv.push_back(baseName(spec.source));
  ends[0].workingDirectory = dirName(spec.source);
  ends[0].logPath = spec.workDirectory + "/" + logTag + "-sender.log";
  ends[1].argv = receiver;
  ends[1].workingDirectory = target;
  ends[1].logPath = spec.workDirectory + "/" + logTag + "-receiver.log";
  const auto start = Clock::now();
  // Counts down so that the receiver, end 1, is launched before the sender.
  for (int end = 1; end >= 0; --end) {
    if (!cable.launch(end, ends[end], &run.error)) return run;
  }
  const auto deadline = start + std::chrono::milliseconds(spec.timeoutMs);
  bool stopped = false;
  while (!(cable.ended(0) && cable.ended(1))) {
    // Reached only while at least one end is still running. The time-out counts from before the
    // launches, and the cable is stopped before returning so that the hung programs do not go on
    // into the next run.
    if (Clock::now() >= deadline) {
      run.error = "still running after " + std::to_string(spec.timeoutMs / 1000) + " s";
      run.hung = true;
      cable.stop();
      return run;
    }
    // stopped makes sure that the interrupt is sent once, though the condition stays true
    // afterwards. The count is looked at about every 2 ms, so somewhat more than stopAt bytes may
    // have passed by then.
    if (stopAt > 0 && !stopped && cable.forwarded(0) >= stopAt) {
      kill(cable.pid(1), SIGINT);
      stopped = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.lineBytes = cable.forwarded(0);
  // Both ends have already ended when the loop is left, so a wait of 0 is enough to collect the
  // exit codes.
  run.exits[0] = cable.wait(0, 0);
  run.exits[1] = cable.wait(1, 0);
  run.ended = true;
  return run;
}

}  // namespace

ResumeResult runResume(const ResumeSpec& spec) {
  ResumeResult result;
  // Both runs use this directory as the receiver's working directory, which is how the second
  // finds what the first left.
  const std::string target = spec.workDirectory + "/target";
  ::mkdir(target.c_str(), 0700);
  const std::string name = baseName(spec.source);
  // The whole file is held in memory, for its size here and for the comparison with the kept part
  // below.
  const std::string sent = readText(spec.source);
  const Run first =
      runOnce(spec, spec.firstSender, spec.firstReceiver, target, "first", sent.size() / 2);
  // The exit codes of the first run are not looked at, since an interrupted transfer need not
  // report success; it only has to end before the time-out.
  if (!first.ended) {
    result.note = "first run: " + first.error;
    result.happened = first.hung
                          ? "first run hung at " + std::to_string(spec.timeoutMs / 1000) + " s"
                          : "not run";
    return result;
  }
  result.firstEnded = true;
  result.firstLineBytes = first.lineBytes;
  // What the receiver kept: ferrow's NAME.partial, or the file itself.
  for (const std::string& kept : {target + "/" + name + ".partial", target + "/" + name}) {
    // The .partial name comes first and wins if both exist. If neither does, kept stays 0 and
    // keptIsPrefix false.
    if (sizeOf(kept) < 0) continue;
    const std::string part = readText(kept);
    result.kept = static_cast<long long>(part.size());
    // For a 1000-byte file a kept part of 400 bytes is compared with the first 400. A longer part
    // fails on its size, and an empty one counts as a beginning.
    result.keptIsPrefix = part.size() <= sent.size() && sent.compare(0, part.size(), part) == 0;
    break;
  }
  // A stopAt of 0 switches the interruption off, so this run goes on to its own end or the
  // time-out.
  const Run second = runOnce(spec, spec.secondSender, spec.secondReceiver, target, "second", 0);
  if (!second.ended) {
    result.note = "second run: " + second.error;
    result.happened =
        second.hung ? "hung at " + std::to_string(spec.timeoutMs / 1000) + " s" : "not run";
    return result;
  }
  // ran says just that both runs came to an end; a second run with a non-zero exit or a differing
  // copy still sets it and is told apart by exact.
  result.ran = true;
  result.secondLineBytes = second.lineBytes;
  result.secondSeconds = second.seconds;
  // Both exit codes and the copy have to agree, as a program may report success over a wrong file
  // or fail after a complete one.
  result.exact = second.exits[0] == 0 && second.exits[1] == 0 &&
                 compareCopy(spec.source, target + "/" + name, 0) == Copy::kExact;
  if (!result.exact) {
    result.note = "second run: sender exit " + std::to_string(second.exits[0]) +
                  ", receiver exit " + std::to_string(second.exits[1]);
  }
  const std::string log = readText(spec.workDirectory + "/second-receiver.log");
  // The text is searched for whether or not the copy was exact; printed stays empty when the
  // receiver's log has no such line.
  result.printed = lineWith(log, "continued");
  return result;
}

}  // namespace bench
