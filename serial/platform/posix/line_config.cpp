// Rate, framing and flow control through termios2, so that any rate can be set exactly
// (BOTHER). <asm/termbits.h> cannot share a translation unit with <termios.h>, so this file
// is the only one that touches termios2.
#include <asm/termbits.h>
#include <errno.h>
#include <string.h>
#include <sys/ioctl.h>

#include "posix_comm.h"

namespace tamrel {
namespace posix {
namespace {

// Builds the c_cflag bits for size, parity and stop bits. *bits is written only once all three are
// accepted: 7 data bits, even parity and two stop bits give CS7 | PARENB | CSTOPB.
bool FrameBits(const comm::Dcb& block, tcflag_t* bits) {
  tcflag_t flags = 0;
  switch (block.ByteSize) {
    case 5:
      flags |= CS5;
      break;
    case 6:
      flags |= CS6;
      break;
    case 7:
      flags |= CS7;
      break;
    case 8:
      flags |= CS8;
      break;
    default:
      return false;
  }
  switch (block.Parity) {
    case comm::kNoParity:
      break;
    case comm::kOddParity:
      flags |= PARENB | PARODD;
      break;
    case comm::kEvenParity:
      flags |= PARENB;
      break;
    case comm::kMarkParity:
      // CMSPAR makes the parity bit constant, and PARODD then chooses its value: set for mark (1),
      // clear for space (0).
      flags |= PARENB | CMSPAR | PARODD;
      break;
    case comm::kSpaceParity:
      flags |= PARENB | CMSPAR;
      break;
    default:
      return false;
  }
  switch (block.StopBits) {
    case comm::kOneStopBit:
      break;
    case comm::kTwoStopBits:
      flags |= CSTOPB;
      break;
    default:
      return false;  // one and a half stop bits cannot be asked for through termios
  }
  *bits = flags;
  return true;
}

// Requests the kernel has no way to carry out.
bool IsUnsupported(const comm::Dcb& block) {
  return block.BaudRate == 0 || block.fOutxDsrFlow || block.fDsrSensitivity ||
         block.fDtrControl == comm::kDtrControlHandshake ||
         block.fRtsControl == comm::kRtsControlToggle;
}

// CRTSCTS switches both directions together, so asking for either one turns on both. A block with
// only fOutxCtsFlow set is read back by ReadLineConfig with the RTS handshake as well.
bool HardwareFlow(const comm::Dcb& block) {
  return block.fOutxCtsFlow || block.fRtsControl == comm::kRtsControlHandshake;
}

// The bits of c_cflag whose read-back must match what was asked for.
tcflag_t CheckedControlBits(tcflag_t requested) {
  // Size, parity enable, stop bits and CRTSCTS are compared even when clear, so a driver that
  // leaves one on is caught too. PARODD and CMSPAR mean nothing without PARENB and are compared
  // only with it.
  tcflag_t mask = CSIZE | PARENB | CSTOPB | CRTSCTS;
  if (requested & PARENB) mask |= PARODD | CMSPAR;
  return mask;
}

}  // namespace

// Fields that termios does not record get fixed values, and those not assigned here keep what the
// caller had in them. If the ioctl fails, the block is untouched.
bool ReadLineConfig(int fd, comm::Dcb* block) {
  struct termios2 tio;
  if (ioctl(fd, TCGETS2, &tio) != 0) return false;
  // termios2 holds the rate as a plain number, so no table of B constants is needed.
  block->BaudRate = tio.c_ospeed;
  switch (tio.c_cflag & CSIZE) {
    case CS5:
      block->ByteSize = 5;
      break;
    case CS6:
      block->ByteSize = 6;
      break;
    case CS7:
      block->ByteSize = 7;
      break;
    default:
      block->ByteSize = 8;
      break;
  }
  if (!(tio.c_cflag & PARENB)) {
    block->Parity = comm::kNoParity;
  } else if (tio.c_cflag & CMSPAR) {
    block->Parity = (tio.c_cflag & PARODD) ? comm::kMarkParity : comm::kSpaceParity;
  } else {
    block->Parity = (tio.c_cflag & PARODD) ? comm::kOddParity : comm::kEvenParity;
  }
  block->StopBits = (tio.c_cflag & CSTOPB) ? comm::kTwoStopBits : comm::kOneStopBit;
  block->fBinary = 1;
  block->fParity = (tio.c_iflag & INPCK) ? 1 : 0;
  block->fOutxCtsFlow = (tio.c_cflag & CRTSCTS) != 0;
  block->fOutxDsrFlow = 0;
  block->fDsrSensitivity = 0;
  block->fRtsControl =
      (tio.c_cflag & CRTSCTS) ? comm::kRtsControlHandshake : comm::kRtsControlEnable;
  // A constant, not a reading: termios does not tell the state of DTR.
  block->fDtrControl = comm::kDtrControlEnable;
  block->fOutX = (tio.c_iflag & IXON) ? 1 : 0;
  block->fInX = (tio.c_iflag & IXOFF) ? 1 : 0;
  block->fNull = 0;
  block->XonChar = static_cast<char>(tio.c_cc[VSTART]);
  block->XoffChar = static_cast<char>(tio.c_cc[VSTOP]);
  block->EofChar = static_cast<char>(tio.c_cc[VEOF]);
  return true;
}

// Validates the whole request before changing anything, applies it in one ioctl, then reads it
// back to see what the driver accepted.
bool WriteLineConfig(int fd, const comm::Dcb& block) {
  struct termios2 before;
  if (ioctl(fd, TCGETS2, &before) != 0) return false;
  tcflag_t frame = 0;
  if (IsUnsupported(block) || !FrameBits(block, &frame)) {
    errno = EINVAL;
    return false;
  }
  if (HardwareFlow(block)) frame |= CRTSCTS;

  // Starting from the current settings preserves every bit and control character not named below.
  struct termios2 tio = before;
  tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR |
                                        IGNCR | ICRNL | IUCLC | IXON | IXANY | IXOFF | IMAXBEL);
  if (block.fOutX) tio.c_iflag |= IXON;
  if (block.fInX) tio.c_iflag |= IXOFF;
  if (block.fParity && block.Parity != comm::kNoParity) tio.c_iflag |= INPCK;
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tio.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL | IEXTEN);
  // The input rate bits (CBAUD << IBSHIFT) are cleared as well; left at zero, they make the input
  // rate follow the output rate.
  tio.c_cflag &=
      ~(CBAUD | (CBAUD << IBSHIFT) | CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  // BOTHER makes the kernel take the rate from c_ospeed. CLOCAL has it ignore carrier, so a drop
  // does not hang up the line.
  tio.c_cflag |= CREAD | CLOCAL | BOTHER | frame;
  tio.c_ispeed = block.BaudRate;
  tio.c_ospeed = block.BaudRate;
  // With VMIN and VTIME both zero, a read returns at once with whatever is there, possibly
  // nothing.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  tio.c_cc[VSTART] = static_cast<cc_t>(block.XonChar);
  tio.c_cc[VSTOP] = static_cast<cc_t>(block.XoffChar);
  if (ioctl(fd, TCSETS2, &tio) != 0) return false;

  // Drivers adjust what they cannot do instead of failing; a setting that did not stick is
  // a refusal, and the device goes back to where it was.
  struct termios2 after;
  if (ioctl(fd, TCGETS2, &after) != 0) return false;
  const tcflag_t mask = CheckedControlBits(tio.c_cflag);
  // The rate must match exactly: 250000 asked and 249600 reported is a refusal. The CBAUD bits are
  // outside the mask, so a driver may replace BOTHER with a standard code.
  const bool taken = (after.c_cflag & mask) == (tio.c_cflag & mask) &&
                     after.c_ospeed == tio.c_ospeed &&
                     (after.c_iflag & (IXON | IXOFF)) == (tio.c_iflag & (IXON | IXOFF));
  if (!taken) {
    ioctl(fd, TCSETS2, &before);
    // Set after the restoring ioctl, which could overwrite errno.
    errno = EINVAL;
    return false;
  }
  return true;
}

static_assert(sizeof(termios2) <= sizeof(SavedTerminal::bytes), "SavedTerminal holds a termios2");

bool SaveTerminal(int fd, SavedTerminal* saved) {
  struct termios2 tio;
  if (ioctl(fd, TCGETS2, &tio) != 0) return false;
  memcpy(saved->bytes, &tio, sizeof tio);
  return true;
}

// Expects bytes filled by an earlier SaveTerminal; nothing here can tell whether they were.
bool RestoreTerminal(int fd, const SavedTerminal& saved) {
  struct termios2 tio;
  memcpy(&tio, saved.bytes, sizeof tio);
  return ioctl(fd, TCSETS2, &tio) == 0;
}

// Stops character translation, echo, signals and XON/XOFF but leaves rate, framing, CRTSCTS and
// CLOCAL as found. Unlike WriteLineConfig, it does not read the result back.
bool MakeRawKeepingLine(int fd) {
  struct termios2 tio;
  if (ioctl(fd, TCGETS2, &tio) != 0) return false;
  tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IUCLC | IXON | IXANY | IXOFF | IMAXBEL);
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tio.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL | IEXTEN);
  tio.c_cflag |= CREAD;
  // LinePull relies on this for terminals: it takes a read of zero bytes as nothing waiting, not
  // as the end of input.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  return ioctl(fd, TCSETS2, &tio) == 0;
}

}  // namespace posix
}  // namespace tamrel
