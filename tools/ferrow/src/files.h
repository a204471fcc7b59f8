// The little the program asks of the file system: what a path is, whether a file can be read,
// the regular files of a directory, and the current directory.
#ifndef FERROW_TOOL_FILES_H
#define FERROW_TOOL_FILES_H

#include <cstdint>
#include <map>
#include <string>

namespace ferrow_tool {

// The characters that end a directory part of a path.
extern const char kPathSeparators[];

struct PathInfo {
  bool regular = false;
  bool directory = false;
  int64_t size = 0;
  int64_t modified = 0;  // a modification stamp, only compared for equality
};

// false, with the system's text for the reason, when the path cannot be examined.
bool GetPathInfo(const std::string& path, PathInfo* info, std::string* error);
bool IsDirectory(const std::string& path);
// false, with the reason, when the file cannot be opened for reading.
bool CanRead(const std::string& path, std::string* error);

// The regular files of dir ("" : the current directory) by name.
std::map<std::string, PathInfo> ListRegularFiles(const std::string& dir);

// The current directory, "" when unknown.
std::string CurrentDirectory();
bool ChangeDirectory(const std::string& dir, std::string* error);

}  // namespace ferrow_tool

#endif
