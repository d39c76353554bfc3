/*
 * Turns a read into one disk request and blocks until it is done, while seeks merely move the
 * position within the entry.
 */
#include "engine/filesys/scheduledfile.h"

#include <atomic>

#include "engine/filesys/diskrequest.h"
#include "engine/filesys/packstreams.h"

u32 NextDiskRequestId() {
  static std::atomic<u32> next{1};
  u32 id = next.fetch_add(1, std::memory_order_relaxed);
  // When the counter wraps, 0 is passed over and the caller gets the next number.
  if (id == 0) id = next.fetch_add(1, std::memory_order_relaxed);
  return id;
}

u32 ScheduledFile::Read(void* destination, u32 n) {
  const u32 left = m_Position < m_Size ? m_Size - m_Position : 0;
  if (n > left) n = left;
  // A null destination posts nothing but still moves the position by n.
  if (destination && n) {
    DiskRequest request;
    request.deadline = kDeadline;
    request.file = m_File;
    request.offset = m_EntryOffset + m_Position;
    request.size = n;
    request.priority = kPriority;
    request.destination = destination;
    const u32 id = NextDiskRequestId();
    m_Scheduler->Post(request, id);
    if (!m_Scheduler->Wait(id)) return 0;
  }
  m_Position += n;
  return n;
}

bool ScheduledFile::SkipBy(s32 delta) {
  // The sum is taken in 64 bits so that it cannot wrap before it is clamped.
  const s64 target = static_cast<s64>(m_Position) + delta;
  m_Position = target < 0 ? 0 : target > static_cast<s64>(m_Size) ? m_Size : static_cast<u32>(target);
  return true;
}

bool ScheduledFile::Seek(u32 position) {
  m_Position = position > m_Size ? m_Size : position;
  return true;
}
