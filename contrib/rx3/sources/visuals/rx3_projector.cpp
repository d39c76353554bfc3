/*
 * Turns projection descriptors into oriented boxes with a texture matrix and applies later changes
 * to them through commands. The service's callers normally just build a record and push it;
 * Execute later checks the record, finds the projector by identifier and calls its setters,
 * followed by Rebuild when bounds or texture matrix depend on the change. UploadConstants,
 * GetScreenRect and GetBoxMatrix then read the resulting state for drawing. The identifier map and
 * its projectors are shared, so code that touches them runs on the drawing thread or holds the
 * renderer lock.
 */
#include "contrib/rx3/sources/visuals/rx3_projector.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/bounding/boundingkinds.h"
#include "engine/grd/grd_device.h"

COM_CLASS_RECORD(RX3_ProjectorService, "RX3_TextureProjectorManager");

// Incremented before use, so the first identifier handed out is 1.
std::atomic<u32> RX3_ProjectorService::s_NextIdentifier{0};

namespace {

using RX3ProjHeader = RX3_Renderer::CommandHeader;

// The records the service queues: the header, the identifier and the command's data.
struct RX3ProjDescRecord {
  RX3ProjHeader header;
  u32 identifier;
  // Execute reads the descriptor directly behind the identifier, at header size + 4, so no member
  // may come between the two.
  RX3_ProjDesc descriptor;
  // Fills the record up to the asserted size; Execute copies the descriptor and ignores these
  // bytes.
  u8 padding[8];
};
static_assert(sizeof(RX3ProjDescRecord) == RX3_ProjectorService::kDescriptorRecordSize,
              "a descriptor command is 160 bytes");

// Shared by the commands with up to two data words. The header's length tells how many count:
// remove sends none, SetFar and SetParameterB one, SetSize both.
struct RX3ProjWordsRecord {
  RX3ProjHeader header;
  u32 identifier;
  u32 words[2];
};

// Execute expects the 16 floats directly behind the identifier, as with the descriptor.
struct RX3ProjMatrixRecord {
  RX3ProjHeader header;
  u32 identifier;
  mth::Matrix44 matrix;
};

// The length covers the whole record, header included, and must fit in 16 bits. Execute subtracts
// the header and the identifier from it to learn how much data it may read.
RX3ProjHeader RX3ProjMakeHeader(CommandTarget* target, u32 id, u32 length) {
  RX3ProjHeader header;
  header.target = target;
  header.id = id;
  header.kind = RX3_Renderer::kRecordSet;
  header.dataOffset = sizeof(RX3ProjHeader);
  header.length = static_cast<u16>(length);
  return header;
}

// Rows for row vectors: x and y become 0.5 v + 0.5, so -1 gives 0 and 1 gives 1; z becomes 2 z -
// 1, so 0 gives -1 and 1 gives 1.
constexpr f32 kRX3ProjBias[4][4] = {
    {0.5f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.5f, 0.0f, 0.0f}, {0.0f, 0.0f, 2.0f, 0.0f}, {0.5f, 0.5f, -1.0f, 1.0f}};

mth::Vector3 RX3ProjVec(const f32 v[3]) { return {v[0], v[1], v[2]}; }

// Copies the bits without converting the number: 0x3F800000 becomes 1.0, not 1065353216.0.
f32 RX3ProjBitsToFloat(u32 word) {
  f32 value;
  std::memcpy(&value, &word, 4);
  return value;
}

// The projector defines of the texture-projection shader.
GRD_DefineMask RX3ProjDefine(const char* name) {
  return GRD_DefineMask(GRD_EffectID("core/textureProjection.fx"), name);
}

}  // namespace

// ---- descriptor ----

bool RX3_ProjDesc::HasMatrix() const {
  // The bits are tested, not the value, so even -0.0 selects the matrix, while the descriptor's
  // all-zero default does not. An ordinary affine matrix holds 1.0 here and passes.
  u32 word;
  std::memcpy(&word, &matrix.m[3][3], 4);
  return word != 0;
}

// ---- projector object ----

