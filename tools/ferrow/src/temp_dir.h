// A fresh directory under $TMPDIR (or /tmp), removed with its content at the end unless kept.
#ifndef FERROW_TOOL_TEMP_DIR_H
#define FERROW_TOOL_TEMP_DIR_H

#include <string>

namespace ferrow_tool {

class TempDir {
 public:
  explicit TempDir(std::string prefix) : prefix_(std::move(prefix)) {}
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool Create(std::string* error);
  void Keep(bool keep) { keep_ = keep; }
  const std::string& path() const { return path_; }

 private:
  std::string prefix_;
  std::string path_;
  bool keep_ = false;
};

}  // namespace ferrow_tool

#endif
