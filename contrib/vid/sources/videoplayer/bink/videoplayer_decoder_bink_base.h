// The decoder over the video SDK: it opens the extract's file with the SDK, decodes
// asynchronously on one of the SDK's decode threads straight into frame buffers that the
// renderer allocates (two, so that one is shown while the next is decoded), and never
// waits longer than 30 ms for a frame on the owner's thread. One owner thread.
#pragma once

#include <cstddef>

#include "contrib/vid/sources/videoplayer/videoplayer_interfaces.h"
#include "keel/core/types.h"
#include "platform/video/bink.h"

namespace videoplayer {

// The frame layouts handed to Renderer::Configure by this decoder.
enum FrameLayout : s32 {
  kFrameLayoutYCrCb = 5,
  kFrameLayoutYCrCbA = 6,
};

// A decoder whose release function destroys it and gives its memory back to the host.
class Decoder_Bink : public Decoder {
 public:
  Decoder_Bink() { m_Release = &ReleaseBink; }

 private:
  static void ReleaseBink(Releasable* object);
};

class Decoder_Bink_Base : public Decoder_Bink {
 public:
  // Through the allocator hook; null when it gives no memory.
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  Decoder_Bink_Base() = default;
  ~Decoder_Bink_Base() override;
  Decoder_Bink_Base(const Decoder_Bink_Base&) = delete;
  Decoder_Bink_Base& operator=(const Decoder_Bink_Base&) = delete;

  void* GetHandle() override { return m_Bink; }
  // Chooses the decode thread; the SDK's thread is started once per process.
  void SetThread(s32 thread) override;
  s32 GetFrameBufferIndex() override { return m_FrameBufferIndex; }
  s32 GetCurrentFrame() override { return m_CurrentFrame; }
  bool Open(Clock* clock) override;
  void Close() override;
  // Applied at the next decode step.
  void SetPause(bool on) override { m_PauseRequested = on ? 1 : 0; }
  bool Goto(s32 frame, bool quick) override;
  bool DecodeTo(s32 frame) override;
  bool SetupFrameBuffers(Renderer* renderer) override;
  bool HasNewFrame() override { return m_NewFrame != 0; }
  bool AcknowledgeFrame(Renderer* renderer) override;
  void CopyToBuffer(void* destination, u32 pitch, u32 height) override;

  s32 GetThread() const { return m_Thread; }
  s32 GetLastDecodedFrame() const { return m_LastDecodedFrame; }

 private:
  enum StepResult : s32 { kStepDone = 0, kStepError = 1, kStepBusy = 2 };
  s32 DecodeStep();
  bool SetDecoderAffinity(Renderer* renderer);
  void ResetFrameBuffers();

  s32 m_Thread = -1;  // -1: not chosen
  u8 m_PauseApplied = 0;
  u8 m_PauseRequested = 0;
  u8 m_NewFrame = 0;
  u8 m_Registered = 0;  // the SDK holds the description's planes
  pvideo::HBINK m_Bink = nullptr;
  pvideo::BINKFRAMEBUFFERS m_FrameBuffers = {};
  s32 m_LastDecodedFrame = -1;  // 0-based
  s32 m_CurrentFrame = -1;      // 0-based
  s32 m_FrameBufferIndex = 0;   // the buffer of the newest decoded frame
};

// A new Bink decoder (thread not chosen), or null when the allocator hook gives no memory.
Decoder* CreateBinkDecoder();
// The SDK's memory hooks: aligned to 32 bytes through the allocator hook.
void* Bink_Allocate(u32 size);
void Bink_Free(void* block);

}  // namespace videoplayer
