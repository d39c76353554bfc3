/*
 * Brings up the effect database at start-up from the description file of an earlier run and a scan
 * of the shader sources. GRD_LoadEffects loads the file, merges the scan into it, writes the file
 * back when something changed and hands the result to the shader cache. Shader keys refer to
 * effects, techniques and defines by position, so an entry missing from the sources stays in its
 * list and ages, until an add to a full list replaces the oldest. One template merges the three
 * kinds of list. DescriptionWriter and ReadEffect must agree on the file's layout.
 */
#include "engine/grd/shaders/grd_effectload.h"

#include <cstring>
#include <string>
#include <utility>

#include "engine/base/file/fileutil.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/str/strutil.h"
#include "engine/grd/grd_array.h"
#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/shaders/grd_shadercache.h"
#include "engine/grd/shaders/grd_shaderfiles.h"
#include "engine/grd/shaders/grd_shadermanager.h"
#include "engine/grd/shaders/grd_shaderparse.h"
#include "engine/grd/shaders/grd_shadersources.h"
#include "keel/core/debugoutput.h"

namespace {

// Smallest stored sizes, to refuse counts the remaining bytes cannot hold before reading.
constexpr u32 kMinEffectBytes = 4 + 1 + 4 + 2 + 1 + 4 + 4 + 4;
constexpr u32 kMinTechniqueBytes = 4 + 4 + 4 + 1 + 1;
constexpr u32 kMinDefineBytes = 4 + 1;
constexpr u32 kMinBoolParamBytes = 4 + 1 + 1 + 4;

bool SameText(const char* a, const char* b) {
  // Two nulls match, but null and an empty text differ: for a pixel entry the two mean different
  // things.
  if (!a || !b) return a == b;
  return std::strcmp(a, b) == 0;
}

// The first of `count` names (the first limit + 1 with a limit) equal to the name.
template <class NameAt>
s32 FindName(u32 count, NameAt nameAt, const char* name, s32 limit) {
  if (!name) return -1;
  // The limit is the last index looked at: 9 searches the first 10 names. A negative limit
  // searches the whole list.
  if (limit >= 0 && u32(limit) + 1 < count) count = u32(limit) + 1;
  for (u32 i = 0; i < count; ++i)
    if (SameText(nameAt(i), name)) return s32(i);
  return -1;
}

// ---- copies of entries ----

bool CopyTechnique(GRD_TechniqueEntry* to, const GRD_TechniqueEntry& from) {
  // The plain copy takes over the words and the age. Its three text pointers are replaced at once,
  // so the two entries never own the same string, and the target is written only on success.
  GRD_TechniqueEntry copy = from;
  copy.name = StrDup(from.name);
  copy.vertexEntry = StrDup(from.vertexEntry);
  copy.pixelEntry = StrDup(from.pixelEntry);
  if ((from.name && !copy.name) || (from.vertexEntry && !copy.vertexEntry) || (from.pixelEntry && !copy.pixelEntry)) {
    FreeAndClear(&copy.name);
    FreeAndClear(&copy.vertexEntry);
    FreeAndClear(&copy.pixelEntry);
    return false;
  }
  *to = copy;
  return true;
}

void FreeTechnique(GRD_TechniqueEntry* technique) {
  FreeAndClear(&technique->name);
  FreeAndClear(&technique->vertexEntry);
  FreeAndClear(&technique->pixelEntry);
}

bool CopyBoolParams(GRD_EffectEntry* to, const GRD_EffectEntry& from) {
  // The target's array is reused when it is large enough. Parameters hold no pointers, so their
  // bytes can be copied whole.
  if (from.boolParamCount > to->boolParamCapacity &&
      !GRD_GrowArray(to->boolParams, to->boolParamCapacity, from.boolParamCount))
    return false;
  if (from.boolParamCount) std::memcpy(to->boolParams, from.boolParams, from.boolParamCount * sizeof(GRD_BoolParam));
  to->boolParamCount = from.boolParamCount;
  to->boolParamFilled = s32(from.boolParamCount);
  return true;
}

// A whole copy of an effect (techniques with their words and ages, defines, bool parameters,
// CRC, mask, flags and age) in a one-entry database; false when memory runs out.
bool CopyEffect(GRD_EffectDatabase* single, const GRD_EffectEntry& from) {
  GRD_EffectEntry* copy = GRD_AppendEffect(single, from.name);
  if (!copy) return false;
  for (u32 i = 0; i < from.techniqueCount; ++i) {
    if (copy->techniqueCount == copy->techniqueCapacity && !GRD_GrowArray(copy->techniques, copy->techniqueCapacity))
      return false;
    // Counted only after the copy succeeded, so that freeing a partial effect touches complete
    // techniques alone.
    if (!CopyTechnique(&copy->techniques[copy->techniqueCount], from.techniques[i])) return false;
    ++copy->techniqueCount;
  }
  for (u32 i = 0; i < from.defineCount; ++i)
    if (!GRD_AppendEffectDefine(copy, from.defines[i].name, from.defines[i].state)) return false;
  if (!CopyBoolParams(copy, from)) return false;
  copy->sourceCrc = from.sourceCrc;
  copy->parsed = from.parsed;
  copy->boolRegisterMask = from.boolRegisterMask;
  copy->age = from.age;
  return true;
}

// Where an add puts a copy: -1 to append, else the index of the entry it replaces (the first
// of highest age among the first n).
template <class AgeAt>
s32 AddPosition(u32 count, s32 limit, u32 threshold, AgeAt ageAt) {
  // Only positions 0 to limit are weighed. With a threshold of 63 and no limit, a list of 63 is
  // appended to and one of 64 has an entry replaced; with limit 40, n is at most 41 and the entry
  // is appended however long the list is.
  u32 n = count;
  if (limit >= 0 && u32(limit) + 1 < n) n = u32(limit) + 1;
  if (count == 0 || n <= threshold) return -1;
  u32 oldest = 0;
  // The strict comparison keeps the first among equals: ages 0, 3, 3 give index 1. When no entry
  // has aged, the first one is replaced.
  for (u32 i = 1; i < n; ++i)
    if (ageAt(i) > ageAt(oldest)) oldest = i;
  return s32(oldest);
}

// ---- the three kinds of list ----

u8 StepEffectAge(u8 age) { return age + 1u >= 255 ? 254 : u8(age + 1); }
// Effect and technique ages stop at 254 and define states at 63: 62 steps to 63, and 63 stays.
// Wrapping round to 0 would make a vanished entry look present again.
u8 StepDefineAge(u8 state) { return state + 1u >= 64 ? 63 : u8(state + 1); }

// What MergeLists needs to know about a list of effects. The three kinds offer the same set of
// names, so the template needs no special case for any of them.
struct EffectKind {
  using Old = GRD_EffectDatabase;
  using New = GRD_EffectDatabase;
  using Entry = GRD_EffectEntry;
  static u32 Count(const Old& list) { return list.count; }
  static Entry& At(Old& list, u32 i) { return list.entries[i]; }
  static const Entry& At(const New& list, u32 i) { return list.entries[i]; }
  static const char* Name(const Entry& entry) { return entry.name; }
  static u8& Age(Entry& entry) { return entry.age; }
  static u8 Step(u8 age) { return StepEffectAge(age); }
  // Nothing is taken from a matching effect here; GRD_EffectDescription::Merge compares the CRCs
  // afterwards and updates the contents.
  static bool Take(Entry&, const Entry&) { return false; }
  static s32 Find(const Old& list, const char* name, s32 limit) { return GRD_FindEffect(list, name, limit); }
  static bool Add(Old* list, const Entry& entry, s32 limit) { return GRD_AddEffect(list, entry, limit); }
  // A plain swap moves the owned pointers along with their entries; nothing is copied or freed.
  static void Swap(Old& list, u32 a, u32 b) { std::swap(list.entries[a], list.entries[b]); }
};

// The techniques of one effect. Unlike the other kinds, a match also updates the stored entry
// through Take.
struct TechniqueKind {
  using Old = GRD_EffectEntry;
  using New = GRD_EffectEntry;
  using Entry = GRD_TechniqueEntry;
  static u32 Count(const Old& list) { return list.techniqueCount; }
  static Entry& At(Old& list, u32 i) { return list.techniques[i]; }
  static const Entry& At(const New& list, u32 i) { return list.techniques[i]; }
  static const char* Name(const Entry& entry) { return entry.name; }
  static u8& Age(Entry& entry) { return entry.age; }
  static u8 Step(u8 age) { return StepEffectAge(age); }
  // The entry functions and the four words come from the new entry when any of them differs.
  static bool Take(Entry& to, const Entry& from) {
    if (SameText(to.vertexEntry, from.vertexEntry) && SameText(to.pixelEntry, from.pixelEntry) &&
        to.textureSignMask == from.textureSignMask && to.registerCount == from.registerCount &&
        to.words[0] == from.words[0] && to.words[1] == from.words[1])
      return false;
    // Both copies are made before anything is freed, so when memory runs out the old entry
    // functions stay whole and no change is reported.
    char* vertexEntry = StrDup(from.vertexEntry);
    char* pixelEntry = StrDup(from.pixelEntry);
    if ((from.vertexEntry && !vertexEntry) || (from.pixelEntry && !pixelEntry)) {
      FreeAndClear(&vertexEntry);
      FreeAndClear(&pixelEntry);
      return false;
    }
    FreeAndClear(&to.vertexEntry);
    FreeAndClear(&to.pixelEntry);
    to.vertexEntry = vertexEntry;
    to.pixelEntry = pixelEntry;
    to.textureSignMask = from.textureSignMask;
    to.registerCount = from.registerCount;
    to.words[0] = from.words[0];
    to.words[1] = from.words[1];
    return true;
  }
  static s32 Find(const Old& list, const char* name, s32 limit) { return GRD_FindTechnique(list, name, limit); }
  static bool Add(Old* list, const Entry& entry, s32 limit) { return GRD_AddTechnique(list, entry, limit); }
  static void Swap(Old& list, u32 a, u32 b) { std::swap(list.techniques[a], list.techniques[b]); }
};

// The defines of one effect, whose state serves as the age: 0 is active, and the first step to 1
// already makes lookups skip the define while its position stays taken.
struct DefineKind {
  using Old = GRD_EffectEntry;
  using New = GRD_EffectEntry;
  using Entry = GRD_EffectDefine;
  static u32 Count(const Old& list) { return list.defineCount; }
  static Entry& At(Old& list, u32 i) { return list.defines[i]; }
  static const Entry& At(const New& list, u32 i) { return list.defines[i]; }
  static const char* Name(const Entry& entry) { return entry.name; }
  static u8& Age(Entry& entry) { return entry.state; }
  static u8 Step(u8 state) { return StepDefineAge(state); }
  static bool Take(Entry&, const Entry&) { return false; }
  static s32 Find(const Old& list, const char* name, s32 limit) { return GRD_FindDefine(list, name, limit); }
  // A define the source uses is active where its new position gives it a key bit, whatever
  // its position in the scan's list.
  static bool Add(Old* list, const Entry& entry, s32 limit) {
    if (!GRD_AddDefine(list, entry, limit)) return false;
    // The define may have been appended or put in the place of an old one, so its position is
    // looked up by name.
    const s32 at = GRD_FindDefine(*list, entry.name, GRD_kNoMergeLimit);
    if (at >= 0) list->defines[at].state = u32(at) < GRD_kActiveDefineLimit ? 0 : 1;
    return true;
  }
  static void Swap(Old& list, u32 a, u32 b) { std::swap(list.defines[a], list.defines[b]); }
};

template <class Kind>
bool SetAge(typename Kind::Entry& entry, u8 age) {
  if (Kind::Age(entry) == age) return false;
  Kind::Age(entry) = age;
  return true;
}

// An age that has reached its top stays the same and so reports no change.
template <class Kind>
bool StepAge(typename Kind::Entry& entry) {
  return SetAge<Kind>(entry, Kind::Step(Kind::Age(entry)));
}

// The merge the three kinds share (see GRD_MergeEffects).
template <class Kind>
s32 MergeLists(typename Kind::Old* old, const typename Kind::New& scan, s32 limit, bool reorder) {
  bool changed = false;
  const u32 newCount = Kind::Count(scan);
  // When the new list is longer, its unknown names are added first, so that the walk below finds
  // them in the old list. Otherwise they are added as the walk meets them.
  if (Kind::Count(*old) < newCount) {
    for (u32 j = 0; j < newCount; ++j) {
      const typename Kind::Entry& entry = Kind::At(scan, j);
      if (Kind::Find(*old, Kind::Name(entry), GRD_kNoMergeLimit) < 0 && Kind::Add(old, entry, limit)) changed = true;
    }
  }
  // Walks both lists by position until both are used up. With old A, B, C, new C, A and reorder, C
  // is swapped to the front (C, B, A), then A to second place (C, A, B), and B, past the new
  // list's end, ages by one. Without reorder the old order stays A, B, C, and again only B ages.
  for (u32 i = 0;;) {
    const u32 oldCount = Kind::Count(*old);
    if (i >= oldCount && i >= newCount) break;
    s32 remembered = -1;
    if (i < oldCount && i < newCount) {
      const typename Kind::Entry& next = Kind::At(scan, i);
      typename Kind::Entry& entry = Kind::At(*old, i);
      if (!SameText(Kind::Name(entry), Kind::Name(next))) {
        // Where the new entry's name already sits in the old list, or -1 when it is unknown there.
        remembered = Kind::Find(*old, Kind::Name(next), GRD_kNoMergeLimit);
        // An entry that a reorder moves further on is looked at there, so that one merge
        // ages it once.
        if (!reorder || remembered <= s32(i)) {
          // Sitting at another position is not absence: the entry ages only when the new list,
          // searched up to the limit, lacks its name.
          const s32 found = Kind::Find(scan, Kind::Name(entry), limit);
          if (found < 0) {
            changed |= StepAge<Kind>(entry);
          } else {
            changed |= Kind::Take(entry, Kind::At(scan, u32(found)));
            changed |= SetAge<Kind>(entry, 0);
          }
        }
        // The entry may move below: it is not used again.
        if (remembered < 0 && Kind::Add(old, next, limit)) changed = true;
      } else {
        changed |= SetAge<Kind>(entry, 0);
        changed |= Kind::Take(entry, next);
      }
    } else if (i < newCount) {
      const typename Kind::Entry& next = Kind::At(scan, i);
      remembered = Kind::Find(*old, Kind::Name(next), GRD_kNoMergeLimit);
      if (remembered >= 0)
        Kind::Take(Kind::At(*old, u32(remembered)), next);
      else
        Kind::Add(old, next, limit);
      changed = true;
    } else {
      // Entries past the end of the new list report a change whether or not their age moved.
      typename Kind::Entry& entry = Kind::At(*old, i);
      const s32 found = Kind::Find(scan, Kind::Name(entry), limit);
      if (found < 0) {
        StepAge<Kind>(entry);
      } else {
        // Present in the new list, only further on: present all the same.
        Kind::Take(entry, Kind::At(scan, u32(found)));
        SetAge<Kind>(entry, 0);
      }
      changed = true;
    }
    // The new list's entry is brought to this position and looked at again (it now matches).
    // An entry found only beyond the old list's end has no position to swap with.
    if (reorder && remembered >= 0 && u32(remembered) != i && i < Kind::Count(*old)) {
      // The new list's name comes to position i and the old entry goes to where that name was. i
      // is not advanced, so the next round takes the branch for equal names.
      Kind::Swap(*old, i, u32(remembered));
      changed = true;
      continue;
    }
    ++i;
  }
  return changed ? 1 : 0;
}

// ---- reading ----

// A stored text (u32 length and bytes) as a new heap string; false when the bytes do not
// hold it or memory runs out.
bool ReadText(GRD_FileReader& reader, char** out) {
  *out = nullptr;
  // The length is checked before the string is allocated, so a damaged length cannot ask for more
  // than the file holds. A zero byte inside the stored text ends it early.
  u32 length = 0;
  if (!reader.ReadU32(&length) || length > reader.GetRemaining()) return false;
  std::string text(length, '\0');
  if (!reader.Read(text.data(), length)) return false;
  *out = StrDup(text.c_str());
  return *out != nullptr;
}

bool ReadU8(GRD_FileReader& reader, u8* value) { return reader.Read(value, 1); }

// True when `count` items of at least `size` bytes each may follow.
bool CountFits(const GRD_FileReader& reader, u32 count, u32 size) {
  // Multiplied in 64 bits: 0x80000000 items of 10 bytes would wrap to 0 in 32 bits and pass.
  return u64(count) * size <= reader.GetRemaining();
}

bool ReadTechnique(GRD_FileReader& reader, GRD_TechniqueEntry* technique) {
  *technique = {};
  u8 wordCount = 0;
  bool ok = ReadText(reader, &technique->name) && ReadText(reader, &technique->vertexEntry) &&
            ReadText(reader, &technique->pixelEntry) && ReadU8(reader, &wordCount);
  u16 words[GRD_EffectDescription::kTechniqueWords] = {};
  // The word count comes from the file. Extra words are read and dropped so that the age behind
  // them is still found, and absent ones stay 0.
  for (u32 w = 0; ok && w < wordCount; ++w) {
    u16 value = 0;
    ok = reader.ReadU16(&value);
    if (w < GRD_EffectDescription::kTechniqueWords) words[w] = value;
  }
  ok = ok && ReadU8(reader, &technique->age);
  if (!ok) {
    // Frees the texts read so far and leaves null pointers, so the caller must not count this
    // technique.
    FreeTechnique(technique);
    return false;
  }
  technique->textureSignMask = words[0];
  technique->registerCount = words[1];
  technique->words[0] = words[2];
  technique->words[1] = words[3];
  return true;
}

// ---- writing ----

// Counts the bytes of the file, or appends them to a buffer.
struct DescriptionWriter {
  GRD_FileBuffer* buffer;
  u64 size;
  bool ok;

