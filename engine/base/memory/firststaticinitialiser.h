// The first static initialiser of the program: it makes the engine's allocator
// exist before the first operator new of any other static object.
#pragma once

namespace app {

class FirstStaticInitialiser {
 public:
  FirstStaticInitialiser() { Run(); }
  // Once per process: registers the release of the global services at exit,
  // starts the core library when it is not started, then creates the global
  // services. Later calls do nothing.
  static void Run();
  // Null when the global services exist with the engine's allocator; otherwise the
  // cause, in words (for example the arena that the address-space limit refused).
  static const char* StartUpFailure();
};

}  // namespace app