RX3_Projector::RX3_Projector() : RX3_Object(kPassMask) {
  m_TextureMatrix.SetIdentity();
  mth::Matrix44 identity;
  identity.SetIdentity();
  WorldMatrix() = identity;
}

// Passing null runs the release branch of SetTexture, which gives back the reference taken there.
RX3_Projector::~RX3_Projector() { SetTexture(nullptr); }

void RX3_Projector::SetTexture(RX3_Texture* texture) {
  // Setting the same texture again must not take a second reference, because only one is given
  // back later.
  if (texture == m_Texture) return;
  if (texture) {
    if (loa::Interface* loader = loa::GetInterface()) loader->AddRef(texture);
    if (texture->GetTableSlot() < 0 && !texture->GetDeviceTexture()) RX3_TextureTable::Register(texture);
  }
  // The old texture goes back only after the new one has its reference.
  if (m_Texture) RX3_TextureTable::Release(m_Texture);
  m_Texture = texture;
}

void RX3_Projector::ApplyDescriptor(const RX3_ProjDesc& d) {
  // A texture given directly wins over the key; the key is looked up only when the reference is
  // empty.
  RX3_Texture* texture = d.texture.Get();
  if (!texture && d.textureKey) {
    // Only a texture already loaded: the commands run on the drawing thread, which queues
    // no loads of its own.
    if (loa::Interface* loader = loa::GetInterface())
      texture = static_cast<RX3_Texture*>(loader->ObjectOf(d.textureKey));
  }
  mth::Matrix44 world;
  if (d.HasMatrix()) {
    world = d.matrix;
  } else {
    mth::Vector3 direction = RX3ProjVec(d.direction);
    // A zero direction has no length to normalise by, so it falls back to +Z.
    if (mth::Dot(direction, direction) <= 0.0f) direction = {0.0f, 0.0f, 1.0f};
    mth::Matrix44 axes;
    axes.FromSightAndUp(mth::Normalize(direction), {0.0f, 1.0f, 0.0f});
    mth::Matrix44 roll;
    roll.FromAxisAngle({0.0f, 0.0f, 1.0f}, d.roll);
    world.Mul4x4(roll, axes);  // turns the X and Y axes about the direction
    // The position goes in after the rotations, so the roll does not move the projector.
    world.SetRow(3, RX3ProjVec(d.position), 1.0f);
    // Clears the fourth column of the three axis rows, which keeps the matrix affine.
    world.m[0][3] = world.m[1][3] = world.m[2][3] = 0.0f;
  }
  // Rebuild reads the placement and the sizes, so every field is stored before it is called at the
  // end.
  SetMatrix(world);
  SetTexture(texture);
  // A full width of 4 is kept as 2, and the box then runs from -2 to 2.
  m_HalfWidth = d.width * 0.5f;
  m_HalfHeight = d.height * 0.5f;
  m_Near = d.near;
  m_Far = d.far;
  m_ParameterA = d.parameterA;
  m_Attenuation = d.attenuation;
  m_ParameterB = d.parameterB;
  m_ParameterC = d.parameterC;
  m_Link = d.link;
  m_Flag = d.flag;
  Rebuild();
}

// Must follow each change of placement, half sizes, near or far, since the bounds and the texture
// matrix are both derived from them. The box is created on the first call and only resized
// afterwards; if its allocation fails, m_Box stays null and the next call tries again.
void RX3_Projector::Rebuild() {
  const mth::Vector3 min{-m_HalfWidth, -m_HalfHeight, m_Near};
  const mth::Vector3 max{m_HalfWidth, m_HalfHeight, m_Far};
  if (!m_Box) {
    if (OOBox* box = NewPooledVolume<OOBox>(min, max)) {
      SetBoundingVolume(box);
      box->Release();  // the object's reference is the one kept
      m_Box = box;
    }
  } else {
    m_Box->SetCorners(min, max);
  }
  mth::Matrix44 inverse, ortho, bias, product;
  inverse.Invert4x4(GetWorldMatrix());
  ortho.SetOrthographic(-m_HalfWidth, m_HalfWidth, -m_HalfHeight, m_HalfHeight, m_Near, m_Far);
  std::memcpy(bias.m, kRX3ProjBias, sizeof(bias.m));
  // With row vectors the product reads left to right: world to projector space, then to the
  // orthographic box, then to texture coordinates.
  product.Mul4x4(inverse, ortho);
  m_TextureMatrix.Mul4x4(product, bias);
  m_Changed = 1;
  RX3_Object::Rebuild();
}

