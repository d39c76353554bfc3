#include "platform/video/bink.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace pvideo {

namespace {

constexpr u32 kBinkMaxSide = 16384;

thread_local char t_BinkError[160] = "";

void BinkSetError(const char* format, const char* detail) {
  std::snprintf(t_BinkError, sizeof(t_BinkError), format, detail ? detail : "");
}

u32 BinkPitch(u32 width) { return (width + 15) & ~15u; }

}  // namespace

// The demuxer and decoder of one handle, the buffers the handle owns and where the
// decoder stands in the stream.
struct BINKDECODER {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  s32 stream = -1;
  u32 position = 0;  // frames decoded since the start of the stream
  bool draining = false;
  bool hasAlpha = false;  // the video has an alpha plane and BINKALPHA asked for it
  BINKFRAMEBUFFERS buffers = {};
  u8* owned = nullptr;  // the handle's own buffers (without BINKNOFRAMEBUFFERS)
  BINK bink = {};
};

namespace {

void BinkFreeDecoder(BINKDECODER* d) {
  if (d->frame) av_frame_free(&d->frame);
  if (d->packet) av_packet_free(&d->packet);
  if (d->codec) avcodec_free_context(&d->codec);
  if (d->format) avformat_close_input(&d->format);
  std::free(d->owned);
  delete d;
}

// Opens the container and a decoder for its best video stream.
bool BinkOpenStream(BINKDECODER* d, const char* name) {
  if (avformat_open_input(&d->format, name, nullptr, nullptr) < 0) {
    BinkSetError("cannot open \"%s\"", name);
    return false;
  }
  if (avformat_find_stream_info(d->format, nullptr) < 0) {
    BinkSetError("no stream information in \"%s\"", name);
    return false;
  }
  const AVCodec* decoder = nullptr;
  d->stream = av_find_best_stream(d->format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (d->stream < 0 || !decoder) {
    BinkSetError("no video the decoders know in \"%s\"", name);
    return false;
  }
  d->codec = avcodec_alloc_context3(decoder);
  if (!d->codec || avcodec_parameters_to_context(d->codec, d->format->streams[d->stream]->codecpar) < 0 ||
      avcodec_open2(d->codec, decoder, nullptr) < 0) {
    BinkSetError("the decoder of \"%s\" does not open", name);
    return false;
  }
  d->packet = av_packet_alloc();
  d->frame = av_frame_alloc();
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
  if (stated > 0) {
    *count = stated > 0x7FFFFFFF ? 0x7FFFFFFFu : static_cast<u32>(stated);
    return true;
  }
  u32 packets = 0;
  while (av_read_frame(d->format, d->packet) >= 0) {
    if (d->packet->stream_index == d->stream && packets < 0x7FFFFFFF) ++packets;
    av_packet_unref(d->packet);
  }
  *count = packets;
  return av_seek_frame(d->format, d->stream, 0, AVSEEK_FLAG_BACKWARD) >= 0 ||
         avformat_seek_file(d->format, -1, INT64_MIN, 0, 0, 0) >= 0;
}

bool BinkRewind(BINKDECODER* d) {
  if (av_seek_frame(d->format, d->stream, 0, AVSEEK_FLAG_BACKWARD) < 0 &&
      avformat_seek_file(d->format, -1, INT64_MIN, 0, 0, 0) < 0)
    return false;
  avcodec_flush_buffers(d->codec);
  d->position = 0;
  d->draining = false;
  return true;
}

// Decodes the next frame of the stream into d->frame; false at the end or on an error.
bool BinkDecodeOne(BINKDECODER* d) {
  for (;;) {
    const int received = avcodec_receive_frame(d->codec, d->frame);
    if (received >= 0) {
      ++d->position;
      return true;
    }
    if (received != AVERROR(EAGAIN) || d->draining) return false;
    const int read = av_read_frame(d->format, d->packet);
    if (read < 0) {
      d->draining = true;
      if (avcodec_send_packet(d->codec, nullptr) < 0) return false;
      continue;
    }
    if (d->packet->stream_index == d->stream) {
      const int sent = avcodec_send_packet(d->codec, d->packet);
      av_packet_unref(d->packet);
      if (sent < 0 && sent != AVERROR(EAGAIN)) return false;
    } else {
      av_packet_unref(d->packet);
    }
  }
}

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
  if (!plane.Buffer || !source) return;
  u32 bytes = width;
  if (plane.BufferPitch < bytes) bytes = plane.BufferPitch;
  if (sourcePitch >= 0 && static_cast<u32>(sourcePitch) < bytes) bytes = static_cast<u32>(sourcePitch);
  u8* out = static_cast<u8*>(plane.Buffer);
  for (u32 row = 0; row < height; ++row)
    std::memcpy(out + static_cast<size_t>(row) * plane.BufferPitch, source + static_cast<ptrdiff_t>(row) * sourcePitch,
                bytes);
}

void BinkDescribeBuffers(const BINKDECODER* d, BINKFRAMEBUFFERS* out) {
  std::memset(out, 0, sizeof(*out));
  out->TotalFrames = BINKMAXFRAMEBUFFERS;
  out->YABufferWidth = d->bink.Width;
  out->YABufferHeight = d->bink.Height;
  out->cRcBBufferWidth = (d->bink.Width + 1) / 2;
  out->cRcBBufferHeight = (d->bink.Height + 1) / 2;
  out->FrameNum = BINKMAXFRAMEBUFFERS - 1;
  for (BINKFRAMEPLANESET& set : out->Frames) {
    set.YPlane.Allocate = set.cRPlane.Allocate = set.cBPlane.Allocate = 1;
    set.APlane.Allocate = d->hasAlpha ? 1 : 0;
  }
}

// Gives every plane to allocate memory of its own inside one block.
bool BinkAllocateBuffers(BINKDECODER* d) {
  BINKFRAMEBUFFERS& b = d->buffers;
  const size_t luma = static_cast<size_t>(BinkPitch(b.YABufferWidth)) * b.YABufferHeight;
  const size_t chroma = static_cast<size_t>(BinkPitch(b.cRcBBufferWidth)) * b.cRcBBufferHeight;
  const size_t perFrame = luma * (d->hasAlpha ? 2 : 1) + chroma * 2;
  d->owned = static_cast<u8*>(std::calloc(perFrame * BINKMAXFRAMEBUFFERS, 1));
  if (!d->owned) return false;
  u8* at = d->owned;
  auto give = [&at](BINKPLANE& plane, u32 width, size_t size) {
    if (!plane.Allocate) return;
    plane.Buffer = at;
    plane.BufferPitch = BinkPitch(width);
    at += size;
  };
  for (BINKFRAMEPLANESET& set : b.Frames) {
    give(set.YPlane, b.YABufferWidth, luma);
    give(set.cRPlane, b.cRcBBufferWidth, chroma);
    give(set.cBPlane, b.cRcBBufferWidth, chroma);
    give(set.APlane, b.YABufferWidth, luma);
  }
  return true;
}

}  // namespace

