/*
 * Keeps a fading trail of recent touch positions and turns it into quads. Update reads new
 * samples, ages the trail and drops what has expired; Draw rebuilds the quad list from what is
 * left. Both do nothing unless ShowTouchPadInputs is set. The clock, the input source and the two
 * time values are process-wide, so several overlays would share them, while the trail, quads and
 * graphics packet belong to each object.
 */
#include "engine/app/services/pointertrail.h"

#include <cmath>
#include <cstring>

#include "engine/app/engineoptions.h"
#include "engine/base/timer/timer.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_state.h"
#include "engine/grd/grd_textures.h"
#include "engine/io/services.h"

namespace {

f64 EngineClock() { return TimerElapsedSecondsF64(); }

PointerTrailOverlay::Clock g_TrailClock = &EngineClock;
io::Implementation* g_TrailInput = nullptr;
// Process-wide: the time of the previous update (negative before the first) and the
// running total of the update time.
f64 g_TrailPreviousTime = -1.0;
f64 g_TrailTotalTime = 0.0;

// Wraps a sample into the screen: x keeps its fraction, y past an edge goes to the other.
void WrapIntoScreen(f32& x, f32& y) {
  // The two axes differ: x of 1.25 becomes 0.25 and -0.25 becomes 0.75, but y of 1.2 becomes
  // exactly 0. A value of exactly 1 stays.
  if (x > 1.0f) x -= std::trunc(x);
  else if (x < 0.0f) x -= std::floor(x);
  if (y > 1.0f) y = 0.0f;
  else if (y < 0.0f) y = 1.0f;
}

}  // namespace

PointerTrailOverlay::PointerTrailOverlay() {
  // Built before the device is asked for, so the texels exist even without one. Each early return
  // below leaves the packet partly filled.
  BuildSpotTexels();
  m_Packet.effect = GRD_EffectID("core/utils.fx");
  m_Packet.technique = GRD_TechniqueID(m_Packet.effect, "tech_MulConst");
  GRD_Device* device = GRD_GetDevice();
  if (!device) return;
  GRD_BlendDesc blend;
  blend.Init();
  blend.SetBlendEnable(true);
  m_Packet.blend = device->GetStateCache().GetBlendState(blend);
  GRD_SamplerDesc sampler;
  sampler.Init();
  m_Packet.sampler = device->GetStateCache().GetSamplerState(sampler);
  GRD_TextureDesc desc = {GRD_kTexSampled, kSpotSize, kSpotSize, GRD_TexFormatWord(1, 1, 1, 0), 0};
  m_Packet.texture = GRD_CreateTexture(&desc);
  if (!m_Packet.texture) return;
  GRD_TextureLock lock = {};
  lock.access = 1;
  if (!m_Packet.texture->Lock(&lock)) return;
  // Copied row by row because the locked texture's row pitch may be larger than the packed row in
  // m_Texels.
  for (u32 row = 0; row < kSpotSize; ++row)
    std::memcpy(static_cast<u8*>(lock.data) + u64(row) * lock.rowPitch, m_Texels + row * kSpotSize * 4, kSpotSize * 4);
  m_Packet.texture->Unlock(&lock);
}

PointerTrailOverlay::~PointerTrailOverlay() { m_Packet.Release(); }

void PointerTrailOverlay::BuildSpotTexels() {
  for (u32 i = 0; i < kSpotSize; ++i)
    for (u32 j = 0; j < kSpotSize; ++j) {
      // Distance from the centre sets the last byte: 127 at the centre (127.5 cut), 63 at a
      // distance of 0.25, and 0 from 0.5 outwards, where the clamp catches negative values in the
      // corners.
      const f32 u = static_cast<f32>(j) / kSpotSize - 0.5f, v = static_cast<f32>(i) / kSpotSize - 0.5f;
      f32 value = (0.5f - std::sqrt(u * u + v * v)) * 255.0f;
      value = value < 0.0f ? 0.0f : (value > 255.0f ? 255.0f : value);
      u8* texel = &m_Texels[(i * kSpotSize + j) * 4];
      texel[0] = 0xFF;
      texel[1] = 0xFF;
      texel[2] = 0x00;
      texel[3] = static_cast<u8>(value);
    }
}

void PointerTrailOverlay::Append(f32 x, f32 y) {
  // Stored before WrapIntoScreen, which changes x and y in place, so these keep the position as it
  // was read.
  m_LastX = x;
  m_LastY = y;
  WrapIntoScreen(x, y);
  m_Trail.Append({x, y, kLifetime, 1.0f});
}

