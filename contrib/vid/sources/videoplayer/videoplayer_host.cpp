/*
 * Keeps the two process-wide hook pointers and forwards allocations, frees and messages to
 * whatever is installed at the time of the call. A block goes back through the hook current at
 * Free, so the same allocator hook must stay installed from the first allocation to the last free.
 */
#include "contrib/vid/sources/videoplayer/videoplayer_host.h"

namespace videoplayer {

namespace {
AllocatorHook* g_AllocatorHook = nullptr;
LoggerHook* g_LoggerHook = nullptr;

void LogAt(s32 level, const char* format, va_list args) {
  if (g_LoggerHook) g_LoggerHook->Log(level, format, args);
}
}  // namespace

void SetAllocatorHook(AllocatorHook* hook) { g_AllocatorHook = hook; }
void SetLoggerHook(LoggerHook* hook) { g_LoggerHook = hook; }
AllocatorHook* GetAllocatorHook() { return g_AllocatorHook; }
LoggerHook* GetLoggerHook() { return g_LoggerHook; }

void* Allocate(std::size_t size, s32 alignment, const char* file, const char* function, s32 line) {
  return g_AllocatorHook ? g_AllocatorHook->Allocate(size, alignment, file, function, line) : nullptr;
}

void Free(void* block) {
  if (g_AllocatorHook) g_AllocatorHook->Free(block);
}

void Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogAt(0, format, args);
  va_end(args);
}

void ReportError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogAt(1, format, args);
  va_end(args);
}

void ReleaseObject(Releasable* object) {
  // The function receives the object itself and may free it, so a caller must not touch the object
  // afterwards.
  if (object && object->m_Release) object->m_Release(object);
}

}  // namespace videoplayer