// Projects the eight corners of the box and takes the smallest rectangle around them. Without a
// renderer the identity stands in for view and projection.
void RX3_Projector::GetScreenRect(f32 rect[4]) const {
  mth::Matrix44 viewProjection;
  viewProjection.SetIdentity();
  if (const RX3_Renderer* renderer = RX3_Renderer::Get())
    viewProjection.Mul4x4(renderer->GetViewMatrix(), renderer->GetProjectionMatrix());
  const mth::Matrix44& world = GetWorldMatrix();
  // The limits start inverted; corners are clamped to [-1, 1], so the first one replaces all four.
  f32 minX = 1.0f, minY = 1.0f, maxX = -1.0f, maxY = -1.0f;
  for (u32 corner = 0; corner < 8; ++corner) {
    // Bit 2 picks the side in x, bit 1 in y and bit 0 the depth: corner 5 is (half width, -half
    // height, far).
    const mth::Vector3 local{(corner & 4) ? m_HalfWidth : -m_HalfWidth, (corner & 2) ? m_HalfHeight : -m_HalfHeight,
                             (corner & 1) ? m_Far : m_Near};
    const mth::Vector3 p = mth::TransformPoint(local, world);
    f32 clip[4];
    for (u32 c = 0; c < 4; ++c)
      clip[c] = p.x * viewProjection.m[0][c] + p.y * viewProjection.m[1][c] + p.z * viewProjection.m[2][c] +
                viewProjection.m[3][c];
    // Dividing by a negative w would mirror the corner to the wrong side of the screen, so the
    // whole screen is answered instead.
    if (clip[3] < 0.0f) {
      rect[0] = rect[1] = 0.0f;
      rect[2] = rect[3] = 1.0f;
      return;
    }
    const f32 x = std::clamp(clip[0] / clip[3], -1.0f, 1.0f), y = std::clamp(clip[1] / clip[3], -1.0f, 1.0f);
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
  }
  rect[0] = std::clamp((minX + 1.0f) * 0.5f, 0.0f, 1.0f);
  // Screen y runs downwards while clip y runs upwards, so the largest y gives the top edge: a maxY
  // of 0.2 becomes 0.4.
  rect[1] = std::clamp(0.5f - maxY * 0.5f, 0.0f, 1.0f);
  rect[2] = std::clamp((maxX + 1.0f) * 0.5f, 0.0f, 1.0f);
  rect[3] = std::clamp(0.5f - minY * 0.5f, 0.0f, 1.0f);
}

mth::Matrix44 RX3_Projector::GetBoxMatrix() const {
  const mth::Matrix44& world = GetWorldMatrix();
  const mth::Vector3 z = world.GetRow(2);
  // The box starts at near, not at the projector's origin, so its centre lies halfway through the
  // depth range. With unit axes, near 0 and far 10 put the centre at 5 and the half depth at 5.25,
  // covering -0.25 to 10.25.
  const mth::Vector3 centre = world.GetRow(3) + z * ((m_Near + m_Far) * 0.5f);
  mth::Matrix44 box;
  box.SetRow(0, world.GetRow(0) * (m_HalfWidth * kBoxMargin), 0.0f);
  box.SetRow(1, world.GetRow(1) * (m_HalfHeight * kBoxMargin), 0.0f);
  box.SetRow(2, z * ((m_Far - m_Near) * 0.5f * kBoxMargin), 0.0f);
  box.SetRow(3, centre, 1.0f);
  return box;
}

void RX3_Projector::SetProbe(const f32 rows[4][4], s32 index) {
  // The size is taken from the member, because the array parameter is really a pointer.
  std::memcpy(m_ProbeRows, rows, sizeof(m_ProbeRows));
  m_ProbeIndex = index;
  m_HasProbe = 1;
}