void PointerTrailOverlay::UpdateAt(f64 now) {
  // The first update takes its own time as the previous one, which makes dt 0 instead of a jump
  // from -1.
  if (g_TrailPreviousTime < 0.0) g_TrailPreviousTime = now;
  const f32 dt = static_cast<f32>(now - g_TrailPreviousTime);
  g_TrailPreviousTime = now;
  g_TrailTotalTime += dt;

  if (io::Implementation* input = g_TrailInput ? g_TrailInput : io::Implementation::Get()) {
    const s32 contacts[2] = {input->GetFirstTouchId(0), input->GetSecondTouchId(0)};
    for (s32 contact : contacts) {
      // -1 means there is no such contact.
      if (contact == -1) continue;
      TouchSample samples[kMaxSamplesRead];
      u32 count = input->ReadTouchSamples(contact, samples, kMaxSamplesRead);
      // Keeps the loop inside the local array whatever count is answered.
      if (count > kMaxSamplesRead) count = kMaxSamplesRead;
      for (u32 i = 0; i < count; ++i) Append(samples[i].x, samples[i].y);
    }
  }

  // Samples added just above age in this same update, so they start one dt below full lifetime.
  // Fade falls in a line from 1 to 0.
  for (u32 i = 0; i < m_Trail.Count(); ++i) {
    m_Trail[i].remaining -= dt;
    m_Trail[i].fade = m_Trail[i].remaining / kLifetime;
  }
  // Compacts in place and keeps the order; kept never passes i, so no unread sample is
  // overwritten. With two of five expired, kept ends at 3 and the last two are removed.
  u32 kept = 0;
  for (u32 i = 0; i < m_Trail.Count(); ++i)
    if (m_Trail[i].remaining > 0.0f) m_Trail[kept++] = m_Trail[i];
  m_Trail.RemoveN(kept, m_Trail.Count() - kept);
}

void PointerTrailOverlay::DrawQuads(f32 aspect) {
  m_Quads.Clear();
  m_LastDrawBlended = (m_Flags & kFlagBlend) != 0;
  // Dividing the width by the aspect ratio keeps the spot square on screen: at 16:9 it is 0.5625
  // of the height in screen fractions.
  const f32 height = kSpotScale, width = kSpotScale / aspect;
  for (u32 i = 0; i < m_Trail.Count(); ++i) {
    const Sample& s = m_Trail[i];
    m_Quads.Append({s.x - width / 2, s.y - height / 2, width, height, s.fade});
  }
}

void PointerTrailOverlay::Update(void* overlay) {
  if (!ShowTouchPadInputs || !overlay) return;
  static_cast<PointerTrailOverlay*>(overlay)->UpdateAt(g_TrailClock());
}

void PointerTrailOverlay::Draw(void* overlay, u32) {
  if (!ShowTouchPadInputs || !overlay) return;
  f32 aspect = 16.0f / 9.0f;
  if (GRD_Device* device = GRD_GetDevice()) {
    const GRD_DeviceSettings& backBuffer = device->GetSettings();
    // A zero width or height keeps 16:9, which avoids dividing by zero here and in DrawQuads.
    if (backBuffer.width && backBuffer.height) aspect = static_cast<f32>(backBuffer.width) / backBuffer.height;
  }
  static_cast<PointerTrailOverlay*>(overlay)->DrawQuads(aspect);
}

// Lets go of the graphics packet only; the object stays until Destroy, whose destructor releases
// the packet again.
void PointerTrailOverlay::Release(void* overlay) {
  if (overlay) static_cast<PointerTrailOverlay*>(overlay)->m_Packet.Release();
}

void PointerTrailOverlay::Destroy(void* overlay) { delete static_cast<PointerTrailOverlay*>(overlay); }

// A new clock may count from another origin, so the previous time is forgotten and the next update
// starts with a dt of 0. Null restores the engine clock.
void PointerTrailOverlay::SetClock(Clock clock) {
  g_TrailClock = clock ? clock : &EngineClock;
  g_TrailPreviousTime = -1.0;
  g_TrailTotalTime = 0.0;
}

// The pointer is only borrowed and must outlive its use here; null goes back to the engine's input
// service.
void PointerTrailOverlay::SetInput(io::Implementation* input) { g_TrailInput = input; }

f64 PointerTrailOverlay::TotalUpdateTime() { return g_TrailTotalTime; }
