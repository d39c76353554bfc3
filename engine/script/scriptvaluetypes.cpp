/*
 * Evaluates literals of the script value types and registers those types. Register expands a table
 * of entry ranges into registry records; at run time a record's evaluator pushes the address of
 * the value and returns the next node. LiteralShape works back from a record's evaluator to the
 * literal's length, so it has to stay in step with the evaluators: a changed step in one without
 * the other makes node lists be walked wrongly.
 */
#include "engine/script/scriptvaluetypes.h"

#include <cstring>

#include "keel/memory/ref32.h"

// Returns a status in place of a node address, so the node is never stepped over and nothing is
// pushed.
u8* ScriptEvalVoid(u8*) { return ScriptStatusResult(kScriptStatusStop); }

u8* ScriptEvalType4(u8* node) {
  ScriptStack::PushAddress(node + 8, 4);
  return node + 8 * ScriptLiteralUnits::kScalar;
}

u8* ScriptEvalType8(u8* node) {
  ScriptStack::PushAddress(node + 8, 8);
  return node + 8 * ScriptLiteralUnits::kScalar;
}

// The two values are pushed as separate entries, the first one deepest. They lie 8 bytes apart, so
// they cannot be read as one packed 8-byte value. The step is 8 * 3 = 24 bytes.
u8* ScriptEvalType4X2(u8* node) {
  ScriptStack::PushAddress(node + 8, 4);
  ScriptStack::PushAddress(node + 16, 4);
  return node + 8 * ScriptLiteralUnits::kPair;
}

u8* ScriptEvalType4X3(u8* node) {
  ScriptStack::PushAddress(node + 8, 4);
  ScriptStack::PushAddress(node + 16, 4);
  ScriptStack::PushAddress(node + 24, 4);
  return node + 8 * ScriptLiteralUnits::kTriple;
}

u8* ScriptEvalType4X4(u8* node) {
  ScriptStack::PushAddress(node + 8, 4);
  ScriptStack::PushAddress(node + 16, 4);
  ScriptStack::PushAddress(node + 24, 4);
  ScriptStack::PushAddress(node + 32, 4);
  return node + 8 * ScriptLiteralUnits::kQuadruple;
}

// The node holds the text itself and not its address, so there is no word in it that could be
// pushed as the value; the address needs a slot on the byte stack. With a length of 3 units the
// text fills node + 16 to node + 39 and the next node is at 8 * (2 + 3) = node + 40.
u8* ScriptEvalString(u8* node) {
  u32 units;
  std::memcpy(&units, node + 8, 4);
  const u32 text = Keel::ToRef32(node + 16);
  std::memcpy(ScriptStack::PushSlot(4), &text, 4);
  // The cast makes the sum and the product pointer-sized, so a large unit count does not wrap at
  // 32 bits.
  return node + 8 * (ScriptLiteralUnits::kTextHead + static_cast<Keel::uptr>(units));
}

