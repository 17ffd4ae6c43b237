// Shortest decimal text of a double: the digits that read back as the same double, laid out plainly
// or in exponential form the way script code prints numbers.
#pragma once

#include <cstdint>

// Writes the text of *value into buffer (bufferSize bytes) and returns a pointer to its terminating
// zero, or null when the buffer is too small (it must hold at least max(n, 0) + 10 bytes, and every
// character written). n <= 0 asks for the shortest digits that round-trip; n > 0 for at most n
// significant digits, correctly rounded, trailing zeros dropped.
//
// Layout for digits d1..dk with value 0.d1...dk x 10^e: exponential ("1.5e+22", "1e-7") when
// e < -5 or e > k + 20; "0.000ddd" when -5 <= e <= 0; otherwise plain digits with a point inserted
// or zeros appended. NaN gives "NaN", infinities "Infinity" and "-Infinity", zeros "0" and "-0".
char* Dtoa_FormatShortest(char* buffer, const double* value, int32_t n, int32_t bufferSize);
