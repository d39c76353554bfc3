// Engine type 10 ("PAR"): a particle effect on a world object. The modifier embeds the
// renderer's particle visual, whose scene object is its render object, and holds up to
// 128 sub-effects; each sub-effect embeds one particle system that draws what its particle
// animation model (".pam") describes. The visual's slot table points at the systems of
// the sub-effects that have a model, and the visual advances them every frame while its
// scene object is on the renderer's visual-update list.
// Main thread. The systems are also read by the render thread and the visual's update
// job, so changes to a running system go to it as queued command records; only binding,
// restarting (loading and Reinit) and the flags word of SetEnabled write it directly.
#pragma once

#include <vector>

#include "contrib/rx3/sources/particles/rx3_particlegenerator.h"
#include "contrib/rx3/sources/particles/rx3_particlesystem.h"
#include "contrib/rx3/sources/particles/rx3_particlevisual.h"
#include "engine/types/gfx/gfxlistedmodifier.h"

class GameObject;
class ParModifier;
class RX3_VertexFormat;
class StreamReader;

// One sub-effect: its id, its model, the object its particles cast rays against and the
// embedded particle system.
class ParSubEffect {
 public:
  static constexpr u8 kFreeId = 255;
  // System flag bits this type reads.
  static constexpr u32 kFlagDrawn = 0x1;
  static constexpr u32 kFlagEmitting = 0x4;
  static constexpr u32 kFlagTurnsWithOwner = 0x100;
  static constexpr u32 kFlag400 = 0x400;

  explicit ParSubEffect(ParModifier* owner);
  virtual ~ParSubEffect();
  ParSubEffect(const ParSubEffect&) = delete;
  ParSubEffect& operator=(const ParSubEffect&) = delete;

  // Binds a model: a new one releases the old (freed at its last use) and takes a use of
  // the new (takeUse false: the caller hands its use over); the system takes model,
  // multi-material and texture, sizes its buffers and the sub-effect restarts. Nothing
  // for null.
  void SetModel(ParticleAnimationModel* model, bool takeUse = true);
  // The embedded model a loader made (its one use is the sub-effect's).
  void AdoptEmbeddedModel(ParticleAnimationModel* model) { m_Model = model; }
  // The system back to its initial state; the model's four transfer slots linked to the
  // systems of the owner object's PAR sub-effects they name.
  void Restart();
  void AttachDrawParts();
  // The system takes the owner's world transform; the draw parts the identity.
  void SyncTransform();
  // Each draw part's vertex-format record, from the running OR of the parts' material bits.
  void RefreshMaterial();
  // Resets the system and releases the model; deletes the sub-effect when asked.
  void Destroy(bool deleteSelf);
  // Flag 0x1 in the current flags (and the initial flags with alsoInitial); a mesh-particle
  // model schedules the owner object's render refresh.
  void SetEnabled(bool on, bool alsoInitial);
  // Queued: emitting on (1) refreshes the draw parts and sets 0x4; anything else clears it.
  void SetEmitting(u32 on);
  void SetOption400(u32 on);

  // ---- parameters (parparams.cpp) ----
  // Reads of the model and the system: 0, -1.0 or null without a model.
  s64 GetIntParam(u32 id, u32 index) const;
  f32 GetFloatParam(u32 id, u32 index) const;
  const mth::Vector3* GetVectorParam(u32 id, u32 index) const;
  // Writes: integer ids 3, 56, 58, 60, 61 and 62 act at once; every other write goes to the
  // system as a queued command. Nothing without a model, or for a record or block the
  // model does not have.
  void SetIntParam(u32 id, u32 index, s64 value);
  void SetFloatParam(u32 id, u32 index, f32 value);
  // Ids 30, 31, 50, 51 and 52 carry the visual's bounds-dirty word, which the command sets.
  void SetVectorParam(u32 id, u32 index, const mth::Vector3& value);
  // Queued: the system takes the multi-material with a use of its own.
  void SetMaterial(RX3_MultiMaterial* material);
  // The state the library's dead tests read (5 is dead).
  u32 GetState() const { return m_System.state; }

  ParModifier* GetOwner() const { return m_Owner; }
  void SetOwner(ParModifier* owner) { m_Owner = owner; }
  ParticleAnimationModel* GetModel() const { return m_Model; }
  RX3_ParticleSystem& System() { return m_System; }
  const RX3_ParticleSystem& System() const { return m_System; }
  RX3_VertexFormat* GetPartFormat(u32 i) const { return i < m_PartFormats.size() ? m_PartFormats[i] : nullptr; }
  // The model delivered by the loading service (a 32-bit reference), taken by
  // ParModifier::PostLoadResolve.
  u32* PendingModelSlot() { return &m_PendingModel; }
  // Releases a model delivered but never bound.
  void ReleasePendingModel();

  u32 m_Version = 0;
  u8 m_Id = 1;
  // The object key as read, replaced by the object's reference when resolved.
  u32 m_RayCastObject = 0;
  ParModifier* m_TransferTargets[ParticleAnimationModel::kTransferSlots] = {};

