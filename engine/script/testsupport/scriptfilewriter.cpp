/*
 * Builds the bytes of script resource files from spec structs. The small methods append to one
 * payload and return the writer, so the order of the calls is the layout of the file. Multi-byte
 * values go through U16 and U32, which apply the chosen byte order; the same code thus writes both
 * orders. Most of the writers at the end finish with File(), which puts a header before the
 * payload and the reference table after it, while WriteTrigger answers the bare payload.
 */
#include "engine/script/testsupport/scriptfilewriter.h"

#include <cstring>

#include "engine/base/stream/datafile.h"

namespace {

// Low byte first on every host, and regardless of the writer's own byte order, which is what the
// header and the reference table need.
void PutLittle32(std::vector<u8>& out, u32 v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<u8>(v >> (8 * i)));
}

}  // namespace

ScriptVarBlockSpec ScriptVarBlockSpec::Ints(const std::vector<std::pair<std::string, u32>>& variables,
                                            s32 baseOffset) {
  ScriptVarBlockSpec block;
  block.baseOffset = baseOffset;
  u32 slot = 0;
  for (const auto& [name, value] : variables) {
    ScriptVarSpec e;
    e.slot = slot;
    // Offsets start at the base, sizes do not: two variables with base 8 get offsets 8 and 12, and
    // the buffer size is 8.
    e.offset = static_cast<u32>(baseOffset) + 4 * slot;
    e.name = name;
    block.entries.push_back(e);
    block.initialData.push_back(value);
    ++slot;
  }
  block.bufferSize = 4 * slot;
  block.hasInitialData = slot != 0;
  return block;
}

// The old form has no marker, so with a count of 0 the block begins with a plain zero word.
ScriptVarBlockSpec ScriptVarBlockSpec::Empty() {
  ScriptVarBlockSpec block;
  block.form = kOld;
  block.oldCount = 0;
  return block;
}

ScriptFileWriter& ScriptFileWriter::U8(u8 v) {
  m_Payload.push_back(v);
  return *this;
}

ScriptFileWriter& ScriptFileWriter::U16(u16 v) {
  // Swapped first and then written low byte first, which gives big-endian: 0xC0DE ends up as the
  // bytes C0 DE.
  if (m_Big) v = static_cast<u16>((v >> 8) | (v << 8));
  m_Payload.push_back(static_cast<u8>(v));
  m_Payload.push_back(static_cast<u8>(v >> 8));
  return *this;
}

ScriptFileWriter& ScriptFileWriter::U32(u32 v) {
  if (m_Big) v = __builtin_bswap32(v);
  PutLittle32(m_Payload, v);
  return *this;
}

ScriptFileWriter& ScriptFileWriter::F32(f32 v) {
  u32 bits;
  std::memcpy(&bits, &v, 4);
  return U32(bits);
}

ScriptFileWriter& ScriptFileWriter::Bytes(const void* data, size_t n) {
  const u8* p = static_cast<const u8*>(data);
  m_Payload.insert(m_Payload.end(), p, p + n);
  return *this;
}

ScriptFileWriter& ScriptFileWriter::Zeros(size_t n) {
  m_Payload.insert(m_Payload.end(), n, 0);
  return *this;
}

// A length and the bytes, with no terminator and no padding.
ScriptFileWriter& ScriptFileWriter::Text(const std::string& text) {
  U32(static_cast<u32>(text.size()));
  return Bytes(text.data(), text.size());
}

ScriptFileWriter& ScriptFileWriter::Words(const std::vector<u32>& words) {
  for (u32 w : words) U32(w);
  return *this;
}

ScriptFileWriter& ScriptFileWriter::NodeList(const std::vector<u32>& words) {
  U32(static_cast<u32>(words.size()));
  Words(words);
  // One zero word for each node word, placed after the whole list: 3 words take 4 + 12 + 12 = 28
  // bytes.
  return Zeros(4 * words.size());
}

