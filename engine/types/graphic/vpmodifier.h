// Engine type 24 ("VP"): a viewpoint renders the world as its object sees it into a
// render-target texture (mirrors, screens, scopes). It keeps a viewpoint description (the
// world manager's extra-view record: picture size, focal angle, kind, list mode and object
// list, four free parameters), the target texture and an object list, and once per
// renderer frame (every update for kind 4) hands the description with its object's
// transform to the world manager. Loaded from ".vp" files (versions 0 to 8). Main thread.
#pragma once

#include <vector>

#include "contrib/rx3/sources/core/rx3_viewrecord.h"
#include "engine/base/loa/interface.h"
#include "engine/world/modifier.h"

class RX3_Texture;
struct ScriptFunctionRecord;

class alignas(16) VpModifier final : public Modifier {
 public:
  static constexpr u32 kType = 24;
  static constexpr u32 kTypeFlags = 0x2000;
  // Kinds (the description's type): the texture's size, a square of its width (a cube),
  // the texture's size requested at every update (a mirror).
  static constexpr u32 kKindTextureSize = 0;
  static constexpr u32 kKindSquare = ExtraViewRecord::kKindFixedFieldOfView;
  static constexpr u32 kKindEveryUpdate = ExtraViewRecord::kKindMirror;
  // Description flags: switched off, and the one bit scripts may set.
  static constexpr u32 kFlagOff = 0x1;
  static constexpr u32 kFlagScript = 0x20000;
  static constexpr u32 kMaxListLength = 100;
  static constexpr u32 kNoFrame = 0xFFFFFFFFu;

  VpModifier();
  ~VpModifier() override;
  static Modifier* CreatePrototype(u32 index);

  // At the last use: the base teardown, the texture detached and given back, the render
  // thread waited for while the renderer may still read the viewpoint, the lists freed.
  void Destroy(u32 flag) override;
  u32 TypeFlags() override { return kTypeFlags; }
  void RegisterScriptLibrary() override;
  // Queues the viewpoint render (see the type's description) when it has a usable
  // render-target texture of the viewpoint kind.
  void UpdateView() override;
  Modifier* Create(void* owner, Modifier* existing) override;
  // The description, lists and list word, and the texture with one more use.
  Modifier* Duplicate(void* newOwner, u32 flags, Modifier* existing) override;
  bool RequestLoad(void* owner, u32 key, void** slot, void* context) override;
  // Registers the texture and turns the listed keys into objects.
  void PostLoadResolve() override;

  // The description fields by their names.
  u32& Id() { return view.word0; }
  u32& Kind() { return view.kind; }
  u32& ListMode() { return view.word2; }
  u32& Flags() { return view.words[ExtraViewRecord::kWordFlags]; }
  u32& Param(u32 i) { return view.words[ExtraViewRecord::kWordParam1 + (i & 3)]; }

  RX3_Texture* Texture() const;
  // The loader's request delivers here (a 32-bit reference; the use it counts is held).
  u32* TextureSlot() { return &m_Texture; }
  void SetTexture(RX3_Texture* texture);

  // VP_ModeSet and VP_ListObjectInsert as the script functions describe them.
  bool SetListMode(u32 mode, u32 length);
  s32 InsertListObject(u32 object);
  void RemoveListObject(u32 object);

  ExtraViewRecord view = {};
  std::vector<u32> objects;  // keys once read, object references once resolved
  std::vector<u32> second;
  u32 listWord = 0xFFFFFFFFu;
  u32 registration = 0;  // non-zero while the renderer holds the viewpoint
  u32 lastRequestFrame = kNoFrame;

 private:
  u32 m_Texture = 0;
};

void* ReadViewpointData(loa::RequestSlot* slot);

// The VP_ functions (ids (n << 16) + 24, n = 100 to 105) on the calling script's viewpoint
// modifier (none or another type: getters answer 0, the others do nothing).
void RegisterVpLibrary();
const ScriptFunctionRecord* VpLibraryFunctions(u32* count);
f32 VP_FocalGet(Modifier* me);
void VP_FocalSet(Modifier* me, f32 focal);
s64 VP_ListObjectInsert(Modifier* me, GameObject* object);
void VP_ListObjectRemove(Modifier* me, GameObject* object);
s64 VP_ModeSet(Modifier* me, s64 mode, s64 length);
void VP_FlagsSet(Modifier* me, s64 value, s64 mask);
