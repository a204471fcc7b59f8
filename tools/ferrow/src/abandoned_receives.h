// What a receive killed outright leaves behind: its private directory inside the target
// directory, holding the part of the file it was writing (or a held part it had moved there
// to continue it). Each receive names its private directory after its process and holds a
// lock on it while it runs; the next receive into the same directory finds the ones whose
// process is gone, moves their parts back as NAME.partial (numbered like other kept parts,
// never over a file) and removes the directory once it is empty.
#ifndef FERROW_TOOL_ABANDONED_RECEIVES_H
#define FERROW_TOOL_ABANDONED_RECEIVES_H

#include <cstdint>
#include <string>
#include <vector>

namespace ferrow_tool {

// The start of a receive's private directory name: ".ferrow-receive-PID-".
std::string ReceiveDirectoryPrefix();

// Locks the private directory dir for this process while it lives; the lock goes with the
// process, however it ends. -1 when the system cannot lock (the directory's name still says
// whose it is).
int LockReceiveDirectory(const std::string& dir);
void UnlockReceiveDirectory(int lock);

struct RecoveredPart {
  std::string name;  // the file's name in the abandoned directory
  std::string path;  // where it is now: targetDir joined with NAME.partial[.N]
  int64_t size = 0;
};

// Moves the parts out of the abandoned private directories in targetDir ("" : the current
// directory): only directories of this user named by ReceiveDirectoryPrefix's rule whose
// process is gone and whose lock is free; never through a symbolic link; only regular files,
// each to the first free name of NAME.partial, NAME.partial.1, ... Anything else stays, and
// so does the directory then. On a system that cannot tell, nothing is done.
std::vector<RecoveredPart> RecoverAbandonedReceives(const std::string& targetDir);

}  // namespace ferrow_tool

#endif
