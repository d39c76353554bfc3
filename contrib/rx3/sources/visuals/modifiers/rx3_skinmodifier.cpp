// The skin modifier: its stored record, the bone palette and the per-object palette upload.
#include <cstring>
#include <new>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/rx3_jobbodies.h"
#include "contrib/rx3/sources/rx3_skinning.h"
#include "contrib/rx3/sources/visuals/extensions/rx3_objectextensions.h"
#include "contrib/rx3/sources/visuals/modifiers/rx3_modifiers.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "engine/base/jobs/jobscheduler.h"
#include "engine/base/math/matrix.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/grd/grd_renderelement.h"
#include "keel/memory/arena.h"
#include "keel/memory/ref32.h"

namespace {

// Set on every skin read from a stream, whether or not the record has the bit.
constexpr u32 kSkinDeformer = 0x2;
constexpr u32 kSkinOldRecord = 0x10000000u;
constexpr u32 kSkinCurrentVersion = 9;
// Version 3 stores no matrix count, so this number stands in for it: 256 * 64 = 16384 bytes to
// skip.
constexpr u32 kSkinImpliedLegacyMatrices = 256;
// Palettes of up to three bones are computed on the spot; UploadConstants considers a job only
// above that.
constexpr u32 kSkinAtOnceBones = 3;

u64 SkinLeft(StreamReader& reader) {
  DataStream* stream = reader.Stream();
  if (!stream) return 0;
  const u32 size = stream->GetSize(), at = stream->Tell();
  return at < size ? size - at : 0;
}

bool SkinSkip(StreamReader& reader, u64 bytes) {
  return bytes <= SkinLeft(reader) && reader.Skip(static_cast<u32>(bytes)) == bytes;
}

bool SkinU32(StreamReader& reader, u32* out) { return SkinLeft(reader) >= 4 && reader.ReadU32(out) == 4; }

// Widens the value to 32 bits, so ids stored in either width can be read into the same variable.
// The output is untouched on failure.
bool SkinU16(StreamReader& reader, u32* out) {
  u16 v = 0;
  if (SkinLeft(reader) < 2 || reader.ReadU16(&v) != 2) return false;
  *out = v;
  return true;
}

bool SkinU8(StreamReader& reader, u8* out) { return SkinLeft(reader) >= 1 && reader.Read(out, 1) == 1; }

// An entry is three rows of four floats with the translation last in each row, so the ones fall on
// 0, 5 and 10.
void SkinIdentityEntry(f32* entry) {
  std::memset(entry, 0, 12 * sizeof(f32));
  entry[0] = entry[5] = entry[10] = 1.0f;
}

// The caller must have checked that the remap exists and that k lies inside it. The test against
// kNoBone is needed on its own, since with more than 255 matrices that marker would pass as an
// index.
bool SkinIndexValid(const RX3_SkinningInstance* instance, u32 k) {
  const u8 b = instance->boneRemap[k];
  return b != RX3_SkinningInstance::kNoBone && b < instance->boneCount;
}

}  // namespace

// Writes count entries of 12 floats. A null instance, a missing table or a bone without a matrix
// yields the identity, so no entry is left unwritten.
void RX3_ComputeSkinPalette(f32* out, u32 count, const RX3_SkinningInstance* instance) {
  if (!out) return;
  const bool tables = instance && instance->firstMatrices && instance->secondMatrices && instance->boneRemap;
  for (u32 k = 0; k < count; ++k) {
    f32* entry = out + 12 * k;
    if (tables && k < instance->remapCount && SkinIndexValid(instance, k)) {
      const u8 b = instance->boneRemap[k];
      // The inverse bind matrix takes the vertex into the bone's space first, then the pose.
      mth::Matrix44::MulAffineTransposed3x4(reinterpret_cast<f32(*)[4]>(entry), instance->secondMatrices[b],
                                            instance->firstMatrices[b]);
    } else {
      SkinIdentityEntry(entry);
    }
  }
}

// A count of 0 frees the ids and returns before any allocation.
RX3_SkinModifier::~RX3_SkinModifier() { SetBones(nullptr, 0); }

