/*
 * Turns the stored parameters of two sprite materials into draw packets: a GPU sprite material
 * that animates through shader constants, and a plain textured sprite with an optional second
 * texture. Load, the setters and the property records fill the fields, and BuildDrawPackets writes
 * them into the packet of slot 0. The GPU sprite then advances its clock once a frame and patches
 * the first constant rows instead of rebuilding. The simple sprite can also be drawn without a
 * packet through Apply, and its textures arrive as 32-bit words that must be moved into the
 * texture fields before use. In both, ReleaseDrawPackets resets the parameters too, while
 * InvalidateDrawPackets keeps them.
 */
#include "contrib/rx3/sources/materials/rx3_spritematerials.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "contrib/rx3/sources/core/rx3_builtins.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_materialblend.h"
#include "contrib/rx3/sources/materials/rx3_spritebatchregistry.h"
#include "contrib/rx3/sources/materials/rx3_texturestage.h"
#include "contrib/rx3/sources/rx3_templates.h"
#include "contrib/rx3/sources/textures/rx3_filereader.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "engine/base/big/refserializer.h"
#include "engine/base/containers/pointerarray.h"
#include "engine/base/containers/resourcerefarray.h"
#include "engine/base/loa/interface.h"
#include "engine/base/stream/streamreader.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_drawpacket.h"
#include "engine/grd/grd_rendererwords.h"
#include "engine/grd/grd_state.h"
#include "engine/grd/grd_texslots.h"
#include "engine/grd/shaders/grd_shadermanager.h"
#include "keel/memory/ref32.h"

namespace {

// A count below 1 counts as 1, so that the atlas arithmetic stays finite.
f32 GpuSpriteCount(s32 count) { return count < 1 ? 1.0f : static_cast<f32>(count); }

// The slot is handed over as a plain 32-bit word, so TextureRef has to keep that layout. Only an
// answer of 4 counts as success; anything else ends the load.
bool GpuSpriteReadTexture(StreamReader& reader, DataFileHeader* header, RX3_material_GPUSprite::TextureRef& slot) {
  ResourceRef ref;
  return big::ReadRefAndRequest(reader, header, ref, reinterpret_cast<u32*>(&slot), &RX3_TextureLoader, "texture") ==
         4;
}

// Stops at the first failed read, so the values before it have already been overwritten.
bool GpuSpriteReadFloats(RX3_FileReader& in, f32* values, u32 count) {
  for (u32 i = 0; i < count; ++i)
    if (!in.F32(&values[i])) return false;
  return true;
}

// Keeps the bit pattern, so 0xFFFFFFFF becomes -1, a count that GpuSpriteCount later takes as 1.
// On failure the value is left untouched.
bool GpuSpriteReadS32(RX3_FileReader& in, s32* value) {
  u32 word = 0;
  if (!in.U32(&word)) return false;
  *value = static_cast<s32>(word);
  return true;
}

}  // namespace

const char* const RX3_material_GPUSprite::kDefineNames[kDefineCount] = {
    "USE_ALPHABLEND", "DO_DIFFUSE_LIGHTING", "USE_DEPTH_TRANSPARENCY", "USE_TEX_ANIM",       "TEX_ANIM_IS_CLAMP",
    "USE_SUB_SPRITE", "USE_EXTRUSION_BIT0",  "USE_EXTRUSION_BIT1",     "USE_ROTATION",       "USE_ROTATION_MOD",
};

// Inside the constructor this virtual call resolves to the class's own version, so SetKindDefaults
// runs before the material is first used.
RX3_material_GPUSprite::RX3_material_GPUSprite() : RX3_Material("RX3_material_GPUSprite") { ReleaseDrawPackets(); }

RX3_MatTemplate* RX3_material_GPUSprite::FindTemplate() { return RX3_MatTemplate::Find("RX3_material_GPUSprite"); }

// Resets the parameters that come from the file or the setters. The frame of the last update, the
// vertex block and the sprite lifetime, flags and radius are not touched here.
void RX3_material_GPUSprite::SetKindDefaults() {
  m_Clock = 0.0f;
  m_Settings = 0;
  m_BlendMode = 0;
  m_Texture = nullptr;
  m_TextureEnabled = 0;
  for (f32& c : m_Colour) c = 1.0f;
  m_ValueA = 0.0f;
  m_ValueB = 1.0f;
  m_SizeDivisor = 1.0f;
  m_Orientation = kDefaultOrientation;
  m_SubSpriteColumns = m_SubSpriteRows = 1;
  m_AtlasColumns = m_AtlasRows = 1;
  m_ValueC = 1.0f;
  m_ValueD = 10.0f;
  m_PairE[0] = m_PairE[1] = 1.0f;
  m_PairF[0] = m_PairF[1] = 0.0f;
  m_RangeG = m_RangeH = 0.0f;
  m_ValueI = 0.0f;
  for (f32& v : m_VectorJ) v = 0.0f;
  m_ValueK = 1.0f;
}

// Does more than drop packets: the parameters go back to their defaults as well. Where only the
// packet is stale, InvalidateDrawPackets is the call that keeps the values.
u32 RX3_material_GPUSprite::ReleaseDrawPackets() {
  SetKindDefaults();
  return RX3_Material::ReleaseDrawPackets();
}

