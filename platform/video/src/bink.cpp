/*
 * Decodes video files with libavformat and libavcodec behind a handle interface, one frame at a
 * time into 4:2:0 planes. BinkOpen builds a BINKDECODER, and the BINK inside it is the handle the
 * caller gets. A decode, made here or on a decode thread, writes into the buffer after the current
 * one; BinkPublishFrame then makes that buffer current, and BinkNextFrame moves on to the next
 * frame. The job fields and buffers are shared with the decode thread, so functions that replace,
 * read out or free them call BinkFinishAsync first. Pacing rests on one start time, which looping,
 * seeking and pausing shift.
 */
#include "platform/video/bink.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/video/src/binkstate.h"
#include "platform/video/src/libav.h"

namespace pvideo {

namespace {

// Largest width or height BinkOpen accepts. A luma plane of 16384 x 16384 is 268435456 bytes,
// which still fits 32 bits; the sum over the planes may not, so BinkAllocateBuffers checks that
// itself.
constexpr u32 kBinkMaxSide = 16384;
constexpr int kBinkAvioBufferSize = 32 * 1024;

// One message per thread: a failed BinkOpen is explained only to the thread that called it, until
// its next BinkOpen clears the text.
thread_local char t_BinkError[256] = "";

// Process-wide settings, set on the owner's thread before opening.
BINKMEMALLOC g_BinkAllocate = nullptr;
// Copied into each decoder that allocates, so a later BinkSetMemory does not change how an
// existing block is freed.
BINKMEMFREE g_BinkFree = nullptr;
BINKIOOPEN g_BinkIOOpen = nullptr;
u32 g_BinkIOSize = 0;
// Replaces the steady clock when set; it must count microseconds.
u64 (*g_BinkClock)() = nullptr;

// The call record (any thread).
std::mutex g_BinkCallsLock;
// Tested without the lock, so a call costs one relaxed load while recording is off; the text
// itself is guarded by the lock.
std::atomic<bool> g_BinkRecording{false};
std::string g_BinkCalls;

// The decoding libraries' calls; BinkOpen makes sure they opened before any decoder exists.
const LibAv& Av() { return *OpenLibAv(); }

// The format must hold one %s, which is why messages without a detail end in "%s" and pass an
// empty string. Text past 255 characters is cut.
void BinkSetError(const char* format, const char* detail) {
  std::snprintf(t_BinkError, sizeof(t_BinkError), format, detail ? detail : "");
}

// Rounds up to a multiple of 16: 1920 stays 1920, 1921 becomes 1936.
u32 BinkPitch(u32 width) { return (width + 15) & ~15u; }

u64 BinkNow() {
  if (g_BinkClock) return g_BinkClock();
  return static_cast<u64>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Microseconds from frame 1 to frame `frame` at the file's rate.
u64 BinkFrameTime(const BINK& bink, u32 frame) {
  // Multiplying before dividing keeps fractional rates close: frame 2 at 30000/1001 is 1001000000
  // / 30000 = 33366. Each time is worked out from frame 1, so rounding does not add up over the
  // film.
  if (frame <= 1 || bink.FrameRate == 0) return 0;
  return static_cast<u64>(frame - 1) * bink.FrameRateDiv * 1000000ull / bink.FrameRate;
}

}  // namespace

// Formats on the caller's stack before taking the lock, so threads hold each other up only for the
// append. A long line is cut at 255 characters but still gets its newline.
void BinkRecordCall(const char* format, ...) {
  if (!g_BinkRecording.load(std::memory_order_relaxed)) return;
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  std::lock_guard<std::mutex> lock(g_BinkCallsLock);
  g_BinkCalls += line;
  g_BinkCalls += '\n';
}

namespace {

// Also serves opens that failed halfway, hence the test before each release. The order matters:
// the codec and container go first, then the I/O context they read through, then the reader's own
// Close and the descriptor.
void BinkFreeDecoder(BINKDECODER* d) {
  if (d->frame) Av().av_frame_free(&d->frame);
  if (d->packet) Av().av_packet_free(&d->packet);
  if (d->codec) Av().avcodec_free_context(&d->codec);
  if (d->format) Av().avformat_close_input(&d->format);
  // avformat_close_input leaves an I/O context supplied by the caller alone, so it is freed here.
  // The buffer is taken from the context because libavformat may have replaced the one first
  // given.
  if (d->avio) {
    Av().av_freep(&d->avio->buffer);
    Av().avio_context_free(&d->avio);
  }
  if (d->ioOpen && d->io.Close) d->io.Close(&d->io);
  if (d->descriptor >= 0) ::close(d->descriptor);
  if (d->owned) {
    if (d->ownedFree) d->ownedFree(d->owned);
    else std::free(d->owned);
  }
  delete d;
}

// ---- the reader over the I/O record

int BinkAvioRead(void* opaque, uint8_t* buffer, int size) {
  BINKDECODER* d = static_cast<BINKDECODER*>(opaque);
  if (size <= 0) return 0;
  const u32 asked = static_cast<u32>(size);
  // While BinkOpen runs, headerRead is false and reads go to ReadHeader; afterwards they go to
  // ReadFrame with the number of the frame being decoded. A callback that is not set counts as no
  // bytes.
  u32 got = d->headerRead ? (d->io.ReadFrame ? d->io.ReadFrame(&d->io, d->jobFrame, d->ioPosition, buffer, asked) : 0)
                          : (d->io.ReadHeader ? d->io.ReadHeader(&d->io, d->ioPosition, buffer, asked) : 0);
  if (got > asked) got = asked;  // never more than was asked for
  // libavformat wants AVERROR_EOF rather than 0 at the end. A failed read looks the same here;
  // BinkDecodeFrame tells them apart by io.ReadError.
  if (got == 0) return AVERROR_EOF;
  d->ioPosition += got;
  return static_cast<int>(got);
}

// Only moves the position that the next read passes on; no callback runs. A size query
// (AVSEEK_SIZE) lands in the default case and gets -1.
int64_t BinkAvioSeek(void* opaque, int64_t offset, int whence) {
  BINKDECODER* d = static_cast<BINKDECODER*>(opaque);
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
      break;
    case SEEK_CUR:
      offset += d->ioPosition;
      break;
    default:  // the size and seeks from the end are not known to the reader
      return -1;
  }
  if (offset < 0) return -1;
  d->ioPosition = offset;
  return offset;
}

// The built-in reader over a POSIX descriptor.
u32 BinkDescriptorRead(BINKIO* io, s64 offset, void* destination, u32 size) {
  const BINKDECODER* d = io->bink ? io->bink->Decoder : nullptr;
  if (!d || offset < 0) return 0;
  u32 done = 0;
  while (done < size) {
    // pread takes its own offset and leaves the file position alone. That matters because a
    // duplicated descriptor shares its position with the caller's.
    const ssize_t n = ::pread(d->descriptor, static_cast<u8*>(destination) + done, size - done, offset + done);
    if (n < 0) {
      // Bytes read before the failure are still returned, but the flag makes BinkDecodeFrame fail.
      io->ReadError = 1;
      break;
    }
    if (n == 0) break;
    done += static_cast<u32>(n);
  }
  return done;
}

// The frame number is not needed, since the offset already says where to read.
u32 BinkDescriptorReadFrame(BINKIO* io, u32, s64 offset, void* destination, u32 size) {
  return BinkDescriptorRead(io, offset, destination, size);
}

// Opens the container through the reader or by name, and a decoder for its best video stream.
bool BinkOpenStream(BINKDECODER* d, const char* name, bool custom) {
  // On failure, whatever was built stays in d for BinkFreeDecoder to release.
  if (custom) {
    // The reader's buffer: the I/O size asked for (512 bytes to 1 MiB), else 32 KiB.
    const u32 asked = d->io.BufferSize;
    // A request below 512 gets the default, not 512: 100 gives 32 KiB, 4096 gives 4096, 4 MiB
    // gives 1 MiB.
    const int size = asked >= 512 ? static_cast<int>(asked < (1u << 20) ? asked : (1u << 20)) : kBinkAvioBufferSize;
    u8* buffer = static_cast<u8*>(Av().av_malloc(static_cast<size_t>(size)));
    d->avio = buffer ? Av().avio_alloc_context(buffer, size, 0, d, &BinkAvioRead, nullptr, &BinkAvioSeek) : nullptr;
    if (!d->avio) {
      // No context took the buffer over, so it is freed directly; av_free accepts null.
      Av().av_free(buffer);
      BinkSetError("out of memory%s", "");
      return false;
    }
    d->format = Av().avformat_alloc_context();
    if (!d->format) {
      BinkSetError("out of memory%s", "");
      return false;
    }
    // A pb set before avformat_open_input makes libavformat read through it instead of opening a
    // file by name.
    d->format->pb = d->avio;
    // For a descriptor open, name holds a number and not a string, so it must not reach the
    // messages below.
    name = "";
  }
  // On failure this frees the context and nulls d->format, so BinkFreeDecoder does not free it a
  // second time.
  if (Av().avformat_open_input(&d->format, name, nullptr, nullptr) < 0) {
    BinkSetError("cannot open \"%s\"", name);
    return false;
  }
  if (Av().avformat_find_stream_info(d->format, nullptr) < 0) {
    BinkSetError("no stream information in \"%s\"", name);
    return false;
  }
  const AVCodec* decoder = nullptr;
  d->stream = Av().av_find_best_stream(d->format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (d->stream < 0 || !decoder) {
    BinkSetError("no video the decoders know in \"%s\"", name);
    return false;
  }
  d->codec = Av().avcodec_alloc_context3(decoder);
  if (!d->codec || Av().avcodec_parameters_to_context(d->codec, d->format->streams[d->stream]->codecpar) < 0 ||
      Av().avcodec_open2(d->codec, decoder, nullptr) < 0) {
    BinkSetError("the decoder of \"%s\" does not open", name);
    return false;
  }
  d->packet = Av().av_packet_alloc();
  d->frame = Av().av_frame_alloc();
  if (!d->packet || !d->frame) {
    BinkSetError("out of memory%s", "");
    return false;
  }
  return true;
}

// The frame count the container states, or the packets of the video stream counted when
// it states none; the stream is back at its start afterwards.
bool BinkCountFrames(BINKDECODER* d, u32* count) {
  const s64 stated = d->format->streams[d->stream]->nb_frames;
  // A stated count is trusted as it is, capped at 0x7FFFFFFF; zero or less means unknown.
  if (stated > 0) {
    *count = stated > 0x7FFFFFFF ? 0x7FFFFFFFu : static_cast<u32>(stated);
    return true;
  }
  u32 packets = 0;
  while (Av().av_read_frame(d->format, d->packet) >= 0) {
    // Each packet of the chosen stream counts as one frame. This reads the whole file during the
    // open, though nothing is decoded.
    if (d->packet->stream_index == d->stream && packets < 0x7FFFFFFF) ++packets;
    Av().av_packet_unref(d->packet);
  }
  *count = packets;
  // Tries a seek in the video stream, then one over the whole file. The decoder needs no flush, as
  // it has not been sent a packet yet.
  return Av().av_seek_frame(d->format, d->stream, 0, AVSEEK_FLAG_BACKWARD) >= 0 ||
         Av().avformat_seek_file(d->format, -1, INT64_MIN, 0, 0, 0) >= 0;
}

// Puts container and decoder back before frame 1. Without the flush the decoder would still hold
// frames from the old position and, once drained, would go on reporting the end.
bool BinkRewind(BINKDECODER* d) {
  if (Av().av_seek_frame(d->format, d->stream, 0, AVSEEK_FLAG_BACKWARD) < 0 &&
      Av().avformat_seek_file(d->format, -1, INT64_MIN, 0, 0, 0) < 0)
    return false;
  Av().avcodec_flush_buffers(d->codec);
  d->position = 0;
  d->draining = false;
  return true;
}

// Decodes the next frame of the stream into d->frame; false at the end or on an error.
bool BinkDecodeOne(BINKDECODER* d) {
  // Asks for a frame first and feeds a packet only when the decoder wants more, since one packet
  // may yield no frame yet.
  for (;;) {
    const int received = Av().avcodec_receive_frame(d->codec, d->frame);
    if (received >= 0) {
      // Counts frames in output order, so position is the 1-based number of the frame now in
      // d->frame.
      ++d->position;
      return true;
    }
    if (received != AVERROR(EAGAIN) || d->draining) return false;
    const int read = Av().av_read_frame(d->format, d->packet);
    if (read < 0) {
      // The end of the file, or a failed read, sends one null packet. That makes the decoder hand
      // out the frames it was still holding back before it reports the end.
      d->draining = true;
      if (Av().avcodec_send_packet(d->codec, nullptr) < 0) return false;
      continue;
    }
    if (d->packet->stream_index == d->stream) {
      const int sent = Av().avcodec_send_packet(d->codec, d->packet);
      Av().av_packet_unref(d->packet);
      if (sent < 0 && sent != AVERROR(EAGAIN)) return false;
    } else {
      Av().av_packet_unref(d->packet);
    }
  }
}

// Accepts 8-bit planar 4:2:0 only, because the copying assumes one byte per sample and chroma
// planes of half the size. alpha is written only when the result is true.
bool BinkIsPlanar420(int format, bool* alpha) {
  switch (format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
      *alpha = false;
      return true;
    case AV_PIX_FMT_YUVA420P:
      *alpha = true;
      return true;
    default:
      return false;
  }
}

// Copies rows of a decoded plane into a buffer plane: the smaller of the two widths and
// heights, never past either pitch.
void BinkCopyPlane(const BINKPLANE& plane, const u8* source, int sourcePitch, u32 width, u32 height) {
  // A plane without memory is skipped, so a caller may leave out planes it does not want.
  if (!plane.Buffer || !source) return;
  u32 bytes = width;
  if (plane.BufferPitch < bytes) bytes = plane.BufferPitch;
  // A negative pitch means rows stored bottom-up. It does not limit the width, and the signed row
  // offset below then walks backwards.
  if (sourcePitch >= 0 && static_cast<u32>(sourcePitch) < bytes) bytes = static_cast<u32>(sourcePitch);
  u8* out = static_cast<u8*>(plane.Buffer);
  for (u32 row = 0; row < height; ++row)
    std::memcpy(out + static_cast<size_t>(row) * plane.BufferPitch, source + static_cast<ptrdiff_t>(row) * sourcePitch,
                bytes);
}

// Describes the layout without memory: the memset leaves the plane pointers null and the pitches
// 0. Chroma sizes round up, so a width of 101 gives 51. hasAlpha must be settled before the call.
void BinkDescribeBuffers(const BINKDECODER* d, BINKFRAMEBUFFERS* out) {
  std::memset(out, 0, sizeof(*out));
  out->TotalFrames = BINKMAXFRAMEBUFFERS;
  out->YABufferWidth = d->bink.Width;
  out->YABufferHeight = d->bink.Height;
  out->cRcBBufferWidth = (d->bink.Width + 1) / 2;
  out->cRcBBufferHeight = (d->bink.Height + 1) / 2;
  // Starts on the last buffer so that the first decode, at (FrameNum + 1) % TotalFrames, uses
  // buffer 0.
  out->FrameNum = BINKMAXFRAMEBUFFERS - 1;
  for (BINKFRAMEPLANESET& set : out->Frames) {
    set.YPlane.Allocate = set.cRPlane.Allocate = set.cBPlane.Allocate = 1;
    set.APlane.Allocate = d->hasAlpha ? 1 : 0;
  }
}

// Gives every plane to allocate memory of its own inside one block.
bool BinkAllocateBuffers(BINKDECODER* d) {
  BINKFRAMEBUFFERS& b = d->buffers;
  // For 1920 x 1080, luma is 2073600 bytes and each chroma plane 518400, so one set takes 3110400,
  // or 5184000 with alpha.
  const size_t luma = static_cast<size_t>(BinkPitch(b.YABufferWidth)) * b.YABufferHeight;
  const size_t chroma = static_cast<size_t>(BinkPitch(b.cRcBBufferWidth)) * b.cRcBBufferHeight;
  const size_t total = (luma * (d->hasAlpha ? 2 : 1) + chroma * 2) * BINKMAXFRAMEBUFFERS;
  if (g_BinkAllocate) {
    // The caller's allocator takes a 32-bit size; a larger total is refused rather than cut short.
    if (total > 0xFFFFFFFFu) return false;
    d->owned = static_cast<u8*>(g_BinkAllocate(static_cast<u32>(total)));
    d->ownedFree = g_BinkFree;
    // Matches calloc below, so the planes start as zeros with either allocator.
    if (d->owned) std::memset(d->owned, 0, total);
  } else {
    d->owned = static_cast<u8*>(std::calloc(total, 1));
  }
  if (!d->owned) return false;
  u8* at = d->owned;
  auto give = [&at](BINKPLANE& plane, u32 width, size_t size) {
    if (!plane.Allocate) return;
    plane.Buffer = at;
    plane.BufferPitch = BinkPitch(width);
    at += size;
  };
  // Hands the block out front to back. The sizes add up to total because the alpha plane is marked
  // for allocation under the same hasAlpha that was counted above.
  for (BINKFRAMEPLANESET& set : b.Frames) {
    give(set.YPlane, b.YABufferWidth, luma);
    give(set.cRPlane, b.cRcBBufferWidth, chroma);
    give(set.cBPlane, b.cRcBBufferWidth, chroma);
    give(set.APlane, b.YABufferWidth, luma);
  }
  return true;
}

// Opens the reader of a descriptor or I/O-function open; false when it does not open.
bool BinkOpenReader(BINKDECODER* d, const char* name, u32 flags) {
  // Set before any callback can run, since BinkDescriptorRead finds its decoder through it.
  d->io.bink = &d->bink;
  d->io.BufferSize = g_BinkIOSize;
  if (flags & BINKFILEHANDLE) {
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(name));
    // Works on a duplicate, so the caller may close its own handle and BinkFreeDecoder closes only
    // this one.
    d->descriptor = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (d->descriptor < 0) {
      BinkSetError("the file handle does not open%s", "");
      return false;
    }
    d->io.ReadHeader = &BinkDescriptorRead;
    d->io.ReadFrame = &BinkDescriptorReadFrame;
    d->ioOpen = true;
    return true;
  }
  if (!g_BinkIOOpen) {
    BinkSetError("no I/O open function set%s", "");
    return false;
  }
  if (!g_BinkIOOpen(&d->io, name, flags)) {
    BinkSetError("the I/O open function refused the file%s", "");
    return false;
  }
  // Set only after a successful open, so Close is not called for a file the open function refused.
  d->ioOpen = true;
  return true;
}

}  // namespace

// Returns null on failure, after releasing what was opened.
HBINK BinkOpen(const char* name, u32 flags) {
  t_BinkError[0] = '\0';
  BinkRecordCall("BinkOpen 0x%08X", flags);
  // Must come before the first Av(), which dereferences the loaded library without a test.
  if (!OpenLibAv()) {
    BinkSetError("the decoding libraries do not open: %.200s", LibAvError());
    return nullptr;
  }
  // Failures are told through BinkGetError; the libraries' own messages stay quiet.
  static const bool s_BinkQuiet = (Av().av_log_set_level(AV_LOG_FATAL), true);
  (void)s_BinkQuiet;
  const bool custom = (flags & (BINKFILEHANDLE | BINKIOPROCESSOR)) != 0;
  // A null name is allowed for custom opens: descriptor 0 arrives as a null pointer.
  if (!name && !custom) {
    BinkSetError("no file name%s", "");
    return nullptr;
  }
  if (flags & BINKFROMMEMORY) {
    BinkSetError("opening from memory is not served%s", "");
    return nullptr;
  }
  BINKDECODER* d = new (std::nothrow) BINKDECODER;
  if (!d) return nullptr;
  d->bink.Decoder = d;
  u32 frames = 0;
  // The order is fixed: the stream reads through the reader, and counting needs the stream. The
  // first failure stops the rest.
  if ((custom && !BinkOpenReader(d, name, flags)) || !BinkOpenStream(d, name, custom) ||
      !BinkCountFrames(d, &frames)) {
    // BinkCountFrames sets no message of its own, so this fills one in without replacing a more
    // exact one.
    if (!t_BinkError[0]) BinkSetError("cannot read \"%s\"", custom ? "" : name);
    BinkFreeDecoder(d);
    return nullptr;
  }
  const AVCodecContext* c = d->codec;
  bool alpha = false;
  if (c->width <= 0 || c->height <= 0 || static_cast<u32>(c->width) > kBinkMaxSide ||
      static_cast<u32>(c->height) > kBinkMaxSide || !BinkIsPlanar420(c->pix_fmt, &alpha)) {
    BinkSetError("unsupported frame size or sample layout in \"%s\"", custom ? "" : name);
    BinkFreeDecoder(d);
    return nullptr;
  }
  // Alpha is used only when the file has it and the caller asked for it.
  d->hasAlpha = alpha && (flags & BINKALPHA);
  // Prefers the average rate, then the container's base rate, then 30 per second, so the pacing
  // has a usable rate.
  AVRational rate = d->format->streams[d->stream]->avg_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = d->format->streams[d->stream]->r_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = {30, 1};

  BINK& bink = d->bink;
  bink.Width = static_cast<u32>(c->width);
  bink.Height = static_cast<u32>(c->height);
  bink.Frames = frames;
  bink.FrameNum = 1;
  bink.LastFrameNum = 0;
  bink.FrameRate = static_cast<u32>(rate.num);
  bink.FrameRateDiv = static_cast<u32>(rate.den);
  bink.OpenFlags = flags;
  bink.FrameBuffers = &d->buffers;
  BinkDescribeBuffers(d, &d->buffers);
  // With BINKNOFRAMEBUFFERS the planes stay null until BinkRegisterFrameBuffers supplies memory;
  // until then decoding copies nothing.
  if (!(flags & BINKNOFRAMEBUFFERS) && !BinkAllocateBuffers(d)) {
    BinkSetError("out of memory for \"%s\"", custom ? "" : name);
    BinkFreeDecoder(d);
    return nullptr;
  }
  // Set last, so the whole open reads through ReadHeader.
  d->headerRead = true;
  d->paceStart = BinkNow();
  return &bink;
}

void BinkClose(HBINK bink) {
  BinkRecordCall("BinkClose");
  if (!bink) return;
  // Withdraws a job that has not begun and waits for one that has, so no decode thread still uses
  // the decoder when it is freed.
  BinkFinishAsync(bink->Decoder, true);
  BinkFreeDecoder(bink->Decoder);
}

// Gives a fresh description, not the planes now in use, for the caller to fill in and register.
void BinkGetFrameBuffersInfo(HBINK bink, BINKFRAMEBUFFERS* buffers) {
  if (bink && buffers) BinkDescribeBuffers(bink->Decoder, buffers);
}

void BinkRegisterFrameBuffers(HBINK bink, BINKFRAMEBUFFERS* buffers) {
  BinkRecordCall("BinkRegisterFrameBuffers");
  if (!bink || !buffers) return;
  BINKDECODER* d = bink->Decoder;
  // A decode in flight still writes to the old planes and must end before they are replaced.
  BinkFinishAsync(d);
  const u32 last = d->buffers.FrameNum;
  d->buffers = *buffers;
  // An unusable count is replaced, which keeps the modulo below and the one in BinkDoFrame from
  // dividing by zero.
  if (d->buffers.TotalFrames < 1 || d->buffers.TotalFrames > static_cast<s32>(BINKMAXFRAMEBUFFERS))
    d->buffers.TotalFrames = BINKMAXFRAMEBUFFERS;
  // The sizes stay the video's: the caller's copy cannot make the decoder write past them.
  d->buffers.YABufferWidth = bink->Width;
  d->buffers.YABufferHeight = bink->Height;
  d->buffers.cRcBBufferWidth = (bink->Width + 1) / 2;
  d->buffers.cRcBBufferHeight = (bink->Height + 1) / 2;
  // Keeps the decoder's place in the ring and ignores the caller's FrameNum: place 1 with a single
  // buffer becomes 0.
  d->buffers.FrameNum = last % static_cast<u32>(d->buffers.TotalFrames);
}

// Runs on the owner's thread or a decode thread, so it leaves the handle's visible state to
// BinkPublishFrame.
bool BinkDecodeFrame(BINKDECODER* d, u32 target, u32 index) {
  const BINK& bink = d->bink;
  if (target == 0 || target > bink.Frames || d->io.ReadError) return false;
  // Frames are reached by decoding forward from the start. At position 3, target 6 decodes 4, 5
  // and 6; at position 10, target 5 rewinds and decodes 1 to 5. Asking for the same frame again
  // also rewinds.
  if (target <= d->position && !BinkRewind(d)) return false;
  while (d->position < target) {
    if (!BinkDecodeOne(d) || d->io.ReadError) return false;
  }
  const AVFrame* f = d->frame;
  bool alpha = false;
  // The planes were sized at open, so a stream that changes size or layout midway is refused.
  if (f->width != static_cast<int>(bink.Width) || f->height != static_cast<int>(bink.Height) ||
      !BinkIsPlanar420(f->format, &alpha))
    return false;
  const BINKFRAMEBUFFERS& b = d->buffers;
  const BINKFRAMEPLANESET& set = b.Frames[index % BINKMAXFRAMEBUFFERS];
  BinkCopyPlane(set.YPlane, f->data[0], f->linesize[0], b.YABufferWidth, b.YABufferHeight);
  // libavcodec stores Cb in plane 1 and Cr in plane 2, whereas the plane set is filled with cR
  // first elsewhere.
  BinkCopyPlane(set.cBPlane, f->data[1], f->linesize[1], b.cRcBBufferWidth, b.cRcBBufferHeight);
  BinkCopyPlane(set.cRPlane, f->data[2], f->linesize[2], b.cRcBBufferWidth, b.cRcBBufferHeight);
  if (d->hasAlpha && alpha) BinkCopyPlane(set.APlane, f->data[3], f->linesize[3], b.YABufferWidth, b.YABufferHeight);
  return true;
}

// Called on the owner's side once a decode has ended. After a failure the last good frame stays
// current and only the error flag changes.
void BinkPublishFrame(BINKDECODER* d, bool decoded) {
  if (decoded) {
    d->buffers.FrameNum = d->jobBuffer;
    d->bink.LastFrameNum = d->jobFrame;
  } else {
    d->bink.ReadError = 1;
  }
}

s32 BinkDoFrame(HBINK bink) {
  if (!bink) return 1;
  BINKDECODER* d = bink->Decoder;
  BinkFinishAsync(d);
  d->jobFrame = bink->FrameNum;
  // Decodes into the next buffer of the ring; with more than one buffer the current picture stays
  // whole meanwhile.
  d->jobBuffer = (d->buffers.FrameNum + 1) % static_cast<u32>(d->buffers.TotalFrames);
  const bool decoded = BinkDecodeFrame(d, d->jobFrame, d->jobBuffer);
  BinkPublishFrame(d, decoded);
  return decoded ? 0 : 1;
}

void BinkNextFrame(HBINK bink) {
  if (!bink) return;
  if (bink->FrameNum >= bink->Frames) {
    bink->FrameNum = 1;
    // Moves the start by the film's full length, so frame 1 falls due one frame after the last: 90
    // frames at 30 per second add 3000000 microseconds.
    bink->Decoder->paceStart += BinkFrameTime(*bink, bink->Frames + 1);
  } else {
    ++bink->FrameNum;
  }
}

const char* BinkGetError() { return t_BinkError; }

// ---- settings and sound

void BinkSetMemory(BINKMEMALLOC allocate, BINKMEMFREE free) {
  BinkRecordCall("BinkSetMemory");
  // Takes both functions or neither, so a block is not released by a different allocator from the
  // one that made it.
  g_BinkAllocate = allocate && free ? allocate : nullptr;
  g_BinkFree = allocate && free ? free : nullptr;
}

void BinkSetIO(BINKIOOPEN open) {
  BinkRecordCall("BinkSetIO");
  g_BinkIOOpen = open;
}

void BinkSetIOSize(u32 bytes) {
  BinkRecordCall("BinkSetIOSize %u", bytes);
  g_BinkIOSize = bytes;
}

s32 BinkSetSoundSystem(BINKSNDSYSOPEN open, Keel::uptr parameter) {
  BinkRecordCall("BinkSetSoundSystem %llu", static_cast<unsigned long long>(parameter));
  return open ? open(parameter) : 0;
}

s32 BinkOpenXAudio2(Keel::uptr parameter) {
  BinkRecordCall("BinkOpenXAudio2 %llu", static_cast<unsigned long long>(parameter));
  return 1;
}

void BinkSetSoundTrack(u32 count, const u32* tracks) {
  char line[128];
  int at = std::snprintf(line, sizeof(line), "BinkSetSoundTrack %u:", count);
  // snprintf returns the length it wanted, so `at` can pass the end of the line. Testing it before
  // each write keeps the remaining size from wrapping.
  for (u32 i = 0; tracks && i < count && i < 16 && at > 0 && at < static_cast<int>(sizeof(line)); ++i)
    at += std::snprintf(line + at, sizeof(line) - static_cast<size_t>(at), " %u", tracks[i]);
  BinkRecordCall("%s", line);
}

void BinkSetSpeakerVolumes(HBINK bink, u32 track, const u32* speakers, const s32* volumes, u32 count) {
  (void)bink;
  char line[160];
  int at = std::snprintf(line, sizeof(line), "BinkSetSpeakerVolumes %u:", track);
  // Without volumes only the speakers are routed.
  for (u32 i = 0; speakers && i < count && i < 8 && at > 0 && at < static_cast<int>(sizeof(line)); ++i)
    at += volumes ? std::snprintf(line + at, sizeof(line) - static_cast<size_t>(at), " %u=%d", speakers[i], volumes[i])
                  : std::snprintf(line + at, sizeof(line) - static_cast<size_t>(at), " %u", speakers[i]);
  BinkRecordCall("%s", line);
}

// ---- position and pacing

void BinkGoto(HBINK bink, u32 frame, s32 flags) {
  BinkRecordCall("BinkGoto %u %d", frame, flags);
  if (!bink) return;
  BinkFinishAsync(bink->Decoder);
  if (frame < 1) frame = 1;
  // Past the end means the last frame: 500 of 90 gives 90. A video without frames gives 1.
  if (frame > bink->Frames) frame = bink->Frames > 0 ? bink->Frames : 1;
  bink->FrameNum = frame;
  BINKDECODER* d = bink->Decoder;
  // While paused, time stands at pausedAt. Paused at 5 s, a jump to a frame due at 1 s sets the
  // start to 4 s; resuming at 8 s adds 3 s, and 7 + 1 makes the frame due at once.
  const u64 now = d->paused ? d->pausedAt : BinkNow();
  d->paceStart = now - BinkFrameTime(*bink, frame);
}

void BinkPause(HBINK bink, s32 pause) {
  BinkRecordCall("BinkPause %d", pause);
  if (!bink) return;
  BINKDECODER* d = bink->Decoder;
  // A repeated pause must not overwrite pausedAt, or the time already spent paused would be lost.
  if ((pause != 0) == d->paused) return;
  if (pause) {
    d->pausedAt = BinkNow();
  } else {
    d->paceStart += BinkNow() - d->pausedAt;
  }
  d->paused = pause != 0;
}

s32 BinkWait(HBINK bink) {
  if (!bink) return 0;
  const BINKDECODER* d = bink->Decoder;
  if (d->paused) return 1;
  // Returns 1 while the current frame is not yet due.
  return BinkNow() < d->paceStart + BinkFrameTime(*bink, bink->FrameNum) ? 1 : 0;
}

s32 BinkShouldSkip(HBINK bink) {
  if (!bink) return 0;
  const BINKDECODER* d = bink->Decoder;
  if (d->paused) return 0;
  // Returns 1 once the following frame is due. At 30 per second frame 2 is due at 33333 and counts
  // as late from 66666.
  return BinkNow() >= d->paceStart + BinkFrameTime(*bink, bink->FrameNum + 1) ? 1 : 0;
}

void BinkSetWillLoop(HBINK bink, s32 loop) {
  BinkRecordCall("BinkSetWillLoop %d", loop);
  if (bink) bink->Decoder->willLoop = loop != 0;
}

s32 BinkCopyToBuffer(HBINK bink, void* destination, s32 pitch, u32 height, u32 x, u32 y, u32 flags) {
  BinkRecordCall("BinkCopyToBuffer 0x%08X", flags);
  // pitch is in bytes, while x, y and height are in pixels. The low four bits of flags choose the
  // surface format, and only the 32-bit one is served.
  if (!bink || !destination || pitch <= 0 || (flags & 0xF) != BINKSURFACE32) return 1;
  BINKDECODER* d = bink->Decoder;
  BinkFinishAsync(d);
  const BINKFRAMEBUFFERS& b = d->buffers;
  const BINKFRAMEPLANESET& set = b.Frames[b.FrameNum % BINKMAXFRAMEBUFFERS];
  if (!set.YPlane.Buffer || !set.cRPlane.Buffer || !set.cBPlane.Buffer) return 1;
  const u32 columns = static_cast<u32>(pitch) / 4;
  // Wholly outside is not an error. Leaving here also keeps the unsigned subtractions below from
  // wrapping.
  if (x >= columns || y >= height) return 0;
  // Clips at the right edge: a pitch of 2560 holds 640 pixels, so x = 600 leaves room for 40.
  const u32 width = b.YABufferWidth < columns - x ? b.YABufferWidth : columns - x;
  const u32 rows = b.YABufferHeight < height - y ? b.YABufferHeight : height - y;
  for (u32 row = 0; row < rows; ++row) {
    const u8* ys = static_cast<const u8*>(set.YPlane.Buffer) + static_cast<size_t>(row) * set.YPlane.BufferPitch;
    const u8* crs = static_cast<const u8*>(set.cRPlane.Buffer) + static_cast<size_t>(row / 2) * set.cRPlane.BufferPitch;
    const u8* cbs = static_cast<const u8*>(set.cBPlane.Buffer) + static_cast<size_t>(row / 2) * set.cBPlane.BufferPitch;
    const u8* as = set.APlane.Buffer && d->hasAlpha
                       ? static_cast<const u8*>(set.APlane.Buffer) + static_cast<size_t>(row) * set.APlane.BufferPitch
                       : nullptr;
    u8* out = static_cast<u8*>(destination) + static_cast<size_t>(y + row) * static_cast<u32>(pitch) + x * 4u;
    for (u32 col = 0; col < width; ++col) {
      // BT.601 studio range to full-range RGB.
      const int c = (ys[col] - 16) * 298;
      const int dcb = cbs[col / 2] - 128, dcr = crs[col / 2] - 128;
      auto clamp = [](int v) { return static_cast<u8>(v < 0 ? 0 : v > 255 ? 255 : v); };
      // Fixed point with 8 fraction bits; the 128 rounds. Bytes go out as blue, green, red, alpha.
      // With neutral chroma, Y = 235 gives (65262 + 128) >> 8 = 255 and Y = 16 gives 0.
      out[col * 4 + 0] = clamp((c + 516 * dcb + 128) >> 8);
      out[col * 4 + 1] = clamp((c - 100 * dcb - 208 * dcr + 128) >> 8);
      out[col * 4 + 2] = clamp((c + 409 * dcr + 128) >> 8);
      out[col * 4 + 3] = as ? as[col] : 255;
    }
  }
  return 0;
}

// ---- test controls

void BinkStandInSetClock(u64 (*microseconds)()) { g_BinkClock = microseconds; }

// Clears the text when switching off as well, so take the calls first.
void BinkStandInRecordCalls(bool on) {
  std::lock_guard<std::mutex> lock(g_BinkCallsLock);
  g_BinkCalls.clear();
  g_BinkRecording.store(on, std::memory_order_relaxed);
}

std::string BinkStandInTakeCalls() {
  std::lock_guard<std::mutex> lock(g_BinkCallsLock);
  std::string calls;
  calls.swap(g_BinkCalls);
  return calls;
}

}  // namespace pvideo
