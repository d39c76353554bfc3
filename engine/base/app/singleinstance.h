// The program's single-instance mutex: a named mutex created while statics are
// initialised, before the entry runs. Its creation error tells the entry whether
// another instance of the program runs (183, already exists, or 5, access denied);
// such an instance leaves the mutex to the first one at exit.
#pragma once

#include "keel/core/types.h"

namespace app {

// "Tarrow {GUID}": the program name, a blank and the program's fixed GUID in braces.
extern const char kSingleInstanceMutexName[];

class SingleInstanceMutex {
 public:
  // Creates the named mutex (not owned) and keeps the last error read right after.
  explicit SingleInstanceMutex(const char* name);
  // Releases and closes the mutex unless its creation reported 183 or 5; then clears the handle.
  ~SingleInstanceMutex();
  SingleInstanceMutex(const SingleInstanceMutex&) = delete;
  SingleInstanceMutex& operator=(const SingleInstanceMutex&) = delete;

  void* GetHandle() const { return m_Handle; }
  u32 GetCreationError() const { return m_CreationError; }
  // True when another instance owns the name.
  bool AnotherInstanceRuns() const { return m_CreationError == 183 || m_CreationError == 5; }

 private:
  void* m_Handle;
  u32 m_CreationError;
};

// The program's mutex of kSingleInstanceMutexName; linked into a program that names it.
extern SingleInstanceMutex g_SingleInstanceMutex;

}  // namespace app