void RX3_material_GPUSprite::Destroy(u32 releaseFlag) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  // The renderer's own registry comes first; the current one serves when there is no renderer or
  // it has none.
  RX3_SpriteBatchRegistry* registry =
      renderer && renderer->GetSpriteBatchRegistry() ? renderer->GetSpriteBatchRegistry() : RX3_SpriteBatchRegistry::Current();
  // Batches are grouped by the address of their definition, so the group has to go while this
  // material still exists; otherwise the registry would keep a dangling key.
  if (registry) registry->RemoveGroup(this);
  // The table's use is given back only when the flag asks for it and a renderer still exists. The
  // pointer is cleared in either case.
  if (releaseFlag != 0 && renderer && m_Texture) RX3_TextureTable::Release(m_Texture.Get());
  m_Texture = nullptr;
  RX3_Material::Destroy(releaseFlag);
}

// Stores the flags as well as answering them, because GetDrawPackets hands out m_Flags without
// computing it again. Only the diffuse lighting bit makes a difference.
u32 RX3_material_GPUSprite::ComputeFlags() {
  return m_Flags = (m_Settings & kSettingDiffuseLighting) ? kComputeFlagsLit : kComputeFlags;
}

void RX3_material_GPUSprite::Prepare() {
  if (m_Texture) RX3_TextureTable::Register(m_Texture.Get());
}

void RX3_material_GPUSprite::CollectResources(PointerArray& resources) {
  if (m_Texture) resources.Append(m_Texture.Get());
}

// The cast is unchecked, so the source must be a GPU sprite material too.
void RX3_material_GPUSprite::CopyKindFields(const RX3_Material& source) {
  const auto& other = static_cast<const RX3_material_GPUSprite&>(source);
  m_Clock = other.m_Clock;
  m_Settings = other.m_Settings;
  // Copied together with the clock, so a copy made after this frame's update does not add the
  // frame time a second time.
  m_LastUpdateFrame = other.m_LastUpdateFrame;
  m_BlendMode = other.m_BlendMode;
  m_Texture = other.m_Texture;
  m_TextureEnabled = other.m_TextureEnabled;
  for (u32 i = 0; i < 4; ++i) m_Colour[i] = other.m_Colour[i];
  m_ValueA = other.m_ValueA;
  m_ValueB = other.m_ValueB;
  m_SizeDivisor = other.m_SizeDivisor;
  m_Orientation = other.m_Orientation;
  m_SubSpriteColumns = other.m_SubSpriteColumns;
  m_SubSpriteRows = other.m_SubSpriteRows;
  m_AtlasColumns = other.m_AtlasColumns;
  m_AtlasRows = other.m_AtlasRows;
  m_ValueC = other.m_ValueC;
  m_ValueD = other.m_ValueD;
  for (u32 i = 0; i < 2; ++i) {
    m_PairE[i] = other.m_PairE[i];
    m_PairF[i] = other.m_PairF[i];
  }
  m_RangeG = other.m_RangeG;
  m_RangeH = other.m_RangeH;
  m_ValueI = other.m_ValueI;
  for (u32 i = 0; i < 3; ++i) m_VectorJ[i] = other.m_VectorJ[i];
  m_ValueK = other.m_ValueK;
  std::memcpy(m_VertexBlock, other.m_VertexBlock, sizeof(m_VertexBlock));
  m_SpriteLifetime = other.m_SpriteLifetime;
  m_SpriteFlags = other.m_SpriteFlags;
  m_SpriteRadius = other.m_SpriteRadius;
  // The copied values reach the shader only through a packet built from them, so a packet built
  // earlier must not be used on.
  InvalidateDrawPackets();
}

// ---- parameters and property records ----

f32 RX3_material_GPUSprite::GetFloat(u32 id) const { return id == kParamClock ? m_Clock : RX3_Material::GetFloat(id); }

u32 RX3_material_GPUSprite::SetFloat(u32 id, f32 value) {
  if (id == kParamClock) m_Clock = value;
  else if (id == kParamAlphaInStage) m_Colour[3] = value;
  return 1;
}

u32 RX3_material_GPUSprite::SetFloat4(u32 id, f32 x, f32 y, f32 z, f32 w) {
  if (id != kParamColour && id != kParamColourInStage) return RX3_Material::SetFloat4(id, x, y, z, w);
  m_Colour[0] = x;
  m_Colour[1] = y;
  m_Colour[2] = z;
  m_Colour[3] = w;
  return 1;
}

// Maps a property to its storage and width. Null marks a property without a field, which
// ExecuteProperty treats as a bit of m_Settings; its size stays 4, the width of the word that
// carries a switch.
void* RX3_material_GPUSprite::PropertyField(u32 property, u32* size) {
  *size = 4;
  switch (property) {
    case kPropValueA: return &m_ValueA;
    case kPropValueB: return &m_ValueB;
    case kPropSizeDivisor: return &m_SizeDivisor;
    case kPropValueC: return &m_ValueC;
    case kPropValueD: return &m_ValueD;
    case kPropRangeG: return &m_RangeG;
    case kPropRangeH: return &m_RangeH;
    case kPropValueI: return &m_ValueI;
    case kPropValueK: return &m_ValueK;
    case kPropVectorJ: *size = 12; return m_VectorJ;
    case kPropPairE: *size = 8; return m_PairE;
    case kPropPairF: *size = 8; return m_PairF;
    case kPropSubSpriteColumns: return &m_SubSpriteColumns;
    case kPropSubSpriteRows: return &m_SubSpriteRows;
    case kPropAtlasColumns: return &m_AtlasColumns;
    case kPropAtlasRows: return &m_AtlasRows;
    case kPropOrientation: return &m_Orientation;
    default: return nullptr;
  }
}