void RX3_Projector::UploadConstants(GRD_DefineMask* vertexMask, GRD_DefineMask* pixelMask,
                                    const mth::Matrix44& matrix, f32 probeIntensity) {
  GRD_DefineMask defines = RX3ProjDefine("USE_NORMAL_ATTENUATION");
  if (m_HasProbe) defines |= RX3ProjDefine("USE_SH");
  if (vertexMask) *vertexMask |= defines;
  if (pixelMask) *pixelMask |= defines;
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  if (m_HasProbe && device) {
    // Scales a copy, so the stored rows keep their strength for the next call.
    f32 rows[4][4];
    for (u32 r = 0; r < 4; ++r)
      for (u32 c = 0; c < 4; ++c) rows[r][c] = m_ProbeRows[r][c] * probeIntensity;
    device->SetVertexShaderConstants(kProbeRegister, &rows[0][0], 4);
  }
  if (renderer) renderer->BindTexture(kTextureSampler, m_Texture);
  if (!device) return;
  // The lower bound keeps the divisions below finite: 0.5 gives -2 and 2, and 0 is raised to 0.01
  // and gives -100 and 100.
  const f32 a = std::clamp(m_Attenuation, 0.01f, 1.0f);
  mth::Vector3 direction = GetWorldMatrix().GetRow(2);
  // Only the direction is turned into view space; as a vector it ignores the view's translation.
  if (renderer) direction = mth::TransformVector(direction, renderer->GetViewMatrix());
  mth::Matrix44 product, transposed;
  // The caller's matrix comes first, so its result is what the world-based texture matrix
  // receives.
  product.Mul4x4(matrix, m_TextureMatrix);
  transposed.TransposeFrom(product);
  f32 constants[kPixelRegisterCount][4] = {
      {RX3ProjBitsToFloat(m_ParameterA), -1.0f / a, 1.0f / a, 0.0f},
      {-direction.x, -direction.y, -direction.z, RX3ProjBitsToFloat(m_ParameterB)},
      {m_ParameterC * 0.01f, static_cast<f32>(m_Link), 0.0f, 0.0f},
  };
  // The four transposed rows fill entries 3 to 6, that is registers 9 to 12. Each holds one column
  // of the product, so one dot product with a position gives one output component.
  std::memcpy(constants[3], transposed.m, sizeof(transposed.m));
  device->SetPixelShaderConstants(kPixelRegister, &constants[0][0], kPixelRegisterCount);
}

// ---- the service ----

RX3_ProjectorService::RX3_ProjectorService() { m_Projectors.Init(6, 0xFFFFFFFFu); }

RX3_ProjectorService::~RX3_ProjectorService() {
  // Held for the whole loop, so no command can use a projector while it is being unfiled and
  // deleted.
  RX3_RendererLock lock;
  for (u32 slot = 0; slot < m_Projectors.SlotCount(); ++slot) {
    if (!m_Projectors.IsUsed(slot)) continue;
    auto* projector = static_cast<RX3_Projector*>(Keel::FromRef32(m_Projectors.At(slot).value));
    // Unfiling comes before the delete, or the visibility volumes would keep pointing at a dead
    // object.
    RX3_VisibilityManager::Current()->SetObjectVolumes(projector, nullptr, 0);
    delete projector;
  }
  m_Projectors.Free();
}

RX3_ProjectorService* RX3_ProjectorService::Get() {
  return static_cast<RX3_ProjectorService*>(s_ClassRecord.singleton);
}

void RX3_ProjectorService::Push(const void* record) {
  // Without a renderer the command is dropped, even though AddProjector still answers an
  // identifier.
  if (RX3_Renderer* renderer = RX3_Renderer::Get()) renderer->PushCommand(static_cast<const CommandRecord*>(record));
}

