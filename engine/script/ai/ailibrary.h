// What an AI library implements and receives. An AI library is a dynamic library that
// exports "<name>_Library_start" (the module list's entry point) and registers its model
// classes and the class "<name>::Library", whose object the module list creates when the
// library loads. The engine starts that object with a LoadContext (its state stream
// rewound: what it wrote at its last stop) and stops it with one before it is deleted.
// Header only: libraries include it without linking the engine.
#pragma once

#include "engine/base/modules/modulelist.h"

class StreamReader;

namespace ai {

// What a library object receives when it starts (OnModuleLoad) or stops (OnModuleUnload).
struct LoadContext {
  enum : u32 { firstTime = 0 };
  u32 mode;  // start: 1 first load, 0 reload, 2 other; stop: 0, 1 keep instances, 2 shutdown
  StreamReader* state;  // the library's saved state, rewound to its start (byte-swap off)
  u8* scratch;          // start only; never read back
};

// The object of an AI library's "<name>::Library" class. Slot 3 is OnModuleLoad and slot
// 4 OnModuleUnload, each with a LoadContext.
class LibraryObject : public com::ModuleObject {
 public:
  virtual void Reserved5() {}  // 5
  virtual void Reserved6() {}  // 6
  // 7: a live instance of one of the library's classes, after the library was reloaded.
  virtual void AttachInstance(u32 classId, void* instancePart, u8* scratch) = 0;
  virtual void Reserved8() {}  // 8
  virtual void Reserved9() {}  // 9
  // 10: the library's version text, four or more '.'-separated parts.
  virtual const char* GetVersionText() = 0;
};

}  // namespace ai
