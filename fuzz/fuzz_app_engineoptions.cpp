// Feeds arbitrary text to the engine option parser.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/app/engineoptions.h"
#include "engine/base/preloader/preloader.h"
#include "engine/base/modules/classmanager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input has no terminating zero, so it is copied into a string first; a zero byte inside it
  // ends the parsed text early.
  const std::string text(reinterpret_cast<const char*>(data), size);
  ResetEngineOptions();
  ParseEngineOptions(text.c_str());
  com::ReleaseService(loa::Implementation::s_ClassRecord);
  return 0;
}
