// The collectors a visibility query hands the visible objects to. The render-list
// collector files each object into the per-pass lists its pass mask selects (opaque,
// decals, transparency, lights, projectors, smog and others) and, when the query is over,
// orders them for the passes; the shadow-caster collector gathers one shadow map's casters;
// the proximity collector gathers the scene objects near the camera.
// A collector is filled and drawn by the thread that renders the view, under the renderer
// lock; it has no lock of its own. Objects in the lists are valid within the frame only.
#pragma once

#include "contrib/rx3/sources/renderlists/rx3_objectvisitor.h"
#include "contrib/rx3/sources/renderlists/rx3_sortedrenderlist.h"

class RX3_RenderListCollector : public RX3_ObjectVisitor {
 public:
  static constexpr u32 kPassMask = 0x4C5BFE78u;
  static constexpr u32 kListCount = 24;
  // The pass bits of the rarer lists: objects with none of them skip those twelve tests.
  static constexpr u32 kRareListBits = 0x495B3810u;
  // A light's luminance below this files it in no luminance-checked light list.
  static constexpr f32 kMinLuminance = 1.0f / 255.0f;

  // Every list reserved at its size.
  RX3_RenderListCollector();

  // Empties every list (storage kept) and the accumulated pass mask.
  void Reset() override;
  void Add(RX3_Object* object) override {
    ++m_Added;
    AddObject(object);
  }
  // Objects handed to the collector since its last Reset.
  u32 GetAddedCount() const { return m_Added; }
  // Files one object into every list a rule of its pass mask or flags selects, then the
  // rest of its chain, each chained object with a freshly merged effective render mask.
  virtual void AddObject(RX3_Object* object);
  // Orders the lists for the passes (light volumes, frame stamps, batches, opaque split,
  // sorts).
  void Finish() override;
  // Appends the list's objects sharing a bit with mask A to GBufferList and, independently,
  // those sharing a bit with mask B to FinalShadingList.
  virtual void SplitOpaque(RX3_RenderList& list, u32 maskA, u32 maskB);
  // Brings the frame stamps of the drawn lists up to date (context 1), in drawing order.
  void RefreshFrameStamps();

  // The lists in their fixed order (0 OpaqueList ... 23 WispList), and their names.
  RX3_RenderList& GetList(u32 index) { return *m_Lists[index]; }
  static const char* GetListName(u32 index);
  u32 GetAccumulatedPassMask() const { return m_AccumulatedPassMask; }

  RX3_SortedRenderList OpaqueList{1.0f};
  RX3_SortedRenderList FlareList{-1.0f};
  RX3_RenderList GBufferList;
  RX3_RenderList FinalShadingList;
  RX3_DrawOrderList DecalWriteList;
  RX3_DrawOrderList DecalReadList;
  RX3_SortedRenderList CrackDirtList{-1.0f};
  RX3_SortedRenderList EarlyTransparencyList{-1.0f};
  RX3_SortedRenderList TransparencyList{-1.0f};
  RX3_RenderList RefractionPerturbationList;
  RX3_RenderList ReflectionList;
  RX3_RenderList ZColor2List;
  RX3_RenderList PassBit22List;
  RX3_LightOrderList LightList;
  RX3_RenderList PassBit15List;
  RX3_RenderList CallbackList;
  RX3_RenderList BloomList;
  RX3_DrawOrderList PostProcessMaskList;
  RX3_RenderList ProjectorList;
  RX3_RenderList SmogList;
  RX3_RenderList SpareList;
  RX3_RenderList PassBit30List;
  RX3_RenderList VolumeLightList;
  RX3_SortedRenderList WispList{-1.0f};

 private:
  u32 m_Word = 0;
  u32 m_AccumulatedPassMask = 0;
  u32 m_Added = 0;
  RX3_RenderList* m_Lists[kListCount];
};

// One shadow map's casters: the members of each handed object's chain with pass bit 0x2,
// depth sorted front to back.
class RX3_ShadowCasterCollector : public RX3_ObjectVisitor {
 public:
  static constexpr u32 kPassMask = 0x2;
  RX3_ShadowCasterCollector();
  void Reset() override { List.Clear(); }
  void Add(RX3_Object* object) override;
  void Finish() override;

  RX3_SortedRenderList List{1.0f};
};

// The scene objects (object class 0) near the camera, in filing order.
class RX3_ProximityCollector : public RX3_ObjectVisitor {
 public:
  static constexpr u32 kPassMask = 0xB6FF3FFFu;
  RX3_ProximityCollector();
  void Reset() override { List.Clear(); }
  void Add(RX3_Object* object) override;
  void Finish() override {}

  RX3_RenderList List;
};
