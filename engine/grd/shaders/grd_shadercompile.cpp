/*
 * Turns a shader key into a shader object held in its technique's tables. GRD_CompileShader picks
 * the stage, the key's mask bits become a define list, D3DX compiles the effect's source with
 * includes read from the shaders folder, and the code becomes a device shader and, when a buffer
 * is passed, a cache record. A program that does not compile still yields an object, only without
 * a device shader. The technique's macros array is the scratch list that these steps fill and
 * extend, so two compilations of one technique must not overlap. The log level decides what is
 * printed and whether the atomic progress counters run.
 */
#include "engine/grd/shaders/grd_shadercompile.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "engine/base/file/fileutil.h"
#include "engine/base/memory/allocator.h"
#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/shaders/grd_shadercache.h"
#include "engine/grd/shaders/grd_shaderfiles.h"
#include "engine/grd/shaders/grd_shadermanager.h"
#include "engine/grd/shaders/grd_shaderobjects.h"
#include "engine/grd/shaders/grd_shadersources.h"
#include "keel/core/debugoutput.h"
#include "keel/string/str.h"
#include "platform/d3d9/d3dx9.h"

namespace {

// Level 0 keeps compile errors quiet, exactly 1 also runs the progress counters, and
// GRD_kShaderLogDetail or more prints a line for each compilation.
std::atomic<u32> g_ShaderLogLevel{0};

// The progress of the compilations at shader-log level 1: their count and the steady clock's
// nanoseconds at the start of the first (0 before one) and the end of the last.
std::atomic<u32> g_Compiled{0};
std::atomic<s64> g_FirstCompileStart{0};
std::atomic<s64> g_LastCompileEnd{0};

s64 SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A compilation at level 1: counted between its start and its end, the count on the console's
// status line.
class CompileProgress {
 public:
  CompileProgress() : m_Start(SteadyNanoseconds()) {}
  ~CompileProgress() {
    // The exchange succeeds only while the stored start is still 0, so later compilations leave
    // the first value alone until GRD_TakeShaderProgress resets it. The end time is overwritten by
    // each compilation.
    s64 none = 0;
    g_FirstCompileStart.compare_exchange_strong(none, m_Start);
    g_LastCompileEnd.store(SteadyNanoseconds());
    char status[64];
    // fetch_add returns the count before the addition, so the + 1 makes the first compilation show
    // as 1.
    std::snprintf(status, sizeof status, "shaders compiled: %u", g_Compiled.fetch_add(1) + 1);
    Keel::SetConsoleStatus(status);
  }
  CompileProgress(const CompileProgress&) = delete;
  CompileProgress& operator=(const CompileProgress&) = delete;

 private:
  s64 m_Start;
};

// With the value 1 a define satisfies both #if and #ifdef in the shader source.
constexpr const char* kMacroValue = "1";
// The compiler is always given the PC platform macros.
constexpr u32 kCompilePlatformKind = 1;

// Treats the two words as one 64-bit mask: position 37 reads bit 5 of the high word. Positions
// from 64 up give false, which also avoids an oversized shift.
bool MacroBit(u32 low, u32 high, u32 position) {
  if (position < 32) return (low >> position) & 1;
  if (position < 64) return (high >> (position - 32)) & 1;
  return false;
}

// The entry of the folder named like `name`: the exact name when it exists, else the first
// that differs only in ASCII case (sources name their includes in any case, as on a system
// whose file names ignore it; the folder keeps the case of its listing).
bool FindEntry(const std::string& folder, const std::string& name, std::string* found) {
  if (FileExists((folder + "/" + name).c_str(), nullptr)) {
    *found = name;
    return true;
  }
  FileFindData data{};
  FileHandle find = FileFindFirst((folder + "/*").c_str(), &data);
  if (find == kInvalidFileHandle) return false;
  bool matched = false;
  do {
    if (Keel::Str::CompareNoCase(data.name, name.c_str()) == 0) {
      *found = data.name;
      matched = true;
    }
  } while (!matched && FileFindNext(find, &data));
  FileFindClose(find);
  return matched;
}

// The include's file on disk below the shaders folder, its components matched without regard
// to case where needed; false when there is none.
bool ResolveInclude(const std::string& folder, const char* name, std::string* path) {
  std::string relative;
  if (!GRD_ShaderIncludePath(folder.c_str(), name, &relative)) return false;
  if (FileExists(relative.c_str(), nullptr)) {
    *path = relative;
    return true;
  }
  // The path starts with the folder at its original length, since only slashes were changed, so
  // the erase leaves just the include's part. With folder "shaders" and name "Lib\Common.fxh" that
  // is "/Lib/Common.fxh". The empty component before the first slash is skipped, then "Lib" is
  // matched in "shaders" and "Common.fxh" in the entry found there.
  relative.erase(0, folder.size());
  std::string resolved = folder;
  while (!resolved.empty() && resolved.back() == '/') resolved.pop_back();
  for (size_t start = 0; start < relative.size();) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    if (end > start) {
      std::string entry;
      if (!FindEntry(resolved, relative.substr(start, end - start), &entry)) return false;
      resolved += "/" + entry;
    }
    start = end + 1;
  }
  *path = resolved;
  return true;
}

