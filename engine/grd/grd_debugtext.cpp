/*
 * Keeps a fixed-size list of positioned, coloured texts: Add fills the next slot, GetCount and
 * GetText read the list back, and Clear starts it over by resetting the count alone.
 */
#include "engine/grd/grd_debugtext.h"

#include <cstring>

namespace {

struct DebugTextEntry {
  s32 x;
  s32 y;
  u32 color;
  char text[GRD_DebugText::kTextSize];
};
DebugTextEntry g_DebugTexts[GRD_DebugText::kCapacity];
u32 g_DebugTextCount = 0;

}  // namespace

bool GRD_DebugText::Add(s32 x, s32 y, u32 color, const char* text) {
  if (g_DebugTextCount >= kCapacity) return false;
  DebugTextEntry& entry = g_DebugTexts[g_DebugTextCount++];
  entry.x = x;
  entry.y = y;
  entry.color = color;
  // A null text still takes a slot, as an empty string; a long one is cut to leave room for the
  // terminator.
  const size_t length = text ? strnlen(text, kTextSize - 1) : 0;
  if (length) std::memcpy(entry.text, text, length);
  entry.text[length] = 0;
  return true;
}

void GRD_DebugText::Clear() { g_DebugTextCount = 0; }
u32 GRD_DebugText::GetCount() { return g_DebugTextCount; }
const char* GRD_DebugText::GetText(u32 index) {
  return index < g_DebugTextCount ? g_DebugTexts[index].text : nullptr;
}
