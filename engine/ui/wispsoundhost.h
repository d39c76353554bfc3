// The players' sound host: a movie's event sounds play through the engine's sound service. A
// movie's host sound is registered by name (its bytes are the name): the name gives the
// engine's sound key (the module data's key map, else the key the name's hash is, as for the
// movies' texts). The first play of a sound requests it from the sound engine's loader; the
// plays the players ask for (on the job worker or the main thread, under their locks) wait in
// the host and start on the main thread at the next UI advance through the sound service
// (slib::ai::PlaySound) once the sound has loaded. One host per module data, given to every
// player's movie when it loads.
#pragma once

#include <mutex>
#include <vector>

#include "keel/core/types.h"
#include "wisp/core/soundslot.h"

class WispSoundHost final : public Wisp::SlotSoundHost {
 public:
  // One host sound of a movie: its key, the loader's slot, the plays waiting, the last handle.
  struct Sound {
    u32 key = 0;
    u32 slot = 0;  // the sound data's 32-bit reference once loaded
    bool requested = false;
    u32 waiting = 0;   // plays asked for and not started
    u32 started = 0;   // plays the sound service started
    u32 handle = 0;    // the last instance's handle (0: none)
  };

  WispSoundHost() = default;
  ~WispSoundHost();
  WispSoundHost(const WispSoundHost&) = delete;
  WispSoundHost& operator=(const WispSoundHost&) = delete;

  // The name's key: -3 (no sound) for an empty name or one without a key; else 1 with the
  // handle set to the host's record of that key (one per key).
  s32 CreateEventSound(const u8* data, u32 length, void** handle, Wisp::MovieClip* owner) override;
  // One more play waits for the main thread (the loops are the movie's: one instance plays).
  s32 PlaySound(void* handle, s32 loops, double startOffset) override;

  // Main thread, each UI advance: requests the sounds not yet requested and starts the waiting
  // plays of those that loaded; answers the plays started.
  u32 RunPending();

  // What the host did so far (any thread).
  u32 PlaysAsked() const;
  u32 PlaysStarted() const;
  // The sound of the last play started and its handle (0 for none).
  u32 LastKey() const;
  u32 LastHandle() const;

  // The key a host sound's name gives (0 for none).
  static u32 KeyOfName(const char* name);

 private:
  mutable std::mutex m_Lock;
  std::vector<Sound*> m_Sounds;
  u32 m_Asked = 0, m_Started = 0;
  u32 m_LastKey = 0, m_LastHandle = 0;
};
