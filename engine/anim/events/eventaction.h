// Event actions: what an animation or action event key does when it triggers. A key holds
// a list of EventAction records; each record shares one polymorphic action object (inert,
// or a sound action that plays or stops a sound of the owner's sound bank) with its copies.
// The event-track runtime keeps, per object, the records whose actions are running
// (RunningEventActions). Loaded on the world-loading side, triggered on the main thread; the
// action object's use count is atomic, so copies may be released on any thread.
#pragma once

#include <memory>

#include "keel/core/types.h"

class GameObject;
class PointerArray;
class StreamReader;

// What an event action's reader needs of the file it reads: the file's version.
struct EventLoadContext {
  u32 version;
};

class EventActionBase {
 public:
  virtual ~EventActionBase() = default;
  // Runs the action with the flags that passed the record's mask.
  virtual void Trigger(u32 flags, GameObject* owner) = 0;
  // Reads the kind's payload; false when the stream ends first.
  virtual bool Load(StreamReader& reader, const EventLoadContext& context) = 0;
};

// Kind 0: keeps one value and does nothing.
class InertEventAction final : public EventActionBase {
 public:
  void Trigger(u32, GameObject*) override {}
  bool Load(StreamReader& reader, const EventLoadContext& context) override;

  u32 value = 0;
};

// Kind 1: plays (flags bit 0) or else stops (bit 1) a sub-sound of an item of one of the
// owner's sound banks. A missing bank, item or sub-sound does nothing.
class SoundEventAction final : public EventActionBase {
 public:
  static constexpr u32 kFlagPlay = 0x1;
  static constexpr u32 kFlagStop = 0x2;
  // Files up to this version store no sound item (it is 0).
  static constexpr u32 kLastVersionWithoutItem = 33;

  // Play: the bank plays the sub-sound for the owner and the new instance is attached to
  // the owner with the attachment value. Stop: Stop.
  void Trigger(u32 flags, GameObject* owner) override;
  bool Load(StreamReader& reader, const EventLoadContext& context) override;
  // Stops every instance of the sub-sound that the owner plays.
  void Stop(GameObject* owner);

  // Told of every play the owner's bank was asked for, with the instance handle it gave (0 when
  // the sound service made none). For the program's report; null by default.
  static inline void (*s_OnPlay)(const SoundEventAction& action, GameObject* owner, u32 handle) = nullptr;

  u32 bankOccurrence = 0;  // which sound bank (type 22) of the owner, 0-based
  u32 soundItem = 0;       // the sound descriptor's index in the bank
  u32 subSound = 0;        // the sub-sound's index in the descriptor
  u32 attachment = 255;    // the value the instance is attached with
};

// One event action of a key: four words as read and the shared action object. Copies share
// the object; it goes with its last record.
class EventAction {
 public:
  static constexpr u32 kKindInert = 0;
  static constexpr u32 kKindSound = 1;

  // Reads the four words and the payload of the kind into a new action object that replaces
  // the record's. False (no action object) for a kind other than 0 or 1, which no object
  // could take, and for a stream that ends first.
  bool Load(StreamReader& reader, const EventLoadContext& context);
  // The action object's Trigger with flags & mask; nothing without an action object.
  void Trigger(u32 flags, GameObject* owner) const;

  u32 firstWord = 0;
  u32 secondWord = 0;
  u32 mask = 0;  // the triggering flags that reach the action
  u32 kind = kKindInert;
  std::shared_ptr<EventActionBase> action;
};

// A key's action running on an object: created by the event-track runtime, which keeps a
// pointer to it in the object's array of running records.
class RunningEventAction {
 public:
  static constexpr u32 kFinished = 0x2;  // in flags

  RunningEventAction(const EventAction& record, u32 runtimeValue) : action(record), value(runtimeValue) {}

  EventAction action;  // shares the key's action object
  u32 value;
  u32 flags = 0;
  u32 secondWord = 0;
  f32 startMarker = 1.0f;
  s32 spare[2] = {-1, -1};
  // Clip signals keep the producing owner and the playback time of the last advance.
  GameObject* owner = nullptr;
  f32 currentTime = 0.0f;
};

class RunningEventActions {
 public:
  // Appends the record (growing the array); false, the record not taken, when the array
  // cannot grow.
  static bool Add(PointerArray& records, RunningEventAction* record);
  // Sets every record's start marker to 0 and deletes the finished ones, the last record
  // moving into each freed place (and examined in turn).
  static void Purge(PointerArray& records);
};
