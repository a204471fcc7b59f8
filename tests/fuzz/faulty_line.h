// Our sender against our receiver on the test host, through a line whose faults the input
// chooses: bytes dropped, changed, sent twice or added, in either direction. The check is the
// one a user relies on: a receiver that reports success holds exactly the file that was sent.
//
// Input:
//   byte 0   the mode: check (checksum, CRC, streaming) = b % 3, 1 KiB packets = b / 3 % 2,
//            batch = b / 6 % 2
//   byte 1   the file: one of eight sizes = b % 8, its content's pattern = b / 8
//   then     faults of four bytes each: kind, position (two bytes, little-endian), value
//              kind & 3   0 the byte is lost, 1 it arrives xor value (0 taken as 0xFF),
//                         2 it arrives twice, 3 value arrives before it
//              kind & 4   on the receiver's answers instead of the sender's bytes
//            The position counts the bytes that direction carries from the previous fault
//            on it. On the sender's bytes two faults are at least a large packet apart: two
//            chosen faults in one packet can forge any check value, and no receiver can tell
//            that packet from the real one. The answers carry no check and take any faults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "test_host.h"

namespace ferrow_fuzz {

enum class FaultKind : uint8_t { kDrop, kChange, kTwice, kAdd };

struct Fault {
  FaultKind kind = FaultKind::kDrop;
  bool onAnswers = false;
  uint32_t position = 0;  // of the byte in its direction, from the start (0 the first)
  uint8_t value = 0;
};

struct DiffCase {
  uint8_t ncg = 'C';
  bool oneK = false;
  bool batch = false;
  ferrow_test::Bytes content;
  std::vector<Fault> faults;  // in the order of their positions in each direction
};

// On the sender's bytes, faults are at least this many bytes apart.
constexpr uint32_t kSenderFaultSpacing = 1024 + 6;
constexpr size_t kMaxFaults = 64;

DiffCase ParseDiffCase(const uint8_t* data, size_t size);

struct DiffResult {
  int32_t senderError = 0;
  int32_t receiverError = 0;
  bool ended = false;                   // both ends stopped within the limits
  uint32_t virtualMs = 0;               // how long the transfer took
  long faultsApplied = 0;               // of the case's faults, those the line reached
  uint32_t answerBytes = 0;             // bytes the receiver sent
  ferrow_test::Bytes sent;              // the sender's bytes, before the line's faults
  ferrow_test::Bytes received;          // the receiver's file (empty when it has none)
  std::vector<std::string> violations;  // broken checks, empty when all held
};

DiffResult RunDiffCase(const DiffCase& c);

// What the receiver must hold after a success: the content, and in single-file mode the
// padding of its last packet.
ferrow_test::Bytes ExpectedFile(const DiffCase& c);

}  // namespace ferrow_fuzz
