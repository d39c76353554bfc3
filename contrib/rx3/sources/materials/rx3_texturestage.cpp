/*
 * Builds the 2x4 matrix that turns texture coordinates into the ones a stage samples with. A stage
 * owns an ordered list of modifiers, and evaluation starts from identity and lets the enabled ones
 * change the matrix in turn; a projected stage then folds in an axis matrix so that positions can
 * be fed in instead. The same modifiers can also be exported as parameter records into a draw
 * packet's texture slot, while the immediate path uploads the evaluated matrix as shader
 * constants. Setters address modifier fields by value number, refresh the derived values and mark
 * the stage dirty.
 */
#include "contrib/rx3/sources/materials/rx3_texturestage.h"

#include <cmath>
#include <cstring>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "engine/base/math/matrix.h"
#include "engine/base/stream/streamreader.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_drawpacket.h"
#include "engine/grd/grd_rendererwords.h"
#include "engine/grd/grd_texslots.h"
#include "keel/core/debugoutput.h"

namespace {

// Angles are kept in degrees; std::sin and std::cos take radians.
constexpr f32 kTexStageDegrees = 3.14159265358979f / 180.0f;

// Indexed by kind - 1, so the order must follow the kind numbers. The strings are compared with
// class names read from stage data, so changing one makes existing data fail to load.
constexpr const char* kTexStageClassNames[RX3_UVModifier::kKindCount] = {
    "RX3_UVModifier_Translation",   "RX3_UVModifier_Scale",         "RX3_UVModifier_Rotation",
    "RX3_UVModifier_TileAnimation", "RX3_UVModifier_Sinus",         "RX3_UVModifier_SinusRotation",
    "RX3_UVModifier_SinusScale",
};

// Reads count floats; true when every one arrived.
bool TexStageReadFloats(StreamReader& reader, f32* values, u32 count, const char* label) {
  bool ok = true;
  // A failed read does not stop the loop: the remaining floats are still attempted and the failure
  // is kept in the result.
  for (u32 i = 0; i < count; ++i) ok &= reader.ReadF32(&values[i], label) == 4;
  return ok;
}

// Rows' = R x rows for j = 0, 1, 3 (u' = c u - s v, v' = s u + c v).
void TexStageRotate(f32 m[2][4], f32 s, f32 c) {
  // Column 2 is left out because it stays zero while modifiers run; it is filled once a projection
  // is applied.
  for (int j : {0, 1, 3}) {
    const f32 a = m[0][j], b = m[1][j];
    m[0][j] = c * a - s * b;
    m[1][j] = s * a + c * b;
  }
}

f32 TexStageFlag(bool set) { return set ? 1.0f : 0.0f; }

// u' = u and v' = v; column 3 holds the offsets.
constexpr f32 kTexStageIdentity[2][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}};

}  // namespace

// ---- modifiers ----

RX3_UVModifier* RX3_UVModifier::CreateKind(u32 kind) {
  // Kinds count from 1. The caller owns the new modifier, and an unknown number gives null.
  switch (kind) {
    case kTranslation: return new RX3_UVModifier_Translation();
    case kScale: return new RX3_UVModifier_Scale();
    case kRotation: return new RX3_UVModifier_Rotation();
    case kTileAnimation: return new RX3_UVModifier_TileAnimation();
    case kSinus: return new RX3_UVModifier_Sinus();
    case kSinusRotation: return new RX3_UVModifier_SinusRotation();
    case kSinusScale: return new RX3_UVModifier_SinusScale();
    default: return nullptr;
  }
}

// Maps a class name to its kind by exact comparison; null for a null or unknown name. The caller
// owns the result.
RX3_UVModifier* RX3_UVModifier::Create(const char* className) {
  if (!className) return nullptr;
  for (u32 i = 0; i < kKindCount; ++i)
    if (std::strcmp(className, kTexStageClassNames[i]) == 0) return CreateKind(i + 1);
  return nullptr;
}

const char* RX3_UVModifier::ClassNameOf(u32 kind) {
  return kind >= 1 && kind <= kKindCount ? kTexStageClassNames[kind - 1] : nullptr;
}

// True on the first call with a new frame number. Time-driven modifiers advance only then, so a
// stage evaluated several times in one frame, for several draws for example, moves once. The test
// is for inequality, so a counter that wraps or restarts also counts as a new frame.
bool RX3_UVModifier::TakeFrame(u32 frameNumber) {
  const s32 frame = static_cast<s32>(frameNumber);
  if (frame == m_LastFrame) return false;
  m_LastFrame = frame;
  return true;
}

// Reads the part common to the modifier records: a version that is discarded, the enable word,
// then the kind's own version, which the caller uses to decide which optional fields follow.
bool RX3_UVModifier::LoadBase(StreamReader& reader, u32* kindVersion) {
  bool ok = reader.ReadU32(nullptr, "version") == 4;
  ok &= reader.ReadU32(&m_Enabled, "enabled") == 4;
  ok &= reader.ReadU32(kindVersion, "version") == 4;
  return ok;
}

