// Visuals: the drawable content a scene object places in the world (a mesh, a set of
// level-of-detail meshes, particles, an effect, a trail, an ocean, light shafts, sprites,
// a probe, a lens flare). Every kind derives from RX3_Visual, whose fields and 31 virtual
// operations (in slot order below) are shared by the whole renderer; a kind is made by
// class name through the visual manager, which the renderer creates at start-up and
// registers as "RX3_VisualManager_Interface".
// Threads: visuals have no lock of their own. They are changed on the thread that owns the
// renderer data at the time (the main thread under the renderer lock, or the render thread
// while it draws); multi-material references go through the resource loader.
#pragma once

#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"
#include "engine/base/command/commandbuffer.h"
#include "engine/base/containers/pointerarray.h"
#include "keel/core/types.h"
#include "keel/memory/ref32.h"

class BoundingVolume;
class DataFileHeader;
class RX3_MultiMaterial;
class RX3_SceneObject;
class RX3_VisualTemplate;
class RX3_geometric;
class StreamReader;
struct GRD_GeometryBinding;
struct GRD_RenderElement;
struct RX3_GeometryChunk;
struct RX3_GeometricElement;

class RX3_Visual : public CommandTarget {
 public:
  // Kind bytes, which code outside a visual tests to tell kinds apart.
  static constexpr u8 kKindPlain = 0;  // effect, ocean, particle and trail visuals
  static constexpr u8 kKindGeometric = 1;
  static constexpr u8 kKindLod = 2;
  static constexpr u8 kKindMeshList = 4;
  static constexpr u8 kKindShaft = 5;
  static constexpr u8 kKindCallbackGeometric = 14;
  static constexpr u8 kKindShapeSpriteGen = 15;
  static constexpr u8 kKindSHProbe = 16;
  static constexpr u8 kKindLensFlare = 17;
  static constexpr u8 kKindSpritePack = 18;

  RX3_Visual() = default;
  // Frees nothing (Release does); the command-target part cancels pending records.
  ~RX3_Visual() override = default;

  // ---- the 31 operations, in slot order (the destructor is the first) ----
  // Per-frame handling of a record addressed to the visual; the base handles none.
  u32 Execute(CommandRecord*) override { return 0; }
  void Discard(CommandRecord*) override {}
  // The object using the visual changed; the base marks the visual dirty.
  virtual void SetDirty(RX3_SceneObject* object);
  virtual RX3_VisualTemplate* GetTemplate() const = 0;
  // A scene object using the visual left the visibility structures.
  virtual void OnObjectUnregistered(RX3_SceneObject*) {}
  // The geometric visual drawn at a level of detail (-1: the visual's own), or null.
  virtual const RX3_geometric* GetGeometric(s32 /*lod*/) const { return nullptr; }
  virtual RX3_geometric* GetGeometric(s32 /*lod*/) { return nullptr; }
  // The geometric visual drawn for the object (its current level of detail), or null.
  virtual const RX3_geometric* GetGeometricFor(const RX3_SceneObject*) const { return nullptr; }
  virtual RX3_geometric* GetGeometricFor(const RX3_SceneObject*) { return nullptr; }
  // The vertex-colour stream of a layer, or null.
  virtual RX3_GeometryChunk* GetVertexColorStream(u32 /*layerId*/) { return nullptr; }
  // Computes and stores the vertex-format flags; answers them.
  virtual u32 ComputeVertexFormat() = 0;
  // Drops the visual: deletes the binding, releases the multi-material and the bounds, then
  // destroys and frees the visual. Kinds shared through the resource loader first drop one
  // reference and stop unless it was the last.
  virtual void Release();
  // Finishes the visual after loading or editing.
  virtual void Prepare() {}
  // Marks the sets of the multi-material the visual draws with; 0: it marks none.
  virtual u32 MarkUsedMaterials(RX3_MultiMaterial*) { return 0; }
  virtual void DiscardSourceData() {}
  // Copies dirty byte, flags, vertex format, batchable flag and kind word (not the kind
  // byte), takes the other's multi-material and a clone of its bounds.
  virtual void CopyFrom(const RX3_Visual& other);
  // Reads the kind's payload of a visual file; the base reads nothing.
  virtual bool Load(StreamReader&, const DataFileHeader&) { return true; }
  virtual void ReservedHookA(u32) {}
  // Called with each scene object drawing the visual before the frame's passes (B) and
  // after the main passes (C).
  virtual void ReservedHookB(RX3_SceneObject*) {}
  virtual void ReservedHookC(RX3_SceneObject*) {}
  // Per-frame update of visual-wide state.
  virtual void FrameUpdate(u32 /*argument*/) {}
  // Advances time-dependent content for an object (time step in seconds).
  virtual void Simulate(RX3_SceneObject*, f32 /*step*/) {}
  // Builds or refreshes the object's draw items before drawing.
  virtual void PrepareDraw(RX3_SceneObject*, u32 /*argument*/) {}
  virtual bool NeedsUpdate() const { return false; }
  // The material flags (pass-mask bits) of the object drawing the visual with the
  // multi-material.
  virtual u32 GetMaterialFlags(RX3_MultiMaterial* multiMaterial, RX3_SceneObject* object) = 0;
  // Installs a multi-material (see the .cpp); the same one changes nothing.
  virtual void SetMultiMaterial(RX3_MultiMaterial* multiMaterial);
  // Whether the two objects showing the visual can be drawn in one batch; the base never.
  virtual bool CanBatch(const RX3_SceneObject*, const RX3_SceneObject*) const { return false; }
  virtual u32 GetElementCount() const { return 0; }
  virtual RX3_GeometricElement* GetElement(u32 /*index*/) const { return nullptr; }

