// The full-screen movie player ("bink::BinkPlayerInterface"): plays a movie, or shows a
// still picture, on an engine thread of its own ("BinkQex", "BinkQexImage"). Each movie
// has its own mutex and its own frame-buffer textures into which the SDK decodes; its
// thread hands every new frame to the renderer's video renderer and, for a full-screen
// movie, draws and presents it itself while the full-screen-movie flag keeps the engine
// from drawing its own frames. The service's operations and Reap run on the main thread;
// a movie's thread and the main thread meet under the movie's mutex.
#pragma once

#include <atomic>

#include "engine/base/com/interface.h"
#include "engine/base/containers/pointerarray.h"
#include "keel/thread/criticalsection.h"
#include "platform/video/bink.h"

namespace com {
struct ClassRecord;
}
namespace thr {
class Thread;
}
class GRD_Texture;
class RX3_VideoRenderer;

namespace bink {

// The process's seams: the sleep and the clock the movie threads use (null: the system's
// sleep and TimerElapsedSeconds), and the word the world manager reads as its
// full-screen-movie flag (null: none). Set while no movie plays.
using SleepFunction = void (*)(u32 milliseconds);
using ClockFunction = f32 (*)();
void SetSleepFunction(SleepFunction sleep);
void SetClockFunction(ClockFunction clock);
void SetFullScreenMovieFlag(u32* word);
u32 GetFullScreenMovieFlag();
// The pool of free SDK decode threads: bit 31 - t set while thread t is free. Threads 0
// and 2 belong to the video module's decoders and are never in the pool.
u32 GetFreeDecodeThreads();

class BinkMovie {
 public:
  enum Flags : u32 {
    kAsyncDecode = 0x01,       // decode on a pool thread
    kSecondThread = 0x02,      // and split frames over a second one
    kFullScreen = 0x10,        // the movie's thread draws and presents every frame
    kLoop = 0x40,
    kStreamingPack = 0x100,    // the key lies in the streaming pack
  };
  enum State : u32 { kNew = 0, kPlaying = 1, kFinished = 2, kDestroying = 3 };
  static constexpr u32 kBuffers = pvideo::BINKMAXFRAMEBUFFERS;
  static constexpr u32 kPlanes = 4;  // Y, Cr, Cb, A
  static constexpr u32 kPictureWidth = 1280;
  static constexpr u32 kPictureHeight = 720;

  BinkMovie();
  ~BinkMovie();
  BinkMovie(const BinkMovie&) = delete;
  BinkMovie& operator=(const BinkMovie&) = delete;

  u32 GetState() const { return m_State.load(std::memory_order_acquire); }
  u32 GetFlags() const { return m_Flags.load(std::memory_order_relaxed); }
  u32 GetKey() const { return m_Key; }
  const char* GetFileName() const { return m_FileName; }
  s32 GetDecodeThread(u32 which) const { return m_DecodeThreads[which & 1]; }
  pvideo::HBINK GetHandle() const { return m_Handle; }
  thr::Thread* GetThread() const { return m_Thread; }
  GRD_Texture* GetPlaneTexture(u32 buffer, u32 plane) const { return m_Textures[buffer % kBuffers][plane % kPlanes]; }
  GRD_Texture* GetPictureTexture() const { return m_Picture; }

 private:
  friend class BinkPlayer;

  static u32 MovieLoop(thr::Thread* thread);
  static u32 PictureLoop(thr::Thread* thread);
  static s32 OpenIO(pvideo::BINKIO* io, const char* movie, u32 flags);
  static void CloseIO(pvideo::BINKIO* io);

  bool StartThread(const char* name, u32 (*loop)(thr::Thread*));
  void SetState(u32 state) { m_State.store(state, std::memory_order_release); }
  // Stop: state 2, the renderer detached, the flag cleared, two black frames (under the mutex).
  void RequestStop();
  bool Open();
  bool CreateFrameTextures();
  void TakeDecodeThreads();
  bool LoadImage();
  s32 SyncStep();
  s32 AsyncStep();
  s32 PictureStep();
  void ShowFrame();
  void Present();
  void Finish();
  void Close();
  void ReleaseTextures();
  // Under the mutex: state 3; the thread joined with the mutex released; then freed.
  void Destroy();

  pvideo::HBINK m_Handle = nullptr;
  pvideo::BINKFRAMEBUFFERS* m_Buffers = nullptr;
  thr::Thread* m_Thread = nullptr;
  GRD_Texture* m_Textures[kBuffers][kPlanes] = {};
  GRD_Texture* m_Picture = nullptr;
  void* m_PictureTexels = nullptr;
  u32 m_PicturePitch = 0;
  std::atomic<u32> m_Flags{0};
  bool m_Paused = false;  // what Pause last asked of the SDK
  s32 m_IOSize = -1;
  f32 m_StartTime = 0.0f;
  f32 m_Duration = 0.0f;
  u32 m_Key = 0;
  char* m_FileName = nullptr;
  s32 m_DecodeThreads[2] = {-1, -1};
  Keel::CriticalSection m_Mutex;
  std::atomic<u32> m_State{kNew};
};

class BinkPlayer : public com::Interface {
 public:
  static constexpr u32 kVersion = 1;
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);
  // The movie flags and open flags the SDK is given.
  static constexpr u32 kOpenByName = 0x00004400;
  static constexpr u32 kOpenByKey = 0x02004400;
  static constexpr u32 kOpenIOSize = 0x01000000;
  static constexpr u32 kThreadPriority = 3;
  static constexpr u32 kThreadStack = 0x10000;

  // Installs the SDK's memory hooks (the engine allocator, alignment 32).
  BinkPlayer();
  // Stops and removes every movie.
  ~BinkPlayer() override;
  BinkPlayer(const BinkPlayer&) = delete;
  BinkPlayer& operator=(const BinkPlayer&) = delete;

  u32 GetInterfaceVersion() const override { return kVersion; }
  com::ClassRecord* GetClassRecord() const override;

  virtual BinkMovie* PlayImage(const u32* key, f32 seconds);
  virtual BinkMovie* PlayMovie(const u32* key, u32 flags, s32 ioSize);
  virtual BinkMovie* PlayMovieFile(const char* name, u32 flags, s32 ioSize);
  virtual void SetLoop(BinkMovie* movie, bool on);
  virtual void Pause(BinkMovie* movie, bool on);
  virtual bool IsPaused(BinkMovie* movie);
  virtual void Stop(BinkMovie* movie);
  virtual bool IsFinished(BinkMovie* movie);
  virtual BinkMovie* GetCurrentMovie() { return m_Current; }

  // Once per engine frame: destroys the finished movies, from the last to the first.
  void Reap();
  u32 GetMovieCount() const { return m_Movies.Count(); }
  BinkMovie* GetMovie(u32 index) const { return static_cast<BinkMovie*>(m_Movies[index]); }

 private:
  bool Holds(const BinkMovie* movie) const { return movie && m_Movies.Find(movie) >= 0; }
  BinkMovie* Start(BinkMovie* movie, const char* threadName, u32 (*loop)(thr::Thread*));

  BinkMovie* m_Current = nullptr;
  PointerArray m_Movies;
};

}  // namespace bink