u32 RX3_material_GPUSprite::Execute(CommandRecord* record) {
  const auto* header = reinterpret_cast<const RX3_Renderer::CommandHeader*>(record);
  // Both bounds are needed before the subtraction below: an offset of 16 with a length of 12 would
  // wrap to a data size of 4294967292 and pass the later size check.
  if (!header || header->dataOffset < sizeof(*header) || header->length < header->dataOffset) return 0;
  u8* data = reinterpret_cast<u8*>(record) + header->dataOffset;
  return ExecuteProperty(header->kind, header->id, data, header->length - header->dataOffset);
}

// Sets or gets one property in place: a get writes the value back into the record's own data.
// Answers 0 for an unknown kind or property and for data that is too short, before anything is
// changed.
u32 RX3_material_GPUSprite::ExecuteProperty(u8 kind, u32 property, u8* data, u32 size) {
  const bool set = kind == RX3_Renderer::kRecordSet;
  if (property >= kPropertyCount || (!set && kind != RX3_Renderer::kRecordGet)) return 0;
  u32 fieldSize = 4;
  void* field = PropertyField(property, &fieldSize);
  // A record shorter than its value would be read or written past its end.
  if (!data || size < fieldSize) return 0;
  if (!field) {
    const u32 bit = kSettingSubSprite << property;  // properties 0 to 4: 0x100 to 0x1000
    if (set) {
      u32 value = 0;
      // Copied bytewise because the data offset comes from the record and need not be aligned for
      // a 32-bit read.
      std::memcpy(&value, data, 4);
      m_Settings = value ? (m_Settings | bit) : (m_Settings & ~bit);
    } else {
      const u32 value = (m_Settings & bit) ? 1u : 0u;
      std::memcpy(data, &value, 4);
    }
  } else if (set) {
    std::memcpy(field, data, fieldSize);
  } else {
    std::memcpy(data, field, fieldSize);
  }
  // Only a set makes the packet stale, and it does so even when the new value equals the old one.
  // A get leaves both packet and settings alone.
  if (set) {
    InvalidateDrawPackets();
    m_Settings |= kSettingChanged;
  }
  return 1;
}

// ---- the file ----

bool RX3_material_GPUSprite::Load(StreamReader& reader, const DataFileHeader& fileHeader) {
  DataFileHeader* header = const_cast<DataFileHeader*>(&fileHeader);
  RX3_FileReader in(reader);
  u32 version = 0;
  // The chain is the file order, so its terms must not be rearranged: m_ValueB, for one, comes
  // before m_ValueA. The first failed read ends it, leaving the later fields as they were. The
  // version is read only to step past it.
  return in.U32(&version) && in.U32(&m_Settings) && GpuSpriteReadTexture(reader, header, m_Texture) &&
         GpuSpriteReadFloats(in, m_Colour, 4) && in.U32(&m_TextureEnabled) && in.U32(&m_BlendMode) &&
         in.F32(&m_ValueB) && in.F32(&m_ValueA) && in.F32(&m_SizeDivisor) && in.U32(&m_Orientation) &&
         GpuSpriteReadS32(in, &m_SubSpriteColumns) && GpuSpriteReadS32(in, &m_SubSpriteRows) &&
         GpuSpriteReadS32(in, &m_AtlasColumns) && GpuSpriteReadS32(in, &m_AtlasRows) && in.F32(&m_ValueC) &&
         in.F32(&m_ValueD) && GpuSpriteReadFloats(in, m_PairE, 2) && GpuSpriteReadFloats(in, m_PairF, 2) &&
         in.F32(&m_RangeG) && in.F32(&m_RangeH) && in.F32(&m_ValueI) && GpuSpriteReadFloats(in, m_VectorJ, 3) &&
         in.F32(&m_ValueK);
}

// ---- the packet ----

f32 RX3_material_GPUSprite::OrientationSign(u32 mode) {
  // Modes 3 and 4 get the same axes from RefreshAxes, and so do 5 and 6; this sign is what tells
  // the two of a pair apart in the constants.
  if (mode == 3 || mode == 5) return 1.0f;
  if (mode == 4 || mode == 6) return -1.0f;
  return 0.0f;
}

