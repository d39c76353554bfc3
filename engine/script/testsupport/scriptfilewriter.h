// Writes every kind of script file byte-exact, in either byte order, for tests, fuzz seeds
// and the pack tool: the 32-byte data-file header (always little-endian; short 0 = 1 marks
// big-endian data), the payload in the file's byte order, then the reference table.
//
// Each file kind has a spec struct that says what to write, field by field, with defaults
// that give a small valid file; Write* turns a spec into the file's bytes. Variable blocks
// can be written in the old form, the 0xC0DEC0DE form or the 0xC0DEC0DF form, nested to
// any depth. Node lists are u32 words (ScriptAssembler builds them); texts in node words
// are packed little-endian in each word, so both byte orders read back the same words.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "keel/core/types.h"

struct ScriptVarBlockSpec;

struct ScriptVarSpec {
  u32 slot = 0;  // the slot the entry fills
  u32 typeId = 0x140000;
  u32 second = 0x10000;  // written by blocks of version 1 and later
  u32 offset = 0;
  u32 size = 4;
  u32 counts[3] = {1, 0, 0};
  std::string name;
  std::vector<u8> a, b, c;  // the three skipped byte runs
  u16 flags = 0;
  u8 byte0 = 0;
  u8 byte1 = 0;
  u32 tail = 0;
  // Structures (and dynarrays in blocks of version 2 or more) are followed by a nested
  // description or the 0xABCD6666 sub-marker (nested null).
  std::shared_ptr<ScriptVarBlockSpec> nested;

  // An entry of the slot, name, offset, type (an integer by default), size and flags.
  static ScriptVarSpec Of(u32 slot, const char* name, u32 offset, u32 type = 0x140000, u32 size = 4, u16 flags = 0) {
    ScriptVarSpec v;
    v.slot = slot;
    v.name = name;
    v.offset = offset;
    v.typeId = type;
    v.size = size;
    v.flags = flags;
    return v;
  }
};

struct ScriptVarBlockSpec {
  enum Form { kOld, kMarker, kVersioned };
  Form form = kVersioned;
  u32 version = 1;      // kVersioned only
  s32 baseOffset = 0;   // marker forms only
  u32 oldCount = 0xFFFFFFFF;  // kOld: the count word to write; all ones: the entry count
  std::vector<ScriptVarSpec> entries;
  u32 bufferSize = 0;
  bool hasInitialData = false;
  std::vector<u32> initialData;  // bufferSize / 4 words when hasInitialData

  // A block of 4-byte variables, one per name, with initial values.
  static ScriptVarBlockSpec Ints(const std::vector<std::pair<std::string, u32>>& variables, s32 baseOffset = 0);
  // The empty block, read as no block.
  static ScriptVarBlockSpec Empty();
};

struct ScriptTrackSpec {
  bool marked = true;  // 0xC0DEC0DE head with version, flags and name
  u32 version = 1;
  u32 flags = 0;
  std::string name = "Track";
  ScriptVarBlockSpec locals = ScriptVarBlockSpec::Empty();
  std::vector<u32> nodes;
};

struct ScriptFunctionSpec {
  ScriptVarBlockSpec locals = ScriptVarBlockSpec::Empty();
  std::string name;
  u16 flags = 0x1;
  std::vector<u32> nodes;
};

struct ScriptFunctionTableSpec {
  ScriptVarBlockSpec vars = ScriptVarBlockSpec::Empty();
  std::vector<ScriptFunctionSpec> functions;
  u32 nativeTableId = 0;
};

struct ScriptRuleSpec {
  u16 flags = 0;
  u16 group = 0xFFFF;
  u16 priority = 0;
  ScriptVarBlockSpec locals = ScriptVarBlockSpec::Empty();
  std::string name;
  std::vector<u32> nodes[3];  // entry condition, exit condition, action
  u16 sector = 0;
};

struct ScriptRuleSetSpec {
  u16 version = 3;  // 0 writes no 0xC0DE head
  std::vector<ScriptRuleSpec> rules;
  std::vector<u32> groupModes;  // versions 1 and later
  u32 closingWord = 0;
};

