#include "wisp/api/movietweens.h"

#include "wisp/api/loadedmovie.h"

namespace Wisp {

bool MovieTweenTargets::GetClipProperty(void* target, u32 index, double& out) {
  return Core::GetClipProperty(m_Movie->Core(), static_cast<MovieClip*>(target), static_cast<s32>(index), out) == 0;
}

bool MovieTweenTargets::SetClipProperty(void* target, u32 index, double value) {
  return Core::SetClipProperty(m_Movie->Core(), static_cast<MovieClip*>(target), static_cast<s32>(index), value, 0.0) ==
         0;
}

void MovieTweenTargets::CallFunction(const char16_t* name) { m_Movie->CallFunction(name, 0, nullptr); }

}  // namespace Wisp
