// The four collaborators of the video player: the clock that paces it, the renderer that
// owns the frame buffers, the file a video is read from and the decoder that turns it
// into frames. The player only calls them; their implementations live with their owners.
#pragma once

#include "contrib/vid/sources/videoplayer/videoplayer_host.h"
#include "keel/core/types.h"

namespace videoplayer {

struct Extract;

// A timeline in seconds that runs, pauses (nested) and can be set.
class Clock {
 public:
  // Resets, then takes over the pause count and time; runs when asked to.
  virtual void Sync(bool running, s32 pauseCount, double time) = 0;
  virtual void Run() = 0;
  virtual void Reset() = 0;
  // on: pause count + 1; off: pause count - 1, never below 0.
  virtual void Pause(bool on) = 0;
  virtual void SetPauseCount(s32 count) = 0;
  virtual void SetTime(double seconds) = 0;
  virtual double GetTime() = 0;
  virtual bool IsRunning() = 0;
  virtual bool IsPaused() = 0;
  virtual ~Clock() = default;
};

// The frame sink: owns the frame buffers the decoder writes into and shows one of them.
class Renderer {
 public:
  virtual ~Renderer() = default;
  // Prepares frame buffers of that size for the frame layout code; false when it cannot.
  virtual bool Configure(u32 width, u32 height, s32 layout, s32 reserved) = 0;
  // Allocates one plane (0 Y, 1 Cb, 2 Cr, 3 A) of frame buffer `index`; answers its memory and pitch.
  virtual bool AllocatePlane(void** buffer, u32* pitch, s32 index, s32 plane, u32 width, u32 height) = 0;
  // Drops every frame buffer.
  virtual void Reset() = 0;
  // Shows the frame in that buffer from now on; busy until it has consumed it.
  virtual void ShowFrame(s32 index) = 0;
  virtual bool IsBusy() = 0;
};

// How a decoder reaches a file's bytes: {reserved, kind, I/O open function}. Kinds: 1 the
// handle is a file handle, 2 reads go through the I/O open function, 3 the handle is the
// file in memory, anything else the handle is a file name.
struct BinkIODescriptor {
  u32 reserved = 0;
  s32 kind = 1;
  void* ioOpen = nullptr;
};

// A video file. The release function (first field) frees an owned file.
class File : public Releasable {
 public:
  virtual bool Open() = 0;
  virtual void Close() = 0;
  virtual u64 GetSize() = 0;
  virtual u64 GetPosition() = 0;
  virtual bool Read(void* buffer, u32 count, u32* bytesRead) = 0;
  virtual bool Seek(u64 position) = 0;
  virtual bool IsOpen() = 0;
  virtual bool HasError() = 0;
  // The name used in messages.
  virtual const char* GetName() = 0;
  // What the decoder opens; null here.
  virtual void* GetHandle() { return nullptr; }
  // May change the descriptor the decoder preset to {0, 1, null}; left as it is here.
  virtual void GetBinkIO(BinkIODescriptor* descriptor) { (void)descriptor; }
  virtual ~File() = default;
};

// Decodes the video of the extract it serves (m_Extract, set by the player before opening
// and cleared when closing). Frame numbers are 0-based. The release function frees an
// owned decoder.
class Decoder : public Releasable {
 public:
  virtual ~Decoder() = default;
  virtual void* GetHandle() { return nullptr; }
  virtual void SetThread(s32 thread) { (void)thread; }
  // The frame buffer that holds the current frame.
  virtual s32 GetFrameBufferIndex() { return 0; }
  // -1 when none.
  virtual s32 GetCurrentFrame() { return -1; }
  // Opens the extract's file, fills its video description and resolves its times.
  virtual bool Open(Clock* clock) = 0;
  virtual void Close() = 0;
  virtual void SetPause(bool on) { (void)on; }
  // Jumps to the frame; quick allows the nearest key frame.
  virtual bool Goto(s32 frame, bool quick) = 0;
  // Decodes forward towards the frame; true also while a frame is still being decoded.
  virtual bool DecodeTo(s32 frame) = 0;
  // Makes the decoder write into the renderer's frame buffers.
  virtual bool SetupFrameBuffers(Renderer* renderer) = 0;
  virtual bool HasNewFrame() = 0;
  // Makes the newest decoded frame the current one.
  virtual bool AcknowledgeFrame(Renderer* renderer) = 0;
  virtual void CopyToBuffer(void* destination, u32 pitch, u32 height) {
    (void)destination;
    (void)pitch;
    (void)height;
  }

  Extract* m_Extract = nullptr;
};

}  // namespace videoplayer
