// Recording fakes of the player's collaborators and host hooks: a decoder that "decodes"
// by moving a frame counter (with scriptable failures and busy answers), a named file, a
// clock whose time the test sets, a renderer that records what it is asked, a logger that
// keeps every message and an allocator that counts its blocks and can refuse.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "contrib/vid/sources/videoplayer/videoplayer_player.h"

namespace vptest {

using namespace videoplayer;

struct Message {
  s32 level;
  std::string text;
};

// Formats each message when it arrives, since the va_list is no longer usable after the call.
class RecordingLogger : public LoggerHook {
 public:
  void Log(s32 level, const char* format, va_list args) override {
    // Text beyond 511 characters is cut off but still terminated, so a longer expected text would
    // not match.
    char text[512];
    std::vsnprintf(text, sizeof(text), format, args);
    messages.push_back({level, text});
  }
  // How many messages have exactly this text and level.
  int Count(const std::string& text, s32 level) const {
    int n = 0;
    // The && binds tighter than the ?:, so text and level must both match for a message to count.
    for (const Message& m : messages) n += m.text == text && m.level == level ? 1 : 0;
    return n;
  }
  bool Has(const std::string& text, s32 level) const { return Count(text, level) > 0; }
  std::vector<Message> messages;
};

// Stands in for the host's allocator on top of malloc. The blocks list holds what is live and
// shrinks on Free, while allocations counts successes and never goes down.
class CountingAllocator : public AllocatorHook {
 public:
  struct Block {
    void* memory;
    std::size_t size;
    std::string file, function;
    s32 line;
  };
  void* Allocate(std::size_t size, s32 alignment, const char* file, const char* function, s32 line) override {
    // Comes before any bookkeeping, so a refused request leaves both allocations and blocks
    // unchanged.
    if (refuse) return nullptr;
    // Another alignment fails the test but still gets a block, with whatever alignment malloc
    // provides.
    EXPECT_TRUE(alignment == 0 || alignment == -1) << alignment;
    void* memory = std::malloc(size);
    blocks.push_back({memory, size, file ? file : "", function ? function : "", line});
    ++allocations;
    return memory;
  }
  // Finds the block by address. Null is accepted, and an unknown pointer is reported as a test
  // failure without being passed to free, which would be undefined behaviour for a block freed
  // twice.
  void Free(void* block) override {
    if (!block) return;
    for (size_t i = 0; i < blocks.size(); ++i) {
      if (blocks[i].memory != block) continue;
      blocks.erase(blocks.begin() + static_cast<long>(i));
      std::free(block);
      return;
    }
    ADD_FAILURE() << "freed a block that was not allocated here";
  }
  bool refuse = false;
  int allocations = 0;
  std::vector<Block> blocks;  // live
};

// An empty file that carries a name and an open flag. Reads succeed with 0 bytes, which is enough
// because the fake decoder never reads from it.
class FakeFile : public File {
 public:
  explicit FakeFile(std::string fileName = "intro.bik") : name(std::move(fileName)) {}
  bool Open() override { return opened = true; }
  void Close() override { opened = false; }
  u64 GetSize() override { return 0; }
  u64 GetPosition() override { return 0; }
  bool Read(void*, u32, u32* bytesRead) override {
    *bytesRead = 0;
    return true;
  }
  bool Seek(u64) override { return true; }
  bool IsOpen() override { return opened; }
  bool HasError() override { return false; }
  const char* GetName() override { return name.c_str(); }
  std::string name;
  bool opened = false;
};

// Time stands still unless the test assigns it or Sync, SetTime or Reset is called, so expected
// times can be exact.
class FakeClock : public Clock {
 public:
  void Sync(bool run, s32 pauses, double seconds) override {
    calls.push_back("Sync");
    running = run;
    pauseCount = pauses;
    time = seconds;
  }
  void Run() override {
    calls.push_back("Run");
    running = true;
  }
  void Reset() override {
    calls.push_back("Reset");
    running = false;
    pauseCount = 0;
    time = 0.0;
  }
  void Pause(bool on) override {
    calls.push_back(on ? "Pause 1" : "Pause 0");
    if (on) ++pauseCount;
    else if (pauseCount > 0) --pauseCount;
  }
  void SetPauseCount(s32 count) override {
    calls.push_back("SetPauseCount " + std::to_string(count));
    pauseCount = count;
  }
  void SetTime(double seconds) override {
    calls.push_back("SetTime");
    time = seconds;
  }
  double GetTime() override { return time; }
  bool IsRunning() override { return running; }
  bool IsPaused() override { return pauseCount > 0; }
  double time = 0.0;
  bool running = false;
  s32 pauseCount = 0;
  std::vector<std::string> calls;
};

// Records Configure, Reset and ShowFrame in order. AllocatePlane reports success without writing
// the plane pointer, so nothing may draw into planes obtained from it.
class FakeRenderer : public Renderer {
 public:
  bool Configure(u32 width, u32 height, s32 layout, s32) override {
    calls.push_back("Configure " + std::to_string(width) + "x" + std::to_string(height) + " " +
                    std::to_string(layout));
    return true;
  }
  bool AllocatePlane(void**, u32*, s32, s32, u32, u32) override { return true; }
  void Reset() override {
    calls.push_back("Reset");
    ++resets;
  }
  void ShowFrame(s32 index) override {
    calls.push_back("ShowFrame " + std::to_string(index));
    shown.push_back(index);
  }
  bool IsBusy() override { return busy; }
  bool busy = false;
  int resets = 0;
  std::vector<s32> shown;
  std::vector<std::string> calls;
};

// Decoding moves a frame counter: DecodeTo(f) and Goto(f) make frame f - lag the newest
// decoded frame; AcknowledgeFrame makes it current in buffer (frame % 2).
class FakeDecoder : public Decoder {
 public:
  // Replaces the release callback with a counter, so that tests can keep the decoder on the stack
  // and read released after the player has let it go.
  FakeDecoder() { m_Release = &CountRelease; }
  static void CountRelease(Releasable* object) { ++static_cast<FakeDecoder*>(object)->released; }

