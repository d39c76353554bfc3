// The host's grip on one display object of a loaded movie, by target path: position, scale,
// size, rotation, alpha, visibility, blend mode, colour transform, text, script variables and
// timeline jumps. The handle holds a use of the player's host wrapper of the object
// (hostwrapper.h), which outlives the movie; the handle is valid while the wrapper has an
// object and the movie exists, and answers -27 otherwise (and when empty). Setters answer 0,
// or -1 when the player refused; the variable setters queue the assignment and answer the
// zero-time tick that runs it.
// Threads: any; every operation takes the player lock through the wrapper's lock record.
#pragma once

#include "keel/core/types.h"
#include "wisp/port/resultcodes.h"

namespace Wisp {

class HostObjectWrapper;
class LoadedMovie;
class MovieClip;
class PlayerHandle;

class ElementHandle {
 public:
  // Blend modes by index: "normal" 0 ... "erase" 13.
  static constexpr u32 kBlendModeCount = 14;
  static const char16_t* const kBlendModeNames[kBlendModeCount];
  // Property numbers of the player's clips the handle reads and writes.
  enum Property : s32 {
    kX = 0, kY = 1, kXScale = 2, kYScale = 3, kAlpha = 6, kVisible = 7, kWidth = 8, kHeight = 9, kRotation = 10,
    kBlendMode = 23, kPosition = 26, kScale = 27, kSize = 28,
  };

  ElementHandle() = default;
  // Empty for a null handle or path, an empty path or a handle without a record; else the
  // wrapper of the path, found or made under the player lock (attached at once when an
  // object of that target path is on the stage).
  ElementHandle(PlayerHandle* player, const char16_t* path);
  // A use of the wrapper when its movie exists, else empty (caller holds the player lock).
  explicit ElementHandle(HostObjectWrapper* wrapper);
  ElementHandle(const ElementHandle& other);
  ElementHandle& operator=(const ElementHandle&) = delete;
  // Drops the use under the player lock, holding its own reference to the lock record.
  ~ElementHandle();

  bool IsValid() const;
  // The wrapper's path (empty for an unnamed wrapper); null for an empty handle.
  const char16_t* GetPath() const;
  // The owning player handle; null when not valid.
  PlayerHandle* GetPlayerHandle() const;
  HostObjectWrapper* Wrapper() const { return m_Wrapper; }

  // Getters: both properties read or the first failure's code, outputs untouched then.
  ResultCode& GetPosition(ResultCode& result, double& x, double& y) const;
  // 1.0 is 100 %.
  ResultCode& GetScale(ResultCode& result, double& x, double& y) const;
  ResultCode& GetSize(ResultCode& result, double& width, double& height) const;
  ResultCode& GetVisible(ResultCode& result, u8& visible) const;

  ResultCode& SetX(ResultCode& result, double x);
  ResultCode& SetY(ResultCode& result, double y);
  ResultCode& SetPosition(ResultCode& result, double x, double y);
  ResultCode& SetXScale(ResultCode& result, double scale);
  ResultCode& SetYScale(ResultCode& result, double scale);
  ResultCode& SetScale(ResultCode& result, double x, double y);
  ResultCode& SetWidth(ResultCode& result, double width);
  ResultCode& SetHeight(ResultCode& result, double height);
  ResultCode& SetSize(ResultCode& result, double width, double height);
  ResultCode& SetRotation(ResultCode& result, double degrees);
  // -12 outside 0..1.
  ResultCode& SetAlpha(ResultCode& result, double alpha);
  ResultCode& SetVisible(ResultCode& result, u8 visible);
  // -12 for an index of 14 or more.
  ResultCode& SetBlendMode(ResultCode& result, u32 index);
  // Add terms of red, green, blue, alpha (1.0 = 255), then their multipliers (1.0 = 256).
  ResultCode& SetColorTransform(ResultCode& result, const f32 (&terms)[8]);
  // -15 for an object that is no text field, -12 for null text.
  ResultCode& SetText(ResultCode& result, const char16_t* text);
  // Mode 1 stores the member with the player's member flag 0x10000, others without flags;
  // -1 when nothing was queued.
  ResultCode& SetVariableString(ResultCode& result, const char16_t* name, const char16_t* value, u32 mode);
  ResultCode& SetVariableNumber(ResultCode& result, const char16_t* name, double value, u32 mode);
  ResultCode& SetVariableBoolean(ResultCode& result, const char16_t* name, u8 value, u32 mode);
  // Frame numbers from 1; -1 for a frame outside the clip's or a refused jump.
  ResultCode& GotoFrame(ResultCode& result, s32 frame, bool play);
  ResultCode& GotoFrameLabel(ResultCode& result, const char* label, bool play);

 private:
  // Runs work(movie, clip) under the lock when valid; -27 otherwise.
  template <class Work>
  ResultCode& Locked(ResultCode& result, Work work) const;
  ResultCode& SetProperty(ResultCode& result, s32 index, double value, double extra = 0.0);
  ResultCode& GetPair(ResultCode& result, s32 first, s32 second, double scale, double& a, double& b) const;

  HostObjectWrapper* m_Wrapper = nullptr;
};

}  // namespace Wisp
