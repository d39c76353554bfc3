// The script value types and their evaluators. A literal in a node list is one node: the
// header unit, then the value. Evaluating it pushes the value's address (the literal stays
// in the node) and raises the byte top by the value's size:
//  - 4-byte scalars and references: node + 8, next node at node + 16;
//  - the 64-bit type: node + 8 (8 bytes), next at node + 16;
//  - pairs, triples and quadruples of 4-byte values: one entry per value, each in its own
//    unit (node + 8, + 16, ...);
//  - structured values (vector, stock, matrix...): stored whole at node + 8; the loader
//    gives each 4-byte file word an 8-byte unit, so a value of n bytes takes 2n bytes of
//    node and the next node is at node + 8 + 2n;
//  - strings: the second unit holds the text's length n in units and the text starts at
//    node + 16; the text's address (a 4-byte Ref32 word) is written at the byte-stack top
//    and that slot is pushed; the next node is at node + 16 + 8n;
//  - placeholder types: status 3 (stop the instance for this frame).
// Other engine types register value types of their own with these evaluators
// (ScriptEvalStructured<size> for their structured values).
//
// A literal's length in units is a property of its evaluator (and size): the evaluators
// step over exactly ScriptLiteralUnits, and the loader and the link pass take a value
// type's node length from its registered record through ScriptValueTypes::LiteralShape,
// so all three agree on every literal.
#pragma once

#include "engine/script/scriptregistry.h"
#include "engine/script/scriptstack.h"

namespace ScriptLiteralUnits {
constexpr u32 kPlaceholder = 1;  // placeholders stop the instance; only the header counts
constexpr u32 kScalar = 2;       // TYPE_4 and TYPE_8: the header and one value unit
constexpr u32 kPair = 3;         // TYPE_4X2, TYPE_4X3, TYPE_4X4: one unit per 4-byte value
constexpr u32 kTriple = 4;
constexpr u32 kQuadruple = 5;
constexpr u32 kTextHead = 2;  // strings: the header, the text's length n in units, then n units
// Structured values: each 4-byte word of the value has a unit of room.
constexpr u32 Structured(u32 size) { return 1 + size / 4; }
}  // namespace ScriptLiteralUnits

u8* ScriptEvalVoid(u8* node);
u8* ScriptEvalType4(u8* node);
u8* ScriptEvalType8(u8* node);
u8* ScriptEvalType4X2(u8* node);
u8* ScriptEvalType4X3(u8* node);
u8* ScriptEvalType4X4(u8* node);
u8* ScriptEvalString(u8* node);

template <u32 kSize>
u8* ScriptEvalStructured(u8* node) {
  static_assert(kSize % 4 == 0, "a structured value is whole words");
  ScriptStack::PushAddress(node + 8, kSize);
  return node + 8 * ScriptLiteralUnits::Structured(kSize);
}

class ScriptValueTypes {
 public:
  // Entry numbers of the value types other libraries refer to (ids: entry << 16).
  enum : u32 {
    kInteger = 0x14,
    kFloat = 0x15,
    kVector = 0x16,
    kString = 0x17,
    kObjectRef = 0x19,
    kModifierRef = 0x1A,
    kStock = 0x1D,
    kTrigger = 0x31,
    kRule = 0x34,
    kSignal = 0x3C,
    kMatrix = 0x3E,
    kVector4 = 0x46,
    kDynArray = 0x4D,
    kDataSetRef = 0x55,
    kWideString = 0x5F,
    kBuffer = 0x64,
    kValue64 = 0x6A,
  };
  // Sizes in bytes of the structured values.
  static constexpr u32 kStockSize = 140;
  static constexpr u32 kTriggerSize = 228;
  static constexpr u32 kRuleSize = 68;
  static constexpr u32 kSignalSize = 88;
  static constexpr u32 kDynArraySize = 20;
  static constexpr u32 kProjectorSize = 136;

  // How a literal of a registered value type lies in a node list: its file words (the
  // fixed ones; strings add the count in word 1) and how they become units.
  enum Form : u8 { kPlain, kStructured, kText8, kText16 };
  struct Shape {
    u32 words;  // fixed words (a string's head: id and count)
    Form form;
  };
  // The shape of a literal of the record's type, by its evaluator; null record: none
  // (answers one plain word).
  static Shape LiteralShape(const ScriptFunctionRecord* record);

  // Registers the script type's value types (owner 0) in table order; false when the
  // registry cannot take them.
  static bool Register();
  // The number of value types Register adds.
  static u32 Count();
};
