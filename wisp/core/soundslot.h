// The one event sound a player plays at a time through its host: the slot keeps the
// current sound and its owner clip, creates the host sound on first use (a failed creation
// is remembered and answered again without asking the host), and keeps the sound format
// codes the host declared, which set the player's sound capability bits. Also the sound
// manager's frame and idle steps. Used under the player's lock.
#pragma once

#include "keel/core/types.h"

namespace Wisp {

class Context;
class MovieClip;
class ScriptObject;

// The porting layer's sound calls as the sound slot makes them (the handle's own sound host is
// Wisp::SoundHost, wisp/api/hostinterfaces.h).
class SlotSoundHost {
 public:
  // The answer of a streamed play in this program.
  static constexpr s32 kStreamPlayResult = 1;

  // > 0 created (handle set); -2 and -3 errors, other results of 0 or less as they come.
  virtual s32 CreateEventSound(const u8* data, u32 length, void** handle, MovieClip* owner) = 0;
  virtual s32 PlaySound(void* handle, s32 loops, double startOffset) = 0;
  virtual s32 PlayStream(const u8* data, u32 length, s32 loops) {
    (void)data, (void)length, (void)loops;
    return kStreamPlayResult;
  }
  // Makes the host's sound layer ready for a first creation.
  virtual void PrepareSoundLayer() {}

 protected:
  ~SlotSoundHost() = default;
};

// What the slot asks of its player.
class SoundSlotPlayer {
 public:
  // Reports an error code through the error mapping; the host API's answer.
  virtual s32 ReportSoundError(s32 code) = 0;
  // Hands a finished sound's completion object on (onSoundComplete comes later).
  virtual void CompleteSound(ScriptObject* completion) = 0;
  virtual void SetSoundCapabilities(u32 bits) { (void)bits; }
  virtual void NoteSoundCreated() {}
  virtual SlotSoundHost* GetSoundHost() = 0;
  virtual Context* GetSoundHeap() = 0;

 protected:
  ~SoundSlotPlayer() = default;
};

// A sound of a movie (the movie's sound code owns it).
struct SoundRecord {
  const u8* data = nullptr;
  u32 length = 0;
  void* hostHandle = nullptr;
  MovieClip* owner = nullptr;         // cleared when the clip goes
  ScriptObject* completion = nullptr; // one count, released when the sound stops
  s32 kind = 0;                       // < 0 event sound, 0 nothing, > 0 streamed
  s16 lastResult = 0;                 // of the last creation: 0 not tried, > 0 created, < 0 failed
  u8 playing = 0;
  u8 paused = 0;
  u8 ownsData = 0;

  // Frees the data when the sound owns it (a block of the player's heap).
  void FreeData();
  // Takes one count of the object (the previous one released).
  void SetCompletion(ScriptObject* object);
};

class SoundSlot {
 public:
  // Capability bits of the format classes (code & 0x7FFF0000).
  static constexpr u32 kClassPcm = 0x10000, kClassAdpcm = 0x30000, kClassMp3 = 0x20000, kClassNelly = 0x40000,
                       kClassSpeech = 0x50000;
  // The player error code a failed or ended-with-error sound reports.
  static constexpr s32 kSoundError = 7;

  explicit SoundSlot(SoundSlotPlayer* player) : m_Player(player) {}
  ~SoundSlot() { FreeFormats(); }
  SoundSlot(const SoundSlot&) = delete;
  SoundSlot& operator=(const SoundSlot&) = delete;

  // Copies count codes (nothing on no memory) and sets the capability bit of each class;
  // the bits set.
  u32 SetFormats(SoundSlotPlayer* player, u32 count, const u32* codes);
  void FreeFormats();
  // Starts the sound (loops of 0 or less play once); the host's 16-bit answer, or the
  // creation failure.
  s16 Play(SoundRecord* sound, s32 loops, MovieClip* owner, double startOffset);
  // Ends the current sound on the player's side (the host is not called).
  void StopCurrent();
  void ForgetClip(MovieClip* clip);
  // Host events: 1 the sound ended, 2 it ended with an error (reported as code 7).
  void Notify(SoundSlotPlayer* player, u32 event);

  SoundRecord* Current() const { return m_Current; }
  u32 FormatCount() const { return m_FormatCount; }
  const u32* Formats() const { return m_Formats; }
  static u32 CapabilityOf(u32 code);

 private:
  void MakeCurrent(SoundRecord* sound, MovieClip* owner);

  SoundSlotPlayer* m_Player;
  u32* m_Formats = nullptr;
  SoundRecord* m_Current = nullptr;
  u32 m_FormatCount = 0;
};

// The player's sound manager: counts its frame and idle steps, and the objects it keeps
// alive for sounds that still play (marked by the collector).
class SoundManager {
 public:
  static constexpr u32 kMaxHeld = 64;

  void FrameUpdate() { ++m_FrameUpdates; }
  void IdleUpdate() { ++m_IdleUpdates; }
  // Keeps an object alive for the collector (no count taken); false when full.
  bool Hold(ScriptObject* object);
  void Drop(ScriptObject* object);
  void MarkForCollection(void (*mark)(ScriptObject* object, void* user), void* user) const;
  // Stops every sound of the player.
  void Stop(SoundSlot& slot);

  u32 FrameUpdates() const { return m_FrameUpdates; }
  u32 IdleUpdates() const { return m_IdleUpdates; }
  u32 Stops() const { return m_Stops; }

 private:
  ScriptObject* m_Held[kMaxHeld] = {};
  u32 m_FrameUpdates = 0;
  u32 m_IdleUpdates = 0;
  u32 m_Stops = 0;
};

}  // namespace Wisp
