/*
 * Keeps one process-wide list of shader texts and turns its effects into database entries. A scan
 * empties the list, walks a folder recursively and adds each source file under a normalised name
 * with its comments stripped. Lookups are binary searches over that order, and include expansion
 * resolves names through them, so the list has to be filled before effects are parsed and must
 * stay unchanged while a text is expanded. Parsing takes a CRC of each expanded effect, then
 * either copies an earlier run's data or scans the text. No lock guards the list.
 */
#include "engine/grd/shaders/grd_shadersources.h"

#include <cstring>
#include <string>
#include <string_view>

#include "engine/base/containers/crc.h"
#include "engine/base/file/fileutil.h"
#include "engine/base/memory/allocator.h"
#include "engine/grd/grd_array.h"
#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/shaders/grd_shaderparse.h"
#include "keel/core/debugoutput.h"

namespace {

constinit GRD_ShaderSourceList g_Sources = {};
constexpr u32 kInitialCapacity = 64;

char* AllocText(u32 bytes) { return static_cast<char*>(mem::AllocatorAlloc(bytes, 1)); }

char NormalisedChar(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  return c == '/' ? '\\' : c;
}

// Compares a stored (normalised) name with a name of `length` characters normalised on the
// fly, as unsigned bytes: the list's order.
int CompareWithStored(const char* stored, const char* name, size_t length) {
  // A name that has run out counts as 0, so a prefix sorts first: stored "a.fx" against "a.fxh"
  // meets 0 and 'h' at index 4 and answers -1. Unsigned bytes give the same order as strcmp, which
  // GRD_AddShaderSource uses on this list.
  for (size_t i = 0;; ++i) {
    const u8 a = static_cast<u8>(stored[i]);
    const u8 b = i < length ? static_cast<u8>(NormalisedChar(name[i])) : 0;
    if (a != b) return a < b ? -1 : 1;
    if (a == 0) return 0;
  }
}

// First position of the list whose name is not below the name (binary search).
u32 LowerBound(const char* name, size_t length) {
  // Entries before low are below the name and entries from high on are not. The answer is count
  // when all are below, so callers must check it before reading an entry.
  u32 low = 0, high = g_Sources.count;
  while (low < high) {
    const u32 middle = low + (high - low) / 2;
    if (CompareWithStored(g_Sources.entries[middle].name, name, length) < 0)
      low = middle + 1;
    else
      high = middle;
  }
  return low;
}

// Among equal names the one added first is found. The pointer refers into the array, so adding or
// freeing sources invalidates it.
const GRD_ShaderSource* FindSource(const char* name, size_t length) {
  const u32 at = LowerBound(name, length);
  if (at < g_Sources.count && CompareWithStored(g_Sources.entries[at].name, name, length) == 0)
    return &g_Sources.entries[at];
  return nullptr;
}

// The first occurrence of `suffix` in the name is its very end.
bool EndsInFirst(std::string_view name, std::string_view suffix) {
  // "a.fxh" has ".fx" at 1, and 1 + 3 is not 5, so it is no ".fx" name; "a.fx.fx" fails because
  // its first match is not the last. Case counts: "A.FX" does not match.
  const size_t at = name.find(suffix);
  return at != std::string_view::npos && at + suffix.size() == name.size();
}

bool IsSourceName(std::string_view name) { return EndsInFirst(name, ".fx") || EndsInFirst(name, ".fxh"); }

// ---- the folder walk ----

}  // namespace

bool GRD_ReadShaderFile(const char* path, std::string* text) {
  text->clear();
  FileHandle file = FileOpenForRead(path);
  if (file == kInvalidFileHandle) return false;
  bool ok = true;
  char block[64 << 10];
  for (;;) {
    u32 read = 0;
    // A short read is the end of the file; a failure leaves an error code.
    if (!FileRead(file, block, sizeof block, &read) && FileGetLastError() != 0) {
      ok = false;
      break;
    }
    // Only a read of no bytes ends the loop; a short block is still appended and followed by
    // another read.
    if (read == 0) break;
    // Checked before appending, so the text never grows past the limit; a file of exactly that
    // size passes.
    if (text->size() + read > GRD_kMaxShaderFileSize) {
      ok = false;
      break;
    }
    text->append(block, read);
  }
  FileClose(file);
  if (!ok) text->clear();
  return ok;
}