// Fills the block by register number, row(reg) being the row at reg - kVertexStart. It is cleared
// first, so entries not written below are 0. That also wipes the axes in registers 18 and 19,
// which is why RefreshAxes has to run afterwards.
void RX3_material_GPUSprite::BuildVertexBlock() {
  std::memset(m_VertexBlock, 0, sizeof(m_VertexBlock));
  auto row = [this](u32 reg) { return m_VertexBlock[reg - kVertexStart]; };
  const bool atlas = (m_Settings & kSettingTexAnim) != 0;
  const bool sub = (m_Settings & kSettingSubSprite) != 0;
  const f32 atlasColumns = GpuSpriteCount(m_AtlasColumns), atlasRows = GpuSpriteCount(m_AtlasRows);
  const f32 subColumns = GpuSpriteCount(m_SubSpriteColumns), subRows = GpuSpriteCount(m_SubSpriteRows);
  // A size divisor of 0 is taken as 1.
  const f32 divisor = m_SizeDivisor != 0.0f ? m_SizeDivisor : 1.0f;
  f32* r17 = row(17);
  r17[0] = 1.0f / divisor;
  // UpdateDrawPackets rewrites this value as m_VertexBlock[0][1], so register 17 must stay the
  // first row and the clock its second entry.
  r17[1] = m_Clock;
  r17[2] = m_ValueC;
  // The share of one frame in the whole atlas: 4 columns by 2 rows give 1/8 = 0.125.
  if (atlas) row(18)[3] = 1.0f / (atlasColumns * atlasRows);
  f32* r20 = row(20);
  for (u32 i = 0; i < 3; ++i) r20[i] = m_VectorJ[i];
  r20[3] = m_ValueI;
  f32* r21 = row(21);
  r21[2] = m_PairE[0];
  r21[3] = m_PairE[1];
  f32* r22 = row(22);
  r22[0] = r22[1] = 1.0f;
  r22[3] = OrientationSign(m_Orientation);
  const f32 r24[4] = {1.0f, -19.3392f, 65.9394f, -82.3318f};
  const f32 r25[4] = {6.37319f, -41.3417f, 82.5745f, -76.7059f};
  std::memcpy(row(24), r24, sizeof(r24));
  std::memcpy(row(25), r25, sizeof(r25));
  f32* r26 = row(26);
  if (atlas) {
    // Slightly less than the count: 4 columns give 3.9996, so a fraction from 0 to 1 multiplied by
    // it stays below 4 and its whole part never exceeds 3.
    r26[0] = atlasColumns * 0.9999f;
    r26[1] = atlasRows * 0.9999f;
    // The width of one cell in texture space. 4 atlas columns alone give 0.25; with 2 sub-sprite
    // columns inside each, 1 / (2 * 4) = 0.125.
    r26[2] = 1.0f / (sub ? subColumns * atlasColumns : atlasColumns);
    r26[3] = 1.0f / (sub ? subRows * atlasRows : atlasRows);
    if (sub) {
      // With an atlas these entries hold the counts themselves, because the cell size is already
      // in register 26. Without one they hold the reciprocals: 2 columns are stored as 2 here and
      // as 0.5 in the branch below.
      r21[0] = subColumns;
      r21[1] = subRows;
    }
  } else if (sub) {
    r21[0] = 1.0f / subColumns;
    r21[1] = 1.0f / subRows;
  }
  f32* r27 = row(27);
  r27[0] = m_PairF[0];
  r27[1] = m_PairF[1];
  f32* r28 = row(28);
  // A range of 0 switches its term off instead of dividing by zero. H = 2 and G = 4 give (0.5,
  // -0.25, 0, 0.25); with both at 0 the row is (0, 0, 1, 1).
  r28[0] = m_RangeH != 0.0f ? 1.0f / m_RangeH : 0.0f;
  r28[1] = m_RangeG != 0.0f ? -1.0f / m_RangeG : 0.0f;
  r28[2] = m_RangeH != 0.0f ? 0.0f : 1.0f;
  r28[3] = m_RangeG != 0.0f ? 1.0f / m_RangeG : 1.0f;
}

// Rewrites the two sprite axes from the camera for modes 0 and 3 to 6. Other modes, or a missing
// renderer, leave the rows as they are, which is zero right after BuildVertexBlock.
void RX3_material_GPUSprite::RefreshAxes() {
  const u32 mode = m_Orientation;
  if (mode != 0 && (mode < 3 || mode > 6)) return;
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer) return;
  const f32* first = renderer->GetCameraAxis(0);
  const f32* second = renderer->GetCameraAxis(1);
  f32* axis1 = m_VertexBlock[18 - kVertexStart];
  f32* axis2 = m_VertexBlock[19 - kVertexStart];
  // Only three components are written: the fourth of register 18 holds the atlas frame share and
  // has to survive the refresh each frame.
  for (u32 i = 0; i < 3; ++i) axis1[i] = first[i];
  if (mode == 0) {
    // Mode 0 takes both axes from the camera, so the sprite lies in the plane they span.
    for (u32 i = 0; i < 3; ++i) axis2[i] = second[i];
  } else if (mode <= 4) {
    // Modes 3 and 4 keep the second axis vertical however the camera tilts.
    axis2[0] = axis2[1] = 0.0f;
    axis2[2] = 1.0f;
  } else {
    // Modes 5 and 6 lean between the camera's second axis and the vertical: (0, 1, 0) becomes (0,
    // 1, 1), of length 1.414, and is normalised to about (0, 0.707, 0.707).
    const f32 v[3] = {second[0], second[1], second[2] + 1.0f};
    const f32 length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A camera looking straight up or down leaves nothing to normalise: the vertical.
    for (u32 i = 0; i < 3; ++i) axis2[i] = length > 0.0f ? v[i] / length : (i == 2 ? 1.0f : 0.0f);
  }
}

