#include "wisp/api/movietweens.h"

#include "wisp/api/loadedmovie.h"
#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"

namespace Wisp {

bool MovieTweenTargets::GetClipProperty(void* target, u32 index, double& out) {
  return Core::GetClipProperty(m_Movie->Core(), static_cast<MovieClip*>(target), static_cast<s32>(index), out) == 0;
}

bool MovieTweenTargets::SetClipProperty(void* target, u32 index, double value) {
  return Core::SetClipProperty(m_Movie->Core(), static_cast<MovieClip*>(target), static_cast<s32>(index), value, 0.0) ==
         0;
}

namespace {

DisplayObject* ColorTarget(void* target, u32 channel) {
  auto* clip = static_cast<MovieClip*>(target);
  return clip && channel >= 1 && channel <= 4 ? clip->Object() : nullptr;
}

}  // namespace

bool MovieTweenTargets::GetColor(void* target, u32 channel, bool add, double& out) {
  DisplayObject* object = ColorTarget(target, channel);
  if (!object) return false;
  const ColorChannel& c = object->transform.color.channels[channel - 1];
  out = add ? c.add / 255.0 : c.multiplier / 256.0;
  return true;
}

bool MovieTweenTargets::SetColor(void* target, u32 channel, bool add, s16 value) {
  DisplayObject* object = ColorTarget(target, channel);
  if (!object) return false;
  object->SetColorChannel(channel - 1, add, value);
  return true;
}

bool MovieTweenTargets::GetVariable(void* target, const char16_t* name, double& out) {
  return Core::GetVariableNumber(m_Movie->Core(), name, out, static_cast<MovieClip*>(target)) == 0;
}

bool MovieTweenTargets::SetVariable(void* target, const char16_t* name, double value) {
  return Core::QueueSetNumber(m_Movie->Core(), name, value, false, static_cast<MovieClip*>(target));
}

void MovieTweenTargets::CallFunction(const char16_t* name) { m_Movie->CallFunction(name, 0, nullptr); }

}  // namespace Wisp
