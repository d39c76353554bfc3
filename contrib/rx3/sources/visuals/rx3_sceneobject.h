// Scene objects: the renderer object that places one visual in the world with its
// materials. Beside the visual it holds an optional multi-material that overrides the
// visual's, per-instance copies of material sets, per-object colours and parameters, the
// device render elements built for the visual's elements, lightmap slots, a sorting plane,
// camera-facing orientation and a list of typed extension records.
//
// Game-side code changes a live scene object only through property records (the Push
// helpers and SetZListOrder below) that the renderer applies through HandleProperty while
// it runs its command lists, under the renderer lock. The other operations are called with
// the renderer lock held or on the render side. Objects live on the engine heap (records
// address them by 32-bit references).
#pragma once

#include "contrib/rx3/sources/core/rx3_object.h"
#include "contrib/rx3/sources/core/rx3_pass.h"

class DataFileHeader;
class RX3_InstanceMaterialList;
class RX3_MaterialSet;
class RX3_MultiMaterial;
class RX3_SceneObject;
class RX3_Texture;
class RX3_Visual;
class StreamReader;
struct GRD_RenderElement;
struct RX3_GeometryChunk;
struct RX3_SkinningInstance;

// A typed extension record owned by a scene object. Kinds 0, 1 and 2 come with the visual
// type's data, 3 holds morph weights, 5 the camera-facing base rotation. The operations are
// in slot order.
class RX3_ObjectExtension {
 public:
  explicit RX3_ObjectExtension(u32 kind) : m_Kind(kind) {}
  virtual ~RX3_ObjectExtension() = default;
  RX3_ObjectExtension(const RX3_ObjectExtension&) = delete;
  RX3_ObjectExtension& operator=(const RX3_ObjectExtension&) = delete;

  // Every operation but Load does nothing (or answers none) unless a kind has its own.
  // The object's content was rebuilt.
  virtual void Refresh() {}
  // Called from the object's frame stamp, before the visual prepares its drawing.
  virtual void Prepare(RX3_SceneObject* /*object*/) {}
  virtual bool NeedsPerFrameUpdate() const { return false; }
  // A copy for another object (owned by the caller), or null.
  virtual RX3_ObjectExtension* Clone() const { return nullptr; }
  // Bits added to the object's pass mask.
  virtual u32 GetPassMaskBits() const { return 0; }
  // A property record (set or get) addressed to the extension through its object.
  virtual void SetProperty(CommandRecord* /*record*/) {}
  virtual void GetProperty(CommandRecord* /*record*/) {}
  virtual void ObjectChanged(RX3_SceneObject* /*object*/) {}
  virtual bool Load(StreamReader& reader, const DataFileHeader& header) = 0;
  virtual void PostLoad(RX3_SceneObject* /*object*/) {}

  u32 GetKind() const { return m_Kind; }

 private:
  u32 m_Kind;
};

// Kind 5: the rotation the object's matrix had, on top of which camera facing turns it.
class RX3_FacingExtension final : public RX3_ObjectExtension {
 public:
  static constexpr u32 kKind = 5;

  RX3_FacingExtension();
  RX3_ObjectExtension* Clone() const override;
  bool Load(StreamReader&, const DataFileHeader&) override { return true; }

  u8 byte = 0;
  mth::Matrix44 rotation;
};

struct RX3_SortingPlane {
  mth::Vector3 position = {0.0f, 0.0f, 0.0f};  // relative to the object
  mth::Vector3 normal = {0.0f, 0.0f, 1.0f};
  u8 flag = 0;
};

struct RX3_LightmapSlot {
  RX3_Texture* texture;  // one reference held through the texture table
  u32 slotId;            // 0: a single lightmap; 1 to 3: three directional ones
  u16 width;
  u16 height;
};

// A scene object is the draw item the passes draw from its lists: its render elements, or
// without any its visual's per-frame draw.
class RX3_SceneObject : public RX3_Object, public RX3_DrawItem {
 public:
  static constexpr u32 kScenePassMask = 0x60;
  static constexpr u8 kObjectClassScene = 0;
  static constexpr u32 kNoVisualPassBits = 0x60;
  static constexpr u32 kLightmapPassBit = 0x80;
  // A material of the object rewrites its constants every frame (its own clock): the object's
  // material sets are refreshed whenever it is prepared.
  static constexpr u32 kRefreshMaterialsPassBit = 0x800000;
  static constexpr u32 kInstanceSetPassBit = 0x80000000u;
  static constexpr f32 kUnlimitedViewDistance = 100000.0f;

