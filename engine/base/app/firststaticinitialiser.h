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
};

}  // namespace app
