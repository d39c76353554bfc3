// The decode threads: each takes the handles queued on it in turn and decodes their next
// frame; the owner's BinkDoFrameAsyncWait then makes the result the handle's.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "keel/core/initializer.h"
#include "keel/thread/criticalsection.h"
#include "keel/thread/event.h"
#include "keel/thread/threadbase.h"
#include "platform/video/bink.h"
#include "platform/video/src/binkstate.h"

namespace pvideo {

namespace {

// While true, threads leave their queues untouched; a decode already begun carries on.
std::atomic<bool> g_BinkAsyncHeld{false};

// A decode thread with a first-in, first-out queue linked through the decoders' own nextQueued, so
// queueing allocates nothing. A decoder can therefore be in one queue at a time, which
// BinkDoFrameAsync ensures with inFlight.
class BinkAsyncThread : public Keel::Thread {
 public:
  explicit BinkAsyncThread(s32 index) : m_Index(index) {
    m_Lock.Init();
    char name[32];
    std::snprintf(name, sizeof(name), "Video decode %d", index);
    SetName(name);
  }

  // False once asked to stop.
  bool Queue(BINKDECODER* d) {
    m_Lock.Enter();
    // Read under the same lock that RequestStop writes it under, so no job can slip in after
    // FailQueued has emptied the queue.
    const bool open = !m_Stopping;
    if (open) {
      d->nextQueued = nullptr;
      if (m_Tail) m_Tail->nextQueued = d;
      else m_Head = d;
      m_Tail = d;
    }
    m_Lock.Leave();
    if (open) m_Wake.Set();
    return open;
  }

  // Takes the handle out of the queue when its frame has not begun.
  bool TakeBack(BINKDECODER* d) {
    m_Lock.Enter();
    bool found = false;
    // link is the pointer that leads to the entry, so removing the head needs no case of its own.
    for (BINKDECODER** link = &m_Head; *link; link = &(*link)->nextQueued) {
      if (*link != d) continue;
      *link = d->nextQueued;
      if (m_Tail == d) {
        // The list has no back links, so the new tail is found by walking; it stays null when the
        // queue is empty.
        m_Tail = nullptr;
        for (BINKDECODER* at = m_Head; at; at = at->nextQueued) m_Tail = at;
      }
      d->nextQueued = nullptr;
      found = true;
      break;
    }
    m_Lock.Leave();
    return found;
  }

  // Does not wait. A decode under way finishes, and jobs still queued are failed by the thread.
  void RequestStop() {
    m_Lock.Enter();
    m_Stopping = true;
    m_Lock.Leave();
    m_Wake.Set();
  }

  void Wake() { m_Wake.Set(); }

  void Run() override {
    for (;;) {
      m_Wake.Wait();
      // Empties the queue before sleeping again, since one wake may stand for several queued jobs.
      for (;;) {
        m_Lock.Enter();
        const bool stopping = m_Stopping;
        BINKDECODER* d = nullptr;
        if (!stopping && !g_BinkAsyncHeld.load(std::memory_order_acquire) && m_Head) {
          d = m_Head;
          m_Head = d->nextQueued;
          if (!m_Head) m_Tail = nullptr;
          d->nextQueued = nullptr;
        }
        m_Lock.Leave();
        if (stopping) {
          // Without this, an owner waiting on a queued job would wait for ever.
          FailQueued();
          return;
        }
        if (!d) break;
        // Runs outside the lock, so others can queue or take back jobs during a long decode.
        d->jobDone = BinkDecodeFrame(d, d->jobFrame, d->jobBuffer);
        // Must come last: once it is set, the owner may read jobDone or free the decoder.
        d->idle.Set();
      }
    }
  }

  s32 m_Index;

 private:
  void FailQueued() {
    for (;;) {
      m_Lock.Enter();
      BINKDECODER* d = m_Head;
      if (d) {
        m_Head = d->nextQueued;
        d->nextQueued = nullptr;
      } else {
        m_Tail = nullptr;
      }
      m_Lock.Leave();
      if (!d) return;
      d->jobDone = false;
      d->idle.Set();
    }
  }

