/*
 * Fills textures whose contents come from code rather than from a stored image: video frames,
 * generated noise and a camera tracker's picture among them. A table holds prototype objects by
 * kind; Create makes a source tied to one texture, and Load then reads that source's record from
 * the stream. RunUpdate and RunAfterFrame decide whether a source's Update or AfterFrame may run.
 * Video sources reach the player through RX3_VideoHooks, so a hook is tested before it is called
 * and an unset one is skipped.
 */
#include "contrib/rx3/sources/textures/rx3_texturesources.h"

#include <cmath>
#include <cstring>
#include <new>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/rendering2d/videoplayer/rx3_videorenderer.h"
#include "contrib/rx3/sources/textures/rx3_filereader.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/color.h"
#include "engine/base/memory/allocator.h"
#include "keel/memory/ref32.h"

RX3_TextureSource* RX3_TextureSourceFactories[RX3_kTextureSourceKinds] = {};
RX3_VideoSourceHooks RX3_VideoHooks;

void RX3_CreateTextureSourceFactories() {
  // Emptying the table first lets this be called again without leaking the prototypes made
  // earlier.
  RX3_DestroyTextureSourceFactories();
  RX3_TextureSourceFactories[RX3_kSourceVideoPlayer] = new RX3_VideoPlayerSource;
  RX3_TextureSourceFactories[RX3_kSourceViewPoint] = new RX3_ViewPointSource;
  RX3_TextureSourceFactories[RX3_kSourcePerlinNoise] = new RX3_PerlinNoiseSource;
  RX3_TextureSourceFactories[RX3_kSourceWisp] = new RX3_WispSource;
  RX3_TextureSourceFactories[RX3_kSourcePhotoDisplayer] = new RX3_PhotoDisplayerSource;
  RX3_TextureSourceFactories[RX3_kSourceCameraTracker] = new RX3_CameraTrackerSource;
}

void RX3_DestroyTextureSourceFactories() {
  // Slots are taken by reference so that they can be nulled after the delete; a second call then
  // deletes null pointers, which does nothing.
  for (RX3_TextureSource*& prototype : RX3_TextureSourceFactories) {
    delete prototype;
    prototype = nullptr;
  }
}

// ---- the texture table's steps ----

void RX3_TextureSource::RunUpdate() {
  if (!m_Texture) return;
  // With no device texture yet, a source still runs if its usage flags contain
  // RX3_kTexSharedTarget.
  if (!m_Texture->GetDeviceTexture() && !(GetUsageFlags() & RX3_kTexSharedTarget)) return;
  // Both bits must be set to skip. A source without kOncePerFrame updates at each call; one with
  // it waits until kUpdated has been cleared, which neither step here does.
  if ((m_SourceFlags & (kOncePerFrame | kUpdated)) == (kOncePerFrame | kUpdated)) return;
  Update();
  m_SourceFlags |= kUpdated;
}

void RX3_TextureSource::RunAfterFrame() {
  // Stricter than RunUpdate: a missing device texture stops this step for shared targets too.
  if (!m_Texture || !m_Texture->GetDeviceTexture()) return;
  AfterFrame();
  m_SourceFlags |= kUpdated;
}

// ---- view points and UI movies ----

RX3_TextureSource* RX3_ViewPointSource::Create(RX3_Texture* texture) {
  auto* source = new (std::nothrow) RX3_ViewPointSource;
  if (source) source->m_Texture = texture;
  return source;
}

void RX3_ViewPointSource::Load(StreamReader& reader, const void*) {
  RX3_FileReader in(reader);
  in.Skip(4);
  in.U32(&m_Value);
}

RX3_TextureSource* RX3_WispSource::Create(RX3_Texture* texture) {
  auto* source = new (std::nothrow) RX3_WispSource;
  if (source) source->m_Texture = texture;
  return source;
}

void RX3_WispSource::Load(StreamReader& reader, const void*) { RX3_FileReader(reader).Skip(4); }

// ---- noise ----

