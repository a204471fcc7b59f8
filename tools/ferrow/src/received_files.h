// Where received files live until they are complete: a private directory inside the target
// directory, in which the driver creates them. A complete file is then moved to its name in
// the target directory in one step that never replaces a file unless the user asked for it;
// what is left of a failed file is removed, or kept under a name that says it is partial.
#ifndef FERROW_TOOL_RECEIVED_FILES_H
#define FERROW_TOOL_RECEIVED_FILES_H

#include <cstdint>
#include <string>
#include <vector>

#include "options.h"

namespace ferrow_tool {

struct PlacedFile {
  std::string name;  // the name it was sent (or asked for) under
  std::string path;  // where it is now; empty when it was removed
  int64_t size = 0;
  bool renamed = false;   // its name was taken, so it got another
  bool replaced = false;  // it replaced an older file (--overwrite)
  bool partial = false;   // what arrived of a failed file
};

// The names tried in turn for a file: NAME, then NAME.1, NAME.2, ... (with rename).
std::string CandidateName(const std::string& name, int attempt);

class ReceiveArea {
 public:
  // targetDir "" is the current directory.
  ReceiveArea(std::string targetDir, ExistingFile existing, bool keepPartial);
  ~ReceiveArea();
  ReceiveArea(const ReceiveArea&) = delete;
  ReceiveArea& operator=(const ReceiveArea&) = delete;

  bool Create(std::string* error);
  // The private directory (an absolute path); the driver runs in it.
  const std::string& workDir() const { return workDir_; }

  // Moves the files in the private directory, all complete, into the target directory.
  // wantedName: the name the user gave for a single file; "" keeps each file's own name.
  // false (with the reason) when one of them could not be moved; it stays where it is.
  bool PlaceComplete(const std::string& wantedName, std::string* error);
  // After a failure: removes the files left in the private directory (partial), or with
  // keepPartial moves them to NAME.partial. wantedName as above.
  void DisposePartial(const std::string& wantedName);
  // Removes the private directory when it is empty.
  void Close();

  // The bytes of the file being written (the one file in the private directory), -1 when
  // there is none.
  int64_t CurrentBytes() const;
  // The name of that file, "" when there is none.
  std::string CurrentName() const;

  const std::vector<PlacedFile>& placed() const { return placed_; }

 private:
  bool Place(const std::string& name, const std::string& wantedName, bool partial,
             std::string* error);
  // Moves a complete file that could not be placed out of the driver's way; its path then.
  std::string SetAside(const std::string& name);

  std::string targetDir_;   // as the user gave it, for what the user reads
  std::string targetPath_;  // the same, independent of the current directory (the driver's
                            // runs in the private one)
  ExistingFile existing_;
  bool keepPartial_;
  std::string workDir_;
  int lock_ = -1;  // held on workDir_ while it exists
  std::vector<PlacedFile> placed_;
};

}  // namespace ferrow_tool

#endif
