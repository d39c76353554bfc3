// The tasks a service has posted to the engine's task scheduler and still owns, in
// posting order. A task is listed before it is posted; the owner's per-frame Update
// deletes the tasks that are done (state 2), each at the first Update that sees it done.
// Any thread may post; DeleteDone and the destructor run on the main thread. The list is changed only
// under its mutex, a task's state is read under the task's own mutex.
#pragma once

#include <new>

#include "engine/base/containers/array.h"
#include "engine/base/task/scheduler.h"
#include "keel/thread/criticalsection.h"
#include "keel/thread/spinlock.h"

namespace task {

class PostedTaskList {
 public:
  PostedTaskList() { m_Mutex.Init(); }
  // Deletes the listed tasks the scheduler no longer holds (done, or taken back from its
  // queue); a task still running is left to finish.
  ~PostedTaskList();
  PostedTaskList(const PostedTaskList&) = delete;
  PostedTaskList& operator=(const PostedTaskList&) = delete;

  // Lists the task and posts it (task::Submit). A null task, or a task the list has no
  // room for (it is then deleted unposted), answers false.
  bool Post(Task* task);

  // Lists and posts the task that make() creates, unless a listed task satisfies
  // match(task) (then make is not called). The look-up and the listing are one step
  // under the mutex, so two posters never both list a match. False when nothing was posted.
  template <class Match, class Make>
  bool PostUnlessListed(Match match, Make make) {
    Task* task = nullptr;
    {
      Keel::ScopedLock<Keel::CriticalSection> lock(m_Mutex);
      for (u32 i = 0; i < m_Tasks.Count(); ++i)
        if (match(m_Tasks[i])) return false;
      task = make();
      if (!task) return false;
      if (!m_Tasks.Append(task)) {
        delete task;
        return false;
      }
    }
    Submit(task);
    return true;
  }

  // Deletes every done task and takes it out of the list; the others keep their order.
  void DeleteDone();

  u32 Count();
  // The listed task at the index (posting order), or null.
  Task* At(u32 index);

 private:
  Keel::CriticalSection m_Mutex;
  Array<Task*> m_Tasks;
};

}  // namespace task
