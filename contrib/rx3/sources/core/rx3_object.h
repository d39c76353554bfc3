// The base of every renderer object that is culled and filed into render lists (scene
// objects, lights, volume and post-process objects): its world matrix, the masks that
// decide in which queries, passes and render states it takes part, its links to the
// visibility manager, the stamps of the frame it was last prepared and drawn in, its
// bounding volume and a chain of attached objects.
//
// Game-side code does not write a live object's fields: it queues property records
// addressed to the object (RX3_PushDrawMaskCommand and the others below), which the
// renderer applies through HandleProperty when it executes its command lists, under the
// renderer lock. Direct calls of the setters are made with the lock held or on the render
// side. Objects are allocated on the engine heap (records address them by 32-bit
// references).
#pragma once

#include "engine/base/command/commandbuffer.h"
#include "engine/base/math/matrix.h"

class BoundingVolume;
struct ObjectTransform;
struct RX3_Footprint;
class RX3_VisibilityVolume;

// One volume a renderer object is filed in: the visibility manager's registration node.
struct RX3_VolumeNode {
  RX3_VisibilityVolume* volume;
  RX3_Footprint* footprint;  // where a grid or tree volume filed it, or none
  RX3_VolumeNode* next;
};

class alignas(16) RX3_Object : public CommandTarget {
 public:
  static constexpr u32 kDefaultRenderMask = 0x014E4235u;
  static constexpr u32 kDefaultVisibility = 0x0000FFFFu;
  static constexpr f32 kDefaultViewDistance = 10000.0f;
  // Bits of the effective render mask that are the OR of the object's and the renderer's
  // global mask; the others are their AND.
  static constexpr u32 kGlobalMergeMask = 0xFEB9BDCAu;
  static constexpr u32 kCategoryBit = 0x40;  // render-mask bit forced by the display category

  // Flag bits.
  static constexpr u32 kFlagMirrorBits = 0x7;        // each inverts render-mask bit 3
  static constexpr u32 kFlagExclusiveGroup = 0x1C0;  // 0x40, 0x80, 0x100: one at a time
  static constexpr u32 kFlagPerFrame = 0x800;        // changes every frame
  static constexpr u32 kFlagMatrixChanged = 0x1000;  // matrix set since last stamped
  static constexpr u32 kFlagFrameObject = 0x4000;    // on its scene's frame-object list
  static constexpr u32 kFlagChained = 0x8000;        // member of another object's chain
  static constexpr u32 kFlagWantsMoves = 0x10000;    // matrix changes go to ObjectMoved
  static constexpr u32 kFlagExtraList = 0x40000;     // also filed into the extra list
  static constexpr u32 kFlagMoved = 0x80000;

  // Pass-mask bit that makes the render-list collector store the renderer's clock into the
  // last drawn time.
  static constexpr u32 kPassStoresDrawnTime = 0x01000000u;

  // Property ids (record id; kind 1 set, 2 get).
  static constexpr u32 kPropRenderMask = 33;
  static constexpr u32 kPropFirstFlag = 34;  // 34..65: flag bit id - 34
  static constexpr u32 kPropFlagsMasked = 66;
  static constexpr u32 kPropPassMask = 67;
  static constexpr u32 kPropRefreshMaterials = 68;
  static constexpr u32 kPropVisibilityMasked = 69;
  static constexpr u32 kPropMatrix = 70;
  static constexpr u32 kPropTransform = 71;
  static constexpr u32 kPropViewDistance = 72;
  static constexpr u32 kPropLastDrawnTime = 73;
  static constexpr u32 kPropFrameTime = 74;

  explicit RX3_Object(u32 passMask = 0);
  // Cancels the object's queued visibility requests, unlinks it from its volumes and its
  // scene's frame-object list under the renderer lock, releases the bounds; the base then
  // cancels its pending records.
  ~RX3_Object() override;

