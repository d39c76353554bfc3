// Builds node words (the file form of compiled script code) from type and keyword names:
// literals, keywords with their operands, library functions by registry number, named
// calls with their padded inline names, jumps, switches and meta nodes that target labels.
// Words() resolves the labels and answers the words; an unknown name or label makes the
// assembler fail (Ok() false, Error() says why) rather than emit a wrong list.
//
//   ScriptAssembler a;
//   a.Label("loop").Keyword("wait").Jump("jump", "loop");
//   std::vector<u32> words = a.Words();
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "keel/core/types.h"

class ScriptAssembler {
 public:
  // The id of a value type by name: "int", "float", "vector", "string", "objectref",
  // "mdfref", "stock", "curve", "trigger", "rule", "text", "comlinkid", "signal",
  // "matrix44", "4X2", "4X3", "4X4", "vector4", "textlist", "image", "dynarray",
  // "datasetref", "wstring", "Buffer", "projector", "value64", "Fog", "Hdr", "gmat";
  // 0 for another name.
  static u32 TypeId(const char* name);

  ScriptAssembler& Int(s32 value);
  ScriptAssembler& Float(f32 value);
  // A literal of a named type with its value words (a structured value: its bytes as words).
  ScriptAssembler& Literal(const char* type, std::initializer_list<u32> words);
  ScriptAssembler& Literal(const char* type, const void* value, u32 bytes);
  // Text literals: id, n, then the terminated text padded to n whole words.
  ScriptAssembler& String(const char* text);
  ScriptAssembler& WideString(const char16_t* text);
  // A keyword by name with its operand words.
  ScriptAssembler& Keyword(const char* name, std::initializer_list<s32> operands = {});
  // A library function by registry number and owner (0: the script type).
  ScriptAssembler& Function(u32 number, u32 owner = 0);
  // call, vcall, globalvarEX..., csignal (words 1 and then n), mcall (words 1 to 2), mmcall
  // (words 1 to 3): the words before n, then n and the padded name.
  ScriptAssembler& Named(const char* keyword, std::initializer_list<u32> head, const char* name);
  // A jump keyword (jump, jumpfalse, ..., jumpand, jumpor) to a label; meta to a label.
  ScriptAssembler& Jump(const char* keyword, const std::string& label);
  ScriptAssembler& Meta(const std::string& label);
  // switch: entry 0 is the default (an empty label: none), the others {case value, label}.
  ScriptAssembler& Switch(const std::string& defaultLabel, const std::vector<std::pair<s32, std::string>>& cases);
  ScriptAssembler& Label(const std::string& name);
  // A raw word.
  ScriptAssembler& Word(u32 word);

  u32 Size() const { return static_cast<u32>(m_Words.size()); }
  bool Ok() const { return m_Error.empty(); }
  const std::string& Error() const { return m_Error; }
  // The words with every label resolved; empty when the assembler failed.
  std::vector<u32> Words() const;

 private:
  struct Fixup {
    u32 word;   // the operand word to fill
    u32 from;   // offsets count from this word
    std::string label;
  };
  void Fail(const std::string& what);
  void PackText(const std::vector<u8>& bytes);

  std::vector<u32> m_Words;
  std::vector<std::pair<std::string, u32>> m_Labels;
  std::vector<Fixup> m_Fixups;
  std::string m_Error;
};