  void Bytes(const void* bytes, u32 count) {
    // Kept in 64 bits so that a very large database fails the size check in Build instead of
    // wrapping to a small number.
    size += count;
    if (buffer && ok) ok = buffer->Append(bytes, count);
  }
  void U8(u8 value) { Bytes(&value, 1); }
  void U16(u16 value) {
    // Split by hand, low byte first, so that the file does not depend on the machine's byte order.
    const u8 bytes[2] = {u8(value), u8(value >> 8)};
    Bytes(bytes, 2);
  }
  void U32(u32 value) {
    const u8 bytes[4] = {u8(value), u8(value >> 8), u8(value >> 16), u8(value >> 24)};
    Bytes(bytes, 4);
  }
  void Text(const char* text) {
    // Stored as a length and the bytes without a terminator; a null text is written like an empty
    // one.
    const u32 length = text ? u32(std::strlen(text)) : 0;
    U32(length);
    Bytes(text, length);
  }

  // Read and ReadEffect take the fields in exactly this order, so a change here needs the same
  // change there and a new kVersion. The technique and parameter counts stand together before the
  // techniques, the define count follows the techniques, and the parameters come last.
  void Database(const GRD_EffectDatabase& database) {
    U32(GRD_EffectDescription::kVersion);
    U32(GRD_GetVertexDefineStamp());
    U32(GRD_GetPixelDefineStamp());
    U32(database.count);
    for (u32 e = 0; e < database.count; ++e) {
      const GRD_EffectEntry& effect = database.entries[e];
      Text(effect.name);
      U32(effect.sourceCrc);
      U16(effect.boolRegisterMask);
      U8(effect.age);
      U32(effect.techniqueCount);
      U32(effect.boolParamCount);
      for (u32 t = 0; t < effect.techniqueCount; ++t) {
        const GRD_TechniqueEntry& technique = effect.techniques[t];
        Text(technique.name);
        Text(technique.vertexEntry);
        Text(technique.pixelEntry);
        U8(GRD_EffectDescription::kTechniqueWords);
        U16(technique.textureSignMask);
        U16(technique.registerCount);
        U16(technique.words[0]);
        U16(technique.words[1]);
        U8(technique.age);
      }
      U32(effect.defineCount);
      for (u32 d = 0; d < effect.defineCount; ++d) {
        Text(effect.defines[d].name);
        U8(effect.defines[d].state);
      }
      for (u32 b = 0; b < effect.boolParamCount; ++b) {
        const GRD_BoolParam& param = effect.boolParams[b];
        Text(std::string(param.name, strnlen(param.name, sizeof param.name)).c_str());
        U8(param.reg);
        U8(param.regCount);
        U32(param.sourceOffset);
      }
    }
  }
};

}  // namespace

