// Event tracks and their keys: a track is a time line of typed keys (16-bit tick times from the
// track's start) whose kind decides what reaching a key does. EventTrack is the base of every
// track class, EventKey the header of every key record; each kind stores its own key class by
// value in an EventKeyArray through EventKeyTrack<Key>. The kinds live above animation, sound
// and the script machine and enter through a table (EventTrackKinds) that engine creation
// fills; CreateEventKeyTrack makes a track of a registered kind. Tracks are read from track-set
// files (the set loader reads each track's leading words, then EventTrack::Load the record).
// Loaded on the loading side; played on the main thread.
#pragma once

#include <new>
#include <type_traits>

#include "keel/core/types.h"
#include "keel/memory/ref32.h"

class DataFileHeader;
class EventTrackPlayer;
class EventTrackSet;
class GameObject;
class Modifier;
struct EventControlPoints;
namespace mth {
struct Curve;
struct Matrix44;
}  // namespace mth
namespace worldfile {
class Cursor;
}

// The play state of one track: the current key's segment and the time inside it, the objects
// the track drives and a block of five words some kinds take on first use. 28 bytes, its
// pointers held as 32-bit references.
struct TrackState {
  static constexpr u16 kRunning = 0x1;    // the track advances
  static constexpr u16 kJump = 0x2;       // a time was set from outside: the next step starts again
  static constexpr u16 kTriggered = 0x4;  // the current key has been triggered
  static constexpr u16 kHasExtra = 0x8;   // the extra block exists
  static constexpr u32 kExtraWords = 5;

  // The zeroed extra block, made on first use (sets kHasExtra); null without memory.
  u32* AllocExtra();
  // Frees the extra block and clears kHasExtra.
  void FreeExtra();
  u32* Extra() const { return (flags & kHasExtra) ? extra.Get() : nullptr; }

  f32 time = 0.0f;  // seconds inside the current key's segment
  u16 keyIndex = 0;
  u16 flags = 0;
  Keel::Ref32<GameObject> target{};       // the object the track drives, or null
  Keel::Ref32<Modifier> targetModifier{}; // the modifier the track drives, or null
  s32 targetWord = -1;
  f32 end = 0.0f;                         // seconds: the current segment's length
  Keel::Ref32<u32> extra{};
};
static_assert(sizeof(TrackState) == 28, "a play state is seven 32-bit words");
using TrackPlayState = TrackState;

// The header of every key record; the kind's key class appends its payload. Records are plain
// values: copying one copies what it points to by pointer, and Release (not the destructor) frees
// what a key owns.
class EventKey {
 public:
  static constexpr u16 kEndMarker = 0x0002;  // never triggered (the last key of older files)
  static constexpr u16 kDisabled = 0x0004;   // never triggered
  static constexpr u16 kOneShot = 0x0008;    // triggered once per entry into its segment
  static constexpr u16 kHasCurve = 0x0100;   // an easing curve is set
  // The least bytes a key record takes in a file: flags and delta.
  static constexpr u32 kLeastBytes = 4;

  EventKey() = default;
  EventKey(const EventKey&) = default;
  EventKey& operator=(const EventKey&) = default;
  virtual ~EventKey() = default;

  // Frees what the key owns (curve, control points, bindings, referenced resources).
  virtual void Release() {}
  virtual mth::Curve* GetCurve() const { return nullptr; }
  // Kinds with a curve store it (releasing the previous one) and set or clear kHasCurve.
  virtual void SetCurve(mth::Curve*) {}
  virtual EventControlPoints* GetControlPoints() const { return nullptr; }
  // Reads u16 flags and u16 delta, then the kind's payload. The key's time is the running time
  // before the delta is added; false when the data ends first or when that time passes 65535
  // (a wrapped time would put later keys before earlier ones).
  virtual bool Load(worldfile::Cursor& stream, const DataFileHeader& header, u32& runningTime, u32 setVersion);

