// The start-up logos: a worker thread "BootSequence" walks a fixed table of steps, each a
// full-screen video or a still image faded in and out through the renderer's screen
// overlays, while the main thread starts the engine and loads the first world. The boot
// environment owns it ("bootEnvironment::Interface").
//
// Threads: the constructor and destructor run on the main thread; Run on the boot thread,
// which draws only under the renderer lock. The step index and the shown flag are single
// aligned words written by the boot thread and read without a lock by the main thread
// (IsFinished, IsImageShown).
#pragma once

#include <atomic>

#include "engine/base/thread/thread.h"

class RX3_Texture;
namespace vip {
class VideoPlayerInstance;
}  // namespace vip

namespace bootEnvironment {

// Step kinds; any other kind draws nothing and ends after its duration.
enum BootStepKind : u32 { kStepNothing = 0, kStepVideo = 1, kStepImage = 2, kStepEnd = 4 };

// One step of the boot table. The video and texture words hold 32-bit references of what
// the loaders made for the key, 0 when the key did not load.
struct BootStep {
  u32 kind;
  u32 key;         // file key of the video or image
  u32 video;       // VideoPlayerInstance
  u32 texture;     // RX3_Texture
  f32 duration;    // seconds; negative: until the video has finished
};
static_assert(sizeof(BootStep) == 20, "the preloader writes 32-bit words into the step");

// The boot table: nothing, two videos, one image of 5 seconds, the end.
constexpr u32 kBootStepCount = 5;
extern const BootStep kBootTable[kBootStepCount];

// What the sequence reads the time from, sleeps with and asks whether the program closes.
// Null members take the defaults: the engine timer (TimerElapsedSeconds), a sleep that a
// stop request cuts short, and AppIsQuitting. Tests script them so nothing waits.
struct BootTiming {
  f32 (*now)() = nullptr;
  void (*sleep)(u32 milliseconds) = nullptr;
  bool (*closeRequested)() = nullptr;
};
// Main thread, while no sequence runs.
void SetBootTiming(const BootTiming& timing);

// What the process's first video step that had a video played: its key, the frames its
// player showed and whether it had finished (rather than being cut short by a close). Kept
// after the sequence is gone; read once the sequence has finished.
struct BootVideoReport {
  u32 key = 0;
  s32 framesShown = 0;
  bool finished = false;
};
BootVideoReport GetBootVideoReport();

class BootSequence : public thr::WorkerThreadBase {
 public:
  static constexpr const char* kThreadName = "BootSequence";
  static constexpr u32 kIdealProcessor = 0;
  static constexpr u32 kPriorityKind = 3;  // normal
  static constexpr u32 kStackSize = 0x4000;
  static constexpr s32 kAlphaStep = 15;  // per drawn frame
  static constexpr u32 kFrameSleep = 33;  // milliseconds
  static constexpr u32 kIdleSleep = 1000;
  static constexpr u32 kOverlayLayer = 1;

  // Requests every step's key from the published preloader ("loa::Interface") and flushes
  // once, registers the image textures in the renderer's texture table and requests the
  // missing device textures from index 0, then starts the thread (unless startThread is
  // false: tests drive Pass themselves). The table (at most kBootStepCount steps, ending
  // with an end step) is copied; null: kBootTable.
  explicit BootSequence(bool startThread = true, const BootStep* table = nullptr, u32 count = kBootStepCount);
  // Sleeps one frame, releases every step's texture under the renderer lock, then stops and
  // joins the thread. Main thread.
  ~BootSequence() override;

  // The thread body: passes until the end step or a close request, then sets the shown flag.
  u32 Run() override;
  // One pass of the thread body; false when the loop ends (a close was requested).
  bool Pass();
  // Whether the current step is over; a finished (or closing) video is stopped and queued
  // for release.
  bool IsStepDone();

  // The image rectangle for a screen of that size (the options, as unsigned numbers).
  static void ImageRectangle(u32 screenWidth, u32 screenHeight, f32* width, f32* height);

  bool IsFinished() const { return CurrentStep().kind == kStepEnd; }
  bool IsImageShown() const { return m_Shown.load(std::memory_order_acquire) != 0; }
  u32 GetStepIndex() const { return m_Index.load(std::memory_order_acquire); }
  s32 GetAlpha() const { return m_Alpha; }
  s32 GetAlphaStep() const { return m_AlphaStep; }
  const BootStep& GetStep(u32 index) const { return m_Steps[index]; }

 private:
  const BootStep& CurrentStep() const { return m_Steps[GetStepIndex()]; }
  bool CloseRequested() const;
  void Sleep(u32 milliseconds);
  f32 Now() const;
  void Advance();
  void DrawFrame(BootStep& step);
  void ReleaseTexture(BootStep& step);

  BootStep m_Steps[kBootStepCount];
  u32 m_Count;
  std::atomic<u32> m_Index{0};
  f32 m_StepStart = 0.0f;  // engine time the current step began
  s32 m_Alpha = 0;          // 0-255
  s32 m_AlphaStep = 0;
  std::atomic<u8> m_Shown{0};
};

}  // namespace bootEnvironment