// Serves the includes of a compilation from the shaders folder. Names are relative to that
// folder whatever the including file; an absolute name or one with a ".." component is
// refused, so an include never reads outside it.
class ShaderInclude final : public pd3d9::ID3DXInclude {
 public:
  explicit ShaderInclude(const char* folder) : m_Folder(folder ? folder : "") {}

  pd3d9::HRESULT Open(pd3d9::D3DXINCLUDE_TYPE, pd3d9::LPCSTR fileName, pd3d9::LPCVOID, pd3d9::LPCVOID* data,
                      pd3d9::UINT* bytes) override {
    std::string path;
    std::string text;
    if (!ResolveInclude(m_Folder, fileName, &path) || !GRD_ReadShaderFile(path.c_str(), &text)) return 1;
    // The extra byte holds a terminator that is not counted in the size reported to D3DX. It also
    // keeps the request above zero for an empty file. The block stays allocated until Close frees
    // it.
    char* block = static_cast<char*>(mem::AllocatorAlloc(u32(text.size()) + 1, 1));
    if (!block) return 1;
    std::memcpy(block, text.data(), text.size());
    block[text.size()] = 0;
    *data = block;
    *bytes = pd3d9::UINT(text.size());
    return 0;
  }
  pd3d9::HRESULT Close(pd3d9::LPCVOID data) override {
    if (data) mem::AllocatorFree(const_cast<void*>(data));
    return 0;
  }

 private:
  std::string m_Folder;
};

// Reports one compilation to the engine's log: effect, technique, stage, masks and the
// defines passed.
void LogCompilation(u32 effect, u32 technique, GRD_ShaderStage stage, u32 low, u32 high,
                    const GRD_ShaderMacro* macros) {
  const char* effectName = "?";
  const char* techniqueName = "?";
  const GRD_ShaderManager* manager = GRD_GetShaderManager();
  if (manager && manager->GetCache())
    manager->GetCache()->GetTechniqueInfo(effect, technique, &effectName, &techniqueName);
  std::string defines;
  // Needs the null name that GRD_BuildShaderMacros writes at the end of the list. The platform
  // macros are missing from this line, because GRD_CompileHLSL adds them later.
  for (const GRD_ShaderMacro* macro = macros; macro->name; ++macro) {
    defines += ' ';
    defines += macro->name;
  }
  Keel::DebugPrintDefault("[Shaders]Compiling %s %s %s masks %08X %08X:%s\n", effectName ? effectName : "?",
                          techniqueName ? techniqueName : "?", stage == GRD_ShaderStage::kPixel ? "pixel" : "vertex",
                          high, low, defines.c_str());
}