struct ScriptDataSetSpec {
  struct Entry {
    std::string name;
    std::string parentName;
    ScriptVarBlockSpec vars = ScriptVarBlockSpec::Empty();
  };
  bool parentNames = false;
  std::vector<Entry> entries;
};

struct ScriptReferenceSpec {
  u32 key;
  u32 flags;
  s32 kind;  // -1 track, -2 function table, -3 rule set, -4 data set
};

struct ScriptModelSpec {
  u32 parentKey = 0;
  ScriptVarBlockSpec globals = ScriptVarBlockSpec::Empty();
  std::vector<u32> initialTracks;
  bool nativeNames = false;  // the 512-byte tail with the native library and class names
  std::string nativeLibrary, nativeClass;
  std::vector<u8> extra;  // bytes after everything (to test the 512-byte rule)
  std::vector<ScriptReferenceSpec> references;
};

struct ScriptInstanceSpec {
  u16 headerVersion = 1;  // common modifier header version; 1 and later add the trailing block
  u32 flags = 0;          // the modifier flags of the common header (0x5: apply and render requested)
  u32 modelKey = 0;
  ScriptVarBlockSpec vars = ScriptVarBlockSpec::Empty();
  std::vector<u8> trailing;
};

struct ScriptTriggerSpec {
  u32 tableKey = 0;
  std::string functionName;  // at most 63 characters
  u32 objectKey = 0;
  u32 occurrence = 0;
  bool marked = true;  // 0xC0DEC0DE head with the version
  u32 version = 1;
  u32 words[35] = {};
};

class ScriptFileWriter {
 public:
  explicit ScriptFileWriter(bool bigEndian = false) : m_Big(bigEndian) {}

  // Payload writes in the file's byte order.
  ScriptFileWriter& U8(u8 v);
  ScriptFileWriter& U16(u16 v);
  ScriptFileWriter& U32(u32 v);
  ScriptFileWriter& F32(f32 v);
  ScriptFileWriter& Bytes(const void* data, size_t n);
  ScriptFileWriter& Zeros(size_t n);
  // A text field: u32 length, the bytes, no terminator.
  ScriptFileWriter& Text(const std::string& text);
  ScriptFileWriter& Words(const std::vector<u32>& words);
  // u32 count, the words, then count words of the second (skipped) array.
  ScriptFileWriter& NodeList(const std::vector<u32>& words);
  ScriptFileWriter& VarBlock(const ScriptVarBlockSpec& block);
  ScriptFileWriter& Reference(u32 key, u32 flags, s32 kind);

  std::vector<u8>& Payload() { return m_Payload; }
  bool BigEndian() const { return m_Big; }
  // Header (tag, version), payload and reference table.
  std::vector<u8> File(u32 tag, u32 version) const;

  // Whole files of each kind.
  static std::vector<u8> WriteModel(const ScriptModelSpec& spec, bool bigEndian = false);
  static std::vector<u8> WriteTrack(const ScriptTrackSpec& spec, bool bigEndian = false);
  static std::vector<u8> WriteFunctionTable(const ScriptFunctionTableSpec& spec, bool bigEndian = false);
  static std::vector<u8> WriteRuleSet(const ScriptRuleSetSpec& spec, bool bigEndian = false);
  static std::vector<u8> WriteDataSet(const ScriptDataSetSpec& spec, bool bigEndian = false);
  static std::vector<u8> WriteInstance(const ScriptInstanceSpec& spec, bool bigEndian = false);
  // The legacy trigger form alone (other files embed it; no header).
  static std::vector<u8> WriteTrigger(const ScriptTriggerSpec& spec, bool bigEndian = false);

  // Type tags the writer gives each kind.
  static constexpr u32 kInstanceTypeIndex = 62;  // "SCR": the script type's data files

 private:
  bool m_Big;
  std::vector<u8> m_Payload;
  std::vector<ScriptReferenceSpec> m_Refs;
};
