// The error service "error::Implementation", published as "error::Interface": per-thread handler
// lists (keyed by the core library's thread id, the map behind one lock, each list used by its own
// thread) and the queue of error records that Update presents one step per frame:
// idle -> showing -> pausing -> waiting -> resuming -> answering -> closing, or withdrawing when the
// record is no longer valid or a more urgent one waits. The presentation slots (Show, Draw, PollAnswer,
// Close, IsInputCaptured) accept and do nothing here; a platform that presents errors overrides them
// and enables the service.
#pragma once

#include <atomic>

#include "engine/base/com/classrecord.h"
#include "engine/base/containers/array.h"
#include "engine/base/containers/inthashmap.h"
#include "engine/base/error/interface.h"
#include "keel/thread/criticalsection.h"

namespace error {

class Implementation : public Interface {
 public:
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);

  // The states of the presentation step.
  enum State : u32 {
    kIdle = 0,
    kShowing = 1,
    kPausing = 2,
    kWaiting = 3,
    kResuming = 4,
    kAnswering = 5,
    kClosing = 6,
    kWithdrawing = 7,
  };

  // The sleep between two walks of a raise (milliseconds).
  using SleepFunction = void (*)(u32 milliseconds);
  // Whether the start-up logos have finished; none counts as finished.
  using BootFinishedQuery = bool (*)();

  Implementation();
  // Frees the queue, the handler lists and the locks; calls no handler or record.
  ~Implementation() override;

  u32 GetInterfaceVersion() const override { return kVersion; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }

  void Initialize() override {}
  void Reserved4() override {}
  // Main thread, once per engine frame.
  void Update() override;
  void BeginUpdate() override {}
  void Reserved7(u32) override {}
  bool Reserved8() override { return false; }
  void RequeueCurrent() override;
  bool Post(const ErrorRecord& record) override;
  bool Show(const ErrorRecord&) override { return true; }
  void Draw(u32) override {}
  void Close() override {}
  u32 GetCurrentCode() override;
  u32 GetResult() override { return m_Answer; }
  bool IsInputCaptured(u32) override { return false; }
  bool Reserved17() override { return false; }
  bool Reserved18() override { return true; }
  void SetPauseCallback(ErrorRecord::PauseCallback callback) override { m_PauseCallback = callback; }
  void SetResumeCallback(ErrorRecord::PauseCallback callback) override { m_ResumeCallback = callback; }
  ErrorRecord::PauseCallback GetPauseCallback() override { return m_PauseCallback; }
  ErrorRecord::PauseCallback GetResumeCallback() override { return m_ResumeCallback; }
  bool AddHandler(ErrorHandler* handler) override;
  bool RemoveHandler(ErrorHandler* handler) override;
  u32 Raise(u32 code, u32 argument) override;
  void Stop() override;
  u32 PollAnswer() override { return 0; }
  bool PreemptCurrent() override;

  u32 GetState() const { return m_State; }
  bool IsEnabled() const { return m_Enabled; }
  // Records waiting in the queue.
  u32 QueuedCount();
  // Replaces the 10 ms sleep of a raise (null restores the system sleep).
  void SetSleepFunction(SleepFunction sleep);
  // Replaces the "start-up logos finished" question (tests); null: the published boot
  // environment's IsBootSequenceFinished (finished when there is none).
  static void SetBootFinishedQuery(BootFinishedQuery query);

 protected:
  // A platform that presents errors enables the service once its presentation is ready.
  void SetEnabled(bool enabled) { m_Enabled = enabled; }

 private:
  struct HandlerEntry {
    ErrorHandler* handler;
    u32 state;
  };
  using HandlerList = Array<HandlerEntry>;

  // The thread's list, created empty on first use; null only when memory ran out.
  HandlerList* ListOf(u32 threadId);
  // Takes the most urgent queued record into the current one; false when the queue is empty.
  bool TakeMostUrgent();
  // The current record's still-valid callback (none: valid).
  bool CurrentIsValid() const;
  void CallResume() const;

  Keel::CriticalSection m_MapLock;
  IntHashMap m_ListIndex;          // thread id -> index in m_Lists
  Array<HandlerList*> m_Lists;     // never shrinks before the service ends
  std::atomic<u8> m_Stop{0};
  bool m_Enabled = false;
  u32 m_State = kIdle;
  u32 m_Answer = 0;
  Keel::CriticalSection m_QueueLock;
  Array<ErrorRecord> m_Queue;
  ErrorRecord m_Current;
  // Initially the world's apply pause and resume of channel 1 (the WOR_ natives).
  ErrorRecord::PauseCallback m_PauseCallback;
  ErrorRecord::PauseCallback m_ResumeCallback;
  SleepFunction m_Sleep;
};

}  // namespace error
