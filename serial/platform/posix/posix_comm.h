// Internals shared by the POSIX backend's translation units.
#ifndef TAMREL_SERIAL_PLATFORM_POSIX_POSIX_COMM_H
#define TAMREL_SERIAL_PLATFORM_POSIX_POSIX_COMM_H

#include "comm.h"

namespace tamrel {
namespace posix {

// Reads the descriptor's termios into the block's rate, framing and flow-control fields.
// Returns false with errno set when the descriptor is not a terminal.
bool ReadLineConfig(int fd, comm::Dcb* block);

// Applies the block's rate, framing and flow control in one step, raw mode included. Returns
// false with errno set when the block asks for something the device cannot do or the device
// did not take every setting (the previous settings are then put back).
bool WriteLineConfig(int fd, const comm::Dcb& block);

// A terminal's settings as the kernel holds them (its termios2), kept to be put back exactly.
struct SavedTerminal {
  alignas(8) unsigned char bytes[64];
};
bool SaveTerminal(int fd, SavedTerminal* saved);
bool RestoreTerminal(int fd, const SavedTerminal& saved);

// Makes a terminal that another program set up carry bytes untouched: no line editing, echo,
// signals, translation or software flow control (the data holds XON and XOFF bytes), while
// its rate, framing and hardware flow control stay as that program set them.
bool MakeRawKeepingLine(int fd);

}  // namespace posix
}  // namespace tamrel

#endif  // TAMREL_SERIAL_PLATFORM_POSIX_POSIX_COMM_H