HBINK BinkOpen(const char* name, u32 flags) {
  // Failures are told through BinkGetError; the libraries' own messages stay quiet.
  static const bool s_BinkQuiet = (av_log_set_level(AV_LOG_FATAL), true);
  (void)s_BinkQuiet;
  t_BinkError[0] = '\0';
  if (!name) {
    BinkSetError("no file name%s", "");
    return nullptr;
  }
  if (flags & (BINKFILEHANDLE | BINKIOPROCESSOR | BINKFROMMEMORY)) {
    BinkSetError("open kind not served: \"%s\"", name);
    return nullptr;
  }
  BINKDECODER* d = new (std::nothrow) BINKDECODER;
  if (!d) return nullptr;
  u32 frames = 0;
  if (!BinkOpenStream(d, name) || !BinkCountFrames(d, &frames)) {
    if (!t_BinkError[0]) BinkSetError("cannot read \"%s\"", name);
    BinkFreeDecoder(d);
    return nullptr;
  }
  const AVCodecContext* c = d->codec;
  bool alpha = false;
  if (c->width <= 0 || c->height <= 0 || static_cast<u32>(c->width) > kBinkMaxSide ||
      static_cast<u32>(c->height) > kBinkMaxSide || !BinkIsPlanar420(c->pix_fmt, &alpha)) {
    BinkSetError("unsupported frame size or sample layout in \"%s\"", name);
    BinkFreeDecoder(d);
    return nullptr;
  }
  d->hasAlpha = alpha && (flags & BINKALPHA);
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
  bink.Decoder = d;
  BinkDescribeBuffers(d, &d->buffers);
  if (!(flags & BINKNOFRAMEBUFFERS) && !BinkAllocateBuffers(d)) {
    BinkSetError("out of memory for \"%s\"", name);
    BinkFreeDecoder(d);
    return nullptr;
  }
  return &bink;
}

