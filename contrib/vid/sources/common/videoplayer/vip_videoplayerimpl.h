// The engine's side of the video-player library: the video instances that the video
// module keeps, each a player with a decoder over the video SDK, a buffered file over the
// big file's stream of its key, the renderer's player video renderer as frame sink and
// two clocks (the engine's frame time, or a sound instance's play position). The SDK reads
// the stream itself through BinkStreamIO, on its own threads.
#pragma once

#include <cstddef>

#include "contrib/vid/sources/videoplayer/videoplayer_file_buffered.h"
#include "contrib/vid/sources/videoplayer/videoplayer_player.h"
#include "keel/core/types.h"
#include "platform/video/bink.h"

class DataStream;
class RX3_PlayerVideoRenderer;
class RX3_Texture;

namespace vip {

class VideoController;

// The SDK decode thread of instances not attached to a screen slot, and of attached ones.
constexpr s32 kDetachedDecodeThread = 2;
constexpr s32 kAttachedDecodeThread = 0;

// The frame clocks gain the engine frame time times this at each update (1 by default).
// Runs without a display to show them speed their videos up with it. Main thread, while no
// video plays.
void SetFrameTimeScale(f32 scale);
f32 GetFrameTimeScale();

// Installs the library's host hooks once: blocks from the engine allocator (aligned to at
// least 16 bytes), messages discarded.
void InstallVideoPlayerHooks();

// A clock on the engine's frame time: only SetTime moves it (the instance adds the frame
// time at each update).
class Clock_FrameTime : public videoplayer::Clock {
 public:
  void Sync(bool running, s32 pauseCount, double time) override;
  void Run() override { m_Running = 1; }
  void Reset() override;
  void Pause(bool on) override;
  void SetPauseCount(s32 count) override;
  void SetTime(double seconds) override;
  double GetTime() override { return m_Time; }
  bool IsRunning() override { return m_Running != 0; }
  bool IsPaused() override { return m_PauseCount > 0; }
  s32 GetPauseCount() const { return m_PauseCount; }

 private:
  u8 m_Running = 0;
  s32 m_PauseCount = 0;
  f32 m_Time = 0.0f;
};

// A clock on a sound instance's play position (the sound engine's): while it runs and is
// not paused every read takes the position; paused, it keeps its time.
class Clock_SoundInstance : public videoplayer::Clock {
 public:
  void SetSoundInstance(u32 handle) { m_Instance = handle; }
  u32 GetSoundInstance() const { return m_Instance; }
  void Sync(bool running, s32 pauseCount, double time) override;
  void Run() override;
  void Reset() override;
  void Pause(bool on) override;
  void SetPauseCount(s32 count) override;
  void SetTime(double seconds) override;
  double GetTime() override;
  bool IsRunning() override { return m_Running != 0; }
  bool IsPaused() override { return m_PauseCount > 0; }
  s32 GetPauseCount() const { return m_PauseCount; }

 private:
  double SoundPosition() const;

  u32 m_Instance = 0;
  u8 m_Running = 0;
  s32 m_PauseCount = 0;
  double m_Time = 0.0;
};

// The SDK's reader over an engine stream: its open fills the I/O record with the reads
// below; the state (a reader over the stream and, from the first frame read, an error
// handler of the reading thread that answers file errors at once) lives in the record.
namespace BinkStreamIO {
s32 Open(pvideo::BINKIO* io, const char* handle, u32 flags);
u32 ReadHeader(pvideo::BINKIO* io, s64 offset, void* destination, u32 size);
u32 ReadFrame(pvideo::BINKIO* io, u32 frame, s64 offset, void* destination, u32 size);
void Close(pvideo::BINKIO* io);
// The stream the record reads (null once closed).
DataStream* GetStream(pvideo::BINKIO* io);
}  // namespace BinkStreamIO

// A video file of the big file, opened by key. Its stream stays open until the key
// changes or the file goes; the decoder gets the stream as its handle and reads it through
// BinkStreamIO.
class File_BigFile : public videoplayer::File_Buffered {
 public:
  static constexpr u32 kBufferAlignment = 64;
  static constexpr u32 kBufferSize = 0x10000;

  // Through the library's allocator hook; null when it gives no memory.
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;
  // A file whose release function deletes it; streamingPack opens keys with flag 0.
  static File_BigFile* Create(bool streamingPack);

  explicit File_BigFile(bool streamingPack);
  ~File_BigFile() override;
  File_BigFile(const File_BigFile&) = delete;
  File_BigFile& operator=(const File_BigFile&) = delete;

  u32 GetKey() const { return m_Key; }
  // A new key hands the open stream of the old one back first, then opens the new one.
  void ChangeKey(u32 key);
  DataStream* GetStream() const { return m_Stream; }
  bool IsStreamingPack() const { return m_StreamingPack != 0; }

  bool RawOpen(u64* size) override;
  void RawClose() override {}
  bool RawSeek(u64 position) override;
  bool RawRead(void* buffer, u32 count, s32* bytesRead) override;
  bool CreateBuffer(videoplayer::BufferDescription* description) override;
  void FreeBuffer(videoplayer::BufferDescription* description) override;
  void* GetHandle() override { return m_Stream; }
  void GetBinkIO(videoplayer::BinkIODescriptor* descriptor) override;
  const char* GetName() override { return m_Name ? m_Name : ""; }

 private:
  static void ReleaseBigFile(videoplayer::Releasable* object);
  void ReleaseStream();

