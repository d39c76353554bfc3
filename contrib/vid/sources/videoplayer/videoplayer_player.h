// The video player: a ring queue of extracts (segments of video files, each mapped onto a
// stretch of a clock's timeline). Every frame Update reads the clock (or, without one,
// advances one frame), works out the video time and frame due, has the extract's decoder
// decode forward or jump there, hands the frame to the renderer and, when the extract's
// timeline is used up, applies its end action: next extract, stop, hold or loop.
// Times are video seconds; a negative time is a negated frame number. One thread only.
#pragma once

#include <cstddef>

#include "contrib/vid/sources/videoplayer/videoplayer_host.h"
#include "contrib/vid/sources/videoplayer/videoplayer_interfaces.h"
#include "keel/core/types.h"

namespace videoplayer {

// What a decoder reports when it opens a file.
struct VideoInfo {
  u32 width = 0;
  u32 height = 0;
  s32 frameCount = 0;
  double frameRate = 0.0;  // frames per second
  double soundFrequency = 0.0;
  s32 soundChannelCount = 0;
};

enum ExtractEndAction : s32 {
  kEndNext = 0,  // go on to the next extract
  kEndStop = 1,  // stop the player
  kEndHold = 2,  // pause on the last frame
  kEndLoop = 3,  // loop this extract
};

// What a caller queues; copied whole into a queue slot.
struct ExtractRequest {
  Decoder* decoder = nullptr;
  File* file = nullptr;
  u32 reserved = 0;
  double start = 0.0;           // in the video; seconds, or a negated frame number
  double length = 0.0;          // seconds or negated frame count; 0: the whole video
  double timelineStart = 0.0;   // clock time of the first frame; negative: the clock's time at opening
  double timelineLength = 0.0;  // clock seconds or negated frame count; 0: the video duration
  u8 ownsDecoder = 0;           // released when the extract leaves the queue
  u8 ownsFile = 0;
  u8 pauseAtStart = 0;          // the player pauses itself when this extract starts
  s32 endAction = kEndNext;     // ExtractEndAction
};

// One queue slot: the request and what opening it resolved.
struct Extract {
  ExtractRequest request;
  VideoInfo info;
  u8 open = 0;
  u8 tried = 0;  // an open was attempted
  u8 openedOnce = 0;
  u8 finished = 0;  // its end was reported
  u8 failed = 0;
  double duration = 0.0;  // frame count / frame rate; 0 without a positive rate
  double start = 0.0;
  double length = 0.0;
  double timelineStart = 0.0;
  double timelineLength = 0.0;
  s32 startFrame = 0;
  s32 frameCount = 0;

  // Clears the resolved part and every flag.
  void ResetState();
  // Clears the whole slot.
  void Reset();
  // Takes over the opened file's description and resolves the requested times; a negative
  // timeline start takes the clock's time (0 without a clock). Logs the description.
  void Resolve(const VideoInfo& videoInfo, Clock* clock);

  // Conversions over the video's frame rate, frame count and duration.
  double CheckTime(double time) const;    // clamped to 0 .. duration
  s32 CheckFrame(s32 frame) const;        // clamped to 0 .. frame count - 1
  s32 ConvertTimeToFrame(double time) const;
  // (frame + 0.5) / rate; reports a time that does not convert back to the frame.
  double ConvertFrameToTime(s32 frame) const;
  // x >= 0 is a time; a negative x is a frame number (its integer part).
  s32 ConvertToFrame(double x) const;
  double ConvertToTime(double x) const;
  double ClockToVideoTime(double clockTime) const;
  double VideoTimeToClock(double videoTime) const;
  // Fraction of the timeline reached; without a timeline length +1 from its start, -1 before.
  double GetTimelineProgress(double clockTime) const;
};

class Player {
 public:
  static constexpr s32 kDefaultQueueCapacity = 8;
  static constexpr s32 kSeekThreshold = 16;