  // Flag bits of the base's flags word.
  static constexpr u32 kFlagFacing = 0x10;         // turns towards the current view
  static constexpr u32 kFlagFacingKeepAxis = 0x20;  // keeps one axis of its own matrix
  static constexpr u32 kFlagFacingVariantA = 0x80;
  static constexpr u32 kFlagFacingVariantB = 0x100;
  static constexpr u32 kFlagFacingAway = 0x200;
  static constexpr u32 kFlagFacingOnRotation = 0x400;  // on top of the matrix's own rotation
  static constexpr u32 kFlagExtraElements = 0x200000;
  static constexpr u32 kRenderMaskShadowBit = 0x400000;  // keeps pass-mask bit 0x2
  static constexpr u32 kFlagAlternatePassForward = 0x40;
  static constexpr u32 kFlagAlternatePass = 0x20000000;

  // Property ids (beside the base's).
  enum Property : u32 {
    kPropInstanceScale = 75,
    kPropFadeDistance = 76,
    kPropDrawOrder = 77,
    kPropLodIndex = 78,
    kPropSortingPosition = 79,
    kPropSortingNormal = 80,
    kPropSortingFlag = 81,
    kPropViewDistanceScale = 82,
    kPropDrawnVisual = 83,
    kPropInstanceExtra = 84,
    kPropInstanceColor = 85,
    kPropSecondColor = 86,
    kPropThirdColor = 87,
    kPropByteParameter = 88,
    kPropVisual = 89,
    kPropMultiMaterial = 90,
    kPropFirstExtension01 = 91,  // 91 to 95: kinds 0 then 1
    kPropLastExtension01 = 95,
    kPropFirstExtension2 = 96,  // 96, 97: kind 2
    kPropLastExtension2 = 97,
    kPropRangeMask = 98,
    kPropUpdateBounds = 100,
    kPropNothing = 101,
    kPropElementsVisible = 103,
    kPropFirstElementVisible = 104,  // 104 to 135: element id - 104
    kPropLastElementVisible = 135,
    kPropRebuild = 136,
  };

  RX3_SceneObject();
  // Purges the object's pending records, then frees render elements, lightmap slots,
  // sorting plane, pooled chunks, instance material list and extensions.
  ~RX3_SceneObject() override;

  // ---- the renderer-object operations ----
  u32 HandleProperty(CommandRecord* record) override;
  void Rebuild() override;
  void UpdatePassMask() override;
  void RefreshMaterials() override;
  // Bit 0x40 set for display category 0 only; the render elements are invalidated.
  void SetRenderMask(u32 mask) override;
  void UpdatePerFrameFlag() override;
  void UpdateBounds() override;
  void UpdateViewDistance() override;
  void SetFrameStamp(u32 stamp, u32 context) override;
  // As the base, with the draw order in bits 29 to 31 and the sorting plane (its 32-bit
  // reference, 0 without one) as the secondary output.
  u32 GetSortDepth(mth::Vector3& position, f32 direction, f32 far, u32& secondary) override;

  // ---- deferred setters: one 16-byte set record each, applied when the lists run ----
  static void PushInstanceColor(RX3_SceneObject* object, u32 colour);
  static void PushMultiMaterial(RX3_SceneObject* object, RX3_MultiMaterial* multiMaterial);
  static void PushVisual(RX3_SceneObject* object, RX3_Visual* visual);
  // Applied as SetDrawOrder(low byte of the order).
  static void SetZListOrder(RX3_SceneObject* object, u32 order);

  // ---- direct operations ----
  // The copy keeps no render elements, pooled chunks or instance sets; extensions are cloned.
  void CopyFrom(const RX3_SceneObject& other);
  // Releases the render elements; a visual of another kind than lod clears flag 0x200000.
  void SetVisual(RX3_Visual* visual);
  // Takes no reference (callers do).
  void SetMultiMaterial(RX3_MultiMaterial* multiMaterial);
  void SetDrawOrder(u8 order);
  // The immediate form of SetZListOrder: a changed draw-order byte invalidates the render
  // elements and is stored; the same byte changes nothing.
  void ApplyZListOrder(u8 order) { SetDrawOrder(order); }
  // Whether the object draws in the alternate pass: flag bit 6 (0x40) while the renderer
  // shades forward (render mode 1), else flag bit 29.
  bool UsesAlternatePass() const;
  void SetInstanceScale(f32 scale);
  void SetFadeDistance(f32 distance);
  void SetInstanceExtra(const mth::Vector3& extra);
  // Releases the visual and the override multi-material, clears the instance sets and
  // drops the bounds.
  void DetachAll();

  // The override, else the visual's multi-material, else null.
  RX3_MultiMaterial* GetMultiMaterial() const;
  RX3_MultiMaterial** GetMultiMaterialSlot() { return &m_Override; }
  RX3_Visual** GetVisualSlot() { return &m_Visual; }