namespace {

// One table row stands for every entry from first to last, both included, and gives them all the
// same evaluator, name, flags and size.
struct TypeRow {
  u32 first;  // entry number, or the first of a run of entries alike
  u32 last;
  ScriptEvaluator evaluate;
  const char* name;
  u32 flags;
  // Becomes the record's valueSize. Only the structured types derive their literal length from it:
  // entry 0x43 has size 4 here, yet its literal takes three units because its evaluator is the
  // pair one.
  u32 size;
};

constexpr ScriptEvaluator kVoid = &ScriptEvalVoid;
constexpr ScriptEvaluator k4 = &ScriptEvalType4;

// The script type's value types, in registration order.
const TypeRow kTypes[] = {
    {0x01, 0x01, kVoid, "SCR_eval_Void", 0, 0},
    {0x02, 0x03, kVoid, "SCR_eval_Void", 0x4, 0},
    {0x09, 0x09, kVoid, "SCR_eval_Void", 0, 4},
    {0x0A, 0x0A, k4, "SCR_eval_TYPE_4", 0, 4},
    {0x0B, 0x0B, kVoid, "SCR_eval_Void", 0, 0},
    {0x14, 0x14, k4, "SCR_eval_TYPE_4", 0x4, 4},
    {0x15, 0x15, k4, "SCR_eval_TYPE_4", 0, 4},
    {0x16, 0x16, &ScriptEvalStructured<12>, "SCR_eval_TYPE_vector", 0x10, 12},
    {0x17, 0x17, &ScriptEvalString, "SCR_eval_TYPE_string", 0, 4},
    {0x18, 0x18, k4, "SCR_eval_TYPE_4", 0x2, 4},
    {0x19, 0x19, k4, "SCR_eval_TYPE_4", 0x6, 4},
    {0x1A, 0x1A, k4, "SCR_eval_TYPE_4", 0x7, 4},
    {0x1B, 0x1B, k4, "SCR_eval_TYPE_4", 0, 4},
    {0x1C, 0x1C, k4, "SCR_eval_TYPE_4", 0x4, 4},
    {0x1D, 0x1D, &ScriptEvalStructured<140>, "SCR_eval_TYPE_stock", 0x10, 140},
    {0x1E, 0x1E, k4, "SCR_eval_TYPE_4", 0x4, 4},
    {0x1F, 0x1F, k4, "SCR_eval_TYPE_4", 0x2, 4},
    {0x20, 0x20, k4, "SCR_eval_TYPE_4", 0, 4},
    {0x21, 0x21, k4, "SCR_eval_TYPE_4", 0x2, 4},
    {0x22, 0x22, kVoid, "SCR_eval_Void", 0, 4},
    {0x28, 0x30, kVoid, "SCR_eval_Void", 0, 4},
    {0x31, 0x31, &ScriptEvalStructured<228>, "SCR_eval_TYPE_trigger", 0x10, 228},
    {0x33, 0x33, kVoid, "SCR_eval_Void", 0, 4},
    {0x34, 0x34, &ScriptEvalStructured<68>, "SCR_eval_TYPE_rule", 0x10, 68},
    {0x35, 0x36, kVoid, "SCR_eval_Void", 0, 4},
    {0x37, 0x37, k4, "SCR_eval_TYPE_4", 0x2, 4},
    {0x3B, 0x3B, &ScriptEvalStructured<8>, "SCR_eval_TYPE_comlinkid", 0x10, 8},
    {0x3C, 0x3C, &ScriptEvalStructured<88>, "SCR_eval_TYPE_signal", 0x10, 88},
    {0x3D, 0x3D, k4, "SCR_eval_TYPE_4", 0x4, 4},
    {0x3E, 0x3E, &ScriptEvalStructured<64>, "SCR_eval_TYPE_matrix44", 0x10, 64},
    {0x3F, 0x41, kVoid, "SCR_eval_Void", 0, 4},
    {0x43, 0x43, &ScriptEvalType4X2, "SCR_eval_TYPE_4X2", 0, 4},
    {0x44, 0x44, &ScriptEvalType4X3, "SCR_eval_TYPE_4X3", 0, 4},
    {0x45, 0x45, &ScriptEvalType4X4, "SCR_eval_TYPE_4X4", 0, 4},
    {0x46, 0x46, &ScriptEvalStructured<16>, "SCR_eval_TYPE_vector4", 0x10, 16},
    {0x47, 0x49, kVoid, "SCR_eval_Void", 0, 4},
    {0x4A, 0x4A, k4, "SCR_eval_TYPE_4", 0x2, 4},
    {0x4B, 0x4B, kVoid, "SCR_eval_Void", 0, 1},
    {0x4C, 0x4C, k4, "SCR_eval_TYPE_4", 0x2, 4},
    {0x4D, 0x4D, &ScriptEvalStructured<20>, "SCR_eval_TYPE_dynarray", 0x10, 20},
    {0x4E, 0x54, kVoid, "SCR_eval_Void", 0, 4},
    {0x55, 0x55, &ScriptEvalStructured<64>, "SCR_eval_TYPE_datasetref", 0x10, 64},
    {0x56, 0x58, k4, "SCR_eval_TYPE_4", 0, 4},
    {0x59, 0x59, kVoid, "SCR_eval_Void", 0, 4},
    {0x5A, 0x5B, k4, "SCR_eval_TYPE_4", 0x4, 4},
    {0x5C, 0x5E, kVoid, "SCR_eval_Void", 0, 4},
    {0x5F, 0x5F, &ScriptEvalString, "SCR_eval_TYPE_string", 0, 4},
    {0x60, 0x60, kVoid, "SCR_eval_Void", 0, 4},
    {0x61, 0x61, kVoid, "SCR_eval_Void", 0, 8},
    {0x62, 0x63, kVoid, "SCR_eval_Void", 0, 4},
    {0x64, 0x64, &ScriptEvalStructured<8>, "SCR_eval_TYPE_Buffer", 0x10, 8},
    {0x65, 0x65, &ScriptEvalType4X2, "SCR_eval_TYPE_4X2", 0x10, 8},
    {0x66, 0x67, kVoid, "SCR_eval_Void", 0, 4},
    {0x68, 0x68, k4, "SCR_eval_TYPE_4", 0, 4},
    {0x69, 0x69, &ScriptEvalStructured<136>, "SCR_eval_TYPE_projector", 0x10, 136},
    {0x6A, 0x6A, &ScriptEvalType8, "SCR_eval_TYPE_8", 0x40, 8},
    {0xC8, 0xC8, k4, "SCR_eval_TYPE_4", 0x4, 4},
    {0xC9, 0xC9, kVoid, "SCR_eval_Void", 0, 1},
    {0xCA, 0xCA, &ScriptEvalStructured<12>, "SCR_eval_TYPE_vector", 0x10, 12},
    {0xCB, 0xCB, &ScriptEvalStructured<16>, "SCR_eval_TYPE_vector4", 0x10, 16},
    {0xCC, 0xCC, k4, "SCR_eval_TYPE_4", 0x4, 4},
};

}  // namespace

