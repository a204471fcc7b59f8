#include "received_files.h"

#include "abandoned_receives.h"
#include "files.h"

namespace ferrow_tool {

namespace {

constexpr int kMaxAttempts = 1000;

}  // namespace

std::string CandidateName(const std::string& name, int attempt) {
  return attempt == 0 ? name : name + "." + std::to_string(attempt);
}

ReceiveArea::ReceiveArea(std::string targetDir, ExistingFile existing, bool keepPartial)
    : targetDir_(std::move(targetDir)), existing_(existing), keepPartial_(keepPartial) {}

ReceiveArea::~ReceiveArea() {
  Close();
  UnlockReceiveDirectory(lock_);
}

bool ReceiveArea::Create(std::string* error) {
  targetPath_ = AbsolutePath(targetDir_);
  // Named after this process and locked while it runs, so that a later receive can tell
  // when it was killed and take back what it held (abandoned_receives.h).
  if (!MakePrivateDirectory(targetPath_, ReceiveDirectoryPrefix(), &workDir_, error)) return false;
  lock_ = LockReceiveDirectory(workDir_);
  return true;
}

void ReceiveArea::Close() {
  if (workDir_.empty()) return;
  if (RemoveEmptyDirectory(workDir_, nullptr)) {
    workDir_.clear();
    UnlockReceiveDirectory(lock_);
    lock_ = -1;
  }
}

int64_t ReceiveArea::CurrentBytes() const {
  std::string name = CurrentName();
  if (name.empty()) return -1;
  // Asked of the file itself: a directory listing may show the size of a file that is still
  // open for writing as it was when it was opened.
  PathInfo info;
  return GetPathInfo(JoinPath(workDir_, name), &info, nullptr) ? info.size : -1;
}

std::string ReceiveArea::CurrentName() const {
  if (workDir_.empty()) return "";
  auto files = ListRegularFiles(workDir_);
  return files.empty() ? "" : files.begin()->first;
}

bool ReceiveArea::Place(const std::string& name, const std::string& wantedName, bool partial,
                        std::string* error) {
  PlacedFile file;
  file.name = wantedName.empty() ? name : wantedName;
  file.partial = partial;
  const std::string from = JoinPath(workDir_, name);
  PathInfo info;
  if (GetPathInfo(from, &info, nullptr)) file.size = info.size;
  const std::string base = partial ? file.name + ".partial" : file.name;
  if (existing_ == ExistingFile::kOverwrite && !partial) {
    std::string to = JoinPath(targetPath_, base);
    PathInfo there;
    // Only a file is replaced: a directory (or anything else) in the way keeps its name, and
    // the new file takes the next free one, as without --overwrite.
    const bool inTheWay = GetPathInfo(to, &there, nullptr) && !there.regular;
    if (!inTheWay) {
      file.replaced = PathExists(to);
      if (!MoveReplacing(from, to, error)) return false;
      file.path = JoinPath(targetDir_, base);
      placed_.push_back(file);
      return true;
    }
  }
  // Refused or renamed alike, a taken name is never replaced: the file gets the next free one.
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    std::string name = CandidateName(base, attempt);
    switch (MoveWithoutReplacing(from, JoinPath(targetPath_, name), error)) {
      case MoveResult::kMoved:
        file.path = JoinPath(targetDir_, name);
        file.renamed = attempt > 0;
        placed_.push_back(file);
        return true;
      case MoveResult::kNameTaken:
        continue;
      case MoveResult::kFailed:
        return false;
    }
  }
  *error = "the names " + base + ".1 to ." + std::to_string(kMaxAttempts - 1) + " are taken";
  return false;
}

// A directory of its own inside the private one: the driver creates the files of a batch by
// their plain names there, so a later file of the same name would be created over it.
std::string ReceiveArea::SetAside(const std::string& name) {
  const std::string from = JoinPath(workDir_, name);
  std::string dir, error;
  if (!MakePrivateDirectory(workDir_, "kept-", &dir, &error)) return from;
  const std::string to = JoinPath(dir, name);
  if (MoveWithoutReplacing(from, to, &error) != MoveResult::kMoved) {
    RemoveEmptyDirectory(dir, nullptr);
    return from;
  }
  return to;
}

bool ReceiveArea::PlaceComplete(const std::string& wantedName, std::string* error) {
  if (workDir_.empty()) return true;
  bool ok = true;
  for (const auto& entry : ListRegularFiles(workDir_)) {
    std::string reason;
    if (!Place(entry.first, wantedName, false, &reason)) {
      // Said with the place where the complete file stays, for the user to fetch it.
      const std::string kept = SetAside(entry.first);
      if (ok) {
        *error = "cannot move '" + entry.first + "' into place: " + reason +
                 "; the complete file is kept as " + kept;
      }
      ok = false;
    }
  }
  return ok;
}

void ReceiveArea::DisposePartial(const std::string& wantedName) {
  if (workDir_.empty()) return;
  for (const auto& entry : ListRegularFiles(workDir_)) {
    std::string reason;
    if (keepPartial_ && Place(entry.first, wantedName, true, &reason)) continue;
    PlacedFile file;
    file.name = wantedName.empty() ? entry.first : wantedName;
    file.size = entry.second.size;
    file.partial = true;
    RemoveFile(JoinPath(workDir_, entry.first), nullptr);
    placed_.push_back(file);
  }
}

}  // namespace ferrow_tool
