// What the program takes from the operating system around the port: which device a COM port
// is, the text of the system error codes the serial library reports, and waiting.
#ifndef FERROW_TOOL_HOST_H
#define FERROW_TOOL_HOST_H

#include <cstdint>
#include <string>

namespace ferrow_tool {

enum class GroupAccess {
  kUnknown,           // no such device, or a system without groups
  kInGroup,           // this process has the group: the device's mode keeps it out
  kJoinedSinceLogin,  // the user is in it, this login is not yet
  kNotInGroup,
};

// Makes device the one behind COM port for this process; false, with a one-line reason,
// where the system names its ports itself.
bool SetPortDevice(int port, const std::string& device, std::string* error);
// The device behind the port, as the serial library will open it ("/dev/ttyS0", "COM1").
std::string PortDevice(int port);
// The port for messages: the device's path where the user named it ("/dev/ttyUSB0", with
// --device or the environment), else "COM1 (/dev/ttyS0)", or just "COM1" where that is the
// device's own name.
std::string PortDescription(int port);
// The system's text of an error code of SioWinError().
std::string SystemErrorText(int32_t code);
// Whether that code says the device is in use by another program.
bool PortBusy(int32_t code);
// Whether it says the system does not let this user open the device.
bool PermissionDenied(int32_t code);
// The group that owns device (its name into *group) and how this user stands to it.
GroupAccess DeviceGroup(const std::string& device, std::string* group);
// Where temporary files go ($TMPDIR or /tmp; the user's temporary folder on Windows).
std::string TemporaryDirectory();

void SleepMs(int milliseconds);

}  // namespace ferrow_tool

#endif
