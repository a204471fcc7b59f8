// The one switch between the two builds of the driver. FERROW_BITS is 32 for ferrow32
// and 16 for ferrow16; everything that differs between them is decided here.
#pragma once

#include <cstdint>

#ifndef FERROW_BITS
#define FERROW_BITS 32
#endif

#if FERROW_BITS == 16
#define FERROW_NAMESPACE_BEGIN \
  namespace ferrow {           \
  inline namespace bits16 {
#elif FERROW_BITS == 32
#define FERROW_NAMESPACE_BEGIN \
  namespace ferrow {           \
  inline namespace bits32 {
#else
#error "FERROW_BITS must be 16 or 32"
#endif
#define FERROW_NAMESPACE_END \
  }                          \
  }

FERROW_NAMESPACE_BEGIN

#if FERROW_BITS == 16
using Int = int16_t;    // the integer width of the session's fields
using UInt = uint16_t;  // the same width, unsigned (for "%x" of a widened byte)
// The batch header's size is read with only spaces and tabs skipped before it.
constexpr bool kSizeSkipsOnlyBlanks = true;
#else
using Int = int32_t;
using UInt = uint32_t;
constexpr bool kSizeSkipsOnlyBlanks = false;
#endif

constexpr int kBits = FERROW_BITS;

// Converts to the build's integer width, wrapping like the 16-bit counters do.
constexpr Int ToInt(int32_t v) { return static_cast<Int>(static_cast<UInt>(v)); }

FERROW_NAMESPACE_END