// Translation: a static offset, or a scroll at the given speeds.

void RX3_UVModifier_Translation::Apply(f32 frameTime, u32 frameNumber, f32 m[2][4]) {
  if (TakeFrame(frameNumber)) {
    // With the animate bit the value is a speed: 0.25 at a frame time of 0.02 adds 0.005 to the
    // offset each frame. Without it the offset stays as Refresh set it.
    if (p.animation & kAnimateU) p.uOffset += p.uValue * frameTime;
    if (p.animation & kAnimateV) p.vOffset += p.vValue * frameTime;
  }
  m[0][3] += p.uOffset;
  m[1][3] += p.vOffset;
}

// An animated axis restarts from 0, a static one takes the value itself as its offset. Changing a
// speed through the stage's setters therefore restarts the scroll.
void RX3_UVModifier_Translation::Refresh() {
  p.uOffset = (p.animation & kAnimateU) ? 0.0f : p.uValue;
  p.vOffset = (p.animation & kAnimateV) ? 0.0f : p.vValue;
}

void RX3_UVModifier_Translation::Reset() {
  p = Params();
  Refresh();
}

bool RX3_UVModifier_Translation::Load(StreamReader& reader) {
  u32 version = 0;
  bool ok = LoadBase(reader, &version);
  ok &= reader.ReadF32(&p.uValue, "uValue") == 4;
  ok &= reader.ReadF32(&p.vValue, "vValue") == 4;
  ok &= reader.ReadU32(&p.animation, "animFlags") == 4;
  Refresh();
  return ok;
}

void RX3_UVModifier_Translation::Export(f32 r[8]) const {
  r[0] = p.uValue;
  r[1] = p.vValue;
  r[2] = TexStageFlag(p.animation & kAnimateU);
  r[3] = TexStageFlag(p.animation & kAnimateV);
}

// Scale about a centre.

void RX3_UVModifier_Scale::Apply(f32, u32 frameNumber, f32 m[2][4]) {
  TakeFrame(frameNumber);
  m[0][0] *= p.uScale;
  m[0][1] *= p.uScale;
  // The added term keeps the centre in place: with scale 2 and centre 0.5 it is 0.5 - 1 = -0.5, so
  // u = 0.5 maps to 2 x 0.5 - 0.5 = 0.5.
  m[0][3] = p.uScale * m[0][3] + (p.centreU - p.centreU * p.uScale);
  m[1][0] *= p.vScale;
  m[1][1] *= p.vScale;
  m[1][3] = p.vScale * m[1][3] + (p.centreV - p.centreV * p.vScale);
}

void RX3_UVModifier_Scale::Reset() { p = Params(); }

bool RX3_UVModifier_Scale::Load(StreamReader& reader) {
  u32 version = 0;
  bool ok = LoadBase(reader, &version);
  ok &= reader.ReadF32(&p.uScale, "uScale") == 4;
  ok &= reader.ReadF32(&p.vScale, "vScale") == 4;
  // The centre is present from version 2 and the options from version 3; reading them from an
  // older record would take bytes of whatever follows it.
  if (version > 1) {
    ok &= reader.ReadF32(&p.centreU, "centerU") == 4;
    ok &= reader.ReadF32(&p.centreV, "centerV") == 4;
  }
  if (version > 2) ok &= reader.ReadU32(&p.options, "flags") == 4;
  Refresh();
  return ok;
}

void RX3_UVModifier_Scale::Export(f32 r[8]) const {
  r[0] = p.uScale;
  r[1] = p.vScale;
  r[4] = p.centreU;
  r[5] = p.centreV;
  r[6] = TexStageFlag(p.options & 1);
}

// Rotation about a centre, fixed or at an angular speed.

void RX3_UVModifier_Rotation::Apply(f32 frameTime, u32 frameNumber, f32 m[2][4]) {
  // The sine and cosine are kept between frames and recomputed only when the angle moves; a fixed
  // rotation uses those from Refresh.
  if (TakeFrame(frameNumber) && (p.flags & kAnimated)) {
    p.current += p.angle * frameTime;
    p.sine = std::sin(p.current * kTexStageDegrees);
    p.cosine = std::cos(p.current * kTexStageDegrees);
  }
  const f32 s = p.sine, c = p.cosine;
  TexStageRotate(m, s, c);
  // Moves the centre back to where it was after the turn about the origin. For 90 degrees (s = 1,
  // c = 0) and centre (0.5, 0.5) the offsets are 1 and 0, so (0.5, 0.5) maps to (-0.5 + 1, 0.5 +
  // 0).
  m[0][3] += p.centreV * s - p.centreU * c + p.centreU;
  m[1][3] += -p.centreV * c - p.centreU * s + p.centreV;
}

// The angle is the starting position as well as, for an animated rotation, the speed in degrees
// per unit of frame time.
void RX3_UVModifier_Rotation::Refresh() {
  p.current = p.angle;
  p.sine = std::sin(p.current * kTexStageDegrees);
  p.cosine = std::cos(p.current * kTexStageDegrees);
}

