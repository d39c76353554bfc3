// The engine's listener hub: code registers a listener with the kinds of announcement it wants
// (a flag word), and announcers broadcast to every listener whose flags take theirs. Dialogue
// lines (flag kDialogueLines) are announced by the dialogue keys of event tracks with (line key,
// repeat, time, duration, speaker, 0). A listener may remove itself, or another, while it is
// being called: removals during a broadcast wait until the broadcast ends. Main thread.
#pragma once

#include "engine/base/containers/array.h"
#include "keel/core/types.h"

class GameObject;

class DialogueListenerHub {
 public:
  static constexpr u32 kDialogueLines = 0x100000;

  // A dialogue line: its key (a pointer to the word), 1 when the line was announced before
  // in the same segment (else 0), the seconds into the line, its length, the speaking object
  // (or null) and a word that is always 0.
  using Listener = void (*)(void* context, const u32* lineKey, u32 repeat, f32 time, f32 duration,
                            GameObject* speaker, u32 reserved);

  // The engine's hub.
  static DialogueListenerHub& Get();

  DialogueListenerHub() = default;
  DialogueListenerHub(const DialogueListenerHub&) = delete;
  DialogueListenerHub& operator=(const DialogueListenerHub&) = delete;

  // Registers the listener with its context for the announcements of flags (a pair already
  // registered gets the new flags); false without memory.
  bool Add(Listener listener, void* context, u32 flags);
  // Unregisters the pair; during a broadcast, once it ends (it is not called again meanwhile).
  void Remove(Listener listener, void* context);
  // Calls every listener whose flags have kDialogueLines, then runs the removals asked meanwhile.
  void Broadcast(const u32* lineKey, u32 repeat, f32 time, f32 duration, GameObject* speaker, u32 reserved);
  u32 Count() const { return m_Entries.Count(); }
  // Drops every listener.
  void Clear();

 private:
  struct Entry {
    Listener listener;
    void* context;
    u32 flags;
    bool removed;
  };
  s32 Find(Listener listener, void* context) const;
  void RunRemovals();

  Array<Entry> m_Entries;
  u32 m_Broadcasting = 0;
  bool m_Pending = false;
};