  // ---- the operations derived kinds override ----
  // Applies one property record; 1 when handled, 0 when not.
  virtual u32 HandleProperty(CommandRecord* record);
  // Recomputes what derives from the content; the base decides the per-frame flag.
  virtual void Rebuild();
  virtual void UpdatePassMask() {}
  // What a pass draws for the object (its render elements or its visual's draw); none for
  // objects that are not drawn by passes.
  virtual class RX3_DrawItem* GetDrawItem() { return nullptr; }
  // Refreshes material state, then the pass mask.
  virtual void RefreshMaterials();
  // Stores the mask with bit 0x40 on for display category 0 or 4, off otherwise.
  virtual void SetRenderMask(u32 mask);
  // Decides flag bit 11; the base clears it.
  virtual void UpdatePerFrameFlag();
  virtual void UpdateBounds() {}
  virtual void UpdateViewDistance() {}
  // Stores the stamp; with fewer than two active viewports also the renderer's clock (the
  // engine time the frame was handed over at) as the last drawn time. The context word is
  // for derived kinds.
  virtual void SetFrameStamp(u32 stamp, u32 context);
  // Depth sort key: the float bits of the view depth (far - depth for a negative or NaN
  // direction) shifted right by 3; the position used is written out, secondary is 0.
  virtual u32 GetSortDepth(mth::Vector3& position, f32 direction, f32 far, u32& secondary);

  // The command-target entry points: records run through HandleProperty; discarding does
  // nothing.
  u32 Execute(CommandRecord* record) override { return HandleProperty(record); }

  // ---- direct operations ----
  // Unfiles the object from its volumes and drops its bounds; copies matrix, frame stamp,
  // pass, render and visibility masks, flags and view distance; clears the query stamp
  // (the copy has no volume links, and not the flags that describe them: moves wanted, on
  // the frame-object list).
  void CopyFrom(const RX3_Object& other);
  // Copies the matrix, sets the matrix-changed flag and, when a volume wants to hear of
  // moves (flag 0x10000), tells the visibility manager.
  void SetMatrix(const mth::Matrix44& matrix);
  void SetMatrixFromTransform(const ObjectTransform& transform);
  // Takes one reference of the volume and releases the previous one (nothing when it is
  // the current one).
  void SetBoundingVolume(BoundingVolume* volume);
  // Inserts a child at the front of this object's chain; nothing for null or a child that
  // is already chained.
  void AddChild(RX3_Object* child);
  // Unlinks the child from this chain when it is there; in every case clears its chained
  // flag and next link (nothing for null or an unchained child).
  void RemoveChild(RX3_Object* child);
  // The render mask merged with the renderer's global mask G: ((G | M) & mask) | (G & M),
  // bit 3 inverted once per set mirror flag bit.
  u32 ComputeEffectiveRenderMask(u32 globalMask) const;
  // The same with the renderer's global mask (its default object flags; that default
  // without a renderer).
  u32 GetEffectiveRenderMask() const;

  // A non-zero first data word sets the bits in word, zero clears them.
  static void ApplyFlagBits(u32& word, const CommandRecord* record, u32 bits);
  // The same; setting one of 0x40, 0x80, 0x100 clears the other two.
  static void ApplyExclusiveFlagBits(u32& word, const CommandRecord* record, u32 bits);

