#pragma once

// Reading digits, shared by every parser of ours (envelopes, window
// descriptions, SMSC message ids). Header-only, standard library only.

namespace talvo {

// The value of c as a digit of base 10 or 16 (either case); -1 when it is
// not one.
constexpr int DigitValue(char c, unsigned base = 16) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace talvo