ScriptFileWriter& ScriptFileWriter::VarBlock(const ScriptVarBlockSpec& block) {
  // Stays 0 for the two older forms, so their entries leave out the words that versions 1 and 2
  // add.
  u32 version = 0;
  switch (block.form) {
    case ScriptVarBlockSpec::kOld:
      // 0xFFFFFFFF asks for the real number of entries; another value is written as it stands,
      // even if it differs from that number.
      U32(block.oldCount == 0xFFFFFFFFu ? static_cast<u32>(block.entries.size()) : block.oldCount);
      break;
    case ScriptVarBlockSpec::kMarker:
      U32(0xC0DEC0DE).U32(static_cast<u32>(block.baseOffset)).U32(static_cast<u32>(block.entries.size()));
      break;
    case ScriptVarBlockSpec::kVersioned:
      version = block.version;
      U32(0xC0DEC0DF).U32(static_cast<u32>(block.baseOffset)).U32(static_cast<u32>(block.entries.size()));
      U32(version);
      break;
  }
  for (const ScriptVarSpec& e : block.entries) {
    U32(e.slot).U32(e.typeId);
    if (version >= 1) U32(e.second);
    if (version >= 2) Zeros(4);
    U32(e.offset).U32(e.size).U32(e.counts[0]).U32(e.counts[1]).U32(e.counts[2]);
    // The four lengths come together ahead of the fixed tail; the texts follow it in the same
    // order.
    U32(static_cast<u32>(e.name.size()));
    U32(static_cast<u32>(e.a.size())).U32(static_cast<u32>(e.b.size())).U32(static_cast<u32>(e.c.size()));
    U16(e.flags).U8(e.byte0).U8(e.byte1).U32(e.tail);
    Bytes(e.name.data(), e.name.size());
    Bytes(e.a.data(), e.a.size());
    Bytes(e.b.data(), e.b.size());
    Bytes(e.c.data(), e.c.size());
    // Type 0x2F0000 carries a nested block in every form, 0x4D0000 only from version 2 on. An
    // entry of these types without a block still needs a word in its place, or the next entry
    // would be read from the wrong position.
    if (e.typeId == 0x2F0000 || (e.typeId == 0x4D0000 && version >= 2)) {
      if (!e.nested) {
        U32(0xABCD6666);
      } else {
        // The nested block's first word stands in for its marker or count.
        VarBlock(*e.nested);
      }
    }
  }
  U32(block.bufferSize).U32(block.hasInitialData ? 1 : 0);
  if (block.hasInitialData) {
    // Writes exactly the words the buffer holds: a size of 12 with one value gives that value and
    // two zeros, and surplus values are dropped.
    for (u32 i = 0; i < block.bufferSize / 4; ++i) U32(i < block.initialData.size() ? block.initialData[i] : 0);
  }
  return *this;
}

// Kept apart from the payload, so it does not matter when in the chain this is called.
ScriptFileWriter& ScriptFileWriter::Reference(u32 key, u32 flags, s32 kind) {
  m_Refs.push_back({key, flags, kind});
  return *this;
}

// The header takes 32 bytes and a reference 12, so a payload of 100 bytes with two references
// gives 32 + 100 + 24 = 156 bytes. Header words are little-endian in both cases; only the payload
// follows the byte order that the flag byte announces.
std::vector<u8> ScriptFileWriter::File(u32 tag, u32 version) const {
  std::vector<u8> out;
  PutLittle32(out, 0);
  PutLittle32(out, static_cast<u32>(m_Payload.size()));
  PutLittle32(out, static_cast<u32>(m_Refs.size() * 12));
  PutLittle32(out, 0);
  PutLittle32(out, 0);
  PutLittle32(out, tag);
  PutLittle32(out, version);
  out.push_back(m_Big ? 1 : 0);  // short 0: the byte order
  out.push_back(0);
  out.push_back(0);
  out.push_back(0);
  out.insert(out.end(), m_Payload.begin(), m_Payload.end());
  // The reference table is little-endian, as the data-file header reads it.
  for (const ScriptReferenceSpec& r : m_Refs) {
    PutLittle32(out, r.key);
    PutLittle32(out, r.flags);
    PutLittle32(out, static_cast<u32>(r.kind));
  }
  return out;
}

std::vector<u8> ScriptFileWriter::WriteModel(const ScriptModelSpec& spec, bool bigEndian) {
  ScriptFileWriter w(bigEndian);
  w.U32(spec.parentKey).VarBlock(spec.globals);
  w.U32(static_cast<u32>(spec.initialTracks.size())).Words(spec.initialTracks);
  // Without native names these 512 bytes (128 + 128 + 256) are left out, not zeroed, and the extra
  // bytes follow the tracks directly.
  if (spec.nativeNames) {
    char name[128] = {};
    // One byte less than the field, so a long name is cut to 127 characters and keeps its
    // terminator.
    std::strncpy(name, spec.nativeLibrary.c_str(), sizeof(name) - 1);
    w.Bytes(name, sizeof(name));
    std::memset(name, 0, sizeof(name));
    std::strncpy(name, spec.nativeClass.c_str(), sizeof(name) - 1);
    w.Bytes(name, sizeof(name)).Zeros(256);
  }
  w.Bytes(spec.extra.data(), spec.extra.size());
  for (const ScriptReferenceSpec& r : spec.references) w.Reference(r.key, r.flags, r.kind);
  return w.File(ResourceTag("MDL_"), 1);
}

std::vector<u8> ScriptFileWriter::WriteTrack(const ScriptTrackSpec& spec, bool bigEndian) {
  ScriptFileWriter w(bigEndian);
  if (spec.marked) {
    w.U32(0xC0DEC0DE).U32(spec.version).U32(spec.flags).Text(spec.name);
  } else {
    // The zero takes the marker's place; version, flags and name are then not written.
    w.U32(0);
  }
  w.Zeros(8).VarBlock(spec.locals).NodeList(spec.nodes);
  return w.File(ResourceTag("TRK_"), 1);
}