  // ---- fields ----
  const mth::Matrix44& GetWorldMatrix() const { return m_World; }
  BoundingVolume* GetBoundingVolume() const { return m_Bounds; }
  u32 GetFrameStamp() const { return m_FrameStamp; }
  u32 GetFlags() const { return m_Flags; }
  void SetFlags(u32 set, u32 clear) { m_Flags = set | (m_Flags & ~clear); }
  u32 GetPassMask() const { return m_PassMask; }
  void SetPassMask(u32 mask) { m_PassMask = mask; }
  u32 GetQueryStamp() const { return m_QueryStamp; }
  void SetQueryStamp(u32 stamp) { m_QueryStamp = stamp; }
  u32 GetRenderMask() const { return m_RenderMask; }
  u32 GetVisibilityWord() const { return m_Visibility; }
  void SetVisibilityWord(u32 word) { m_Visibility = word; }
  u32 GetInitialVisibility() const { return m_InitialVisibility; }
  void SetInitialVisibility(u32 word) { m_InitialVisibility = word; }
  f32 GetViewDistance() const { return m_ViewDistance; }
  void SetViewDistance(f32 distance) { m_ViewDistance = distance; }
  u8 GetDisplayCategory() const { return m_DisplayCategory; }
  void SetDisplayCategory(u8 category) { m_DisplayCategory = category; }
  u8 GetObjectClass() const { return m_ObjectClass; }
  void SetObjectClass(u8 objectClass) { m_ObjectClass = objectClass; }
  u8 GetVisibilityScene() const { return m_Scene; }
  void SetVisibilityScene(u8 scene) { m_Scene = scene; }
  f32 GetLastDrawnTime() const { return m_LastDrawnTime; }
  void SetLastDrawnTime(f32 seconds) { m_LastDrawnTime = seconds; }
  RX3_Object* GetNext() const { return m_Next; }

  // The visibility manager's links (one node per volume the object is filed in, in the
  // order it was filed) and queue positions.
  bool HasVolumeLinks() const { return m_VolumeLinks != nullptr; }
  RX3_VolumeNode* GetVolumeLinks() const { return m_VolumeLinks; }
  void SetVolumeLinks(RX3_VolumeNode* head) { m_VolumeLinks = head; }
  u32 GetVolumeCount() const;
  // The id of the index-th volume the object is filed in; 0xFFFF past the last.
  u16 GetVolume(u32 index) const;
  s32 GetRequestIndexA() const { return m_RequestA; }
  s32 GetRequestIndexB() const { return m_RequestB; }
  void SetRequestIndices(s32 a, s32 b) {
    m_RequestA = a;
    m_RequestB = b;
  }

 protected:
  // For derived kinds that orient the matrix in place or decide the render mask's category
  // bit themselves: no flag is set and nobody is told.
  mth::Matrix44& WorldMatrix() { return m_World; }
  void StoreRenderMask(u32 mask) { m_RenderMask = mask; }

  u8 m_SlotCount = 0;  // kept by derived kinds

 private:
  friend class RX3_VisibilityManager;

  u32 m_FrameStamp = 0xFFFFFFFFu;
  u32 m_Flags = 0;
  u32 m_PassMask;
  u32 m_QueryStamp = 0;
  u32 m_RenderMask = kDefaultRenderMask;
  u32 m_Visibility = kDefaultVisibility;
  mth::Matrix44 m_World;
  BoundingVolume* m_Bounds = nullptr;
  f32 m_ViewDistance = kDefaultViewDistance;
  u8 m_DisplayCategory = 3;
  u8 m_ObjectClass = 3;
  u8 m_Scene = 0;
  f32 m_LastDrawnTime;
  // The volumes the object is filed in (the manager's links), and its two queue positions.
  RX3_VolumeNode* m_VolumeLinks = nullptr;
  s32 m_RequestA = -1;
  s32 m_RequestB = -1;
  RX3_Object* m_Next = nullptr;
  u32 m_InitialVisibility = kDefaultVisibility;
};

// Command helpers: each builds one set record addressed to the object (data at offset 12)
// and pushes it on the renderer's current command list. Nothing without a renderer.
// Id 33, 16 bytes: {mask}.
void RX3_PushDrawMaskCommand(RX3_Object* object, u32 mask);
// Id 69, 32 bytes: {value, mask}.
void RX3_PushObjectCommand(RX3_Object* object, u32 value, u32 mask);
// Id 71, 160 bytes: the 144-byte transform.
void RX3_PushTransformCommand(RX3_Object* object, const ObjectTransform& transform);
