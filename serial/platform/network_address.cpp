/*
 * Finds where the host ends and the port begins, checks both parts in full, and only then writes
 * to the caller's buffers, so a refused address leaves them untouched.
 */
#include "network_address.h"

#include <string.h>

namespace tamrel {

bool SplitNetworkAddress(const char* address, char* host, size_t hostSize, char* port,
                         size_t portSize) {
  const char* hostStart = address;
  const char* hostEnd = nullptr;
  const char* colon = nullptr;
  if (*address == '[') {
    hostStart = address + 1;
    hostEnd = strchr(hostStart, ']');
    if (hostEnd == nullptr || hostEnd[1] != ':') return false;
    colon = hostEnd + 1;
  } else {
    colon = strchr(address, ':');
    // A second colon means IPv6 without brackets, where host and port cannot be told apart:
    // ::1:2000 is refused.
    if (colon == nullptr || strchr(colon + 1, ':') != nullptr) return false;
    hostEnd = colon;
  }
  const size_t hostLength = static_cast<size_t>(hostEnd - hostStart);
  const char* portText = colon + 1;
  const size_t portLength = strlen(portText);
  if (hostLength == 0 || hostLength >= hostSize || portLength == 0 || portLength >= portSize) {
    return false;
  }
  long number = 0;
  for (const char* p = portText; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    number = number * 10 + (*p - '0');
    // Checked at each digit, so number never passes 655359 and a long run of digits cannot
    // overflow it.
    if (number > 65535) return false;
  }
  if (number == 0) return false;
  memcpy(host, hostStart, hostLength);
  host[hostLength] = '\0';
  memcpy(port, portText, portLength + 1);
  return true;
}

}  // namespace tamrel