void BinkClose(HBINK bink) {
  if (bink) BinkFreeDecoder(bink->Decoder);
}

void BinkGetFrameBuffersInfo(HBINK bink, BINKFRAMEBUFFERS* buffers) {
  if (bink && buffers) BinkDescribeBuffers(bink->Decoder, buffers);
}

void BinkRegisterFrameBuffers(HBINK bink, BINKFRAMEBUFFERS* buffers) {
  if (!bink || !buffers) return;
  BINKDECODER* d = bink->Decoder;
  const u32 last = d->buffers.FrameNum;
  d->buffers = *buffers;
  if (d->buffers.TotalFrames < 1 || d->buffers.TotalFrames > static_cast<s32>(BINKMAXFRAMEBUFFERS))
    d->buffers.TotalFrames = BINKMAXFRAMEBUFFERS;
  // The sizes stay the video's: the caller's copy cannot make the decoder write past them.
  d->buffers.YABufferWidth = bink->Width;
  d->buffers.YABufferHeight = bink->Height;
  d->buffers.cRcBBufferWidth = (bink->Width + 1) / 2;
  d->buffers.cRcBBufferHeight = (bink->Height + 1) / 2;
  d->buffers.FrameNum = last % static_cast<u32>(d->buffers.TotalFrames);
}

s32 BinkDoFrame(HBINK bink) {
  if (!bink) return 1;
  BINKDECODER* d = bink->Decoder;
  const u32 target = bink->FrameNum;
  if (target == 0 || target > bink->Frames) {
    bink->ReadError = 1;
    return 1;
  }
  if (target <= d->position && !BinkRewind(d)) {
    bink->ReadError = 1;
    return 1;
  }
  while (d->position < target) {
    if (!BinkDecodeOne(d)) {
      bink->ReadError = 1;
      return 1;
    }
  }
  const AVFrame* f = d->frame;
  bool alpha = false;
  if (f->width != static_cast<int>(bink->Width) || f->height != static_cast<int>(bink->Height) ||
      !BinkIsPlanar420(f->format, &alpha)) {
    bink->ReadError = 1;
    return 1;
  }
  BINKFRAMEBUFFERS& b = d->buffers;
  b.FrameNum = (b.FrameNum + 1) % static_cast<u32>(b.TotalFrames);
  const BINKFRAMEPLANESET& set = b.Frames[b.FrameNum];
  BinkCopyPlane(set.YPlane, f->data[0], f->linesize[0], b.YABufferWidth, b.YABufferHeight);
  BinkCopyPlane(set.cBPlane, f->data[1], f->linesize[1], b.cRcBBufferWidth, b.cRcBBufferHeight);
  BinkCopyPlane(set.cRPlane, f->data[2], f->linesize[2], b.cRcBBufferWidth, b.cRcBBufferHeight);
  if (d->hasAlpha && alpha) BinkCopyPlane(set.APlane, f->data[3], f->linesize[3], b.YABufferWidth, b.YABufferHeight);
  bink->LastFrameNum = target;
  return 0;
}

void BinkNextFrame(HBINK bink) {
  if (!bink) return;
  bink->FrameNum = bink->FrameNum >= bink->Frames ? 1 : bink->FrameNum + 1;
}

const char* BinkGetError() { return t_BinkError; }

}  // namespace pvideo
