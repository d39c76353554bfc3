/*
 * Appends node words to one growing list, each call returning the assembler so that calls chain.
 * Labels record the current size; jumps, metas and switch entries write a 0 and record a fixup.
 * Words() fills these in on a copy, so a label may come before or after its uses and the assembler
 * can be extended afterwards. The first failure sticks: later calls still return the assembler,
 * but Words() answers an empty list.
 */
#include "engine/script/testsupport/scriptassembler.h"

#include <cstring>

#include "engine/script/scriptkeywords.h"

namespace {

struct TypeName {
  const char* name;
  u32 id;
};

constexpr TypeName kTypes[] = {
    {"int", 0x140000},       {"float", 0x150000},     {"vector", 0x160000},     {"string", 0x170000},
    {"objectref", 0x190000}, {"mdfref", 0x1A0000},    {"stock", 0x1D0000},      {"curve", 0x210000},
    {"trigger", 0x310000},   {"rule", 0x340000},      {"text", 0x370000},       {"comlinkid", 0x3B0000},
    {"signal", 0x3C0000},    {"matrix44", 0x3E0000},  {"4X2", 0x430000},        {"4X3", 0x440000},
    {"4X4", 0x450000},       {"vector4", 0x460000},   {"textlist", 0x4A0000},   {"image", 0x4C0000},
    {"dynarray", 0x4D0000},  {"datasetref", 0x550000}, {"wstring", 0x5F0000},   {"Buffer", 0x640000},
    {"projector", 0x690000}, {"value64", 0x6A0000},   {"Fog", 0x2AF8FFFF},      {"Hdr", 0x2AF9FFFF},
    {"gmat", 0x03E80014},
};

}  // namespace

// The match is exact, case included. 0 can mean "unknown" because no entry has that id.
u32 ScriptAssembler::TypeId(const char* name) {
  for (const TypeName& t : kTypes)
    if (std::strcmp(t.name, name) == 0) return t.id;
  return 0;
}

// Keeps the first message only. Ok() tests for an empty message, so the text passed in must not be
// empty.
void ScriptAssembler::Fail(const std::string& what) {
  if (m_Error.empty()) m_Error = what;
}

void ScriptAssembler::PackText(const std::vector<u8>& bytes) {
  // Whole words, little-endian in each word, the terminator included.
  const size_t n = (bytes.size() + 3) / 4;
  // "wait" with its terminator has 5 bytes and takes 2 words: 0x74696177 and 0.
  for (size_t i = 0; i < n; ++i) {
    u32 w = 0;
    for (size_t k = 0; k < 4 && 4 * i + k < bytes.size(); ++k) w |= static_cast<u32>(bytes[4 * i + k]) << (8 * k);
    m_Words.push_back(w);
  }
}

ScriptAssembler& ScriptAssembler::Int(s32 value) { return Literal("int", {static_cast<u32>(value)}); }

ScriptAssembler& ScriptAssembler::Float(f32 value) {
  u32 bits;
  // Copies the bit pattern, so 1.0f becomes 0x3F800000; a cast would give 1.
  std::memcpy(&bits, &value, 4);
  return Literal("float", {bits});
}

ScriptAssembler& ScriptAssembler::Literal(const char* type, std::initializer_list<u32> words) {
  const u32 id = TypeId(type);
  if (!id) {
    Fail(std::string("unknown type ") + type);
    return *this;
  }
  // The caller must pass as many words as the type takes, since the count is not compared with the
  // type.
  m_Words.push_back(id);
  m_Words.insert(m_Words.end(), words.begin(), words.end());
  return *this;
}

ScriptAssembler& ScriptAssembler::Literal(const char* type, const void* value, u32 bytes) {
  const u32 id = TypeId(type);
  if (!id) {
    Fail(std::string("unknown type ") + type);
    return *this;
  }
  m_Words.push_back(id);
  const size_t start = m_Words.size();
  // Rounded up and filled with zeros: 6 bytes take 2 words, the last two bytes being 0. The bytes
  // keep the host's layout.
  m_Words.resize(start + (bytes + 3) / 4, 0);
  std::memcpy(&m_Words[start], value, bytes);
  return *this;
}

ScriptAssembler& ScriptAssembler::String(const char* text) {
  // The terminator counts, so even an empty text takes one word.
  std::vector<u8> bytes(text, text + std::strlen(text) + 1);
  m_Words.push_back(TypeId("string"));
  m_Words.push_back(static_cast<u32>((bytes.size() + 3) / 4));
  PackText(bytes);
  return *this;
}