  // ---- direct operations ----
  // Unlinks the draw packets of the geometry binding so that they are rebuilt.
  void ReleaseBindingLinks();

  // ---- fields ----
  u8 GetKind() const { return m_Kind; }
  u8 GetDirty() const { return m_Dirty; }
  void SetDirtyByte(u8 dirty) { m_Dirty = dirty; }
  u16 GetVisualFlags() const { return m_VisualFlags; }
  void SetVisualFlags(u16 flags) { m_VisualFlags = flags; }
  u32 GetVertexFormat() const { return m_VertexFormat; }
  BoundingVolume* GetBoundingVolume() const { return m_Bounds; }
  // Takes one reference of the volume and drops the previous one.
  void SetBoundingVolume(BoundingVolume* volume);
  RX3_MultiMaterial* GetMultiMaterial() const { return m_MultiMaterial; }
  // The multi-material field as the resource loader's request destination.
  u32* GetMultiMaterialSlot() { return reinterpret_cast<u32*>(&m_MultiMaterial); }
  u32 GetBatchable() const { return m_Batchable; }
  u32 GetKindWord() const { return m_KindWord; }
  void SetKindWord(u32 word) { m_KindWord = word; }
  GRD_GeometryBinding* GetBinding() const { return m_Binding; }
  void SetBinding(GRD_GeometryBinding* binding) { m_Binding = binding; }
  u32 GetChangeCounter() const { return m_ChangeCounter; }
  void BumpChangeCounter() { ++m_ChangeCounter; }

 protected:
  // Drops binding, multi-material and bounds in that order.
  void ReleaseContent();

  u8 m_Kind = kKindPlain;
  u8 m_Dirty = 1;
  u16 m_VisualFlags = 0;
  u32 m_VertexFormat = 0;
  BoundingVolume* m_Bounds = nullptr;
  // Held as a 32-bit reference so that the resource loader can deliver into it.
  Keel::Ref32<RX3_MultiMaterial> m_MultiMaterial;
  u32 m_Batchable = 0;
  u32 m_KindWord = 0;
  GRD_GeometryBinding* m_Binding = nullptr;
  u32 m_ChangeCounter = 1;
};

// The visual manager: the renderer's sub-manager registered as
// "RX3_VisualManager_Interface". It takes every registrar of the static list at
// construction and finds kinds by class name. Threads: filled at construction on the main
// thread; the look-ups only read.
class RX3_VisualManager : public com::Interface {
 public:
  static constexpr u32 kInitialCapacity = 20;
  static constexpr u32 kNameBufferSize = 256;

  static com::ClassRecord s_ClassRecord;
  // Constructs in the memory given, or allocates the object.
  static com::Interface* Create(void* memory);

  // Takes the registrars of the static list in order (empty entries skipped).
  RX3_VisualManager();
  // Calls OnUnregistered of every registrar in list order, then frees the list.
  ~RX3_VisualManager() override;
  RX3_VisualManager(const RX3_VisualManager&) = delete;
  RX3_VisualManager& operator=(const RX3_VisualManager&) = delete;

  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }

  // Appends the registrar (not stored when the list cannot grow), sets its index byte to
  // the low byte of the count minus 1 and calls its OnRegistered.
  virtual void RegisterTemplate(RX3_VisualTemplate* registrar);
  // The registrar whose class name is the name, with or without the "RX3_" prefix, letter
  // case ignored; null for an unknown or empty name.
  virtual RX3_VisualTemplate* FindTemplate(const char* name) const;
  // A new visual of the named kind; null for an unknown name.
  virtual RX3_Visual* CreateFromTemplate(const char* name) const;
  virtual u32 GetTemplateCount() const { return m_Templates.Count(); }
  // The registrar at index; null at or past the count.
  virtual RX3_VisualTemplate* GetTemplate(u32 index) const;

 private:
  PointerArray m_Templates;
};

// Added to every visual's distance level; 0 at start.
extern u8 RX3_VisualLodOffset;

// The level a visual with levelCount levels draws: the distance level raised by the
// offset, then lowered to the last level that exists (0 without levels).
u32 RX3_ApplyVisualLodOffset(u32 distanceLevel, u32 levelCount);
