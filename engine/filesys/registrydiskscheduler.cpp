/*
 * Serves disk requests through registry handles that live for one chunk. Post numbers a request
 * and queues it in the base scheduler, which later calls ReadAt to open the key, seek, read and
 * close.
 */
#include "engine/filesys/registrydiskscheduler.h"

#include "engine/filesys/openfileregistry.h"

RegistryDiskScheduler::RegistryDiskScheduler(OpenFileRegistry* registry, bool start)
    : GenericScheduler(new DiskAccess::ThroughputCostModel(kBytesPerSecond, kSecondsPerRequest), kChunkSize, false),
      m_Registry(registry) {
  // A derived class passes false and starts the worker itself, so that the worker never runs on a
  // half-built object.
  if (start) Start();
}

RegistryDiskScheduler::~RegistryDiskScheduler() { StopWorker(); }

void RegistryDiskScheduler::Post(const DiskRequest& request, u32 id) {
  DiskRequest numbered = request;
  numbered.file = m_Sequence.fetch_add(1, std::memory_order_relaxed);
  GenericScheduler::Post(numbered, id);
}

bool RegistryDiskScheduler::ReadAt(void* destination, u32 size, u32, u64 offset) {
  const u32 key = static_cast<u32>(offset >> 32);
  const u32 position = static_cast<u32>(offset);
  u32 handle = 0;
  if (!m_Registry->OpenHandle(key, &handle, OpenFileRegistry::kAccessRead, OpenFileRegistry::kShareRead)) return false;
  bool ok = true;
  // Seek takes a signed 32-bit offset: positions beyond it are reached in two steps.
  if (position != 0) {
    ok = m_Registry->Seek(handle, static_cast<s32>(position & 0x7FFFFFFFu), 0);
    // Position 0x80000010 is reached by a seek to 0x10 and two relative steps of 0x40000000.
    if (ok && (position & 0x80000000u)) ok = m_Registry->Seek(handle, 0x40000000, 1) && m_Registry->Seek(handle, 0x40000000, 1);
  }
  if (ok) ok = m_Registry->Read(handle, destination, size) == size;
  m_Registry->CloseHandle(handle);
  return ok;
}
