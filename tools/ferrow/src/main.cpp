// ferrow: the command-line program. See HelpText() in options.cpp for what it does.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "exit_codes.h"
#include "messages.h"
#include "options.h"

namespace ferrow_tool {

// Returns the code it was given, so callers can print and leave in one statement. The message may
// quote the user's arguments, hence SafeText.
int UsageError(const std::string& message, int exitCode) {
  std::fprintf(stderr, "ferrow: %s\n", SafeText(message).c_str());
  // The pointer to the help is for a mistyped command; a port or file failure gets the message
  // alone.
  if (exitCode == kExitUsage) std::fputs(TryHelpText().c_str(), stderr);
  return exitCode;
}

}  // namespace ferrow_tool

int main(int argc, char** argv) {
  using namespace ferrow_tool;
  std::vector<std::string> args(argv + 1, argv + argc);
  // "ports" is recognised only as the first argument and has its own arguments, so it is handled
  // before the general parser sees them.
  if (!args.empty() && args[0] == "ports") return RunPortsCommand({args.begin() + 1, args.end()});
  ParseResult parsed = ParseCommandLine(args);
  if (!parsed.ok) return UsageError(parsed.error, kExitUsage);
  switch (parsed.options.command) {
    case Command::kHelp:
      std::fputs(HelpText().c_str(), stdout);
      return kExitOk;
    case Command::kVersion:
      std::fputs(VersionText().c_str(), stdout);
      return kExitOk;
    case Command::kDemo:
      return RunDemo(parsed.options);
    case Command::kSend:
    case Command::kReceive:
      return RunTransferCommand(parsed.options);
  }
  return kExitUsage;
}