// Maps the key to the object; the object is dropped when the table refuses it.
template <class Shader>
Shader* MapNew(GRD_ShaderTable<Shader>& table, u32 low, u32 high, Shader* object) {
  if (!object) return nullptr;
  // On success the table holds the object and its destructor releases it, so the caller gets a
  // pointer it must not release. On refusal the only reference is dropped here and the caller gets
  // null.
  if (table.Insert(low, high, object) >= 0) return object;
  object->Release();
  return nullptr;
}

// The effect and technique entries of the key; null when the database has none.
const GRD_EffectEntry* EffectOf(const GRD_ShaderKey& key, const GRD_TechniqueEntry** technique) {
  *technique = nullptr;
  const GRD_EffectDatabase* database = GRD_GetEffectDatabase();
  if (!database || key.GetEffect() >= database->count) return nullptr;
  const GRD_EffectEntry* effect = &database->entries[key.GetEffect()];
  if (key.HasTechnique() && key.GetTechnique() < effect->techniqueCount)
    *technique = &effect->techniques[key.GetTechnique()];
  return effect;
}

// Steps 2 to 6 of a compilation: macros, log, an object of the stage and, when the program
// compiles and the device takes it, its device shader and a cache record.
template <class Shader>
Shader* CompileInto(GRD_TechniqueShaders* shaders, const GRD_ShaderKey& key, GRD_ShaderStage stage, u32 maskLow,
                    u32 maskHigh, GRD_FileBuffer* cacheBuffer) {
  const GRD_TechniqueEntry* technique = nullptr;
  const GRD_EffectEntry* effect = EffectOf(key, &technique);
  const bool pixel = stage == GRD_ShaderStage::kPixel;
  const bool listed = GRD_BuildShaderMacros(maskLow, maskHigh, effect, shaders->macros,
                                            pixel ? GRD_GetPixelGlobalDefines() : GRD_GetVertexGlobalDefines());
  const u32 level = GRD_GetShaderLogLevel();
  const bool log = level >= GRD_kShaderLogDetail;
  if (log) LogCompilation(key.GetEffect(), key.GetTechnique(), stage, maskLow, maskHigh, shaders->macros);
  // Built only at level 1. As a local it is destroyed on each return below, so compilations that
  // fail or stop early are counted too.
  std::optional<CompileProgress> progress;
  if (level == 1) progress.emplace();
  Shader* object = new Shader;
  if (!object) return nullptr;
  // The list was emptied when it overflowed, so compiling now would produce a program without its
  // defines. The bare object is returned instead and mapped by the caller.
  if (!listed) {
    Keel::DebugPrintDefault("[Shaders]Effect %s technique %u: the key selects more than %u defines; not compiled\n",
                            effect && effect->name ? effect->name : "?", key.GetTechnique(), GRD_kMaxKeyMacros);
    return object;
  }
  if (!effect || !technique) return object;
  pd3d9::ID3DXBuffer* code =
      GRD_CompileHLSL(effect->name, stage, shaders->macros, pixel ? technique->pixelEntry : technique->vertexEntry);
  if (!code) {
    if (level != 0) Keel::DebugPrintDefault("[Shaders]Compilation failed: %s %s\n", effect->name, technique->name);
    return object;
  }
  // The record only borrows the bytes of the D3DX buffer, so it must not go to GRD_FreeRecordCode,
  // and the buffer may be released only after WriteRecord has copied from it. The code CRC stays 0
  // here because WriteRecord computes it. Code that the device refuses is not recorded.
  if (object->CreateFromCode(code) && cacheBuffer) {
    GRD_ShaderRecord record = {};
    record.key = key;
    record.sourceCrc = effect->sourceCrc;
    record.length = s32(code->GetBufferSize());
    record.code = static_cast<u8*>(code->GetBufferPointer());
    const GRD_ShaderManager* manager = GRD_GetShaderManager();
    GRD_ShaderCache::WriteRecord(*cacheBuffer, manager ? manager->GetPlatformKind() : 0, &record);
  }
  code->Release();
  return object;
}

}  // namespace