void RX3_material_GPUSprite::BuildDrawPackets() {
  // Done first so that the flags given out with the packet match the settings it is built from.
  ComputeFlags();
  RX3_Renderer* renderer = RX3_Renderer::Get();
  const RX3_MatTemplate* registrar = FindTemplate();
  // Without a template each define is an empty mask, so the packet is still built, only without
  // shader switches.
  auto define = [registrar](Define index) { return registrar ? registrar->GetDefine(index) : GRD_DefineMask(); };

  // 1. The packet of slot 0, with room for the instance-colour record and the finish.
  const GRD_DrawPacket::Request request = {kSamplerEntries, kVertexRows, kPixelRows, 0, 0, 0, nullptr,
                                           kDataBytes > GetFinishDataBytes() + 8 ? kDataBytes : GetFinishDataBytes() + 8};
  GRD_DrawPacket* packet = AcquireDrawPacket(0, request);
  if (!packet) return;
  // 2. The instance colours.
  GRD_PacketData::LightBlock colours;
  colours.reg = kInstanceColourRegister;
  packet->AddData(colours);
  // 3. The texture, or the renderer's default texture.
  const RX3_Texture* texture = m_Texture && m_TextureEnabled ? m_Texture.Get() : nullptr;
  // A texture that is unset, disabled or still without a device texture is replaced here. If there
  // is no default either, stage 0 gets no entry.
  if (!texture || !texture->GetDeviceTexture()) texture = renderer ? renderer->GetDefaultTexture() : nullptr;
  if (texture) packet->AddTexture(0, texture->GetDeviceTexture(), texture->GetSamplerState());
  // 4. Fog never reaches the vertex shader; smog and fog reach the pixel shader only when kept.
  const GRD_DefineMask fog = RX3_GlobalDefineMasks[RX3_kUseFog];
  const GRD_DefineMask smog = RX3_GlobalDefineMasks[RX3_kUseSmog];
  // Words 0 and 1 are the low and high halves of the vertex shader's mask, words 2 and 3 those of
  // the pixel shader's. Clearing a bit keeps a globally enabled define out of this packet.
  packet->andWords[0] &= ~fog.low;
  packet->andWords[1] &= ~fog.high;
  if (!(m_Settings & kSettingKeepSmog)) {
    packet->andWords[2] &= ~smog.low;
    packet->andWords[3] &= ~smog.high;
  }
  if (!(m_Settings & kSettingKeepFog)) {
    packet->andWords[2] &= ~fog.low;
    packet->andWords[3] &= ~fog.high;
  }
  // 5. The defines, to both shaders.
  GRD_DefineMask defines;
  if (m_Settings & kSettingDiffuseLighting) defines |= define(kDiffuseLighting);
  defines |= define(kAlphaBlend);
  if (m_Settings & kSettingDepthTransparency) defines |= define(kDepthTransparency);
  if (m_Settings & kSettingRotation) defines |= define(kRotation);
  if (m_Settings & kSettingRotationMod) defines |= define(kRotationMod);
  // Modes 1 and 2 and the default have cases of their own; any other value takes bit 0 alone, and
  // such modes differ only in their axes and sign.
  switch (m_Orientation) {
    case 1: defines |= define(kExtrusionBit1); break;
    case 2: defines |= define(kExtrusionBit0) | define(kExtrusionBit1); break;
    case kDefaultOrientation: break;
    default: defines |= define(kExtrusionBit0); break;
  }
  if (m_Settings & kSettingTexAnim) {
    defines |= define(kTexAnim);
    // Clamping only qualifies the animation, so its define is not set when the animation is off.
    if (m_Settings & kSettingTexAnimClamp) defines |= define(kTexAnimIsClamp);
  }
  if (m_Settings & kSettingSubSprite) defines |= define(kSubSprite);
  RX3_AddPacketDefines(packet, defines, defines);
  // 6. Shader and blend state.
  packet->technique.effect = registrar ? registrar->GetState() : GRD_EffectID::kNone;
  packet->technique.technique = registrar ? registrar->GetTechnique(kTechnique) : GRD_TechniqueID::kNone;
  // A blend mode out of range falls back to preset 0 instead of indexing past the sprite presets.
  const u32 preset = m_BlendMode < kBlendModes ? kFirstBlendPreset + m_BlendMode : 0;
  packet->SetBlendState(renderer ? renderer->GetBlendState(preset) : nullptr);
  // 7. The constants. The axes are those of now, so that a rebuild within a frame keeps them.
  BuildVertexBlock();
  // Must come after BuildVertexBlock, which has just zeroed the axes, and before the block is
  // copied into the packet.
  RefreshAxes();
  packet->SetVertexConstants(kVertexStart, &m_VertexBlock[0][0], kVertexRows);
  const f32 pixel[kPixelRows][4] = {
      {0.0f, 0.0f, 0.0f, 0.0f},
      {1.0f, 1.0f, m_ValueA, m_ValueB},
      {m_Colour[0], m_Colour[1], m_Colour[2], m_Colour[3]},
  };
  packet->SetPixelConstants(kPixelStart, &pixel[0][0], kPixelRows);
  // 8. The finishes.
  RX3_FinishMaterialPacket(packet, this);
  packet->Finish();
}