  // The caller must have set m_Extract, because Resolve is called through it to turn the request
  // and info into times and frames. With failOpen set the extract stays unresolved.
  bool Open(Clock* clock) override {
    calls.push_back("Open");
    if (failOpen) return false;
    EXPECT_NE(m_Extract, nullptr);
    opened = true;
    m_Extract->Resolve(info, clock);
    return true;
  }
  void Close() override {
    calls.push_back("Close");
    opened = false;
    decoded = current = -1;
  }
  void SetPause(bool on) override { paused = on; }
  // Flags a new frame even if the target equals the frame already decoded, unlike DecodeTo. With a
  // lag of 2, Goto(10) makes frame 8 the newest.
  bool Goto(s32 frame, bool quick) override {
    calls.push_back("Goto " + std::to_string(frame) + (quick ? " quick" : ""));
    if (failGoto) return false;
    decoded = frame - lag;
    newFrame = true;
    return true;
  }
  bool DecodeTo(s32 frame) override {
    calls.push_back("DecodeTo " + std::to_string(frame));
    if (failDecode) return false;
    // Busy is not a failure: the call succeeds, but no frame arrives.
    if (busy) return true;
    // Asking twice for the same frame flags it once. With a lag of 1, DecodeTo(5) yields frame 4,
    // and repeating it changes nothing.
    if (frame - lag != decoded) {
      decoded = frame - lag;
      newFrame = true;
    }
    return true;
  }
  bool SetupFrameBuffers(Renderer* renderer) override {
    calls.push_back("SetupFrameBuffers");
    setupRenderer = renderer;
    return !failSetup;
  }
  bool HasNewFrame() override { return newFrame; }
  // The newest frame becomes the current one only here, so GetCurrentFrame lags behind DecodeTo
  // until the player acknowledges.
  bool AcknowledgeFrame(Renderer*) override {
    current = decoded;
    newFrame = false;
    return true;
  }
  s32 GetCurrentFrame() override { return current; }
  // Two buffers alternate: frame 7 is in buffer 1, frame 8 in buffer 0. Before the first frame
  // current is -1, and -1 % 2 would give -1, hence the test.
  s32 GetFrameBufferIndex() override { return current < 0 ? 0 : current % 2; }

  // Calls whose text starts with the prefix.
  int Count(const std::string& prefix) const {
    int n = 0;
    // Searching backwards from position 0 can match only at the start. A prefix of "DecodeTo 1"
    // also counts "DecodeTo 12".
    for (const std::string& c : calls) n += c.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  // By default 100 frames at 25 per second, 4 s, without sound. Tests change it before Open, which
  // passes it to Resolve.
  VideoInfo info{640, 360, 100, 25.0, 0.0, 0};
  bool failOpen = false, failGoto = false, failDecode = false, failSetup = false, busy = false;
  s32 lag = 0;
  bool opened = false, paused = false, newFrame = false;
  s32 decoded = -1, current = -1;
  int released = 0;
  Renderer* setupRenderer = nullptr;
  std::vector<std::string> calls;
};

// Counts releases as FakeDecoder does, for tests that hand over ownership of a file.
class FakeFileReleased : public FakeFile {
 public:
  FakeFileReleased() { m_Release = &CountRelease; }
  static void CountRelease(Releasable* object) { ++static_cast<FakeFileReleased*>(object)->released; }
  int released = 0;
};

// Installs the recording hooks for one test and checks that every block came back.
class HookedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAllocatorHook(&allocator);
    SetLoggerHook(&logger);
  }
  // Runs after the test body's locals are gone, so a player on the stack has already given its
  // blocks back. The hooks are removed before the members they point to are destroyed.
  void TearDown() override {
    SetAllocatorHook(nullptr);
    SetLoggerHook(nullptr);
    EXPECT_TRUE(allocator.blocks.empty()) << allocator.blocks.size() << " blocks leaked";
  }
  // Leaves the ownership flags at their defaults, so a test that wants the player to release an
  // object sets them itself.
  ExtractRequest Request(FakeDecoder& decoder, File& file, s32 endAction = kEndNext) {
    ExtractRequest request;
    request.decoder = &decoder;
    request.file = &file;
    request.endAction = endAction;
    return request;
  }
  CountingAllocator allocator;
  RecordingLogger logger;
};

}  // namespace vptest
