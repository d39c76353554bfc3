// A script trigger as the loaders of the logic graphs, the event tracks and the sound
// linkers keep it: the trigger's stored-trigger chunk is kept as read (its block is read into
// the trigger only once the world is there, by Prepare), and a list of object pairs rides
// along. Main thread, except Load.
#pragma once

#include "engine/base/containers/array.h"
#include "engine/script/ai/aidata.h"

namespace worldfile {
class Cursor;
}

class StoredTrigger : public ai::Trigger {
 public:
  struct Pair {
    void* first;
    void* second;
  };

  StoredTrigger() = default;
  // The other's settings, parameter bytes, binding and pairs; the stored block starts empty.
  StoredTrigger(const StoredTrigger& other);
  StoredTrigger& operator=(const StoredTrigger&) = delete;
  ~StoredTrigger() = default;

  // The stored-trigger chunk (ai::Trigger::Read): a zero-length chunk keeps nothing and leaves
  // the defaults. False on a short chunk or a block longer than the stream has left.
  bool Load(StreamReader& reader) { return Read(reader); }
  // Reads the stored block into the trigger again, which binds it to its operation through the
  // AI engine service (ai::Trigger::Rearm); false without a block.
  bool Prepare() { return Rearm(); }
  // Registers the trigger with the AI engine service, which binds its operation and target;
  // false without the service or when it cannot bind.
  bool Register();
  // Appends (a, b) unless an entry's first object is a; the entry found or made, null when
  // memory runs out. added says which.
  Pair* AddPair(void* a, void* b, bool* added = nullptr);
  u32 PairCount() const { return m_Pairs.Count(); }
  const Pair& PairAt(u32 index) const { return m_Pairs[index]; }

 private:
  Array<Pair> m_Pairs;
};

// Steps over a script-instance record of the old form: a presence word and one more word.
// Only an absent instance (presence 0) can be stepped over; a present one, whose layout is
// not kept, fails the cursor (false).
bool ReadLegacyScriptInstance(worldfile::Cursor& in);
