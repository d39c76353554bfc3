/*
 * Writes the buffer halves of many loggers to their files on one background thread. The thread
 * hooks into the logger manager, which gives each logger a record, and into the device manager, so
 * that files can be opened once their device appears. A logging thread queues its record and sets
 * the wake event; Run takes it off, and Write stores the bytes and signals that they are written.
 * m_ListLock covers the attached records, m_QueueLock the queue and m_FileLock the open files;
 * where they nest, the list lock comes first.
 */
#include "keel/logging/genericloggerwriter.h"

#include <new>

#include "core/initializer_steps.h"
#include "keel/core/assert.h"
#include "keel/device/devicemanager.h"
#include "keel/logging/genericloggermanager.h"
#include "keel/core/memalloc.h"
#include "keel/thread/raceannotations.h"
#include "keel/thread/threadid.h"

namespace Keel {

namespace {
constexpr const char* kLoggerWriterFile = "src\\logging\\genericloggerwriter";
}

KEEL_DEFINE_SINGLETON(GenericLoggerWriter);

GenericLoggerWriter::GenericLoggerWriter(MemInterface* allocator)
    : m_Allocator(allocator ? allocator : DefaultAllocator()), m_Wake(false, true), m_Started(false, false) {
  m_ListLock.Init();
  m_QueueLock.Init();
  m_FileLock.Init();
  KEEL_RACE_ATOMIC(&m_Quit, sizeof(m_Quit));
  SetName("Keel::GenericLoggerWriter");
  SetWaitOnDestroy(true);
  SetPriority(1);
  SetStackSize(16384);
  // Waits until the thread has installed its callbacks, so loggers created after the constructor
  // are attached. If the thread did not start, nothing would set the event, so there is no wait.
  if (Start()) m_Started.Wait();
}

// Loggers are detached while the thread still runs, because Detach waits for it to write their
// last bytes. The locks go last, once the thread has stopped and the callbacks are removed.
GenericLoggerWriter::~GenericLoggerWriter() {
  while (m_AttachedHead) Detach(m_AttachedHead->logger);
  // Set before the wake-up; the other way round, the thread could wake, see no request to quit and
  // sleep again.
  m_Quit.store(true);
  m_Wake.Set();
  BlockUntilStopped(KEEL_INFINITE);
  if (KEEL_IS_LIVE(GenericLoggerManager)) {
    GenericLoggerManager::s_Instance->SetRegisterCallback(GenericLoggerManager::Callback());
    GenericLoggerManager::s_Instance->SetUnregisterCallback(GenericLoggerManager::Callback());
  }
  if (KEEL_IS_LIVE(DeviceManager)) {
    DeviceManager::s_Instance->RemoveSink(DeviceManager::DeviceAdded, &OnDeviceEvent);
    DeviceManager::s_Instance->RemoveSink(DeviceManager::AliasAdded, &OnDeviceEvent);
  }
  m_FileLock.Destroy();
  m_QueueLock.Destroy();
  m_ListLock.Destroy();
}

void GenericLoggerWriter::Run() {
  // Must come before the callbacks are installed, since Attach copies this id into each logger.
  m_ThreadId = CurrentThreadId();
  if (KEEL_IS_LIVE(GenericLoggerManager)) {
    GenericLoggerManager* manager = GenericLoggerManager::s_Instance;
    // Also attaches the loggers that are registered already, as the manager replays them to a new
    // callback.
    manager->SetRegisterCallback(
        GenericLoggerManager::Callback::FromMethod<GenericLoggerWriter, &GenericLoggerWriter::Attach>(this));
    manager->SetUnregisterCallback(
        GenericLoggerManager::Callback::FromMethod<GenericLoggerWriter, &GenericLoggerWriter::Detach>(this));
  }
  if (KEEL_IS_LIVE(DeviceManager)) {
    DeviceManager::s_Instance->AddSink(DeviceManager::DeviceAdded, &OnDeviceEvent, reinterpret_cast<uptr>(this));
    DeviceManager::s_Instance->AddSink(DeviceManager::AliasAdded, &OnDeviceEvent, reinterpret_cast<uptr>(this));
  }
  m_Started.Set();
  while (!m_Quit.load()) {
    m_Wake.Wait();
    // Drain the whole queue: several hand-overs cost one wake-up.
    while (true) {
      // Held only while the record is unlinked, so loggers can queue more during a slow file
      // write.
      m_QueueLock.Enter();
      LoggerWriterRecord* record = m_QueueHead;
      if (record) {
        m_QueueHead = record->nextQueued;
        if (!m_QueueHead) m_QueueTail = nullptr;
        record->nextQueued = nullptr;
      }
      m_QueueLock.Leave();
      if (!record) break;
      Write(record);
    }
  }
}

void GenericLoggerWriter::Write(LoggerWriterRecord* record) {
  GenericLogger* logger = record->logger;
  KEEL_ASSERT_TEXT(record->request.logger == logger, "request.logger == desc->m_Logger", "", kLoggerWriterFile);
  KEEL_ASSERT_TEXT(logger->GetWriterRecord() == record, "desc != 0", "", kLoggerWriterFile);
  m_FileLock.Enter();
  const bool open = record->file != nullptr;
  // Released before the name is set, because the callback, Reopen, enters this lock itself.
  m_FileLock.Leave();
  // Setting the name again makes the file-name callback try to open the file.
  if (!open) logger->SetFileName(logger->GetFileName());
  m_FileLock.Enter();
  // If the file still cannot be opened, these bytes are dropped.
  if (record->file) record->file->Write(record->request.buffer, record->request.size, nullptr);
  m_FileLock.Leave();
  // Signalled even when nothing was written, or a logger waiting for its buffer would hang. It is
  // also the last use of the record here, since Detach may free it from then on.
  record->written.Set();
}

void GenericLoggerWriter::Attach(GenericLogger* logger) {
  m_ListLock.Enter();
  LoggerWriterRecord* record = logger->GetWriterRecord();
  // A logger can be reported twice, by its registration and by the replay; the second call changes
  // nothing.
  if (record) {
    KEEL_ASSERT_TEXT(record->logger == logger, "logData->m_Logger == logger", "", kLoggerWriterFile);
    m_ListLock.Leave();
    return;
  }
  void* memory = MemAllocate(MEM_TAG_ALLOC, sizeof(LoggerWriterRecord), alignof(LoggerWriterRecord), m_Allocator);
  // Without memory the logger stays registered but gets no callbacks from here, and so no file
  // output.
  if (!memory) {
    m_ListLock.Leave();
    return;
  }
  record = new (memory) LoggerWriterRecord();
  record->nextAttached = record->prevAttached = record->nextQueued = nullptr;
  record->logger = logger;
  record->file = nullptr;
  record->request = LoggerFlushRequest{nullptr, nullptr, 0};
  record->openFailed = false;
  // Set before the callbacks, which look the record up through the logger.
  logger->SetWriterRecord(record);
  logger->SetCallbacks(
      GenericLogger::FlushCallback::FromMethod<GenericLoggerWriter, &GenericLoggerWriter::Queue>(this),
      GenericLogger::LoggerCallback::FromMethod<GenericLoggerWriter, &GenericLoggerWriter::WaitWritten>(this),
      GenericLogger::LoggerCallback::FromMethod<GenericLoggerWriter, &GenericLoggerWriter::Reopen>(this));
  // Lets LockForWriting turn away the writer thread.
  logger->SetWriterThreadId(m_ThreadId);
  record->prevAttached = m_AttachedTail;
  if (m_AttachedTail)
    m_AttachedTail->nextAttached = record;
  else
    m_AttachedHead = record;
  m_AttachedTail = record;
  // Nothing is pending yet, so the first wait for this logger must return at once.
  record->written.Set();
  m_ListLock.Leave();
}

void GenericLoggerWriter::Detach(GenericLogger* logger) {
  m_ListLock.Enter();
  LoggerWriterRecord* record = logger->GetWriterRecord();
  if (!record) {
    m_ListLock.Leave();
    return;
  }
  // Hand over what the logger holds and wait until it is written. A logger that
  // never had a buffer has nothing to hand over.
  if (logger->HasBuffer()) logger->Sync();
  // The thread may still be using the record; only after this signal can it be unlinked and freed.
  record->written.Wait();
  if (record->prevAttached)
    record->prevAttached->nextAttached = record->nextAttached;
  else
    m_AttachedHead = record->nextAttached;
  if (record->nextAttached)
    record->nextAttached->prevAttached = record->prevAttached;
  else
    m_AttachedTail = record->prevAttached;
  record->nextAttached = record->prevAttached = nullptr;
  // Cleared before the record is freed, so that no callback can reach it through the logger.
  logger->SetCallbacks(GenericLogger::FlushCallback(), GenericLogger::LoggerCallback(),
                       GenericLogger::LoggerCallback());
  m_FileLock.Enter();
  CloseRecordFile(record);
  m_FileLock.Leave();
  // The record was built by placement new in allocator memory, so it is destroyed and freed in two
  // steps.
  record->~LoggerWriterRecord();
  MemFree(MEM_TAG_FREE, record, m_Allocator);
  logger->SetWriterRecord(nullptr);
  m_ListLock.Leave();
}

// Runs on the thread that switches the halves. A record holds a single request, so the previous
// one must be written before the next arrives; otherwise it would be overwritten and the record
// linked twice.
void GenericLoggerWriter::Queue(const LoggerFlushRequest& request) {
  if (!request.buffer || !request.logger) return;
  LoggerWriterRecord* record = request.logger->GetWriterRecord();
  if (!record) return;
  m_QueueLock.Enter();
  // Reset before the record is in the queue, so the thread cannot signal first and have its signal
  // wiped out.
  record->written.Reset();
  record->request = request;
  record->nextQueued = nullptr;
  if (m_QueueTail)
    m_QueueTail->nextQueued = record;
  else
    m_QueueHead = record;
  m_QueueTail = record;
  m_QueueLock.Leave();
  m_Wake.Set();
}

void GenericLoggerWriter::WaitWritten(GenericLogger* logger) {
  LoggerWriterRecord* record = logger->GetWriterRecord();
  if (record) record->written.Wait();
}

// Called when the logger's name is set. Closing and opening under one hold of the lock keeps the
// thread from seeing the record halfway.
void GenericLoggerWriter::Reopen(GenericLogger* logger) {
  LoggerWriterRecord* record = logger->GetWriterRecord();
  if (!record) return;
  m_FileLock.Enter();
  CloseRecordFile(record);
  Open(record);
  m_FileLock.Leave();
}

// The caller holds m_FileLock. With the device manager gone, the pointer is just dropped.
void GenericLoggerWriter::CloseRecordFile(LoggerWriterRecord* record) {
  if (!record->file) return;
  if (KEEL_IS_LIVE(DeviceManager)) DeviceManager::s_Instance->CloseFile(record->file);
  record->file = nullptr;
}

// The caller holds m_FileLock. An empty name or a missing device manager leaves the record without
// a file, which Write and OnDeviceEvent take as a reason to try again.
void GenericLoggerWriter::Open(LoggerWriterRecord* record) {
  KEEL_ASSERT_TEXT(record->file == nullptr, "m_File == 0", "", kLoggerWriterFile);
  const char* name = record->logger->GetFileName();
  if (name[0] == 0 || !KEEL_IS_LIVE(DeviceManager)) return;
  DeviceManager* devices = DeviceManager::s_Instance;
  u32 mode = WRITE | CREATE;
  devices->GetAccessMode(name, mode);
  // Keeps only the write and create bits of what GetAccessMode left in mode; with neither, no open
  // is tried.
  const u32 allowed = mode & (WRITE | CREATE);
  if (allowed == 0) return;
  File* file = devices->OpenFile(name, allowed);
  if (!file) {
    record->openFailed = true;
    return;
  }
  record->openFailed = false;
  CloseRecordFile(record);
  record->file = file;
}

s32 GenericLoggerWriter::OnDeviceEvent(u32, uptr data, uptr userData) {
  if (!userData) {
    AssertFailed("UserData", "", kLoggerWriterFile, __LINE__);
    return 0;
  }
  if (!data) {
    AssertFailed("EventData", "", kLoggerWriterFile, __LINE__);
    return 0;
  }
  // The user data is the writer pointer that Run passed to AddSink.
  GenericLoggerWriter* writer = reinterpret_cast<GenericLoggerWriter*>(userData);
  writer->m_ListLock.Enter();
  for (LoggerWriterRecord* r = writer->m_AttachedHead; r; r = r->nextAttached) {
    writer->m_FileLock.Enter();
    // Tries each record without a file, whether or not an earlier open failed; files already open
    // are left alone.
    if (!r->file) writer->Open(r);
    writer->m_FileLock.Leave();
  }
  writer->m_ListLock.Leave();
  return 0;
}

// ---- Start-up and shutdown steps of the logging layer.

namespace {
// Static storage lets the manager exist without an allocator; StopLoggerManager therefore calls
// the destructor and frees nothing.
alignas(GenericLoggerManager) unsigned char g_ManagerBuffer[sizeof(GenericLoggerManager)];
GenericLoggerWriter* g_Writer = nullptr;
}  // namespace

namespace Steps {

void StartLoggerManager() { KEEL_PUBLISH(GenericLoggerManager, new (g_ManagerBuffer) GenericLoggerManager()); }

// Every logger is unregistered, which writes out what it holds.
void StopLoggerManagerOutput() {
  // The writer must still be running here, because its unregister callback waits for the bytes to
  // reach the file.
  if (KEEL_IS_LIVE(GenericLoggerManager)) GenericLoggerManager::s_Instance->UnregisterAll();
}

void StopLoggerManager() {
  // Read before the retirement, as the pointer is needed afterwards. The comparison below keeps an
  // already retired manager from being destroyed again.
  GenericLoggerManager* manager = GenericLoggerManager::s_Instance;
  KEEL_RETIRE(GenericLoggerManager);
  if (manager && manager != RetiredPointer<GenericLoggerManager>()) manager->~GenericLoggerManager();
}

void StartLoggerWriter() {
  g_Writer = MemNew<GenericLoggerWriter>(DefaultAllocator());
  // Published only after the constructor returns, when the thread is already running, so the
  // thread must work through its own object and not through s_Instance.
  KEEL_PUBLISH(GenericLoggerWriter, g_Writer);
}

void StopLoggerWriter() {
  GenericLoggerWriter* writer = g_Writer;
  // Cleared first, so a second call finds nothing to delete.
  g_Writer = nullptr;
  if (writer) MemDelete(writer, DefaultAllocator());
  KEEL_RETIRE(GenericLoggerWriter);
}

}  // namespace Steps

}  // namespace Keel