// ---- finds, adds and merges ----

s32 GRD_FindEffect(const GRD_EffectDatabase& list, const char* name, s32 limit) {
  // Names are compared exactly as stored, so the caller must pass one that is already normalised.
  return FindName(list.count, [&](u32 i) { return list.entries[i].name; }, name, limit);
}

s32 GRD_FindTechnique(const GRD_EffectEntry& list, const char* name, s32 limit) {
  return FindName(list.techniqueCount, [&](u32 i) { return list.techniques[i].name; }, name, limit);
}

s32 GRD_FindDefine(const GRD_EffectEntry& list, const char* name, s32 limit) {
  return FindName(list.defineCount, [&](u32 i) { return list.defines[i].name; }, name, limit);
}

bool GRD_AddEffect(GRD_EffectDatabase* list, const GRD_EffectEntry& entry, s32 limit) {
  GRD_EffectDatabase single = {};
  // The copy is finished before the list is touched, so running out of memory here leaves the list
  // as it was.
  if (!CopyEffect(&single, entry)) {
    GRD_FreeEffectDatabase(&single);
    return false;
  }
  // Without a limit, a list of 254 is still appended to and a list of 255 has its oldest entry
  // replaced, which keeps it within kMaxEffects.
  const s32 at = AddPosition(list->count, limit, GRD_EffectDatabase::kMaxEffects - 1,
                             [&](u32 i) { return list->entries[i].age; });
  bool added = true;
  if (at >= 0) {
    // The newcomer takes over the position, and with it the effect ID, of the entry freed here.
    GRD_FreeEffectEntry(&list->entries[at]);
    list->entries[at] = single.entries[0];
  } else if (list->count < list->capacity || GRD_GrowArray(list->entries, list->capacity)) {
    list->entries[list->count++] = single.entries[0];
  } else {
    GRD_FreeEffectEntry(&single.entries[0]);
    added = false;
  }
  // The entry itself now belongs to the list (or was freed): only the array goes.
  mem::AllocatorFree(single.entries);
  return added;
}

