// The IO_ library's script files and packed-data reads. A script holds a file as a small
// handle: the slot of the open-file table plus one, with the slot's generation above it,
// so that a closed or made-up handle names no file.
#include <cstdio>
#include <cstring>

#include "engine/base/big/interface.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/str/strutil.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/world/scriptlibs/scriptlibio.h"
#include "engine/world/scriptlibs/scriptlibio_files.h"
#include "engine/world/scriptlibs/scriptlibio_parts.h"

namespace iolib {
namespace {

constexpr u32 kMaxFiles = 64;
constexpr u32 kSlotBits = 8;
constexpr u32 kExePathSize = 260;

struct FileTable {
  std::FILE* files[kMaxFiles] = {};
  u32 generations[kMaxFiles] = {};
};
FileTable g_Files;
DataStream* g_BigStream = nullptr;
char* g_ExePath = nullptr;

u32 AddFile(std::FILE* file) {
  if (!file) return 0;
  for (u32 i = 0; i < kMaxFiles; ++i) {
    if (g_Files.files[i]) continue;
    g_Files.files[i] = file;
    u32& generation = g_Files.generations[i];
    generation = (generation + 1) & 0xFFFFFF;
    if (generation == 0) generation = 1;
    return generation << kSlotBits | (i + 1);
  }
  std::fclose(file);  // the table is full
  return 0;
}

// The file of a handle; null for 0, a closed file or a value no open gave.
std::FILE* FileOf(u32 handle) {
  const u32 slot = (handle & ((1u << kSlotBits) - 1)) - 1;
  if (slot >= kMaxFiles || !g_Files.files[slot] || g_Files.generations[slot] != handle >> kSlotBits) return nullptr;
  return g_Files.files[slot];
}

u32 IO_FileOpenRead(const char* path) { return AddFile(scriptfiles::Open(path, scriptfiles::OpenMode::kRead)); }
u32 IO_FileOpenWrite(const char* path) { return AddFile(scriptfiles::Open(path, scriptfiles::OpenMode::kWrite)); }
u32 IO_FileOpenWriteAppend(const char* path) {
  return AddFile(scriptfiles::Open(path, scriptfiles::OpenMode::kAppend));
}
void IO_FileClose(u32 handle) {
  std::FILE* file = FileOf(handle);
  if (!file) return;
  std::fclose(file);
  g_Files.files[(handle & ((1u << kSlotBits) - 1)) - 1] = nullptr;
}
s64 IO_FileGetC(u32 handle) {
  std::FILE* file = FileOf(handle);
  return file ? std::fgetc(file) : -1;
}
void IO_FilePutC(u32 handle, s64 value) {
  if (std::FILE* file = FileOf(handle)) std::fputc(static_cast<u8>(value), file);
}
// The value sign-extended to 64 bits, in the processor's order.
void IO_FilePutI(u32 handle, s64 value) {
  if (std::FILE* file = FileOf(handle)) std::fwrite(&value, sizeof value, 1, file);
}
// Four bytes, or 0 when fewer remain.
s64 IO_FileGetI(u32 handle) {
  std::FILE* file = FileOf(handle);
  s32 value = 0;
  if (!file || std::fread(&value, 4, 1, file) != 1) return 0;
  return value;
}
void IO_FilePutF(u32 handle, f32 value) {
  if (std::FILE* file = FileOf(handle)) std::fwrite(&value, 4, 1, file);
}
f32 IO_FileGetF(u32 handle) {
  std::FILE* file = FileOf(handle);
  f32 value = 0.0f;
  if (!file || std::fread(&value, 4, 1, file) != 1) return 0.0f;
  return value;
}
void IO_FilePutS(u32 handle, const char* text) {
  std::FILE* file = FileOf(handle);
  if (file && text && text[0]) std::fwrite(text, 1, std::strlen(text), file);
}
void IO_FilePutObj(u32, u32) {}
void IO_FileCreateDir(const char* path) { scriptfiles::MakeFolder(path); }
// One buffer from the engine allocator (so that scripts hold it as a reference), refilled
// by each call.
const char* IO_FileGetExePath() {
  if (!g_ExePath) g_ExePath = static_cast<char*>(mem::AllocatorAlloc(kExePathSize, 4));
  if (!g_ExePath) return nullptr;
  if (!MakeExeRelativePath("", g_ExePath, kExePathSize)) g_ExePath[0] = 0;
  return g_ExePath;
}

// ---- packed data
void ReleaseBigStream() {
  if (!g_BigStream) return;
  big::Interface* files = big::GetInterface();
  if (!files || !files->ReleaseFile(g_BigStream)) delete g_BigStream;
  g_BigStream = nullptr;
}
u32 IO_BigFileOpenWrite(u32, u32) { return big::NullKey; }
void IO_BigFileClose() {}
s64 IO_BigFileOpenRead(u32 key) {
  big::Interface* files = big::GetInterface();
  DataStream* stream = nullptr;
  if (!files || !files->OpenFile(key, &stream, 0) || !stream) return 0;
  ReleaseBigStream();
  g_BigStream = stream;
  return 1;
}
void IO_BigFilePutI(u32) {}
void IO_BigFilePutF(u32) {}
// The next four bytes in the order stored; 0 without a stream or when fewer remain.
u32 BigRead() {
  if (!g_BigStream) return 0;
  StreamReader reader(g_BigStream, false);
  u32 value = 0;
  if (reader.ReadU32(&value) != 4) return 0;
  return value;
}
s64 IO_BigFileGetI() { return static_cast<s32>(BigRead()); }
f32 IO_BigFileGetF() {
  const u32 bits = BigRead();
  f32 value;
  std::memcpy(&value, &bits, 4);
  return value;
}

}  // namespace

void ReleaseIoState() {
  for (std::FILE*& file : g_Files.files) {
    if (file) std::fclose(file);
    file = nullptr;
  }
  ReleaseBigStream();
}

u32 OpenScriptFileCount() {
  u32 count = 0;
  for (std::FILE* file : g_Files.files) count += file ? 1 : 0;
  return count;
}

void RegisterFiles() {
  Add<&IO_FileOpenRead>(180, "IO_FileOpenRead");
  Add<&IO_FileClose>(181, "IO_FileClose");
  Add<&IO_FileGetC>(182, "IO_FileGetC");
  Add<&IO_FileOpenWrite>(183, "IO_FileOpenWrite");
  Add<&IO_FilePutC>(184, "IO_FilePutC");
  Add<&IO_FilePutI>(185, "IO_FilePutI");
  Add<&IO_FileGetI>(186, "IO_FileGetI");
  Add<&IO_FilePutF>(187, "IO_FilePutF");
  Add<&IO_FileGetF>(188, "IO_FileGetF");
  Add<&IO_FilePutS>(189, "IO_FilePutS");
  Add<&IO_FilePutObj>(190, "IO_FilePutObj");
  Add<&IO_FileOpenWriteAppend>(191, "IO_FileOpenWriteAppend");
  Add<&IO_FileCreateDir>(192, "IO_FileCreateDir");
  Add<&IO_FileGetExePath>(193, "IO_FileGetExePath");

  Add<&IO_BigFileOpenWrite>(200, "IO_BigFileOpenWrite");
  Add<&IO_BigFileClose>(201, "IO_BigFileClose");
  Add<&IO_BigFileOpenRead>(202, "IO_BigFileOpenRead");
  Add<&IO_BigFilePutI>(203, "IO_BigFilePutI");
  Add<&IO_BigFilePutF>(204, "IO_BigFilePutF");
  Add<&IO_BigFileGetI>(205, "IO_BigFileGetI");
  Add<&IO_BigFileGetF>(206, "IO_BigFileGetF");
}

}  // namespace iolib
