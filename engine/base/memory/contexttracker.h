// Memory contexts per thread: each registered thread keeps a stack of named
// contexts arranged in one tree, and byte counts are added to the current one.
#pragma once

#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"
#include "engine/base/memory/cheapobject.h"
#include "keel/core/types.h"
#include "keel/thread/criticalsection.h"

namespace trace {

constexpr u32 kChildBuckets = 128;

struct ContextNode {
  enum Flags : u32 {
    HAS_CHILDREN = 1u << 1,
    UNKNOWN_THREAD = (1u << 2) | (1u << 3),
  };
  const char* name;  // interned
  u32 flags;
  u32 bytes;
  u32 key;  // tells apart nodes of the same name
  ContextNode* children[kChildBuckets];
  ContextNode* next;  // in the parent's bucket
  ContextNode* parent;
};

class ContextTrackerInterface : public com::Interface {
 public:
  virtual bool RegisterThread() = 0;
  virtual void UnregisterThread() = 0;
  // 1 when a context was pushed, else 0.
  virtual u32 PushContext(const char* name, ContextNode* parent, u32 key) = 0;
  virtual u32 PushNamedContext(const char* name) = 0;
  virtual void PopContext() = 0;
  virtual void AddBytes(u32 bytes) = 0;
  virtual ContextNode* GetCurrentContext() = 0;
  virtual void SetOverrideContext(ContextNode* node) = 0;
  virtual void Reset() = 0;
  virtual void Resume() = 0;
  virtual void Suspend() = 0;
  virtual bool IsActive() = 0;
};

class ContextTracker final : public ContextTrackerInterface, public mem::CHeapObject {
 public:
  static constexpr u32 kThreadEntries = 24;
  static constexpr u32 kStackSlots = 128;  // slot 1 is the bottom
  static constexpr u32 kNameBuckets = 128;
  static constexpr u32 kNameMax = 127;
  static constexpr u32 kFreeThread = 0xFFFFFFFFu;
  static constexpr const char* kUnknownName = "Unknown context in unknown thread";

  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);

  // Registers the constructing thread.
  ContextTracker();
  ~ContextTracker() override;

  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }

  bool RegisterThread() override;
  void UnregisterThread() override;
  u32 PushContext(const char* name, ContextNode* parent, u32 key) override;
  u32 PushNamedContext(const char* name) override;
  void PopContext() override;
  void AddBytes(u32 bytes) override;
  ContextNode* GetCurrentContext() override;
  void SetOverrideContext(ContextNode* node) override;
  void Reset() override;
  void Resume() override;
  void Suspend() override;
  bool IsActive() override;

  ContextNode* GetRoot() { return &m_Root; }
  u32 GetNodeCount() const { return m_NodeCount; }

 private:
  struct ThreadEntry {
    u32 threadId;
    ContextNode* stack[kStackSlots + 1];  // [0] stays null: depth 0 has no context
    u32 depth;
    ContextNode* override;
    s32 nesting;
  };
  struct InternedName {
    char text[kNameMax + 1];
    InternedName* next;
  };

  ThreadEntry* FindEntry();  // the caller's table entry, else the fallback entry
  ContextNode* CurrentOf(ThreadEntry& entry);
  const char* Intern(const char* name);
  ContextNode* NewNode(const char* internedName, u32 key, ContextNode* parent, u32 bucket);
  void FreeChildren(ContextNode& node);
  void FreeNodesAndNames();
  void MakeUnknownContext();

  ThreadEntry m_Threads[kThreadEntries];
  ThreadEntry m_Fallback;
  ContextNode m_Root;
  InternedName* m_Names[kNameBuckets];
  u32 m_NodeCount;
  s32 m_SuspendCount;
  Keel::CriticalSection m_Lock;
  char m_PushName[1024];  // the name of a push, used under the lock
};

}  // namespace trace