// Null ids give a zeroed array to be filled later. The old array is freed first, so ids must not
// point into this modifier's own boneIds. After a failed allocation the modifier has no bones.
bool RX3_SkinModifier::SetBones(const u32* ids, u32 count) {
  if (boneIds) mem::AllocatorFree(boneIds);
  boneIds = nullptr;
  boneCount = 0;
  if (!count) return true;
  boneIds = static_cast<u32*>(mem::AllocatorAlloc(count * 4u, 16));
  if (!boneIds) return false;
  if (ids) std::memcpy(boneIds, ids, count * 4u);
  else std::memset(boneIds, 0, count * 4u);
  boneCount = count;
  return true;
}

RX3_SkinModifier* RX3_SkinModifier::CreateFromStream(StreamReader& reader) {
  u32 version = 0, fileFlags = 0, bones = 0;
  u8 influences = 0;
  if (!SkinU32(reader, &version) || !SkinU32(reader, &fileFlags)) return nullptr;
  // Records below version 9 have one more byte ahead of the influence count.
  if (version < kSkinCurrentVersion && !SkinSkip(reader, 1)) return nullptr;
  if (!SkinU8(reader, &influences) || !SkinU16(reader, &bones)) return nullptr;
  // Each bone takes at least its id and influence count.
  if (bones * 4ull > SkinLeft(reader)) return nullptr;
  auto* skin = new (std::nothrow) RX3_SkinModifier();
  if (!skin) return nullptr;
  skin->skinFlags = fileFlags | kSkinDeformer | (version < kSkinCurrentVersion ? kSkinOldRecord : 0);
  skin->flags = skin->skinFlags;
  // Influences are kept within 1 to 4: a stored 0 or 5 becomes 4, a stored 3 stays 3.
  skin->maxInfluences = influences == 0 || influences > 4 ? 4 : influences;
  if (!skin->SetBones(nullptr, bones)) {
    delete skin;
    return nullptr;
  }
  bool ok = true;
  // Stored last bone first.
  for (u32 i = 0; ok && i < bones; ++i) {
    u32 id = 0, n = 0;
    // Ids take 32 bits from version 9 on and 16 bits before; the influence count that follows has
    // 16 bits in both.
    ok = (version >= kSkinCurrentVersion ? SkinU32(reader, &id) : SkinU16(reader, &id)) && SkinU16(reader, &n);
    if (!ok) break;
    skin->boneIds[bones - 1 - i] = id;
    u64 skipped = 0;
    // Only the id is kept; the rest of the bone is stepped over. With n = 2, version 0 skips 144 +
    // 8 + 4 = 156 bytes, version 1 skips 64 + 8 = 72 and version 8 just 12.
    if (version == 0) skipped = 64 + 64 + 12 + 4;
    else if (version <= 7) skipped = 64;
    skipped += 4ull * n + (version == 1 ? 0 : 2ull * n);
    ok = SkinSkip(reader, skipped);
  }
  if (ok && version == 5) ok = SkinSkip(reader, 4);
  // Versions 3 to 6 end with a run of 64-byte matrices, which must be passed for the next reader
  // to start at the right place.
  if (ok && version >= 3 && version <= 6) {
    u32 legacy = kSkinImpliedLegacyMatrices;
    if (version >= 4) ok = SkinU32(reader, &legacy);
    ok = ok && SkinSkip(reader, 64ull * legacy);
  }
  if (!ok) {
    delete skin;
    return nullptr;
  }
  return skin;
}

RX3_SkinModifier* RX3_SkinModifier::Clone() const {
  auto* copy = new (std::nothrow) RX3_SkinModifier();
  if (!copy) return nullptr;
  copy->owner = owner;
  copy->skinFlags = skinFlags;
  copy->flags = flags;
  copy->maxInfluences = maxInfluences;
  if (!copy->SetBones(boneIds, boneCount)) {
    delete copy;
    return nullptr;
  }
  return copy;
}

