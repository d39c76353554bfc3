/*
 * Gives a tween manager access to clip properties, colour channels and script variables through
 * opaque target pointers. Each access resolves the target afresh to its clip through ClipOf, so no
 * clip pointer is kept between ticks and a vanished object makes the call return false.
 * RetainTarget and ReleaseTarget must be paired, since the wrapper has to stay alive for that
 * lookup.
 */
#include "wisp/api/movietweens.h"

#include "wisp/api/hostwrapper.h"
#include "wisp/api/loadedmovie.h"
#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"

namespace Wisp {

namespace {

// The clip of the target's display object, or null once it has gone.
MovieClip* ClipOf(void* target) {
  DisplayObject* object = target ? static_cast<HostObjectWrapper*>(target)->Object() : nullptr;
  return object ? object->OwnClip() : nullptr;
}

// Bounds the channel to 1..4 here so that callers can index with channel - 1, giving 0..3, without
// a check of their own.
DisplayObject* ColorTarget(void* target, u32 channel) {
  MovieClip* clip = ClipOf(target);
  return clip && channel >= 1 && channel <= 4 ? clip->Object() : nullptr;
}

}  // namespace

void MovieTweenTargets::RetainTarget(void* target) {
  if (target) static_cast<HostObjectWrapper*>(target)->Retain();
}

void MovieTweenTargets::ReleaseTarget(void* target) {
  if (target) static_cast<HostObjectWrapper*>(target)->Release();
}

bool MovieTweenTargets::GetClipProperty(void* target, u32 index, double& out) {
  MovieClip* clip = ClipOf(target);
  return clip && Core::GetClipProperty(m_Movie->Core(), clip, static_cast<s32>(index), out) == 0;
}

bool MovieTweenTargets::SetClipProperty(void* target, u32 index, double value) {
  MovieClip* clip = ClipOf(target);
  return clip && Core::SetClipProperty(m_Movie->Core(), clip, static_cast<s32>(index), value, 0.0) == 0;
}

bool MovieTweenTargets::GetColor(void* target, u32 channel, bool add, double& out) {
  DisplayObject* object = ColorTarget(target, channel);
  if (!object) return false;
  const ColorChannel& c = object->transform.color.channels[channel - 1];
  // A multiplier of 256 reads as 1.0 and 128 as 0.5, while an addend of 255 reads as 1.0.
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
  MovieClip* clip = ClipOf(target);
  return clip && Core::GetVariableNumber(m_Movie->Core(), name, out, clip) == 0;
}

bool MovieTweenTargets::SetVariable(void* target, const char16_t* name, double value) {
  MovieClip* clip = ClipOf(target);
  // QueueSetNumber's answer is used as it is, whereas the property calls and GetVariable take 0 as
  // success.
  return clip && Core::QueueSetNumber(m_Movie->Core(), name, value, false, clip);
}

void MovieTweenTargets::CallFunction(const char16_t* name) { m_Movie->CallFunction(name, 0, nullptr); }

}  // namespace Wisp