RX3_TextureSource* RX3_PerlinNoiseSource::Create(RX3_Texture* texture) {
  auto* source = new (std::nothrow) RX3_PerlinNoiseSource;
  if (!source) return nullptr;
  source->m_Texture = texture;
  // Fills the texture with the default settings at once, so it has contents before Load generates
  // them again from the record.
  source->Generate();
  return source;
}

// The reads follow the record's layout one after another, so reordering them would put values into
// the wrong fields.
void RX3_PerlinNoiseSource::Load(StreamReader& reader, const void*) {
  RX3_FileReader in(reader);
  in.Skip(4);
  in.U32(&m_Octaves);
  in.F32(&m_Persistence);
  in.F32(&m_Scale);
  in.F32(&m_Amplitude);
  in.U32(&m_Seed);
  in.F32(&m_Period);
  in.F32(&m_Offset);
  in.U32(&m_ColourA);
  in.U32(&m_ColourB);
  in.F32(&m_Gain);
  in.U32(&m_Flags);
  Generate();
}

void RX3_PerlinNoiseSource::Notify(u32 value) {
  RX3_TextureSource::Notify(value);
  Generate();
}

// Hashes a lattice index to a value from -1 to 1. The unsigned arithmetic wraps on purpose, and
// the mask keeps 31 bits: a hash of 0 gives 1, 0x40000000 gives 0. For m = 0 the hash is
// 1376312589, so the result is about -0.28.
f32 RX3_PerlinNoiseSource::Lattice(u32 m) {
  const u32 k = m ^ (m << 13);
  const u32 h = (k * (15731u * k * k + 789221u) - 771171059u) & 0x7FFFFFFFu;
  return 1.0f - static_cast<f32>(h) / 1073741824.0f;
}

// Sums the octaves, each at twice the frequency of the one before and with its amplitude
// multiplied by the persistence. With scale 1 and period 2, x = 3 lies at 1.5 in the first octave,
// halfway between lattice points 1 and 2, and exactly on point 3 in the second.
f32 RX3_PerlinNoiseSource::Noise(s32 x, s32 y) const {
  f32 result = 0.0f;
  if (m_Octaves == 0) return result;
  f32 f = m_Scale;
  f32 a = m_Amplitude;
  const f32 inversePeriod = 1.0f / m_Period;
  constexpr f32 kPi = 3.14159265358979f;
  for (u32 octave = 0; octave < m_Octaves; ++octave) {
    const f32 fx = static_cast<f32>(x) * f * inversePeriod;
    const f32 fy = static_cast<f32>(y) * f * inversePeriod;
    // Out-of-range values (a zero period, huge scales) give no defined integer: keep 0.
    const s32 ix = std::fabs(fx) < 2147483520.0f ? static_cast<s32>(fx) : 0;
    const s32 iy = std::fabs(fy) < 2147483520.0f ? static_cast<s32>(fy) : 0;
    // The cosine turns the fraction into a smooth weight: 0 stays 0, 0.5 stays 0.5, and the slope
    // is flat at the lattice points, which hides the cell edges.
    const f32 sx = (1.0f - std::cos(kPi * (fx - static_cast<f32>(ix)))) * 0.5f;
    const f32 sy = (1.0f - std::cos(kPi * (fy - static_cast<f32>(iy)))) * 0.5f;
    // 8997587 is the index distance between lattice rows, so n + 1 is the next column, n + 8997587
    // the next row and n + 8997588 both. Wrapping is harmless in unsigned arithmetic.
    const u32 n = static_cast<u32>(ix) + m_Seed + 8997587u * static_cast<u32>(iy);
    const f32 v = (Lattice(n) * (1.0f - sx) + Lattice(n + 1) * sx) * (1.0f - sy) +
                  (Lattice(n + 8997587u) * (1.0f - sx) + Lattice(n + 8997588u) * sx) * sy;
    result += v * a;
    a *= m_Persistence;
    f *= 2.0f;
  }
  return result;
}