void RX3_UVModifier_Rotation::Reset() {
  p = Params();
  Refresh();
}

bool RX3_UVModifier_Rotation::Load(StreamReader& reader) {
  u32 version = 0;
  bool ok = LoadBase(reader, &version);
  ok &= reader.ReadF32(&p.angle, "angle") == 4;
  // Version 1 has no centre, but its flags still follow the angle, so the order of these reads
  // matters.
  if (version > 1) {
    ok &= reader.ReadF32(&p.centreU, "centerU") == 4;
    ok &= reader.ReadF32(&p.centreV, "centerV") == 4;
  }
  ok &= reader.ReadU32(&p.flags, "flags") == 4;
  Refresh();
  return ok;
}

// The device layer rotates the other way round and in radians: the angle is exported
// negated and converted, so that both paths turn the same way.
void RX3_UVModifier_Rotation::Export(f32 r[8]) const {
  r[0] = -p.angle * kTexStageDegrees;
  r[2] = p.centreU;
  r[3] = p.centreV;
  r[4] = TexStageFlag(p.flags & kAnimated);
}

// Flip-book over a sheet of tiles.

void RX3_UVModifier_TileAnimation::Refresh() {
  // A tile count of zero is taken as one, which keeps the divisions finite.
  const f32 across = p.across ? p.across : 1.0f;
  const f32 down = p.down ? p.down : 1.0f;
  // The diagonal shrinks the coordinates to one tile and column 3 selects it. The first tile has u
  // offset 0 and v offset 1; Step moves along u first, then lowers v by one row.
  const f32 tile[2][4] = {{1.0f / across, 0, 0, 0}, {0, 1.0f / down, 0, 1.0f}};
  std::memcpy(p.tile, tile, sizeof(tile));
  // A rate that is infinite or not a number would spoil the countdown, so it becomes 0, which
  // stops the animation.
  if (!std::isfinite(p.rate)) p.rate = 0.0f;
  // The interval is positive for either direction: rates of 10 and -10 both wait 0.1 per tile. The
  // sign matters only to Step.
  p.timeToNext = p.rate != 0.0f ? std::fabs(1.0f / p.rate) : 0.0f;
}

void RX3_UVModifier_TileAnimation::Reset() {
  p = Params();
  Refresh();
}

// One tile on. Backwards runs the forward order exactly in reverse; the wraps compare
// against half a step, so that sums of steps that are not exact in binary still wrap.
void RX3_UVModifier_TileAnimation::Step() {
  const f32 du = p.tile[0][0], dv = p.tile[1][1];
  f32& u = p.tile[0][3];
  f32& v = p.tile[1][3];
  if (p.rate >= 0.0f) {
    u += du;
    // With four tiles across, du is 0.25 and u runs 0, 0.25, 0.5, 0.75; the next sum, 1.0, exceeds
    // 0.875 and wraps to the next row. With two rows v goes 1, 0.5 and back to 1.
    if (u > 1.0f - 0.5f * du) {
      u = 0.0f;
      v -= dv;
      if (v < 0.5f * dv) v = 1.0f;
    }
  } else if (u < 0.5f * du) {
    u = 1.0f - du;
    v += dv;
    // Going back from the first row leads to the last: with four rows v rises from 1 to 1.25,
    // exceeds 1.125 and becomes 0.25.
    if (v > 1.0f + 0.5f * dv) v -= 1.0f;
  } else {
    u -= du;
  }
}

void RX3_UVModifier_TileAnimation::Apply(f32 frameTime, u32 frameNumber, f32 m[2][4]) {
  if (TakeFrame(frameNumber) && p.rate != 0.0f) {
    // At most one tile is stepped per frame. When a frame lasts longer than the interval the
    // countdown stays negative, and the backlog is worked off one tile at a time on later frames.
    p.timeToNext -= frameTime;
    if (p.timeToNext <= 0.0f) {
      p.timeToNext += std::fabs(1.0f / p.rate);
      Step();
    }
  }
  const f32(&t)[2][4] = p.tile;
  // Each new row reads both old rows, so the product is built aside and copied back whole.
  f32 out[2][4];
  for (int r = 0; r < 2; ++r) {
    for (int j = 0; j < 4; ++j) out[r][j] = t[r][0] * m[0][j] + t[r][1] * m[1][j];
    out[r][3] += t[r][3];
  }
  std::memcpy(m, out, sizeof(out));
}

bool RX3_UVModifier_TileAnimation::Load(StreamReader& reader) {
  u32 version = 0;
  bool ok = LoadBase(reader, &version);
  ok &= reader.ReadU16(&p.across, "tilesU") == 2;
  ok &= reader.ReadU16(&p.down, "tilesV") == 2;
  ok &= reader.ReadF32(&p.rate, "fps") == 4;
  // The first version stores seconds per frame; zero does not advance.
  if (version == 1) p.rate = p.rate != 0.0f ? 1.0f / p.rate : 0.0f;
  Refresh();
  return ok;
}