s32 RX3_ProjectorService::AddProjector(const RX3_ProjDesc& descriptor) {
  // The atomic increment gives concurrent callers different numbers. On wrap-around the loop below
  // steps from 0xFFFFFFFF over 0 to 1; 0 marks a projector that is not the service's.
  u32 identifier = ++s_NextIdentifier;
  // 0xFFFFFFFF is the map's empty key and the failure answer.
  while (identifier == 0 || identifier == 0xFFFFFFFFu) identifier = ++s_NextIdentifier;
  RX3ProjDescRecord record{};
  record.header = RX3ProjMakeHeader(this, kCmdCreate, sizeof(record));
  record.identifier = identifier;
  record.descriptor = descriptor;
  Push(&record);
  return descriptor.parameterB ? -1 : static_cast<s32>(identifier);
}

void RX3_ProjectorService::RemoveProjector(s32 identifier, bool now) {
  if (!now) {
    RX3ProjWordsRecord record{};
    record.header = RX3ProjMakeHeader(this, kCmdRemove, sizeof(RX3ProjHeader) + 4);
    record.identifier = static_cast<u32>(identifier);
    Push(&record);
    return;
  }
  RX3_RendererLock lock;
  Remove(static_cast<u32>(identifier));
}

void RX3_ProjectorService::UpdateProjector(s32 identifier, const RX3_ProjDesc& descriptor) {
  RX3ProjDescRecord record{};
  record.header = RX3ProjMakeHeader(this, kCmdUpdate, sizeof(record));
  record.identifier = static_cast<u32>(identifier);
  record.descriptor = descriptor;
  Push(&record);
}

void RX3_ProjectorService::SetSize(s32 identifier, f32 width, f32 height) {
  RX3ProjWordsRecord record{};
  record.header = RX3ProjMakeHeader(this, kCmdSetSize, sizeof(record));
  record.identifier = static_cast<u32>(identifier);
  std::memcpy(&record.words[0], &width, 4);
  std::memcpy(&record.words[1], &height, 4);
  Push(&record);
}

void RX3_ProjectorService::SetMatrix(s32 identifier, const mth::Matrix44& matrix) {
  RX3ProjMatrixRecord record{};
  record.header = RX3ProjMakeHeader(this, kCmdSetMatrix, sizeof(record));
  record.identifier = static_cast<u32>(identifier);
  record.matrix = matrix;
  Push(&record);
}

void RX3_ProjectorService::SetFar(s32 identifier, f32 far) {
  RX3ProjWordsRecord record{};
  // Counts the header, the identifier and one word; the second word of the record is left out.
  record.header = RX3ProjMakeHeader(this, kCmdSetFar, sizeof(RX3ProjHeader) + 8);
  record.identifier = static_cast<u32>(identifier);
  std::memcpy(&record.words[0], &far, 4);
  Push(&record);
}

void RX3_ProjectorService::SetParameterB(s32 identifier, u32 value) {
  RX3ProjWordsRecord record{};
  record.header = RX3ProjMakeHeader(this, kCmdSetParameterB, sizeof(RX3ProjHeader) + 8);
  record.identifier = static_cast<u32>(identifier);
  record.words[0] = value;
  Push(&record);
}

RX3_Projector* RX3_ProjectorService::Find(s32 identifier) {
  const u32* ref = m_Projectors.Get(static_cast<u32>(identifier));
  return ref ? static_cast<RX3_Projector*>(Keel::FromRef32(*ref)) : nullptr;
}

void RX3_ProjectorService::File(RX3_Projector* projector) {
  RX3_VisibilityManager* manager = RX3_VisibilityManager::Current();
  static constexpr u32 kCapacity = 8;
  u16 ids[kCapacity] = {};
  u32 count = 0;
  if (const BoundingVolume* bounds = projector->GetBoundingVolume())
    manager->QueryWithMatrix(0, 255, projector->GetWorldMatrix(), *bounds, kCapacity, ids, &count);
  // A count above the eight slots is treated like no hit, so SetObjectVolumes never reads past the
  // array.
  if (count == 0 || count > kCapacity) {
    ids[0] = 0;
    count = 1;
  }
  manager->SetObjectVolumes(projector, ids, static_cast<u16>(count));
}

