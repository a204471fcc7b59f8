// The little the program asks of the file system: what a path is, whether a file can be read,
// the regular files of a directory, the current directory, and moving received files into
// place without ever replacing a file by accident.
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
inline bool IsDirectory(const std::string& path) {
  PathInfo info;
  return GetPathInfo(path, &info, nullptr) && info.directory;
}
// false, with the reason, when the file cannot be opened for reading.
bool CanRead(const std::string& path, std::string* error);

// The regular files of dir ("" : the current directory) by name.
std::map<std::string, PathInfo> ListRegularFiles(const std::string& dir);

// The current directory, "" when unknown.
std::string CurrentDirectory();
bool ChangeDirectory(const std::string& dir, std::string* error);

// dir + separator + name; name alone when dir is "".
std::string JoinPath(const std::string& dir, const std::string& name);
// path made independent of the current directory.
std::string AbsolutePath(const std::string& path);
// Whether anything has that name (a dangling link too).
bool PathExists(const std::string& path);

// Creates a new directory inside parent ("" : the current directory) whose name starts with
// prefix and is not taken, usable only by this user; its path goes to *path.
bool MakePrivateDirectory(const std::string& parent, const std::string& prefix, std::string* path,
                          std::string* error);

enum class MoveResult { kMoved, kNameTaken, kFailed };
// Gives the file from the name to, in the same directory tree, as one step that never replaces
// anything that has the name to, not even a file that appeared a moment ago.
MoveResult MoveWithoutReplacing(const std::string& from, const std::string& to, std::string* error);
// The same, replacing a file named to.
bool MoveReplacing(const std::string& from, const std::string& to, std::string* error);
bool RemoveFile(const std::string& path, std::string* error);
bool RemoveEmptyDirectory(const std::string& path, std::string* error);

// Why a file cannot be created in dir, found by trying: "" when it can.
std::string CreateProblem(const std::string& dir);
// Bytes free for this user on the file system of path; -1 when unknown.
int64_t FreeBytes(const std::string& path);
// Makes name in dir stand for target, so that a program working in dir opens target by that
// plain name.
bool LinkAs(const std::string& dir, const std::string& name, const std::string& target,
            std::string* error);

}  // namespace ferrow_tool

#endif
