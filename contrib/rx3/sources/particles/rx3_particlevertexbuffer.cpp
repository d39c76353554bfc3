/*
 * Hands out byte ranges of the locked vertex buffer by moving an offset forward, and lists the
 * jobs still writing into those ranges. A frame goes through Lock, Reserve and TrackJob, WaitJobs,
 * Unlock and Flip in that order. Only Flip takes the offset back to 0 and only WaitJobs empties
 * the job list, so neither can be left out of a frame.
 */
#include "contrib/rx3/sources/particles/rx3_particlevertexbuffer.h"

#include "contrib/rx3/sources/core/rx3_dynamicbuffer.h"
#include "engine/base/jobs/jobscheduler.h"
#include "engine/grd/grd_buffers.h"

void RX3_ParticleVertexBuffer::CreateBuffers() {
  for (GRD_VertexBuffer*& buffer : m_Buffers) {
    if (buffer) continue;
    buffer = new GRD_VertexBuffer(m_Size, kBufferFlags);
    buffer->m_RefCount = 1;
  }
}

bool RX3_ParticleVertexBuffer::Lock() {
  GRD_VertexBuffer* buffer = m_Buffers[m_Current];
  void* data = nullptr;
  if (!buffer || buffer->IsLocked() || !buffer->Lock(&data, 0, m_Size, GRD_Buffer::kLockNoOverwrite)) {
    m_Locked = nullptr;
    return false;
  }
  m_Locked = static_cast<u8*>(data);
  return true;
}

void* RX3_ParticleVertexBuffer::Reserve(RX3_GeometryChunk* chunk, u32 n) {
  // Compared as a difference so that a huge n cannot wrap the sum past the size.
  if (!m_Locked || !chunk || n > m_Size - m_Offset) return nullptr;
  // The offset stays at or below m_Size. With size 0x100000 and offset 0xFFF00, a request for
  // 0x100 bytes still fits exactly, while 0x101 fails.
  chunk->buffer = m_Buffers[m_Current];
  chunk->offset = m_Offset;
  u8* out = m_Locked + m_Offset;
  m_Offset += n;
  return out;
}

u32 RX3_ParticleVertexBuffer::Unlock() {
  m_LastWritten = m_Offset ? m_Offset : 1;
  if (GRD_VertexBuffer* buffer = m_Buffers[m_Current]) buffer->Unlock();
  m_Locked = nullptr;
  return m_LastWritten;
}

void RX3_ParticleVertexBuffer::Flip() {
  m_Current = 1 - m_Current;
  m_Offset = 0;
}

bool RX3_ParticleVertexBuffer::TrackJob(JobDesc* desc) {
  if (!desc || !CanTrackJob()) return false;
  m_Jobs[m_JobCount++] = desc;
  ++m_JobsQueued;
  return true;
}

void RX3_ParticleVertexBuffer::WaitJobs() {
  // Without a scheduler the jobs can neither run nor go back to a pool.
  if (JobScheduler::Get()) {
    for (u32 i = 0; i < m_JobCount; ++i) {
      JobScheduler::WaitJobDone(m_Jobs[i]);
      // The result has to be read before the release below, as a descriptor back in the pool can
      // be reused.
      if (m_Jobs[i]->result.load(std::memory_order_acquire) == 1) ++m_JobsFinished;
      JobScheduler::ReleaseJobDesc(m_Jobs[i]);
    }
  }
  m_JobCount = 0;
}

void RX3_ParticleVertexBuffer::WaitForJob(const JobDesc* desc) {
  if (!desc || !JobScheduler::Get()) return;
  for (u32 i = 0; i < m_JobCount; ++i)
    if (m_Jobs[i] == desc) {
      JobScheduler::WaitJobDone(m_Jobs[i]);
      return;
    }
}

void RX3_ParticleVertexBuffer::Release() {
  WaitJobs();
  if (m_Locked) Unlock();
  for (GRD_VertexBuffer*& buffer : m_Buffers) {
    // A count already at 0 is deleted without a decrement, so it does not drop below 0.
    if (buffer && (buffer->m_RefCount == 0 || --buffer->m_RefCount == 0)) delete buffer;
    buffer = nullptr;
  }
}
