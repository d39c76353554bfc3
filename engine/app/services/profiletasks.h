// The player service's profile tasks and the small operation handles of the online-platform
// stubs. On this platform profile tasks have no work: a posted task finishes at once and
// leaves its destination untouched. A write task marks its player as writing (state 1) as
// soon as it is made, before the scheduler runs it.
#pragma once

#include "engine/base/task/scheduler.h"
#include "keel/core/types.h"

namespace platform {

class PlayerImplementation;

// What both profile tasks share: the owner, the player slot and the empty work.
class ProfileTask : public task::Task {
 public:
  void Execute() override {}
  void Cancel() override {}
  u32 GetPlayer() const { return m_Player; }

 protected:
  ProfileTask(const char* name, PlayerImplementation* owner, u32 player)
      : Task(name), m_Owner(owner), m_Player(player) {}

  PlayerImplementation* m_Owner;
  u32 m_Player;
};

class ReadProfileTask : public ProfileTask {
 public:
  // destination may be null (a read that only refreshes the cache).
  ReadProfileTask(PlayerImplementation* owner, u32 player, void* destination, u32 capacity, u32* outSize);

 private:
  void* m_Destination;
  u32 m_Capacity;
  u32* m_OutSize;
};

class WriteProfileTask : public ProfileTask {
 public:
  WriteProfileTask(PlayerImplementation* owner, u32 player, const void* source, u32 size);

 private:
  const void* m_Source;
  u32 m_Size;
};

// The answer of an asynchronous online-platform request: a done word (0 until MarkDone) and
// up to three of the request's words. The caller marks it done and later deletes it.
class OperationHandle {
 public:
  OperationHandle() = default;
  explicit OperationHandle(u32 word) : m_Words{word, 0, 0}, m_WordCount(1) {}
  OperationHandle(u32 a, u32 b, u32 c) : m_Words{a, b, c}, m_WordCount(3) {}
  virtual void MarkDone() { m_Done = 1; }
  virtual ~OperationHandle() = default;

  u32 GetDone() const { return m_Done; }
  u32 GetWordCount() const { return m_WordCount; }
  u32 GetWord(u32 index) const { return index < m_WordCount ? m_Words[index] : 0; }

 private:
  u32 m_Done = 0;
  u32 m_Words[3] = {};
  u32 m_WordCount = 0;
};

}  // namespace platform