// Identifies the literal by comparing evaluator addresses, so types of other libraries that reuse
// these evaluators get the right shape without a table of their own.
ScriptValueTypes::Shape ScriptValueTypes::LiteralShape(const ScriptFunctionRecord* record) {
  using namespace ScriptLiteralUnits;
  if (!record || record->kind != kScriptKindType) return {1, kPlain};
  const ScriptEvaluator e = record->evaluate;
  if (e == &ScriptEvalVoid) return {kPlaceholder, kPlain};
  // A unit is 8 bytes, so a 4-byte and an 8-byte value both fit the single unit after the header.
  if (e == &ScriptEvalType4 || e == &ScriptEvalType8) return {kScalar, kPlain};
  if (e == &ScriptEvalType4X2) return {kPair, kPlain};
  if (e == &ScriptEvalType4X3) return {kTriple, kPlain};
  if (e == &ScriptEvalType4X4) return {kQuadruple, kPlain};
  // Both string types share one evaluator, so only the id tells them apart: 0x5F0000 has 16-bit
  // text, any other id 8-bit text.
  if (e == &ScriptEvalString) return {kTextHead, record->id == (kWideString << 16) ? kText16 : kText8};
  // Every other evaluator of a type follows the structured rule (ScriptEvalStructured).
  return {Structured(record->valueSize), kStructured};
}

bool ScriptValueTypes::Register() {
  for (const TypeRow& row : kTypes) {
    for (u32 entry = row.first; entry <= row.last; ++entry) {
      const ScriptFunctionRecord record = {row.evaluate, nullptr, ScriptRegistry::MakeId(entry, ScriptRegistry::kOwnerScript),
                                           row.flags, kScriptKindType, row.name, row.size};
      // Stops at the first refusal; the records added before it are not taken back here.
      if (!ScriptRegistry::Register(record)) return false;
    }
  }
  return true;
}

u32 ScriptValueTypes::Count() {
  u32 n = 0;
  // Both ends count, so the row 0x28 to 0x30 adds 9.
  for (const TypeRow& row : kTypes) n += row.last - row.first + 1;
  return n;
}
