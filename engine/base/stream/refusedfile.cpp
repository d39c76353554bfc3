#include "engine/base/stream/refusedfile.h"

#include <atomic>

#include "engine/base/stream/datafile.h"
#include "keel/core/debugoutput.h"

namespace {
// Files are refused on the loading thread and, at start-up, on the main thread.
std::atomic<u32> s_RefusedFiles{0};
std::atomic<u32> s_LastRefusedFile{0};
}  // namespace

void SayRefusedFile(const char* what, u32 key, const char* why) {
  Keel::DebugPrintDefault("[Loading] %s $k%08X refused: %s\n", what, key, why);
  s_LastRefusedFile.store(key, std::memory_order_relaxed);
  s_RefusedFiles.fetch_add(1, std::memory_order_relaxed);
}

u32 RefusedFileCount() { return s_RefusedFiles.load(std::memory_order_relaxed); }
u32 LastRefusedFileKey() { return s_LastRefusedFile.load(std::memory_order_relaxed); }

const char* RefusedHeaderReason(u32 checkResult) {
  switch (checkResult) {
    case DataFileHeader::kEmpty: return "it is empty";
    case DataFileHeader::kWrongType: return "it is a file of another type";
    case DataFileHeader::kTooNew: return "it is of a newer version";
    default: return "its header is damaged";
  }
}
