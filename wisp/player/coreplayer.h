// The player of a core instance (see playerinstance.h): its reports reach the host object,
// its frames are drawn between the host's frame brackets, and its host view rectangle is
// the one the render surface set. Under the player handle's lock.
#pragma once

#include "wisp/display/rendertree.h"
#include "wisp/input/inputmanager.h"
#include "wisp/player/playerinstance.h"
#include "wisp/script/player.h"

namespace Wisp {

class BitmapSurface;
class SpanRenderer;

class CorePlayer : public Player {
 public:
  CorePlayer(Context* context, CoreHandle* handle) : Player(context), m_Handle(handle), m_HostHooks(this) {
    SetScriptHostHooks(&m_HostHooks);
    // FSCommand2 "send" and "set" reach the host object.
    SetSystemOptions(SystemOptions() | kHostMessaging);
    SetInputManager(&m_Input);
  }
  ~CorePlayer() override;
  void ReportErrorCode(s32 code) override;
  bool StartTicking(u32 milliseconds) override;
  void GetHostViewRect(Rect& out) override;
  void GetViewRect(Rect& out) override;
  void BeginHostFrame() override;
  void EndHostFrame() override;
  void Render() override;
  // The character's render helper (its mesh cache) goes with it.
  void CharacterReleased(const Character* character) override { m_Traversal.ReleaseCharacterHelper(character); }
  void ObjectPlaced(DisplayObject* object) override {
    Player::ObjectPlaced(object);
    if (m_Handle && m_Handle->host) m_Handle->host->ObjectPlaced(object);
  }
  // Host fonts come from the host object.
  CountedObject* RequestHostFont(const char* name, u32& state) override {
    if (m_Handle && m_Handle->host) return m_Handle->host->RequestHostFont(name, state);
    state = 0;
    return nullptr;
  }
  const u8* HostFontBytes(CountedObject* font, u32& length) override {
    if (m_Handle && m_Handle->host) return m_Handle->host->HostFontBytes(font, length);
    length = 0;
    return nullptr;
  }
  // The script classes' host services go straight to the host object (the defaults of a
  // host without them when there is none).
  ScriptServices* Services() const override;
  // The host's load tracker answers for the clip (nothing without a host).
  u32 TrackerState(const MovieClip* clip) override {
    return m_Handle && m_Handle->host ? m_Handle->host->TrackerState(clip) : 0;
  }
  // The pointer input, button tracking and dragging of the player's movie.
  InputManager& Input() { return m_Input; }
  // Loads go to the host: the loader clip is bound and the host asked for the URL's bytes.
  s32 StartTransfer(LoadRequest* request) override;
  u32 TransfersAsked() const { return m_TransfersAsked; }
  CoreHandle* Handle() const { return m_Handle; }
  // What the frames drawn through the host's render target set into its draw state.
  const ShapeFillCounts& ShapeFills() const { return m_Traversal.Counts().fills; }
  // The frame's walk: its mesh caches and what it drew.
  const RenderTraversal& Traversal() const { return m_Traversal; }
  // Binds the span renderer, once made, to the render surface: the surface's size (device
  // units at the display list's subpixel factor) is the visible area of the walk.
  void BindRenderSurface(BitmapSurface* surface);
  // The span renderer, made on first use; null until then (or when memory is short).
  SpanRenderer* Renderer() const { return m_Renderer; }
  SpanRenderer* EnsureRenderer();
  // The instance's render option words and draw-state gates, copied into the renderer.
  void ApplyRenderSettings();

 private:
  // What the core answers of the host's clock and platform for the scripts' commands: the
  // local date and time, the platform's name and features; the host's texts and calls
  // reach the host object in its 16-bit strings.
  struct HostHooks : ScriptHostHooks {
    explicit HostHooks(CorePlayer* owner) : player(owner) {}
    bool ReadDate(HostDate& out) override;
    bool PlatformText(std::string& out) override;
    bool PlatformFeatures(u32& out) override;
    bool LookupText(const char* id, u32 count, const char* const* arguments, std::string& out) override;
    s32 CallHost(u32 count, const char* const* strings) override;
    // FSCommand2 "send": the arguments as one call to the host.
    s32 Send(u32 count, const char* const* strings) override { return CallHost(count, strings); }
    CoreHost* Host() const { return player->m_Handle ? player->m_Handle->host : nullptr; }
    CorePlayer* player;
  };

  CoreHandle* m_Handle;
  HostHooks m_HostHooks;
  bool m_FrameOpen = false;
  bool m_Closing = false;  // set when teardown starts: no host services from then on
  u32 m_TransfersAsked = 0;
  SpanRenderer* m_Renderer = nullptr;  // made at the first frame drawn into a render target
  RenderTraversal m_Traversal;
  InputManager m_Input{*this};
};

}  // namespace Wisp
