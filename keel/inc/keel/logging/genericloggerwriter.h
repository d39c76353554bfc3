// The one thread of the library that writes log files. It attaches to every
// logger of the logger manager, opens each logger's file through the device
// manager, and writes the halves that the loggers hand over, so that threads
// that log wait for the disk only when both halves of their logger are in flight.
#pragma once

#include <atomic>

#include "keel/core/singleton.h"
#include "keel/logging/genericlogger.h"
#include "keel/thread/criticalsection.h"
#include "keel/thread/event.h"
#include "keel/thread/threadbase.h"

namespace Keel {

class File;
class MemInterface;

// The writer's record of one attached logger.
struct LoggerWriterRecord {
  LoggerWriterRecord* nextAttached;
  LoggerWriterRecord* prevAttached;
  LoggerWriterRecord* nextQueued;
  GenericLogger* logger;
  // Signalled whenever no handed-over half of the logger waits to be written.
  Event written;
  File* file;
  LoggerFlushRequest request;
  bool openFailed;

  LoggerWriterRecord() : written(false, false) {}
};

class GenericLoggerWriter : public Thread {
  KEEL_DECLARE_SINGLETON(GenericLoggerWriter, "inc\\keel/logging/genericloggerwriter");

 public:
  // A null allocator means the library's default allocator.
  explicit GenericLoggerWriter(MemInterface* allocator = nullptr);
  ~GenericLoggerWriter() override;

  void Run() override;
  u32 GetWriterThreadId() const { return m_ThreadId; }

 private:
  void Attach(GenericLogger* logger);
  void Detach(GenericLogger* logger);
  void Queue(const LoggerFlushRequest& request);
  void WaitWritten(GenericLogger* logger);
  void Reopen(GenericLogger* logger);
  // Opens the record's file; the caller holds the file lock.
  void Open(LoggerWriterRecord* record);
  void CloseRecordFile(LoggerWriterRecord* record);
  void Write(LoggerWriterRecord* record);
  static s32 OnDeviceEvent(u32 event, uptr data, uptr userData);

  MemInterface* m_Allocator;
  LoggerWriterRecord* m_AttachedHead = nullptr;
  LoggerWriterRecord* m_AttachedTail = nullptr;
  CriticalSection m_ListLock;
  CriticalSection m_QueueLock;
  // Guards the records' files: a logger may reopen its file while the thread writes.
  CriticalSection m_FileLock;
  LoggerWriterRecord* m_QueueHead = nullptr;
  LoggerWriterRecord* m_QueueTail = nullptr;
  Event m_Wake;
  std::atomic<bool> m_Quit{false};
  u32 m_ThreadId = 0xFFFFFFFFu;
  // Ends the constructor's wait once the thread has subscribed and stored its id.
  Event m_Started;
};

}  // namespace Keel
