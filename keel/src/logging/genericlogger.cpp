/*
 * Collects log bytes in a caller's buffer split into two halves, and hands a used half to a
 * callback while writing goes on in the other. Writing happens between LockForWriting and
 * UnlockForWriting. Sync passes on what has been filled so far and PageDone a whole half, both
 * through SwitchHalves. The manager keeps the loggers in a linked list and reports each one that
 * comes or goes, which is how an outside writer attaches itself to them.
 */
#include "keel/logging/genericlogger.h"

#include "keel/core/assert.h"
#include "keel/core/error.h"
#include "keel/logging/genericloggermanager.h"
#include "keel/math/hash.h"
#include "keel/string/str.h"
#include "keel/thread/threadid.h"

namespace Keel {

namespace {
constexpr const char* kLoggerFile = "src\\logging\\genericlogger";
}

GenericLogger::GenericLogger() { Init(nullptr, 0); }

GenericLogger::GenericLogger(void* buffer, u32 size) { Init(buffer, size); }

// Registration comes last because it can run a callback on this logger at once, and that callback
// must find the lock and the buffer ready.
void GenericLogger::Init(void* buffer, u32 size) {
  m_WriteLock.Init(4096);
  if (buffer) SetBuffer(buffer, size);
  KEEL_GOBJ(GenericLoggerManager);
  if (KEEL_IS_LIVE(GenericLoggerManager)) GenericLoggerManager::s_Instance->RegisterLogger(this);
}

GenericLogger::~GenericLogger() {
  KEEL_ASSERT_TEXT(m_IsLockedForWriting == 0, "m_IsLockedForWriting == 0", "", kLoggerFile);
  // Comes before the lock is destroyed, since the unregister callback may still write out what the
  // logger holds.
  if (KEEL_IS_LIVE(GenericLoggerManager)) GenericLoggerManager::s_Instance->UnregisterLogger(this);
  m_WriteLock.Destroy();
  KEEL_ASSERT_TEXT(!IsLinked(), "!IsLinked()", "", kLoggerFile);
}

// Returns the old buffer's start so that the caller can dispose of it. An odd size loses its last
// byte: 4097 gives two halves of 2048.
void* GenericLogger::SetBuffer(void* buffer, u32 size) {
  void* previous = m_Buffers[0];
  u8* bytes = static_cast<u8*>(buffer);
  m_Buffers[0] = bytes;
  m_Buffers[1] = bytes ? bytes + size / 2 : nullptr;
  m_HalfSize = size / 2;
  return previous;
}

bool GenericLogger::LockForWriting() {
  // The writer thread empties the buffers, so it must not wait here for room in one. False means
  // that no lock was taken, and the caller must not unlock.
  if (CurrentThreadId() == m_WriterThreadId) return false;
  m_WriteLock.Enter();
  ++m_IsLockedForWriting;
  return true;
}

void GenericLogger::UnlockForWriting() {
  if (m_IsLockedForWriting == 0) {
    AssertFailed("m_IsLockedForWriting", "", kLoggerFile, __LINE__);
    return;
  }
  // Lowered while the lock is still owned, so that the count changes only under it.
  --m_IsLockedForWriting;
  m_WriteLock.Leave();
}

// Writes the pieces in order. A null piece is reported and skipped; a short write stops the loop
// with ERR_OVERFLOW and leaves the earlier pieces written.
bool GenericLogger::WriteTable(const void* const* pieces, const u32* sizes, u32 count) {
  if (!pieces) {
    AssertFailed("pData", "", kLoggerFile, __LINE__);
    return false;
  }
  if (!sizes) {
    AssertFailed("SizeTbl", "", kLoggerFile, __LINE__);
    return false;
  }
  if (m_IsLockedForWriting == 0) {
    AssertFailed("m_IsLockedForWriting", "", kLoggerFile, __LINE__);
    return false;
  }
  for (u32 i = 0; i < count; ++i) {
    if (!pieces[i]) {
      AssertFailed("pData[i]", "", kLoggerFile, __LINE__);
      continue;
    }
    if (WriteBytes(pieces[i], sizes[i]) < sizes[i]) {
      SetLastError(ERR_OVERFLOW);
      return false;
    }
  }
  return true;
}

void GenericLogger::SetFileName(const char* name) {
  // The writer sets a logger's own name again: expand from a copy.
  char source[KEEL_CFG_FILENAME_MAXLENGTH + 1];
  Str::Copy(source, name ? name : "", sizeof(source));
  if (!ExpandLogFileName(source, m_FileName, sizeof(m_FileName))) {
    AssertFailed("ExpandLogFileName", "KEEL_CFG_FILENAME_MAXLENGTH value too small for path set\n", kLoggerFile, __LINE__);
    m_FileName[0] = 0;
  }
  // Runs even when expansion failed, with the name then empty.
  if (!m_FileNameSet.IsEmpty()) m_FileNameSet(this);
}

void GenericLogger::SwitchHalves(u32 bytes) {
  if (!m_Buffers[0]) {
    AssertFailed("m_Buffers[0] != 0", "Please use a buffer in the constructor or call SetBuffer afterwards.", kLoggerFile,
                 __LINE__);
    return;
  }
  // Called before the halves change, so a listener can wait until the other half is written and
  // free to be reused.
  if (!m_BeforeSwitch.IsEmpty()) m_BeforeSwitch(this);
  u8* next;
  if (m_CurrentBuffer && m_pData > m_CurrentBuffer) {
    m_FlushRequest = LoggerFlushRequest{this, m_CurrentBuffer, bytes};
    if (!m_BufferReady.IsEmpty()) m_BufferReady(m_FlushRequest);
    next = m_CurrentBuffer == m_Buffers[1] ? m_Buffers[0] : m_Buffers[1];
  } else {
    // Nothing was written into the current half, so it stays in use. Only a logger that has not
    // begun writing goes on, to the first half.
    if (m_pData) return;
    next = m_Buffers[0];
  }
  m_pData = next;
  m_CurrentBuffer = next;
  m_Remaining = m_HalfSize;
}

void GenericLogger::Sync() {
  // The filled part is the half less what remains: 4096 with 1000 left hands over 3096 bytes.
  SwitchHalves(m_HalfSize - m_Remaining);
  // The second call lets the listener wait for the half just handed over, which makes Sync return
  // after the write.
  if (!m_BeforeSwitch.IsEmpty()) m_BeforeSwitch(this);
}

void GenericLogger::PageDone() {
  if (m_IsLockedForWriting == 0) AssertFailed("m_IsLockedForWriting", "", kLoggerFile, __LINE__);
  // Passes the full half size, whatever m_Remaining says.
  SwitchHalves(m_HalfSize);
}

void GenericLogger::SetRegistered(bool registered) {
  const bool was = m_Registered;
  m_Registered = registered;
  if (was && !registered) OnUnregistered();
}

LoggerSectionGuard::LoggerSectionGuard(const GenericLogger& logger, CriticalSection& section) {
  // m_Section is set only when the section was entered, so it also records whether there is
  // anything to leave.
  if (CurrentThreadId() == logger.GetWriterThreadId()) return;
  section.Enter();
  m_Section = &section;
}

// ---- Manager

KEEL_DEFINE_SINGLETON(GenericLoggerManager);

bool GenericLoggerManager::RegisterLogger(GenericLogger* logger) {
  if (!logger || logger->m_Registered) return false;
  logger->m_Prev = m_Tail;
  logger->m_Next = nullptr;
  if (m_Tail)
    m_Tail->m_Next = logger;
  else
    m_Head = logger;
  m_Tail = logger;
  // Set before the callback, so a repeated registration from inside it is refused.
  logger->SetRegistered(true);
  if (!m_OnRegister.IsEmpty()) m_OnRegister(logger);
  return true;
}

void GenericLoggerManager::Unlink(GenericLogger* logger) {
  // The head and tail move only if they point at this logger.
  if (logger->m_Prev)
    logger->m_Prev->m_Next = logger->m_Next;
  else if (m_Head == logger)
    m_Head = logger->m_Next;
  if (logger->m_Next)
    logger->m_Next->m_Prev = logger->m_Prev;
  else if (m_Tail == logger)
    m_Tail = logger->m_Prev;
  logger->m_Next = logger->m_Prev = nullptr;
}

void GenericLoggerManager::UnregisterLogger(GenericLogger* logger) {
  if (!logger || !logger->m_Registered) return;
  Unlink(logger);
  logger->SetRegistered(false);
  if (!m_OnUnregister.IsEmpty()) m_OnUnregister(logger);
}

void GenericLoggerManager::SetRegisterCallback(const Callback& callback) {
  m_OnRegister = callback;
  if (callback.IsEmpty()) return;
  // Replays the loggers already registered, so a late listener misses none. The callback must not
  // unlink the logger it is given, as the next link is read afterwards.
  for (GenericLogger* l = m_Head; l; l = l->m_Next) callback(l);
}

void GenericLoggerManager::UnregisterAll() {
  // Reads the head afresh on each pass, because Unlink has moved it and a callback may change the
  // list.
  while (GenericLogger* logger = m_Head) {
    Unlink(logger);
    logger->SetRegistered(false);
    if (!m_OnUnregister.IsEmpty()) m_OnUnregister(logger);
  }
}

}  // namespace Keel
