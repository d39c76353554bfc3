// The video kind (24): a track plays a video on a channel (a screen slot) of the video module,
// its frame controller holding the track's time so that the video follows it. The video comes
// from an object's "VideoPlayer" element (borrowed) when the track names a video object and
// the element exists, else, with load-on-demand, from each key's video resource. Main thread.
#pragma once

#include "contrib/vid/sources/common/videoplayer/videocontroller.h"
#include "engine/anim/events/eventtrack.h"

namespace vip {
class VideoPlayerInstance;
}

// The engine's frame controller: a playing flag, a frame counter never below 0 and a time.
class VideoFrameController final : public vip::VideoController {
 public:
  void Start(bool play, s32 frame, double time) override;
  void Play(bool play) override { m_Playing = play; }
  void Reset() override {
    m_Frame = 0;
    m_Time = 0.0;
  }
  void Step(bool forward) override;
  void SetFrame(s32 frame) override { m_Frame = frame < 0 ? 0 : frame; }
  void SetTime(double seconds) override { m_Time = seconds; }
  double GetTime() const override { return m_Time; }
  bool IsPlaying() const override { return m_Playing; }
  bool HasFrame() const override { return m_Frame > 0; }
  s32 Frame() const { return m_Frame; }

 private:
  bool m_Playing = false;
  s32 m_Frame = 0;
  double m_Time = 0.0;
};

class VideoKey : public EventKey {
 public:
  static constexpr u32 kKind = 24;
  static constexpr u32 kLeastBytes = EventKey::kLeastBytes + 8;

  bool Load(worldfile::Cursor& stream, const DataFileHeader& header, u32& runningTime, u32 setVersion) override;

  u32 resourceKey = 0;
  u32 videoId = 0;  // the loaded video's key, the empty key until known
  u32 word = 0;
};

class VideoTrack : public EventKeyTrack<VideoKey> {
 public:
  static constexpr u32 kBlockBytes = 12;

  ~VideoTrack() override;
  // The video object, the load-on-demand word and the channel.
  bool LoadBlock(worldfile::Cursor& stream, const DataFileHeader& header) override;
  void Resolve() override { BindVideoObject(); }
  // A player's reset of the track's state binds the video object again.
  void ResetTarget(EventTrackPlayer*, TrackState*) override { BindVideoObject(); }
  void Destroy() override;
  void TriggerKey(EventTrackPlayer* player, TrackState* state, f32 dt) override;
  void OnEnd(TrackState* state) override;

  // Releases the current binding, then binds the "VideoPlayer" element of the object loaded
  // under videoObject; an object without one empties videoObject, so later bindings do
  // nothing, unless nothing is loaded under the key yet or the finder says the element is
  // still to come: then the key stays and the next key triggered without an instance binds
  // again.
  void BindVideoObject();
  vip::VideoPlayerInstance* Instance() const { return m_Instance; }
  VideoFrameController* Controller() const { return m_Controller; }

  u32 videoObject = 0;
  u32 loadOnDemand = 0;
  u32 channel = 0;

  // The video instance of an object's "VideoPlayer" element; null when the object has none,
  // with later set when the object may still make one (a movie whose script has not made its
  // element yet). Engine creation installs the user-interface integration's; until then no
  // object binds.
  static inline vip::VideoPlayerInstance* (*s_FindVideoPlayerElement)(void* object, bool* later) = nullptr;

 private:
  // Stops nothing: detaches and deletes the controller and queues the instance for release
  // unless it is borrowed.
  void ReleaseInstance();
  void NewController();

  vip::VideoPlayerInstance* m_Element = nullptr;  // the bound element's instance (borrowed)
  vip::VideoPlayerInstance* m_Instance = nullptr;
  VideoFrameController* m_Controller = nullptr;  // owned
};

// Registers the video kind into the kind table.
void RegisterVideoEventKind();