// The base class first rebuilds what is stale. The rest runs once per scene counter value, so a
// material fetched several times in a frame advances its clock only once. Without a renderer the
// time step is 0.
u32 RX3_material_GPUSprite::UpdateDrawPackets() {
  const u32 rebuilt = RX3_Material::UpdateDrawPackets();
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  const u32 frame = renderer ? renderer->GetSceneCounter() : 0;
  if (frame == m_LastUpdateFrame) return rebuilt;
  m_LastUpdateFrame = frame;
  m_Clock += renderer ? renderer->GetFrameTime() : 0.0f;
  m_VertexBlock[0][1] = m_Clock;
  RefreshAxes();
  GRD_DrawPacket* packet = GetDrawPacket(0);
  // The patch is valid only for a packet that carries the whole block from kVertexStart. The
  // kFrameRows rows sent have to include the clock and both axes, the values that change from
  // frame to frame.
  if (packet && packet->vertexFloatStart == kVertexStart && packet->vertexFloatCount == kVertexRows)
    packet->UpdateVertexConstants(0, &m_VertexBlock[0][0], kFrameRows);
  return rebuilt;
}

// Updates first, so the caller gets this frame's clock and axes. Either output may be null; the
// answer is the number of packets, 0 when none could be built.
u32 RX3_material_GPUSprite::GetDrawPackets(GRD_DrawPacket** packets, u32* flags) {
  UpdateDrawPackets();
  GRD_DrawPacket* packet = GetDrawPacket(0);
  if (!packet) return 0;
  if (packets) packets[0] = packet;
  if (flags) flags[0] = m_Flags;
  return 1;
}

// ---- the simple sprite ----

RX3_material_SimpleSprite::RX3_material_SimpleSprite()
    : RX3_Material("RX3_material_SimpleSprite"), m_Stage(new RX3_TextureStage()) {
  RebuildSampler();
}

RX3_material_SimpleSprite::~RX3_material_SimpleSprite() {
  if (m_Sampler) m_Sampler->Release();
  m_Sampler = nullptr;
  // Destroy frees only the stage's modifiers. The stage itself lives until here, which lets the
  // other methods use m_Stage without a null check.
  delete m_Stage;
}

void RX3_material_SimpleSprite::SetKindDefaults() {
  m_FirstTexture = m_SecondTexture = nullptr;
  m_FirstEnabled = 1;
  m_HasSecondTexture = 0;
  for (f32& c : m_Colour) c = 1.0f;
  m_Intensity = 1.0f;
  m_BlendWord = kDefaultBlendPreset;
  m_SpriteStamp = -1;
  m_FilterFlags = 1;
  m_AddressU = m_AddressV = 1;
  for (f32& c : m_ImmediateColour) c = 0.0f;
  m_ImmediateSecond = 0;
  m_Stage->FreeModifiers();
  m_Stage->Init();
}

u32 RX3_material_SimpleSprite::ReleaseDrawPackets() {
  SetKindDefaults();
  // The defaults have just replaced the filter, the address modes and the texture, and the sampler
  // state depends on them.
  RebuildSampler();
  return RX3_Material::ReleaseDrawPackets();
}

void RX3_material_SimpleSprite::Destroy(u32 releaseFlag) {
  // Moves textures still waiting in the loaded words into the fields, so that they are released
  // below with the rest.
  TakeLoadedTextures();
  if (releaseFlag != 0) {
    for (RX3_Texture** texture : {&m_FirstTexture, &m_SecondTexture}) {
      if (*texture) RX3_TextureTable::Release(*texture);
      *texture = nullptr;
    }
  }
  if (m_Sampler) m_Sampler->Release();
  // Cleared so that the destructor, which also releases the sampler, does not release it twice.
  m_Sampler = nullptr;
  m_Stage->FreeModifiers();
  RX3_Material::Destroy(releaseFlag);
}

// The loader delivers each texture as a 32-bit reference word; this turns it into a pointer in the
// matching field. Methods that need the textures call it first, and calling it again is harmless.
void RX3_material_SimpleSprite::TakeLoadedTextures() {
  RX3_Texture** const fields[2] = {&m_FirstTexture, &m_SecondTexture};
  for (u32 i = 0; i < 2; ++i) {
    if (!m_LoadedTextures[i]) continue;
    *fields[i] = static_cast<RX3_Texture*>(Keel::FromRef32(m_LoadedTextures[i]));
    // A zeroed word means nothing is waiting, so a later call cannot overwrite the field with the
    // same old texture.
    m_LoadedTextures[i] = 0;
  }
}

void RX3_material_SimpleSprite::Prepare() {
  TakeLoadedTextures();
  if (m_FirstTexture) RX3_TextureTable::Register(m_FirstTexture);
  if (m_SecondTexture) RX3_TextureTable::Register(m_SecondTexture);
}

void RX3_material_SimpleSprite::InvalidateDrawPackets() {
  m_SpriteStamp = 0;
  // The stage's UV transforms are part of the packet, so they are marked for refresh together with
  // it.
  m_Stage->m_State |= RX3_TextureStage::kDirty;
  RX3_Material::InvalidateDrawPackets();
}

void RX3_material_SimpleSprite::RefreshUVModifiers() { m_Stage->RefreshModifiers(); }

void RX3_material_SimpleSprite::CollectResources(PointerArray& resources) {
  TakeLoadedTextures();
  if (m_FirstTexture) resources.Append(m_FirstTexture);
  if (m_SecondTexture) resources.Append(m_SecondTexture);
}

