#include "keel/thread/criticalsection.h"

namespace Keel {

void CriticalSection::Init() { Init(kDefaultSpinCount); }

void CriticalSection::Init(u32 spinCount) {
  m_SpinCount = (spinCount == 0xFFFFFFFFu) ? kDefaultSpinCount : spinCount;
  m_Handle = &m_Section;
}

void CriticalSection::Destroy() { m_Handle = nullptr; }

}  // namespace Keel
