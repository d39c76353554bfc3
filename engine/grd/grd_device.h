// The graphics device as the engine shell sees it. GRD_CreateDevice keeps the display
// parameters and makes the one device; GRD_Shutdown frees the shader tables and the
// device. The device keeps its render-state block, its display values and the queued
// debug texts. The adapter's display modes come from the window layer's mode list.
// Called from the main thread only.
#pragma once

#include "keel/core/types.h"

// What the device is created with; the window is an opaque handle of the window layer.
struct GRD_DisplayParameters {
  u32 backBufferWidth;
  u32 backBufferHeight;
  u32 backBufferFormat;
  u32 backBufferCount;
  u32 multiSampleType;
  u32 multiSampleQuality;
  u32 swapEffect;
  void* window;
  s32 windowed;
  s32 enableAutoDepthStencil;
  u32 autoDepthStencilFormat;
  u32 flags;
  u32 fullScreenRefreshRate;  // hertz, 0 in a window
  u32 presentationInterval;
};

// A block of render states: captured from the device and applied back.
struct GRD_StateBlock {
  static constexpr u32 kStateCount = 16;
  u32 states[kStateCount];
};

// Two display values (A and B) the display service answers, a float setter (value A)
// and an integer display state whose setter answers a byte.
class GRD_DisplayValues {
 public:
  f32 GetValueA() const { return m_ValueA; }
  f32 GetValueB() const { return m_ValueB; }
  void SetValueA(f32 value) { m_ValueA = value; }
  void SetValueB(f32 value) { m_ValueB = value; }
  // Keeps the state; answers 1.
  u8 SetState(s32 state) {
    m_State = state;
    return 1;
  }
  s32 GetState() const { return m_State; }

 private:
  f32 m_ValueA = 1.0f;
  f32 m_ValueB = 1.0f;
  s32 m_State = 0;
};

// Texts queued for the debug overlay during a frame; cleared at the frame's end.
class GRD_DebugText {
 public:
  static constexpr u32 kCapacity = 64;
  static constexpr u32 kTextSize = 128;
  // Queues a text (cut to kTextSize - 1 characters); false when the queue is full.
  static bool Add(s32 x, s32 y, u32 color, const char* text);
  static void Clear();
  static u32 GetCount();
  static const char* GetText(u32 index);
};

class GRD_Device {
 public:
  explicit GRD_Device(const GRD_DisplayParameters& parameters);

  const GRD_DisplayParameters& GetParameters() const { return m_Parameters; }
  // The render states as they are now (the neutral state after creation).
  const GRD_StateBlock& GetStateBlock() const { return m_States; }
  void SetRenderState(u32 index, u32 value);
  // Applies a block, or the neutral state for null.
  void RestoreStateBlock(const GRD_StateBlock* block);
  u32 GetStateBlockApplyCount() const { return m_ApplyCount; }
  GRD_DisplayValues& GetDisplayValues() { return m_DisplayValues; }
  // Device flags; 0x800 is the blending flag the overlays set with their blend state.
  static constexpr u32 kFlagBlending = 0x800;
  u32 GetFlags() const { return m_Flags; }
  void SetFlags(u32 set, u32 clear) { m_Flags = set | (m_Flags & ~clear); }

  static const GRD_StateBlock& NeutralStateBlock();

 private:
  GRD_DisplayParameters m_Parameters;
  GRD_StateBlock m_States;
  GRD_DisplayValues m_DisplayValues;
  u32 m_ApplyCount = 0;
  u32 m_Flags = 0;
};

// 1 when the parameters name a window (the device is made and the record kept); on
// failure the graphics layer is shut down and 0 answered.
s32 GRD_CreateDevice(const GRD_DisplayParameters& parameters);
// The device, or null before creation and after shutdown.
GRD_Device* GRD_GetDevice();
// Starts the shader system (its define tables and shared hash object); 1 once started.
s32 GRD_InitShaders();
bool GRD_ShadersStarted();
// Frees the shader-define tables (the effect names), the shared hash object and the device.
void GRD_Shutdown();
// One display mode of the default adapter.
struct GRD_DisplayMode {
  u32 width;         // pixels
  u32 height;        // pixels
  u32 refreshRate;   // hertz
  u32 bitsPerPixel;  // colour depth
};
// The default adapter's modes, in the order the window layer lists them.
u32 GRD_GetDisplayModeCount();
// False when there is no mode at the index.
bool GRD_GetDisplayMode(u32 index, GRD_DisplayMode* mode);

// The largest display mode of the default adapter: largest width, then largest height.
// False (both 0) when the adapter lists no mode.
bool GRD_LargestDisplayMode(u32* width, u32* height);
