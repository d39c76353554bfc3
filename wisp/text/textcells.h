// Character classes of text-field cells that layout, drawing and selection share.
#pragma once

#include "keel/core/types.h"

namespace Wisp {

// Codes 10 and 13 end a line.
inline bool IsLineBreakCode(u16 code) { return code == 10 || code == 13; }
// Spaces and no-break spaces.
inline bool IsBlankCode(u16 code) { return code == 32 || code == 160; }
// What a line's trailing white space is made of: breaks and blanks.
inline bool IsTrailingSpaceCode(u16 code) { return IsLineBreakCode(code) || IsBlankCode(code); }

}  // namespace Wisp