bool GRD_AddTechnique(GRD_EffectEntry* list, const GRD_TechniqueEntry& entry, s32 limit) {
  GRD_TechniqueEntry copy;
  if (!CopyTechnique(&copy, entry)) return false;
  const s32 at = AddPosition(list->techniqueCount, limit, GRD_EffectDatabase::kMaxEffects - 1,
                             [&](u32 i) { return list->techniques[i].age; });
  if (at >= 0) {
    FreeTechnique(&list->techniques[at]);
    list->techniques[at] = copy;
    return true;
  }
  if (list->techniqueCount == list->techniqueCapacity && !GRD_GrowArray(list->techniques, list->techniqueCapacity)) {
    FreeTechnique(&copy);
    return false;
  }
  list->techniques[list->techniqueCount++] = copy;
  return true;
}

bool GRD_AddDefine(GRD_EffectEntry* list, const GRD_EffectDefine& entry, s32 limit) {
  // A threshold of 63 matches the 64 positions that have a bit in a define mask. The state serves
  // as the age, so an inactive define gives way before an active one.
  const s32 at = AddPosition(list->defineCount, limit, 63, [&](u32 i) { return list->defines[i].state; });
  if (at < 0) return GRD_AppendEffectDefine(list, entry.name, entry.state) != nullptr;
  char* name = StrDup(entry.name);
  if (entry.name && !name) return false;
  FreeAndClear(&list->defines[at].name);
  list->defines[at] = {name, entry.state};
  return true;
}

