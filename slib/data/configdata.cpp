/*
 * Reads two kinds of configuration record: a tree of sound categories and a table of propagation
 * settings. The category reader picks one of three layouts by version, and each checks a stored
 * count against the bytes left before allocating. Partly built trees stay linked to their owner,
 * so a failure at any depth is cleaned up by one FreeTree call. The settings are plain 32-bit
 * words, some integers and some float bit patterns, and are replaced only after the whole record
 * has read.
 */
#include "slib/data/configdata.h"

#include <cstring>
#include <new>

#include "engine/base/stream/datastream.h"
#include "engine/base/stream/refusedfile.h"
#include "slib/data/recordfields.h"

namespace SLib {

namespace {

// Names take up space in the record but are skipped, not kept.
constexpr u32 kCategoryNameBytes = 64;
// The smallest stored node of each layout, so that a count is checked against the bytes left
// before anything is allocated for it.
constexpr u32 kFlatEntryBytes = kCategoryNameBytes + 8;                   // versions 0 to 2 (children)
// The sum follows ReadCategoryNode: version, name, a skipped word, three words (id, limit,
// reserved), flags, three rules and the child count, 102 bytes in all.
constexpr u32 kNodeBytes = 2 + kCategoryNameBytes + 4 + 12 + 4 + 12 + 4;  // node form
// The same without the node version and the flags, 96 bytes.
constexpr u32 kVersion3TopBytes = kCategoryNameBytes + 4 + 12 + 12 + 4;

// A child array for count members; false when the bytes left cannot hold them or memory runs
// out.
bool AllocateMembers(CategoryDef& def, u32 count, u32 minimumBytes, StreamReader& reader) {
  if (!count) return true;
  if (count > reader.BytesLeft() / minimumBytes) return false;
  // The pointers start as null, so the destructor can delete an array that was only partly filled.
  def.children = new (std::nothrow) CategoryDef*[count]();
  if (!def.children) return false;
  def.childCount = count;
  return true;
}

// The node form: its version, name, id, limit, flags, rules and members, each member's
// parent the node's id.
bool ReadCategoryNode(FieldReader& in, CategoryDef& def, u32 depth) {
  // Bounds the recursion, since the nesting depth comes from the stored data.
  if (depth > CategoryData::kMaxDepth) return false;
  u16 nodeVersion = 0;
  in.U16(&nodeVersion, "version");
  if (!in.Ok() || nodeVersion > 1) return false;
  in.Skip(kCategoryNameBytes);
  in.Skip(4);
  in.U32(&def.id, "m_Id");
  in.U32(&def.maxCount, "m_MaxCount");
  in.Word("m_Reserved");
  // A node starts as its own parent. The caller overwrites this for a child, so only a top-level
  // category keeps its own id here.
  def.parentId = def.id;
  in.U32(&def.flags, "m_Flags");
  for (u32& rule : def.rules) in.U32(&rule, "m_Rule");
  const u32 count = in.Word("m_ChildCount");
  if (!in.Ok() || !AllocateMembers(def, count, kNodeBytes, in.Reader())) return false;
  for (u32 i = 0; i < count; ++i) {
    def.children[i] = new (std::nothrow) CategoryDef();
    if (!def.children[i] || !ReadCategoryNode(in, *def.children[i], depth + 1)) return false;
    def.children[i]->parentId = def.id;
  }
  return in.Ok();
}

// Versions 0 to 2: flat entries {name, limit, id}, members one level deep from version 1,
// rule words after the counts from version 2.
bool ReadFlatCategory(FieldReader& in, CategoryDef& def, u32 version) {
  // The limit comes before the id here, the reverse of the node form.
  in.Skip(kCategoryNameBytes);
  in.U32(&def.maxCount, "m_MaxCount");
  in.U32(&def.id, "m_Id");
  if (version == 0) return in.Ok();
  const u32 count = in.Word("m_ChildCount");
  if (version >= 2)
    for (u32& rule : def.rules) in.U32(&rule, "m_Rule");
  // A member takes 72 bytes, or 84 with its three rule words.
  const u32 memberBytes = kFlatEntryBytes + (version >= 2 ? 12 : 0);
  if (!in.Ok() || !AllocateMembers(def, count, memberBytes, in.Reader())) return false;
  for (u32 i = 0; i < count; ++i) {
    CategoryDef* member = def.children[i] = new (std::nothrow) CategoryDef();
    if (!member) return false;
    in.Skip(kCategoryNameBytes);
    in.U32(&member->maxCount, "m_MaxCount");
    in.U32(&member->id, "m_Id");
    if (version >= 2)
      for (u32& rule : member->rules) in.U32(&rule, "m_Rule");
  }
  return in.Ok();
}

// The top level has no version or flags of its own, and its rules 4 and 5 are turned into 1. Its
// members use the node form and start at depth 1, as they would under a node at depth 0.
bool ReadVersion3Category(FieldReader& in, CategoryDef& def) {
  in.Skip(kCategoryNameBytes);
  in.Skip(4);
  in.U32(&def.id, "m_Id");
  in.U32(&def.maxCount, "m_MaxCount");
  in.Word("m_Reserved");
  def.parentId = def.id;
  for (u32& rule : def.rules) {
    in.U32(&rule, "m_Rule");
    if (rule == 4 || rule == 5) rule = 1;
  }
  const u32 count = in.Word("m_ChildCount");
  if (!in.Ok() || !AllocateMembers(def, count, kNodeBytes, in.Reader())) return false;
  for (u32 i = 0; i < count; ++i) {
    def.children[i] = new (std::nothrow) CategoryDef();
    if (!def.children[i] || !ReadCategoryNode(in, *def.children[i], 1)) return false;
    def.children[i]->parentId = def.id;
  }
  return in.Ok();
}

// Reinterprets the bits rather than converting the number: 0x3F800000 gives 1.0. Copying the bytes
// avoids reading one type through a pointer to another.
f32 WordFloat(u32 word) {
  f32 value;
  std::memcpy(&value, &word, 4);
  return value;
}

u32 FloatWord(f32 value) {
  u32 word;
  std::memcpy(&word, &value, 4);
  return word;
}

}  // namespace

// Deleting a child runs this again for its own children, so deleting a top-level category frees
// its whole branch.
CategoryDef::~CategoryDef() {
  for (u32 i = 0; children && i < childCount; ++i) delete children[i];
  delete[] children;
}

void CategoryData::FreeTree() {
  for (u32 i = 0; categories && i < count; ++i) delete categories[i];
  delete[] categories;
  categories = nullptr;
  count = 0;
}

void CategoryData::Unload() {
  FreeTree();
  SoundData::Unload();
}

u32 CategoryData::Read(StreamReader& reader, DataFileHeader&) {
  // The old tree goes before anything is checked, so a refused record leaves no categories.
  FreeTree();
  FieldReader in(reader);
  const u32 version = in.Word("version");
  if (!in.Ok() || version > kLatestVersion) {
    if (in.Ok()) NoteRefusalReason("its version %u is newer than %u", version, kLatestVersion);
    return 0;
  }
  const u32 stored = in.Word("m_Count");
  const u32 minimum = version <= 2 ? kFlatEntryBytes : version == 3 ? kVersion3TopBytes : kNodeBytes;
  // For example, 1000 bytes left in the node form allow at most 1000 / 102 = 9 categories.
  if (!in.Ok() || stored > reader.BytesLeft() / minimum) {
    if (in.Ok())
      NoteRefusalReason("the category count %u runs past the %u bytes left (%u a category at least)", stored,
                        reader.BytesLeft(), minimum);
    return 0;
  }
  categories = stored ? new (std::nothrow) CategoryDef*[stored]() : nullptr;
  if (stored && !categories) return 0;
  // The count is set while the pointers are still null, so FreeTree can run after a failure at any
  // category.
  count = stored;
  for (u32 i = 0; i < count; ++i) {
    CategoryDef* def = categories[i] = new (std::nothrow) CategoryDef();
    bool read = def != nullptr;
    if (read && version <= 2) read = ReadFlatCategory(in, *def, version);
    else if (read && version == 3) read = ReadVersion3Category(in, *def);
    else if (read) read = ReadCategoryNode(in, *def, 0);
    if (!read) {
      NoteRefusalReason("category %u of %u is damaged or cut short", i, count);
      FreeTree();
      return 0;
    }
    if (version == 4) {
      // Stealing rules of the old numbering: 2 and 4 are none now, 3 is refusal.
      for (u32& rule : def->rules) {
        // Rules 3, 4 and 0 become 1, 0 and 0, for example, and the changed values set kConverted.
        const u32 converted = rule == 2 || rule == 4 ? 0 : rule == 3 ? 1 : rule;
        if (converted != rule) flags |= kConverted;
        rule = converted;
      }
    }
  }
  return 1;
}

// Fills words 0 to 36. Float settings are stored as their bits and integer ones as they are, so a
// reader must know which kind an index holds.
void DefaultPropagationSettings(u32 (&words)[kPropagationSettingCount]) {
  static constexpr f32 kFloats[] = {0.0f, 1.7f, 0.2f, 200.0f, 100.0f, 0.7f, 0.5f, 0.5f, 7.0f, 0.3f, 0.8f, 5.0f, 360.0f};
  // Starts at 1 because word 0 is an integer, set below; the first float only keeps the indices
  // aligned.
  for (u32 i = 1; i <= 12; ++i) words[i] = FloatWord(kFloats[i]);
  words[0] = 7;
  words[13] = 5;
  words[14] = FloatWord(0.2f);
  static constexpr u32 kAreaCutoffs[10] = {20000, 17000, 15000, 12000, 10000, 7000, 2000, 1000, 700, 500};
  // Words 15 to 24 run from 20000 down to 500.
  for (u32 i = 0; i < 10; ++i) words[15 + i] = kAreaCutoffs[i];
  words[25] = FloatWord(20.0f);
  words[26] = 3000;
  words[27] = FloatWord(35.0f);
  words[28] = 2000;
  words[29] = FloatWord(200.0f);
  words[30] = 700;
  words[31] = 6000;
  words[32] = FloatWord(10.0f);
  words[33] = FloatWord(2.0f);
  words[34] = FloatWord(5.0f);
  words[35] = FloatWord(10.0f);
  words[36] = 8;
}

// Meaningful only for words that hold float bits: the integer 5 in word 13 would come out as a
// tiny fraction, not 5.0.
f32 PropagationConfigData::Float(u32 index) const {
  return index < kPropagationSettingCount ? WordFloat(settings[index]) : 0.0f;
}

u32 PropagationConfigData::Read(StreamReader& reader, DataFileHeader&) {
  FieldReader in(reader);
  const u32 version = in.Word("version");
  if (!in.Ok() || version > kLatestVersion) {
    if (in.Ok()) NoteRefusalReason("its version %u is newer than %u", version, kLatestVersion);
    return 0;
  }
  u32 read[kPropagationSettingCount];
  // Starting from the current settings lets words that an older version does not store keep their
  // values.
  std::memcpy(read, settings, sizeof(read));
  // Version 0 stores 32 words, these 25 and the 7 after them; version 1 adds 3 and version 2
  // another 2, which makes 37.
  for (u32 i = 0; i <= 24; ++i) in.U32(&read[i], "setting");
  // The corner table stores each cut-off before its angle.
  for (u32 index : {26u, 25u, 28u, 27u, 30u, 29u, 31u}) in.U32(&read[index], "setting");
  if (version >= 1)
    for (u32 index : {32u, 33u, 34u}) in.U32(&read[index], "setting");
  if (version >= 2)
    for (u32 index : {35u, 36u}) in.U32(&read[index], "setting");
  // One check covers all the reads above, and the settings are still untouched at this point.
  if (!in.Ok()) {
    NoteRefusalReason("it ends inside the settings of version %u", version);
    return 0;
  }
  std::memcpy(settings, read, sizeof(read));
  return 1;
}

}  // namespace SLib