void GRD_SetShaderLogLevel(u32 level) { g_ShaderLogLevel.store(level, std::memory_order_relaxed); }
u32 GRD_GetShaderLogLevel() { return g_ShaderLogLevel.load(std::memory_order_relaxed); }

// Reads and resets the counters, so the next call covers only later compilations. A first start of
// 2,000,000,000 ns and a last end of 3,500,000,000 ns give 1.5 seconds. The time is 0 when nothing
// was compiled, and `seconds` may be null.
u32 GRD_TakeShaderProgress(double* seconds) {
  Keel::EndConsoleStatus();
  const u32 count = g_Compiled.exchange(0);
  const s64 first = g_FirstCompileStart.exchange(0);
  const s64 last = g_LastCompileEnd.exchange(0);
  if (seconds) *seconds = count && last > first ? static_cast<double>(last - first) * 1e-9 : 0.0;
  return count;
}

// Backslashes are converted first so that the checks see one separator. Folder "shaders" and name
// "lib\a.fxh" give "shaders/lib/a.fxh". A leading slash or a colon as second character is refused,
// as is a component equal to "..", while a name such as "a..b" passes. On failure the path is left
// empty.
bool GRD_ShaderIncludePath(const char* folder, const char* name, std::string* path) {
  path->clear();
  if (!folder || !folder[0] || !name || !name[0]) return false;
  std::string relative(name);
  for (char& c : relative)
    if (c == '\\') c = '/';
  if (relative[0] == '/' || (relative.size() > 1 && relative[1] == ':')) return false;
  for (size_t start = 0; start <= relative.size();) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    if (relative.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  *path = folder;
  if (path->back() != '/' && path->back() != '\\') *path += '/';
  *path += relative;
  for (char& c : *path)
    if (c == '\\') c = '/';
  return true;
}

// Bit i of the mask selects the effect's define i, so the order of the effect's defines must match
// the key's bits: a low mask of 0x5 selects defines 0 and 2. A define whose state is not 0 is left
// out but still occupies its bit. A global define is added when its mask shares at least one bit
// with the key's. An empty mask gives an empty list, and so does an overflow, which returns false.
bool GRD_BuildShaderMacros(u32 maskLow, u32 maskHigh, const GRD_EffectEntry* effect, GRD_ShaderMacro* macros,
                           const GRD_GlobalDefineTable& globals) {
  u32 count = 0;
  macros[0] = {};
  if ((maskLow | maskHigh) == 0) return true;
  auto add = [&](const char* name) {
    // For two platform macros and the end entry to fit later into the 64 slots, this limit may be
    // at most 61.
    if (count >= GRD_kMaxKeyMacros) return false;
    macros[count++] = {name, kMacroValue};
    return true;
  };
  bool fits = true;
  for (u32 i = 0; effect && fits && i < effect->defineCount; ++i) {
    const GRD_EffectDefine& define = effect->defines[i];
    if (define.state == 0 && define.name && MacroBit(maskLow, maskHigh, i)) fits = add(define.name);
  }
  for (u32 i = 0; fits && i < globals.count; ++i) {
    const GRD_DefineMask& mask = globals.entries[i].mask;
    if ((mask.low & maskLow) | (mask.high & maskHigh)) fits = add(globals.entries[i].name);
  }
  macros[fits ? count : 0] = {};
  return fits;
}

// Appends in place at the first null name, so the list must be built afresh for each compilation
// or the macros would be added twice. Kind 3 adds nothing, kinds 1 and 5 add two macros, others
// one. With 61 of 64 slots used, two macros and the end entry just fit; with 62 it returns false
// and leaves the list unchanged.
bool GRD_AddPlatformMacros(GRD_ShaderMacro* macros, u32 capacity, u32 kind) {
  if (kind == 3) return true;
  u32 end = 0;
  while (end < capacity && macros[end].name) ++end;
  const u32 adding = kind == 1 || kind == 5 ? 2 : 1;
  if (end + adding + 1 > capacity) return false;
  macros[end++] = {"GRD_DX9", kMacroValue};
  if (adding == 2) macros[end++] = {"_PC_", kMacroValue};
  macros[end] = {};
  return true;
}

// Extends the caller's macro list and returns a code buffer that the caller must release, or null
// when the source is missing or empty, the macros do not fit or the compiler fails.
pd3d9::ID3DXBuffer* GRD_CompileHLSL(const char* effectName, GRD_ShaderStage stage, GRD_ShaderMacro* macros,
                                    const char* entry) {
  const char* source = GRD_FindShaderSource(effectName);
  if (!source || !source[0]) return nullptr;
  const GRD_ShaderManager* manager = GRD_GetShaderManager();
  // Without a manager the folder is empty, and GRD_ShaderIncludePath then refuses each include.
  ShaderInclude include(manager ? manager->GetShadersFolder() : nullptr);
  if (!GRD_AddPlatformMacros(macros, GRD_kShaderMacroCount, kCompilePlatformKind)) return nullptr;
  pd3d9::D3DXMACRO defines[GRD_kShaderMacroCount];
  for (u32 i = 0; i < GRD_kShaderMacroCount; ++i) defines[i] = {macros[i].name, macros[i].value};
  pd3d9::ID3DXBuffer* code = nullptr;
  pd3d9::ID3DXBuffer* errors = nullptr;
  const pd3d9::HRESULT result = pd3d9::D3DXCompileShader(
      source, pd3d9::UINT(std::strlen(source)), defines, &include, entry,
      stage == GRD_ShaderStage::kPixel ? "ps_3_0" : "vs_3_0", GRD_kShaderCompileFlags, &code, &errors, nullptr);
  // D3DX can also fill this buffer with warnings when it succeeds, so it is released whatever the
  // result but printed only on failure.
  if (errors) {
    if (result < 0 && GRD_GetShaderLogLevel() != 0)
      Keel::DebugPrintDefault("[Shaders]%s\n", static_cast<const char*>(errors->GetBufferPointer()));
    errors->Release();
  }
  if (result < 0) {
    if (code) code->Release();
    return nullptr;
  }
  return code;
}

GRD_ShaderObject* GRD_CompileShader(GRD_TechniqueShaders* shaders, const GRD_ShaderKey& key,
                                    GRD_FileBuffer* cacheBuffer) {
  if (!shaders) return nullptr;
  if (!key.IsPixelStage()) {
    // The vertex table is not searched here, so each call with a vertex key compiles again.
    const u64 mask = key.GetDefineMask();
    GRD_VertexShader* object =
        CompileInto<GRD_VertexShader>(shaders, key, GRD_ShaderStage::kVertex, u32(mask), u32(mask >> 32), cacheBuffer);
    return MapNew(shaders->vertexTable, key.words[0], key.words[1], object);
  }
  // Rebuilds the key for the pixel stage, keeping only bits 0-19 of word 3, the part the pixel
  // table compares: 0x00312345 becomes 0x12345.
  const u64 vertexMask = key.GetDefineMask();
  GRD_ShaderKey pixelKey;
  pixelKey.Set(key.GetEffect(), key.GetTechnique(), u32(vertexMask), u32(vertexMask >> 32), key.words[2],
               key.words[3] & 0xFFFFF, 0);
  pixelKey.words[0] |= GRD_ShaderKey::kStageBit;
  // Keys that differ only in their vertex defines share one pixel program, so it may already be
  // there. An object left by a failed compilation is found too, which avoids compiling it again.
  const s32 found = shaders->pixelTable.Find(pixelKey.words[2], pixelKey.words[3]);
  if (found >= 0) return shaders->pixelTable.GetObject(u32(found));
  GRD_PixelShader* object = CompileInto<GRD_PixelShader>(shaders, pixelKey, GRD_ShaderStage::kPixel, pixelKey.words[2],
                                                         pixelKey.words[3], cacheBuffer);
  return MapNew(shaders->pixelTable, pixelKey.words[2], pixelKey.words[3], object);
}