  // Through the allocator hook; null when it gives no memory.
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  Player() = default;
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // ---- queue
  // Empties the queue and makes n slots (n <= 0 reports and uses 8); false, with no
  // slots, when the allocator hook gives no memory.
  bool SetQueueCapacity(s32 capacity);
  // The extract's handle (its slot), or -1 when the queue is full or has no memory.
  s32 QueueExtract(const ExtractRequest& request);
  // Closes the current extract and releases every queued one.
  void ClearQueue();
  // Closes an open extract's decoder (the renderer is not touched), detaches every decoder
  // from its slot, releases every queued extract, then frees the slots. A caller that lent
  // decoders keeps them until this has run.
  void DestroyQueue();
  // Releases the finished extracts at the head.
  void FlushQueue();
  // -1 outside 0 .. count - 1.
  s32 GetExtractHandle(s32 position) const;
  // -1 for a handle that holds no queued extract.
  s32 GetExtractPosition(s32 handle) const;
  s32 GetQueueCapacity() const { return m_Capacity; }
  s32 GetExtractNb() const { return m_Count; }
  s32 GetFinishedExtractNb() const { return m_Count - m_Remaining; }
  s32 GetRemainingExtractNb() const { return m_Remaining; }
  s32 GetCurrentIndex() const { return m_CurrentIndex; }
  Extract* GetCurrentExtract() const { return m_Current; }
  Extract* GetExtract(s32 handle) const;

  // ---- playback
  void Play();
  // Closes and resets the current extract, stops and rewinds.
  void Stop();
  // Back to the head of the queue, every extract neither finished nor failed.
  void Rewind();
  // on: pause count + 1; off: - 1, never below 0. The clock follows.
  void Pause(bool on);
  // Ignored below 0.
  void SetPauseCount(s32 count);
  // Jumps to x (video seconds, or a negated frame number); the clock follows. False
  // without a current extract or when the decoder cannot jump (the extract is aborted).
  bool Seek(double x, bool quick);
  // Ends the current extract now; true when nothing more is to be played.
  bool Finish();
  // The frame step.
  void Update();
  // Opens the current extract when needed; its open flag afterwards.
  bool EnsureOpen();
  void SetClock(Clock* clock);
  Clock* GetClock() const { return m_Clock; }
  // Resets the previous renderer; the new one gets the frame buffers of an open extract.
  void SetRenderer(Renderer* renderer);
  Renderer* GetRenderer() const { return m_Renderer; }

  // ---- queries
  bool IsPlaying() const { return m_Playing != 0; }
  bool IsPaused() const { return m_PauseCount > 0; }
  s32 GetPauseCount() const { return m_PauseCount; }
  // False while more than one extract remains; else the current extract's finished flag
  // (true without one).
  bool IsFinished() const;
  bool IsCurrentOpen() const { return m_Current && m_Current->open; }
  double GetCurrentTime() const { return m_CurrentTime; }
  s32 GetCurrentFrame() const { return m_CurrentFrame; }
  double GetClockTime() const { return m_ClockTime; }
  s32 GetFramesShown() const { return m_FramesShown; }
  bool IsEndReached() const { return m_EndReached != 0; }
  void SetSoundOffset(float seconds) { m_SoundOffset = seconds; }
  float GetSoundOffset() const { return m_SoundOffset; }

 private:
  void UpdateCurrent();
  bool OpenCurrent(bool resume);
  bool StartCurrent();
  void PauseAtStart();
  bool SeekDecoder(bool quick);
  bool PresentFrame();
  // Marks the current extract failed and closes it; answers its earlier failed flag.
  bool Abort();
  void CloseExtract(Extract* extract);
  void CloseCurrent();
  void ResetCurrent();
  void EmptyQueue();

  Clock* m_Clock = nullptr;
  float m_SoundOffset = 0.0f;
  double m_ClockTime = 0.0;
  s32 m_BackwardSeekThreshold = kSeekThreshold;
  s32 m_ForwardSeekThreshold = kSeekThreshold;
  Extract* m_Slots = nullptr;
  s32 m_Capacity = 0;
  s32 m_Count = 0;
  s32 m_Remaining = 0;
  s32 m_Head = 0;
  s32 m_CurrentIndex = 0;
  u8 m_Playing = 0;
  s32 m_PauseCount = 0;
  Extract* m_Current = nullptr;
  u8 m_EndReached = 0;
  double m_PreviousTime = 0.0;
  double m_CurrentTime = 0.0;
  s32 m_PreviousFrame = 0;
  s32 m_CurrentFrame = 0;
  s32 m_FramesShown = 0;
  u8 m_FrameShown = 0;
  Renderer* m_Renderer = nullptr;
};

}  // namespace videoplayer