  u16 time = 0;
  u16 flags = 0;

 protected:
  // For kinds that own a curve: `held` becomes `curve` (the previous one destroyed) and kHasCurve
  // follows whether there is one.
  void ReplaceCurve(mth::Curve*& held, mth::Curve* curve);
  // Reads the curve that follows a key with kHasCurve and stores it through SetCurve; false (the
  // stream failed) when it cannot be read. Does nothing without the flag or on a failed stream.
  bool LoadCurve(worldfile::Cursor& stream);
};
static_assert(sizeof(EventKey) == sizeof(void*) + 8, "a key record is its virtual table and the 4-byte header, padded");

// The value array of one key class: {records, count, capacity}. Inserting into a full array
// reallocates to max(new count, new count * 3 / 2) and copies the records around the gap; a
// failed allocation changes nothing and answers false. Records are built in place and destroyed
// (not released) when they leave.
template <class Key>
class EventKeyArray {
  static_assert(std::is_base_of_v<EventKey, Key>, "an array of key records");

 public:
  EventKeyArray() = default;
  ~EventKeyArray() { Free(); }
  EventKeyArray(const EventKeyArray&) = delete;
  EventKeyArray& operator=(const EventKeyArray&) = delete;

  u32 Count() const { return m_Count; }
  u32 Capacity() const { return m_Capacity; }
  Key* Data() const { return m_Data; }
  Key& operator[](u32 index) const { return m_Data[index]; }

  // Inserts n copies of value before position (count appends).
  bool InsertN(u32 position, u32 n, const Key& value) {
    if (position > m_Count) return false;
    if (n == 0) return true;
    const u64 needed = u64(m_Count) + n;
    if (needed > 0xFFFFFFFFull) return false;
    if (needed > m_Capacity) {
      u64 capacity = needed * 3 / 2;
      if (capacity < needed || capacity > 0xFFFFFFFFull) capacity = needed;
      Key* data = static_cast<Key*>(::operator new(sizeof(Key) * capacity, std::nothrow));
      if (!data) return false;
      for (u32 i = 0; i < position; ++i) new (data + i) Key(m_Data[i]);
      for (u32 i = 0; i < n; ++i) new (data + position + i) Key(value);
      for (u32 i = position; i < m_Count; ++i) new (data + i + n) Key(m_Data[i]);
      DestroyAll();
      ::operator delete(m_Data);
      m_Data = data;
      m_Capacity = static_cast<u32>(capacity);
      m_Count += n;
      return true;
    }
    // Room enough: the tail moves up by n from the back, then the gap takes the copies.
    for (u32 i = m_Count; i-- > position;) {
      if (i + n >= m_Count) new (m_Data + i + n) Key(m_Data[i]);
      else m_Data[i + n] = m_Data[i];
    }
    for (u32 i = 0; i < n; ++i) {
      if (position + i < m_Count) m_Data[position + i] = value;
      else new (m_Data + position + i) Key(value);
    }
    m_Count += n;
    return true;
  }
  bool Append(const Key& value) { return InsertN(m_Count, 1, value); }
  // Destroys the records above count, or appends default records up to it.
  bool Resize(u32 count) {
    if (count < m_Count) {
      for (u32 i = count; i < m_Count; ++i) m_Data[i].~Key();
      m_Count = count;
      return true;
    }
    return InsertN(m_Count, count - m_Count, Key());
  }
  // Moves the records after index down by one and destroys the last.
  void Erase(u32 index) {
    if (index >= m_Count) return;
    for (u32 i = index; i + 1 < m_Count; ++i) m_Data[i] = m_Data[i + 1];
    m_Data[--m_Count].~Key();
  }
  void Free() {
    DestroyAll();
    ::operator delete(m_Data);
    m_Data = nullptr;
    m_Count = m_Capacity = 0;
  }

 private:
  void DestroyAll() {
    for (u32 i = 0; i < m_Count; ++i) m_Data[i].~Key();
  }

