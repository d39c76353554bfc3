/*
 * Owns the process-wide device pointer and the flag that tells whether shaders were started, and
 * answers questions about display modes. GRD_CreateDevice replaces any earlier device,
 * GRD_GetDevice hands out the current one, and GRD_Shutdown clears both pieces of state. A block
 * of render states and a short list of debug texts are kept here too.
 */
#include "engine/grd/grd_device.h"

#include <cstring>

#include "engine/grd/grd_resources.h"
#include "platform/win32/displaymodes.h"

namespace {

GRD_Device* g_Device = nullptr;
bool g_ShadersStarted = false;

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
  const size_t length = text ? strnlen(text, kTextSize - 1) : 0;
  // The copy leaves out the terminator, which is written separately; the length is at most
  // kTextSize - 1, so that write stays inside the array.
  if (length) std::memcpy(entry.text, text, length);
  entry.text[length] = 0;
  return true;
}

void GRD_DebugText::Clear() { g_DebugTextCount = 0; }
u32 GRD_DebugText::GetCount() { return g_DebugTextCount; }
const char* GRD_DebugText::GetText(u32 index) {
  return index < g_DebugTextCount ? g_DebugTexts[index].text : nullptr;
}

const GRD_StateBlock& GRD_Device::NeutralStateBlock() {
  // One zero-filled block is shared by all callers for the life of the process, hence the const
  // reference.
  static const GRD_StateBlock neutral = {};
  return neutral;
}

GRD_Device::GRD_Device(const GRD_DisplayParameters& parameters) : m_Parameters(parameters), m_States() {}

void GRD_Device::SetRenderState(u32 index, u32 value) {
  if (index < GRD_StateBlock::kStateCount) m_States.states[index] = value;
}

void GRD_Device::RestoreStateBlock(const GRD_StateBlock* block) {
  m_States = block ? *block : NeutralStateBlock();
  // Every call counts, including one with null that puts the neutral block back.
  ++m_ApplyCount;
}

s32 GRD_CreateDevice(const GRD_DisplayParameters& parameters) {
  // A missing window is a failure that also tears down a device made earlier.
  if (!parameters.window) {
    GRD_Shutdown();
    return 0;
  }
  delete g_Device;  // a second creation replaces the device
  g_Device = new GRD_Device(parameters);
  if (!g_Device) {
    GRD_Shutdown();
    return 0;
  }
  return 1;
}

GRD_Device* GRD_GetDevice() { return g_Device; }

s32 GRD_InitShaders() {
  g_ShadersStarted = true;
  return 1;
}

bool GRD_ShadersStarted() { return g_ShadersStarted; }

void GRD_Shutdown() {
  g_ShadersStarted = false;
  // Effects are cleared while the device still exists; the pointer is nulled last so that
  // GRD_GetDevice answers null afterwards.
  GRD_ClearEffects();
  delete g_Device;
  g_Device = nullptr;
}

u32 GRD_GetDisplayModeCount() { return pwin32::GetDisplayModeCount(); }

bool GRD_GetDisplayMode(u32 index, GRD_DisplayMode* mode) {
  pwin32::DisplayMode listed;
  if (!mode || !pwin32::GetDisplayMode(index, &listed)) return false;
  *mode = {listed.width, listed.height, listed.refreshRate, listed.bitsPerPixel};
  return true;
}

bool GRD_LargestDisplayMode(u32* width, u32* height) {
  u32 bestWidth = 0;
  u32 bestHeight = 0;
  bool found = false;
  const u32 count = GRD_GetDisplayModeCount();
  for (u32 i = 0; i < count; ++i) {
    GRD_DisplayMode mode;
    if (!GRD_GetDisplayMode(i, &mode)) break;
    // Width decides first and height only breaks ties: 1920 x 1080 beats 1600 x 1200, and 1920 x
    // 1200 beats both.
    if (!found || mode.width > bestWidth || (mode.width == bestWidth && mode.height > bestHeight)) {
      bestWidth = mode.width;
      bestHeight = mode.height;
      found = true;
    }
  }
  if (width) *width = bestWidth;
  if (height) *height = bestHeight;
  return found;
}
