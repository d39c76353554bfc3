#include "engine/base/stream/refusedfile.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "engine/base/stream/datafile.h"
#include "keel/core/debugoutput.h"

namespace {
// Files are refused on the loading thread and, at start-up, on the main thread.
std::atomic<u32> s_RefusedFiles{0};
std::atomic<u32> s_LastRefusedFile{0};
std::atomic<u32> s_PartlyReadFiles{0};
// The paths of the refused packs: a pack mounted again with the next load of its world is refused
// again, and still counts as one.
std::mutex s_RefusedPacksLock;
std::set<std::string> s_RefusedPacks;
// Every refused key, for the report's count of the expected and the unexpected ones (files are
// refused seldom: the list stays short).
std::mutex s_RefusedKeysLock;
std::vector<u32> s_RefusedKeys;
// The note and the text TakeRefusalReason answered, which stays valid until the next take.
thread_local char t_Reason[160];
thread_local char t_Taken[160];
}  // namespace

void SayRefusedFile(const char* what, u32 key, const char* why) {
  Keel::DebugPrintDefault("[Loading] %s $k%08X refused: %s\n", what, key, why);
  {
    std::lock_guard<std::mutex> held(s_RefusedKeysLock);
    s_RefusedKeys.push_back(key);
  }
  s_LastRefusedFile.store(key, std::memory_order_relaxed);
  s_RefusedFiles.fetch_add(1, std::memory_order_relaxed);
}

void NoteRefusalReason(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(t_Reason, sizeof(t_Reason), format, arguments);
  va_end(arguments);
}

const char* TakeRefusalReason(const char* otherwise) {
  if (!t_Reason[0]) return otherwise;
  std::memcpy(t_Taken, t_Reason, sizeof(t_Taken));
  t_Reason[0] = 0;
  return t_Taken;
}

namespace {
// A type tag's characters, the first in the lowest byte; '?' for one that does not print.
void TagText(u32 tag, char (&text)[5]) {
  u32 n = 0;
  for (u32 i = 0; i < 4; ++i) {
    const char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
    if (!c) break;
    text[n++] = c >= 0x20 && c < 0x7F ? c : '?';
  }
  text[n] = 0;
}
}  // namespace

void NoteFileOfAnotherType(u32 foundTag, u32 expectedTag, const char* what, const char* kind) {
  char found[5];
  char expected[5];
  TagText(foundTag, found);
  TagText(expectedTag, expected);
  NoteRefusalReason("it is a file of type \"%s\", not the %s (\"%s\") a %s is", found, what, expected, kind);
}

void ClearRefusalReason() { t_Reason[0] = 0; }

void SayPartlyReadFile(const char* what, u32 key, const char* why) {
  Keel::DebugPrintDefault("[Loading] %s $k%08X read in part: %s\n", what, key, why);
  s_PartlyReadFiles.fetch_add(1, std::memory_order_relaxed);
}

void SayRefusedPack(const char* path, const char* why) {
  Keel::DebugPrintDefault("[Files] pack %s refused: %s\n", path, why);
  std::lock_guard<std::mutex> held(s_RefusedPacksLock);
  s_RefusedPacks.insert(path ? path : "");
}

u32 RefusedFileCount() { return s_RefusedFiles.load(std::memory_order_relaxed); }
u32 LastRefusedFileKey() { return s_LastRefusedFile.load(std::memory_order_relaxed); }
std::vector<u32> RefusedFileKeys() {
  std::lock_guard<std::mutex> held(s_RefusedKeysLock);
  return s_RefusedKeys;
}
u32 PartlyReadFileCount() { return s_PartlyReadFiles.load(std::memory_order_relaxed); }
u32 RefusedPackCount() {
  std::lock_guard<std::mutex> held(s_RefusedPacksLock);
  return static_cast<u32>(s_RefusedPacks.size());
}

const char* RefusedHeaderReason(u32 checkResult) {
  switch (checkResult) {
    case DataFileHeader::kEmpty: return "it is empty";
    case DataFileHeader::kWrongType: return "it is a file of another type";
    case DataFileHeader::kTooNew: return "it is of a newer version";
    default: return "its header is damaged";
  }
}
