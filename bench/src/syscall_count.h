// Counting a program's system calls: it runs under strace's summary (-c), with the tracer
// detached as a grandchild (-D) so that the program keeps its own process id and exit code.
#ifndef FERROW_BENCH_SYSCALL_COUNT_H
#define FERROW_BENCH_SYSCALL_COUNT_H

#include <string>
#include <vector>

namespace bench {

// Whether strace is there to count with.
bool canCountSystemCalls();

// argv run so that the count of its system calls (its threads' included) is written to
// summaryPath when it ends.
std::vector<std::string> countedArgv(const std::vector<std::string>& argv,
                                     const std::string& summaryPath);

// The total of the summary at summaryPath, waiting up to waitMs for the tracer to write it
// (it ends a moment after the program); -1 when there is none.
long long systemCallTotal(const std::string& summaryPath, int waitMs);

}  // namespace bench

#endif