std::vector<u8> ScriptFileWriter::WriteFunctionTable(const ScriptFunctionTableSpec& spec, bool bigEndian) {
  ScriptFileWriter w(bigEndian);
  // The count has 16 bits, so a table can hold at most 65535 functions.
  w.VarBlock(spec.vars).U16(static_cast<u16>(spec.functions.size()));
  for (const ScriptFunctionSpec& f : spec.functions)
    w.VarBlock(f.locals).Text(f.name).U16(f.flags).Zeros(4).NodeList(f.nodes);
  w.U32(spec.nativeTableId);
  return w.File(ResourceTag("FCT_"), 0);
}

std::vector<u8> ScriptFileWriter::WriteRuleSet(const ScriptRuleSetSpec& spec, bool bigEndian) {
  ScriptFileWriter w(bigEndian);
  // Version 0 has no marker and starts with the rule count.
  if (spec.version > 0) w.U16(0xC0DE).U16(spec.version);
  w.U16(static_cast<u16>(spec.rules.size()));
  for (const ScriptRuleSpec& r : spec.rules) {
    // From version 3 on flags, group and priority lead the rule. Before that the flags follow the
    // name, and group and priority join them only from version 1.
    if (spec.version >= 3) {
      w.U16(r.flags).U16(r.group).U16(r.priority).VarBlock(r.locals).Text(r.name);
    } else {
      w.VarBlock(r.locals).Text(r.name).U16(r.flags);
      if (spec.version >= 1) w.U16(r.group).U16(r.priority);
    }
    // The number of lists is not written, so a reader has to know it.
    for (const auto& list : r.nodes) w.NodeList(list);
    if (spec.version >= 2) w.U16(r.sector).Zeros(2);
  }
  if (spec.version >= 1) w.U32(static_cast<u32>(spec.groupModes.size())).Words(spec.groupModes);
  w.U32(spec.closingWord);
  return w.File(ResourceTag("RUL_"), 0);
}

std::vector<u8> ScriptFileWriter::WriteDataSet(const ScriptDataSetSpec& spec, bool bigEndian) {
  ScriptFileWriter w(bigEndian);
  // The first word tells the reader whether a parent name follows the name in each entry.
  w.U32(spec.parentNames ? 1 : 0).U32(static_cast<u32>(spec.entries.size()));
  for (const ScriptDataSetSpec::Entry& e : spec.entries) {
    w.Text(e.name);
    if (spec.parentNames) w.Text(e.parentName);
    w.VarBlock(e.vars);
  }
  return w.File(ResourceTag("DAT_"), 0);
}

std::vector<u8> ScriptFileWriter::WriteInstance(const ScriptInstanceSpec& spec, bool bigEndian) {
  ScriptFileWriter w(bigEndian);
  // The common modifier header, current form: magic, version, flags, type 0, id 0, 4 bytes.
  w.U32(0xC0DEC0DE).U16(spec.headerVersion);
  // Two more bytes here move the flags from payload offset 6 to 8.
  if (spec.headerVersion == 3) w.Zeros(2);
  w.U32(spec.flags).U16(0).U16(0).Zeros(4);
  w.U32(spec.modelKey).VarBlock(spec.vars);
  // Version 0 has no trailing part, not even its length.
  if (spec.headerVersion >= 1) w.U32(static_cast<u32>(spec.trailing.size())).Bytes(spec.trailing.data(), spec.trailing.size());
  // Tag and version come from the resource type table, so the file keeps in step with its entry
  // there.
  const ResourceTypeEntry& type = ResourceTypeTable::Entries()[kInstanceTypeIndex];
  return w.File(type.tag, type.version);
}

std::vector<u8> ScriptFileWriter::WriteTrigger(const ScriptTriggerSpec& spec, bool bigEndian) {
  ScriptFileWriter w(bigEndian);
  char name[64] = {};
  std::strncpy(name, spec.functionName.c_str(), sizeof(name) - 1);
  w.U32(spec.tableKey).Bytes(name, sizeof(name)).U32(spec.objectKey).U32(spec.occurrence);
  // The marker and version shift the words that follow from offset 76 to 84.
  if (spec.marked) w.U32(0xC0DEC0DE).U32(spec.version);
  w.U32(spec.words[0]);
  for (u32 i = 1; i < 15; ++i) w.U32(spec.words[i]);
  // Words 15 to 19 exist only from marked version 1 on; otherwise word 20 follows word 14
  // directly, and 30 words are written instead of 35.
  if (spec.marked && spec.version >= 1)
    for (u32 i = 15; i < 20; ++i) w.U32(spec.words[i]);
  for (u32 i = 20; i < 35; ++i) w.U32(spec.words[i]);
  return w.Payload();
}
