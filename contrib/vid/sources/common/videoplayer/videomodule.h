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
#include "contrib/vid/sources/videoplayer/videoplayer_player.h"
#include "engine/base/com/interface.h"

namespace com {
struct ClassRecord;
}
namespace loa {
struct RequestSlot;
}

// The file an instance's videos are read from, named by the video's key ("0x%08X").
class VideoKeyFile : public videoplayer::File {
 public:
  void SetKey(u32 key);
  u32 GetKey() const { return m_Key; }
  bool Open() override { return false; }
  void Close() override {}
  u64 GetSize() override { return 0; }
  u64 GetPosition() override { return 0; }
  bool Read(void*, u32, u32* bytesRead) override;
  bool Seek(u64) override { return false; }
  bool IsOpen() override { return false; }
  bool HasError() override { return false; }
  const char* GetName() override { return m_Name; }

 private:
  u32 m_Key = 0;
  char m_Name[16] = {};
};

// Stands in for the video decoder until it exists: it cannot open a video, so every
// extract an instance queues is reported and passed over.
class VideoPendingDecoder : public videoplayer::Decoder {
 public:
  bool Open(videoplayer::Clock*) override { return false; }
  void Close() override {}
  bool Goto(s32, bool) override { return false; }
  bool DecodeTo(s32) override { return false; }
  bool SetupFrameBuffers(videoplayer::Renderer*) override { return false; }
  bool HasNewFrame() override { return false; }
  bool AcknowledgeFrame(videoplayer::Renderer*) override { return false; }
};

// What draws an instance's frames: the player video renderer of the renderer's video
// code. An instance without one draws nothing.
class VideoInstanceRenderer {
 public:
  virtual ~VideoInstanceRenderer() = default;
  virtual void DrawToTexture(RX3_Texture* texture) = 0;
  virtual void DrawToScreen(const void* viewRecord) = 0;
  // Whether it draws the video over the whole screen.
  virtual bool IsFullScreen() const = 0;
};

// Installs the video-player library's host hooks once: blocks come from the engine
// allocator (at least 16-byte aligned), messages are discarded.
void InstallVideoPlayerHooks();

// The dynamic source of a video texture: a player and the video it plays.
class VideoPlayerInstance : public RX3_TextureSource {
 public:
  explicit VideoPlayerInstance(u32 key);

  const char* GetKindName() const override { return "VideoPlayer"; }
  void* GetInstance() const override { return const_cast<VideoPlayerInstance*>(this); }

  u32 GetKey() const { return m_Key; }
  videoplayer::Player& GetPlayer() { return m_Player; }
  // (Re)starts: stops the player, empties its queue and queues the whole video at 1:1
  // speed, then plays. Nothing decodes yet: the video finishes at once.
  void Start();
  bool IsStarted() const { return m_Started; }
  bool IsPlaying() const { return m_Player.IsPlaying(); }
  bool HasFinished() const { return m_Player.IsFinished(); }
  void Stop() override { m_Player.Stop(); }
  // Draws the current frame into the texture through the renderer; nothing without one.
  void DrawToTexture(RX3_Texture* texture);
  // The renderer of the instance's frames (not owned), or null.
  void SetRenderer(VideoInstanceRenderer* renderer) { m_Renderer = renderer; }
  VideoInstanceRenderer* GetRenderer() const { return m_Renderer; }
  // Queues an extract of the video file with that key: start, length, timeline start and
  // timeline length (seconds, or negated frame numbers); its handle or -1.
  s32 Queue(u32 key, s32 start, s32 length, s32 timelineStart, s32 timelineLength);

 private:
  u32 m_Key;
  bool m_Started = false;
  VideoInstanceRenderer* m_Renderer = nullptr;
  VideoKeyFile m_File;
  VideoPendingDecoder m_Decoder;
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
  // The same for the resource loader: an instance for the slot's key, which the loader
  // stores into the requester's destination.
  static void* LoadVideoReference(loa::RequestSlot* slot);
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
  // Stops an instance's player under the instance lock: the render thread reads the players' state.
  void StopPlayer(VideoPlayerInstance* instance);
  // Whether instance n exists and plays. Any thread (the renderer asks on its thread).
  bool IsPlayerActive(u32 n);
  // Whether instance 0 or 1 exists and plays over the whole screen.
  bool IsInstanceFullScreen(u32 n);
  // Instance n's renderer draws it into the view; nothing without instance or renderer.
  void DrawInstance(u32 n, const void* viewRecord);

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
