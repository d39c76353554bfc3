/*
 * Creates and tears down the single shader manager, and moves shader records and keys from two
 * memory buffers to their files. Create comes first; Start then replaces the cache object, drops a
 * cache file of another version, loads the effects and last the cache. New data waits in the
 * buffers until Update flushes it or a buffer spills through its callback, and what is still
 * buffered at Destroy is lost. Define files pass through comment stripping and the text parser
 * into the global tables, leaving one stamp per stage in file-level state.
 */
#include "engine/grd/shaders/grd_shadermanager.h"

#include <cstring>
#include <new>

#include "engine/base/containers/crc.h"
#include "engine/base/memory/allocator.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/shaders/grd_effectload.h"
#include "engine/grd/shaders/grd_shadercache.h"
#include "engine/grd/shaders/grd_shaderobjects.h"
#include "engine/grd/shaders/grd_shadersources.h"

namespace {

GRD_ShaderManager* g_Manager = nullptr;
// The stamps and the mask live outside the manager, so they keep their values after Destroy.
u32 g_VertexStamp = 0;
u32 g_PixelStamp = 0;
GRD_DefineMask g_CompressedPositionMask;

constexpr u32 kDefineTableCapacity = 10;

// The copy belongs to the caller and goes back through FreeString. Null comes back both for null
// text and for a failed allocation.
char* CopyString(const char* text) {
  if (!text) return nullptr;
  const u32 length = u32(std::strlen(text));
  char* copy = static_cast<char*>(mem::AllocatorAlloc(length + 1, 1));
  if (copy) std::memcpy(copy, text, length + 1);
  return copy;
}

void FreeString(char*& text) {
  if (text) mem::AllocatorFree(text);
  text = nullptr;
}

bool IsNameLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The zero case is what stops the name scan at the end of the text. Other punctuation stays inside
// a name: "FOG=0x4" is one name, not a name and a value.
bool EndsName(char c) {
  switch (c) {
    case 0:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '(':
    case ')':
    case ',':
    case ';':
    case '{':
    case '}':
      return true;
    default:
      return false;
  }
}

bool IsHexLetter(char c) { return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Empties a table and gives it room for `capacity` entries.
void ResetTable(GRD_GlobalDefineTable* table, u32 capacity) {
  GRD_FreeGlobalDefineTable(table);
  table->entries = static_cast<GRD_GlobalDefine*>(mem::AllocatorAlloc(capacity * sizeof(GRD_GlobalDefine), 8));
  // A failed allocation gives capacity 0, so the table never claims room it lacks.
  table->capacity = table->entries ? capacity : 0;
  table->count = 0;
}

}  // namespace

GRD_ShaderManager* GRD_GetShaderManager() { return g_Manager; }
u32 GRD_GetVertexDefineStamp() { return g_VertexStamp; }
u32 GRD_GetPixelDefineStamp() { return g_PixelStamp; }
GRD_DefineMask GRD_GetCompressedPositionMask() { return g_CompressedPositionMask; }

void GRD_ParseDefineText(const char* text, GRD_GlobalDefineTable* table) {
  if (!text || !table) return;
  const char* at = text;
  while (*at) {
    // An entry can only start at a letter, so digits, underscores and punctuation before it are
    // skipped.
    if (!IsNameLetter(*at)) {
      ++at;
      continue;
    }
    const char* name = at;
    while (!EndsName(*at)) ++at;
    const u32 nameLength = u32(at - name);
    const char* hex = std::strstr(at, "0x");
    // No "0x" follows: this name and every later one are ignored.
    if (!hex) break;
    const char* digit = hex + 2;
    // The low half of the mask becomes the first word of the entry and the high half the second:
    // "FOG 0x100000002" adds FOG with 2 and 1. Beyond 16 digits the leading nibbles are shifted
    // out.
    u64 mask = 0;
    for (; *digit >= '0' && *digit <= '9'; ++digit) mask = (mask << 4) | u64(*digit - '0');
    // The letters a-f end the number; the rest of it is skipped, so that it is not taken
    // for the name of the next entry.
    while (IsHexLetter(*digit) || (*digit >= '0' && *digit <= '9')) ++digit;
    // Longer names are cut to 63 characters, which leaves room for the terminator.
    char cut[64];
    const u32 kept = nameLength < sizeof cut - 1 ? nameLength : sizeof cut - 1;
    std::memcpy(cut, name, kept);
    cut[kept] = 0;
    GRD_AddGlobalDefine(table, cut, u32(mask), u32(mask >> 32));
    at = digit;
  }
}

// ---- creation and destruction ----

GRD_ShaderManager* GRD_ShaderManager::Create(const GRD_ShaderManagerSettings& settings) {
  // With a manager in place the new settings are ignored.
  if (g_Manager) return g_Manager;
  GRD_ShaderManager* manager = new (std::nothrow) GRD_ShaderManager;
  if (!manager) return nullptr;
  // Published before Init because Destroy works through the global pointer: a failed Init is
  // cleaned up by the same path as a normal shutdown.
  g_Manager = manager;
  if (!manager->Init(settings)) {
    Destroy();
    return nullptr;
  }
  return manager;
}

bool GRD_ShaderManager::Init(const GRD_ShaderManagerSettings& settings) {
  m_Flags.store(kUpdatesAllowed, std::memory_order_relaxed);
  m_DefaultVertex = GRD_NewVertexShader();
  m_DefaultPixel = GRD_NewPixelShader();
  m_ShadersFolder = CopyString(settings.shadersFolder);
  m_CacheFolder = CopyString(settings.cacheFolder);
  m_CacheFileName = CopyString(settings.cacheFileName ? settings.cacheFileName : kDefaultCacheFileName);
  m_KeyListFileName = CopyString(settings.keyListFileName ? settings.keyListFileName : kDefaultKeyListFileName);
  m_PlatformKind = settings.platformKind;
  if (!m_CacheBuffer.Create(kBufferSize, true) || !m_KeyListBuffer.Create(kBufferSize, true)) return false;
  m_CacheBuffer.SetSpill(SpillCacheBuffer, this);
  m_KeyListBuffer.SetSpill(SpillKeyListBuffer, this);
  // The key-list file is opened when keys are first written.
  m_KeyList.Configure(m_KeyListFileName, true, true, 0, m_PlatformKind);
  // The two folders may be null, since CachePath and ReadDefineFile treat that as "no folder". The
  // default shaders and both file names are required.
  return m_DefaultVertex && m_DefaultPixel && m_CacheFileName && m_KeyListFileName;
}

GRD_ShaderManager::~GRD_ShaderManager() {
  m_CacheBuffer.Free();
  m_KeyListBuffer.Free();
  FreeString(m_ShadersFolder);
  FreeString(m_CacheFolder);
  FreeString(m_CacheFileName);
  FreeString(m_KeyListFileName);
  delete m_Cache;
  m_Cache = nullptr;
  m_KeyList.Close();
  // The default shaders return their storage to the pools here, so the pools are destroyed last;
  // that step also destructs shader objects still alive.
  if (m_DefaultVertex) m_DefaultVertex->Release();
  if (m_DefaultPixel) m_DefaultPixel->Release();
  GRD_GetVertexShaderPool().Destroy();
  GRD_GetPixelShaderPool().Destroy();
}

void GRD_ShaderManager::Destroy() {
  // The device's bindings and default shaders live in this manager's cache and pools.
  if (g_Manager)
    if (GRD_Device* device = GRD_GetDevice()) device->ReleaseShaderResources();
  // The pointer is cleared only after the delete, so code called from the destructor can still
  // reach the manager.
  delete g_Manager;
  g_Manager = nullptr;
}

// ---- start-up ----

s32 GRD_ShaderManager::Start() {
  delete m_Cache;
  m_Cache = new GRD_ShaderCache;

  // A cache file of another version goes before anything reads it.
  GRD_FileReader reader;
  if (m_CacheFolder && m_CacheFolder[0] && reader.Open(m_CacheFolder, m_CacheFileName, m_PlatformKind, 16)) {
    u16 version = 0;
    if (reader.ReadU16(&version) && version != GRD_ShaderCache::kVersion) {
      // Closed before the delete, since an open handle can block deletion on Windows. A file too
      // short to hold a version is left in place.
      reader.Close();
      char path[1024];
      if (CachePath(path, sizeof path, m_CacheFileName)) FileDelete(path);
    }
  }
  reader.Close();

  GRD_LoadEffects();
  g_CompressedPositionMask = GRD_DefineMask(GRD_EffectID::kGlobalOnly, "USE_COMPRESSED_POS");
  m_Cache->Load();
  return 1;
}

s32 GRD_ShaderManager::LoadDefineFiles() {
  // Both tables are emptied before reading because the parser only adds entries; those of an
  // earlier load would otherwise remain.
  ResetTable(&GRD_GetVertexGlobalDefines(), kDefineTableCapacity);
  ResetTable(&GRD_GetPixelGlobalDefines(), kDefineTableCapacity);
  ReadDefineFile(kVertexDefineFileName, &GRD_GetVertexGlobalDefines(), &g_VertexStamp);
  ReadDefineFile(kPixelDefineFileName, &GRD_GetPixelGlobalDefines(), &g_PixelStamp);
  return 1;
}

// Each path answers 1, so the result does not tell whether the file was read.
s32 GRD_ShaderManager::ReadDefineFile(const char* name, GRD_GlobalDefineTable* table, u32* stamp) {
  char path[1024];
  if (!m_ShadersFolder || !m_ShadersFolder[0] || !GRD_JoinPath(path, sizeof path, m_ShadersFolder, name)) return 1;
  FileHandle file = FileOpenForRead(path);
  if (file == kInvalidFileHandle) return 1;
  // The seek answers the position with its 32-bit halves exchanged: a 300-byte file gives 300 in
  // the upper half, and the swap brings it back to 300. The failure value, all ones, is the same
  // either way round.
  const u64 swapped = FileSeek(file, 0, 0, FILE_SEEK_END);
  const u64 size = (swapped << 32) | (swapped >> 32);
  char* text = nullptr;
  u32 read = 0;
  if (swapped != ~0ull && size <= kMaxDefineFileSize && FileSeek(file, 0, 0, FILE_SEEK_BEGIN) != ~0ull) {
    text = static_cast<char*>(mem::AllocatorAlloc(u32(size) + 1, 1));
    // An empty file skips the read and goes on as an empty string, so its stamp is still updated.
    if (text && size && !FileRead(file, text, u32(size), &read)) {
      mem::AllocatorFree(text);
      text = nullptr;
    }
  }
  FileClose(file);
  if (!text) return 1;
  text[size] = 0;
  StripComments(text);
  // Taken after comments are stripped, so editing only a comment need not change the stamp. The
  // length is measured again because the text may have become shorter.
  if (stamp) *stamp = CRC32::Bytes(text, u32(std::strlen(text)));
  GRD_ParseDefineText(text, table);
  mem::AllocatorFree(text);
  return 1;
}

// ---- per-frame flushes ----

void GRD_ShaderManager::SetUpdatesAllowed(bool on) {
  if (on)
    m_Flags.fetch_or(kUpdatesAllowed, std::memory_order_relaxed);
  else
    m_Flags.fetch_and(~kUpdatesAllowed, std::memory_order_relaxed);
}

// While updates are off, data stays in the buffers, but a spill still writes to the files.
s32 GRD_ShaderManager::Update() {
  if (!AreUpdatesAllowed()) return 0;
  Flush();
  return 0;
}

void GRD_ShaderManager::Flush() {
  if (m_CacheBuffer.IsEmpty() && m_KeyListBuffer.IsEmpty()) return;
  if (!m_KeyListBuffer.IsEmpty()) {
    m_KeyList.Reopen(false);
    // The last argument is false here and true for the cache file, whose length word must grow
    // with each append.
    m_KeyListBuffer.AppendToFile(m_KeyList.GetHandle(), m_PlatformKind, false);
    m_KeyList.Close();
  }
  if (!m_CacheBuffer.IsEmpty()) {
    FileHandle file = GRD_OpenCacheFile(m_CacheFileName, true);
    m_CacheBuffer.AppendToFile(file, m_PlatformKind, true);
    if (file != kInvalidFileHandle) FileClose(file);
  }
  // File errors are not reported: the records are compiled again next run.
  m_CacheBuffer.Reset();
  m_KeyListBuffer.Reset();
}

void GRD_ShaderManager::FlushKeyList(bool deleteFirst) {
  // With no keys buffered the file is not touched, even when deleteFirst is set.
  if (m_KeyListBuffer.IsEmpty()) return;
  m_KeyList.Reopen(deleteFirst);
  m_KeyListBuffer.AppendToFile(m_KeyList.GetHandle(), m_PlatformKind, false);
  m_KeyList.Close();
  m_KeyListBuffer.Reset();
}

bool GRD_ShaderManager::CachePath(char* out, u32 size, const char* name) const {
  return m_CacheFolder && m_CacheFolder[0] && GRD_JoinPath(out, size, m_CacheFolder, name);
}

bool GRD_ShaderManager::AppendKey(const GRD_ShaderKey& key) { return m_KeyList.AppendKey(m_KeyListBuffer, key); }

// Writes the buffered records first and then the bytes passed along, which keeps them in the order
// they were added. The buffer is reset even when the file could not be opened.
void GRD_ShaderManager::SpillCacheBuffer(void* context, GRD_FileBuffer& buffer, const void* bytes, u32 count) {
  auto* manager = static_cast<GRD_ShaderManager*>(context);
  FileHandle file = GRD_OpenCacheFile(manager->m_CacheFileName, true);
  buffer.AppendToFile(file, manager->m_PlatformKind, true);
  if (count) GRD_FileBuffer::AppendBytesToFile(file, manager->m_PlatformKind, true, bytes, count);
  if (file != kInvalidFileHandle) FileClose(file);
  buffer.Reset();
}

void GRD_ShaderManager::SpillKeyListBuffer(void* context, GRD_FileBuffer& buffer, const void* bytes, u32 count) {
  auto* manager = static_cast<GRD_ShaderManager*>(context);
  manager->m_KeyList.Reopen(manager->m_RebuildKeyList);
  // Cleared after the first spill so that later ones append. If a rebuild spills three times, the
  // first replaces the old file and the other two extend it.
  manager->m_RebuildKeyList = false;
  buffer.AppendToFile(manager->m_KeyList.GetHandle(), manager->m_PlatformKind, false);
  if (count) GRD_FileBuffer::AppendBytesToFile(manager->m_KeyList.GetHandle(), manager->m_PlatformKind, false, bytes, count);
  manager->m_KeyList.Close();
  buffer.Reset();
}

bool GRD_ShaderManager::SetBufferCapacity(u32 capacity) {
  Flush();
  // If the cache buffer cannot be created, the key-list buffer keeps its old capacity.
  const bool ok = m_CacheBuffer.Create(capacity, true) && m_KeyListBuffer.Create(capacity, true);
  m_CacheBuffer.SetSpill(SpillCacheBuffer, this);
  m_KeyListBuffer.SetSpill(SpillKeyListBuffer, this);
  return ok;
}
