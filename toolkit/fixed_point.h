#pragma once

// Values as signed 16.16 fixed-point numbers, most significant byte first, as the value
// servers and the remote data files carry them: bytes 0-1 the integer part floor(v) as a
// two's-complement 16-bit number (its low 16 bits), bytes 2-3 the fraction
// (v - floor(v)) x 65536 truncated, 0 to 65535. A value in -32768 <= v < 32768 arrives
// within 1/65536; any multiple of 1/65536 in that range arrives exactly.

constexpr int kFixed1616Bytes = 4;

// Writes value's four bytes. A value that is not finite is written as 0.
void encodeFixed1616(float value, unsigned char bytes[kFixed1616Bytes]);
// The value of four bytes: integer part (signed) + fraction / 65536, in single precision.
float decodeFixed1616(const unsigned char bytes[kFixed1616Bytes]);
