// The base of every render pass and the renderer's basic pass. A pass draws one list of
// items: each item's render elements through the draw executor with the pass's state, or,
// for an item without any, the item's own visual draw. Passes live as long as the
// pipeline; Init and InitShaders run at its creation, InitShaders again when shaders are
// reloaded.
// Threads: the drawing thread, under the renderer lock.
#pragma once

#include "keel/core/types.h"

struct GRD_PassContext;
struct GRD_RenderElement;
class RX3_RenderList;

// One item of a pass's list as a pass sees it: its render elements, or none and then its
// visual's own draw. Scene objects and the other drawn renderer objects provide it.
class RX3_DrawItem {
 public:
  virtual ~RX3_DrawItem() = default;
  // How many render elements the item holds (the single element or the array's entries;
  // an entry may be null).
  virtual u32 GetRenderElementCount() const = 0;
  virtual GRD_RenderElement* GetRenderElement(u32 index) const = 0;
  // The draw of an item without render elements: its visual's per-frame draw operation.
  virtual void DrawWithVisual() = 0;
};

// The list a pass draws: the items in drawing order.
struct RX3_PassList {
  RX3_DrawItem* const* items;
  u32 count;
};

class RX3_Pass {
 public:
  static constexpr u8 kNoEffect = 0xFF;

  explicit RX3_Pass(u32 passMask);
  // Frees the pass state and the item array.
  virtual ~RX3_Pass();
  RX3_Pass(const RX3_Pass&) = delete;
  RX3_Pass& operator=(const RX3_Pass&) = delete;

  // Creates the device state objects once; answers 1 when done.
  virtual u32 Init() = 0;
  // Looks the shaders up; the base has none.
  virtual u32 InitShaders() { return 1; }
  // Releases what Init created.
  virtual void ReleaseFrameData() {}
  // Nothing for an empty list; else the renderer's current pass becomes this one, Begin,
  // each item drawn (inside occlusion queries with the pass state's flag 0x80), End.
  virtual void Execute(const RX3_PassList& list);
  // Draws a render list: the items of its objects that have one, in list order, through
  // Execute.
  virtual void ExecuteList(const RX3_RenderList& list);
  // True when some item holds a render element.
  virtual bool HasWork(const RX3_PassList& list) const;
  // Clears the renderer's pass define words; with a pass state, takes the fog colour.
  virtual void Begin();
  // Puts back the kept target set when the pass changed the targets, clears the renderer's
  // pass-active word and ends instancing.
  virtual void End();

  void DrawItems(RX3_DrawItem& item);
  void DrawItemsQueried(RX3_DrawItem& item);
  // The renderer's fog colour as four floats (bytes / 255, alpha 1) into the pass state.
  static void SetFogColor(GRD_PassContext* state);
  // The pass state's define words, camera and time from the renderer's current view.
  static void RefreshFromView(GRD_PassContext* state);

  u32 IsInitialised() const { return m_Initialised; }
  u32 GetPassMask() const { return m_PassMask; }
  u8 GetEffect() const { return m_Effect; }
  GRD_PassContext* GetPassState() const { return m_PassState; }
  // The declaration variant SetGeometryStreams binds for this pass (0 full, 1 position only,
  // 3 the final-shading set).
  u32 GetDeclarationVariant() const { return m_DeclarationVariant; }

 protected:
  // Hands one element to the draw executor (inside its query when queried).
  virtual void SubmitElement(GRD_RenderElement& element, bool queried, bool vendorFlag);

  u32 m_Initialised = 0;
  u32 m_WordA = 1;
  u32 m_WordB = 1;
  u32 m_StateWord = 0;
  s32 m_TransformMode = -1;
  u32 m_PassMask;
  u8 m_Effect = kNoEffect;
  u32 m_Words[2] = {};
  u32 m_ResourceKey = 0;
  u32 m_Word = 0;
  GRD_PassContext* m_PassState = nullptr;
  u32 m_DeclarationVariant = 0;

 private:
  // The items ExecuteList hands to Execute; grown as needed, kept between frames.
  RX3_DrawItem** m_ListItems = nullptr;
  u32 m_ListCapacity = 0;
};

// The renderer's base pass: the default and first current pass. Its shaders are those of
// "material/G0/basic_Rendering.fx".
class RX3_BasicPass : public RX3_Pass {
 public:
  static constexpr u32 kTechniques = 3;  // "tech_BasicTex", "tech_LightMap", "tech_CopyLightMap"

  // The pass's two words once its shaders are looked up.
  static constexpr u32 kShaderWords[2] = {0x100000, 0x10000};

  RX3_BasicPass();
  u32 Init() override { return 1; }
  // Looks the effect and its three techniques up while the effect is not yet looked up
  // (answers 1); later calls answer 0.
  u32 InitShaders() override;

  u8 GetTechnique(u32 i) const { return i < kTechniques ? m_Techniques[i] : 0x8F; }
  u32 GetPassWord() const { return m_PassWord; }
  u32 GetStateWord() const { return m_StateWord; }
  u32 GetWord(u32 i) const { return m_Words[i & 1]; }

 private:
  u8 m_Techniques[kTechniques] = {0x8F, 0x8F, 0x8F};
  u32 m_PassWord = 64;
};
