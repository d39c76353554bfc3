// Node lengths, the conversion of file words into units and the link pass over one list.
#include <cstring>
#include <vector>

#include "engine/base/loa/interface.h"
#include "engine/script/scriptfastpath.h"
#include "engine/script/scriptkeywords.h"
#include "engine/script/scriptloader.h"
#include "engine/script/scriptregistry.h"
#include "engine/script/scriptvaluetypes.h"
#include "engine/script/scriptvm.h"
#include "engine/world/gameobject.h"

namespace {

// NodeUnits compares against this bound: a unit above it, or one with any of its high 32 bits set,
// is stepped over as a single unit.
constexpr u32 kIdHdr = 0x2AF9FFFF;
// A value type's id is its number in the high 16 bits with a zero low half, the same pattern
// InRange demands of keywords.
constexpr u32 kIdObjectRef = ScriptValueTypes::kObjectRef << 16;
constexpr u32 kIdModifierRef = ScriptValueTypes::kModifierRef << 16;
constexpr u32 kIdStock = ScriptValueTypes::kStock << 16;
constexpr u32 kIdTrigger = ScriptValueTypes::kTrigger << 16;

// How a node's words become units: one sign-extended word per unit, a structured value's
// bytes copied whole, a text, or a named call's head words and its name.
enum Form : u8 { kPlain, kStructured, kText8, kText16, kNamed };

Form FormOf(ScriptValueTypes::Form form) {
  switch (form) {
    case ScriptValueTypes::kStructured: return kStructured;
    case ScriptValueTypes::kText8: return kText8;
    case ScriptValueTypes::kText16: return kText16;
    case ScriptValueTypes::kPlain: break;
  }
  return kPlain;
}

// A node's length: fixed words, plus perCount × word countWord (when perCount is not 0);
// named and text nodes carry their text from word `fixed` on.
struct Shape {
  u32 fixed;
  // Index of the word holding the count, read only when perCount is not 0.
  u32 countWord;
  u32 perCount;
  Form form;
};

constexpr u32 K(u32 number) { return ScriptKeyword::Id(number); }

// The low half must be zero, so an id that merely falls numerically between two keywords is not
// taken for one of them.
bool InRange(u32 id, u32 first, u32 last) { return id >= K(first) && id <= K(last) && (id & 0xFFFF) == 0; }

// The words of a node named by id: the keywords by their operands; a value type's literal
// by its registered record (the length its evaluator steps over); anything else one word.
// This one table serves the conversion, the link pass and the retargeting walk.
Shape ShapeOf(u32 id) {
  using namespace ScriptKeyword;
  switch (id) {
    // Word 1 holds the number of pairs n, so the node takes 2 + 2n words: 8 for n = 3. Pair k lies
    // at words 2 + 2k and 3 + 2k, the second being its jump offset.
    case K(kSwitch): return {2, 1, 2, kPlain};
    // Word 2 counts the words of the name: a count of 4 gives a node of 7 words with up to 16 name
    // bytes.
    case K(kCall): case K(kVCall): case K(kCSignal): return {3, 2, 1, kNamed};
    case K(kMCall): return {4, 3, 1, kNamed};
    case K(kMMCall): return {5, 4, 1, kNamed};
    case K(kPopProc): case K(kPopPProc): case K(kGlobalVar): case K(kUltraMdfGlobal): case K(kUltraObjGlobal):
      return {3, 0, 0, kPlain};
    case K(kFieldA1): case K(kGlobalVarA1): return {4, 0, 0, kPlain};
    case K(kFieldA2): case K(kGlobalVarA2): return {5, 0, 0, kPlain};
    case K(kFieldA3): case K(kGlobalVarA3): return {6, 0, 0, kPlain};
    case K(kUltrasA): case K(kUltrasB): case K(kMeta): case K(kField): case K(kAffectX): case K(kReturnPP):
    case K(kAffect44): case K(kLocalVarIntIncAffect): case K(kLocalVarIntDecAffect): case K(kUltraMdfLocal):
    case K(kUltraObjLocal): case K(kExecTrackSuper): case K(kJumpAnd): case K(kJumpOr): case K(kDynArrayAdd):
    case K(kDynArrayGetAt): case K(kDynArrayRemoveAt): case K(kDynArraySetAt): case K(kDynArrayInsAt):
    case K(kDynArraySort):
      return {2, 0, 0, kPlain};
    default: break;
  }
  if (InRange(id, kGlobalVarEX, kGlobalVarA3EX)) return {3, 2, 1, kNamed};
  if (InRange(id, kJumpFalseSp, kJumpTrueSp) || InRange(id, kLocalVar, kLocalVarA3) ||
      InRange(id, kFctVar, kFctVarA3) || InRange(id, kFirstConstantOp, kLastConstantOp) ||
      InRange(id, kUltras1, kUltras3))
    return {2, 0, 0, kPlain};
  const ScriptFunctionRecord* record = ScriptRegistry::Find(id);
  // An id that is not registered counts as one word, so its operands would then be walked as
  // nodes. The value types must therefore be registered before any list is converted or linked.
  if (!record || record->kind != kScriptKindType) return {1, 0, 0, kPlain};
  const ScriptValueTypes::Shape literal = ScriptValueTypes::LiteralShape(record);
  const Form form = FormOf(literal.form);
  const bool text = form == kText8 || form == kText16;
  return {literal.words, text ? 1u : 0u, text ? 1u : 0u, form};
}

// Computed in 64 bits so that a huge count cannot wrap into a small length: a switch with
// 0x80000000 pairs gives 0x100000002 here, where 32 bits would leave 2.
u64 Length(const Shape& s, u32 count) { return s.fixed + static_cast<u64>(s.perCount) * count; }

bool IsJump(u32 id) {
  using namespace ScriptKeyword;
  return InRange(id, kJumpFalseSp, kJumpTrueSp) || id == K(kJumpAnd) || id == K(kJumpOr);
}

u32 StopIndex() { return ScriptRegistry::IndexOf(ScriptRegistry::MakeId(2, 0)); }

}  // namespace

