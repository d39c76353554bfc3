/*
 * Plays a Bink video by keeping one asynchronous decode running ahead of the frame on show. Open()
 * ties the extract's file to the SDK and resolves the extract, SetupFrameBuffers() registers the
 * renderer's planes and starts the first decode, and DecodeTo() and Goto() then collect frames
 * through DecodeStep(), which also starts the following one. m_LastDecodedFrame runs ahead of
 * m_CurrentFrame until AcknowledgeFrame() brings them level. SDK frame numbers count from 1, the
 * members from 0.
 */
#include "contrib/vid/sources/videoplayer/bink/videoplayer_decoder_bink_base.h"

#include <new>

#include "contrib/vid/sources/videoplayer/videoplayer_host.h"
#include "contrib/vid/sources/videoplayer/videoplayer_player.h"

namespace videoplayer {

namespace {

constexpr const char* kDecoderBinkSource = "Sources\\VideoPlayer_Decoder_Bink_Base";

// The SDK decode threads already started in this process (bit t: thread t); touched only
// from the owner's thread.
u32 g_DecoderBinkStartedThreads = 0;

// The SDK's open flags by the file's I/O kind.
constexpr u32 kDecoderBinkFlagsHandle = 0x08900400;  // no threaded I/O, file handle, alpha, own buffers
constexpr u32 kDecoderBinkFlagsIO = 0x0A100400;      // I/O processor
constexpr u32 kDecoderBinkFlagsMemory = 0x0C100400;  // from memory
constexpr u32 kDecoderBinkFlagsName = 0x08100400;    // the handle is a file name

}  // namespace

// The object must be a Decoder_Bink_Base, as static_cast does not check it; the delete then uses
// that class's operator delete.
void Decoder_Bink::ReleaseBink(Releasable* object) { delete static_cast<Decoder_Bink_Base*>(object); }

void* Decoder_Bink_Base::operator new(std::size_t size) noexcept {
  return Allocate(size, 0, kDecoderBinkSource, "videoplayer::Decoder_Bink_Base::operator new", 315);
}

void Decoder_Bink_Base::operator delete(void* block) noexcept { Free(block); }

// Because operator new is noexcept, a null block makes the new expression skip the constructor and
// yield null.
Decoder* CreateBinkDecoder() { return new Decoder_Bink_Base(); }

void* Bink_Allocate(u32 size) {
  return Allocate(size, 32, kDecoderBinkSource, "videoplayer::Decoder_Bink_Base::Bink_Allocate", 410);
}

void Bink_Free(void* block) { Free(block); }

Decoder_Bink_Base::~Decoder_Bink_Base() {
  if (!m_Bink) return;
  ResetFrameBuffers();
  pvideo::BinkClose(m_Bink);
  m_Bink = nullptr;
}

void Decoder_Bink_Base::SetThread(s32 thread) {
  m_Thread = thread;
  // The mask has 32 bits, so threads 0 to 31 can be tracked (thread 3 is bit 0x8); a shift by 32
  // would be undefined.
  if (thread < 0 || thread >= 32) return;
  const u32 bit = 1u << thread;
  if (g_DecoderBinkStartedThreads & bit) return;
  pvideo::BinkStartAsyncThread(thread, nullptr);
  g_DecoderBinkStartedThreads |= bit;
}

bool Decoder_Bink_Base::Open(Clock* clock) {
  m_PauseApplied = 0;
  m_PauseRequested = 0;
  Close();
  // Must come before BinkOpen(), so that the memory it takes already goes through the hooks.
  pvideo::BinkSetMemory(&Bink_Allocate, &Bink_Free);
  File* file = m_Extract ? m_Extract->request.file : nullptr;
  if (!file || !file->Open()) {
    Close();
    return false;
  }
  BinkIODescriptor descriptor;
  file->GetBinkIO(&descriptor);
  u32 flags = kDecoderBinkFlagsName;
  switch (descriptor.kind) {
    case 1:
      flags = kDecoderBinkFlagsHandle;
      break;
    case 2:
      if (!descriptor.ioOpen) {
        Close();
        return false;
      }
      pvideo::BinkSetIO(reinterpret_cast<pvideo::BINKIOOPEN>(descriptor.ioOpen));
      flags = kDecoderBinkFlagsIO;
      break;
    case 3:
      flags = kDecoderBinkFlagsMemory;
      break;
    default:
      break;
  }
  static const u32 kTracks[4] = {0, 1, 2, 3};
  pvideo::BinkSetSoundTrack(4, kTracks);
  // The flags tell the SDK how to read this pointer: as a name, a file handle, memory or input for
  // the I/O processor.
  m_Bink = pvideo::BinkOpen(static_cast<const char*>(file->GetHandle()), flags);
  if (!m_Bink) {
    Close();
    return false;
  }
  VideoInfo info;
  info.width = m_Bink->Width;
  info.height = m_Bink->Height;
  info.frameCount = static_cast<s32>(m_Bink->Frames);
  const u32 numerator = m_Bink->FrameRate;
  const u32 divisor = m_Bink->FrameRateDiv;
  // 30000 over 1001 gives about 29.97; a zero divisor gives 0.0 instead of dividing by zero.
  info.frameRate = divisor ? static_cast<double>(numerator) / static_cast<double>(divisor) : 0.0;
  info.soundFrequency = 0.0;
  info.soundChannelCount = 0;
  m_Extract->Resolve(info, clock);
  m_NewFrame = 0;
  return true;
}

void Decoder_Bink_Base::ResetFrameBuffers() {
  if (!m_Bink) return;
  // Waits without a limit, because a decode thread may still be writing into the planes cleared
  // below.
  pvideo::BinkDoFrameAsyncWait(m_Bink, -1);
  for (pvideo::BINKFRAMEPLANESET& set : m_FrameBuffers.Frames) {
    set.YPlane.Buffer = nullptr;
    set.cRPlane.Buffer = nullptr;
    set.cBPlane.Buffer = nullptr;
    set.APlane.Buffer = nullptr;
  }
  m_FrameBuffers.TotalFrames = 0;
  m_FrameBuffers.FrameNum = 0;
  // The SDK must not keep writing into planes the renderer is about to drop.
  if (m_Registered) pvideo::BinkRegisterFrameBuffers(m_Bink, &m_FrameBuffers);
  m_Registered = 0;
}

void Decoder_Bink_Base::Close() {
  ResetFrameBuffers();
  if (m_Bink) {
    // The SDK goes before the file, since it may read through the file until it is closed.
    pvideo::BinkClose(m_Bink);
    m_Bink = nullptr;
  }
  if (m_Extract && m_Extract->request.file) m_Extract->request.file->Close();
  m_LastDecodedFrame = -1;
  m_CurrentFrame = -1;
}

s32 Decoder_Bink_Base::DecodeStep() {
  if (m_PauseRequested != m_PauseApplied) {
    pvideo::BinkPause(m_Bink, m_PauseRequested);
    m_PauseApplied = m_PauseRequested;
  }
  // A decode must already be running, started by SetDecoderAffinity(), Goto() or the previous
  // step; the limit of 30000 microseconds is the 30 ms wait.
  if (!pvideo::BinkDoFrameAsyncWait(m_Bink, 30000)) return kStepBusy;
  // Read before the next decode starts, so that the index belongs to the frame just finished.
  m_FrameBufferIndex = static_cast<s32>(m_Bink->FrameBuffers->FrameNum);
  bool started = true;
  // After the last frame nothing is started and started stays true, so the end is no error;
  // LastFrameNum then stands still, which DecodeTo() recognises.
  if (m_Bink->FrameNum < m_Bink->Frames) {
    pvideo::BinkNextFrame(m_Bink);
    const u32 thread = static_cast<u32>(m_Thread);
    started = pvideo::BinkDoFrameAsync(m_Bink, thread, thread) == 1;
  }
  if (!started || m_Bink->ReadError) {
    ReportError("Cannot decode the frame %i.", static_cast<s32>(m_Bink->FrameNum) - 1);
    return kStepError;
  }
  m_LastDecodedFrame = static_cast<s32>(m_Bink->LastFrameNum) - 1;
  return kStepDone;
}

bool Decoder_Bink_Base::DecodeTo(s32 frame) {
  if (!m_Bink) return false;
  for (;;) {
    // From current 0 and decoded 0, a call for frame 2 steps to 1, moves current to 1, steps to 2
    // and leaves the loop with current 1, so frame 2 is flagged as new. Frames in between are
    // decoded but not offered.
    if (m_CurrentFrame <= frame && m_LastDecodedFrame < frame) {
      const s32 before = m_LastDecodedFrame;
      const s32 result = DecodeStep();
      if (result == kStepError) return false;
      if (result == kStepBusy) return true;
      // Nothing further comes (the end of the video): try again next update.
      if (m_LastDecodedFrame == before) return true;
    }
    if (m_CurrentFrame + 1 >= frame) break;
    m_CurrentFrame = m_LastDecodedFrame;
  }
  if (m_CurrentFrame != frame) m_NewFrame = 1;
  return true;
}

bool Decoder_Bink_Base::Goto(s32 frame, bool quick) {
  if (!m_Bink) return false;
  pvideo::BinkDoFrameAsyncWait(m_Bink, -1);
  pvideo::BinkGoto(m_Bink, static_cast<u32>(frame + 1), quick ? 1 : 0);
  const u32 thread = static_cast<u32>(m_Thread);
  pvideo::BinkDoFrameAsync(m_Bink, thread, thread);
  if (m_Bink->ReadError || DecodeStep() == kStepError) return false;
  // Leaves the reached frame decoded but not yet taken: after a completed jump to 50 (SDK frame
  // 51) current is 49, so DecodeTo(50) takes no further step and reports a new frame.
  m_CurrentFrame = m_LastDecodedFrame - 1;
  m_NewFrame = 1;
  return true;
}

bool Decoder_Bink_Base::AcknowledgeFrame(Renderer* renderer) {
  (void)renderer;
  if (m_Bink) m_CurrentFrame = static_cast<s32>(m_Bink->LastFrameNum) - 1;
  m_NewFrame = 0;
  return true;
}

bool Decoder_Bink_Base::SetupFrameBuffers(Renderer* renderer) {
  if (!m_Bink) return true;
  if (!renderer) return false;
  pvideo::BinkGetFrameBuffersInfo(m_Bink, &m_FrameBuffers);
  const s32 layout = m_FrameBuffers.Frames[0].APlane.Allocate ? kFrameLayoutYCrCbA : kFrameLayoutYCrCb;
  const u32 width = m_Extract ? m_Extract->info.width : m_Bink->Width;
  const u32 height = m_Extract ? m_Extract->info.height : m_Bink->Height;
  if (!renderer->Configure(width, height, layout, 0)) return false;
  return SetDecoderAffinity(renderer);
}

bool Decoder_Bink_Base::SetDecoderAffinity(Renderer* renderer) {
  pvideo::BINKFRAMEBUFFERS& b = m_FrameBuffers;
  const s32 count = b.TotalFrames < static_cast<s32>(pvideo::BINKMAXFRAMEBUFFERS)
                        ? b.TotalFrames
                        : static_cast<s32>(pvideo::BINKMAXFRAMEBUFFERS);
  for (s32 i = 0; i < count; ++i) {
    pvideo::BINKFRAMEPLANESET& set = b.Frames[i];
    struct {
      pvideo::BINKPLANE* plane;
      s32 code;
      bool luma;
    } const planes[] = {{&set.YPlane, 0, true}, {&set.cRPlane, 2, false}, {&set.cBPlane, 1, false},
                        {&set.APlane, 3, true}};
    for (const auto& p : planes) {
      if (!p.plane->Allocate) continue;
      const u32 w = p.luma ? b.YABufferWidth : b.cRcBBufferWidth;
      const u32 h = p.luma ? b.YABufferHeight : b.cRcBBufferHeight;
      if (!renderer->AllocatePlane(&p.plane->Buffer, &p.plane->BufferPitch, i, p.code, w, h)) {
        ResetFrameBuffers();
        return false;
      }
    }
  }
  // Comes after the loop so that the SDK receives the description with the planes it asked for
  // already allocated.
  pvideo::BinkRegisterFrameBuffers(m_Bink, &b);
  m_Registered = 1;
  if (m_Thread < 0) {
    ReportError("SetDecoderAffinity() not called before opening the decoder, defaulted to thread 0.");
    SetThread(0);
  }
  const u32 thread = static_cast<u32>(m_Thread);
  if (pvideo::BinkDoFrameAsync(m_Bink, thread, thread) == 1) return true;
  ResetFrameBuffers();
  return false;
}

void Decoder_Bink_Base::CopyToBuffer(void* destination, u32 pitch, u32 height) {
  if (m_Bink) pvideo::BinkCopyToBuffer(m_Bink, destination, static_cast<s32>(pitch), height, 0, 0, 0x80000003);
}

}  // namespace videoplayer
