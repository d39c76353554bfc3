#include "wisp/classes/librarynatives.h"

#include <cmath>
#include <cstdint>

#include "wisp/classes/bitmapdata.h"
#include "wisp/core/scriptobject.h"
#include "wisp/script/nativetable.h"
#include "wisp/script/player.h"

namespace Wisp {

void BindLibraryNatives(NativeTable& table) {
  table.Bind(101, &ObjectClass::Natives);
  table.Bind(102, &ChangeCase::Natives);
  table.Bind(251, &StringClass::Natives);
  table.Bind(252, &ArrayClass::Natives);
  table.Bind(1100, &BitmapDataClass::Natives);
}

Player& NativePlayer(ScriptCore* core) { return *static_cast<Player*>(core); }

u32 NativeIndexOf(const ScriptObject* callee) {
  return callee ? static_cast<u32>(reinterpret_cast<std::uintptr_t>(callee->GetUserData())) : 0;
}

bool IsNativeConstruction(Player& p, ScriptObject* self) {
  return self && p.NativeConstructing() && self->KindCode() == 0 && !self->GetUserData();
}

s32 IntegerOf(Player& p, const Value& value) {
  if (value.Inner().GetTag() == Value::kInteger) return value.GetInteger();
  const double number = p.ToNumber(value);
  if (std::isnan(number)) return 0;
  if (number >= 2147483647.0) return 0x7FFFFFFF;
  if (number <= -2147483648.0) return -0x7FFFFFFF - 1;
  return static_cast<s32>(number);
}

bool IsAbsent(const Value* arguments, u32 count, u32 index) {
  return index >= count || arguments[index].GetType() == Value::kUndefined;
}

void ClampSliceRange(s32 length, s32& start, s32& end) {
  auto clamp = [length](s32 v) -> s32 {
    if (v < 0) return static_cast<s64>(length) + v < 0 ? 0 : length + v;
    return v > length ? length : v;
  };
  start = clamp(start);
  end = clamp(end);
  if (end < start) end = start;
}

void ClampSubstringRange(s32 length, s32& start, s32& end) {
  if (end < 0) end = 0;
  if (end > length) end = length;
  if (start < 0) start = 0;
  if (start >= length) {
    start = end = 0;
    return;
  }
  if (end < start) {
    const s32 swap = start;
    start = end;
    end = swap;
  }
}

}  // namespace Wisp
