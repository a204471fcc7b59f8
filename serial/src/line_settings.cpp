// Line settings (rate, framing, flow control), the DTR, RTS and break outputs, and the modem
// signal inputs. Every setting call changes the port's own control block and applies it whole.
#include "port_table.h"
#include "tamrel32.h"

using namespace tamrel;

namespace {

constexpr uint32_t kBaudTable[] = {110, 300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
constexpr uint32_t kBaudTableSize = sizeof kBaudTable / sizeof kBaudTable[0];

comm::Handle HandleOf(int32_t port) { return library.PortTable[port].Handle; }

bool ApplyControlBlock(int32_t port) {
  return comm::SetCommState(HandleOf(port), &library.ControlBlocks[port]) != 0;
}

// A freshly applied block sets DTR and RTS by its control modes; raise again the lines the
// caller asked for. Nothing is lowered here.
void RaiseRequestedLines(int32_t port) {
  const uint8_t shadow = library.PortTable[port].LineShadow;
  if (shadow & kShadowDtr) comm::EscapeCommFunction(HandleOf(port), comm::kSetDtr);
  if (shadow & kShadowRts) comm::EscapeCommFunction(HandleOf(port), comm::kSetRts);
}

// 'S' raises, 'C' lowers, 'R' reports the caller's last request; the shadow bit records the
// request even when the device refuses it.
int32_t DriveLine(int32_t port, int32_t letter, uint8_t shadowBit, uint32_t raise, uint32_t lower) {
  if (const int32_t check = CheckOpenPort(port)) return check;
  uint8_t& shadow = library.PortTable[port].LineShadow;
  switch (letter & 0xFF) {
    case 'S':
      shadow = static_cast<uint8_t>(shadow | shadowBit);
      return comm::EscapeCommFunction(HandleOf(port), raise) ? 1 : 0;
    case 'C':
      shadow = static_cast<uint8_t>(shadow & ~shadowBit);
      return comm::EscapeCommFunction(HandleOf(port), lower) ? 1 : 0;
    case 'R':
      return shadow & shadowBit;
    default:
      return kNothingWaiting;
  }
}

int32_t ModemSignal(int32_t port, uint32_t bit) {
  if (const int32_t check = CheckOpenPort(port)) return check;
  uint32_t status = 0;
  if (!comm::GetCommModemStatus(HandleOf(port), &status)) return 0;
  return static_cast<int32_t>(status & bit);
}

}  // namespace

extern "C" {

int32_t TAMREL_CALL SioBaud(int32_t port, int32_t rateCode) {
  if (const int32_t check = CheckOpenPort(port)) return check;
  if (rateCode < 0) return 0;  // no rate; the line stays as it was
  const uint32_t code = static_cast<uint32_t>(rateCode);
  library.ControlBlocks[port].BaudRate = code < kBaudTableSize ? kBaudTable[code] : code;
  return ApplyControlBlock(port) ? 1 : 0;
}

int32_t TAMREL_CALL SioParms(int32_t port, int32_t parity, int32_t stopBits, int32_t dataBits) {
  if (const int32_t check = CheckOpenPort(port)) return check;
  comm::Dcb& block = library.ControlBlocks[port];
  block.Parity = static_cast<uint8_t>(parity & 0xFF);
  block.StopBits = static_cast<uint8_t>(stopBits & 0xFF);
  block.ByteSize = static_cast<uint8_t>(dataBits & 0xFF);
  if (ApplyControlBlock(port)) RaiseRequestedLines(port);
  return 0;
}

int32_t TAMREL_CALL SioFlow(int32_t port, int32_t letter) {
  if (const int32_t check = CheckOpenPort(port)) return check;
  comm::Dcb& block = library.ControlBlocks[port];
  switch (letter & 0xFF) {
    case 'H':
      block.fOutxCtsFlow = 1;
      block.fRtsControl = comm::kRtsControlHandshake;
      block.fOutX = 0;
      block.fInX = 0;
      break;
    case 'S':
      block.fOutxCtsFlow = 0;
      block.fRtsControl = comm::kRtsControlDisable;
      block.fOutX = 1;
      block.fInX = 1;
      break;
    case 'N':
      block.fOutxCtsFlow = 0;
      block.fRtsControl = comm::kRtsControlDisable;
      block.fOutX = 0;
      block.fInX = 0;
      break;
    default:
      break;  // the unchanged block is applied all the same
  }
  if (ApplyControlBlock(port)) RaiseRequestedLines(port);
  return 0;
}

int32_t TAMREL_CALL SioDTR(int32_t port, int32_t letter) {
  return DriveLine(port, letter, kShadowDtr, comm::kSetDtr, comm::kClrDtr);
}

int32_t TAMREL_CALL SioRTS(int32_t port, int32_t letter) {
  return DriveLine(port, letter, kShadowRts, comm::kSetRts, comm::kClrRts);
}

int32_t TAMREL_CALL SioBrkSig(int32_t port, int32_t letter) {
  if (const int32_t check = CheckOpenPort(port)) return check;
  switch (letter & 0xFF) {
    case 'A':
      return comm::SetCommBreak(HandleOf(port)) ? 1 : 0;
    case 'C':
      return comm::ClearCommBreak(HandleOf(port)) ? 1 : 0;
    case 'D':
      return 0;
    default:
      return kBadBreakLetter;
  }
}

int32_t TAMREL_CALL SioCTS(int32_t port) { return ModemSignal(port, comm::kMsCtsOn); }
int32_t TAMREL_CALL SioDSR(int32_t port) { return ModemSignal(port, comm::kMsDsrOn); }
int32_t TAMREL_CALL SioRI(int32_t port) { return ModemSignal(port, comm::kMsRingOn); }
int32_t TAMREL_CALL SioDCD(int32_t port) { return ModemSignal(port, comm::kMsRlsdOn); }

}  // extern "C"
