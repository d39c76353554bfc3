// The engine's UI player: one player handle with the engine's state around it - its movie
// record and slot, its flags, its render object or render target, its host buffers and its
// element wrappers. A screen player (flag 0x1) is drawn by the renderer's UI pass and advanced
// by every frame's time; an object player draws into the render object of the in-world movie
// bound to it and is advanced only in frames in which it was drawn, by the time gathered since.
// Attaching, starting, locale and viewport changes: main thread. AdvanceBy: the UI advance (job
// worker or main thread). Render: the renderer's UI pass. Every player call takes the player lock.
#pragma once

#include "engine/base/command/commandbuffer.h"
#include "engine/base/containers/pointerarray.h"
#include "keel/core/types.h"
#include "wisp/api/playerhandle.h"

class DataStream;
class RX3_Object;
class RX3_Texture;
class WispElement;
namespace Wisp {
class ElementHandle;
}
struct WispMovieRecord;
struct WispMovieSettings;

// A player definition (8 bytes, also a file record): the player flags, the pool size and id.
struct WispPlayerDefinition {
  u32 flags;
  u16 poolSize;
  u16 id;
};
static_assert(sizeof(WispPlayerDefinition) == 8, "a player definition is 8 bytes");

// The engine stream object a load name names between carets ("menu^0A1B2C3D^.jpg": eight
// hexadecimal digits, the stream's 32-bit arena reference), or null. Only streams registered
// here are found (at most 64 at a time); Register answers the identity to write (0: full).
DataStream* ParseEmbeddedObjectHandle(const char16_t* name);
u32 RegisterEmbeddedStream(DataStream* stream);
void UnregisterEmbeddedStream(DataStream* stream);

class WispPlayer : public Wisp::PlayerHandle, public CommandTarget {
 public:
  // Player flags.
  static constexpr u32 kScreen = 0x1;
  static constexpr u32 kInput = 0x2;
  static constexpr u32 kFromData = 0x4;
  static constexpr u32 kTextureKey = 0x8;
  static constexpr u32 kActive = 0x10;
  static constexpr u32 kPlaybackOption = 0x20;
  static constexpr u32 kAdvanceParameter = 0x40;
  static constexpr u32 kKeepOnReset = 0x80;
  static constexpr u32 kDrawnByPass = 0x100;
  static constexpr u32 kDefaultFlags = 0x115;
  static constexpr u32 kBufferSize0 = 0x20000;
  static constexpr u32 kBufferSize1 = 0x10000;
  static constexpr u16 kEveryViewport = 0xFFFF;
  static constexpr u32 kObjectViewport = 512;
  // Locale states.
  static constexpr s32 kLocaleUnset = -1;
  static constexpr s32 kLocaleJapanese = 1;
  static constexpr s32 kLocaleRussian = 2;
  static constexpr s32 kLocaleEnglish = 3;

  // The engine's answers a player asks for when it chooses its locale; set once by the engine
  // start-up (the boot environment's region, 2 for "JP").
  static void SetRegionQuery(s32 (*region)());

  // Init with the index and the definition (null: flags 0x115, pool size 1, id 0).
  WispPlayer(u16 index, const WispPlayerDefinition* definition);
  // Drops the renderer's queued commands for it, its elements, its movie, its render target
  // and host buffers; the handle then destroys the player instance.
  ~WispPlayer() override;

  void Init(u16 index, const WispPlayerDefinition* definition);

  // 1 when the movie changed, 0 when it was attached already. Null detaches (unloads, releases).
  u32 AttachMovie(WispMovieRecord* movie);
  void AttachMovieAndStart(WispMovieRecord* movie);
  // Loads the attached movie; nothing when one is loaded or none is attached.
  void StartMovie();
  // The player's load answer, or -1 without trying after an earlier failure.
  s32 LoadMovieGuarded(const void* bytes, u32 count, u32 flags);
  // The unload answer when loaded, else 0; the failure mark is cleared in both cases.
  s32 UnloadIfLoaded();

  // One advance by the step in microseconds in the renderer frame given (see the file head).
  void AdvanceBy(u32 microseconds, u32 frame);
  // Draws the movie through the render host when loaded and in the viewport drawn; else -1.
  s32 Render(u32 viewport = 0);
  // Flags back to their defaults, elements destroyed, the movie's settings to their loaded
  // form (played and stopped with settings bit 0x1); a player with flag 0x80 is left alone.
  void ResetToDefaults();