// The bone remap is not asked for here: an instance without one counts as active, and
// RX3_ComputeSkinPalette then fills its palette with identities. Bit 0 of flags switches the skin
// off.
bool RX3_SkinModifier::IsActiveFor(const RX3_SceneObject* object) const {
  const RX3_SkinningInstance* instance = object ? object->GetSkinningInstance() : nullptr;
  return instance && instance->active && instance->boneCount && instance->firstMatrices &&
         instance->secondMatrices && boneCount && !(flags & 1u);
}

// Reserves a palette, fills it through a job or directly, and points the element at it. An
// inactive object still gets a palette, made of identities, but the result is null. If nothing can
// be reserved, the element is left alone.
RX3_SkinningInstance* RX3_SkinModifier::UploadConstants(RX3_SceneObject* object, GRD_RenderElement* element) {
  const bool active = IsActiveFor(object);
  RX3_SkinningInstance* instance = active ? object->GetSkinningInstance() : nullptr;
  RX3_PaletteRecord record;
  f32* palette = RX3_GetMatrixPalette().Allocate(record, boneCount);
  if (palette) {
    bool queued = false;
    // Large palettes go to the job worker when the frame has a job list and every input
    // is engine memory a job can name; entries that fall back to the identity are done here.
    JobList* jobs = RX3_Renderer::GetCurrentJobList();
    // The test of active must come first, as instance is null without it. The remap must cover the
    // whole palette because the job is given boneCount bytes of it.
    if (active && boneCount > kSkinAtOnceBones && jobs && instance->boneRemap && instance->remapCount >= boneCount &&
        Keel::Arena::Contains(instance->firstMatrices) && Keel::Arena::Contains(instance->secondMatrices) &&
        Keel::Arena::Contains(instance->boneRemap) && Keel::Arena::Contains(palette)) {
      bool valid = true;
      // A single bone without a matrix sends the whole palette down the direct path.
      for (u32 k = 0; valid && k < boneCount; ++k) valid = SkinIndexValid(instance, k);
      JobDesc* desc = valid ? JobScheduler::AllocFrameJobDesc() : nullptr;
      if (desc) {
        desc->Init(&RX3_RunSkinningPaletteJob, 1, 3, 1, 0, 0, 0);
        // Sized by the instance's matrix count, not the skin's bone count, since the remap may
        // pick any matrix of the tables.
        const u32 tableBytes = instance->boneCount * static_cast<u32>(sizeof(mth::Matrix44));
        RX3_SetJobParameter(desc, 0, boneCount, 4);
        // Input 0 is applied first: the inverse bind matrices, then the pose.
        RX3_SetJobInput(desc, 0, Keel::ToRef32(instance->secondMatrices), tableBytes);
        RX3_SetJobInput(desc, 1, Keel::ToRef32(instance->boneRemap), boneCount);
        RX3_SetJobInput(desc, 2, Keel::ToRef32(instance->firstMatrices), tableBytes);
        RX3_SetJobOutput(desc, 0, Keel::ToRef32(palette), boneCount * RX3_MatrixPaletteTexture::kMatrixBytes);
        // A full list takes no job: the palette is computed here below.
        queued = jobs->PushJob(desc);
        if (queued) lastJob = desc;
      }
    }
    if (!queued) RX3_ComputeSkinPalette(palette, boneCount, instance);
    // A queued job may not have run yet. The element receives the palette's place in the store, so
    // the matrices can arrive afterwards.
    record.ApplyToElement(element);
  }
  return instance;
}

// An active skin replaces the caller's matrix with the instance's; otherwise the matrix stays. The
// palette is uploaded only when the element's stamp differs, so preparing it again under the same
// stamp reserves nothing more.
void RX3_SkinModifier::PrepareDrawMatrix(RX3_SceneObject* object, mth::Matrix44& matrix, GRD_RenderElement* element,
                                         u32 stamp) {
  if (IsActiveFor(object)) matrix = object->GetSkinningInstance()->matrix;
  if (element && element->preparedStamp != stamp) UploadConstants(object, element);
}