  // Render elements: one pointer below a count of 2, else an array.
  void SetRenderElementCount(u32 count);
  void SetRenderElement(GRD_RenderElement* element, u32 index);
  GRD_RenderElement* GetRenderElement(u32 index) const override;
  u32 GetRenderElementCount() const override { return m_SlotCount; }
  RX3_DrawItem* GetDrawItem() override { return this; }
  void DrawWithVisual() override;
  void SetExtraRenderElementCount(u32 count);
  void SetExtraRenderElement(GRD_RenderElement* element, u32 index);
  GRD_RenderElement* GetExtraRenderElement(u32 index) const;
  u32 GetExtraRenderElementCount() const { return m_ExtraCount; }
  void ReleaseRenderElements();
  // Extra texture slots: textures the object draws with besides its materials' (a slot may
  // be empty). The object keeps a copy of the array, not references.
  bool SetExtraTextures(RX3_Texture* const* textures, u32 count);
  u32 GetExtraTextureCount() const { return m_ExtraTextureCount; }
  RX3_Texture* GetExtraTexture(u32 index) const {
    return index < m_ExtraTextureCount ? m_ExtraTextures[index] : nullptr;
  }
  // Every element is filled anew before its next draw.
  void InvalidateRenderElements();

  // Extensions (owned).
  void AddExtension(RX3_ObjectExtension* extension);
  RX3_ObjectExtension* FindExtension(u32 kind) const;
  u32 GetExtensionCount() const { return m_ExtensionCount; }
  RX3_ObjectExtension* GetExtension(u32 index) const {
    return index < m_ExtensionCount ? m_Extensions[index] : nullptr;
  }
  RX3_ObjectExtension* GetKind2Extension() const { return m_Kind2Extension; }
  void SetExtensionProperty(u32 kind, CommandRecord* record);
  void GetExtensionProperty(u32 kind, CommandRecord* record);
  void NotifyExtensions();

  // Element visibility through the range mask; without a geometric form nothing is set
  // and every element counts as visible.
  void SetElementVisible(u32 element, bool on);
  bool IsElementVisible(u32 element) const;

  // Lightmap slots.
  bool SetLightmapSlotCount(u32 count);
  u32 GetLightmapSlotCount() const { return m_LightmapCount; }
  RX3_LightmapSlot* GetLightmapSlot(u32 index) const {
    return index < m_LightmapCount ? &m_Lightmaps[index] : nullptr;
  }
  RX3_LightmapSlot* FindLightmapSlot(u32 slotId) const;
  void ReleaseLightmapSlots();

  // Sorting plane, made on first use.
  RX3_SortingPlane* GetSortingPlane();
  const mth::Vector3& GetSortingPlaneNormal() { return GetSortingPlane()->normal; }
  u8 GetSortingPlaneFlag() { return GetSortingPlane()->flag; }
  bool HasSortingPlane() const { return m_SortingPlane != nullptr; }
  // Makes the plane once, a copy of the source or the defaults.
  RX3_SortingPlane* CreateSortingPlane(const RX3_SortingPlane* source);

  // Material queries of material-animation scripts.
  bool UsesMaterialIndex(u32 index) const;
  u32 GetMaterialLevelCount(u32 setIndex) const;
  u32 GetCustomBits(u32 setIndex, u32 level) const;
  bool MaterialsCoverVisual() const;

  // Instance material sets: a copy of set `index` made for this object alone and installed
  // by the material-animation executor when the lists run; null when no element uses the
  // index or no copy can be made (nothing is queued then).
  RX3_MaterialSet* CreateInstanceMaterialSet(u32 index);
  RX3_MaterialSet* CreateInstanceMaterialSetFrom(u32 index, const RX3_MaterialSet* source);
  RX3_MaterialSet* FindInstanceMaterialSet(u32 index) const;
  void SetInstanceMaterial(RX3_MaterialSet* set, u32 index);
  void InstallInstanceMaterial(RX3_MaterialSet* set, u32 index);
  void RefreshUsedMaterialSets();
  // The object's own material sets (owned), or null.
  RX3_InstanceMaterialList* GetMaterialInstances() const { return m_MaterialInstances; }
  void SetMaterialInstances(RX3_InstanceMaterialList* list);
  // Puts a list in place of the object's own without deleting either; answers the one taken out.
  RX3_InstanceMaterialList* SwapMaterialInstances(RX3_InstanceMaterialList* list) {
    RX3_InstanceMaterialList* previous = m_MaterialInstances;
    m_MaterialInstances = list;
    return previous;
  }

