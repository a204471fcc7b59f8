// The files the transfer tests carry and how they compare after the trip.
#pragma once

#include <string>

namespace wintest {

// size random bytes, the same for the same seed; the last byte is never SUB, so that the
// padding of an XMODEM copy is seen where it begins.
std::string RandomBytes(size_t size, unsigned seed);
// The whole content of a file, "" when it cannot be read.
std::string Slurp(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

// Single-file XMODEM carries whole packets: the file arrives padded with SUB bytes to the
// next 128. YMODEM batch carries the length, so the file arrives exactly.
void ExpectSameFile(const std::string& sent, const std::string& got, bool exact);

}  // namespace wintest