// Answers 0 when the node does not fit into the available words, its count word included;
// ConvertNodes takes that as a failure.
u32 ScriptLoader::NodeWords(const u32* words, u32 available) {
  if (available == 0) return 0;
  const Shape s = ShapeOf(words[0]);
  if (s.perCount && s.countWord >= available) return 0;
  const u64 length = Length(s, s.perCount ? words[s.countWord] : 0);
  return length <= available ? static_cast<u32>(length) : 0;
}

// Unlike NodeWords, this may answer a length beyond the available units; 0 means only that the
// count could not be read or nothing was left. Callers must compare the length with the end of the
// list themselves. A node has as many units as it had words, so both share ShapeOf.
u32 ScriptLoader::NodeUnits(const u64* units, u32 available) {
  if (available == 0) return 0;
  const u64 unit = units[0];
  if ((unit >> 32) != 0 || unit > kIdHdr) return 1;
  const Shape s = ShapeOf(static_cast<u32>(unit));
  if (s.perCount && s.countWord >= available) return 0;
  const u64 length = Length(s, s.perCount ? static_cast<u32>(units[s.countWord]) : 0);
  return length > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(length);
}

// The caller provides count + 1 units. Zeroing them all first supplies the ending unit, the text
// terminators and the unused rest of structured values. On failure the first unit is set to 0,
// which leaves an empty list.
bool ScriptLoader::ConvertNodes(const u32* words, u32 count, u64* units) {
  std::memset(units, 0, (static_cast<size_t>(count) + 1) * 8);
  u32 i = 0;
  while (i < count) {
    const u32 w = NodeWords(&words[i], count - i);
    if (w == 0) {
      units[0] = 0;
      return false;
    }
    const Shape s = ShapeOf(words[i]);
    u64* node = &units[i];
    switch (s.form) {
      case kStructured:
        node[0] = words[i];
        // The words are packed, not spread one per unit, so that the link pass can view the bytes
        // from node[1] on as a ScriptTrigger or ScriptStock. They fill the first half of the
        // node's remaining units.
        std::memcpy(&node[1], &words[i + 1], 4 * static_cast<size_t>(w - 1));
        break;
      case kText8:
      case kText16:
      case kNamed: {
        const u32 head = s.fixed;
        // Head words are not sign-extended, but NodeUnits reads the count as 32 bits and so gets
        // the same value from either form.
        for (u32 k = 0; k < head; ++k) node[k] = words[i + k];
        const u32 n = w - head;
        if (n == 0 && s.form != kNamed) {  // no room for the terminator
          units[0] = 0;
          return false;
        }
        const u8* text = reinterpret_cast<const u8*>(&words[i + head]);
        u8* room = reinterpret_cast<u8*>(&node[head]);
        if (s.form == kText16) {
          u32 length = 0;
          while (length < 2 * n && (text[2 * length] | text[2 * length + 1])) ++length;
          std::memcpy(room, text, 2 * static_cast<size_t>(length));  // terminator: the room is zeroed
        } else {
          // The scan is bounded by the file's n words. A text without a terminator still ends
          // properly, because its room is twice as large: for n = 2, at most 8 bytes go into 16
          // zeroed ones.
          u32 length = 0;
          while (length < 4 * n && text[length]) ++length;
          std::memcpy(room, text, length);
        }
        break;
      }
      case kPlain:
        // Sign extension keeps negative operands negative at 64 bits: 0xFFFFFFFE becomes -2.
        for (u32 k = 0; k < w; ++k) node[k] = static_cast<u64>(static_cast<s64>(static_cast<s32>(words[i + k])));
        break;
    }
    i += w;
  }
  return true;
}