void RX3_PerlinNoiseSource::Generate() {
  // The clamped count is written back to the field, even when there is no texture to fill.
  if (m_Octaves == 0) m_Octaves = 1;
  if (m_Octaves > kMaxOctaves) m_Octaves = kMaxOctaves;
  if (!m_Texture) return;
  void* data = nullptr;
  u32 pitch = 0;
  if (!m_Texture->Lock(&data, &pitch, 0, 0, 0)) return;
  const u32 height = m_Texture->GetHeight();
  // Rows are written at the lock's pitch, never wider than it.
  const u32 width = m_Texture->GetWidth() < pitch / 4 ? m_Texture->GetWidth() : pitch / 4;
  const bool normalise = (m_Flags & kNormalise) != 0;
  f32 low = 1000000.0f, high = -1000000.0f;
  // The range has to be known before the first texel is written, so normalising costs a second
  // evaluation of the noise for each texel.
  if (normalise) {
    for (u32 row = 0; row < height; ++row)
      for (u32 column = 0; column < width; ++column) {
        const f32 v = Noise(static_cast<s32>(column), static_cast<s32>(row));
        if (v <= low) low = v;
        if (v >= high) high = v;
      }
  }
  for (u32 row = 0; row < height; ++row) {
    // The pitch is in bytes, so the row address is formed on a byte pointer and only then cast to
    // texels.
    u32* out = reinterpret_cast<u32*>(static_cast<u8*>(data) + u64(row) * pitch);
    for (u32 column = 0; column < width; ++column) {
      f32 t = (Noise(static_cast<s32>(column), static_cast<s32>(row)) + m_Offset) * m_Gain;
      if (normalise) t = (t - low) / (high - low);
      out[column] = mth::ColorBlendPacked(m_ColourA, m_ColourB, t);
    }
  }
  m_Texture->Unlock();
}

// ---- video ----

RX3_VideoPlayerSource::~RX3_VideoPlayerSource() { ReleasePlayer(); }

void RX3_VideoPlayerSource::Stop() { ReleasePlayer(); }

// The reference is cleared before the player is queued for release, so Stop followed by the
// destructor queues it once.
void RX3_VideoPlayerSource::ReleasePlayer() {
  void* player = GetPlayer();
  m_Player = 0;
  if (player && RX3_VideoHooks.queueRelease) RX3_VideoHooks.queueRelease(player);
}

void* RX3_VideoPlayerSource::GetPlayer() const { return Keel::FromRef32(m_Player); }

RX3_TextureSource* RX3_VideoPlayerSource::Create(RX3_Texture* texture) {
  auto* source = new (std::nothrow) RX3_VideoPlayerSource;
  if (source) source->m_Texture = texture;
  return source;
}

void RX3_VideoPlayerSource::Load(StreamReader& reader, const void*) {
  RX3_FileReader in(reader);
  u32 version = 0;
  in.U32(&version);
  // Records before version 3 have 12 bytes here and no key to load; the two rectangles follow in
  // both layouts.
  if (version >= 3) {
    in.U32(&m_VideoKey);
    loa::Interface* loader = loa::GetInterface();
    if (loader && m_VideoKey != 0 && RX3_VideoHooks.loadVideo)
      loader->Request(m_VideoKey, &m_Player, RX3_VideoHooks.loadVideo, 0, 1);
  } else {
    in.Skip(12);
  }
  for (s32& v : m_Rect0) in.U32(reinterpret_cast<u32*>(&v));
  for (s32& v : m_Rect1) in.U32(reinterpret_cast<u32*>(&v));
}

// Answers 0 without a player and 1 with one, even if no draw hook is set.
u32 RX3_VideoPlayerSource::Update() {
  void* player = GetPlayer();
  if (!player) return 0;
  if (RX3_VideoHooks.drawToTexture) RX3_VideoHooks.drawToTexture(player, m_Texture);
  return 1;
}

