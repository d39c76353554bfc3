/*
 * Reads and changes one display object of a movie through a counted wrapper. Apart from
 * construction, copying and the plain path lookup, an operation ends up in Locked, which takes the
 * player lock, checks that movie and object still exist and runs a small lambda on the movie.
 * Simple properties pass through GetPair or SetProperty with a property number and a unit factor,
 * while text, colour, variables and jumps call the movie directly. The caller's result reference
 * is filled in and returned, so a call can be tested in place.
 */
#include "wisp/api/elementhandle.h"

#include "wisp/api/hostwrapper.h"
#include "wisp/api/loadedmovie.h"
#include "wisp/api/playerhandleimpl.h"
#include "wisp/core/movieclip.h"
#include "wisp/runtime/encodings.h"

namespace Wisp {

// The order is the index contract of SetBlendMode, which hands the text at the index to the movie:
// index 3 sends "multiply". Reordering the names would change what existing indices mean.
const char16_t* const ElementHandle::kBlendModeNames[kBlendModeCount] = {
    u"normal", u"layer", u"darken", u"multiply", u"lighten", u"screen", u"overlay",
    u"hardlight", u"add", u"subtract", u"difference", u"invert", u"alpha", u"erase"};

// Every early return leaves m_Wrapper null, which is the empty handle. The lock reference is
// declared before the section guard, so the section is left before the reference to its record is
// dropped.
ElementHandle::ElementHandle(PlayerHandle* player, const char16_t* path) {
  PlayerHandleImpl* impl = player ? player->Impl() : nullptr;
  if (!impl || !path || !*path) return;
  IntrusivePtr<PlayerLock> lock = player->LockRecord();
  if (!lock) return;
  SectionLock held(lock->section);
  HostObjectWrapper* wrapper = impl->wrappers.Find(impl, path, WideStrLen(path), true);
  if (!wrapper) return;
  // A wrapper that already has its object needs no search. With no movie loaded the wrapper is
  // kept without an object, and operations answer kResultElementGone until it gets one.
  if (!wrapper->Object() && impl->movie) impl->movie->AttachNamedWrapper(wrapper);
  wrapper->Retain();
  m_Wrapper = wrapper;
}

// Takes no lock itself, so the count is only changed correctly when the caller already holds the
// player lock.
ElementHandle::ElementHandle(HostObjectWrapper* wrapper) {
  if (!wrapper || !wrapper->Movie()) return;
  wrapper->Retain();
  m_Wrapper = wrapper;
}

// The count is raised under the player lock, as the destructor lowers it under the same lock. The
// source handle's pointer is read before the lock is taken, so that handle must stay alive during
// the copy.
ElementHandle::ElementHandle(const ElementHandle& other) {
  HostObjectWrapper* wrapper = other.m_Wrapper;
  if (!wrapper) return;
  IntrusivePtr<PlayerLock> lock(wrapper->Lock());
  if (!lock) return;
  SectionLock held(lock->section);
  wrapper->Retain();
  m_Wrapper = wrapper;
}

ElementHandle::~ElementHandle() {
  if (!m_Wrapper) return;
  // Dropping the wrapper may drop its reference to the lock record: this one keeps it.
  IntrusivePtr<PlayerLock> lock(m_Wrapper->Lock());
  if (!lock) return;
  // Entered and left by hand: the local reference is destroyed after Leave, at the end of the
  // scope, so the section still exists when it is left.
  lock->section.Enter();
  m_Wrapper->Release();
  m_Wrapper = nullptr;
  lock->section.Leave();
}

template <class Work>
ResultCode& ElementHandle::Locked(ResultCode& result, Work work) const {
  // Set first so that each early exit, and a wrapper without movie or object, reports the element
  // as gone. Only a run of work replaces it.
  result = kResultElementGone;
  if (!m_Wrapper) return result;
  IntrusivePtr<PlayerLock> lock(m_Wrapper->Lock());
  if (!lock) return result;
  SectionLock held(lock->section);
  LoadedMovie* movie = m_Wrapper->Movie();
  DisplayObject* object = m_Wrapper->Object();
  // OwnClip's answer is passed on untested, so work that needs a clip checks it for null itself.
  // Work runs with the lock held.
  if (movie && object) result = work(*movie, object->OwnClip());
  return result;
}

// The lambda does nothing but succeed, so the answer is just whether Locked found both movie and
// object.
bool ElementHandle::IsValid() const {
  ResultCode result;
  return Locked(result, [](LoadedMovie&, MovieClip*) { return kResultOk; }) == kResultOk;
}

// Takes no lock and returns a pointer into the wrapper's name, not a copy, so it must not be kept
// beyond the handle.
const char16_t* ElementHandle::GetPath() const {
  if (!m_Wrapper) return nullptr;
  const SharedWideString& name = m_Wrapper->Name();
  return name.Data() ? name.Data() : u"";
}

PlayerHandle* ElementHandle::GetPlayerHandle() const {
  // Stays null when Locked does not run the lambda, so the result code needs no separate test.
  PlayerHandle* handle = nullptr;
  ResultCode result;
  Locked(result, [&](LoadedMovie& movie, MovieClip*) {
    handle = movie.Owner() ? movie.Owner()->Handle() : nullptr;
    return kResultOk;
  });
  return handle;
}

ResultCode& ElementHandle::GetPair(ResultCode& result, s32 first, s32 second, double scale, double& a,
                                   double& b) const {
  return Locked(result, [&](LoadedMovie& movie, MovieClip* clip) {
    // Both values are read into locals first, so a failure of the second leaves the caller's
    // outputs untouched as well.
    double x = 0, y = 0;
    ResultCode code = movie.GetProperty(clip, first, x);
    if (code == kResultOk) code = movie.GetProperty(clip, second, y);
    if (code != kResultOk) return code;
    a = x * scale;
    b = y * scale;
    return kResultOk;
  });
}

ResultCode& ElementHandle::GetPosition(ResultCode& result, double& x, double& y) const {
  return GetPair(result, kX, kY, 1.0, x, y);
}

// The player keeps scale in percent, so a stored 150 is read as 1.5.
ResultCode& ElementHandle::GetScale(ResultCode& result, double& x, double& y) const {
  return GetPair(result, kXScale, kYScale, 0.01, x, y);
}

ResultCode& ElementHandle::GetSize(ResultCode& result, double& width, double& height) const {
  return GetPair(result, kWidth, kHeight, 1.0, width, height);
}

ResultCode& ElementHandle::GetVisible(ResultCode& result, u8& visible) const {
  return Locked(result, [&](LoadedMovie& movie, MovieClip* clip) {
    double value = 0;
    const ResultCode code = movie.GetProperty(clip, kVisible, value);
    if (code == kResultOk) visible = value != 0;
    return code;
  });
}

// The extra value is the second half of the paired properties (kPosition, kScale, kSize); single
// properties leave it at 0.
ResultCode& ElementHandle::SetProperty(ResultCode& result, s32 index, double value, double extra) {
  return Locked(result, [&](LoadedMovie& movie, MovieClip* clip) { return movie.SetProperty(clip, index, value, extra); });
}

ResultCode& ElementHandle::SetX(ResultCode& result, double x) { return SetProperty(result, kX, x); }
ResultCode& ElementHandle::SetY(ResultCode& result, double y) { return SetProperty(result, kY, y); }
// One paired property sets both coordinates under a single locking, so no other holder of the lock
// sees only one of them changed.
ResultCode& ElementHandle::SetPosition(ResultCode& result, double x, double y) {
  return SetProperty(result, kPosition, x, y);
}
// Reverses the factor in GetScale: 1.5 is sent as 150.
ResultCode& ElementHandle::SetXScale(ResultCode& result, double scale) { return SetProperty(result, kXScale, scale * 100); }
ResultCode& ElementHandle::SetYScale(ResultCode& result, double scale) { return SetProperty(result, kYScale, scale * 100); }
ResultCode& ElementHandle::SetScale(ResultCode& result, double x, double y) {
  return SetProperty(result, kScale, x * 100, y * 100);
}
ResultCode& ElementHandle::SetWidth(ResultCode& result, double width) { return SetProperty(result, kWidth, width); }
ResultCode& ElementHandle::SetHeight(ResultCode& result, double height) { return SetProperty(result, kHeight, height); }
ResultCode& ElementHandle::SetSize(ResultCode& result, double width, double height) {
  return SetProperty(result, kSize, width, height);
}
ResultCode& ElementHandle::SetRotation(ResultCode& result, double degrees) {
  return SetProperty(result, kRotation, degrees);
}

ResultCode& ElementHandle::SetAlpha(ResultCode& result, double alpha) {
  // Tested before the range, so an empty handle reports the missing element even when the value is
  // bad too.
  if (!m_Wrapper) return result = kResultElementGone;
  // NaN fails both comparisons and is refused with the out-of-range values.
  if (!(alpha >= 0.0 && alpha <= 1.0)) return result = kResultBadArgument;
  // The player takes percent: 0.25 is sent as 25.
  return SetProperty(result, kAlpha, alpha * 100);
}

ResultCode& ElementHandle::SetVisible(ResultCode& result, u8 visible) { return SetProperty(result, kVisible, visible); }

ResultCode& ElementHandle::SetBlendMode(ResultCode& result, u32 index) {
  if (!m_Wrapper) return result = kResultElementGone;
  // Guards the table access in the lambda. The index is unsigned, so a negative number from a
  // caller arrives as a huge one and is refused too.
  if (index >= kBlendModeCount) return result = kResultBadArgument;
  return Locked(result, [&](LoadedMovie& movie, MovieClip* clip) {
    return movie.SetPropertyText(clip, kBlendMode, kBlendModeNames[index]);
  });
}

ResultCode& ElementHandle::SetColorTransform(ResultCode& result, const f32 (&terms)[8]) {
  return Locked(result, [&](LoadedMovie& movie, MovieClip* clip) { return movie.SetColorTransform(clip, terms); });
}

ResultCode& ElementHandle::SetText(ResultCode& result, const char16_t* text) {
  return Locked(result, [&](LoadedMovie& movie, MovieClip* clip) { return movie.SetText(clip, text); });
}

ResultCode& ElementHandle::SetVariableString(ResultCode& result, const char16_t* name, const char16_t* value,
                                             u32 mode) {
  return Locked(result, [&](LoadedMovie& movie, MovieClip* clip) {
    // Variables are members of a clip, so an object without one answers kResultFailed and nothing
    // is queued.
    return clip ? movie.QueueSetString(name, value, mode == 1, clip) : kResultFailed;
  });
}

ResultCode& ElementHandle::SetVariableNumber(ResultCode& result, const char16_t* name, double value, u32 mode) {
  return Locked(result, [&](LoadedMovie& movie, MovieClip* clip) {
    return clip ? movie.QueueSetNumber(name, value, mode == 1, clip) : kResultFailed;
  });
}

ResultCode& ElementHandle::SetVariableBoolean(ResultCode& result, const char16_t* name, u8 value, u32 mode) {
  return Locked(result, [&](LoadedMovie& movie, MovieClip* clip) {
    // Any non-zero byte counts as true.
    return clip ? movie.QueueSetBoolean(name, value != 0, mode == 1, clip) : kResultFailed;
  });
}

ResultCode& ElementHandle::GotoFrame(ResultCode& result, s32 frame, bool play) {
  return Locked(result, [&](LoadedMovie& movie, MovieClip* clip) {
    // A frame outside the clip's or a refused jump is -1, whatever code the core reported.
    if (!clip || frame < 1 || frame > clip->FrameCount()) return kResultFailed;
    // Only the sign of the movie's answer matters here. In a clip of 10 frames, 1 to 10 get this
    // far, while 0 and 11 are refused above.
    return movie.GotoFrame(clip, frame, play) < 0 ? kResultFailed : kResultOk;
  });
}

ResultCode& ElementHandle::GotoFrameLabel(ResultCode& result, const char* label, bool play) {
  return Locked(result, [&](LoadedMovie& movie, MovieClip* clip) {
    // A null label is refused here and does not reach the movie.
    if (!clip || !label) return kResultFailed;
    return movie.GotoFrameLabel(clip, label, play) < 0 ? kResultFailed : kResultOk;
  });
}

}  // namespace Wisp
