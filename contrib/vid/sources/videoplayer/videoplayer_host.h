// The video-player library's two host hooks and the helpers that go through them. The
// library allocates and logs nowhere else: without an allocator hook every allocation
// answers null, without a logger hook nothing is logged. Both hooks are process-wide and
// installed by the embedding program before the first player exists.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "keel/core/types.h"

namespace videoplayer {

class AllocatorHook {
 public:
  virtual ~AllocatorHook() = default;
  // alignment -1 or 0: the default alignment. file, function and line tag the block (may be null, 0).
  virtual void* Allocate(std::size_t size, s32 alignment, const char* file, const char* function, s32 line) = 0;
  virtual void Free(void* block) = 0;
};

class LoggerHook {
 public:
  virtual ~LoggerHook() = default;
  // level 0: information, 1: error. The text is a printf format without a line end.
  virtual void Log(s32 level, const char* format, va_list args) = 0;
};

// Install a hook (null removes it); the caller keeps ownership.
void SetAllocatorHook(AllocatorHook* hook);
void SetLoggerHook(LoggerHook* hook);
AllocatorHook* GetAllocatorHook();
LoggerHook* GetLoggerHook();

// Null without a hook.
void* Allocate(std::size_t size, s32 alignment, const char* file = nullptr, const char* function = nullptr,
               s32 line = 0);
// Nothing without a hook.
void Free(void* block);
// Level 0 and level 1 messages through the logger hook.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ReportError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Files and decoders carry a release function as their first field; a null one means the
// object is borrowed and releasing it does nothing.
struct Releasable {
  using ReleaseFunction = void (*)(Releasable* object);
  ReleaseFunction m_Release = nullptr;
};
void ReleaseObject(Releasable* object);

}  // namespace videoplayer