  // Sets the locale; a loaded movie is unloaded around the change and loaded again (on a
  // thread without a resource-request ring, with one made for the reload and freed after).
  void SetLocale(const char* name);
  // "Japanese" for region 2 or text language 7, "Russian" for 26, else "English".
  void ChooseLocale();
  // The viewport size; a loaded movie is unloaded around it and loaded again.
  void ApplyViewportSize(u16 width, u16 height);
  void SetRenderObject(RX3_Object* object) { m_RenderObject = object; }
  RX3_Object* GetRenderObject() const { return m_RenderObject; }
  // The player's own texture (a movie list's texture key; held until the next or the player's
  // end, then released through the texture table); with one the render host draws the movie
  // into the player's own colour target.
  void SetTexture(RX3_Texture* texture);
  RX3_Texture* Texture() const { return m_Texture; }
  // The player's render target over its own texture: on first use the pooled
  // "Wisp_RenderTargetColor" of the texture's size and format, whose device texture the
  // texture then shares; null without texture or render-target pool (the render host then
  // draws to the screen).
  RX3_Texture* GetRenderTarget();
  RX3_Texture* GetColorTarget() override { return GetRenderTarget(); }
  // The engine's players take the mouse (the input forwarder hands them its cursor and
  // buttons): their movies see a mouse, and may drag clips with it.
  u32 PlatformFeatures() const override;
  void SetBufferSizes(u32 size0, u32 size1) {
    m_BufferSizes[0] = size0;
    m_BufferSizes[1] = size1;
  }

  // Element wrappers by path (the wrapper itself is an element handle of this player).
  s32 CreateElement(const char16_t* path);
  s32 FindElement(const char16_t* path) const;
  WispElement* Element(u32 index) const;
  u32 RemoveElement(u32 index);
  void RemoveAllElements();
  u32 ElementCount() const { return m_Elements.Count(); }

  u16 Index() const { return m_Index; }
  u16 ViewportIndex() const { return m_ViewportIndex; }
  void SetViewportIndex(u16 index) { m_ViewportIndex = index; }
  u32 Flags() const { return m_Flags; }
  void SetFlags(u32 flags) { m_Flags = flags; }
  u32 DefaultFlags() const { return m_DefaultFlags; }
  u16 PoolSize() const { return m_PoolSize; }
  u16 DefinitionId() const { return m_DefinitionId; }
  s32 MovieSlot() const { return m_MovieSlot; }
  void SetMovieSlot(s32 slot) { m_MovieSlot = slot; }
  bool IsLoaded() const { return m_Loaded != 0; }
  bool LoadFailed() const { return m_LoadFailed != 0; }
  WispMovieRecord* Movie() const { return m_Movie; }
  // The movie's current settings, or null without movie.
  WispMovieSettings* Settings() const;
  // Set by the render host each time it begins drawing this player.
  u32 LastDrawnFrame() const { return frameStamp; }
  void SetLastDrawnFrame(u32 frame) { frameStamp = frame; }
  u32 AccumulatedTime() const { return m_Accumulated; }
  u32 BufferSize(u32 i) const { return i < 2 ? m_BufferSizes[i] : 0; }
  s32 LocaleState() const { return m_LocaleState; }
  u8 AdvanceParameter() const { return m_AdvanceParameter; }
  void SetAdvanceParameter(u8 parameter) { m_AdvanceParameter = parameter; }
  // Flags, default flags, pool size and definition id from a definition (a movie list's player).
  void SetDefinition(const WispPlayerDefinition& definition) {
    m_Flags = m_DefaultFlags = definition.flags;
    m_PoolSize = definition.poolSize;
    m_DefinitionId = definition.id;
  }

  // Command records addressed to the player: kind 0 is a queued movie call {buffer, count,
  // first argument} (WispInputForwarder), run through CallFunction; its buffer is freed after.
  u32 Execute(CommandRecord* record) override;
  void Discard(CommandRecord* record) override;
  // Which loads the player leaves to the platform's sources: a name that holds a ready stream
  // object ("^" eight hexadecimal digits "^") with the extension "jpg" gets load mode 0 (the
  // image source reads it); everything else keeps the mode given.
  Wisp::ResultCode& ResolveLoad(Wisp::ResultCode& result, u32 kind, const char16_t* url, const char16_t* name,
                                u32& loadMode) override;
  // The answers of the last advance and draw calls.
  s32 LastAdvance() const { return m_LastAdvance; }
  s32 LastRender() const { return m_LastRender; }
  u32 AdvanceCount() const { return m_Advances; }
  // The step of the last advance call made, in microseconds.
  u32 LastStep() const { return m_LastStep; }

 private:
  void SyncHostBuffers(bool wanted);

  u32 m_Reserved = 0;
  u16 m_Index = 0;
  u16 m_ViewportIndex = 0;
  u32 m_Flags = kDefaultFlags;
  u32 m_DefaultFlags = kDefaultFlags;
  u16 m_PoolSize = 1;
  u16 m_DefinitionId = 0;
  s32 m_MovieSlot = -1;
  u32 m_Loaded = 0;
  u32 m_LoadFailed = 0;
  WispMovieRecord* m_Movie = nullptr;
  u32 m_Accumulated = 0;
  RX3_Object* m_RenderObject = nullptr;
  RX3_Texture* m_RenderTarget = nullptr;
  RX3_Texture* m_Texture = nullptr;
  bool m_HostBuffers = false;
  u32 m_BufferSizes[2] = {kBufferSize0, kBufferSize1};
  PointerArray m_Elements;
  s32 m_LocaleState = kLocaleUnset;
  u8 m_AdvanceParameter = 5;
  s32 m_LastAdvance = 0;
  s32 m_LastRender = -1;
  u32 m_Advances = 0;
  u32 m_LastStep = 0;
};
