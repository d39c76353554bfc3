/*
 * Runs the sound engine over an XAudio2 layer whose control functions record calls, count live
 * objects and make chosen steps fail. A test sets flags or failures, creates the engine, which
 * starts the device thread and then the streaming thread, and compares the state, the call log and
 * the live objects. Voices put into the stream tables by hand show that the streaming thread is
 * working. Engine, flags, settings and tables are shared by the process, so the fixture resets
 * them around its tests, and a listed voice must outlive its place in the tables.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "engine/base/thread/thread.h"
#include "engine/base/timer/timer.h"
#include "keel/core/time.h"
#include "keel/thread/criticalsection.h"
#include "keel/thread/threadbase.h"
#include "keel/thread/threadregistry.h"
#include "platform/xaudio2/xaudio2.h"
#include "platform/xaudio2/xaudio2control.h"
#include "slib/core/host.h"
#include "slib/core/settings.h"
#include "slib/core/datacache.h"
#include "slib/core/slibengine.h"
#include "slib/core/streamtables.h"

namespace {

namespace control = pxaudio2::control;

// A voice in a refill list that counts its refills and the thread they ran on.
class CountingVoice final : public SLib::RefillVoice {
 public:
  // Reports an empty queue at every call, so the voice can be refilled again on each wake.
  u32 GetQueuedBuffers() const override { return 0; }
  void Refill() override {
    // A thread without a registered object gives null here, and the name is then left empty.
    Keel::ThreadBase* self = KEEL_GOBJ(ThreadRegistry)->GetCurrentThreadObject();
    std::lock_guard<std::mutex> hold(m_Lock);
    ++m_Refills;
    m_Thread = self ? self->GetName() : "";
    m_Changed.notify_all();
  }
  // Wakes the streaming thread until the voice was refilled once more; false after 10 s.
  bool WaitForRefill(SLib::Engine& engine) {
    std::unique_lock<std::mutex> hold(m_Lock);
    // Counts from the present number, so refills made before the call do not satisfy the wait.
    const u32 before = m_Refills;
    for (int i = 0; i < 1000 && m_Refills == before; ++i) {
      // Refill takes the same lock, so it is let go while the streaming thread is woken.
      hold.unlock();
      engine.WakeStreaming();
      hold.lock();
      // The condition is tested under the lock before sleeping, so a refill that came right after
      // the wake is not missed. After 10 ms without one the thread is woken again; 1000 rounds
      // make the 10 seconds.
      m_Changed.wait_for(hold, std::chrono::milliseconds(10), [&] { return m_Refills != before; });
    }
    return m_Refills != before;
  }
  std::string Thread() {
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_Thread;
  }

 private:
  std::mutex m_Lock;
  std::condition_variable m_Changed;
  u32 m_Refills = 0;
  std::string m_Thread;
};

// Mutex A guards the memory voices and their count, mutex B the streamed ones. The tables store
// the bare pointer, so the voice stays owned by the test.
void AddMemoryVoice(SLib::RefillVoice* voice) {
  SLib::StreamTables& tables = SLib::GetStreamTables();
  tables.mutexA->Enter();
  tables.memoryVoices[tables.memoryCount++] = voice;
  tables.mutexA->Leave();
}

void AddStreamVoice(SLib::RefillVoice* voice) {
  SLib::StreamTables& tables = SLib::GetStreamTables();
  tables.mutexB->Enter();
  ASSERT_LT(tables.streamCount, tables.streamCapacity);
  tables.streamVoices[tables.streamCount++] = voice;
  tables.mutexB->Leave();
}

void RemoveVoices() {
  SLib::StreamTables& tables = SLib::GetStreamTables();
  // After the engine has stopped the tables are not ready, and there is nothing to empty.
  if (!tables.ready) return;
  tables.mutexA->Enter();
  // Setting the count to 0 takes the voices off the list without touching them, so it also works
  // for voices that no longer exist.
  tables.memoryCount = 0;
  tables.mutexA->Leave();
  tables.mutexB->Enter();
  tables.streamCount = 0;
  tables.mutexB->Leave();
}

// Gives each test default settings and no flags, and checks afterwards that neither device objects
// nor ready tables remain. Voices local to a test are destroyed before TearDown runs, so a test
// that lists some has to empty the lists or stop the engine itself.
class SoundEngineCore : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    SLib::ClearFlags();
    SLib::GetSettings() = SLib::Settings{};
    SLib::LowerSettingsReady();
  }
  void TearDown() override {
    RemoveVoices();
    // Also right for tests that have already stopped the engine, as a second stop does nothing.
    SLib::DestroyEngine();
    control::Reset();
    control::RecordCalls(false);
    SLib::ClearFlags();
    SLib::SetHost({});
    SLib::OcclusionSettingsHook = nullptr;
    EXPECT_EQ(0u, control::LiveObjects()) << "the device went with the engine";
    EXPECT_FALSE(SLib::GetStreamTables().ready.load());
  }
};

TEST_F(SoundEngineCore, StartRunsBothThreadsOverTheDeviceAndStopLeavesNothingAlive) {
  // Switched on before the engine is made, so the log begins with the creation of the XAudio2
  // object.
  control::RecordCalls(true);
  SLib::Engine* engine = SLib::CreateEngine(6);
  ASSERT_NE(nullptr, engine);
  EXPECT_EQ(engine, SLib::GetEngine());
  ASSERT_EQ(1u, engine->IsStarted());
  EXPECT_EQ(SLib::kDeviceOk, engine->GetDeviceError());
  // Filled beforehand to show that without an error the buffer is not written.
  char text[SLib::kInitErrorSize] = "unchanged";
  EXPECT_EQ(0u, engine->GetInitError(text, sizeof(text)));
  EXPECT_STREQ("unchanged", text);
  EXPECT_EQ(2u, engine->GetDeviceChannelCount());
  EXPECT_EQ(2u, engine->GetConfiguredChannelCount());
  EXPECT_EQ(2u, engine->GetSpeakerChannels());
  EXPECT_NE(nullptr, engine->GetXAudio2());
  EXPECT_NE(nullptr, engine->GetMasteringVoice());
  EXPECT_EQ(engine, SLib::Engine::IfUsable(engine));
  // Taking the log also empties it, so the check after the stop sees the stop's calls alone. The
  // lambda repeats the lines of one aux bus four times.
  EXPECT_EQ(
      "CoCreateInstance CLSID_XAudio2\nInitialize 0\nRegisterForCallbacks\nGetDeviceCount\n"
      "CreateMasteringVoice 0 48000 0 0\nGetDeviceDetails 0\n" +
          [] {
            std::string buses;
            for (int k = 0; k < 4; ++k)
              buses += "CreateSubmixVoice 1 48000 0 0 0\nCreateFX FXEcho\nCoCreateInstance CLSID_AudioReverb\n"
                       "CreateFX FXEQ\n";
            return buses;
          }(),
      control::TakeCalls())
      << "the four aux buses get their submix voices and effects";

  ASSERT_NE(nullptr, engine->GetDeviceThread());
  EXPECT_STREQ("SLib Init XAudio2 Thread", engine->GetDeviceThread()->GetName());
  EXPECT_EQ(5u, engine->GetDeviceThread()->GetIdealProcessor());
  EXPECT_EQ(0, engine->GetDeviceThread()->GetPriority());
  // The settings have not been read in this test, and memory voices are refilled all the same.
  CountingVoice memory;
  AddMemoryVoice(&memory);
  ASSERT_TRUE(memory.WaitForRefill(*engine));
  EXPECT_EQ("SLib Streaming Thread", memory.Thread());
  // The voice is a local of this test, so it leaves the list while it still exists.
  RemoveVoices();

  SLib::DestroyEngine();
  EXPECT_EQ(nullptr, SLib::GetEngine());
  // The order matters to XAudio2: the submix voices send to the mastering voice, which cannot be
  // destroyed while they do. The callbacks are unregistered before the engine stops, and the
  // release comes last.
  EXPECT_EQ("DestroyVoice submix\nDestroyVoice submix\nDestroyVoice submix\nDestroyVoice submix\n"
            "DestroyVoice mastering\nUnregisterForCallbacks\nStopEngine\nRelease\n",
            control::TakeCalls());
  SLib::DestroyEngine();  // without an engine: nothing
}

TEST_F(SoundEngineCore, ADeviceThreadTheSystemRefusesFailsTheStartWithCode1) {
  thr::Thread::SetCreationRefusal([](const char* name) { return std::string(name) == "SLib Init XAudio2 Thread"; });
  SLib::Engine* engine = SLib::CreateEngine(6);
  // Lifted right after the start, before an assertion can end the test, or later tests could not
  // start a device either.
  thr::Thread::SetCreationRefusal(nullptr);
  // A failed start still gives an engine object, which carries the error and must be destroyed
  // like a running one.
  ASSERT_NE(nullptr, engine);
  EXPECT_EQ(0u, engine->IsStarted());
  EXPECT_EQ(SLib::kDeviceInitFailed, engine->GetDeviceError());
  EXPECT_EQ(SLib::kDeviceFinished, engine->GetDeviceState());
  EXPECT_EQ(nullptr, engine->GetStreamingThread());
  EXPECT_EQ(0u, control::LiveObjects()) << "no device was made";
  SLib::DestroyEngine();
}

TEST_F(SoundEngineCore, DebugFlagsPickTheDebugClassAndOnlyTheBreakFlagConfiguresIt) {
  // Either flag picks the debug class and Initialize 1; only 8 adds the debug configuration, so 12
  // gives the same calls as 8.
  const struct {
    u32 flags;
    const char* calls;
  } cases[] = {
      {0, "CoCreateInstance CLSID_XAudio2\nInitialize 0\nRegisterForCallbacks\n"},
      {4, "CoCreateInstance CLSID_XAudio2_Debug\nInitialize 1\nRegisterForCallbacks\n"},
      {8, "CoCreateInstance CLSID_XAudio2_Debug\nInitialize 1\nSetDebugConfiguration 3 1\nRegisterForCallbacks\n"},
      {12, "CoCreateInstance CLSID_XAudio2_Debug\nInitialize 1\nSetDebugConfiguration 3 1\nRegisterForCallbacks\n"},
  };
  for (const auto& c : cases) {
    SLib::ClearFlags();
    SLib::SetFlags(c.flags);
    control::RecordCalls(true);
    SLib::Engine* engine = SLib::CreateEngine(6);
    ASSERT_NE(nullptr, engine);
    EXPECT_EQ(1u, engine->IsStarted()) << c.flags;
    // Position 0 means that the log begins with these calls; what follows them is not compared.
    EXPECT_EQ(0u, control::TakeCalls().find(c.calls)) << c.flags;
    SLib::DestroyEngine();
    control::RecordCalls(false);
  }
}

TEST_F(SoundEngineCore, AFailedDeviceKeepsItsErrorCodeAndReleasesEverything) {
  // Each row switches on one failure, from finding a device to creating the XAudio2 object, and
  // names the code and the message it leads to.
  const struct {
    void (*fail)(bool);
    u32 code;
    const char* text;
  } cases[] = {
      {&control::SetDeviceDiscoveryFails, SLib::kDeviceNotFound,
       "[Sound]ERR6017: XAudio2 failed to find audio device !\n"},
      {&control::SetMasteringVoiceFails, SLib::kDeviceNoMasteringVoice,
       "[Sound]ERR6001: XAudio2 failed to create mastering voice !\n"},
      {&control::SetDeviceDetailsFails, SLib::kDeviceNoDetails,
       "[Sound]ERR6002: XAudio2 failed to get device details !\n"},
      {&control::SetCreationFails, SLib::kDeviceInitFailed,
       "[Sound]ERR6000: XAudio2 Init() has failed. Check your DirectX version !\n"},
  };
  for (const auto& c : cases) {
    c.fail(true);
    SLib::Engine* engine = SLib::CreateEngine(6);
    ASSERT_NE(nullptr, engine);
    EXPECT_EQ(0u, engine->IsStarted()) << c.code;
    EXPECT_EQ(c.code, engine->GetDeviceError());
    EXPECT_EQ(SLib::kDeviceFinished, engine->GetDeviceState());
    // Checked before DestroyEngine, so the failed start itself must have released what it had
    // made.
    EXPECT_EQ(0u, control::LiveObjects()) << "released before the start returned";
    EXPECT_EQ(nullptr, engine->GetStreamingThread());
    char text[SLib::kInitErrorSize] = {};
    EXPECT_EQ(1u, engine->GetInitError(text, sizeof(text)));
    EXPECT_STREQ(c.text, text);
    // Switched off within the loop, so the next row fails for its own reason alone.
    c.fail(false);
    SLib::DestroyEngine();
  }

  // "soundnoengine": built, never started, nothing asked of XAudio2.
  SLib::SetFlags(SLib::kFlagNoEngine);
  // Asking for no engine raises the no-data flag with it.
  EXPECT_EQ(SLib::kFlagNoEngine | SLib::kFlagNoData, SLib::GetFlags());
  control::RecordCalls(true);
  SLib::Engine* engine = SLib::CreateEngine(6);
  ASSERT_NE(nullptr, engine);
  EXPECT_EQ(0u, engine->IsStarted());
  EXPECT_EQ(SLib::kDeviceNotStarted, engine->GetDeviceError());
  EXPECT_EQ("", control::TakeCalls());
  char text[SLib::kInitErrorSize] = {};
  // IfUsable accepts an engine that was never started, so its message can still be fetched.
  EXPECT_EQ(1u, SLib::Engine::IfUsable(engine)->GetInitError(text, sizeof(text)));
  EXPECT_STREQ(SLib::kErrorInitFailed, text);
  // "[Sound]" has seven characters and the terminator takes the eighth byte, so the text is cut
  // exactly there.
  char small[8];
  engine->GetInitError(small, sizeof(small));
  EXPECT_STREQ("[Sound]", small);  // bounded to the caller's buffer
}

TEST_F(SoundEngineCore, UpdateTakesTheFrameStepAndMeasuresTheRealOne) {
  // Time stands still unless the test moves this counter. Static, so that the tick source needs no
  // capture.
  static u64 s_Ticks = 1000;
  Keel::SetTickSource([] { return s_Ticks; });
  SLib::SetFlags(SLib::kFlagNoEngine);
  SLib::Engine* idle = SLib::CreateEngine(6);
  FrameTimer::SetDeltaTime(0.5f);
  idle->Update(1);
  idle->BeginFrame(3);
  // The frame step of 0.5 and the state 3 are both ignored, and the initial values remain.
  EXPECT_FLOAT_EQ(1.0f / 60.0f, idle->GetFrameTimeStep()) << "nothing runs while not started";
  EXPECT_EQ(0u, idle->GetStateWord());
  SLib::DestroyEngine();

  SLib::ClearFlags();
  SLib::Engine* engine = SLib::CreateEngine(6);
  ASSERT_EQ(1u, engine->IsStarted());
  FrameTimer::SetDeltaTime(0.02f);
  engine->Update(1);
  EXPECT_FLOAT_EQ(1.0f / 60.0f, engine->GetRealTimeStep()) << "the first update, whatever the counter says";
  EXPECT_FLOAT_EQ(0.02f, engine->GetFrameTimeStep());
  EXPECT_FLOAT_EQ(50.0f, engine->GetInverseTimeStep());
  // The low four bits of the state word hold the number last given to Update or BeginFrame.
  EXPECT_EQ(1u, engine->GetStateWord() & 0xF);
  s_Ticks += Keel::GetTickFrequency() / 10;
  // BeginFrame leaves the time measurement alone: the tenth of a second added before it still
  // shows up in full at the next Update.
  engine->BeginFrame(2);
  EXPECT_EQ(2u, engine->GetStateWord() & 0xF);
  FrameTimer::SetDeltaTime(1e-10f);
  engine->Update(1);
  EXPECT_FLOAT_EQ(1.0f, engine->GetInverseTimeStep()) << "a step below 1e-9";
  EXPECT_FLOAT_EQ(0.1f, engine->GetRealTimeStep());
  // A step of zero takes the same way out as the tiny one, so nothing is divided by zero.
  FrameTimer::SetDeltaTime(0.0f);
  engine->Update(1);
  EXPECT_FLOAT_EQ(1.0f, engine->GetInverseTimeStep());
  s_Ticks += Keel::GetTickFrequency() / 4;
  engine->Update(1);
  // Measured from the previous Update, so the earlier tenth is not counted again.
  EXPECT_FLOAT_EQ(0.25f, engine->GetRealTimeStep());
  Keel::SetTickSource(nullptr);
}

TEST_F(SoundEngineCore, TwoCriticalErrorsRestartOnceKeepingSettingsAndStreaming) {
  SLib::Engine* engine = SLib::CreateEngine(6);
  ASSERT_EQ(1u, engine->IsStarted());
  engine->ReadSettings();
  ASSERT_TRUE(SLib::IsSettingsReady());
  // Changed after the read, so the 60 found after the restart shows that the settings were kept
  // and not read anew.
  SLib::GetSettings().maxStream = 60;
  engine->SyncGlobalParameters();
  EXPECT_EQ(100u, SLib::GetStreamTables().streamCapacity);

  EXPECT_EQ(1u, control::RaiseCriticalError(pxaudio2::XAUDIO2_E_DEVICE_INVALIDATED));
  EXPECT_EQ(1u, control::RaiseCriticalError(pxaudio2::XAUDIO2_E_DEVICE_INVALIDATED));
  // The callbacks only count the errors; the restart waits for the next Update, which clears the
  // count.
  EXPECT_EQ(2u, engine->GetCriticalErrorCount());
  engine->Update(1);
  EXPECT_EQ(1u, engine->GetRestartCount());
  EXPECT_EQ(0u, engine->GetCriticalErrorCount());
  engine->Update(1);
  EXPECT_EQ(1u, engine->GetRestartCount()) << "one restart for both errors";
  ASSERT_EQ(1u, engine->IsStarted());
  EXPECT_NE(nullptr, engine->GetXAudio2());
  EXPECT_EQ(6u, control::LiveObjects()) << "one engine object, its mastering voice and the four buses' voices";
  EXPECT_EQ(60u, engine->GetMaxStreamCount());
  EXPECT_EQ(100u, SLib::GetStreamTables().streamCapacity);
  // The restarted streaming thread still serves the streamed voices: the settings stay ready.
  EXPECT_TRUE(SLib::IsSettingsReady());
  CountingVoice streamed;
  AddStreamVoice(&streamed);
  EXPECT_TRUE(streamed.WaitForRefill(*engine));
  SLib::DestroyEngine();  // joins the streaming thread before the voice goes
  // Zero after the join: no refill was left half done.
  EXPECT_EQ(0u, streamed.refillGuard.load());
}

TEST_F(SoundEngineCore, ResizingTableBKeepsItsVoices) {
  const struct {
    s32 maxStream;
    u32 size;
  } sizes[] = {{8, 16}, {49, 98}, {50, 100}, {60, 100}, {0, 0}, {-3, 0}};
  // Two places per stream, at most 100 and none for zero or less: 49 gives 98, while 60 would give
  // 120 and is cut to 100.
  for (const auto& s : sizes) EXPECT_EQ(s.size, SLib::StreamTableSize(s.maxStream)) << s.maxStream;

  SLib::Engine* engine = SLib::CreateEngine(6);
  ASSERT_EQ(1u, engine->IsStarted());
  SLib::StreamTables& tables = SLib::GetStreamTables();
  // Twice the default of 8 streams.
  EXPECT_EQ(16u, tables.streamCapacity);
  CountingVoice voices[3];
  for (CountingVoice& v : voices) AddStreamVoice(&v);
  SLib::GetSettings().maxStream = 20;
  engine->SyncGlobalParameters();
  // Growing makes room for 40 and must carry the three voices over in their order.
  ASSERT_EQ(40u, tables.streamCapacity);
  ASSERT_EQ(3u, tables.streamCount);
  for (u32 i = 0; i < 3; ++i) EXPECT_EQ(&voices[i], tables.streamVoices[i]);
  // One stream leaves two places, so the third voice drops out and the first two stay.
  SLib::GetSettings().maxStream = 1;
  engine->SyncGlobalParameters();
  ASSERT_EQ(2u, tables.streamCapacity);
  ASSERT_EQ(2u, tables.streamCount) << "the voice beyond the new size leaves the list";
  EXPECT_EQ(&voices[0], tables.streamVoices[0]);
  EXPECT_EQ(&voices[1], tables.streamVoices[1]);
  SLib::DestroyEngine();
}

s32 g_OcclusionSettings[3] = {};
// Keeps the value behind the pointer, as the test compares it after the sync.
void TakeOcclusionSetting(u32 index, s32* value) { g_OcclusionSettings[index] = *value; }

TEST_F(SoundEngineCore, SyncCopiesTheSettingsUnlessThereIsNoEngine) {
  for (s32& setting : g_OcclusionSettings) setting = 0;
  SLib::OcclusionSettingsHook = &TakeOcclusionSetting;
  SLib::Settings& settings = SLib::GetSettings();
  settings.maxStream = 60;
  settings.rolloff = 1.5f;
  settings.projectOptions = 0xFFF;
  settings.memoryTotal = 0x123456;

  // First an engine that never starts: its sync must leave the defaults of 8 streams and rolloff
  // 1, register no update and not call the hook.
  SLib::SetFlags(SLib::kFlagNoEngine);
  SLib::Engine* idle = SLib::CreateEngine(6);
  idle->SyncGlobalParameters();
  idle->ReleaseWorldSounds();
  EXPECT_EQ(0u, idle->RegisteredUpdates());
  EXPECT_EQ(8u, idle->GetMaxStreamCount());
  EXPECT_FLOAT_EQ(1.0f, idle->GetRolloffFactor());
  EXPECT_EQ(0, g_OcclusionSettings[0]);
  SLib::DestroyEngine();

  SLib::ClearFlags();
  SLib::Engine* engine = SLib::CreateEngine(6);
  engine->SyncGlobalParameters();
  EXPECT_EQ(1u, engine->RegisteredUpdates());
  EXPECT_EQ(60u, engine->GetMaxStreamCount());
  EXPECT_FLOAT_EQ(1.5f, engine->GetRolloffFactor());
  // Of the bits set in 0xFFF only 0x100, 0x80, 0x40 and 0x1 reach the engine.
  EXPECT_EQ(0x1C1u, engine->GetProjectOptions());
  EXPECT_EQ(800, g_OcclusionSettings[0]);
  EXPECT_EQ(20, g_OcclusionSettings[2]);
  EXPECT_EQ(0x123456u, engine->GetMemoryFigure(0));
  // The data cache's prefetch budget (its default here) is more than the total: nothing is left.
  EXPECT_EQ(0x400000u, engine->GetMemoryFigure(1));
  // The total, 0x123456, is less than the prefetch budget of 0x400000; the remainder is held at 0,
  // where an unsigned difference would wrap to a huge number.
  EXPECT_EQ(0u, engine->GetMemoryFigure(2));
  EXPECT_EQ(0u, engine->GetMemoryFigure(3));
  // Project option 0x80 switched clustering on with the configured settings.
  ASSERT_NE(nullptr, engine->GetClustering());
  EXPECT_FLOAT_EQ(0.75f, engine->GetClustering()->angleProportion);
  EXPECT_EQ(0u, engine->GetMemoryFigure(7));
  // The buses are numbered 0 to 3, so 4 is the first index without one.
  EXPECT_EQ(nullptr, engine->GetAuxBus(4));
  EXPECT_EQ(0u, engine->GetAudioLanguage());
  // Fills just the first callback of the host. The language is asked for at each call, so the
  // running engine answers 26 without another sync.
  SLib::SetHost({[]() -> u32 { return 26; }});
  EXPECT_EQ(26u, engine->GetAudioLanguage());
}

// Kind 1 is answered with 2 and the other kinds tried with 1; 7 stands for numbers further up.
TEST(SoundStreamErrorHandler, HandlesKindOneAndAsksAgainForEveryOther) {
  SLib::StreamErrorHandler handler;
  EXPECT_EQ(2u, handler.OnError(1, 0));
  for (u32 kind : {0u, 2u, 7u}) EXPECT_EQ(1u, handler.OnError(kind, 0)) << kind;
}

}  // namespace
