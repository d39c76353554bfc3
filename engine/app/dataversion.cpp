/*
 * Gathers two version numbers, one parsed from a text resource and one from the last AI library's
 * name, and forwards file-name queries to the file-system service, passing the caller's pointer
 * back when there is none.
 */
#include "engine/app/dataversion.h"

#include <cstdlib>
#include <cstring>

#include "engine/base/big/interface.h"
#include "engine/base/stream/datastream.h"
#include "engine/script/aimanager.h"

namespace {
// The version text is a decimal number: more than this is not read.
constexpr u32 kVersionTextMax = 63;
}  // namespace

DataVersionInfo& TheDataVersion() {
  static DataVersionInfo info;
  return info;
}

void ReadDataVersion(DataVersionInfo& info, const ai::Manager* libraries) {
  if (big::Interface* files = big::GetInterface()) {
    DataStream* stream = nullptr;
    if (files->OpenFile(kDataVersionKey, &stream, 0) && stream) {
      // The zeroed buffer is one longer than the longest read, so strtoul finds a terminator.
      char text[kVersionTextMax + 1] = {};
      const u32 size = stream->GetSize();
      stream->Read(text, size < kVersionTextMax ? size : kVersionTextMax);
      info.dataVersion = static_cast<u32>(std::strtoul(text, nullptr, 10));
      files->ReleaseFile(stream);
    }
  }
  if (!libraries || !libraries->IsLoaded() || libraries->LibraryCount() == 0) return;
  info.buildNumber = BuildNumberOfLibraryName(libraries->LibraryName(libraries->LibraryCount() - 1));
}

u32 BuildNumberOfLibraryName(const char* name) {
  // Each round moves past one dot: "a.b.c.d.123.x" leaves "123.x", and strtoul stops at the next
  // dot with 123.
  for (u32 dots = 0; dots < 4; ++dots) {
    name = name ? std::strchr(name, '.') : nullptr;
    if (!name) return 0;
    ++name;
  }
  return static_cast<u32>(std::strtoul(name, nullptr, 10));
}

char** GetFileNameOfKey(u32 key, char** name) {
  big::Interface* files = big::GetInterface();
  return files ? files->GetFileName(key, name) : name;
}
