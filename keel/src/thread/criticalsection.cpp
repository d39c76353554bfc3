/*
 * Chains the Init forms to one that stores the spin settings and points m_Handle at m_Section;
 * Destroy clears that pointer.
 */
#include "keel/thread/criticalsection.h"

namespace Keel {

void CriticalSection::Init() { Init(kDefaultSpinCount); }

void CriticalSection::Init(u32 spinCount) { Init(spinCount, 1); }

void CriticalSection::Init(u32 spinCount, u32 firstPauses) {
  // All bits set asks for the default.
  m_SpinCount = (spinCount == 0xFFFFFFFFu) ? kDefaultSpinCount : spinCount;
  m_FirstPauses = firstPauses != 0 ? firstPauses : 1;
  m_Handle = &m_Section;
}

void CriticalSection::Destroy() { m_Handle = nullptr; }

}  // namespace Keel