void RX3_UVModifier_TileAnimation::Export(f32 r[8]) const {
  // Zero counts are treated as one here too, as in Refresh, so the exported reciprocals agree with
  // the matrix path.
  const f32 across = p.across ? p.across : 1.0f;
  const f32 down = p.down ? p.down : 1.0f;
  r[0] = p.rate;
  r[1] = across * down;
  r[2] = 1.0f / (across * down);
  r[3] = 1.0f / across;
  r[4] = 1.0f / down;
}

// Sine offsets (radians of frequency x time).

void RX3_UVModifier_Sinus::Refresh() {
  p.uOffset = std::sin(p.uFrequency * p.time) * p.uAmplitude;
  p.vOffset = std::sin(p.vFrequency * p.time) * p.vAmplitude;
}

void RX3_UVModifier_Sinus::Reset() {
  p = Params();
  Refresh();
}

void RX3_UVModifier_Sinus::Apply(f32 frameTime, u32 frameNumber, f32 m[2][4]) {
  if (TakeFrame(frameNumber)) {
    p.time += frameTime;
    Refresh();
  }
  m[0][3] += p.uOffset;
  m[1][3] += p.vOffset;
}

bool RX3_UVModifier_Sinus::Load(StreamReader& reader) {
  u32 version = 0;
  bool ok = LoadBase(reader, &version);
  // Seeded with the current fields because all four entries are copied back even when a read
  // fails. The record pairs amplitude and frequency per axis.
  f32 v[4] = {p.uAmplitude, p.uFrequency, p.vAmplitude, p.vFrequency};
  ok &= TexStageReadFloats(reader, v, 4, "sinus");
  p.uAmplitude = v[0];
  p.uFrequency = v[1];
  p.vAmplitude = v[2];
  p.vFrequency = v[3];
  Refresh();
  return ok;
}

void RX3_UVModifier_Sinus::Export(f32 r[8]) const {
  r[0] = p.uAmplitude;
  r[1] = p.vAmplitude;
  r[2] = p.uFrequency;
  r[3] = p.vFrequency;
}

// A sine wobble of the angle.

void RX3_UVModifier_SinusRotation::Refresh() {
  // The amplitude is in degrees while frequency x time is in radians: amplitude 10 swings between
  // -10 and 10 degrees.
  p.current = std::sin(p.frequency * p.time) * p.amplitude;
  p.sine = std::sin(p.current * kTexStageDegrees);
  p.cosine = std::cos(p.current * kTexStageDegrees);
}

void RX3_UVModifier_SinusRotation::Reset() {
  p = Params();
  Refresh();
}

void RX3_UVModifier_SinusRotation::Apply(f32 frameTime, u32 frameNumber, f32 m[2][4]) {
  if (TakeFrame(frameNumber)) {
    p.time += frameTime;
    Refresh();
  }
  const f32 s = p.sine, c = p.cosine;
  TexStageRotate(m, s, c);
  m[0][3] += p.centreV * s - p.centreU * c;
  m[1][3] += -p.centreV * c - p.centreU * s;
}

bool RX3_UVModifier_SinusRotation::Load(StreamReader& reader) {
  u32 version = 0;
  bool ok = LoadBase(reader, &version);
  f32 v[4] = {p.amplitude, p.frequency, p.centreU, p.centreV};
  ok &= TexStageReadFloats(reader, v, 4, "sinusRotation");
  p.amplitude = v[0];
  p.frequency = v[1];
  p.centreU = v[2];
  p.centreV = v[3];
  Refresh();
  return ok;
}

// Amplitude in the device layer's sense of angle (radians, turning the other way).
void RX3_UVModifier_SinusRotation::Export(f32 r[8]) const {
  r[0] = p.centreU;
  r[1] = p.centreV;
  r[3] = -p.amplitude * kTexStageDegrees;
  r[4] = p.frequency;
}

// A sine pulse of the scales.

void RX3_UVModifier_SinusScale::Refresh() {
  // The pulse is centred on 1: an amplitude of 0.25 moves the scale between 0.75 and 1.25, and one
  // above 1 makes it negative for part of the cycle, which mirrors the texture.
  p.uScale = std::sin(p.uFrequency * p.time) * p.uAmplitude + 1.0f;
  p.vScale = std::sin(p.vFrequency * p.time) * p.vAmplitude + 1.0f;
}

void RX3_UVModifier_SinusScale::Reset() {
  p = Params();
  Refresh();
}

void RX3_UVModifier_SinusScale::Apply(f32 frameTime, u32 frameNumber, f32 m[2][4]) {
  if (TakeFrame(frameNumber)) {
    p.time += frameTime;
    Refresh();
  }
  m[0][0] *= p.uScale;
  m[0][1] *= p.uScale;
  m[0][3] = p.uScale * (m[0][3] - p.centreU);
  m[1][0] *= p.vScale;
  m[1][1] *= p.vScale;
  m[1][3] = p.vScale * (m[1][3] - p.centreV);
}

