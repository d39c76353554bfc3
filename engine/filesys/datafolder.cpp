/*
 * Builds the data folder's paths, lists the packs in it and reads its "data.inf". Paths are joined
 * with backslashes by DataFolderRoot and pass through OsPath just before a file call. ReadDataInf
 * loads the whole text with a terminator and hands it to ParseDataInf, which cuts it into lines in
 * place. The remaining helpers name packs, take preloaded files and measure open files.
 */
#include "engine/filesys/datafolder.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/base/big/interface.h"
#include "engine/base/file/fileutil.h"
#include "engine/base/loa/interface.h"
#include "engine/base/str/strutil.h"
#include "engine/base/stream/datafile.h"

namespace big {

namespace {

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// The next non-empty line of text (empty lines before it are skipped), terminated in place; null at
// the end of the text.
char* NextLine(char*& p) {
  while (IsLineEnd(*p)) ++p;
  if (!*p) return nullptr;
  char* start = p;
  while (*p && !IsLineEnd(*p)) ++p;
  // Steps past the one line end it overwrote; the LF of a CR LF pair is left for the next call to
  // skip. At the end of the text p stays on the terminator, so the next call answers null.
  if (*p) *p++ = '\0';
  return start;
}

}  // namespace

std::string DataFolderRoot(const char* folder) {
  std::string root = GetDataRootPrefix();
  root += folder ? folder : "";
  // The empty test has to come first, since back() on an empty string is undefined.
  if (root.empty() || (root.back() != '/' && root.back() != '\\')) root += '/';
  PathToBackslashes(root.data());
  return root;
}

std::string OsPath(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

bool HasPackSuffix(const char* name, const char* suffix) {
  // The first dot counts, not the last: "a.b.bf" has the suffix ".b.bf" and does not match ".bf".
  const char* dot = std::strchr(name, '.');
  return dot && ::strcasecmp(dot, suffix) == 0;
}

bool ListPacks(const std::string& root, const char* suffix, std::vector<std::string>& names) {
  FileFindData data;
  FileHandle find = FileFindFirst(OsPath(root + "*").c_str(), &data);
  if (find == kInvalidFileHandle) return false;
  do {
    if (!(data.attributes & FILE_ATTR_DIRECTORY) && HasPackSuffix(data.name, suffix)) names.push_back(data.name);
  } while (FileFindNext(find, &data));
  FileFindClose(find);
  return true;
}

bool ReadDataInf(const std::string& root, DataInf* info) {
  FileHandle file = FileOpenForRead(OsPath(root + "data.inf").c_str());
  if (file == kInvalidFileHandle) return false;
  const u64 size = FileSizeOfHandle(file);
  // The size is checked before anything is allocated, and the seek is needed because measuring the
  // file left its position at the end.
  bool ok = size != ~0ull && size <= kMaxDataInfSize && FileSeek(file, 0, 0, FILE_SEEK_BEGIN) != ~0ull;
  std::vector<char> text;
  if (ok) {
    // The extra zero byte ends the text, which the parser relies on to stop.
    text.assign(size + 1, '\0');
    u32 read = 0;
    ok = FileRead(file, text.data(), static_cast<u32>(size), &read) && read == size;
  }
  FileClose(file);
  if (!ok) FileSetLastFailure("%sdata.inf: unreadable or larger than %u bytes", OsPath(root).c_str(), kMaxDataInfSize);
  if (ok) ParseDataInf(text.data(), info);
  return ok;
}

void ParseDataInf(char* text, DataInf* info) {
  char* p = text;
  const char* name = NextLine(p);
  if (!name) return;
  info->name = name;
  const char* key = NextLine(p);
  if (!key) return;
  info->dataSetKey = ParseHexInt(key);
  // Keywords, one a line, up to the first empty line: every CR and every LF ends a line here.
  while (*p && !IsLineEnd(*p)) {
    char* word = p;
    while (*p && !IsLineEnd(*p)) ++p;
    // Noted before the word is cut off: at the end of the text p must not step past the
    // terminator.
    const bool last = !*p;
    if (!last) *p++ = '\0';
    if (::strcasecmp(word, "RunTimeData") == 0) info->runTimeData = true;
    if (::strcasecmp(word, "Compressed") == 0) info->compressed = true;
    if (::strcasecmp(word, "Cached") == 0) info->cached = true;
    if (last) break;
  }
}

std::string PackBaseName(u32 key, u32 kind) {
  char base[64];
  if (key == NullKey) {
    std::snprintf(base, sizeof(base), "%s_Common", PackKindName(kind));
  } else {
    // Eight digits with leading zeros, so key 0x1234 gives "00001234" after the underscore.
    std::snprintf(base, sizeof(base), "%s_%08X", PackKindName(kind), key);
  }
  return base;
}

void* TakePreloadedFile(u32 key, u32* size) {
  // A file the preloading service has already read is handed over without touching the pack.
  if (loa::Interface* preloader = loa::GetInterface()) return preloader->TakePreloaded(key, size);
  *size = 0;
  return nullptr;
}

u64 FileSizeOfHandle(FileHandle file) {
  const u64 end = FileSeek(file, 0, 0, FILE_SEEK_END);
  // A size of 0x1234 arrives as 0x0000123400000000 and is turned back here. The failure value goes
  // through as it is.
  return end == ~0ull ? end : (end << 32) | (end >> 32);  // the halves come exchanged
}

const char* FileNameOfPath(const char* path) {
  // A path without separators is returned whole, and one that ends in a separator gives an empty
  // name. The result points into path and lives as long as it does.
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  return name;
}

}  // namespace big
