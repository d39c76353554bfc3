// The engine's answer to a movie's calls to its host (Wisp::ScriptHost), one object of the
// UI module data given to every player it makes. A call goes to the listeners of the UI
// module service; only without that service does it become the script event 0x1CFFFF on the
// objects that hold the movie: the movie's arguments become the event record (argument 0 the
// event id, 1 to 4 integers, 5 to 9 floats, the rest ignored) and every script modifier of
// the holding object (or of the world, for a world-level holder) gets its callbacks called.
// Value queries answer "OutputValue"; trace texts are dropped.
// Threads: called by the player under its global lock, on the thread that advances or draws
// it. The event record is one per process: the engine-object path is not reentrant.
#pragma once

#include "keel/core/types.h"
#include "wisp/api/hostinterfaces.h"

class GameObject;
class Modifier;
class WispPlayer;

// The record the script callbacks of event 0x1CFFFF receive; cleared in full before each call.
// A script callback takes its data as a stock (140 bytes) and may copy all of it, so the
// record is padded to cover one.
struct UiEventRecord {
  static constexpr u32 kEvent = 0x1CFFFF;
  static constexpr u32 kIntegers = 4;
  static constexpr u32 kFloats = 5;
  s32 eventId;
  s32 integers[kIntegers];
  f32 floats[kFloats];
  GameObject* owner;  // the receiving modifiers' object; null for world-level modifiers
  u32 rest[24];
};
static_assert(sizeof(UiEventRecord) >= 140, "a script callback reads its data as a 140-byte stock");

class WispScriptHost : public Wisp::ScriptHost {
 public:
  static constexpr u32 kScriptType = 0;
  static constexpr u32 kMaxEventArguments = 10;

  void OnCall(s32& result, Wisp::PlayerHandle* handle, u32 argumentCount, const char16_t* const* arguments,
              const Wisp::CallContext& context) override;
  void OnGetValue(s32& result, Wisp::PlayerHandle* handle, u32 argumentCount, const char16_t* const* arguments,
                  Wisp::TextSink& sink) override;
  void OnTrace(s32& result, Wisp::PlayerHandle* handle, u32 argumentCount, const char16_t* const* arguments,
               const char16_t* last, const Wisp::CallContext& context) override;

  // The engine-object path alone: the call as event 0x1CFFFF to the script callbacks of the
  // objects that hold the player's movies; the number of script modifiers called.
  static u32 CallHoldingObjects(WispPlayer* player, u32 argumentCount, const char16_t* const* arguments);
  // The record of the last engine-object call, and how many such calls were made.
  static const UiEventRecord& LastEvent();
  static u32 HoldingObjectCalls();
  // The player of the UI module data behind a handle, null when it is none of them.
  static WispPlayer* FindPlayer(const Wisp::PlayerHandle* handle);
};
