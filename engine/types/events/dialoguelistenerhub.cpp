/*
 * Keeps one process-wide list of listener and context pairs and calls those whose flags match.
 * Remove, Clear and Broadcast share a nesting counter: while it is above zero, entries are only
 * marked, so indices stay valid for the running loops. The outermost Broadcast then erases the
 * marked ones.
 */
#include "engine/types/events/dialoguelistenerhub.h"

DialogueListenerHub& DialogueListenerHub::Get() {
  static DialogueListenerHub hub;
  return hub;
}

s32 DialogueListenerHub::Find(Listener listener, void* context) const {
  for (u32 i = 0; i < m_Entries.Count(); ++i)
    if (m_Entries[i].listener == listener && m_Entries[i].context == context) return static_cast<s32>(i);
  return -1;
}

bool DialogueListenerHub::Add(Listener listener, void* context, u32 flags) {
  if (!listener) return false;
  const s32 at = Find(listener, context);
  // Re-adding a pair marked during a broadcast revives it: the sweep goes by each entry's mark,
  // not by m_Pending alone.
  if (at >= 0) {
    m_Entries[static_cast<u32>(at)].flags = flags;
    m_Entries[static_cast<u32>(at)].removed = false;
    return true;
  }
  return m_Entries.Append({listener, context, flags, false});
}

void DialogueListenerHub::Remove(Listener listener, void* context) {
  const s32 at = Find(listener, context);
  if (at < 0) return;
  if (m_Broadcasting) {
    m_Entries[static_cast<u32>(at)].removed = true;
    m_Pending = true;
    return;
  }
  m_Entries.RemoveN(static_cast<u32>(at), 1);
}

void DialogueListenerHub::Broadcast(const u32* lineKey, u32 repeat, f32 time, f32 duration, GameObject* speaker,
                                    u32 reserved) {
  ++m_Broadcasting;
  // Listeners added meanwhile are called too; the count is read each time round.
  for (u32 i = 0; i < m_Entries.Count(); ++i) {
    // Copied because the listener may call Add, and appending may move the array's storage.
    const Entry entry = m_Entries[i];
    if (!entry.removed && (entry.flags & kDialogueLines))
      entry.listener(entry.context, lineKey, repeat, time, duration, speaker, reserved);
  }
  // A listener may broadcast in turn, so only the outermost call, bringing the counter to 0,
  // erases.
  if (--m_Broadcasting == 0) RunRemovals();
}

void DialogueListenerHub::RunRemovals() {
  if (!m_Pending) return;
  m_Pending = false;
  // Going down from the end, an erase at i leaves the indices still to visit unchanged.
  for (u32 i = m_Entries.Count(); i-- > 0;)
    if (m_Entries[i].removed) m_Entries.RemoveN(i, 1);
}

void DialogueListenerHub::Clear() {
  if (m_Broadcasting) {
    for (u32 i = 0; i < m_Entries.Count(); ++i) m_Entries[i].removed = true;
    m_Pending = true;
    return;
  }
  m_Entries.Free();
  m_Pending = false;
}
