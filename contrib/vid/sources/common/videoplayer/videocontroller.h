// The controller a video instance can follow instead of its clock: something outside the
// video module (an event track) owns the time, and the instance's timeline reads it. The
// operations keep their fixed order.
#pragma once

#include "keel/core/types.h"

namespace vip {

class VideoController {
 public:
  VideoController() = default;
  VideoController(const VideoController&) = delete;
  VideoController& operator=(const VideoController&) = delete;

  // Clears the state, then stores the frame and the time; plays when asked.
  virtual void Start(bool play, s32 frame, double time) = 0;
  virtual void Play(bool play) = 0;
  // Frame and time back to 0.
  virtual void Reset() = 0;
  // One frame forwards or backwards.
  virtual void Step(bool forward) = 0;
  virtual void SetFrame(s32 frame) = 0;
  virtual void SetTime(double seconds) = 0;
  virtual double GetTime() const = 0;
  virtual bool IsPlaying() const = 0;
  // Whether a frame past the first has been reached.
  virtual bool HasFrame() const = 0;
  virtual ~VideoController() = default;
};

}  // namespace vip