s32 GRD_MergeEffects(GRD_EffectDatabase* old, const GRD_EffectDatabase& scan, s32 limit, bool reorder) {
  return old ? MergeLists<EffectKind>(old, scan, limit, reorder) : 0;
}

s32 GRD_MergeTechniques(GRD_EffectEntry* old, const GRD_EffectEntry& scan, s32 limit, bool reorder) {
  return old ? MergeLists<TechniqueKind>(old, scan, limit, reorder) : 0;
}

s32 GRD_MergeDefines(GRD_EffectEntry* old, const GRD_EffectEntry& scan, s32 limit, bool reorder) {
  return old ? MergeLists<DefineKind>(old, scan, limit, reorder) : 0;
}

// Picks the smallest nonzero mask as a number and answers its lowest set bit: masks 0x30 and 0x100
// give bit 4. Without such a mask the answer is 0, from which Merge makes the limit -1, meaning no
// limit.
u32 GRD_LowestGlobalDefineBit() {
  u64 smallest = 0;
  for (const GRD_GlobalDefineTable* table : {&GRD_GetVertexGlobalDefines(), &GRD_GetPixelGlobalDefines()}) {
    for (u32 i = 0; i < table->count; ++i) {
      const u64 mask = table->entries[i].mask.Get();
      // A mask of 0 holds no bit to keep clear of.
      if (mask && (!smallest || mask < smallest)) smallest = mask;
    }
  }
  return smallest ? u32(__builtin_ctzll(smallest)) : 0;
}