// Fills two parallel arrays without gaps, up to the capacity. With only a second texture the
// answer is 1 and slots[0] is 1, so callers must read the slot number rather than use the index.
u32 RX3_material_SimpleSprite::CollectTextures(u32* slots, RX3_Texture** textures, u32 capacity) {
  TakeLoadedTextures();
  u32 count = 0;
  RX3_Texture* const bound[2] = {m_FirstTexture, m_HasSecondTexture ? m_SecondTexture : nullptr};
  for (u32 slot = 0; slot < 2 && count < capacity; ++slot) {
    if (!bound[slot]) continue;
    slots[count] = slot;
    textures[count] = bound[slot];
    ++count;
  }
  return count;
}

void RX3_material_SimpleSprite::CopyKindFields(const RX3_Material& source) {
  const auto& other = static_cast<const RX3_material_SimpleSprite&>(source);
  m_FirstTexture = other.m_FirstTexture;
  m_SecondTexture = other.m_SecondTexture;
  m_FirstEnabled = other.m_FirstEnabled;
  m_HasSecondTexture = other.m_HasSecondTexture;
  for (u32 i = 0; i < 4; ++i) m_Colour[i] = other.m_Colour[i];
  m_Intensity = other.m_Intensity;
  m_BlendWord = other.m_BlendWord;
  m_SpriteStamp = other.m_SpriteStamp;
  m_FilterFlags = other.m_FilterFlags;
  m_AddressU = other.m_AddressU;
  m_AddressV = other.m_AddressV;
  // Copied by content, not by pointer: each material deletes its own stage, and a shared one would
  // be freed twice.
  m_Stage->CopyFrom(*other.m_Stage);
  // The copy holds its own use of a sampler state.
  RebuildSampler();
}

void RX3_material_SimpleSprite::RebuildSampler() {
  const RX3_Texture* texture = GetSamplerTexture();
  // Mip filtering is asked for only when there is a texture whose level count is not 1; no
  // texture, or a single level, gives 0.
  const u32 mips = texture && texture->GetMaxLevels() != 1 ? 1 : 0;
  RX3_MakeSamplerState(&m_Sampler, m_AddressU, m_AddressV, m_FilterFlags, mips, 0);
}

void RX3_material_SimpleSprite::SetAddressModes(u8 addressU, u8 addressV) {
  m_AddressU = addressU;
  m_AddressV = addressV;
  RebuildSampler();
}

RX3_Texture* RX3_material_SimpleSprite::FirstTextureOrDefault() const {
  // A missing or disabled texture is replaced by the renderer's white one. Without a renderer the
  // answer is null, which callers have to allow for.
  if (m_FirstTexture && m_FirstEnabled) return m_FirstTexture;
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  return renderer ? renderer->GetWhiteTexture() : nullptr;
}

// ---- the packet ----

void RX3_material_SimpleSprite::BuildDrawPackets() {
  // The loaded textures must be taken before the sampler is rebuilt, because its mip setting
  // depends on the texture.
  TakeLoadedTextures();
  RebuildSampler();
  const bool second = UsesSecondTexture();
  const bool transformed = m_Stage->GetModifierCount() > 0 || m_Stage->IsProjected();
  // Two textures need two transform blocks, one transformed or projected texture needs one, and a
  // plain single texture none. Both slots get the same description because both textures share
  // m_Stage.
  const u32 blocks = second ? 2 : transformed ? 1 : 0;
  const GRD_TextureSlotDesc slot = {m_Stage->GetModifierCount(), m_Stage->IsProjected() ? 1u : 0u};
  const GRD_TextureSlotDesc slots[2] = {slot, slot};
  const GRD_DrawPacket::Request request = {2, 1, 0, 0, 1, blocks, blocks ? slots : nullptr, GetFinishDataBytes()};
  GRD_DrawPacket* packet = AcquireDrawPacket(0, request);
  if (!packet) return;
  packet->SetBlendState(RX3_LookupBlendPreset(m_BlendWord, kDefaultBlendPreset, this, &m_BlendReported));
  const RX3_MatTemplate* registrar = GetTemplate();
  packet->technique.effect = registrar ? registrar->GetState() : GRD_EffectID::kNone;
  packet->technique.technique = registrar ? registrar->GetTechnique(0) : GRD_TechniqueID::kNone;

  RX3_Texture* first = FirstTextureOrDefault();
  packet->AddTexture(0, first ? first->GetDeviceTexture() : nullptr, m_Sampler);
  if (blocks) RX3_WritePacketUVTransform(packet, *m_Stage, 0);
  u32 secondWord = 0;
  if (second) {
    packet->AddTexture(1, m_SecondTexture->GetDeviceTexture(), m_Sampler);
    RX3_WritePacketUVTransform(packet, *m_Stage, 1);
    secondWord = 1;
  }
  // Written for one texture as well as for two, so the shader's switch is 0 explicitly when there
  // is no second texture.
  packet->SetPixelBoolConstants(0, &secondWord, 1);
  f32 colour[4];
  // The intensity scales alpha along with the colour, and nothing is clamped: (1, 0.5, 0.25, 1) at
  // intensity 2 gives (2, 1, 0.5, 2).
  for (u32 i = 0; i < 4; ++i) colour[i] = m_Colour[i] * m_Intensity;
  packet->SetVertexConstants(kColourRegister, colour, 1);
  if (GRD_TextureSlotBlock* block = packet->SlotBlock()) {
    // The active state has to be brought up to date before it is asked for; it decides whether the
    // UV transform define is added at all.
    block->UpdateActive();
    if (block->IsActive() && registrar) {
      const GRD_DefineMask define = registrar->GetDefine(kDefineUVTransform);
      // The second mask is empty: unlike the GPU sprite's defines, this one goes to one of the two
      // shaders only.
      RX3_AddPacketDefines(packet, define, GRD_DefineMask());
    }
  }
  RX3_FinishMaterialPacket(packet, this);
  packet->Finish();
}

