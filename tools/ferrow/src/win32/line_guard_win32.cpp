// Windows gives the COM port to one program at a time and has no lock files or console line
// to protect: nothing to do around the open.
#include "line_guard.h"

namespace ferrow_tool {

struct LineGuard::State {};

LineGuard::LineGuard() = default;
LineGuard::~LineGuard() = default;

bool LineGuard::Claim(const std::string&, bool, std::string*) { return true; }
void LineGuard::Release() {}

}  // namespace ferrow_tool
