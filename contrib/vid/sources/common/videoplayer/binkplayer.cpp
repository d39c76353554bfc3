/*
 * Plays movies and still pictures, each on a thread of its own, and hands their pixels to the one
 * video renderer. The player creates a movie, marks it playing, puts it in its list and starts its
 * thread; that thread opens the source, then repeats a step function until the step returns 0.
 * Steps run with the movie's mutex held, and the loop lets go of it between steps so that pausing
 * and stopping can get in. A movie goes from playing to finished to destroying: the finished state
 * lets Reap take it from the list, and Destroy joins the thread before the object is deleted.
 */
#include "contrib/vid/sources/common/videoplayer/binkplayer.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>
#include <new>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/pipeline/rx3_deferredpipeline.h"
#include "contrib/rx3/sources/rendering2d/videoplayer/rx3_videorenderer.h"
#include "contrib/vid/sources/common/videoplayer/vip_videoplayerimpl.h"
#include "engine/base/big/interface.h"
#include "engine/base/com/classrecord.h"
#include "engine/base/error/interface.h"
#include "engine/base/image/imagebuffer.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/str/strutil.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/thread/thread.h"
#include "engine/base/timer/timer.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_textures.h"
#include "keel/core/system.h"
#include "slib/core/slibengine.h"

namespace bink {

namespace {

constexpr const char* kBinkPlayerSource = "contrib\\vid\\sources\\common\\videoplayer\\binkplayer";
// The frame-buffer planes: flags, and an 8-bit format (code 17) with one mip, face and slice.
constexpr u32 kBinkPlaneFlags = 26;
constexpr u32 kBinkPlaneFormat = 0x02202021;
constexpr u32 kBinkDecodeThreads = 8;
// One bit for each of the eight decode threads, from the top: thread 0 is 0x80000000 and thread 7
// is 0x01000000.
constexpr u32 kBinkAllThreadsFree = 0xFF000000u;
// The video module's decoders start SDK threads 0 and 2 themselves and keep them: the pool
// never hands those out (a movie would stop a thread a video still decodes on).
constexpr u32 kBinkModuleThreads =
    (0x80000000u >> vip::kAttachedDecodeThread) | (0x80000000u >> vip::kDetachedDecodeThread);
// Without threads 0 and 2 (0x80000000 and 0x20000000) this is 0x5F000000, so the pool starts with
// threads 1, 3, 4, 5, 6 and 7.
constexpr u32 kBinkPoolThreads = kBinkAllThreadsFree & ~kBinkModuleThreads;

// The three hooks can be set or cleared while movie threads run, hence atomics; with none set,
// sleeping and the clock fall back to the engine's own and the full-screen flag is dropped.
std::atomic<SleepFunction> g_BinkSleep{nullptr};
std::atomic<ClockFunction> g_BinkClock{nullptr};
std::atomic<u32*> g_BinkFullScreenWord{nullptr};
// Bit 31 - t set while decode thread t is free.
std::atomic<u32> g_BinkFreeThreads{kBinkPoolThreads};
// The SDK's open settings (sound tracks, I/O function and size) are process-wide: a movie
// sets them and opens under this lock.
std::mutex g_BinkOpenLock;
// Movie threads draw, present and make or free textures through the one graphics device and
// video renderer: one movie at a time (and the main thread when it stops one). Always taken
// after a movie's own mutex, never before it.
std::recursive_mutex g_BinkDeviceLock;
using BinkDeviceGuard = std::lock_guard<std::recursive_mutex>;

void BinkPlayerSleep(u32 milliseconds) {
  if (SleepFunction sleep = g_BinkSleep.load(std::memory_order_acquire)) sleep(milliseconds);
  else Keel::Sleep(milliseconds);
}

f32 BinkPlayerNow() {
  ClockFunction clock = g_BinkClock.load(std::memory_order_acquire);
  return clock ? clock() : TimerElapsedSeconds();
}

void BinkPlayerSetFlag(u32 value) {
  // The word belongs to whoever registered it and must stay valid until another, or null, is set.
  // It is a plain u32, so both reads and writes here go through atomic_ref.
  if (u32* word = g_BinkFullScreenWord.load(std::memory_order_acquire))
    std::atomic_ref<u32>(*word).store(value, std::memory_order_relaxed);
}

RX3_VideoRenderer* BinkPlayerVideo() {
  // Looked up again at each use and null while there is no pipeline, so callers have to test the
  // result.
  RX3_DeferredPipeline* pipeline = RX3_GetDeferredPipeline();
  return pipeline ? pipeline->GetVideoRenderer() : nullptr;
}

void* BinkPlayerAllocate(u32 bytes) { return mem::AllocatorAlloc(bytes, 32, 0, 0, kBinkPlayerSource, __LINE__); }

void BinkPlayerFree(void* memory) {
  if (memory) mem::AllocatorFree(memory);
}

// File errors raised on a movie's thread are answered at once: it must not wait for the user.
class BinkThreadErrorHandler : public error::ErrorHandler {
 public:
  BinkThreadErrorHandler() {
    if (error::Interface* errors = error::GetInterface()) errors->AddHandler(this);
  }
  u32 OnError(u32, u32) override { return error::Interface::kHandled; }
};

// Takes the lowest free decode thread and starts it; -1 when none is free or it does not start.
s32 BinkTakeDecodeThread() {
  u32 mask = g_BinkFreeThreads.load(std::memory_order_relaxed);
  s32 thread = -1;
  // A failed exchange reloads the mask, so the empty test and the choice are made afresh. From
  // 0x5F000000 the count of leading zeros is 1: thread 1 is taken and 0x1F000000 remains, which
  // makes thread 3 the next.
  do {
    if (!(mask & kBinkAllThreadsFree)) return -1;
    thread = std::countl_zero(mask);
  } while (!g_BinkFreeThreads.compare_exchange_weak(mask, mask & ~(0x80000000u >> thread)));
  const u32 parameter[3] = {0, 0, static_cast<u32>(thread)};
  if (pvideo::BinkStartAsyncThread(thread, parameter)) return thread;
  // The thread did not start, so its bit goes back and a later movie can try it again.
  g_BinkFreeThreads.fetch_or(0x80000000u >> thread);
  return -1;
}

void BinkGiveDecodeThread(s32 thread) {
  // The range test lets callers pass the -1 of a thread never taken, and keeps the shift count
  // valid.
  if (thread >= 0 && thread < static_cast<s32>(kBinkDecodeThreads)) g_BinkFreeThreads.fetch_or(0x80000000u >> thread);
}

}  // namespace

void SetSleepFunction(SleepFunction sleep) { g_BinkSleep.store(sleep, std::memory_order_release); }
void SetClockFunction(ClockFunction clock) { g_BinkClock.store(clock, std::memory_order_release); }
void SetFullScreenMovieFlag(u32* word) { g_BinkFullScreenWord.store(word, std::memory_order_release); }

u32 GetFullScreenMovieFlag() {
  u32* word = g_BinkFullScreenWord.load(std::memory_order_acquire);
  return word ? std::atomic_ref<u32>(*word).load(std::memory_order_relaxed) : 0;
}

u32 GetFreeDecodeThreads() { return g_BinkFreeThreads.load(std::memory_order_relaxed); }

// ---- the movie

BinkMovie::BinkMovie() { m_Mutex.Init(); }

BinkMovie::~BinkMovie() {
  // Close has already cleared the name when the movie's thread ran; this covers a movie destroyed
  // before it got a thread.
  FreeAndClear(&m_FileName);
  m_Mutex.Destroy();
}

bool BinkMovie::StartThread(const char* name, u32 (*loop)(thr::Thread*)) {
  // The movie passes itself as the thread's argument, which MovieLoop and PictureLoop read back.
  // The thread object is kept even without a handle, and Destroy deletes it.
  m_Thread = thr::Thread::Create(loop, name, this, 0, BinkPlayer::kThreadPriority, BinkPlayer::kThreadStack, false);
  return m_Thread && m_Thread->HasHandle();
}

void BinkMovie::RequestStop() {
  m_Mutex.Enter();
  const u32 state = GetState();
  // A finished movie has already been detached or is holding its last frame, so a second stop does
  // nothing; detaching again could take the picture of a movie started since. A full-screen movie
  // holding its last frame leaves that loop only through Destroy.
  if (state != kFinished && state != kDestroying) {
    // Stopped even without a video renderer, so that its thread ends and Reap takes it.
    SetState(kFinished);
    BinkDeviceGuard deviceGuard(g_BinkDeviceLock);
    if (RX3_VideoRenderer* video = BinkPlayerVideo()) {
      video->Detach();
      if (GetFlags() & kFullScreen) BinkPlayerSetFlag(0);
      if (GRD_Device* device = GRD_GetDevice()) device->SetBlackFrames(2);
    }
  }
  m_Mutex.Leave();
}

void BinkMovie::Destroy() {
  m_Mutex.Enter();
  // This state ends the loop in which Finish holds the last frame; without it the join below would
  // not return for such a movie.
  SetState(kDestroying);
  // A full-screen movie's thread takes the mutex to see state 3: join without it.
  m_Mutex.Leave();
  if (m_Thread) {
    m_Thread->Join();
    delete m_Thread;
    m_Thread = nullptr;
  }
  // The caller must have taken the movie out of the list already and must not touch it afterwards.
  delete this;
}

// The movie's reader: the key opened through the big file, read through the common
// stream reader; closing hands the stream back first.
s32 BinkMovie::OpenIO(pvideo::BINKIO* io, const char* record, u32 flags) {
  // The name argument is no string here: Open passes the movie itself through BinkOpen, so that
  // the reader can find the key and flags.
  const auto* movie = reinterpret_cast<const BinkMovie*>(record);
  big::Interface* files = big::GetInterface();
  DataStream* stream = nullptr;
  if (!movie || !files || !files->OpenFile(movie->m_Key, &stream, (movie->GetFlags() & kStreamingPack) ? 0 : 1)) {
    // An open that fails may still have handed out a stream, which has to go back.
    if (stream && files) files->ReleaseFile(stream);
    return 0;
  }
  if (!vip::BinkStreamIO::Open(io, reinterpret_cast<const char*>(stream), flags)) {
    files->ReleaseFile(stream);
    return 0;
  }
  // Installed once the reader is open, so closing the movie also returns the stream to the big
  // file, which the reader's own close is not relied on to do.
  io->Close = &CloseIO;
  return 1;
}

void BinkMovie::CloseIO(pvideo::BINKIO* io) {
  if (DataStream* stream = vip::BinkStreamIO::GetStream(io))
    if (big::Interface* files = big::GetInterface()) files->ReleaseFile(stream);
  vip::BinkStreamIO::Close(io);
}

bool BinkMovie::Open() {
  {
    // Covers the settings and the open together: without it another movie's I/O function or size
    // could slip in between and be used for this one.
    std::lock_guard<std::mutex> guard(g_BinkOpenLock);
    const u32 tracks[4] = {0, 1, 2, 3};
    pvideo::BinkSetSoundTrack(4, tracks);
    // A key of 0 means the movie was started by file name. An I/O size of -1 leaves the SDK's
    // default in place.
    if (m_Key) {
      if (m_IOSize != -1) pvideo::BinkSetIOSize(static_cast<u32>(m_IOSize));
      pvideo::BinkSetIO(&OpenIO);
      m_Handle = pvideo::BinkOpen(reinterpret_cast<const char*>(this),
                                  BinkPlayer::kOpenByKey | (m_IOSize != -1 ? BinkPlayer::kOpenIOSize : 0));
      // The size was this movie's: later opens take the default again.
      if (m_IOSize != -1) pvideo::BinkSetIOSize(0);
    } else {
      m_Handle = pvideo::BinkOpen(m_FileName, BinkPlayer::kOpenByName);
    }
  }
  if (!m_Handle) return false;
  m_Buffers = static_cast<pvideo::BINKFRAMEBUFFERS*>(
      mem::AllocatorAlloc(sizeof(pvideo::BINKFRAMEBUFFERS), 16, 0, 0, kBinkPlayerSource, __LINE__));
  if (!m_Buffers) return false;
  std::memset(m_Buffers, 0, sizeof(*m_Buffers));
  // The order matters: the SDK first reports the plane sizes, the textures are made to fit, and
  // the buffers are registered only once the planes it asked for have an address and a pitch.
  pvideo::BinkGetFrameBuffersInfo(m_Handle, m_Buffers);
  if (!CreateFrameTextures()) {
    // Nothing is registered yet, so the textures can go before the handle does; Close, which the
    // loop calls after a failed open too, closes the handle.
    ReleaseTextures();
    return false;
  }
  pvideo::BinkRegisterFrameBuffers(m_Handle, m_Buffers);
  // When no thread is free the first entry stays negative, and MovieLoop decodes with SyncStep
  // instead.
  if (GetFlags() & kAsyncDecode) TakeDecodeThreads();
  static const u32 kFrontSpeakers[2] = {0, 1}, kCentreSpeaker[1] = {2}, kLowSpeaker[1] = {3},
                   kBackSpeakers[2] = {4, 5};
  // The four tracks selected above are routed one by one: track 0 to the front pair, 1 to the
  // centre, 2 to the low speaker and 3 to the back pair.
  pvideo::BinkSetSpeakerVolumes(m_Handle, 0, kFrontSpeakers, nullptr, 2);
  pvideo::BinkSetSpeakerVolumes(m_Handle, 1, kCentreSpeaker, nullptr, 1);
  pvideo::BinkSetSpeakerVolumes(m_Handle, 2, kLowSpeaker, nullptr, 1);
  pvideo::BinkSetSpeakerVolumes(m_Handle, 3, kBackSpeakers, nullptr, 2);
  if ((GetFlags() & kFullScreen) && BinkPlayerVideo()) BinkPlayerSetFlag(1);
  return true;
}

// For each buffer the planes the SDK asks for, made in the order Y, Cb, Cr, A; each one's
// locked memory and pitch go into the description.
bool BinkMovie::CreateFrameTextures() {
  BinkDeviceGuard deviceGuard(g_BinkDeviceLock);
  // A negative count becomes 0, and a count above kBuffers is cut to what m_Textures has room for.
  const u32 buffers = std::min<u32>(kBuffers, m_Buffers->TotalFrames > 0 ? m_Buffers->TotalFrames : 0);
  static const u32 kOrder[kPlanes] = {0, 2, 1, 3};  // indices into Y, Cr, Cb, A
  for (u32 b = 0; b < buffers; ++b) {
    pvideo::BINKFRAMEPLANESET& set = m_Buffers->Frames[b];
    pvideo::BINKPLANE* planes[kPlanes] = {&set.YPlane, &set.cRPlane, &set.cBPlane, &set.APlane};
    for (u32 index : kOrder) {
      pvideo::BINKPLANE& plane = *planes[index];
      if (!plane.Allocate) continue;
      // Y and A have the full size; Cr and Cb share a size of their own.
      const bool full = index == 0 || index == 3;
      const u32 width = full ? m_Buffers->YABufferWidth : m_Buffers->cRcBBufferWidth;
      const u32 height = full ? m_Buffers->YABufferHeight : m_Buffers->cRcBBufferHeight;
      // The description holds 16-bit sizes: a width of 65536 would be cut to 0 by the cast.
      if (!width || !height || width > 0xFFFF || height > 0xFFFF) return false;
      GRD_TextureDesc desc = {kBinkPlaneFlags, static_cast<u16>(width), static_cast<u16>(height), kBinkPlaneFormat, 0};
      GRD_Texture* texture = GRD_CreateTexture(&desc);
      if (!texture) return false;
      m_Textures[b][index] = texture;
      GRD_TextureLock lock = {};
      lock.access = 1;
      if (!texture->Lock(&lock) || !lock.data) return false;
      // The address is used after the unlock: the SDK decodes into it and ShowFrame gives the same
      // pointer to the renderer, so the texture must live until the SDK handle is closed.
      plane.Buffer = lock.data;
      plane.BufferPitch = lock.rowPitch;
      texture->Unlock(&lock);
    }
  }
  return true;
}

void BinkMovie::TakeDecodeThreads() {
  m_DecodeThreads[0] = BinkTakeDecodeThread();
  // The pool never hands out thread 0, so a value above 0 means the first was taken. The second is
  // optional: without it the first thread's number is passed for both.
  if (m_DecodeThreads[0] > 0 && (GetFlags() & kSecondThread)) m_DecodeThreads[1] = BinkTakeDecodeThread();
}

void BinkMovie::ReleaseTextures() {
  // Pointers are cleared as they are released, so Close can call this again after a failed Open
  // has done so.
  BinkDeviceGuard deviceGuard(g_BinkDeviceLock);
  for (auto& buffer : m_Textures)
    for (GRD_Texture*& texture : buffer)
      if (texture) {
        texture->Release();
        texture = nullptr;
      }
  if (m_Buffers) {
    mem::AllocatorFree(m_Buffers);
    m_Buffers = nullptr;
  }
  if (m_Picture) {
    m_Picture->Release();
    m_Picture = nullptr;
    m_PictureTexels = nullptr;
  }
}

void BinkMovie::Close() {
  if (m_Handle) {
    // The handle goes first, because the SDK decodes into the textures and on the threads released
    // below.
    pvideo::BinkClose(m_Handle);
    m_Handle = nullptr;
  }
  // Both threads are asked to stop before either is waited for, so they wind down together. A
  // thread's bit returns to the pool only after its wait, or another movie could start it while it
  // still runs.
  for (s32 thread : m_DecodeThreads)
    if (thread >= 0) pvideo::BinkRequestStopAsyncThread(thread);
  for (s32& thread : m_DecodeThreads)
    if (thread >= 0) {
      pvideo::BinkWaitStopAsyncThread(thread);
      BinkGiveDecodeThread(thread);
      thread = -1;
    }
  ReleaseTextures();
  FreeAndClear(&m_FileName);
}

// Draws the renderer's frame alone and presents it.
void BinkMovie::Present() {
  // ShowFrame and PictureStep call this with the device lock already held, which works because the
  // lock is recursive.
  BinkDeviceGuard deviceGuard(g_BinkDeviceLock);
  RX3_VideoRenderer* video = BinkPlayerVideo();
  GRD_Device* device = GRD_GetDevice();
  if (!video || !device) return;
  {
    // The renderer's own mutex is held for drawing only and is released before the frame is
    // presented.
    std::lock_guard<std::mutex> guard(video->GetMutex());
    video->DrawFrame(true, false);
  }
  device->EndFrame(1);
}

// The planes of the buffer the SDK decoded into go to the video renderer; a full-screen
// movie draws and presents them.
void BinkMovie::ShowFrame() {
  BinkDeviceGuard deviceGuard(g_BinkDeviceLock);
  RX3_VideoRenderer* video = BinkPlayerVideo();
  if (!video || !m_Handle || !m_Handle->FrameBuffers) return;
  const pvideo::BINKFRAMEBUFFERS& buffers = *m_Handle->FrameBuffers;
  // The frame number wraps round the buffers and picks the same index for planes and textures.
  const u32 b = buffers.FrameNum % kBuffers;
  const pvideo::BINKFRAMEPLANESET& set = buffers.Frames[b];
  const pvideo::BINKPLANE* planes[kPlanes] = {&set.YPlane, &set.cRPlane, &set.cBPlane, &set.APlane};
  RX3_VideoPlane frame[kPlanes] = {};
  for (u32 p = 0; p < kPlanes; ++p) {
    // A plane the movie lacks, such as alpha, stays a zeroed entry in the array given to the
    // renderer.
    if (!m_Textures[b][p] || !planes[p]->Buffer) continue;
    const bool full = p == 0 || p == 3;
    frame[p] = {full ? buffers.YABufferWidth : buffers.cRcBBufferWidth,
                full ? buffers.YABufferHeight : buffers.cRcBBufferHeight, kBinkPlaneFormat,
                static_cast<const u8*>(planes[p]->Buffer), planes[p]->BufferPitch};
  }
  video->SetFramePlanes(frame);
  if (GetFlags() & kFullScreen) {
    BinkPlayerSetFlag(1);
    Present();
  }
}

s32 BinkMovie::SyncStep() {
  if (GetState() != kPlaying) return 0;
  pvideo::HBINK h = m_Handle;
  // Told again before each decode, since SetLoop may have changed the flag after the previous
  // step. The step is entered and left with the movie's mutex held; 1 means go on, 0 means the
  // movie is over.
  pvideo::BinkSetWillLoop(h, (GetFlags() & kLoop) ? 1 : 0);
  pvideo::BinkDoFrame(h);
  if (GetState() != kPlaying) return 0;
  // Late: on to the next frame (never past the last one, which would start over).
  while (h->FrameNum < h->Frames && pvideo::BinkShouldSkip(h)) {
    // The skipped frame is still decoded, just not shown. With 100 frames this catches up as far
    // as frame 100 and stops there.
    pvideo::BinkNextFrame(h);
    pvideo::BinkDoFrame(h);
  }
  ShowFrame();
  // The wait for the frame's time lets go of the movie's mutex, as the loop between steps
  // does: a thread that stops or pauses the movie is not kept waiting for the whole frame.
  while (pvideo::BinkWait(h)) {
    // The state is tested on each pass because a stop can arrive while the mutex is released
    // below.
    if (GetState() != kPlaying) return 0;
    m_Mutex.Leave();
    BinkPlayerSleep(1);
    m_Mutex.Enter();
  }
  // A looping movie goes on from its first frame.
  if (h->FrameNum == h->Frames && !(GetFlags() & kLoop)) return 0;
  pvideo::BinkNextFrame(h);
  return 1;
}

s32 BinkMovie::AsyncStep() {
  pvideo::HBINK h = m_Handle;
  // On entry a decode is already under way, started by MovieLoop for the first step and by the
  // step before it from then on.
  const u32 first = static_cast<u32>(m_DecodeThreads[0]);
  const u32 second = m_DecodeThreads[1] >= 0 ? static_cast<u32>(m_DecodeThreads[1]) : first;
  if (pvideo::BinkWait(h)) {
    if (GetState() != kPlaying) return 0;
    // The frame is not due yet; its decode stays under way and the next step looks again.
    BinkPlayerSleep(1);
  } else if (pvideo::BinkDoFrameAsyncWait(h, 1000)) {
    if (GetState() != kPlaying) return 0;
    // Reached once the decode is complete. If the wait runs out first, this branch is skipped and
    // a later step waits for the same decode.
    pvideo::BinkNextFrame(h);
    // At most one late frame is dropped per step, where SyncStep drops as many as it must. The -1
    // waits without a limit, so that decode is complete before the next one starts.
    if (h->FrameNum < h->Frames && pvideo::BinkShouldSkip(h)) {
      if (GetState() != kPlaying) return 0;
      pvideo::BinkDoFrameAsync(h, first, second);
      pvideo::BinkDoFrameAsyncWait(h, -1);
      pvideo::BinkNextFrame(h);
    }
    // The next decode starts before the frame is shown, so it runs while this thread draws and
    // presents.
    pvideo::BinkDoFrameAsync(h, first, second);
    ShowFrame();
  }
  if (h->FrameNum != h->Frames) return 1;
  if (GetFlags() & kLoop) {
    // Here the SDK learns whether to wrap only once the last frame is reached, so SetLoop can
    // change its mind until then.
    pvideo::BinkSetWillLoop(h, 1);
    return 1;
  }
  pvideo::BinkSetWillLoop(h, 0);
  return 0;
}

void BinkMovie::Finish() {
  const u32 state = GetState();
  RX3_VideoRenderer* video = BinkPlayerVideo();
  // A stopped movie was already detached by RequestStop, and the renderer may be showing another
  // one by now.
  if (state == kFinished || state == kDestroying || !video) return;
  SetState(kFinished);
  const bool fullScreen = (GetFlags() & kFullScreen) != 0;
  if (fullScreen) {
    // The last frame stays on screen until the engine destroys the movie.
    do {
      // The mutex is released for drawing and sleeping so that Destroy can enter and change the
      // state. IsFinished is already true during this loop, and Reap is what ends it. The 16 ms
      // sleep gives about 60 presents a second at most.
      m_Mutex.Leave();
      BinkPlayerSetFlag(1);
      Present();
      BinkPlayerSleep(16);
      m_Mutex.Enter();
    } while (GetState() != kDestroying);
  }
  BinkDeviceGuard deviceGuard(g_BinkDeviceLock);
  // Fetched again, because the renderer may have gone while the last frame was held.
  if ((video = BinkPlayerVideo())) video->Detach();
  if (fullScreen) BinkPlayerSetFlag(0);
  if (GRD_Device* device = GRD_GetDevice()) device->SetBlackFrames(2);
}

u32 BinkMovie::MovieLoop(thr::Thread* thread) {
  auto* movie = static_cast<BinkMovie*>(thread->GetUserArgument());
  // The idle presenter runs while the movie opens and is paused once the movie can show frames
  // itself; the pause after the loop also covers an open that failed.
  if (GRD_Device* device = GRD_GetDevice()) device->ResumeIdlePresenter();
  {
    BinkThreadErrorHandler handler;
    movie->m_Mutex.Enter();
    if (movie->Open()) {
      if (GRD_Device* device = GRD_GetDevice()) device->PauseIdlePresenter();
      // Chosen once, after Open has tried for threads; the movie keeps the same step function to
      // its end.
      const bool async = movie->m_DecodeThreads[0] >= 0;
      if (async && movie->GetState() == kPlaying) {
        // AsyncStep expects a decode under way, so the first is started here.
        const s32 second = movie->m_DecodeThreads[1] >= 0 ? movie->m_DecodeThreads[1] : movie->m_DecodeThreads[0];
        pvideo::BinkDoFrameAsync(movie->m_Handle, static_cast<u32>(movie->m_DecodeThreads[0]),
                                 static_cast<u32>(second));
      }
      while (async ? movie->AsyncStep() : movie->SyncStep()) {
        movie->m_Mutex.Leave();
        BinkPlayerSleep(1);
        movie->m_Mutex.Enter();
      }
      movie->Finish();
    }
    if (GRD_Device* device = GRD_GetDevice()) device->PauseIdlePresenter();
    // Closed under the mutex, so Pause and IsPaused see either a live handle or null.
    movie->Close();
    movie->m_Mutex.Leave();
  }
  return 0;
}

// ---- pictures

// The key's picture in a 1280 x 720 texture of 32-bit pixels, the picture's first row in
// the texture's last; larger pictures are clipped, 24-bit ones widened, other depths and a
// key that does not open leave it black.
bool BinkMovie::LoadImage() {
  ImageBuffer image;
  bool loaded = false;
  big::Interface* files = big::GetInterface();
  DataStream* stream = nullptr;
  if (files && files->OpenFile(m_Key, &stream, 0) && stream) loaded = ImageBuffer::Load(*stream, image);
  // The file is returned before the device lock is taken, so reading and unpacking a picture does
  // not hold up other movies.
  if (stream && files) files->ReleaseFile(stream);
  BinkDeviceGuard deviceGuard(g_BinkDeviceLock);
  GRD_TextureDesc desc = {kBinkPlaneFlags, kPictureWidth, kPictureHeight, GRD_TexFormatWord(1, 1, 1, 0), 0};
  m_Picture = GRD_CreateTexture(&desc);
  GRD_TextureLock lock = {};
  lock.access = 1;
  if (!m_Picture || !m_Picture->Lock(&lock) || !lock.data) {
    // The texture, if it was made, is left to Close; the unpacked image is local and has to be
    // freed on both ways out.
    ImageBuffer::Free(image);
    return false;
  }
  auto* texels = static_cast<u8*>(lock.data);
  const u32 rowBytes = std::min(lock.rowPitch, kPictureWidth * 4);
  // Cleared row by row, since the pitch may be larger than the 5120 bytes of a row; whatever the
  // picture does not cover stays black.
  for (u32 row = 0; row < kPictureHeight; ++row) std::memset(texels + static_cast<size_t>(row) * lock.rowPitch, 0, rowBytes);
  const u32 bytes = image.bitsPerPixel / 8u;
  if (loaded && image.pixels && (bytes == 3 || bytes == 4)) {
    const u32 rows = std::min<u32>(image.height, kPictureHeight);
    const u32 columns = std::min<u32>({image.width, kPictureWidth, lock.rowPitch / 4});
    for (u32 row = 0; row < rows; ++row) {
      // Source rows are stepped by the picture's full width even when clipped: a 24-bit picture
      // 1920 wide advances 5760 bytes a row while 1280 pixels are copied.
      const u8* source = image.pixels + static_cast<size_t>(row) * image.width * bytes;
      // Row 0 goes to texture row 719. A picture 480 rows high fills rows 719 down to 240 and
      // leaves 0 to 239 black.
      u8* destination = texels + static_cast<size_t>(kPictureHeight - 1 - row) * lock.rowPitch;
      if (bytes == 4) {
        std::memcpy(destination, source, static_cast<size_t>(columns) * 4);
        continue;
      }
      for (u32 x = 0; x < columns; ++x) {
        destination[4 * x] = source[3 * x];
        destination[4 * x + 1] = source[3 * x + 1];
        destination[4 * x + 2] = source[3 * x + 2];
        // A 24-bit pixel has no fourth byte, so it gets 0xFF; 32-bit rows are copied with their
        // own.
        destination[4 * x + 3] = 0xFF;
      }
    }
  }
  // Kept past the unlock, because PictureStep gives this address to the renderer on each pass.
  m_PictureTexels = lock.data;
  m_PicturePitch = lock.rowPitch;
  m_Picture->Unlock(&lock);
  ImageBuffer::Free(image);
  return true;
}

s32 BinkMovie::PictureStep() {
  if (GetState() != kPlaying) return 0;
  RX3_VideoRenderer* video = BinkPlayerVideo();
  // No renderer yet is no reason to end: the loop tries again, and the duration keeps running.
  if (!video) return 1;
  BinkPlayerSetFlag(1);
  {
    BinkDeviceGuard deviceGuard(g_BinkDeviceLock);
    // Attached anew on each pass, so a renderer that has appeared or dropped the picture since
    // gets it again. The lock spans both calls, so no other movie can draw between attaching and
    // presenting.
    video->Attach({kPictureWidth, kPictureHeight, GRD_TexFormatWord(1, 1, 1, 0),
                   static_cast<const u8*>(m_PictureTexels), m_PicturePitch});
    Present();
  }
  BinkPlayerSleep(33);
  return 1;
}

u32 BinkMovie::PictureLoop(thr::Thread* thread) {
  auto* movie = static_cast<BinkMovie*>(thread->GetUserArgument());
  if (GRD_Device* device = GRD_GetDevice()) device->ResumeIdlePresenter();
  {
    BinkThreadErrorHandler handler;
    movie->m_Mutex.Enter();
    if (movie->LoadImage()) {
      if (GRD_Device* device = GRD_GetDevice()) device->PauseIdlePresenter();
      // The step comes first, so a loaded picture gets one pass even if its time is already up. A
      // duration of 0 shows it until it is stopped; otherwise the time counts from PlayImage,
      // loading included.
      while (movie->PictureStep() &&
             (movie->m_Duration == 0.0f || BinkPlayerNow() - movie->m_StartTime <= movie->m_Duration)) {
        movie->m_Mutex.Leave();
        BinkPlayerSleep(1);
        movie->m_Mutex.Enter();
      }
      movie->Finish();
    }
    if (GRD_Device* device = GRD_GetDevice()) device->PauseIdlePresenter();
    movie->Close();
    movie->m_Mutex.Leave();
  }
  return 0;
}

// ---- the service

com::ClassRecord BinkPlayer::s_ClassRecord = {"bink::BinkPlayer", &BinkPlayer::Create, sizeof(BinkPlayer), nullptr,
                                              nullptr, nullptr};
namespace {
com::ClassRecordLink s_BinkPlayerLink(BinkPlayer::s_ClassRecord);
}

com::Interface* BinkPlayer::Create(void* memory) { return memory ? new (memory) BinkPlayer() : new BinkPlayer(); }

com::ClassRecord* BinkPlayer::GetClassRecord() const { return &s_ClassRecord; }

BinkPlayer::BinkPlayer() {
  // The SDK's memory functions are set before a movie can open and are removed only after the
  // destructor has joined the movies' threads.
  pvideo::BinkSetMemory(&BinkPlayerAllocate, &BinkPlayerFree);
  // The renderer releases its device resources (the video renderer and the device's
  // textures among them) under the lock the movie threads hold while they use them.
  RX3_GetRendererSeams().deviceRelease = [](bool begin) {
    // The renderer has to call this in pairs, true then false, on one thread: a recursive mutex
    // may be unlocked only by the thread that locked it.
    if (begin)
      g_BinkDeviceLock.lock();
    else
      g_BinkDeviceLock.unlock();
  };
}

BinkPlayer::~BinkPlayer() {
  // Stopping marks the listed movies finished, which Reap requires; it then joins their threads.
  // The hooks are cleared last, as closing movies still use them.
  for (u32 i = 0; i < m_Movies.Count(); ++i) GetMovie(i)->RequestStop();
  Reap();
  m_Movies.Free();
  RX3_GetRendererSeams().deviceRelease = nullptr;
  pvideo::BinkSetMemory(nullptr, nullptr);
}

BinkMovie* BinkPlayer::Start(BinkMovie* movie, const char* threadName, u32 (*loop)(thr::Thread*)) {
  if ((movie->GetFlags() & BinkMovie::kFullScreen) && BinkPlayerVideo()) BinkPlayerSetFlag(1);
  // Set before the thread exists, because its first step ends the movie unless the state is
  // playing.
  movie->SetState(BinkMovie::kPlaying);
  if (!m_Movies.Append(movie)) {
    movie->SetState(BinkMovie::kFinished);
    // No thread has been created at this point, so Destroy only deletes the movie, and the caller
    // gets null.
    movie->Destroy();
    return nullptr;
  }
  movie->StartThread(threadName, loop);
  m_Current = movie;
  return movie;
}

BinkMovie* BinkPlayer::PlayMovie(const u32* key, u32 flags, s32 ioSize) {
  if (SLib::Engine* sound = SLib::GetEngine())
    if (void* xaudio = sound->GetXAudio2())
      pvideo::BinkSetSoundSystem(&pvideo::BinkOpenXAudio2, reinterpret_cast<Keel::uptr>(xaudio));
  auto* movie = new (std::nothrow) BinkMovie;
  if (!movie) return nullptr;
  movie->m_Key = key ? *key : 0;
  movie->m_Flags.store(flags, std::memory_order_relaxed);
  movie->m_IOSize = ioSize;
  return Start(movie, "BinkQex", &BinkMovie::MovieLoop);
}

BinkMovie* BinkPlayer::PlayMovieFile(const char* name, u32 flags, s32 ioSize) {
  if (SLib::Engine* sound = SLib::GetEngine())
    if (void* xaudio = sound->GetXAudio2())
      pvideo::BinkSetSoundSystem(&pvideo::BinkOpenXAudio2, reinterpret_cast<Keel::uptr>(xaudio));
  auto* movie = new (std::nothrow) BinkMovie;
  if (!movie) return nullptr;
  // The movie owns this copy, so the caller's string need not outlive the call.
  if (name) movie->m_FileName = StrDup(name);
  movie->m_Flags.store(flags, std::memory_order_relaxed);
  movie->m_IOSize = ioSize;
  return Start(movie, "BinkQex", &BinkMovie::MovieLoop);
}

BinkMovie* BinkPlayer::PlayImage(const u32* key, f32 seconds) {
  auto* movie = new (std::nothrow) BinkMovie;
  if (!movie) return nullptr;
  movie->m_Key = key ? *key : 0;
  movie->m_Flags.store(BinkMovie::kFullScreen, std::memory_order_relaxed);
  movie->m_Duration = seconds;
  // Taken from the same clock that PictureLoop compares with, so a clock replaced in between would
  // distort the duration.
  movie->m_StartTime = BinkPlayerNow();
  return Start(movie, "BinkQexImage", &BinkMovie::PictureLoop);
}

void BinkPlayer::SetLoop(BinkMovie* movie, bool on) {
  if (!Holds(movie)) return;
  // The flags are atomic, so the loop bit changes without the movie's mutex and the steps pick it
  // up later.
  if (on) movie->m_Flags.fetch_or(BinkMovie::kLoop, std::memory_order_relaxed);
  else movie->m_Flags.fetch_and(~u32(BinkMovie::kLoop), std::memory_order_relaxed);
}

void BinkPlayer::Pause(BinkMovie* movie, bool on) {
  if (!Holds(movie)) return;
  movie->m_Mutex.Enter();
  // The handle is null until the thread has opened the movie and again after Close; a pause asked
  // for then has no effect and is not remembered.
  if (movie->m_Handle) {
    pvideo::BinkPause(movie->m_Handle, on ? 1 : 0);
    movie->m_Paused = on;
  }
  movie->m_Mutex.Leave();
}

bool BinkPlayer::IsPaused(BinkMovie* movie) {
  if (!Holds(movie)) return false;
  movie->m_Mutex.Enter();
  const bool paused = movie->m_Handle && movie->m_Paused;
  movie->m_Mutex.Leave();
  return paused;
}

void BinkPlayer::Stop(BinkMovie* movie) {
  if (Holds(movie)) movie->RequestStop();
}

bool BinkPlayer::IsFinished(BinkMovie* movie) {
  // A movie the player does not hold counts as finished, so the answer stays true after Reap has
  // deleted it.
  return !Holds(movie) || movie->GetState() == BinkMovie::kFinished;
}

void BinkPlayer::Reap() {
  bool removed = false;
  // Walked from the end because RemoveSwap fills the gap with the last entry: of three movies,
  // removing index 1 moves in the one from index 2, which has been looked at already.
  for (u32 i = m_Movies.Count(); i-- > 0;) {
    BinkMovie* movie = GetMovie(i);
    if (movie->GetState() != BinkMovie::kFinished) continue;
    m_Movies.RemoveSwap(i);
    if (m_Current == movie) m_Current = nullptr;
    // This waits for the movie's thread to end, so the caller is held until the thread has closed
    // its movie.
    movie->Destroy();
    removed = true;
  }
  // The flag is cleared only when this call removed the last movie; an idle call leaves the word
  // alone.
  if (removed && m_Movies.Count() == 0) BinkPlayerSetFlag(0);
}

}  // namespace bink