bool RX3_UVModifier_SinusScale::Load(StreamReader& reader) {
  u32 version = 0;
  bool ok = LoadBase(reader, &version);
  // Unlike the sine offset record, both amplitudes come first, then both frequencies, then the
  // centre.
  f32 v[6] = {p.uAmplitude, p.vAmplitude, p.uFrequency, p.vFrequency, p.centreU, p.centreV};
  ok &= TexStageReadFloats(reader, v, 6, "sinusScale");
  p.uAmplitude = v[0];
  p.vAmplitude = v[1];
  p.uFrequency = v[2];
  p.vFrequency = v[3];
  p.centreU = v[4];
  p.centreV = v[5];
  Refresh();
  return ok;
}

void RX3_UVModifier_SinusScale::Export(f32 r[8]) const {
  r[0] = p.centreU;
  r[1] = p.centreV;
  r[4] = p.uAmplitude;
  r[5] = p.vAmplitude;
  r[6] = p.uFrequency;
  r[7] = p.vFrequency;
}

// ---- the stage ----

void RX3_TextureStage::Init() {
  m_State = kDirty;
  std::memcpy(m_Matrix, kTexStageIdentity, sizeof(m_Matrix));
  m_Projection[0] = m_Projection[1] = m_Projection[2] = 0.0f;
  m_Projection[3] = 1.0f;
  m_MappingMode = 0;
  m_ProjectionCode = 0;
  m_BoneIndex = 0;
  m_Count = 0;
  for (RX3_UVModifier*& modifier : m_Modifiers) modifier = nullptr;
}

void RX3_TextureStage::FreeModifiers() {
  for (u32 i = 0; i < m_Count; ++i) {
    delete m_Modifiers[i];
    m_Modifiers[i] = nullptr;
  }
  m_Count = 0;
}

bool RX3_TextureStage::Load(StreamReader& reader) {
  u32 version = 0;
  if (reader.ReadU32(&version, "version") != 4) return false;
  // Versions up to 5 carry nothing that is read here; the stage keeps its present state and the
  // load succeeds.
  if (version <= 5) return true;
  u8 header[4] = {};
  if (reader.Read(header, 4) != 4) return false;
  m_MappingMode = header[0];
  m_ProjectionCode = header[1];
  m_BoneIndex = header[2];
  // The new list replaces the old one. This comes after the header read, so a truncated header
  // leaves the existing modifiers alone.
  FreeModifiers();
  bool ok = true;
  for (u32 i = 0; i < header[3] && ok; ++i) {
    char name[kClassNameSize] = {};
    if (version >= 7) {
      ok = reader.ReadString(name, kClassNameSize, "str_ClassName") >= 4;
    } else {
      ok = reader.Read(name, kClassNameSize) == kClassNameSize;
      // The older format stores the name in a fixed-size field that may lack a terminator, which
      // the comparisons below need.
      name[kClassNameSize - 1] = 0;
    }
    if (!ok) break;
    // This class has no modifier here. Its record size is known, so it is skipped and the records
    // after it can still be read.
    if (std::strcmp(name, kFixedStepTileName) == 0) {
      reader.Skip(kFixedStepTileBytes);
      continue;
    }
    RX3_UVModifier* modifier = RX3_UVModifier::Create(name);
    if (!modifier) {
      // The record's size is not known: nothing after it can be read in step.
      Keel::DebugPrintDefault("[RX3]Texture stage: unknown UV modifier class \"%s\"\n", name);
      ok = false;
      break;
    }
    ok = modifier->Load(reader);
    // The stream stays in step past the seventh; those modifiers are dropped.
    if (m_Count < kMaxModifiers) {
      m_Modifiers[m_Count++] = modifier;
    } else {
      delete modifier;
    }
  }
  // Cleared first so that the previous modifiers' animation does not outlive them. A projected
  // stage counts as animated whatever its modifiers are, because its matrix depends on view or
  // bone matrices that can change between frames.
  m_State &= ~kAnimated;
  if (m_MappingMode == kProjectedMapping) {
    m_State |= kAnimated;
  } else {
    for (u32 i = 0; i < m_Count; ++i) m_State |= m_Modifiers[i]->GetStageFlags();
  }
  m_State |= kDirty;
  return ok;
}

void RX3_TextureStage::CopyFrom(const RX3_TextureStage& other) {
  // Copying onto itself would delete the modifiers before they could be cloned.
  if (&other == this) return;
  FreeModifiers();
  m_State = other.m_State;
  std::memcpy(m_Matrix, other.m_Matrix, sizeof(m_Matrix));
  std::memcpy(m_Projection, other.m_Projection, sizeof(m_Projection));
  m_MappingMode = other.m_MappingMode;
  m_ProjectionCode = other.m_ProjectionCode;
  m_BoneIndex = other.m_BoneIndex;
  // The clones belong to this stage. Counting only those that were made leaves no null entry in
  // the list, which the other loops dereference unchecked.
  for (u32 i = 0; i < other.m_Count; ++i)
    if (RX3_UVModifier* copy = other.m_Modifiers[i]->Clone()) m_Modifiers[m_Count++] = copy;
}

