// A logger: an output stream whose bytes go into one half of a caller's buffer;
// a full half (or a flushed one) is handed over to be written to the logger's
// file while writers go on filling the other half. The logger itself never
// touches a file: the logger writer thread does the file work.
#pragma once

#include "keel/core/basenotifier.h"
#include "keel/core/types.h"
#include "keel/device/filemode.h"
#include "keel/stream/streaminterface.h"
#include "keel/thread/criticalsection.h"

namespace Keel {

class GenericLogger;
struct LoggerWriterRecord;

// A half handed over: the logger, the start of the half and the bytes to write.
struct LoggerFlushRequest {
  GenericLogger* logger;
  u8* buffer;
  u32 size;
};

class GenericLogger : public StreamInterface {
 public:
  using FlushCallback = Delegate<void(const LoggerFlushRequest&)>;
  using LoggerCallback = Delegate<void(GenericLogger*)>;
  static constexpr u32 kNoThread = 0xFFFFFFFFu;

  GenericLogger();
  GenericLogger(void* buffer, u32 size);
  ~GenericLogger() override;
  GenericLogger(const GenericLogger&) = delete;
  GenericLogger& operator=(const GenericLogger&) = delete;

  // Answers the previous first half.
  void* SetBuffer(void* buffer, u32 size);
  // False (and nothing held) on the writer thread, which never takes the lock.
  bool LockForWriting();
  void UnlockForWriting();
  // Writes count pieces under the caller's lock; false with Overflow when a piece
  // does not fit.
  bool WriteTable(const void* const* pieces, const u32* sizes, u32 count);
  // Expands "$N"/"$P" into the file name, then tells the writer.
  void SetFileName(const char* name);
  const char* GetFileName() const { return m_FileName; }

  // Hands over what was written and waits until the writer has written it.
  void Sync() override;
  // The half is full: hand it over whole.
  void PageDone() override;
  virtual void OnUnregistered() {}

  void SetRegistered(bool registered);
  bool IsRegistered() const { return m_Registered; }
  bool IsLinked() const { return m_Next != nullptr || m_Prev != nullptr; }
  u32 GetHalfSize() const { return m_HalfSize; }
  bool HasBuffer() const { return m_Buffers[0] != nullptr; }
  s32 GetLockCount() const { return m_IsLockedForWriting; }

  // Set by the logger writer when it attaches.
  void SetCallbacks(const FlushCallback& bufferReady, const LoggerCallback& beforeSwitch,
                    const LoggerCallback& fileName) {
    m_BufferReady = bufferReady;
    m_BeforeSwitch = beforeSwitch;
    m_FileNameSet = fileName;
  }
  void SetWriterThreadId(u32 id) { m_WriterThreadId = id; }
  u32 GetWriterThreadId() const { return m_WriterThreadId; }
  LoggerWriterRecord* GetWriterRecord() const { return m_WriterRecord; }
  void SetWriterRecord(LoggerWriterRecord* record) { m_WriterRecord = record; }

 private:
  friend class GenericLoggerManager;
  void Init(void* buffer, u32 size);
  void SwitchHalves(u32 bytes);

  GenericLogger* m_Next = nullptr;
  GenericLogger* m_Prev = nullptr;
  CriticalSection m_WriteLock;
  u8* m_Buffers[2] = {nullptr, nullptr};
  u32 m_HalfSize = 0;
  u8* m_CurrentBuffer = nullptr;
  s32 m_IsLockedForWriting = 0;
  u32 m_WriterThreadId = kNoThread;
  FlushCallback m_BufferReady;
  LoggerCallback m_BeforeSwitch;
  LoggerCallback m_FileNameSet;
  char m_FileName[KEEL_CFG_FILENAME_MAXLENGTH + 1] = {};
  bool m_Registered = false;
  LoggerFlushRequest m_FlushRequest = {nullptr, nullptr, 0};
  LoggerWriterRecord* m_WriterRecord = nullptr;
};

// Holds a logger's write lock for a scope (nothing on the writer thread).
class LoggerWriteGuard {
 public:
  explicit LoggerWriteGuard(GenericLogger& logger) : m_Logger(logger), m_Locked(logger.LockForWriting()) {}
  ~LoggerWriteGuard() {
    if (m_Locked) m_Logger.UnlockForWriting();
  }
  LoggerWriteGuard(const LoggerWriteGuard&) = delete;
  LoggerWriteGuard& operator=(const LoggerWriteGuard&) = delete;

 private:
  GenericLogger& m_Logger;
  bool m_Locked;
};

// Holds the caller's critical section for a scope, except on the logger's writer thread.
class LoggerSectionGuard {
 public:
  LoggerSectionGuard(const GenericLogger& logger, CriticalSection& section);
  ~LoggerSectionGuard() {
    if (m_Section) m_Section->Leave();
  }
  LoggerSectionGuard(const LoggerSectionGuard&) = delete;
  LoggerSectionGuard& operator=(const LoggerSectionGuard&) = delete;

 private:
  CriticalSection* m_Section = nullptr;
};

}  // namespace Keel