// ---- the description file ----

const char* GRD_EffectDescription::FileName(u32 kind) { return kind == 5 ? kOrbisFileName : kFileName; }

// The entry must arrive zeroed. Once ok is false the remaining steps are skipped, and the entry
// stays partly filled for the caller to free, with counts that cover complete items only.
bool GRD_EffectDescription::ReadEffect(GRD_EffectEntry* entry, GRD_FileReader& reader) {
  char* name = nullptr;
  u32 techniqueCount = 0, boolParamCount = 0, defineCount = 0;
  bool ok = ReadText(reader, &name) && reader.ReadU32(&entry->sourceCrc) && reader.ReadU16(&entry->boolRegisterMask) &&
            ReadU8(reader, &entry->age) && reader.ReadU32(&techniqueCount) && reader.ReadU32(&boolParamCount) &&
            CountFits(reader, techniqueCount, kMinTechniqueBytes);
  // Stored names are normalised already; one that is empty or does not fit is damage.
  char normalised[GRD_kEffectNameSize];
  ok = ok && GRD_NormaliseEffectName(name, normalised, sizeof normalised) && normalised[0];
  FreeAndClear(&name);
  entry->name = ok ? StrDup(normalised) : nullptr;
  ok = ok && entry->name;
  // The count was already checked against the remaining bytes, so a damaged one cannot ask for a
  // huge array.
  if (ok && techniqueCount && !GRD_GrowArray(entry->techniques, entry->techniqueCapacity, techniqueCount)) ok = false;
  for (u32 t = 0; ok && t < techniqueCount; ++t) {
    ok = ReadTechnique(reader, &entry->techniques[t]);
    if (ok) ++entry->techniqueCount;
  }
  ok = ok && reader.ReadU32(&defineCount) && CountFits(reader, defineCount, kMinDefineBytes);
  for (u32 d = 0; ok && d < defineCount; ++d) {
    char* define = nullptr;
    u8 state = 0;
    ok = ReadText(reader, &define) && ReadU8(reader, &state) && GRD_AppendEffectDefine(entry, define, state);
    FreeAndClear(&define);
  }
  // This count was read before the techniques, but it can be checked only here, when the bytes of
  // the techniques and defines are behind the reader.
  ok = ok && CountFits(reader, boolParamCount, kMinBoolParamBytes);
  if (ok && boolParamCount && !GRD_GrowArray(entry->boolParams, entry->boolParamCapacity, boolParamCount)) ok = false;
  for (u32 b = 0; ok && b < boolParamCount; ++b) {
    u32 length = 0;
    char param[sizeof(GRD_BoolParam::name)] = {};
    u8 reg = 0, regCount = 0;
    u32 offset = 0;
    // Names longer than the table's 127 characters are cut.
    ok = reader.ReadU32(&length) && length <= reader.GetRemaining();
    // A stored length of 200 keeps 127 bytes and skips 73, so that the register bytes behind the
    // name are still found.
    const u32 kept = length < sizeof param - 1 ? length : u32(sizeof param - 1);
    ok = ok && reader.Read(param, kept) && reader.Skip(length - kept) && ReadU8(reader, &reg) &&
         ReadU8(reader, &regCount) && reader.ReadU32(&offset) &&
         GRD_AppendBoolParam(entry, param, u32(strnlen(param, kept)), reg, regCount, offset);
  }
  entry->boolParamFilled = s32(entry->boolParamCount);
  return ok;
}

