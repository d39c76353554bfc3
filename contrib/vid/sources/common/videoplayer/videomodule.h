// The video module ("vip::ManagerInterface") and the player instances behind video
// textures. The resource loader calls LoadVideo for a video key; the instance is queued
// under the module's mutex and adopted at the module's next update, which also releases
// the instances queued for release. The module's update draws a frame while videos play
// during loading: under the world lock it builds the views and runs the renderer's frame.
// LoadVideo, QueueRelease and Play may be called from other threads (the loading thread,
// the start-up logos' thread); the rest from the main thread. The instance list is
// changed only under the module's instance lock.
#pragma once

#include <mutex>

#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/vid/sources/common/videoplayer/player.h"
#include "engine/base/com/interface.h"

namespace com {
struct ClassRecord;
}

// The dynamic source of a video texture: a player and the video it plays.
class VideoPlayerInstance : public RX3_TextureSource {
 public:
  explicit VideoPlayerInstance(u32 key);

  const char* GetKindName() const override { return "VideoPlayer"; }
  void* GetInstance() const override { return const_cast<VideoPlayerInstance*>(this); }

  u32 GetKey() const { return m_Key; }
  videoplayer::Player& GetPlayer() { return m_Player; }
  // (Re)starts: makes the decoder and file source on first use, empties the player's
  // queue and queues the video. Nothing decodes here: the video finishes at once.
  void Start();
  bool IsStarted() const { return m_Started; }
  bool IsPlaying() const { return m_Player.IsPlaying(); }
  bool HasFinished() const { return m_Player.IsFinished(); }
  void Stop() { m_Player.Stop(); }
  // Queues an extract of a video file (the four values passed through); its handle or -1.
  s32 Queue(u32 key, s32 a, s32 b, s32 c, s32 d);

 private:
  u32 m_Key;
  bool m_Started = false;
  videoplayer::Player m_Player;
};

// What the world gives the video module for its update.
struct VideoWorldHooks {
  void (*lockWorld)() = nullptr;
  void (*unlockWorld)() = nullptr;
  void (*buildViews)(u32 target) = nullptr;
};

class VideoModule : public com::Interface {
 public:
  static constexpr u32 kVersion = 1;
  static constexpr u32 kMaxInstances = 64;
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);

  // Record of a key the resource loader asks for; kind 1 is not queued for adoption.
  struct KeyRecord {
    u32 key;
    u32 kind;
  };

  VideoModule();
  ~VideoModule() override;
  u32 GetInterfaceVersion() const override { return kVersion; }
  com::ClassRecord* GetClassRecord() const override;

  // The module, or null when none exists.
  static VideoModule* Get();

  // Resource-loader callback: a new instance for the key, queued for adoption unless the
  // record's kind is 1; null when the module does not exist or memory runs out.
  static VideoPlayerInstance* LoadVideo(const KeyRecord& record);
  // Queues an instance for release at the next update.
  void QueueRelease(VideoPlayerInstance* instance);
  // Starts the adopted (or queued) instance registered under the key; false when none.
  bool Play(u32 key, u32 reserved);
  // Under the world lock: adopts and releases queued instances, builds the views and
  // runs the renderer's frame.
  void Update();
  // The per-frame step: adopts and releases queued instances.
  void Frame();
  // Shutdown: stops and frees every instance.
  void Stop();
  // Whether instance n exists and plays. Any thread (the renderer asks on its thread).
  bool IsPlayerActive(u32 n);

  void SetWorldHooks(const VideoWorldHooks& hooks) { m_Hooks = hooks; }
  u32 GetInstanceCount() const { return m_InstanceCount; }
  VideoPlayerInstance* GetInstance(u32 index) const { return index < m_InstanceCount ? m_Instances[index] : nullptr; }

 private:
  void Adopt(VideoPlayerInstance* instance);
  void ProcessQueues();

  std::mutex m_Mutex;  // guards the two queues
  std::mutex m_InstanceLock;  // guards the instance list
  VideoPlayerInstance* m_Adopt[kMaxInstances];
  u32 m_AdoptCount = 0;
  VideoPlayerInstance* m_Release[kMaxInstances];
  u32 m_ReleaseCount = 0;
  VideoPlayerInstance* m_Instances[kMaxInstances];
  u32 m_InstanceCount = 0;
  VideoWorldHooks m_Hooks;
};