  u32 m_Key = 0;
  DataStream* m_Stream = nullptr;
  char* m_Name = nullptr;
  u8 m_StreamingPack = 0;
};

// The video player's frame sink over the renderer's player video renderer, which also
// draws the shown frame to the screen or into a texture.
class VideoFrameSink : public videoplayer::Renderer {
 public:
  // Null when the player video renderer cannot be made (no device or no techniques).
  static VideoFrameSink* Create();
  explicit VideoFrameSink(RX3_PlayerVideoRenderer* target) : m_Target(target) {}
  ~VideoFrameSink() override;
  VideoFrameSink(const VideoFrameSink&) = delete;
  VideoFrameSink& operator=(const VideoFrameSink&) = delete;

  bool Configure(u32 width, u32 height, s32 layout, s32 reserved) override;
  bool AllocatePlane(void** buffer, u32* pitch, s32 index, s32 plane, u32 width, u32 height) override;
  void Reset() override;
  void ShowFrame(s32 index) override;
  // Busy until the renderer has drawn the frame it was given.
  bool IsBusy() override;

  RX3_PlayerVideoRenderer* GetTarget() const { return m_Target; }
  // The renderer's screen draw for a draw context (a view record).
  void DrawToScreen(const void* drawContext);
  void DrawToTexture(RX3_Texture* target);

 private:
  RX3_PlayerVideoRenderer* m_Target;
};

// One video: a player over its key's file, driven by its owner (a video texture, the boot
// sequence, a track key) and updated once per frame through its texture or screen draw.
class VideoPlayerInstance {
 public:
  enum Flags : u32 {
    kPlayRequested = 0x001,
    kStopRequested = 0x002,
    kSeekRequested = 0x004,
    kQuickSeek = 0x008,
    kAttached = 0x010,
    kAttachedAtPlay = 0x020,
    kUpdated = 0x080,
    kStreamingPack = 0x100,
    kDriven = 0x200,  // drawn by no renderer: the module's tick takes its frame step
  };
  // Creation mode 2: the file comes from the streaming pack.
  static constexpr u32 kModeStreaming = 2;

  explicit VideoPlayerInstance(u32 mode = 0);
  virtual ~VideoPlayerInstance();
  VideoPlayerInstance(const VideoPlayerInstance&) = delete;
  VideoPlayerInstance& operator=(const VideoPlayerInstance&) = delete;

  virtual void Play();
  virtual void Stop() { m_Flags |= kStopRequested; }
  virtual void Pause(bool on);
  virtual bool IsPlaying() const;
  virtual bool IsPaused() const;
  virtual bool IsFinished() const;
  virtual void Finish();
  virtual void SetSoundInstance(u32 handle);
  // Queues the key's video from start for length (video seconds, 0: all of it) on the
  // clock's timeline from timelineStart for timelineLength (0: the video's duration); a
  // new key reopens the file. The extract's handle, or -1.
  virtual s32 QueueExtract(const u32* key, f32 start, f32 length, f32 timelineStart, f32 timelineLength);
  virtual void Seek(f32 seconds, bool quick);
  virtual f64 GetFrameRate() const;
  virtual s32 GetFrameNb() const;
  virtual s32 GetCurrentFrame() const;
  virtual bool IsStopRequested() const { return (m_Flags & kStopRequested) != 0; }

  // Called by every owner before use: detaches, makes the decoder and the file on first
  // use, stops and empties the player, then queues and opens the whole key at 1:1 from
  // clock time 0 (nothing for key 0).
  void Start();
  // The requests of the frame, the player's step and the frame clock.
  void Update();
  // Stops the player at once and drops the requests still waiting.
  void StopNow();
  bool IsOpen() const;
  void SetAttached(bool on);
  bool IsAttached() const { return (m_Flags & kAttached) != 0; }
  // Attached instances only: the frame's update (once) and the screen draw.
  void RenderToScreen(const void* drawContext);
  // Into a texture when not attached, or with a null target when attached.
  void RenderToTarget(RX3_Texture* target);

  u32 GetKey() const { return m_Key; }
  void SetKey(u32 key) { m_Key = key; }
  u32 GetFlags() const { return m_Flags; }
  void SetDriven(bool on) { m_Flags = on ? (m_Flags | kDriven) : (m_Flags & ~kDriven); }
  void ClearUpdated() { m_Flags &= ~kUpdated; }
  // Whether Start ran (its file exists).
  bool IsStarted() const { return m_File != nullptr; }
  // Null once the decoder could not be made.
  videoplayer::Player* GetPlayer() const { return m_Player; }
  videoplayer::Decoder* GetDecoder() const { return m_Decoder; }
  File_BigFile* GetFile() const { return m_File; }
  VideoFrameSink* GetRenderer() const { return m_Renderer; }
  RX3_PlayerVideoRenderer* GetVideoRenderer() const;
  Clock_FrameTime& GetFrameClock() { return m_FrameClock; }
  Clock_SoundInstance& GetSoundClock() { return m_SoundClock; }
  f32 GetSeekTarget() const { return m_SeekTarget; }
  // While a controller is attached (borrowed, not owned) the player's clock takes the
  // controller's time at each update instead of gaining the frame time; null detaches.
  void SetController(VideoController* controller) { m_Controller = controller; }
  VideoController* GetController() const { return m_Controller; }

 private:
  videoplayer::Player* m_Player = nullptr;
  videoplayer::Decoder* m_Decoder = nullptr;
  File_BigFile* m_File = nullptr;
  VideoFrameSink* m_Renderer = nullptr;
  Clock_FrameTime m_FrameClock;
  Clock_SoundInstance m_SoundClock;
  u32 m_SoundInstance = 0;
  u32 m_Key;
  f32 m_SeekTarget = 0.0f;
  u32 m_Flags = 0;
  VideoController* m_Controller = nullptr;
};

}  // namespace vip

using vip::VideoPlayerInstance;