  Key* m_Data = nullptr;
  u32 m_Count = 0;
  u32 m_Capacity = 0;
};

// The base of every track class. The virtual operations keep the order of the track's slots.
// The walk through time takes the set's tick (seconds per key tick) from its caller.
class EventTrack {
 public:
  static constexpr u16 kNoKey = 0xFFFF;
  static constexpr u32 kOwnerTarget = 0xFFFF;  // targetIndex of the owner object itself
  // Track flags.
  static constexpr u16 kModifierById = 0x0020;
  static constexpr u16 kWorldModifier = 0x0040;
  static constexpr u16 kStartsRunning = 0x0100;
  static constexpr u16 kLoops = 0x0200;
  static constexpr u16 kRelativeToTarget = 0x0400;
  static constexpr u16 kMuted = 0x1000;
  static constexpr u16 kRelativeToOwner = 0x8000;
  // The bytes after a track's keys that nothing reads.
  static constexpr u32 kTrailerBytes = 32;
  // The set version whose track records hold channel in one byte.
  static constexpr u32 kByteChannelVersion = 30;

  EventTrack() = default;
  EventTrack(const EventTrack&) = delete;
  EventTrack& operator=(const EventTrack&) = delete;

  // Destroys the key records and frees the key array (keys are not released: see Destroy).
  virtual ~EventTrack() = default;
  // Copies flags, kind, channel, option, modifierRef, paramId, reserved and targetIndex; no keys.
  virtual void CopyFrom(const EventTrack& other);
  // Fixes the keys up once after the set is loaded.
  virtual void Resolve() {}
  // Reads the track record after the set loader's leading words: lead, flags, channel (one byte
  // in sets of version 30), option, modifierRef, paramId, reserved, every key through its Load,
  // then the trailer. The set's version is the header's. False when the record ends early or a
  // key's time passes 65535.
  virtual bool Load(worldfile::Cursor& stream, const DataFileHeader& header, EventTrackSet* set);
  // Releases every key, then deletes the track.
  virtual void Destroy();
  // The time of the last key; 0 without keys.
  virtual u16 GetDuration() const;
  // The key whose segment holds t (offset: t minus its time), or kNoKey (offset -1) when t lies
  // before the first key or after the last.
  virtual u16 FindKeyAtTime(u16 t, s32* offset) const;
  // Time of key i + 1 minus time of key i; 0 without keys or for the last key and beyond.
  virtual u16 GetKeySpan(u32 i) const;
  // The index of the record at that address, else kNoKey.
  virtual u16 IndexOfKey(const EventKey* key) const;
  // True for the transform kinds (2, 3, 4), which move their target on every advance.
  virtual bool IsContinuous() const;
  virtual void ResetTarget(EventTrackPlayer*, TrackState*) {}
  // Two hooks no kind fills; their callers are outside the tracks.
  virtual void SpareHook2(void*, void*) {}
  virtual void SpareHook1(void*) {}
  // Moves the state by dt seconds (backwards below -1e-4), crossing key segments, triggering the
  // key of each segment entered (again at each later step inside it unless it is one-shot) and
  // wrapping a looping track. Answers the part of dt left over at the end (or start) of an
  // ended track, else 0. A jump requested by a trigger replays the step from the new position,
  // once per call; a looping track of length 0 ends the step as a non-looping one would.
  virtual f32 Advance(EventTrackPlayer* player, TrackState* state, f32 dt, f32 tick);
  // What reaching a key does; nothing for passive kinds.
  virtual void TriggerKey(EventTrackPlayer*, TrackState*, f32) {}
  // Puts the state at t seconds: a negative t counts back from the end, a looping track wraps t
  // into its length, another clamps it; NaN and infinite times count as 0. Runs the state again
  // when t lies before the end of a track that starts running; the key of the new segment will
  // be triggered by the next step.
  virtual void SetTime(EventTrackPlayer* player, TrackState* state, f32 t, f32 tick);
  // Key i, or null at or above the count.
  virtual EventKey* GetKey(u32 i) const = 0;
  // Inserts a default key at i taking the time of the key it displaces (of the last key when i
  // is the count); an empty track gets two default keys at 0 so that the first segment has its
  // closing key. The new key, or null for i above the count, on a full track (65535 keys) or
  // without memory.
  virtual EventKey* InsertKey(u32 i) = 0;
  // Releases key i and removes its record; nothing at or above the count.
  virtual void RemoveKey(u32 i) = 0;
  virtual u16 GetKeyCount() const = 0;
  // Key i becomes current at time 0, not triggered, its segment's length as the end.
  virtual void GoToKey(TrackState* state, u32 i, f32 tick) const;
  // Ends the state's run: clears its running bit.
  virtual void OnEnd(TrackState* state);
  // The matrix transform keys are relative to; the identity for tracks placed absolutely.
  virtual void GetReferenceMatrix(GameObject* owner, TrackState* state, u32 keyIndex, mth::Matrix44* out) const;

