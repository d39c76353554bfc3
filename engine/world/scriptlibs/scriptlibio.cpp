// The IO_ routine: registers the IO_, RX3_, RAY_, ViD_, BIG_ and EDITOR_ functions and the
// two SCR_ conversions, once, during engine creation.
#include "engine/world/scriptlibs/scriptlibio_parts.h"
#include "engine/world/scriptlibs/worldscriptlibs.h"

void WorldScriptLibraries::RegisterIo() {
  iolib::RegisterInput();
  iolib::RegisterFiles();
  iolib::RegisterRx3();
  RegisterRay();
  iolib::RegisterVid();
  iolib::RegisterInert();
}