// Adds a modifier with default values at the end of the list, so it acts after the existing ones.
// The stage owns the returned pointer; null means the list is full or the name is unknown.
RX3_UVModifier* RX3_TextureStage::AddModifier(const char* className) {
  if (m_Count >= kMaxModifiers) return nullptr;
  RX3_UVModifier* modifier = RX3_UVModifier::Create(className);
  if (!modifier) return nullptr;
  modifier->Reset();
  m_Modifiers[m_Count++] = modifier;
  m_State |= kDirty;
  return modifier;
}

// Answers the first modifier of the kind. If loaded data holds two of one kind, the setters reach
// the earlier one, though both take part in evaluation.
RX3_UVModifier* RX3_TextureStage::FindModifier(u32 kind) const {
  for (u32 i = 0; i < m_Count; ++i)
    if (m_Modifiers[i]->m_Kind == kind) return m_Modifiers[i];
  return nullptr;
}

void RX3_TextureStage::RefreshModifiers() {
  for (u32 i = 0; i < m_Count; ++i) m_Modifiers[i]->Refresh();
  m_State |= kDirty;
}

void RX3_TextureStage::Evaluate(const mth::Matrix44* bones, u32 boneCount) {
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  // Without a renderer the frame time is 0, so nothing advances.
  EvaluateAt(renderer ? renderer->GetFrameTime() : 0.0f, renderer ? renderer->GetSceneCounter() : 0, bones, boneCount);
}

void RX3_TextureStage::EvaluateAt(f32 frameTime, u32 frameNumber, const mth::Matrix44* bones, u32 boneCount) {
  // Starting from identity keeps repeated evaluations from piling up.
  std::memcpy(m_Matrix, kTexStageIdentity, sizeof(m_Matrix));
  // List order matters, since each modifier acts on the result of those before it: scale 2 about 0
  // and then offset 0.1 gives 2u + 0.1, the reverse order 2u + 0.2.
  for (u32 i = 0; i < m_Count; ++i)
    if (m_Modifiers[i]->m_Enabled) m_Modifiers[i]->Apply(frameTime, frameNumber, m_Matrix);
  // Must follow the modifiers: it turns the finished coordinate matrix into one that takes
  // positions, which they could not work on.
  if (IsProjected()) Project(bones, boneCount);
  m_State &= ~kDirty;
}

// The matrix becomes uv x projection: two rows that take a position (x, y, z, 1) to the
// coordinates, through the same axis matrix the device layer builds for its slots.
void RX3_TextureStage::Project(const mth::Matrix44* bones, u32 boneCount) {
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  mth::Matrix44 source;
  source.SetIdentity();
  // Stays 1 unless the second view source supplies a ratio.
  f32 scale = 1.0f;
  // The low four bits of the code choose the source matrix, the bits above them the axes: 0x31 is
  // source 1 with axes 3.
  switch (m_ProjectionCode & 0xF) {
    case kSourceView:
      if (renderer) source = renderer->GetViewMatrix();
      break;
    case kSourceViewSecond:
      if (renderer) {
        source.Mul4x4(renderer->GetViewMatrix(), renderer->GetSecondMatrix());
        // A camera value of zero would divide by zero, so the scale then stays 1.
        if (renderer->GetCameraValue() != 0.0f) scale = renderer->GetProjectionValue() / renderer->GetCameraValue();
      }
      break;
    case kSourceBone:
      // Without a palette, or with an index past its end, the source stays identity.
      if (bones && m_BoneIndex < boneCount) source = bones[m_BoneIndex];
      break;
    default:
      break;
  }
  // The first column of the source's first three rows, with w fixed at 1; the immediate upload
  // sends this as the plane register.
  m_Projection[0] = source.m[0][0];
  m_Projection[1] = source.m[1][0];
  m_Projection[2] = source.m[2][0];
  m_Projection[3] = 1.0f;
  f32 axis[4][2];
  GRD_ProjectionAxes(source, m_ProjectionCode >> 4, scale, axis);
  f32 out[2][4];
  for (int k = 0; k < 2; ++k) {
    // Combines each coordinate row with the two axis columns. Column 2 of the old matrix is
    // ignored because it is zero here; the stage's own offsets are added afterwards.
    for (int i = 0; i < 4; ++i) out[k][i] = axis[i][0] * m_Matrix[k][0] + axis[i][1] * m_Matrix[k][1];
    out[k][3] += m_Matrix[k][3];
  }
  std::memcpy(m_Matrix, out, sizeof(out));
}