void RX3_ProjectorService::CreateProjector(u32 identifier, const RX3_ProjDesc& descriptor) {
  if (m_Projectors.Get(identifier)) return;  // identifiers are never reused
  auto* projector = new RX3_Projector();
  projector->SetIdentifier(identifier);
  if (const RX3_Renderer* renderer = RX3_Renderer::Get())
    projector->SetLifetime(0.0f, renderer->GetClock(), projector->GetFadeDuration());
  projector->ApplyDescriptor(descriptor);
  // Filing waits until the map has accepted the projector, so a refused one can be deleted with no
  // volume referring to it.
  if (m_Projectors.Insert(identifier, Keel::ToRef32(projector)) == IntHashMap::kRefused) {
    delete projector;
    return;
  }
  File(projector);
}

void RX3_ProjectorService::Remove(u32 identifier) {
  RX3_Projector* projector = Find(static_cast<s32>(identifier));
  if (!projector) return;
  // Same order as in the destructor: unfile, drop the map entry, then delete.
  RX3_VisibilityManager::Current()->SetObjectVolumes(projector, nullptr, 0);
  m_Projectors.Remove(identifier);
  delete projector;
}

u32 RX3_ProjectorService::Execute(CommandRecord* record) {
  const auto* header = reinterpret_cast<const RX3ProjHeader*>(record);
  // The length must cover the header and the identifier, which also keeps the subtraction for size
  // from wrapping below zero.
  if (header->kind != RX3_Renderer::kRecordSet || header->length < sizeof(RX3ProjHeader) + 4) return 0;
  const u8* bytes = reinterpret_cast<const u8*>(record);
  u32 identifier;
  std::memcpy(&identifier, bytes + sizeof(RX3ProjHeader), 4);
  const u8* data = bytes + sizeof(RX3ProjHeader) + 4;
  const u32 size = header->length - sizeof(RX3ProjHeader) - 4u;
  // Whether the data holds at least n 32-bit words. Each case asks this before copying, so a short
  // record is answered 0 and changes nothing.
  auto words = [&](u32 n) { return size >= 4 * n; };
  if (header->id == kCmdCreate || header->id == kCmdUpdate) {
    if (size < sizeof(RX3_ProjDesc)) return 0;
    RX3_ProjDesc descriptor;
    // Copied out as bytes, since the data in the record need not be aligned for the descriptor.
    std::memcpy(static_cast<void*>(&descriptor), data, sizeof(descriptor));
    if (header->id == kCmdCreate) CreateProjector(identifier, descriptor);
    else if (RX3_Projector* projector = Find(static_cast<s32>(identifier))) projector->ApplyDescriptor(descriptor);
    return 1;
  }
  if (header->id == kCmdRemove) {
    Remove(identifier);
    return 1;
  }
  // May be null when the projector is already gone; the cases below still check the record's size
  // first.
  RX3_Projector* projector = Find(static_cast<s32>(identifier));
  f32 values[2] = {};
  switch (header->id) {
    case kCmdSetSize:
      if (!words(2)) return 0;
      std::memcpy(values, data, 8);
      if (projector) {
        projector->SetSize(values[0], values[1]);
        projector->Rebuild();
      }
      return 1;
    case kCmdSetMatrix: {
      if (!words(16)) return 0;
      mth::Matrix44 matrix;
      std::memcpy(matrix.m, data, sizeof(matrix.m));
      if (projector) {
        projector->SetMatrix(matrix);
        projector->Rebuild();  // the texture matrix follows the new placement
      }
      return 1;
    }
    case kCmdSetFar:
      if (!words(1)) return 0;
      std::memcpy(values, data, 4);
      if (projector) {
        projector->SetFar(values[0]);
        projector->Rebuild();
      }
      return 1;
    case kCmdSetParameterB: {
      if (!words(1)) return 0;
      u32 word;
      std::memcpy(&word, data, 4);
      // No Rebuild here: neither the bounds nor the texture matrix use this value, which
      // UploadConstants reads on each call.
      if (projector) projector->SetParameterB(word);
      return 1;
    }
    default:
      return 0;
  }
}