  // Sets the record count (default records appended, surplus ones destroyed); false without memory.
  virtual bool ResizeKeys(u32 count) = 0;
  // The least bytes one key record of this class takes in a file (0 for kinds that read none).
  virtual u32 LeastKeyBytes() const = 0;
  // Reads what a kind stores after its keys, before the trailer; nothing for most kinds. False
  // when it cannot be read (the set is refused).
  virtual bool LoadBlock(worldfile::Cursor&, const DataFileHeader&) { return true; }

  u16 flags = kStartsRunning;
  u32 kind = 255;
  u32 channel = 255;
  u8 option = 0;
  u32 modifierRef = 0;
  u32 paramId = 0;
  u32 reserved = 0;
  u8 lead = 0;
  u32 targetIndex = kOwnerTarget;

  // Called with every key the walk triggers (after TriggerKey); the program notes playback with
  // it. Null: nothing is noted.
  static inline void (*s_OnTrigger)(const EventTrack* track, const TrackState* state, u32 keyIndex) = nullptr;
};

// The track of one key class. Base is EventTrack or a kind's own track class.
template <class Key, class Base = EventTrack>
class EventKeyTrack : public Base {
 public:
  EventKey* GetKey(u32 i) const override { return i < keys.Count() ? &keys[i] : nullptr; }
  EventKey* InsertKey(u32 i) override {
    const u32 count = keys.Count();
    if (i > count || count >= 0xFFFF) return nullptr;  // the key count stays in 16 bits
    if (count == 0) return keys.InsertN(0, 2, Key()) ? &keys[0] : nullptr;
    Key key;
    key.time = keys[i < count ? i : count - 1].time;
    return keys.InsertN(i, 1, key) ? &keys[i] : nullptr;
  }
  void RemoveKey(u32 i) override {
    if (i >= keys.Count()) return;
    keys[i].Release();
    keys.Erase(i);
  }
  u16 GetKeyCount() const override { return static_cast<u16>(keys.Count()); }
  bool ResizeKeys(u32 count) override { return count <= 0xFFFF && keys.Resize(count); }
  u32 LeastKeyBytes() const override { return Key::kLeastBytes; }

  EventKeyArray<Key> keys;
};

// The kinds' track classes by kind number (0 to 255), filled by engine creation.
namespace EventTrackKinds {
// Makes an empty track of the kind's class.
using Creator = EventTrack* (*)();
// Sets (null clears) the kind's creator; kinds above 255 are ignored.
void Register(u32 kind, Creator creator);
Creator Find(u32 kind);
}  // namespace EventTrackKinds

// A track of the kind's class with that many default keys, its kind set; null for a kind without
// a class (0, 6, 15, 18, above 24, or one not registered yet) or without memory.
EventTrack* CreateEventKeyTrack(u32 kind, u32 keyCount);