namespace {

// Adds every source file of the folder and walks its sub-folders. The finder reports links
// as what they are, not what they point to, so a link to a folder is never entered.
void WalkFolder(const std::string& folder, const std::string& relative) {
  // Each level of the recursion has its own data and handle, so the outer enumeration can go on
  // after a sub-folder.
  FileFindData data{};
  FileHandle find = FileFindFirst((folder + "/*").c_str(), &data);
  if (find == kInvalidFileHandle) return;
  do {
    // Entering the folder itself or its parent would make the walk recurse without end.
    if (std::strcmp(data.name, ".") == 0 || std::strcmp(data.name, "..") == 0) continue;
    const std::string path = folder + "/" + data.name;
    if (data.attributes & FILE_ATTR_DIRECTORY) {
      // The relative part carries its own trailing separator: "blur.fx" in the sub-folder "post"
      // is listed as "post\blur.fx".
      WalkFolder(path, relative + data.name + "\\");
      continue;
    }
    if (!IsSourceName(data.name)) continue;
    std::string text;
    if (!GRD_ReadShaderFile(path.c_str(), &text))
      Keel::DebugPrintDefault("[Shaders]Cannot read the shader source %s: it is taken as empty\n", path.c_str());
    // A file that failed to read is still added, so an include of it expands to nothing instead of
    // the missing-file line.
    const std::string name = relative + data.name;
    if (!GRD_AddShaderSource(name.c_str(), text.data(), static_cast<u32>(text.size())))
      Keel::DebugPrintDefault("[Shaders]Cannot add the shader source %s\n", name.c_str());
  } while (FileFindNext(find, &data));
  FileFindClose(find);
}

// ---- include expansion ----

// Both passes of the expansion run this with the same decisions: the first counts (out is
// null), the second writes into a buffer of the counted size.
struct Expansion {
  char* out;
  u64 size;
  u64 work;   // source bytes scanned, counting every repetition
  u64 limit;
  bool overflow;
  const GRD_ShaderSource* open[GRD_kMaxIncludeDepth];  // the includes being expanded
  u32 depth;
};

void Emit(Expansion& x, const char* bytes, size_t count) {
  // The size advances in both passes: in the first it adds up the buffer size, in the second it is
  // the write position.
  if (x.out) std::memcpy(x.out + x.size, bytes, count);
  x.size += count;
}

bool IsOpen(const Expansion& x, const GRD_ShaderSource* source) {
  for (u32 i = 0; i < x.depth; ++i)
    if (x.open[i] == source) return true;
  return false;
}

void Expand(Expansion& x, const char* text) {
  const size_t length = std::strlen(text);
  // Charged for the whole text before it is scanned, at each repetition: a 1000-byte header
  // included three times costs 3000. This bounds the time as well as the output of nested repeated
  // includes.
  x.work += length;
  if (x.work > x.limit) {
    x.overflow = true;
    return;
  }
  const char* p = text;
  const char* end = text + length;
  for (;;) {
    const char* directive = std::strstr(p, "#include");
    const char* open = directive ? std::strchr(directive + 8, '"') : nullptr;
    const char* close = open ? std::strchr(open + 1, '"') : nullptr;
    // Without a complete quoted name behind it, the directive and the rest of the text are copied
    // unchanged.
    if (!close) {
      Emit(x, p, static_cast<size_t>(end - p));
      return;
    }
    Emit(x, p, static_cast<size_t>(directive - p));
    const std::string_view name(open + 1, static_cast<size_t>(close - open - 1));
    if (IsSourceName(name)) {
      const GRD_ShaderSource* source = FindSource(name.data(), name.size());
      // The outermost text is not in the open list, so an "a.fx" that includes itself is expanded
      // once more, and the include inside that copy becomes the missing-file line.
      if (!source || x.depth >= GRD_kMaxIncludeDepth || IsOpen(x, source)) {
        x.work += sizeof GRD_kMissingIncludeLine - 1;
        Emit(x, GRD_kMissingIncludeLine, sizeof GRD_kMissingIncludeLine - 1);
      } else {
        // Open only while its own text is expanded; the pop below lets a later sibling include the
        // same file again.
        x.open[x.depth++] = source;
        Expand(x, source->text);
        --x.depth;
        if (x.overflow) return;
      }
    }
    // The inserted text was already expanded by its own call, so the scan goes on behind the
    // closing quote.
    p = close + 1;
  }
}

}  // namespace

const GRD_ShaderSourceList& GRD_GetShaderSources() { return g_Sources; }

void GRD_FreeShaderSources() {
  for (u32 i = 0; i < g_Sources.count; ++i) {
    mem::AllocatorFree(g_Sources.entries[i].name);
    mem::AllocatorFree(g_Sources.entries[i].text);
  }
  if (g_Sources.entries) mem::AllocatorFree(g_Sources.entries);
  // Resets the capacity too, so the next add allocates afresh. Texts handed out by
  // GRD_FindShaderSource are gone from here on.
  g_Sources = {};
}

void GRD_ScanShaderSources(const char* folder) {
  GRD_FreeShaderSources();
  if (!GRD_GrowArray(g_Sources.entries, g_Sources.capacity, kInitialCapacity) || !folder || !folder[0]) return;
  std::string path(folder);
  if (path.back() == '\\' || path.back() == '/') path.pop_back();
  for (char& c : path)
    if (c == '\\') c = '/';
  WalkFolder(path, std::string());
}