 private:
  ParModifier* m_Owner = nullptr;
  ParticleAnimationModel* m_Model = nullptr;
  u32 m_PendingModel = 0;
  std::vector<RX3_VertexFormat*> m_PartFormats;
  RX3_ParticleSystem m_System;
};

class ParModifier : public GfxListedModifier {
 public:
  static constexpr u32 kType = 10;
  static constexpr u32 kTypeFlags = 0x400002;
  static constexpr u32 kMaxSubEffects = 128;
  static constexpr u32 kDefaultRenderMask = 0x014E4231;
  static constexpr u8 kDefaultDrawOrder = 3;

  ParModifier();
  ~ParModifier() override;
  static Modifier* CreatePrototype(u32 index);

  void Destroy(u32 flag) override;
  void Reinit() override;
  u32 TypeFlags() override { return kTypeFlags; }
  // The visual recomputes its box and hands a changed one to its volumes.
  void Update() override;
  void SyncRender(u32 mask) override;
  void* GetCullingData() override;
  void RefreshMaterial() override;
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, u32 flags, Modifier* existing) override;
  void RegisterScriptLibrary() override;
  // The generic parameters: selection ids 50 to 55 (and 59) here, the rest for the current
  // sub-effect, or every present one (reads: sub-effect 0). Code: id in bits 0 to 15, the
  // index above.
  void SetIntProperty(u64 code, s64 value, u32 extra) override;
  void SetFloatProperty(u64 code, f32 value) override;
  void SetVectorProperty(u64 code, const mth::Vector3* value) override;
  s64 GetIntProperty(u64 code) override;
  f32 GetFloatProperty(u64 code) override;
  // The value is the multi-material (MDF_Setmat).
  void SetMatrixProperty(u64 code, const mth::Matrix44* value) override;
  const mth::Vector3* GetVectorProperty(u64 code) override;
  // The visual's box, recomputed, under the owner's world matrix.
  bool GetGlobalBoundingBox(mth::Bounds& out, u32 flag) override;
  bool RequestLoad(void* owner, u32 key, void** slot, void* context) override;
  void PostLoadResolve() override;
  RX3_SceneObject* ListedObject() override { return &SceneObject(); }

  // Grows (new slots empty) or shrinks (sub-effects past n destroyed from the last down)
  // the sub-effect array to min(n, 128) entries; the visual's slot table follows.
  void SetSubEffectCount(u32 n);
  u32 GetSubEffectCount() const { return m_SubEffectCount; }
  ParSubEffect* GetSubEffect(u32 index) const { return index < m_SubEffectCount ? m_SubEffects[index] : nullptr; }
  // Puts a sub-effect the loader made into a free slot (no refresh).
  void AdoptSubEffect(u32 index, ParSubEffect* sub) {
    if (index < m_SubEffectCount && !m_SubEffects[index]) m_SubEffects[index] = sub;
  }
  // A new sub-effect at index (a free slot) with id, or the lowest free id for 255.
  ParSubEffect* CreateSubEffect(u32 index, u8 id);
  // The first sub-effect whose id is the low byte of id.
  ParSubEffect* FindSubEffectById(u32 id) const;
  // Slot i of the visual holds sub-effect i's system when it has a model.
  void RebuildSlots();
  void AttachDrawParts();
  // The n-th multi-material among the sub-effects' models that have one.
  RX3_MultiMaterial* GetMultiMaterial(u32 n) const;
  // Queues the masked viewport-visibility write for the scene object and every draw part
  // of every system in the slot table (PAR_SetViewportVisibility). A name of its own: the
  // modifier's virtual SetViewportVisibility keeps the base answer.
  void PushViewportVisibility(u32 value, u32 mask);

  // The effect's global scale factor (1 for a new effect; a copy takes the source's): a
  // fluid volume's splash multiplies it by the splash's size.
  f32 GetGlobalScale() const { return m_GlobalScale; }
  void SetGlobalScale(f32 scale) { m_GlobalScale = scale; }

  RX3_PARticule& Visual() { return m_Visual; }
  RX3_SceneObject& SceneObject() { return m_Visual.GetDrawObject(); }
  ParSubEffect* GetCurrentSubEffect() const { return m_CurrentSubEffect; }
  // The list position of sub, or -1.
  s32 IndexOf(const ParSubEffect* sub) const;
  void SetCurrentSubEffect(ParSubEffect* sub) { m_CurrentSubEffect = sub; }

 private:
  ParSubEffect** m_SubEffects = nullptr;
  u32 m_SubEffectCount = 0;
  ParSubEffect* m_CurrentSubEffect = nullptr;
  f32 m_GlobalScale = 1.0f;
  alignas(16) RX3_PARticule m_Visual;
};

// Reads a sub-effect record of a ".par" file; false when the file ends early.
bool ReadParSubEffect(StreamReader& reader, ParSubEffect& sub);
// The loader of ".par" files (the slot's user value is the owner's 32-bit reference).
void* LoadParObject(loa::RequestSlot* slot);