  Keel::CriticalSection m_Lock;
  Keel::Event m_Wake{false, true};
  BINKDECODER* m_Head = nullptr;
  BINKDECODER* m_Tail = nullptr;
  bool m_Stopping = false;
};

// Started on first use and kept until stopped or the process ends (then stopped and joined). The core library must
// run while they do (it registers the threads): a thread started while it is not running
// starts it and ends it again when the thread stops.
BinkAsyncThread* g_BinkAsyncThreads[BINKMAXASYNCTHREADS] = {};
bool g_BinkAsyncRunning[BINKMAXASYNCTHREADS] = {};
bool g_BinkAsyncOwnsLibrary[BINKMAXASYNCTHREADS] = {};

void BinkStopAllAsyncThreads() {
  for (s32 t = 0; t < BINKMAXASYNCTHREADS; ++t) BinkWaitStopAsyncThread(t);
}

BinkAsyncThread* BinkRunningThread(s32 thread) {
  if (thread < 0 || thread >= BINKMAXASYNCTHREADS || !g_BinkAsyncRunning[thread]) return nullptr;
  return g_BinkAsyncThreads[thread];
}

}  // namespace

s32 BinkStartAsyncThread(s32 thread, const void* parameter) {
  (void)parameter;
  BinkRecordCall("BinkStartAsyncThread %d", thread);
  if (thread < 0 || thread >= BINKMAXASYNCTHREADS) return 0;
  // A thread asked to stop still counts as running until BinkWaitStopAsyncThread has joined it.
  if (g_BinkAsyncRunning[thread]) return 1;
  BinkAsyncThread* started = new (std::nothrow) BinkAsyncThread(thread);
  if (!started) return 0;
  // The static registers the exit handler once, however many threads are started.
  static const bool s_BinkStopAtExit = (std::atexit(&BinkStopAllAsyncThreads), true);
  (void)s_BinkStopAtExit;
  const bool ownsLibrary = !Keel::IsStarted();
  if (ownsLibrary) KeelStartUp();
  if (!started->Start()) {
    delete started;
    if (ownsLibrary) KeelShutdown();
    return 0;
  }
  g_BinkAsyncThreads[thread] = started;
  g_BinkAsyncRunning[thread] = true;
  g_BinkAsyncOwnsLibrary[thread] = ownsLibrary;
  return 1;
}

s32 BinkRequestStopAsyncThread(s32 thread) {
  BinkRecordCall("BinkRequestStopAsyncThread %d", thread);
  BinkAsyncThread* t = BinkRunningThread(thread);
  if (!t) return 0;
  t->RequestStop();
  return 1;
}

s32 BinkWaitStopAsyncThread(s32 thread) {
  BinkRecordCall("BinkWaitStopAsyncThread %d", thread);
  BinkAsyncThread* t = BinkRunningThread(thread);
  if (!t) return 0;
  t->RequestStop();
  t->BlockUntilStopped(Keel::KEEL_INFINITE);
  delete t;  // joins the ended thread
  g_BinkAsyncThreads[thread] = nullptr;
  g_BinkAsyncRunning[thread] = false;
  // Only after the thread is joined, because the library must outlast it.
  if (g_BinkAsyncOwnsLibrary[thread]) KeelShutdown();
  g_BinkAsyncOwnsLibrary[thread] = false;
  return 1;
}

s32 BinkDoFrameAsync(HBINK bink, u32 thread, u32 secondThread) {
  BinkRecordCall("BinkDoFrameAsync %u %u", thread, secondThread);
  if (!bink) return 0;
  BINKDECODER* d = bink->Decoder;
  BinkAsyncThread* t = thread < static_cast<u32>(BINKMAXASYNCTHREADS) ? BinkRunningThread(static_cast<s32>(thread))
                                                                       : nullptr;
  // One job per handle at a time; the frame number must lie within the video.
  if (!t || d->inFlight || bink->FrameNum == 0 || bink->FrameNum > bink->Frames) return 0;
  // The job is filled in before Queue, as the thread may read it at once.
  d->jobFrame = bink->FrameNum;
  d->jobBuffer = (d->buffers.FrameNum + 1) % static_cast<u32>(d->buffers.TotalFrames);
  d->jobThread = static_cast<s32>(thread);
  d->jobDone = false;
  // Reset before queueing, or the signal of a quick decode would be wiped out.
  d->idle.Reset();
  if (!t->Queue(d)) {
    d->idle.Set();
    return 0;
  }
  d->inFlight = true;
  return 1;
}

s32 BinkDoFrameAsyncWait(HBINK bink, s32 microseconds) {
  BinkRecordCall("BinkDoFrameAsyncWait %d", microseconds);
  if (!bink) return 1;
  BINKDECODER* d = bink->Decoder;
  // Nothing in flight counts as finished.
  if (!d->inFlight) return 1;
  // A negative time waits without limit. Others round up to milliseconds: 1 and 1000 give 1, 1001
  // gives 2, and 0 only polls.
  if (microseconds < 0) {
    d->idle.Wait();
  } else if (!d->idle.Wait(static_cast<u32>((static_cast<u64>(microseconds) + 999) / 1000))) {
    return 0;
  }
  d->inFlight = false;
  BinkPublishFrame(d, d->jobDone);
  return 1;
}

// Ends the handle's job, if it has one, and publishes the result. Unless takeBack succeeds it
// blocks until the thread signals.
void BinkFinishAsync(BINKDECODER* d, bool takeBack) {
  if (!d->inFlight) return;
  BinkAsyncThread* t = d->jobThread >= 0 && d->jobThread < BINKMAXASYNCTHREADS ? g_BinkAsyncThreads[d->jobThread]
                                                                                : nullptr;
  // A job withdrawn before it began is published as a failure, so the last good frame stays
  // current.
  if (takeBack && t && t->TakeBack(d)) {
    d->inFlight = false;
    d->idle.Set();
    BinkPublishFrame(d, false);
    return;
  }
  d->idle.Wait();
  d->inFlight = false;
  BinkPublishFrame(d, d->jobDone);
}

void BinkStandInHoldDecodes(bool hold) {
  g_BinkAsyncHeld.store(hold, std::memory_order_release);
  // Threads may have used up their wake while held, so releasing wakes them to look at their
  // queues again.
  if (hold) return;
  for (BinkAsyncThread* t : g_BinkAsyncThreads)
    if (t) t->Wake();
}

}  // namespace pvideo