void RX3_TextureStage::ExportTransform(GRD_TextureSlot& slot) const {
  u32 capacity = slot.operationCapacity < GRD_TextureSlotBlock::kMaxOperations ? slot.operationCapacity
                                                                                : GRD_TextureSlotBlock::kMaxOperations;
  // A slot with no operation storage gets a count of zero, and the loop below writes no records.
  if (slot.operationsOffset == GRD_TextureSlot::kNone) capacity = 0;
  u32 count = 0;
  for (u32 i = 0; i < m_Count && count < capacity; ++i) {
    const RX3_UVModifier* modifier = m_Modifiers[i];
    if (!modifier->m_Enabled) continue;  // as the CPU path skips it
    f32* record = slot.Operation(count);
    // Exporters write only the entries they use, so the rest must be cleared of the slot's earlier
    // contents.
    for (u32 j = 0; j < 8; ++j) record[j] = 0.0f;
    modifier->Export(record);
    slot.kinds[count++] = modifier->m_Kind;
  }
  // Clears the kinds past the count, so none is left from a longer list written before.
  for (u32 j = count; j < GRD_TextureSlotBlock::kMaxOperations; ++j) slot.kinds[j] = 0;
  slot.operationCount = static_cast<u8>(count);
  if (!IsProjected()) {
    slot.mode = 0;
    slot.bone = 0;
    return;
  }
  // Sources 0 to 3 are the device's identity, world, world-and-pass and own-matrix modes.
  static constexpr u8 kSourceCodes[4] = {GRD_TextureSlotBlock::kIdentity, GRD_TextureSlotBlock::kWorld,
                                         GRD_TextureSlotBlock::kWorldAndPass, GRD_TextureSlotBlock::kOwnMatrix};
  const u32 source = m_ProjectionCode & 0xF;
  const u32 axes = m_ProjectionCode >> 4;
  // An unknown source falls back to identity, and axes above 3 to 0. Code 0x31 gives mode 0x30
  // combined with the world code.
  const u8 code = source < 4 ? kSourceCodes[source] : u8(GRD_TextureSlotBlock::kIdentity);
  slot.mode = static_cast<u8>(((axes <= 3 ? axes : 0) << 4) | code);
  slot.bone = m_BoneIndex;
}

u32 RX3_TextureStage::GetProjectionFlag() const {
  // Answers 0x80 for a projected stage whose source is not the view. Code 0x31 gets the flag
  // whatever the mapping mode.
  if (IsProjected() && (m_ProjectionCode & 0xF) != kSourceView) return 0x80;
  return m_ProjectionCode == 0x31 ? 0x80 : 0;
}

// Adds the kind only when absent, so repeated requests neither stack a second modifier nor reset
// the first.
void RX3_TextureStage::EnsureKind(u32 kind) {
  if (!FindModifier(kind)) AddModifier(RX3_UVModifier::ClassNameOf(kind));
}

// Values 7, 15 and 22 make sure a modifier exists and ignore the number; the others change flags
// of an existing one. The answer says whether the value number is known, not whether a modifier
// was there to change.
u32 RX3_TextureStage::SetInt(u32 value, s32 number) {
  using Translation = RX3_UVModifier_Translation;
  switch (value) {
    case 7: EnsureKind(RX3_UVModifier::kScale); return 1;
    case 8:
      if (auto* scale = Find<RX3_UVModifier_Scale>(RX3_UVModifier::kScale))
        scale->p.options = number ? (scale->p.options | 1u) : (scale->p.options & ~1u);
      break;
    case 15: EnsureKind(RX3_UVModifier::kTranslation); return 1;
    case 16:
    case 17:
    case 18:
      if (auto* translation = Find<Translation>(RX3_UVModifier::kTranslation)) {
        const u32 bits = value == 16 ? Translation::kAnimateU
                         : value == 17 ? Translation::kAnimateV
                                       : Translation::kAnimateU | Translation::kAnimateV;
        // The offset is not refreshed here: clearing the bit holds a scroll at the offset it has
        // reached until a later Refresh.
        translation->p.animation = number ? (translation->p.animation | bits) : (translation->p.animation & ~bits);
      }
      break;
    case 22: EnsureKind(RX3_UVModifier::kRotation); return 1;
    case 23:
      if (auto* rotation = Find<RX3_UVModifier_Rotation>(RX3_UVModifier::kRotation))
        if (number) rotation->p.flags &= ~RX3_UVModifier_Rotation::kAnimated;
      break;
    default:
      return 0;
  }
  m_State |= kDirty;
  return 1;
}

// Finds the field behind a value number, or null when the number is unknown or its modifier is
// absent. The owner is written only together with a non-null result, which SetFloat relies on when
// it refreshes the owner.
f32* RX3_TextureStage::FloatField(u32 value, RX3_UVModifier** owner) const {
  switch (value) {
    case 9: case 10: case 12: case 13:
      if (auto* scale = Find<RX3_UVModifier_Scale>(RX3_UVModifier::kScale)) {
        *owner = scale;
        return value == 9 ? &scale->p.uScale : value == 10 ? &scale->p.vScale
             : value == 12 ? &scale->p.centreU : &scale->p.centreV;
      }
      return nullptr;
    case 19: case 20:
      if (auto* translation = Find<RX3_UVModifier_Translation>(RX3_UVModifier::kTranslation)) {
        *owner = translation;
        return value == 19 ? &translation->p.uValue : &translation->p.vValue;
      }
      return nullptr;
    case 24: case 25: case 26:
      if (auto* rotation = Find<RX3_UVModifier_Rotation>(RX3_UVModifier::kRotation)) {
        *owner = rotation;
        return value == 24 ? &rotation->p.angle : value == 25 ? &rotation->p.centreU : &rotation->p.centreV;
      }
      return nullptr;
    default:
      return nullptr;
  }
}