void RX3_VideoPlayerSource::Notify(u32 value) {
  RX3_TextureSource::Notify(value);
  void* player = GetPlayer();
  if (!player) return;
  // With a nonzero value a player already started is left alone, its rectangles included; with
  // zero it is started regardless.
  if (value && RX3_VideoHooks.isStarted && RX3_VideoHooks.isStarted(player)) return;
  if (RX3_PlayerVideoRenderer* renderer = RX3_VideoHooks.getRenderer ? RX3_VideoHooks.getRenderer(player) : nullptr) {
    renderer->SetRect0(m_Rect0);
    renderer->SetRect1(m_Rect1);
  }
  // On a world change the video module's step runs without the renderer lock, which it
  // takes itself to draw; every level the thread holds is given up and taken again.
  RX3_Renderer* lockOwner = value ? RX3_Renderer::Get() : nullptr;
  // When value is zero the depth is 0 and neither loop runs. At depth 2 the lock is released
  // twice, start and update run, and it is taken twice again.
  const u32 depth = lockOwner ? RX3_Renderer::GetLockDepth() : 0;
  for (u32 i = 0; i < depth; ++i) lockOwner->UnlockRenderer();
  if (RX3_VideoHooks.start) RX3_VideoHooks.start(player);
  if (value && RX3_VideoHooks.update) RX3_VideoHooks.update();
  for (u32 i = 0; i < depth; ++i) lockOwner->LockRenderer();
}

// ---- camera tracker ----

RX3_TextureSource* RX3_CameraTrackerSource::Create(RX3_Texture* texture) {
  if (texture) texture->SetFormat(0);
  auto* source = new (std::nothrow) RX3_CameraTrackerSource;
  if (!source) return nullptr;
  source->m_Texture = texture;
  // A second copy of the texture pointer, from which Finish restores m_Texture.
  source->m_Owner = texture;
  return source;
}

void RX3_CameraTrackerSource::FreeImage() {
  if (!m_Image) return;
  if (m_Image->pixels) mem::AllocatorFree(m_Image->pixels);
  mem::AllocatorFree(m_Image);
  m_Image = nullptr;
}

void RX3_CameraTrackerSource::Load(StreamReader& reader, const void*) {
  RX3_FileReader in(reader);
  in.Skip(4);
  in.U8(&m_Mode);
  in.U32(&m_Value);
  in.U32(&m_Key);
  // The record stores factors 1 to 4 first and factor 0 last.
  in.F32(&m_Factors[1]);
  in.F32(&m_Factors[2]);
  in.F32(&m_Factors[3]);
  in.F32(&m_Factors[4]);
  in.F32(&m_Factors[0]);
  u32 hasImage = 0;
  // Returning here keeps an image loaded earlier.
  if (!in.U32(&hasImage) || !hasImage) return;
  u32 width = 0, height = 0, third = 0;
  if (!in.U32(&width) || !in.U32(&height) || !in.U32(&third)) return;
  // The pixels must all be in the file: a damaged size never allocates past it.
  if (u64(width) * height > in.Remaining() / 4) return;
  // With 100 bytes left, a 5 x 5 image passes the check above and a 6 x 5 one is refused. The
  // 64-bit product cannot wrap.
  const u64 bytes = u64(width) * height * 4;
  // The old image goes only once the new size is accepted; if an allocation or the read fails
  // after this, there is no image.
  FreeImage();
  auto* image = static_cast<ReferenceImage*>(mem::AllocatorAlloc(sizeof(ReferenceImage), 16));
  if (!image) return;
  *image = {1, width, height, third, nullptr};
  // An image with a zero side keeps a null pixel pointer, which FreeImage allows for.
  if (bytes) {
    image->pixels = static_cast<u32*>(mem::AllocatorAlloc(static_cast<u32>(bytes), 16));
    if (!image->pixels || !in.Bytes(image->pixels, static_cast<u32>(bytes))) {
      if (image->pixels) mem::AllocatorFree(image->pixels);
      mem::AllocatorFree(image);
      return;
    }
  }
  // Stored last, so the member never points at a partly read image.
  m_Image = image;
}

void RX3_CameraTrackerSource::Stop() {
  FreeImage();
  Finish();
}

u32 RX3_CameraTrackerSource::Finish() {
  m_Texture = m_Owner;
  if (m_Owner) m_Owner->SetFlags(m_Owner->GetFlags() & ~RX3_kTexSharesDevice);
  return 0;
}

void RX3_CameraTrackerSource::Notify(u32 value) {
  // Restores the texture first, so the base class's step works on the owner.
  Finish();
  RX3_TextureSource::Notify(value);
}
