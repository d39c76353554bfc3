/*
 * Plays a video named by a big file key. Calls such as Play and Seek mostly leave flags on the
 * instance; Update turns them into player calls, lets the player work and then moves the clock.
 * Start creates the decoder and the file and queues the extract that Play will show. The SDK reads
 * the engine stream through BinkStreamIO, and frames reach the renderer's textures through
 * VideoFrameSink. Time comes from the frame timer, a sound's position or a controller. The
 * instance owns the player, decoder, file, sink and clocks; the player only borrows the others, so
 * it is destroyed first.
 */
#include "contrib/vid/sources/common/videoplayer/vip_videoplayerimpl.h"

#include <cstring>
#include <limits>
#include <new>

#include "contrib/rx3/sources/rendering2d/videoplayer/rx3_videorenderer.h"
#include "contrib/vid/sources/common/videoplayer/videocontroller.h"
#include "contrib/vid/sources/common/videoplayer/videomodule.h"
#include "contrib/vid/sources/videoplayer/bink/videoplayer_decoder_bink_base.h"
#include "engine/base/big/interface.h"
#include "engine/base/error/interface.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/str/strutil.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/base/timer/timer.h"
#include "slib/core/slibengine.h"
#include "slib/services/ai.h"

namespace vip {

namespace {

constexpr const char* kVipImplSource = "contrib\\vid\\sources\\common\\videoplayer\\vip_videoplayerimpl";

class VipEngineAllocatorHook : public videoplayer::AllocatorHook {
 public:
  void* Allocate(std::size_t size, s32 alignment, const char* file, const char*, s32 line) override {
    // The engine allocator takes a 32-bit size, so a larger request fails here instead of being
    // cut to a smaller block.
    if (size > std::numeric_limits<u32>::max()) return nullptr;
    // Alignment is at least 16: a request of 0 or 8 gets 16, one of 64 stays 64.
    const u32 aligned = alignment > 16 ? static_cast<u32>(alignment) : 16u;
    return mem::AllocatorAlloc(static_cast<u32>(size), aligned, 0, 0, file ? file : "Unknown file", line);
  }
  void Free(void* block) override {
    if (block) mem::AllocatorFree(block);
  }
};

class VipDiscardingLoggerHook : public videoplayer::LoggerHook {
 public:
  void Log(s32, const char*, va_list) override {}
};

// Factor on the frame time that Update adds to the clock: at 0.5 a frame of 0.04 s moves the video
// by 0.02 s. A controller's time is not scaled.
f32 g_VipFrameTimeScale = 1.0f;
VipEngineAllocatorHook g_VipAllocatorHook;
VipDiscardingLoggerHook g_VipLoggerHook;

// File errors raised while the SDK reads are answered at once: its threads must not wait
// for the user.
class VipStreamErrorHandler : public error::ErrorHandler {
 public:
  u32 OnError(u32, u32) override { return error::Interface::kHandled; }
};

// What one open BINKIO needs, created by Open and deleted by Close. The handler stays null until
// the first frame is read.
struct VipStreamState {
  StreamReader reader;
  VipStreamErrorHandler* handler = nullptr;
};

// iodata is the SDK's raw storage and holds only a pointer to the state, copied bytewise so that
// its type and alignment do not matter. Null once Close has run.
VipStreamState* VipStateOf(pvideo::BINKIO* io) {
  VipStreamState* state = nullptr;
  std::memcpy(&state, io->iodata, sizeof(state));
  return state;
}

}  // namespace

void SetFrameTimeScale(f32 scale) { g_VipFrameTimeScale = scale; }
f32 GetFrameTimeScale() { return g_VipFrameTimeScale; }

// Fills only empty hooks, because the module and each new instance call it. Replacing an allocator
// in use would hand its blocks to another one's Free.
void InstallVideoPlayerHooks() {
  if (!videoplayer::GetAllocatorHook()) videoplayer::SetAllocatorHook(&g_VipAllocatorHook);
  if (!videoplayer::GetLoggerHook()) videoplayer::SetLoggerHook(&g_VipLoggerHook);
}

// ---- clocks

void Clock_FrameTime::Sync(bool running, s32 pauseCount, double time) {
  Reset();
  m_PauseCount = pauseCount < 0 ? 0 : pauseCount;
  // Written directly, because SetTime ignores a clock that is not running, as it is after Reset.
  m_Time = static_cast<f32>(time);
  if (running) Run();
}

// The pause count survives a reset; Sync sets it separately.
void Clock_FrameTime::Reset() {
  m_Running = 0;
  m_Time = 0.0f;
}

// Pauses nest: two Pause(true) need two Pause(false), and a surplus Pause(false) leaves the count
// at 0.
void Clock_FrameTime::Pause(bool on) {
  SetPauseCount(on ? m_PauseCount + 1 : (m_PauseCount > 0 ? m_PauseCount - 1 : 0));
}

void Clock_FrameTime::SetPauseCount(s32 count) { m_PauseCount = count < 0 ? 0 : count; }

void Clock_FrameTime::SetTime(double seconds) {
  if (m_Running) m_Time = static_cast<f32>(seconds);
}

// Without a sound engine the position is 0, so a running clock stands at the start.
double Clock_SoundInstance::SoundPosition() const {
  slib::ai* sound = slib::ai::Get();
  return sound ? static_cast<double>(sound->InstanceSeekTimeGet(m_Instance, 1)) : 0.0;
}

void Clock_SoundInstance::Sync(bool running, s32 pauseCount, double time) {
  Reset();
  m_PauseCount = pauseCount < 0 ? 0 : pauseCount;
  m_Time = time;
  // Run comes last because it looks at the pause count: unpaused, it replaces the given time with
  // the sound's position, so the time passed in holds only for a stopped or paused clock.
  if (running) Run();
}

void Clock_SoundInstance::Run() {
  if (m_Running) return;
  m_Running = 1;
  if (m_PauseCount <= 0) m_Time = SoundPosition();
}

void Clock_SoundInstance::Reset() {
  m_Running = 0;
  m_Time = 0.0;
}

void Clock_SoundInstance::Pause(bool on) {
  SetPauseCount(on ? m_PauseCount + 1 : (m_PauseCount > 0 ? m_PauseCount - 1 : 0));
}

void Clock_SoundInstance::SetPauseCount(s32 count) {
  if (count < 0) count = 0;
  // The time the clock stops at is the sound's when it pauses now.
  if (m_Running && m_PauseCount <= 0) m_Time = SoundPosition();
  m_PauseCount = count;
}

void Clock_SoundInstance::SetTime(double seconds) {
  if (!m_Running) return;
  m_Time = seconds;
  // While unpaused the sound wins over the given time, so the frame time that Update adds does not
  // make the video drift from its sound.
  if (m_PauseCount <= 0) m_Time = SoundPosition();
}

double Clock_SoundInstance::GetTime() {
  if (m_Running && m_PauseCount <= 0) m_Time = SoundPosition();
  return m_Time;
}

// ---- the SDK's reader over an engine stream

namespace BinkStreamIO {

// The handle is no file name but the DataStream pointer itself, passed through the SDK's string
// parameter. Returns 0 when the state cannot be allocated.
s32 Open(pvideo::BINKIO* io, const char* handle, u32) {
  auto* state = new (std::nothrow) VipStreamState;
  if (!state) return 0;
  state->reader.Init(reinterpret_cast<DataStream*>(const_cast<char*>(handle)), false);
  std::memcpy(io->iodata, &state, sizeof(state));
  io->ReadHeader = &ReadHeader;
  io->ReadFrame = &ReadFrame;
  io->GetBufferSize = [](pvideo::BINKIO*, u32 size) { return size; };
  io->SetInfo = [](pvideo::BINKIO*, void*, u32, u32, u32) {};
  io->Idle = nullptr;
  io->Close = &Close;
  io->BGControl = nullptr;
  return 1;
}

u32 ReadHeader(pvideo::BINKIO* io, s64 offset, void* destination, u32 size) {
  VipStreamState* state = VipStateOf(io);
  DataStream* stream = state ? state->reader.Stream() : nullptr;
  if (!stream) {
    io->ReadError = 1;
    return 0;
  }
  // A negative offset means reading on from the current position.
  if (offset >= 0) stream->Seek(static_cast<u32>(offset));
  const u32 got = state->reader.Read(destination, size);
  // The SDK reads ahead in whole blocks: a read that runs into the end of the stream is
  // only short; one that stops before it failed.
  if (got < size && stream->Tell() < stream->GetSize()) io->ReadError = 1;
  return got;
}

u32 ReadFrame(pvideo::BINKIO* io, u32, s64 offset, void* destination, u32 size) {
  // An error stays set: after one failed read, later frame reads return 0 without touching the
  // stream.
  if (io->ReadError) return 0;
  VipStreamState* state = VipStateOf(io);
  // The handler is added at the first frame read and kept until Close, so header reads before that
  // run without it. If its allocation failed, the next frame tries again.
  if (state && !state->handler) {
    state->handler = new (std::nothrow) VipStreamErrorHandler;
    error::Interface* errors = error::GetInterface();
    if (state->handler && errors) errors->AddHandler(state->handler);
  }
  return ReadHeader(io, offset, destination, size);
}

void Close(pvideo::BINKIO* io) {
  VipStreamState* state = VipStateOf(io);
  if (!state) return;
  delete state->handler;  // unregisters it
  delete state;
  // Clears the stored pointer, so a second Close does nothing and a late read reports an error
  // instead of using the deleted state.
  std::memset(io->iodata, 0, sizeof(state));
}

DataStream* GetStream(pvideo::BINKIO* io) {
  VipStreamState* state = VipStateOf(io);
  return state ? state->reader.Stream() : nullptr;
}

}  // namespace BinkStreamIO

// ---- the big file's video file

void* File_BigFile::operator new(std::size_t size) noexcept {
  return videoplayer::Allocate(size, 0, kVipImplSource, "File_BigFile::operator new", 0);
}

void File_BigFile::operator delete(void* block) noexcept { videoplayer::Free(block); }

// Stored in m_Release by the constructor, so that code knowing only a Releasable still reaches
// this class's destructor and its matching operator delete.
void File_BigFile::ReleaseBigFile(videoplayer::Releasable* object) { delete static_cast<File_BigFile*>(object); }

File_BigFile* File_BigFile::Create(bool streamingPack) { return new File_BigFile(streamingPack); }

File_BigFile::File_BigFile(bool streamingPack) : m_StreamingPack(streamingPack ? 1 : 0) { m_Release = &ReleaseBigFile; }

File_BigFile::~File_BigFile() {
  // Closed while the stream is still there; only then does the stream go back to the big file.
  Close();
  ReleaseStream();
  FreeAndClear(&m_Name);
}

void File_BigFile::ReleaseStream() {
  if (!m_Stream) return;
  if (big::Interface* files = big::GetInterface()) files->ReleaseFile(m_Stream);
  m_Stream = nullptr;
}

void File_BigFile::ChangeKey(u32 key) {
  // The old stream has to go first: RawOpen rewinds a stream it already has and would go on
  // serving the old key. If the new key does not open, the file is left without a stream and reads
  // fail.
  ReleaseStream();
  m_Key = key;
  u64 size = 0;
  RawOpen(&size);
}

bool File_BigFile::RawOpen(u64* size) {
  // Set first, so that a failed open reports a size of 0.
  if (size) *size = 0;
  big::Interface* files = big::GetInterface();
  if (m_Stream) {
    m_Stream->Seek(0);
  } else {
    DataStream* stream = nullptr;
    if (!files || !files->OpenFile(m_Key, &stream, m_StreamingPack ? 0 : 1)) {
      // A stream that failed to open still has to go back.
      if (stream && files) files->ReleaseFile(stream);
      return false;
    }
    m_Stream = stream;
  }
  if (files) files->GetFileName(m_Key, &m_Name);
  if (size) *size = m_Stream ? m_Stream->GetSize() : 0;
  return true;
}

bool File_BigFile::RawSeek(u64 position) {
  // A position with all bits set is refused rather than cut to 32 bits.
  if (position == ~0ull || !m_Stream) return false;
  m_Stream->Seek(static_cast<u32>(position));
  return true;
}

bool File_BigFile::RawRead(void* buffer, u32 count, s32* bytesRead) {
  if (!m_Stream) {
    if (bytesRead) *bytesRead = 0;
    return false;
  }
  const u32 got = m_Stream->Read(buffer, count);
  if (bytesRead) *bytesRead = static_cast<s32>(got);
  // A short read is still a success, so the caller has to look at bytesRead; false only means that
  // there is no stream.
  return true;
}

bool File_BigFile::CreateBuffer(videoplayer::BufferDescription* description) {
  description->alignment = kBufferAlignment;
  // The size is rounded up to a whole number of alignment units, so the buffer both starts and
  // ends on such a boundary.
  description->size = static_cast<u32>(videoplayer::RoundUp(kBufferAlignment, kBufferSize));
  description->buffer = videoplayer::Allocate(description->size, kBufferAlignment, kVipImplSource,
                                              "File_BigFile::CreateBuffer", 0);
  return description->buffer != nullptr;
}

void File_BigFile::FreeBuffer(videoplayer::BufferDescription* description) {
  videoplayer::Free(description->buffer);
  description->buffer = nullptr;
}

void File_BigFile::GetBinkIO(videoplayer::BinkIODescriptor* descriptor) {
  // A descriptor whose reserved field is not 0 is left untouched.
  if (!descriptor || descriptor->reserved != 0) return;
  descriptor->kind = 2;
  // Makes the SDK open through BinkStreamIO::Open, whose handle must be a DataStream pointer.
  descriptor->ioOpen = reinterpret_cast<void*>(&BinkStreamIO::Open);
}

// ---- the frame sink

VideoFrameSink* VideoFrameSink::Create() {
  RX3_PlayerVideoRenderer* target = RX3_PlayerVideoRenderer::Create();
  if (!target) return nullptr;
  auto* sink = new (std::nothrow) VideoFrameSink(target);
  // The sink owns its target and deletes it; when no sink could be made, the target has to be
  // freed here.
  if (!sink) delete target;
  return sink;
}

VideoFrameSink::~VideoFrameSink() { delete m_Target; }

bool VideoFrameSink::Configure(u32 width, u32 height, s32 layout, s32) {
  // Negative layouts are refused before the cast, which would turn them into huge unsigned values.
  return layout >= 0 && m_Target->SetFormat(0, width, height, static_cast<u32>(layout), false);
}

bool VideoFrameSink::AllocatePlane(void** buffer, u32* pitch, s32 index, s32 plane, u32 width, u32 height) {
  u8* texels = nullptr;
  const bool made = index >= 0 && plane >= 0 &&
                    m_Target->CreatePlaneTexture(&texels, pitch, static_cast<u32>(index), static_cast<u32>(plane),
                                                 width, height);
  // On failure the caller's buffer is set to null, so no old pointer is left in it.
  if (buffer) *buffer = made ? texels : nullptr;
  return made;
}

void VideoFrameSink::Reset() { m_Target->ReleaseTextures(); }

bool VideoFrameSink::IsBusy() { return m_Target->HasNewFrame(); }

void VideoFrameSink::ShowFrame(s32 index) { m_Target->SetReadyBuffer(static_cast<u32>(index)); }

void VideoFrameSink::DrawToScreen(const void* drawContext) {
  // The context travels untyped from the renderer's slot callback and must be a RenderViewRecord;
  // null draws nothing.
  if (drawContext) m_Target->DrawToScreen(*static_cast<const RenderViewRecord*>(drawContext));
}

void VideoFrameSink::DrawToTexture(RX3_Texture* target) { m_Target->DrawToTexture(target); }

// ---- the instance

namespace {

// Goes through the module so that the slot lets go of the instance as well; without a module only
// the instance's own state changes.
void VipDetach(VideoPlayerInstance* instance) {
  if (Manager* module = Manager::Get()) module->Detach(instance);
  else instance->SetAttached(false);
}

}  // namespace

VideoPlayerInstance::VideoPlayerInstance(u32 mode) : m_Key(big::NullKey) {
  InstallVideoPlayerHooks();
  if (mode == kModeStreaming) m_Flags |= kStreamingPack;
  m_Player = new videoplayer::Player;
  m_Renderer = VideoFrameSink::Create();
  // The player or the sink may be missing after a failed creation, which is why the methods below
  // test them.
  if (m_Player) {
    m_Player->SetRenderer(m_Renderer);
    m_Player->SetClock(&m_FrameClock);
  }
}

VideoPlayerInstance::~VideoPlayerInstance() {
  // A slot must not keep a pointer to a deleted instance.
  if (IsAttached()) VipDetach(this);
  // The player's queue borrows the decoder and the file: it goes first, closing and
  // detaching them, and then they are released.
  if (m_Player) {
    m_Player->DestroyQueue();
    delete m_Player;
    m_Player = nullptr;
  }
  videoplayer::ReleaseObject(m_Decoder);
  m_Decoder = nullptr;
  videoplayer::ReleaseObject(m_File);
  m_File = nullptr;
  delete m_Renderer;
  m_Renderer = nullptr;
}

RX3_PlayerVideoRenderer* VideoPlayerInstance::GetVideoRenderer() const {
  return m_Renderer ? m_Renderer->GetTarget() : nullptr;
}

// Prepares the video from its beginning without playing it. The decoder and the file are made on
// the first call and kept for later ones.
void VideoPlayerInstance::Start() {
  if (IsAttached()) {
    VipDetach(this);
    // Detach clears the flag only when a slot still holds the instance. One that left slot 1
    // because slot 0 was emptied still has it, so it is cleared here too.
    m_Flags &= ~kAttached;
  }
  if (!m_Decoder && m_Player) {
    m_Decoder = videoplayer::CreateBinkDecoder();
    if (!m_Decoder) {
      // Without a decoder the player is useless: it is removed for good, and IsFinished then
      // answers true.
      m_Player->DestroyQueue();
      delete m_Player;
      m_Player = nullptr;
    } else {
      m_Decoder->SetThread(kDetachedDecodeThread);
    }
  }
  if (!m_File) m_File = File_BigFile::Create((m_Flags & kStreamingPack) != 0);
  if (!m_Player) return;
  // Left-over playback, queued extracts and pauses are cleared first, so a restarted instance does
  // not carry on with its previous run.
  m_Player->Stop();
  m_Player->ClearQueue();
  m_Player->SetPauseCount(0);
  if (m_Key == 0) return;
  QueueExtract(&m_Key, 0.0f, 0.0f, 0.0f, 0.0f);
  m_Player->EnsureOpen();
  if (videoplayer::Clock* clock = m_Player->GetClock()) clock->Reset();
}

s32 VideoPlayerInstance::QueueExtract(const u32* key, f32 start, f32 length, f32 timelineStart, f32 timelineLength) {
  if (!m_Player || !key) return -1;
  // The file is reopened only for a different key; the same key keeps its stream.
  if (m_File && *key != m_File->GetKey()) m_File->ChangeKey(*key);
  videoplayer::ExtractRequest request;
  request.decoder = m_Decoder;
  request.file = m_File;
  request.start = start;
  request.length = length;
  request.timelineStart = timelineStart;
  request.timelineLength = timelineLength;
  request.pauseAtStart = 0;
  request.endAction = videoplayer::kEndNext;
  return m_Player->QueueExtract(request);
}

// Opens the extract or runs the clock at once, but the player's own Play waits for the next
// Update. Until then the request flag makes IsPlaying answer true.
void VideoPlayerInstance::Play() {
  if (m_Player) {
    if (m_Player->IsCurrentOpen()) {
      if (videoplayer::Clock* clock = m_Player->GetClock()) clock->Run();
    } else {
      m_Player->EnsureOpen();
    }
  }
  m_Flags |= kPlayRequested;
}

void VideoPlayerInstance::Pause(bool on) {
  if (m_Player) m_Player->Pause(on);
}

bool VideoPlayerInstance::IsPlaying() const {
  return (m_Flags & kPlayRequested) || (m_Player && m_Player->IsPlaying());
}

bool VideoPlayerInstance::IsPaused() const { return m_Player && m_Player->IsPaused(); }

// An instance that lost its player plays nothing more: it counts as finished, so that an
// owner waiting for its end goes on.
bool VideoPlayerInstance::IsFinished() const { return !m_Player || m_Player->IsFinished(); }

void VideoPlayerInstance::Finish() {
  if (m_Player) m_Player->Finish();
}

void VideoPlayerInstance::SetSoundInstance(u32 handle) {
  m_SoundInstance = handle;
  if (handle) m_SoundClock.SetSoundInstance(handle);
  // A handle of 0 returns to the frame clock. Both clocks are members, so the player's pointer
  // stays valid as long as the instance.
  if (m_Player) m_Player->SetClock(handle ? static_cast<videoplayer::Clock*>(&m_SoundClock) : &m_FrameClock);
}

// Only recorded for the next Update, so the last call wins: Seek(2, true) followed by Seek(5,
// false) gives one seek to 5 that is not quick.
void VideoPlayerInstance::Seek(f32 seconds, bool quick) {
  m_SeekTarget = seconds;
  m_Flags = (m_Flags & ~kQuickSeek) | (quick ? kQuickSeek : 0u) | kSeekRequested;
}

// 0 until an extract is current, so a caller must test it before dividing by it.
f64 VideoPlayerInstance::GetFrameRate() const {
  const videoplayer::Extract* extract = m_Player ? m_Player->GetCurrentExtract() : nullptr;
  return extract ? extract->info.frameRate : 0.0;
}

s32 VideoPlayerInstance::GetFrameNb() const {
  const videoplayer::Extract* extract = m_Player ? m_Player->GetCurrentExtract() : nullptr;
  return extract ? extract->frameCount : 0;
}

s32 VideoPlayerInstance::GetCurrentFrame() const { return m_Player ? m_Player->GetCurrentFrame() : 0; }

bool VideoPlayerInstance::IsOpen() const { return m_Player && m_Player->GetCurrentExtract(); }

void VideoPlayerInstance::SetAttached(bool on) {
  m_Flags = on ? (m_Flags | kAttached) : (m_Flags & ~kAttached);
  // The decoder works on a different thread while attached. Without a decoder only the flag
  // changes, and Start later sets the thread for a detached instance.
  if (m_Decoder) m_Decoder->SetThread(on ? kAttachedDecodeThread : kDetachedDecodeThread);
}

void VideoPlayerInstance::StopNow() {
  if (m_Player) m_Player->Stop();
  // A play or seek still waiting for the next update would start it again.
  m_Flags &= ~(kAttachedAtPlay | kStopRequested | kPlayRequested | kSeekRequested | kQuickSeek);
}

void VideoPlayerInstance::Update() {
  constexpr u32 kPlayAndStop = kPlayRequested | kStopRequested;
  // When play and stop are both waiting, stop wins and the play and any seek are dropped.
  if ((m_Flags & kPlayAndStop) == kPlayAndStop) m_Flags &= ~(kPlayRequested | kSeekRequested | kQuickSeek);
  if (m_Flags & kPlayRequested) {
    if (m_Player) {
      if (IsAttached()) m_Flags |= kAttachedAtPlay;
      m_Player->Play();
    }
    // The request is used up even without a player, or IsPlaying would answer true for ever.
    m_Flags &= ~kPlayRequested;
  }
  // After the play step, so that a play and a seek asked for in the same frame end at the seek
  // target.
  if (m_Flags & kSeekRequested) {
    if (m_Player) m_Player->Seek(m_SeekTarget, (m_Flags & kQuickSeek) != 0);
    m_Flags &= ~(kSeekRequested | kQuickSeek);
  }
  if (m_Flags & kStopRequested) {
    // Detached first (its decoder back on the other thread); the stop itself is the next
    // update's.
    if (IsAttached()) {
      VipDetach(this);
      return;
    }
    StopNow();
  }
  if (m_Player) {
    // The player works with the time set by the previous update; the time set below counts for the
    // next one.
    m_Player->Update();
    videoplayer::Clock* clock = m_Player->GetClock();
    // A controller gives an absolute time that replaces the clock's. Otherwise the scaled frame
    // time is added, and while the world's apply pass is paused the clock is not moved here.
    if (clock && m_Controller)
      clock->SetTime(m_Controller->GetTime());
    else if (clock && !Manager::IsWorldApplyPaused())
      clock->SetTime(clock->GetTime() + FrameTimer::GetDeltaTime() * g_VipFrameTimeScale);
  }
  // Marks the step as taken, so further draws do not advance the video again until Tick clears the
  // mark.
  m_Flags |= kUpdated;
}

void VideoPlayerInstance::RenderToScreen(const void* drawContext) {
  if (!IsAttached() || !m_Renderer) return;
  if (!(m_Flags & kUpdated)) Update();
  m_Renderer->DrawToScreen(drawContext);
}

void VideoPlayerInstance::RenderToTarget(RX3_Texture* target) {
  // Goes on in two cases only: detached with a texture, which is stepped if needed and drawn, or
  // attached with a null target, which takes the step but draws nothing here. Attached with a
  // texture, or detached without one, returns at once.
  if (IsAttached() != (target == nullptr) || !m_Renderer) return;
  if (!(m_Flags & kUpdated)) Update();
  if (target) m_Renderer->DrawToTexture(target);
}

}  // namespace vip
