// The big-file service's shared operations and its global access pointer.
#include "engine/base/big/interface.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/base/str/strutil.h"
#include "engine/base/stream/datastream.h"

namespace big {

namespace {
Interface* g_Service = nullptr;
// The GetCaps bit that lets ReleaseFile delete a stream.
constexpr u32 kCapReleasable = 1;
}  // namespace

void CopyText(char* dst, u32 size, const char* text) {
  if (!dst || size == 0) return;
  // One byte is kept for the terminating zero: "abcdef" into size 4 copies 3 characters and dst[3]
  // ends them. Null text gives an empty string.
  const size_t n = text ? std::min<size_t>(std::strlen(text), size - 1) : 0;
  if (n) std::memcpy(dst, text, n);
  dst[n] = '\0';
}

void Interface::GetName(char* dst, u32 size) { CopyText(dst, size, ""); }
void Interface::GetRootPath(char* dst, u32 size) { CopyText(dst, size, ""); }
void Interface::GetDescription(char* dst, u32 size) { CopyText(dst, size, ""); }

u32* Interface::GetConfigKey(u32* key) {
  *key = NullKey;
  return key;
}

bool Interface::ReleaseFile(DataStream* stream) {
  // A stream without the bit is left alive, and false tells the caller so.
  if (!stream || !(stream->GetCaps() & kCapReleasable)) return false;
  delete stream;
  return true;
}

char** Interface::GetFileName(u32 key, char** name) {
  // The text takes 20 characters, "0x", 8 digits and " not found", so 32 bytes hold it with its
  // zero.
  char text[32];
  std::snprintf(text, sizeof(text), "0x%08X not found", key);
  StrAssign(name, text);
  return name;
}

void Interface::GetFileInfoText(u32 key, char* dst, u32 size) {
  char text[32];
  // Padded to eight digits: key 0x1234 reads "0x00001234 not found".
  std::snprintf(text, sizeof(text), "0x%08X not found", key);
  CopyText(dst, size, text);
}

Interface* GetInterface() { return g_Service; }
// Only the pointer is stored and the previous service is not deleted, so the publisher must keep
// the service alive until it is replaced or withdrawn with null.
void SetInterface(Interface* service) { g_Service = service; }

}  // namespace big