// Works in three passes: find the node starts, check every jump target, then replace ids by
// registry indices and keys by references. Nothing is written until the checks have passed. Run it
// once per list, since afterwards the units hold indices and no longer the ids it looks up.
bool ScriptLoader::LinkNodeList(u64* units, u32 unitCount) {
  if (!units) return true;
  // Node starts, and the end of the list (its first unit of 0 at a node start).
  std::vector<u8> start(static_cast<size_t>(unitCount) + 1, 0);
  u32 end = unitCount;
  bool ok = true;
  for (u32 p = 0; p < unitCount;) {
    // Only a 0 at a node start ends the list; a 0 among a node's operands is stepped over with the
    // node.
    if (units[p] == 0) {
      end = p;
      break;
    }
    start[p] = 1;
    const u64 length = NodeUnits(&units[p], unitCount - p);
    if (length == 0 || p + length > unitCount) {
      ok = false;
      break;
    }
    p += static_cast<u32>(length);
  }
  auto landsOnNode = [&](s64 target) { return target >= 0 && target <= end && (target == end || start[target]); };
  for (u32 p = 0; ok && p < end; ++p) {
    if (!start[p] || (units[p] >> 32)) continue;
    const u32 id = static_cast<u32>(units[p]);
    if (IsJump(id)) {
      // The displacement counts from the operand's unit: a jump at unit 10 with displacement 4
      // lands on unit 15. The end of the list is a valid target too.
      ok = landsOnNode(static_cast<s64>(p) + 1 + static_cast<s32>(units[p + 1]));
    } else if (id == K(ScriptKeyword::kMeta)) {
      // Here the displacement counts from the node itself: at unit 10, 4 lands on unit 14.
      ok = landsOnNode(static_cast<s64>(p) + static_cast<s32>(units[p + 1]));
    } else if (id == K(ScriptKeyword::kSwitch)) {
      const u32 n = static_cast<u32>(units[p + 1]);
      for (u32 k = 0; ok && k < n; ++k) {
        // Offsets count from the first pair, at p + 2. For a switch at unit 10 with 3 pairs the
        // table covers units 12 to 17, so an offset of 6 reaches unit 18, the first after it.
        const s32 offset = static_cast<s32>(units[p + 3 + 2 * k]);
        if (k == 0 && offset == 0) continue;  // no default: after the table
        ok = landsOnNode(static_cast<s64>(p) + 2 + offset);
      }
    }
  }
  if (!ok) {
    ScriptVm::ReportError("script node list replaced by one that stops: a node or a jump lies outside the list");
    // The list becomes one stopping node followed by an end, so the damaged remainder is never
    // reached.
    units[0] = StopIndex();
    if (unitCount >= 1) units[1] = 0;
    return false;
  }

  loa::Interface* service = loa::GetInterface();
  // Index 0 in a linked node would read as the end of the list: an id the registry does
  // not know (index 0, the reserved record) links to the placeholder that stops.
  const u32 stop = StopIndex();
  for (u32 p = 0; p < end;) {
    const u32 id = static_cast<u32>(units[p]);
    const bool wide = (units[p] >> 32) != 0;
    // Measured while the unit still holds the id, because NodeUnits cannot read an index. The
    // first pass has already proved that the node fits.
    const u32 length = NodeUnits(&units[p], end - p);
    u32 index = ScriptRegistry::IndexOf(id);
    if (index == 0) index = stop;
    const ScriptFunctionRecord* record = wide ? nullptr : ScriptRegistry::Find(id);
    if (record && record->kind == kScriptKindType && (record->flags & kScriptTypeKeyed)) {
      const u32 value = static_cast<u32>(units[p + 1]);
      // Object values 1 to 5 and odd modifier values are not resource keys and stay as they are;
      // RetargetNodeList makes the same exception.
      const bool selector = id == kIdObjectRef && value >= 1 && value <= 5;
      const bool encoded = id == kIdModifierRef && (value & 1);
      if (!selector && !encoded) {
        void* object = value && service ? service->ObjectOf(value) : nullptr;
        // A key of 0, or a missing service, leaves a null reference.
        units[p + 1] = Keel::ToRef32(object);
      }
    } else if (id == kIdTrigger) {
      auto* trigger = reinterpret_cast<ScriptTrigger*>(&units[p + 1]);
      trigger->signal.Bind();
      trigger->stock.ResolveReferences("trigger");
    } else if (id == kIdStock) {
      reinterpret_cast<ScriptStock*>(&units[p + 1])->ResolveReferences("stock");
    }
    units[p] = index;
    p += length;
  }
  // Linking changes no node's length, so the starts found in the first pass still hold.
  ScriptFastPath::MarkStatements(units, end, start.data());
  return true;
}

