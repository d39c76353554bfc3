// VideoPlayer: a movie plays a video inside one of its clips,
// new wisp.utils.VideoPlayer({videoContainer: clip, videoId: "name", ...}). The class
// decodes nothing: it reads the options, optionally preloads the file as a named source, and
// asks the platform object for a host video to which every method goes (the engine's platform
// object plays it through the engine's video module, whose tick steps it). The instance joins
// the player handle's video players, which draw at the container's place.
// Threads: under the player lock.
#pragma once

#include "engine/ui/classes/extensionclasses.h"
#include "engine/ui/classes/playersupport.h"
#include "wisp/api/videoplayers.h"

namespace Wisp {
class HostObjectWrapper;
class HostVideo;
}  // namespace Wisp

class VideoPlayer : public ExtensionObject, public Wisp::VideoPlayer {
 public:
  static constexpr u32 kPreloadKind = 4;
  // One options object; null when an option has the wrong type, the container is no clip on
  // the stage, a callback is not callable or its params no object, the preload finds no
  // source, or the platform object gives no host video.
  static ExtensionObject* Create(Wisp::PlayerHandle* player, Wisp::ScriptObject* self,
                                 const NativeArguments& arguments);
  ~VideoPlayer() override;

  Wisp::HostVideo* Video() const { return m_Video; }
  // Wisp::VideoPlayer: the handle stops its players when the movie goes.
  void Stop() override;
  void Update(double seconds) override { (void)seconds; }
  Wisp::HostObjectWrapper* Wrapper() const override { return m_Container; }

 private:
  VideoPlayer(Wisp::PlayerHandle* player, Wisp::ScriptObject* self) : ExtensionObject(player, self) {}

  Wisp::HostVideo* m_Video = nullptr;
  NamedSource* m_Preload = nullptr;
  Wisp::HostObjectWrapper* m_Container = nullptr;  // one use held
  CallbackRecord* m_OnComplete = nullptr;
  CallbackRecord* m_OnLoop = nullptr;
  CallbackRecord* m_OnVideoLoaded = nullptr;
};
