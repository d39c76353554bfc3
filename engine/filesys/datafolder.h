// The data folder shared by the linear file systems: its root path, the packs its listing holds and
// the text file "data.inf" (the data set's name and key, then keywords, one a line, up to the first
// empty line). Inside the file systems paths keep "\" separators; the operating system gets "/".
#pragma once

#include <string>
#include <vector>

#include "engine/base/file/fileutil.h"
#include "keel/core/types.h"

namespace big {

// What "data.inf" says.
struct DataInf {
  std::string name = "Generic";
  u32 dataSetKey = 0;
  bool runTimeData = false;
  bool compressed = false;
  bool cached = false;
};

// Largest "data.inf" read (a text of a few lines); a larger one is refused.
constexpr u32 kMaxDataInfSize = 64 * 1024;

// The engine's data-root prefix and folder with a trailing "\", every "/" turned into "\".
std::string DataFolderRoot(const char* folder);
// The path with "/" separators.
std::string OsPath(std::string path);
// True when the name from its first "." on equals suffix without regard to case.
bool HasPackSuffix(const char* name, const char* suffix);
// Appends the name of every file (not folder) of root whose suffix matches, in listing order. False
// when the folder cannot be listed.
bool ListPacks(const std::string& root, const char* suffix, std::vector<std::string>& names);
// Reads root + "data.inf" into info (fields the text lacks keep their defaults). False when the file
// cannot be opened or read, or is larger than kMaxDataInfSize.
bool ReadDataInf(const std::string& root, DataInf* info);
// Parses the text of "data.inf" (changed in place).
void ParseDataInf(char* text, DataInf* info);
// Kind name, "_", then the key as "%08X" or "Common" for the null key: "Gen_Common".
std::string PackBaseName(u32 key, u32 kind);
// A completed preload of the key taken from the preloader (the block, from the engine allocator, then
// belongs to the caller); null and size 0 when there is none.
void* TakePreloadedFile(u32 key, u32* size);
// The size of an open file (its position is moved); ~0 when it cannot be had.
u64 FileSizeOfHandle(FileHandle file);
// The part of a path after its last "\" or "/".
const char* FileNameOfPath(const char* path);

}  // namespace big