  // ---- fields ----
  RX3_Visual* GetVisual() const { return m_Visual; }
  RX3_Visual* GetDrawnVisual() const { return m_DrawnVisual; }
  RX3_MultiMaterial* GetOverride() const { return m_Override; }
  u8 GetLightMask() const { return m_LightMask; }
  void SetLightMask(u8 mask) { m_LightMask = mask; }
  u8 GetLodIndex() const { return m_LodIndex; }
  void SetLodIndex(u8 index) { m_LodIndex = index; }
  // The visual whose elements draw the object (a lod's child), set while drawing.
  void SetDrawnVisual(RX3_Visual* visual) { m_DrawnVisual = visual; }
  u8 GetDrawOrder() const { return m_DrawOrder; }
  u32 GetEffectiveMask() const { return m_EffectiveMask; }
  void SetEffectiveMask(u32 mask) { m_EffectiveMask = mask; }
  f32 GetInstanceScale() const { return m_InstanceScale; }
  f32 GetFadeDistance() const { return m_FadeDistance; }
  f32 GetViewDistanceScale() const { return m_ViewDistanceScale; }
  void SetViewDistanceScale(f32 scale) { m_ViewDistanceScale = scale; }
  const mth::Vector3& GetInstanceExtra() const { return m_InstanceExtra; }
  u32 GetInstanceColor() const { return m_InstanceColor; }
  u32 GetSecondColor() const { return m_SecondColor; }
  u32 GetThirdColor() const { return m_ThirdColor; }
  // The immediate forms of properties 85 to 87 (a loader's, before the object is shared).
  void SetColors(u32 instance, u32 second, u32 third) {
    m_InstanceColor = instance;
    m_SecondColor = second;
    m_ThirdColor = third;
    InvalidateRenderElements();
  }
  void SetByteParameter(u8 value) { m_ByteParameter = value; }
  u32 GetRangeMask() const { return m_RangeMask; }
  u8 GetByteParameter() const { return m_ByteParameter; }
  // The renderer's update stamp when the visual last rebuilt the object's render element.
  u32 GetDrawPrepStamp() const { return m_DrawPrepStamp; }
  void SetDrawPrepStamp(u32 stamp) { m_DrawPrepStamp = stamp; }
  u32 GetCopiedWord() const { return m_CopiedWord; }
  void SetCopiedWord(u32 word) { m_CopiedWord = word; }
  RX3_GeometryChunk* GetPooledChunk(u32 i) const { return i < 2 ? m_PooledChunks[i] : nullptr; }
  void SetPooledChunk(u32 i, RX3_GeometryChunk* chunk) {
    if (i < 2) m_PooledChunks[i] = chunk;
  }
  // The skinning instance (owned), or null; CreateSkinningInstance makes a cleared one once
  // (null when memory runs out).
  RX3_SkinningInstance* GetSkinningInstance() const { return m_Skinning; }
  RX3_SkinningInstance* CreateSkinningInstance();

 private:
  RX3_MaterialSet* CreateInstanceSet(u32 index, const RX3_MaterialSet* source);
  RX3_InstanceMaterialList* EnsureMaterialInstances();
  bool AppendExtension(RX3_ObjectExtension* extension);
  void FaceCamera();
  bool IsExtraRenderElement(const GRD_RenderElement* element) const;
  u32 ApplyGet(CommandRecord* record, u32 id);

  u8 m_LightMask = 1;
  u8 m_LodIndex = 0;
  u8 m_DrawOrder = 3;
  u8 m_Spare = 0;
  RX3_MultiMaterial* m_Override = nullptr;
  RX3_Visual* m_Visual = nullptr;
  RX3_Visual* m_DrawnVisual = nullptr;
  u32 m_EffectiveMask = 0;
  f32 m_InstanceScale = 1.0f;
  f32 m_FadeDistance = 0.0f;
  f32 m_ViewDistanceScale = 1.0f;
  RX3_SortingPlane* m_SortingPlane = nullptr;
  RX3_LightmapSlot* m_Lightmaps = nullptr;
  u32 m_LightmapCount = 0;
  u32 m_CopiedWord = 0;
  u32 m_DrawPrepStamp = 0;
  RX3_GeometryChunk* m_PooledChunks[2] = {};
  RX3_InstanceMaterialList* m_MaterialInstances = nullptr;
  mth::Vector3 m_InstanceExtra = {0.0f, 0.0f, 0.0f};
  u32 m_InstanceColor = 0xFFFFFFFFu;
  u32 m_SecondColor = 0xFF000000u;
  u32 m_ThirdColor = 0xFF000000u;
  u32 m_RangeMask = 0xFFFFFFFFu;
  // One element (count below 2) or an array of m_SlotCount.
  void* m_RenderElements = nullptr;
  u16 m_ExtraCount = 0;
  u16 m_ExtensionCount = 0;
  GRD_RenderElement** m_ExtraElements = nullptr;
  RX3_ObjectExtension** m_Extensions = nullptr;
  RX3_ObjectExtension* m_Kind2Extension = nullptr;
  u8 m_ByteParameter = 0;
  RX3_SkinningInstance* m_Skinning = nullptr;
  RX3_Texture** m_ExtraTextures = nullptr;
  u32 m_ExtraTextureCount = 0;
};
