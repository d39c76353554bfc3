// Engine type 56 ("WSP"): movies enter the engine through its modifiers. A modifier is a movie
// list (kind 1: the movies to load with their slot settings, the player definitions whose pools
// lend object players, and the screen players with their movies; the first list that arrives
// becomes the current one) or an object movie (kind 2: a movie shown on its game object, drawn
// into the modifier's render object by a player borrowed from a definition's pool at every UI
// advance). Files ".wsp": an old layout (versions 1 to 4, a list of movies each shown by a screen
// player) and the current one (5 to 8); a version above 8 is read as version 2.
//
// Loading runs on the loading thread, while the UI module data's lists belong to the main thread:
// a loaded modifier keeps what its file says, and hands it to the module data through
// WispModuleData::Post, which applies it at once on the module data's own thread and otherwise at
// the next UI advance there.
#pragma once

#include <vector>

#include "engine/base/loa/interface.h"
#include "engine/ui/wispplayer.h"
#include "engine/world/modifier.h"
#include "engine/world/modifierrenderobject.h"

class StreamReader;
class WispPlayer;
namespace worldfile {
class Cursor;
}
class WspModifier;
struct WispMovieRecord;

// What a movie list names: the movies with their slot settings, the definitions, the players.
struct WispMovieListMovie {
  u32 key = 0;
  u32 flags = 0;  // the slot's current and loaded settings
  u32 extra = 256;
};
struct WispMovieListPlayer {
  u32 flags = WispPlayer::kDefaultFlags;
  u16 poolSize = 1;
  u16 id = 0;
  u32 movieKey = 0;
  u32 textureKey = 0;
  u16 viewport = 0;
  bool hasAdvanceParameter = false;
  u8 advanceParameter = 0;
};
struct WispMovieList {
  std::vector<WispMovieListMovie> movies;
  std::vector<WispPlayerDefinition> definitions;
  std::vector<WispMovieListPlayer> players;
};

// The render object of an object movie: a quad (2 x 2 by default) the renderer files with the
// object, on which the bound player draws its movie through the draw callback.
class WspRenderObject final : public ModifierRenderObject {
 public:
  using DrawCallback = void (*)(void* context);
  // Filed into the renderer's UI list (and stamped when seen), with a box of side 2.
  WspRenderObject();
  // Leaves the renderer's volumes and frame list.
  ~WspRenderObject() override;
  // The renderer's UI pass draws the objects of its list that have no visual through this:
  // it draws the object when it is one of these.
  static void DrawUiObject(RX3_Object* object);
  void SetDrawCallback(DrawCallback callback, void* context) {
    m_Callback = callback;
    m_Context = context;
  }
  // What the renderer calls when it draws the object.
  void Draw() {
    ++m_Draws;
    if (m_Callback) m_Callback(m_Context);
  }
  // Sizes greater than 0 both, else the default quad stays.
  void SetQuadSize(f32 width, f32 height) {
    if (width > 0.0f && height > 0.0f) {
      m_Width = width;
      m_Height = height;
    }
  }
  f32 QuadWidth() const { return m_Width; }
  f32 QuadHeight() const { return m_Height; }
  void SetBackground(bool on) { m_Background = on; }
  bool Background() const { return m_Background; }
  u32 renderFlags = 0;
  u32 defaultRenderFlags = 0;
  u32 visualKey = 0;
  // How often the renderer drew it.
  u32 Draws() const { return m_Draws; }

 private:
  u32 m_Draws = 0;
  DrawCallback m_Callback = nullptr;
  void* m_Context = nullptr;
  f32 m_Width = 2.0f;
  f32 m_Height = 2.0f;
  bool m_Background = false;
};

class alignas(16) WspModifier : public Modifier {
 public:
  static constexpr u32 kType = 56;
  static constexpr u32 kMovieList = 1;
  static constexpr u32 kObjectMovie = 2;
  static constexpr u32 kLatestVersion = 8;
  static constexpr u32 kCurrentLayoutVersion = 5;
  static constexpr u32 kNameBytes = 64;

  WspModifier();
  // Leaves the current list's place, gives its use of the module data back (the last one
  // destroys it), destroys the render object.
  ~WspModifier() override;
  // The engine-type table's prototype: made directly, it does not count as a user.
  static Modifier* CreatePrototype(u32 index);

  // Slot 7: the base Reinit, then every player back to its defaults once per frame.
  void Reinit() override;
  // 0x400003 with a render object, 0x400001 without.
  u32 TypeFlags() override { return m_RenderObject ? 0x400003u : 0x400001u; }
  // The UI script library (the WSP_ functions).
  void RegisterScriptLibrary() override;
  void SyncRender(u32 mask) override;
  void* GetCullingData() override;
  void RefreshMaterial() override {}
  // Slot 48, a movie list: its owner object becomes the text lookup's text source and the
  // players get their movies again (on the module data's thread, see WispModuleData::Post).
  void PostLoadResolve() override;
  ModifierRenderObject* GetRenderObject() override { return m_RenderObject; }
  // A new modifier (counted as a user of the module data) for the owner, with a render object
  // and its draw callback when there is an owner.
  Modifier* Create(void* owner, Modifier* existing) override;
  // Reads the ".wsp" file of key at once (LoadWspModifier) into the slot; true.
  bool RequestLoad(void* owner, u32 key, void** slot, void* context) override;

  // Reads the type's data after the common header (both layouts by version); false when the
  // data ends early or a count does not fit what is left.
  bool ReadData(StreamReader& reader, u32 payloadEnd, u32 version, u32 fileVersion);

  // Kind 2: the player of the current frame (null unbinds): it shows this modifier's movie and
  // draws into the render object.
  void BindPlayer(WispPlayer* player);
  // The draw callback: the bound player draws when its movie's settings carry 0x4.
  static void Draw(void* context);

  u32 Kind() const { return m_Kind; }
  bool HasOwner() const { return m_HasOwner != 0; }
  bool HoldsModuleData() const { return m_HoldsModuleData != 0; }
  u32 DefinitionId() const { return m_DefinitionId; }
  u32 MovieKey() const { return m_MovieKey; }
  WispPlayer* BoundPlayer() const { return m_Player; }
  WspRenderObject* RenderObject() const { return m_RenderObject; }
  const WispMovieList& MovieList() const { return m_List; }
  u32 LogVerbosity() const { return m_LogVerbosity; }

 private:
  bool ReadCurrentLayout(worldfile::Cursor& in, u32 fileVersion);
  bool ReadOldLayout(worldfile::Cursor& in, u32 version);
  void DestroyRenderObject();

  WspRenderObject* m_RenderObject = nullptr;
  u32 m_Kind = 0;
  u32 m_HasOwner = 0;
  u32 m_HoldsModuleData = 0;
  u32 m_DefinitionId = 0;
  u32 m_MovieKey = 0;
  WispPlayer* m_Player = nullptr;
  u32 m_LogVerbosity = 0;
  WispMovieList m_List;
};

// The type's data loader (the slot's user value is the owner's 32-bit reference): the loaded
// modifier, handed to the UI module data; null when the file cannot be opened or read.
void* LoadWspModifier(loa::RequestSlot* slot);

// The movie loader: the movie file of key as a record tied to the settings of slot. A file that
// starts with a data-file header holds the movie as its payload; one that starts with the movie's
// own signature is the movie. Null when it cannot be opened or read.
WispMovieRecord* LoadWispMovie(u32 key, s32 slot);
