// A video player: a queue of extracts (pieces of video files, by key) played in order,
// a pause counter, a sound offset and the timeline of the video being played. Without
// a decoder there is no timeline: the player reports finished. Main thread only.
#pragma once

#include "keel/core/types.h"

namespace videoplayer {

// Frame count, frame rate (frames per second) and duration (seconds) of one video,
// with the clamping and conversion rules the scripts use.
struct Timeline {
  s32 frameCount = 0;
  f32 frameRate = 0.0f;
  f32 duration = 0.0f;

  // The frame clamped to 0 .. frame count - 1.
  s32 CheckFrame(s32 frame) const;
  // The time clamped to 0 .. duration.
  f32 CheckTime(f32 time) const;
  // 0 without a frame rate; else floor(rate x clamped time), clamped to the frames.
  s32 ConvertTimeToFrame(f32 time) const;
  // 0 without a frame rate; else (clamped frame + 0.5) / rate. Logs a time that does not
  // convert back to the frame.
  f32 ConvertFrameToTime(s32 frame) const;
  // x >= 0 is a time (converted); a negative x is a frame number (its integer part, unclamped).
  s32 ConvertToFrame(f32 x) const;
  // x >= 0 is a time (kept); a negative x is a frame number (converted).
  f32 ConvertToTime(f32 x) const;
};

// What the player tells the decoder.
class Decoder {
 public:
  virtual ~Decoder() = default;
  virtual void SetPaused(bool paused) = 0;
};

class Player {
 public:
  static constexpr s32 kDefaultQueueCapacity = 8;
  static constexpr u32 kNameSize = 32;

  Player();

  void SetDecoder(Decoder* decoder) { m_Decoder = decoder; }
  // The timeline of the video being played; null for none.
  void SetTimeline(const Timeline* timeline);
  const Timeline* GetTimeline() const { return m_HasTimeline ? &m_Timeline : nullptr; }

  void Play();
  void Stop();
  // true adds one pause request, false removes one (never below 0); the decoder is told
  // whether any request remains.
  void Pause(bool pause);
  bool IsPlaying() const { return m_Playing && !IsPaused(); }
  bool IsPaused() const { return m_PauseCount > 0; }
  s32 GetPauseCount() const { return m_PauseCount; }
  // True without a timeline, or when every queued extract has finished.
  bool IsFinished() const;
  // Drops the finished extracts at the front, logging each; true when nothing remains.
  bool Finish();
  // time, or a frame as a negative number; false without a timeline.
  bool Seek(f32 x);

  // Queues an extract of the video with that key (the four values are kept); its
  // handle, or -1 when the queue is full.
  s32 QueueExtract(u32 key, s32 a, s32 b, s32 c, s32 d);
  // Marks an extract finished (by the decoder), with or without an error.
  bool MarkExtractFinished(s32 handle, bool error);
  // Stops and empties the queue.
  void ClearQueue();
  // Drops the finished extracts.
  void FlushQueue();
  // Empties the queue and sets its capacity; 0 or less logs and uses 8. Capacities are
  // capped at kMaxQueueCapacity.
  static constexpr s32 kMaxQueueCapacity = 64;
  bool SetQueueCapacity(s32 capacity);
  s32 GetQueueCapacity() const { return m_Capacity; }

  s32 GetExtractCount() const { return m_Count; }
  s32 GetFinishedExtractCount() const;
  s32 GetRemainingExtractCount() const { return m_Count - GetFinishedExtractCount(); }
  // -1 when there is none.
  s32 GetExtractHandle(s32 position) const;
  s32 GetCurrentExtractHandle() const;
  s32 GetExtractPosition(s32 handle) const;

  void SetSoundOffset(f32 seconds) { m_SoundOffset = seconds; }
  f32 GetSoundOffset() const { return m_SoundOffset; }
  s32 GetCurrentFrame() const { return m_CurrentFrame; }
  f32 GetCurrentTime() const { return m_CurrentTime; }

 private:
  struct Extract {
    s32 handle;
    u32 key;
    s32 values[4];
    bool finished;
    bool error;
  };
  void RemoveAt(s32 position);

  Decoder* m_Decoder = nullptr;
  Timeline m_Timeline;
  bool m_HasTimeline = false;
  bool m_Playing = false;
  s32 m_PauseCount = 0;
  Extract m_Queue[kMaxQueueCapacity];
  s32 m_Count = 0;
  s32 m_Capacity = kDefaultQueueCapacity;
  s32 m_NextHandle = 0;
  f32 m_SoundOffset = 0.0f;
  s32 m_CurrentFrame = 0;
  f32 m_CurrentTime = 0.0f;
};

}  // namespace videoplayer