ScriptAssembler& ScriptAssembler::WideString(const char16_t* text) {
  std::vector<u8> bytes;
  for (const char16_t* c = text;; ++c) {
    // Low byte first. The zero unit is stored before the loop ends, so the terminator takes two
    // bytes.
    bytes.push_back(static_cast<u8>(*c));
    bytes.push_back(static_cast<u8>(*c >> 8));
    if (!*c) break;
  }
  m_Words.push_back(TypeId("wstring"));
  m_Words.push_back(static_cast<u32>((bytes.size() + 3) / 4));
  PackText(bytes);
  return *this;
}

ScriptAssembler& ScriptAssembler::Keyword(const char* name, std::initializer_list<s32> operands) {
  const u32 number = ScriptKeyword::NumberOf(name);
  if (!number) {
    Fail(std::string("unknown keyword ") + name);
    return *this;
  }
  m_Words.push_back(ScriptKeyword::Id(number));
  for (s32 v : operands) m_Words.push_back(static_cast<u32>(v));
  return *this;
}

ScriptAssembler& ScriptAssembler::Function(u32 number, u32 owner) {
  // The number goes in the upper half and the owner in the lower: number 5 with owner 0 gives
  // 0x00050000.
  m_Words.push_back(number << 16 | (owner & 0xFFFF));
  return *this;
}

ScriptAssembler& ScriptAssembler::Named(const char* keyword, std::initializer_list<u32> head, const char* name) {
  const u32 number = ScriptKeyword::NumberOf(keyword);
  // Words before the length: call forms 1, mcall 2, mmcall 3.
  size_t expected = 1;
  if (number == ScriptKeyword::kMCall) expected = 2;
  if (number == ScriptKeyword::kMMCall) expected = 3;
  // A head of the wrong size would shift the length word and the name after it, so it fails here.
  if (!number || head.size() != expected) {
    Fail(std::string("bad named node ") + keyword);
    return *this;
  }
  m_Words.push_back(ScriptKeyword::Id(number));
  m_Words.insert(m_Words.end(), head.begin(), head.end());
  std::vector<u8> bytes(name, name + std::strlen(name) + 1);
  m_Words.push_back(static_cast<u32>((bytes.size() + 3) / 4));
  PackText(bytes);
  return *this;
}

ScriptAssembler& ScriptAssembler::Jump(const char* keyword, const std::string& label) {
  Keyword(keyword, {0});
  // The offset counts from the operand word itself: a jump at word 1 to a label at word 0 has its
  // operand at word 2 and gets -2. After a failure the operand may be missing, so no fixup is
  // recorded.
  if (Ok()) m_Fixups.push_back({Size() - 1, Size() - 1, label});
  return *this;
}

ScriptAssembler& ScriptAssembler::Meta(const std::string& label) {
  Keyword("meta", {0});
  // Counts from the id word, one before the operand, so a label right behind the node gives 2
  // where a jump would give 1.
  if (Ok()) m_Fixups.push_back({Size() - 1, Size() - 2, label});
  return *this;
}

ScriptAssembler& ScriptAssembler::Switch(const std::string& defaultLabel,
                                         const std::vector<std::pair<s32, std::string>>& cases) {
  const u32 node = Size();
  Keyword("switch", {static_cast<s32>(cases.size() + 1)});
  // Skips the id and the entry count. All offsets of the switch, those of the cases too, count
  // from this word: with two cases the entries take 6 words, and a label right behind them gives
  // 6.
  const u32 first = node + 2;
  m_Words.push_back(0);  // entry 0: the default
  m_Words.push_back(0);
  // Without a default label the entry keeps its offset of 0.
  if (!defaultLabel.empty()) m_Fixups.push_back({first + 1, first, defaultLabel});
  for (const auto& [value, label] : cases) {
    m_Words.push_back(static_cast<u32>(value));
    m_Words.push_back(0);
    m_Fixups.push_back({Size() - 1, first, label});
  }
  return *this;
}

ScriptAssembler& ScriptAssembler::Label(const std::string& name) {
  for (const auto& [existing, at] : m_Labels)
    if (existing == name) Fail("label defined twice: " + name);
  // Names the position of the next word, which may also be the end of the list.
  m_Labels.emplace_back(name, Size());
  return *this;
}

ScriptAssembler& ScriptAssembler::Word(u32 word) {
  m_Words.push_back(word);
  return *this;
}

std::vector<u32> ScriptAssembler::Words() const {
  if (!Ok()) return {};
  std::vector<u32> words = m_Words;
  for (const Fixup& f : m_Fixups) {
    bool found = false;
    for (const auto& [name, at] : m_Labels) {
      if (name != f.label) continue;
      // Signed, as a label before its use gives a negative offset.
      words[f.word] = static_cast<u32>(static_cast<s32>(at) - static_cast<s32>(f.from));
      found = true;
    }
    if (!found) return {};
  }
  return words;
}