bool GRD_AddShaderSource(const char* name, const char* text, u32 length) {
  if (!name || !name[0]) return false;
  if (g_Sources.count == g_Sources.capacity &&
      !GRD_GrowArray(g_Sources.entries, g_Sources.capacity, g_Sources.capacity ? 0 : kInitialCapacity))
    return false;
  const size_t nameLength = std::strlen(name);
  // Both lengths get one more byte for the terminator, which would wrap to 0 at the largest u32.
  if (nameLength >= 0xFFFFFFFFu || length == 0xFFFFFFFFu) return false;
  char* key = AllocText(static_cast<u32>(nameLength + 1));
  char* copy = AllocText(length + 1);
  if (!key || !copy) {
    if (key) mem::AllocatorFree(key);
    if (copy) mem::AllocatorFree(copy);
    return false;
  }
  GRD_NormaliseEffectName(name, key, static_cast<u32>(nameLength + 1));
  if (length) std::memcpy(copy, text, length);
  copy[length] = 0;
  // Needs the terminator set just above, and stops at the first zero byte, so anything behind an
  // embedded one is lost.
  StripComments(copy);
  // After the names not above it: an equal name goes last, as a stable sort would put it.
  u32 at = LowerBound(key, nameLength);
  while (at < g_Sources.count && std::strcmp(g_Sources.entries[at].name, key) == 0) ++at;
  // The capacity check above leaves room for one more entry. Only the pointer pairs move; the
  // names and texts keep their addresses.
  std::memmove(&g_Sources.entries[at + 1], &g_Sources.entries[at], (g_Sources.count - at) * sizeof(GRD_ShaderSource));
  g_Sources.entries[at] = {key, copy};
  ++g_Sources.count;
  return true;
}

// The text still belongs to the list; the caller must not free it.
const char* GRD_FindShaderSource(const char* name) {
  if (!name) return nullptr;
  const GRD_ShaderSource* source = FindSource(name, std::strlen(name));
  return source ? source->text : nullptr;
}

u32 StripComments(char* text) {
  if (!text) return 0;
  const char* read = text;
  // Writing in place works because the write position never passes the read position.
  char* write = text;
  while (*read) {
    if (read[0] == '/' && read[1] == '/') {
      read += 2;
      while (*read && *read != '\n' && *read != '\r') ++read;
    } else if (read[0] == '/' && read[1] == '*') {
      const char* close = std::strstr(read + 2, "*/");
      read = close ? close + 2 : read + 2;
    } else {
      *write++ = *read++;
    }
  }
  *write = 0;
  return static_cast<u32>(write - text);
}

bool GRD_NameEndsInFx(const char* name) { return name && EndsInFirst(name, ".fx"); }
bool GRD_NameEndsInFxh(const char* name) { return name && EndsInFirst(name, ".fxh"); }

char* GRD_PreprocessIncludes(const char* text, u32 limit) {
  if (!text) return nullptr;
  Expansion x = {};
  x.limit = limit;
  Expand(x, text);
  // Keeps the size plus terminator within a u32.
  if (x.overflow || x.size >= 0xFFFFFFFFu) return nullptr;
  char* out = AllocText(static_cast<u32>(x.size + 1));
  if (!out) return nullptr;
  const u64 counted = x.size;
  // Work, size and depth must start from zero again, or the second pass could decide differently
  // from the first and no longer match the counted size.
  x = {};
  x.out = out;
  x.limit = limit;
  Expand(x, text);
  out[counted] = 0;
  return out;
}

void GRD_ParseShaderSources(GRD_EffectDatabase* scan, const GRD_EffectDatabase* description, u32 expansionLimit) {
  if (!scan) return;
  for (u32 s = 0; s < g_Sources.count; ++s) {
    const GRD_ShaderSource& source = g_Sources.entries[s];
    // ".fxh" entries reach the database only through the effects that include them.
    if (!GRD_NameEndsInFx(source.name)) continue;
    // Taken before the append, when the count is the position the new entry will get.
    const u32 index = scan->count;
    GRD_EffectEntry* effect = GRD_AppendEffect(scan, source.name);
    if (!effect) {
      Keel::DebugPrintDefault("[Shaders]The effect %s cannot be added to the effect database (%u effects)\n",
                              source.name, scan->count);
      continue;
    }
    char* expanded = GRD_PreprocessIncludes(source.text, expansionLimit);
    if (!expanded) {
      Keel::DebugPrintDefault("[Shaders]The includes of %s expand past %u bytes: it is taken as empty\n", source.name,
                              expansionLimit);
      // Gets the CRC of zero bytes, as an effect with an empty expansion would.
      effect->sourceCrc = CRC32::Bytes("", 0);
      effect->parsed = 1;
      continue;
    }
    // Covers the expanded text, so a change in an included file forces a new parse, while an edit
    // inside a comment does not.
    effect->sourceCrc = CRC32::Bytes(expanded, static_cast<u32>(std::strlen(expanded)));
    // Matched by position, not searched by name: if a new "a.fx" sorts before "b.fx", "b.fx" moves
    // from 0 to 1, no longer meets its old entry and is parsed again.
    const GRD_EffectEntry* known =
        description && index < description->count ? &description->entries[index] : nullptr;
    if (known && known->name && std::strcmp(known->name, effect->name) == 0 && known->sourceCrc == effect->sourceCrc) {
      GRD_CopyParsedEffect(effect, *known);
    } else {
      GRD_ParseTechniques(expanded, effect);
      GRD_CollectDefines(expanded, effect);
      GRD_ParseBoolParams(effect, expanded);
      effect->parsed = 1;
    }
    mem::AllocatorFree(expanded);
  }
}
