// Whether a line may break between two adjacent 16-bit codes: Latin-like text breaks at
// blanks and hyphens, East Asian text follows the line-start and line-end prohibition lists,
// Arabic and Syriac text breaks only where it meets other text.
#pragma once

#include "keel/core/types.h"

namespace Wisp {

class LineBreak {
 public:
  // May a break follow current (used to find any break).
  static bool BreakClass(u16 current, u16 next);
  // May a break follow current when fitting a line in a font of the language code (0: only
  // after a blank or hyphen).
  static bool CanBreakAfter(u16 current, u16 next, u32 language);
  // The East Asian rule; CanBreakBetween first lets narrow Latin-like pairs break at blanks
  // and hyphens on either side.
  static bool CjkRule(u16 current, u16 next);
  static bool CanBreakBetween(u16 current, u16 next);
  // Membership in a sorted table.
  static bool FindCode(const u16* table, u16 code, u32 count);
};

}  // namespace Wisp
