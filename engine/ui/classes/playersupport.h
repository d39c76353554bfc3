// What the engine's movie classes share beside the registry: the task tree that drives
// asynchronous fetches, named sources that fetch one file through the platform object's
// requests and are shared by name, and the check of a movie's header.
// Threads: a source table and the loader each have their own lock; tasks run on the thread
// that drives their owner.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "keel/core/types.h"
#include "wisp/runtime/counted.h"
#include "wisp/runtime/tasktree.h"

namespace Wisp {
class AsyncSource;
class PlatformObject;
class PlayerHandle;
}  // namespace Wisp

// Asynchronous work with child tasks: idle, running, done or failed. Counted: an owner holds
// one count of each child (Release, and TryAddRef while sharing by name).
class LoadTask : public Wisp::CountedObject {
 public:
  enum State : u32 { kIdle = Wisp::kTaskIdle, kRunning = Wisp::kTaskRunning, kDone = Wisp::kTaskDone, kFailed = Wisp::kTaskFailed };
  // Children nested deeper than this are treated as failed: a task tree built from a movie's
  // requests is outside data and must not run the stack out.
  static constexpr u32 kMaxDepth = Wisp::kTaskTreeMaxDepth;

  // One count for the maker.
  explicit LoadTask(bool shared = false) : m_Shared(shared) { AddRef(); }
  ~LoadTask() override;
  // The last count deletes the task.
  void DestroyAndFree() override { delete this; }

  State GetState() const {
    return static_cast<State>(m_Shared ? m_AtomicState.load(std::memory_order_acquire) : m_State);
  }
  void SetState(State state);
  // A failed child leaves the failure mark.
  bool FailedChild() const { return m_FailedChild; }
  // One count of the child is taken.
  void AddChild(LoadTask* child);
  u32 ChildCount() const { return static_cast<u32>(m_Children.size()); }
  // Raised by a step that made progress: a step that leaves it unchanged ends the task.
  void Progress() { ++m_Steps; }

 protected:
  virtual void Start(void* context) { (void)context; }
  virtual void Step(void* context) { (void)context; }
  virtual void Finish() {}

 private:
  friend struct LoadTaskTree;
  std::vector<LoadTask*> m_Children;
  u32 m_State = kIdle;
  std::atomic<u32> m_AtomicState{kIdle};
  u32 m_Steps = 0;
  bool m_Shared;
  bool m_FailedChild = false;
};

// Starts an idle task, runs its children (done and failed ones leave; a failure marks the
// task), and steps it while no child is pending; a task left running after a failed child
// fails. Children beyond the depth limit fail.
void RunTask(LoadTask* task, void* context, u32 depth = 0);

// One named file fetched through a request of the platform object, shared by name.
class NamedSource : public LoadTask {
 public:
  // Under the table lock: a live source of the name with one more count, else a new one
  // entered under the name (one count for the caller); null on no memory.
  static NamedSource* GetOrCreateSource(const std::u16string& name);
  // Sources of the name alive in the table (tests).
  static u32 TableCount();
  ~NamedSource() override;

  const std::u16string& Name() const { return m_Name; }
  // The platform's request while the source holds one.
  Wisp::AsyncSource* Request() const { return m_Request; }
  u32 Attempts() const { return m_Attempts; }

 protected:
  // OpenRequest: the platform object's request opened by name.
  void Start(void* context) override;
  // Polls the request: done, failed or still loading.
  void Step(void* context) override;

 private:
  explicit NamedSource(std::u16string name) : LoadTask(true), m_Name(std::move(name)) {}
  void ReleaseRequest();

  std::u16string m_Name;
  Wisp::PlatformObject* m_Platform = nullptr;
  Wisp::AsyncSource* m_Request = nullptr;
  u32 m_Attempts = 0;
};

// A failed source fails the owner and gives null; else the source runs once and, while it
// still runs, becomes the owner's child. The source as given.
NamedSource* AttachSource(LoadTask* owner, NamedSource* source);
// The path resolved through the player handle (kind as the loader's kind), then its shared
// source attached to the owner; a refused path fails the owner. Runs under the loader lock.
// The source (one count for the caller, also when it failed), or null.
NamedSource* PreloadNamed(Wisp::PlayerHandle* player, LoadTask* owner, const char16_t* path, u32 kind);

// The header of a movie.
struct MovieHeaderInfo {
  s32 xmin = 0, xmax = 0, ymin = 0, ymax = 0;  // twips
  u8 version = 0;
  u16 frameRate = 0;
  u16 frameCount = 0;
};
// 0 a plain movie (info filled), 1 a version not supported, 2 not a movie or a stored length
// of 8 to 20, 3 fewer than 8 bytes, a stored length below 8 or a header cut short, 5 a
// compressed movie (to be expanded first).
s32 CheckMovieHeader(const void* data, u32 size, MovieHeaderInfo& info);
