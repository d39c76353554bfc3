// The particle vertex buffer: a pair of dynamic write-only vertex buffers, one per frame in
// flight, from which every particle system reserves the vertices it writes in a frame. The
// renderer locks the current buffer whole before the draw passes, unlocks it after the
// passes and the job list they fed, and flips to the other buffer at the frame's end. A
// reservation that does not fit fails; later, smaller ones may still fit.
// Threads: the thread that draws the frame; jobs it queued write only into ranges it
// reserved, and the buffer is unlocked only after they finished.
#pragma once

#include "keel/core/types.h"

class GRD_VertexBuffer;
struct JobDesc;
struct RX3_GeometryChunk;

class RX3_ParticleVertexBuffer {
 public:
  static constexpr u32 kDefaultSize = 0x100000;
  static constexpr u32 kBufferFlags = 3;  // dynamic, write-only

  explicit RX3_ParticleVertexBuffer(u32 size = kDefaultSize) : m_Size(size) {}
  ~RX3_ParticleVertexBuffer() { Release(); }
  RX3_ParticleVertexBuffer(const RX3_ParticleVertexBuffer&) = delete;
  RX3_ParticleVertexBuffer& operator=(const RX3_ParticleVertexBuffer&) = delete;

  // Creates the two buffers (each with one reference); buffers already there stay.
  void CreateBuffers();
  // Locks the current buffer whole (no-overwrite) and keeps the pointer; false when the
  // buffer is missing or refuses the lock (every reservation then fails).
  bool Lock();
  // Room for n bytes: stores the current buffer and the offset in the chunk, advances the
  // offset and answers the locked pointer at the old offset. Null, changing nothing, when
  // the frame's room is used up or the buffer is not locked.
  void* Reserve(RX3_GeometryChunk* chunk, u32 n);
  // Unlocks the current buffer; answers the written size, max(1, offset).
  u32 Unlock();
  // The other buffer becomes current, with nothing reserved.
  void Flip();
  // Drops one reference on each buffer, deleting one whose count reaches 0 (the tracked
  // jobs are waited for first).
  void Release();

  // The frame's sprite build jobs that write into this buffer: a job is tracked from its
  // queueing until WaitJobs, which the renderer calls before Unlock. Jobs are queued after
  // the frame's job signal was pushed, so waiting for the signal does not cover them.
  static constexpr u32 kMaxTrackedJobs = 256;
  bool CanTrackJob() const { return m_JobCount < kMaxTrackedJobs; }
  // False (nothing tracked) when kMaxTrackedJobs are tracked already.
  bool TrackJob(JobDesc* desc);
  // Waits for every tracked job and gives its descriptor back to the scheduler's pool.
  void WaitJobs();
  // Waits for that job when it is still tracked (its descriptor stays tracked until
  // WaitJobs); nothing for one already given back.
  void WaitForJob(const JobDesc* desc);
  u32 GetTrackedJobCount() const { return m_JobCount; }
  // Sprite build jobs tracked since the buffer was made, and those of them found done
  // (their body returned) when waited for.
  u64 GetQueuedJobTotal() const { return m_JobsQueued; }
  u64 GetFinishedJobTotal() const { return m_JobsFinished; }

  u32 GetSize() const { return m_Size; }
  u32 GetOffset() const { return m_Offset; }
  u32 GetCurrentIndex() const { return m_Current; }
  u32 GetLastWrittenSize() const { return m_LastWritten; }
  bool IsLocked() const { return m_Locked != nullptr; }
  GRD_VertexBuffer* GetBuffer(u32 index) const { return index < 2 ? m_Buffers[index] : nullptr; }

 private:
  GRD_VertexBuffer* m_Buffers[2] = {};
  u32 m_Size;
  u8* m_Locked = nullptr;
  u32 m_Offset = 0;
  u32 m_Current = 0;
  u32 m_LastWritten = 0;
  JobDesc* m_Jobs[kMaxTrackedJobs] = {};
  u32 m_JobCount = 0;
  u64 m_JobsQueued = 0;
  u64 m_JobsFinished = 0;
};
