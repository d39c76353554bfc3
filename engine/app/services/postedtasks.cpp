#include "engine/app/services/postedtasks.h"

namespace task {

using Lock = Keel::ScopedLock<Keel::CriticalSection>;

PostedTaskList::~PostedTaskList() {
  for (u32 i = 0; i < m_Tasks.Count(); ++i)
    if (TryWithdraw(m_Tasks[i])) delete m_Tasks[i];
  m_Mutex.Destroy();
}

bool PostedTaskList::Post(Task* task) {
  return task && PostUnlessListed([](Task*) { return false; }, [task] { return task; });
}

// A done task is taken back from the scheduler before it goes: the scheduler writes the
// done state under its own mutex, so taking that mutex (TryWithdraw does) waits until the
// scheduler has let go of the task's mutex too.
void PostedTaskList::DeleteDone() {
  Lock lock(m_Mutex);
  u32 i = 0;
  while (i < m_Tasks.Count()) {
    Task* task = m_Tasks[i];
    if (task->GetState() == Task::STATE_DONE && TryWithdraw(task)) {
      delete task;
      m_Tasks.RemoveN(i, 1);
    } else {
      ++i;
    }
  }
}

u32 PostedTaskList::Count() {
  Lock lock(m_Mutex);
  return m_Tasks.Count();
}

Task* PostedTaskList::At(u32 index) {
  Lock lock(m_Mutex);
  return index < m_Tasks.Count() ? m_Tasks[index] : nullptr;
}

}  // namespace task
