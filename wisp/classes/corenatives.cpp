/*
 * Implements native sets 2, 100, 106 and 200 for scripts: text parsing and escaping, arithmetic,
 * and number objects. BindCoreNatives registers one function per set, and that function picks the
 * operation from the index NativeIndexOf reads off the callee. Arguments are converted through the
 * Player and the answer goes into result, which stays untouched when an index or argument is not
 * served. ParseIntRadix and ParseIntText hold the integer parsing apart from any script object. A
 * number object must first be built by index 2 of set 106, since the other two indices read the
 * heap block attached there.
 */
#include "wisp/script/corenatives.h"

#include <cmath>
#include <string>

#include "wisp/core/scriptobject.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/textnumbers.h"
#include "wisp/script/librarynatives.h"
#include "wisp/script/nativetable.h"
#include "wisp/script/player.h"
#include "wisp/text/numbertext.h"

namespace Wisp {

// Reads the longest run of digits valid in the radix and ignores what follows: "12z" in radix 10
// gives 12. NaN means a null text, a radix outside 2 to 36, or no digit at all.
double ParseIntRadix(const char* text, s32 radix) {
  if (!text || radix < 2 || radix > 36) return NaN();
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
  bool negative = false;
  // The increment consumes either sign, while only a minus sets the flag.
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  double value = 0;
  bool any = false;
  for (;; ++p) {
    const int digit = DigitValue(static_cast<unsigned char>(*p));
    if (digit < 0 || digit >= radix) break;
    // Accumulating in a double keeps long digit runs from overflowing an integer; they lose
    // precision instead.
    value = value * radix + digit;
    any = true;
  }
  if (!any) return NaN();
  return negative ? -value : value;
}

// Settles the radix before handing the digits to ParseIntRadix. A radix of 0 means none was given,
// so the text's own form decides between 16, 8 and 10. For "-0x1F" the sign is kept and two
// characters are dropped, leaving "-1F", which reads as -31 in radix 16.
double ParseIntText(const char* text, s32 radix) {
  const std::string source = text ? text : "";
  const size_t sign = !source.empty() && (source[0] == '+' || source[0] == '-') ? 1 : 0;
  const bool hex = IsHexText(source.c_str());
  // The prefix goes, the sign stays.
  const std::string digits = hex ? source.substr(0, sign) + source.substr(sign + 2) : source;
  if (radix) return ParseIntRadix(digits.c_str(), radix);
  if (hex) return ParseIntRadix(digits.c_str(), 16);
  return ParseIntRadix(source.c_str(), IsOctalText(source.c_str()) ? 8 : 10);
}

namespace {

void SetText(Player& p, Value& result, const std::string& text) { result.SetString(p.GetContext(), text.c_str()); }

std::string XmlEscape(const char* text) {
  std::string out;
  // Each source character is replaced once and the output is never rescanned, so the ampersand of
  // an inserted entity is not escaped again. A null text gives an empty string.
  for (const char* c = text; c && *c; ++c) {
    switch (*c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += *c; break;
    }
  }
  return out;
}

// Set 100: the global functions; each needs an argument, read as a string.
void GlobalFunction(ScriptCore* core, ScriptObject* callee, ScriptObject*, Value* arguments, u32 count,
                    Value& result) {
  Player& p = NativePlayer(core);
  const u32 index = NativeIndexOf(callee);
  if (count < 1 || index > 5) return;
  // This function owns the converted text. Every case must leave the switch with break, because a
  // return inside it would skip the MemFree below.
  char* text = p.ValueToString(arguments[0]);
  if (!text) return;
  switch (index) {
    case 0: SetText(p, result, p.EscapeForScript(text)); break;
    case 1: SetText(p, result, p.UnescapeForScript(text)); break;
    case 2: {
      s32 radix = 0;
      if (count >= 2) {
        radix = Player::TruncateToInt32(p.ToNumber(arguments[1]));
        // ParseIntText takes 0 as "choose from the text", so an explicit 0 becomes -1, which
        // ParseIntRadix rejects with NaN.
        if (radix == 0) radix = -1;  // an explicit 0 is no radix of its own
      }
      result.SetNumber(p.GetContext(), ParseIntText(text, radix));
      break;
    }
    case 3: {
      double number = 0;
      result.SetNumber(p.GetContext(), ParseDecimal(text, number, false) ? number : NaN());
      break;
    }
    case 5: SetText(p, result, XmlEscape(text)); break;
    default: break;  // trace: the Trace action does the work
  }
  MemFree(text);
}

// Set 2: whether the calling code is the player's own class set-up; no movie is.
void SystemCode(ScriptCore* core, ScriptObject*, ScriptObject*, Value*, u32, Value& result) {
  result.SetBoolean(NativePlayer(core).GetContext(), false);
}

// Set 200: Math, and isNaN (18) and isFinite (19).
void MathNative(ScriptCore* core, ScriptObject* callee, ScriptObject*, Value* arguments, u32 count, Value& result) {
  Player& p = NativePlayer(core);
  // Missing operands start as NaN, so the one-operand functions called with nothing answer NaN
  // without checks of their own, isNaN answers true and isFinite false.
  const double x = count >= 1 ? p.ToNumber(arguments[0]) : NaN();
  const double y = count >= 2 ? p.ToNumber(arguments[1]) : NaN();
  double r = NaN();
  switch (NativeIndexOf(callee)) {
    case 0: r = std::fabs(x); break;
    // With no arguments the minimum is Infinity and the maximum -Infinity. With one, y is NaN and
    // so is the answer. NaN is tested first because every ordered comparison with it is false and
    // would simply pick y.
    case 1: r = count == 0 ? Infinity() : x != x || y != y ? NaN() : x < y ? x : y; break;
    case 2: r = count == 0 ? -Infinity() : x != x || y != y ? NaN() : y < x ? x : y; break;
    case 3: r = std::sin(x); break;
    case 4: r = std::cos(x); break;
    case 5: r = std::atan2(x, y); break;
    case 6: r = std::tan(x); break;
    case 7: r = std::exp(x); break;
    case 8: r = std::log(x); break;
    case 9: r = std::sqrt(x); break;
    case 10: r = Round(x); break;
    case 11: r = Random(p.RandomGenerator()) * (1.0 / 2147483648.0); break;
    case 12: r = std::floor(x); break;
    case 13: r = std::ceil(x); break;
    case 14: r = std::atan(x); break;
    case 15: r = std::asin(x); break;
    case 16: r = std::acos(x); break;
    case 17: r = std::pow(x, y); break;
    case 18: result.SetBoolean(p.GetContext(), x != x); return;
    case 19: result.SetBoolean(p.GetContext(), std::isfinite(x)); return;
    default: return;
  }
  result.SetNumber(p.GetContext(), r);
}

// A Number object keeps its double in a block of the heap, freed with the object.
void FreeNumber(ScriptObject*, void* data) { MemFree(data); }

// The finalizer's address serves as the type tag: user data is read as a double only when
// FreeNumber is attached, so another kind of object gives false.
bool NumberOf(ScriptObject* object, double& out) {
  if (!object || !object->Extension() || object->Extension()->finalizer != &FreeNumber || !object->GetUserData())
    return false;
  out = *static_cast<double*>(object->GetUserData());
  return true;
}

// Set 106: Number (2), valueOf (0), toString (1).
void NumberNative(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count,
                  Value& result) {
  Player& p = NativePlayer(core);
  Context* heap = p.GetContext();
  double number = 0;
  switch (NativeIndexOf(callee)) {
    case 2: {
      const double value = count >= 1 ? p.ToNumber(arguments[0]) : 0;
      // Called as a plain function, the converted value is the result and no object is touched.
      if (!p.NativeConstructing() || !self) {
        result.SetNumber(heap, value);
        return;
      }
      // Without memory for its double the object stays without a value.
      auto* block = static_cast<double*>(heap->Allocate(sizeof(double)));
      if (!block) return;
      *block = value;
      // The block passes to the object only if both calls succeed; otherwise it is still owned
      // here and is freed.
      if (!self->SetFinalizer(&FreeNumber) || !self->SetUserData(block)) MemFree(block);
      return;
    }
    case 0:
      if (NumberOf(self, number)) result.SetNumber(heap, number);
      return;
    case 1: {
      if (!NumberOf(self, number)) return;
      const s32 radix = count >= 1 ? Player::TruncateToInt32(p.ToNumber(arguments[0])) : 10;
      char text[kNumberTextSize + 8];
      // Radix 10 and any radix outside 2 to 36 format the full double. The others go through a
      // 32-bit integer, so 3.7 in radix 2 is written as 3.
      if (radix < 2 || radix > 36 || radix == 10)
        FormatNumberInto(number, text);
      else
        FormatInteger(heap, Player::TruncateToInt32(number), static_cast<u32>(radix), text);
      result.SetString(heap, text);
      return;
    }
    default: return;
  }
}

}  // namespace

void BindCoreNatives(NativeTable& table) {
  table.Bind(2, &SystemCode);
  table.Bind(100, &GlobalFunction);
  table.Bind(106, &NumberNative);
  table.Bind(200, &MathNative);
}

}  // namespace Wisp