// ---- the immediate path ----

void RX3_material_SimpleSprite::Apply() {
  // Sets the state straight on the device instead of recording a packet, using the same colour,
  // blend fallback and sampler. Without a device nothing happens.
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  if (!device) return;
  renderer->SetBlendPreset(RX3_CheckBlendPreset(m_BlendWord, kDefaultBlendPreset, this, &m_BlendReported));
  for (u32 i = 0; i < 4; ++i) m_ImmediateColour[i] = m_Colour[i] * m_Intensity;
  m_ImmediateSecond = m_HasSecondTexture;
  // Remembers the frame of this call; InvalidateDrawPackets puts the stamp back to 0.
  m_SpriteStamp = static_cast<s32>(RX3_FrameCounter);

  renderer->BindDeviceTexture(0, FirstTextureOrDefault());
  // The state is set only when the stage holds a different sampler, which spares a redundant
  // device call.
  if (device->GetStageSampler(0) != m_Sampler) device->SetSamplerState(0, m_Sampler);
  if (UsesSecondTexture()) {
    renderer->BindDeviceTexture(1, m_SecondTexture);
    if (device->GetStageSampler(1) != m_Sampler) device->SetSamplerState(1, m_Sampler);
  }
  device->SetVertexShaderConstants(kColourRegister, m_ImmediateColour, 1);
  device->SetPixelShaderBoolConstants(0, &m_ImmediateSecond, 1);

  RX3_TextureStage* const stages[1] = {m_Stage};
  // The upload answers the defines its transforms need, so it has to run before the shader variant
  // is chosen from them.
  const GRD_DefineMask defines = renderer->UploadImmediateUVTransforms(stages, 1);
  const GRD_DefineMask compressed = GRD_GetCompressedPositionMask();
  // The mask is split into two 32-bit halves, so both are tested; a bit in either one counts.
  const bool compressedPosition = ((defines.low & compressed.low) | (defines.high & compressed.high)) != 0;
  device->SetFlags(compressedPosition ? GRD_Device::kFlagCompressedPosition : 0, GRD_Device::kFlagCompressedPosition);
  const RX3_MatTemplate* registrar = GetTemplate();
  const u32 effect = registrar ? registrar->GetState() : GRD_EffectID::kNone;
  const u32 technique = registrar ? registrar->GetTechnique(0) : GRD_TechniqueID::kNone;
  device->BindShaderVariant(effect, technique, defines, GRD_DefineMask());
}

// ---- the file and parameters ----

bool RX3_material_SimpleSprite::Load(StreamReader& reader, const DataFileHeader&) {
  RX3_FileReader in(reader);
  u32 version = 0;
  if (!in.U32(&version)) return false;
  // Older files hold nothing this loader reads beyond the version. They count as loaded, and the
  // fields keep the values they had.
  if (version < 6) return true;
  loa::Interface* loader = loa::GetInterface();
  u32 key = 0;
  if (!in.U32(&key) || !in.U32(&m_FirstEnabled)) return false;
  // The file stores the four components in reverse, alpha first, so the loop runs from index 3
  // down to 0.
  for (int i = 3; i >= 0; --i)
    if (!in.F32(&m_Colour[i])) return false;
  if (!in.F32(&m_Intensity)) return false;
  // The texture is delivered to the loaded word, not to m_FirstTexture; TakeLoadedTextures moves
  // it across later. A key of 0 requests nothing.
  if (key && loader) loader->Request(key, &m_LoadedTextures[0], &RX3_TextureLoader, 0, 1);
  if (!m_Stage->Load(reader)) return false;
  if (!in.U32(&m_BlendWord)) return false;
  // An index that names no blend preset is reported now; the packet draws with the default.
  RX3_CheckBlendPreset(m_BlendWord, kDefaultBlendPreset, this, &m_BlendReported);
  // The second texture exists only from version 7 on; for version 6 its fields stay as they were.
  if (version >= 7) {
    if (!in.U32(&key) || !in.U32(&m_HasSecondTexture)) return false;
    if (key && loader) loader->Request(key, &m_LoadedTextures[1], &RX3_TextureLoader, 0, 1);
  }
  return true;
}

f32 RX3_material_SimpleSprite::GetFloat(u32 id) const {
  if (id == kIdAlpha || id == kIdAlphaInStage) return m_Colour[3];
  return RX3_Material::GetFloat(id);
}

u32 RX3_material_SimpleSprite::SetFloat(u32 id, f32 value) {
  // Both ids name the same value, the alpha in m_Colour[3]; any other id is left to the base
  // class.
  if (id != kIdAlpha && id != kIdAlphaInStage) return RX3_Material::SetFloat(id, value);
  m_Colour[3] = value;
  return 1;
}
