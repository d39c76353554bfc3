// A test AI library: compiled once per name (AITEST_NAME, AITEST_VERSION), it exports
// "<name>_Library_start" and registers the class "<name>::Library".
#include "engine/script/tests/modules/aitest.h"

#define AITEST_JOIN2(a, b) a##b
#define AITEST_JOIN(a, b) AITEST_JOIN2(a, b)
#define AITEST_TEXT2(a) #a
#define AITEST_TEXT(a) AITEST_TEXT2(a)

namespace {
const char* const kName = AITEST_TEXT(AITEST_NAME);
const char* const kVersion = AITEST_VERSION;
aitest::Log* g_Sink = nullptr;
using ThisLibrary = aitest::Library<&kName, &kVersion, &g_Sink>;
}  // namespace

extern "C" {
// The test points the library at its log.
__attribute__((visibility("default"))) void AITEST_JOIN(AITEST_NAME, _SetLog)(aitest::Log* log) { g_Sink = log; }

__attribute__((visibility("default"))) void AITEST_JOIN(AITEST_NAME, _Library_start)(u32, com::ModuleStartInfo* info) {
  ThisLibrary::s_ClassRecord.className = AITEST_TEXT(AITEST_NAME) "::Library";
  info->chain = &ThisLibrary::s_ClassRecord;
}
}