// Expects a linked list and redirects its references from one object to another; a null target
// clears them. The walk ends early at a unit that is no registry index or a node that does not
// fit.
void ScriptLoader::RetargetNodeList(u64* units, u32 unitCount, GameObject* from, GameObject* to) {
  if (!units || !from) return;
  loa::Interface* service = loa::GetInterface();
  const u32 fromRef = Keel::ToRef32(from);
  const u32 toRef = Keel::ToRef32(to);
  const u32 toKey = to ? to->key : 0;
  for (u32 p = 0; p < unitCount && units[p] != 0;) {
    const u32 index = static_cast<u32>(units[p]);
    if (index >= ScriptRegistry::Count()) break;
    const ScriptFunctionRecord* record = ScriptRegistry::At(index);
    const u32 id = record->id;
    // The node's length from its id.
    const u64 saved = units[p];
    // The id is put back only for the measurement, since NodeUnits works on ids, and the index is
    // restored at once.
    units[p] = id;
    const u64 length = NodeUnits(&units[p], unitCount - p);
    units[p] = saved;
    if (length == 0 || p + length > unitCount) break;
    if (record->kind == kScriptKindType && (record->flags & kScriptTypeKeyed)) {
      const u32 value = static_cast<u32>(units[p + 1]);
      const bool selector = id == kIdObjectRef && value >= 1 && value <= 5;
      const bool encoded = id == kIdModifierRef && (value & 1);
      if (!selector && !encoded && value && service && service->KeyOf(Keel::FromRef32(value)) == from->key)
        units[p + 1] = toRef;
    } else if (id == kIdTrigger || id == kIdStock) {
      ScriptStock* stock;
      if (id == kIdTrigger) {
        auto* trigger = reinterpret_cast<ScriptTrigger*>(&units[p + 1]);
        ScriptSignal& signal = trigger->signal;
        // The signal keeps its object key after linking, so it is matched by key and bound again.
        if (signal.objectKey == from->key) {
          // Must precede Bind, which finds the instance through this key.
          signal.objectKey = toKey;
          signal.Bind();
          // An object without a key cannot be found by Bind, so the instance is taken from the
          // object directly.
          if (toKey == 0) signal.instance = to ? to->GetModifier(ScrModifier::kScriptType, signal.occurrence) : nullptr;
        }
        stock = &trigger->stock;
      } else {
        stock = reinterpret_cast<ScriptStock*>(&units[p + 1]);
      }
      // Words 10 to 14 hold object references once linked and are compared as such; the resource
      // words from 15 on do not name objects and are left alone.
      for (u32 k = 10; k < 15; ++k)
        if (stock->words[k] == fromRef) stock->words[k] = toRef;
    }
    p += static_cast<u32>(length);
  }
}