GRD_EffectDescription::ReadResult GRD_EffectDescription::Read(GRD_EffectDatabase* database, GRD_FileReader& reader,
                                                              u32 vertexStamp, u32 pixelStamp, u32* version) {
  // Earlier contents are freed first, so the database must be valid or zeroed on entry. It holds
  // no effects after any result but kRead.
  GRD_FreeEffectDatabase(database);
  u32 stored = 0, storedVertex = 0, storedPixel = 0, count = 0;
  if (!reader.ReadU32(&stored)) return ReadResult::kDamaged;
  // Given out before the comparison, so that Load can tell an older file from a newer one.
  if (version) *version = stored;
  if (stored != kVersion) return ReadResult::kOtherVersion;
  if (!reader.ReadU32(&storedVertex) || !reader.ReadU32(&storedPixel)) return ReadResult::kDamaged;
  // A description written under other global define stamps is refused whole, before any effect is
  // read.
  if (storedVertex != vertexStamp || storedPixel != pixelStamp) return ReadResult::kOtherStamps;
  if (!reader.ReadU32(&count) || count > GRD_EffectDatabase::kMaxEffects || !CountFits(reader, count, kMinEffectBytes))
    return ReadResult::kDamaged;
  if (count && !GRD_GrowArray(database->entries, database->capacity, count)) return ReadResult::kDamaged;
  for (u32 e = 0; e < count; ++e) {
    GRD_EffectEntry& entry = database->entries[e];
    // ReadEffect and the free functions rely on null pointers and zero counts, and growth is not
    // relied on to give zeroed memory.
    std::memset(&entry, 0, sizeof entry);
    const bool ok = ReadEffect(&entry, reader);
    ++database->count;  // freed with the database either way
    if (!ok) {
      GRD_FreeEffectDatabase(database);
      return ReadResult::kDamaged;
    }
  }
  return ReadResult::kRead;
}

// Answers 1 only when the database was filled. After a 0, GRD_LoadEffects uses the scan alone, and
// older tells it whether the cause was a file with a lower version.
s32 GRD_EffectDescription::Load(GRD_EffectDatabase* database, const char* fileName, bool* older) {
  if (older) *older = false;
  GRD_ShaderManager* manager = GRD_GetShaderManager();
  if (!manager || !database || !manager->GetCacheFolder() || !manager->GetCacheFolder()[0]) return 0;
  GRD_FileReader reader;
  if (!reader.Open(manager->GetCacheFolder(), fileName, 0, 0)) return 0;
  u32 version = 0;
  switch (Read(database, reader, GRD_GetVertexDefineStamp(), GRD_GetPixelDefineStamp(), &version)) {
    case ReadResult::kRead:
      return 1;
    case ReadResult::kOtherVersion: {
      char path[1024];
      // A file of another version, higher or lower, is not read any further and is removed; older
      // is set only for a lower number.
      if (manager->CachePath(path, sizeof path, fileName)) FileDelete(path);
      if (older) *older = version < kVersion;
      return 0;
    }
    case ReadResult::kOtherStamps:
      return 0;
    case ReadResult::kDamaged:
      Keel::DebugPrintDefault("[Shaders]The effect description %s is damaged: it is rebuilt from the sources\n",
                              fileName);
      return 0;
  }
  return 0;
}

