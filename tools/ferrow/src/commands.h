// The three commands of ferrow.
#ifndef FERROW_TOOL_COMMANDS_H
#define FERROW_TOOL_COMMANDS_H

#include <string>
#include <vector>

#include "options.h"

namespace ferrow_tool {

// send and receive: one transfer over a real (or virtual) port. Returns the exit code.
int RunTransferCommand(const Options& options);
// send with several --device or --port: the same files to every device at once (options
// .targets). Returns the exit code.
int RunSendToDevices(const Options& options);
// demo: a sender and a receiver process over a virtual null-modem cable. Where there are no
// pseudo-terminals it only says so.
int RunDemo(const Options& options);
// ports: the machine's serial ports as a table; args are those after "ports".
int RunPortsCommand(const std::vector<std::string>& args);

// "ferrow: message" on stderr, followed by the hint to the help for a bad command line
// (kExitUsage); returns exitCode.
int UsageError(const std::string& message, int exitCode);

// The path of the running program, for the demo to start itself.
std::string SelfPath();

}  // namespace ferrow_tool

#endif
