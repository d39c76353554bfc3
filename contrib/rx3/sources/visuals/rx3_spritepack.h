// Sprite packs: rings of GPU sprites of one material, drawn by the sprite extrusion stream.
// A pack object (RX3_SpritePackObject) is a scene object whose visual is a sprite pack
// (RX3_SpritePack); the pack keeps each sprite as four copies of its 84-byte record in a
// vertex buffer, remembers its birth time, drops sprites whose lifetime ran out and draws
// the live run of the ring in one or two index ranges. The object grows a world box around
// its sprites for visibility. Only the GPU sprite manager creates packs.
// Threads: the thread that owns the renderer data (under the renderer lock or on the
// render side).
#pragma once

#include "contrib/rx3/sources/materials/rx3_gpuspriterecord.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "contrib/rx3/sources/visuals/rx3_visual.h"
#include "engine/base/math/vector.h"

class GRD_VertexBuffer;
class RX3_VertexFormat;
class RX3_material_GPUSprite;

class RX3_SpritePack final : public RX3_Visual {
 public:
  static constexpr u32 kVertexFormat = 0x20489;
  static constexpr u32 kVerticesPerSprite = 4;
  static constexpr u32 kSpriteBytes = 84;
  static constexpr u32 kSlotBytes = kSpriteBytes * kVerticesPerSprite;
  // The sprite extrusion stream covers this many quads, so no pack holds more.
  static constexpr u32 kMaxCapacity = 1000;
  static constexpr f32 kMaxAge = 256.0f;

  // A bare pack: no buffer, no clock.
  RX3_SpritePack() { m_Kind = kKindSpritePack; }
  ~RX3_SpritePack() override;

  RX3_VisualTemplate* GetTemplate() const override;
  u32 ComputeVertexFormat() override;
  // Frees the buffer and the birth times at the last loader reference.
  void Release() override;
  void PrepareDraw(RX3_SceneObject* object, u32 argument) override;
  u32 GetMaterialFlags(RX3_MultiMaterial* multiMaterial, RX3_SceneObject* object) override;

  // Gives the pack its clock and a ring of capacity sprites (at most kMaxCapacity).
  void Init(const RX3_GpuSpriteClock* clock, u32 capacity);
  // Clock time - start time.
  f64 GetAge() const;
  // Drops the oldest sprites strictly older than the lifetime at the pack-relative age;
  // answers the sprites left.
  u32 Expire(f32 age);
  bool IsEmpty();
  bool IsFull();
  // Writes n sprites into consecutive ring slots from slot (the caller keeps them inside
  // the ring) with the pack-relative birth time.
  void UploadSprites(const RX3_GpuSpriteRecord* records, u32 n, u32 slot, f32 birth);
  void BuildBinding();
  void BuildRenderElement(RX3_SceneObject* object);

  RX3_material_GPUSprite* GetMaterial() const { return m_Material; }
  const RX3_GpuSpriteClock* GetClock() const { return m_Clock; }
  u32 GetCapacity() const { return m_Capacity; }
  GRD_VertexBuffer* GetVertexBuffer() const { return m_Buffer; }
  f32 GetLifetime() const { return m_Lifetime; }
  f64 GetStartTime() const { return m_StartTime; }
  RX3_VertexFormat* GetFormat() const { return m_Format; }
  f32 GetBirthTime(u32 slot) const { return slot < m_Capacity ? m_Births[slot] : 0.0f; }
  u32 GetFirst() const { return m_First; }
  u32 GetCount() const { return m_Count; }
  // Places the live run (tests and the manager's reuse).
  void SetRing(u32 first, u32 count) {
    m_First = first;
    m_Count = count;
  }

 private:
  friend class RX3_SpritePackObject;
  void SplitRun(u32& head, u32& tail) const;
  void FreeStorage();

  RX3_material_GPUSprite* m_Material = nullptr;  // not reference-counted here
  const RX3_GpuSpriteClock* m_Clock = nullptr;
  u32 m_Capacity = 0;
  GRD_VertexBuffer* m_Buffer = nullptr;
  f32 m_Lifetime = 1.0f;
  f64 m_StartTime = 0.0;
  RX3_VertexFormat* m_Format = nullptr;
  f32* m_Births = nullptr;
  u32 m_First = 0;
  u32 m_Count = 0;
  u32 m_VerticesPerSprite = kVerticesPerSprite;
};

class RX3_SpritePackObject final : public RX3_SceneObject {
 public:
  static constexpr f32 kRadius = 25.0f;

  // A per-frame object: its draw is prepared in every frame that collects it.
  RX3_SpritePackObject(const RX3_GpuSpriteClock* clock, u32 capacity);
  // Leaves every visibility volume and releases the pack.
  ~RX3_SpritePackObject() override;

  RX3_SpritePack* GetPack() const { return static_cast<RX3_SpritePack*>(GetVisual()); }
  // Restarts the pack for the material (null: none): clock, empty ring, bounds, margin.
  void SetMaterial(RX3_material_GPUSprite* material);
  // Appends n records (at most capacity - count are taken, the rest dropped and reported
  // once), grows the bounds and refreshes the volumes when they changed. Answers the
  // records taken.
  u32 AddSprites(const RX3_GpuSpriteRecord* records, u32 n);
  // Out of every volume when the pack holds no sprite, else filed where its box lies.
  void UpdateVolumes();

  const mth::Vector3& GetBoundsMin() const { return m_BoundsMin; }
  const mth::Vector3& GetBoundsMax() const { return m_BoundsMax; }
  void SetBounds(const mth::Vector3& min, const mth::Vector3& max) {
    m_BoundsMin = min;
    m_BoundsMax = max;
  }
  const mth::Vector3& GetCentre() const { return m_Centre; }
  void SetCentre(const mth::Vector3& centre) { m_Centre = centre; }
  f32 GetMargin() const { return m_Margin; }
  f32 GetRadius() const { return m_Radius; }
  // How often the volumes were refreshed because the box changed.
  u32 GetVolumeUpdates() const { return m_VolumeUpdates; }

 private:
  mth::Vector3 m_BoundsMin = {0.0f, 0.0f, 0.0f};
  mth::Vector3 m_BoundsMax = {0.0f, 0.0f, 0.0f};
  mth::Vector3 m_Centre = {0.0f, 0.0f, 0.0f};
  f32 m_Margin = 0.0f;
  f32 m_Radius = kRadius;
  u32 m_VolumeUpdates = 0;
  bool m_OverflowReported = false;
};