// Must list the same numbers as FloatField. It is separate so that a known number is answered with
// 1 even when its modifier is absent.
bool RX3_TextureStage::IsFloatValue(u32 value) {
  switch (value) {
    case 9: case 10: case 12: case 13: case 19: case 20: case 24: case 25: case 26: return true;
    default: return false;
  }
}

u32 RX3_TextureStage::SetFloat(u32 value, f32 number) {
  RX3_UVModifier* owner = nullptr;
  if (f32* field = FloatField(value, &owner)) {
    *field = number;
    // Derived values such as the sine and cosine or the static offset come from Refresh; without
    // it the new number would not reach the matrix.
    owner->Refresh();
    m_State |= kDirty;
  }
  return IsFloatValue(value) ? 1 : 0;
}

u32 RX3_TextureStage::SetFloat2(u32 value, f32 first, f32 second) {
  RX3_UVModifier* modifier = nullptr;
  f32* a = nullptr;
  f32* b = nullptr;
  // The pair numbers cover two neighbouring single values: 11 is 9 and 10, 14 is 12 and 13, 21 is
  // 19 and 20, 27 is 25 and 26. Both are stored before one refresh.
  switch (value) {
    case 11:
    case 14:
      if (auto* scale = Find<RX3_UVModifier_Scale>(RX3_UVModifier::kScale)) {
        modifier = scale;
        a = value == 11 ? &scale->p.uScale : &scale->p.centreU;
        b = value == 11 ? &scale->p.vScale : &scale->p.centreV;
      }
      break;
    case 21:
      if (auto* translation = Find<RX3_UVModifier_Translation>(RX3_UVModifier::kTranslation)) {
        modifier = translation;
        a = &translation->p.uValue;
        b = &translation->p.vValue;
      }
      break;
    case 27:
      if (auto* rotation = Find<RX3_UVModifier_Rotation>(RX3_UVModifier::kRotation)) {
        modifier = rotation;
        a = &rotation->p.centreU;
        b = &rotation->p.centreV;
      }
      break;
    default:
      return 0;
  }
  if (modifier) {
    *a = first;
    *b = second;
    modifier->Refresh();
    m_State |= kDirty;
  }
  return 1;
}

u32 RX3_TextureStage::GetFloat(u32 value, f32* number) const {
  RX3_UVModifier* owner = nullptr;
  const f32* field = FloatField(value, &owner);
  // When the modifier is absent the caller's number is left as it was although the answer is 1, so
  // callers should initialise it.
  if (field && number) *number = *field;
  return IsFloatValue(value) ? 1 : 0;
}

// ---- draw packets and immediate uploads ----

bool RX3_WritePacketUVTransform(GRD_DrawPacket* packet, const RX3_TextureStage& stage, u32 slot) {
  GRD_TextureSlotBlock* block = packet ? packet->SlotBlock() : nullptr;
  // Answers false and writes nothing when there is no packet, no slot block or no such slot.
  if (!block || slot >= block->GetCapacity()) return false;
  stage.ExportTransform(*block->Slot(slot));
  // The used count only grows, so slots can be written in any order without cutting off a higher
  // one.
  if (block->GetUsedCount() <= slot) block->SetUsedCount(slot + 1);
  return true;
}

GRD_DefineMask RX3_Renderer::UploadImmediateUVTransforms(RX3_TextureStage* const* stages, u32 count,
                                                         const mth::Matrix44* bones, u32 boneCount) {
  GRD_DefineMask defines;
  GRD_Device* device = GRD_GetDevice();
  if (!stages) return defines;
  if (count > kImmediateUVStages) count = kImmediateUVStages;
  constexpr u32 kPlane = GRD_TextureSlotBlock::kPlaneRegister;
  // All stages share one plane register, so the first projected stage supplies it and later ones
  // do not overwrite it.
  bool planeSet = false;
  for (u32 i = 0; i < count; ++i) {
    RX3_TextureStage* stage = stages[i];
    if (!stage) continue;
    if (stage->NeedsEvaluate()) stage->Evaluate(bones, boneCount);
    // Each stage has two registers after the plane, fixed by its index: stage 0 uses +1 and +2,
    // stage 1 +3 and +4. A null stage leaves its pair untouched without shifting the others.
    if (device) device->SetVertexShaderConstants(kPlane + 1 + 2 * i, &stage->m_Matrix[0][0], 2);
    if (!stage->IsProjected()) continue;
    if (!planeSet && device) device->SetVertexShaderConstants(kPlane, stage->m_Projection, 1);
    planeSet = true;
    // The returned mask names the projected stages by index, so the caller can choose a shader
    // that feeds them positions.
    defines |= GRD_GetPlanarDefine(i);
  }
  return defines;
}
