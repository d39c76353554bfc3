// The natives of the small classes: the global functions (set 100: escape, unescape,
// parseInt, parseFloat, trace and the XML escape), the system-code test (set 2), Math (set
// 200, with the globals isNaN and isFinite) and Number (set 106).
#pragma once

#include "keel/core/types.h"

namespace Wisp {

class NativeTable;

// Binds the handlers of sets 2, 100, 106 and 200.
void BindCoreNatives(NativeTable& table);

// Reads an integer in the radix (2 to 36, else NaN): leading spaces, an optional sign, then
// the digits of the radix up to the first other character, accumulated in a double; NaN
// without a digit.
double ParseIntRadix(const char* text, s32 radix);

// parseInt of the text: without a radix (radix 0) "0x" after an optional sign reads base
// 16, a "0" followed only by octal digits base 8, else base 10; with one a "0x" prefix is
// dropped and the rest read in it. The sign stays in front of a dropped prefix.
double ParseIntText(const char* text, s32 radix);

}  // namespace Wisp