bool GRD_EffectDescription::Build(const GRD_EffectDatabase& database, GRD_FileBuffer* buffer) {
  // Two passes go through the same Database method: the first only counts, so the buffer is
  // created once at its final size and the second pass fills it.
  DescriptionWriter counter = {nullptr, 0, true};
  counter.Database(database);
  if (counter.size > GRD_FileReader::kMaxFileSize || !buffer->Create(u32(counter.size), false)) return false;
  DescriptionWriter writer = {buffer, 0, true};
  writer.Database(database);
  return writer.ok;
}

s32 GRD_EffectDescription::Write(const GRD_EffectDatabase& database, const char* fileName, u32 kind) {
  const GRD_ShaderManager* manager = GRD_GetShaderManager();
  if (!manager || !manager->GetCacheFolder() || !manager->GetCacheFolder()[0]) return 0;
  GRD_FileBuffer buffer;
  if (!Build(database, &buffer) || !buffer.WriteFile(manager->GetCacheFolder(), fileName, kind)) {
    Keel::DebugPrintDefault("[Shaders]Cannot write the effect description %s\n", fileName);
    return 0;
  }
  return 1;
}

s32 GRD_EffectDescription::Merge(GRD_EffectDatabase* description, const GRD_EffectDatabase& scan) {
  // Effects are brought into the order of the scan, while the techniques and defines below keep
  // the order they have.
  s32 changed = GRD_MergeEffects(description, scan, GRD_kNoMergeLimit, true);
  for (u32 e = 0; e < description->count; ++e) {
    GRD_EffectEntry& effect = description->entries[e];
    // An age above 0 means that the scan lacks the effect, so its stored data stay as they are.
    if (effect.age != 0) continue;
    const s32 found = GRD_FindEffect(scan, effect.name, GRD_kNoMergeLimit);
    if (found < 0) continue;
    const GRD_EffectEntry& source = scan.entries[found];
    if (effect.sourceCrc != source.sourceCrc) {
      effect.sourceCrc = source.sourceCrc;
      // The scan parsed the changed source: its registers replace the stored ones.
      effect.boolRegisterMask = source.boolRegisterMask;
      // Merged without reordering: the position of a technique is its ID and that of a define is
      // its bit, so moving one would change what a key means.
      GRD_MergeTechniques(&effect, source, GRD_kNoMergeLimit, false);
      changed = 1;
      // Effect defines stay below the bits of the global defines.
      const u32 lowest = GRD_LowestGlobalDefineBit();
      changed |= GRD_MergeDefines(&effect, source, s32(lowest) - 1, false);
    }
    // Taken over even when the CRC is equal, but not by itself a reason to write the file.
    effect.parsed = source.parsed;
    CopyBoolParams(&effect, source);
  }
  return changed;
}

// ---- start-up ----

void GRD_LoadEffects() {
  GRD_ShaderManager* manager = GRD_GetShaderManager();
  if (!manager || !manager->GetCache()) return;
  // Comes first because the merge below reads the global define tables that are filled from these
  // files.
  manager->LoadDefineFiles();
  const char* fileName = GRD_EffectDescription::FileName(manager->GetPlatformKind());

  GRD_EffectDatabase description = {};
  bool older = false;
  const bool loaded = GRD_EffectDescription::Load(&description, fileName, &older) == 1;

  GRD_EffectDatabase scan = {};
  // Without a shaders folder there is nothing to scan (an empty name would be the root).
  const char* folder = manager->GetShadersFolder();
  if (folder && folder[0]) {
    GRD_ScanShaderSources(folder);
    GRD_ParseShaderSources(&scan, loaded ? &description : nullptr);
  } else {
    GRD_FreeShaderSources();
  }

  // Without a usable description the scan becomes the result, and it counts as changed so that a
  // new file is written.
  const bool changed = loaded ? GRD_EffectDescription::Merge(&description, scan) != 0 : true;
  GRD_EffectDatabase* result = loaded ? &description : &scan;
  if (changed) GRD_EffectDescription::Write(*result, fileName, 0);
  // The result points at one of the two databases freed below, so the cache has to be given it
  // before they go.
  manager->GetCache()->SetDatabase(result);
  GRD_FreeEffectDatabase(&description);
  GRD_FreeEffectDatabase(&scan);
  // Done last, because the effect count is read back from the database that the cache now holds.
  if (older) GRD_RestampKeyList(manager->GetKeyListFileName(), manager->GetCache()->GetDatabase().count);
}
