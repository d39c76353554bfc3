// The stand-in's state of one handle, shared by the decoding and the decode threads.
#pragma once

#include "keel/thread/event.h"
#include "platform/video/bink.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct AVIOContext;

namespace pvideo {

// The demuxer and decoder of one handle, the buffers the handle owns, where the decoder
// stands in the stream, its reader and the frame in flight. While a frame is in flight
// only its decode thread touches the demuxer, the decoder and the reader.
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
  BINKMEMFREE ownedFree = nullptr;
  BINK bink = {};

  // The reader: libavformat's own file reading, or a custom one through `io`.
  AVIOContext* avio = nullptr;
  BINKIO io = {};
  bool ioOpen = false;
  bool headerRead = false;  // reads now serve frames
  s64 ioPosition = 0;
  s32 descriptor = -1;

  // The frame in flight: its frame and buffer, its thread and result.
  Keel::Event idle{true, false};  // signalled while no frame is in flight
  bool inFlight = false;          // the owner's view
  u32 jobFrame = 0;
  u32 jobBuffer = 0;
  s32 jobThread = -1;
  bool jobDone = false;
  BINKDECODER* nextQueued = nullptr;

  // Pacing, in microseconds of the pacing clock.
  u64 paceStart = 0;
  u64 pausedAt = 0;
  bool paused = false;
  bool willLoop = false;
};

// Decodes frame `target` into buffer `index`; false when it cannot. Touches no member of
// the public handle.
bool BinkDecodeFrame(BINKDECODER* d, u32 target, u32 index);
// Makes the result of a finished decode the handle's.
void BinkPublishFrame(BINKDECODER* d, bool decoded);
// Waits without limit for a frame in flight and publishes it; with `takeBack` a frame
// queued and not begun is taken back instead (it fails).
void BinkFinishAsync(BINKDECODER* d, bool takeBack = false);
void BinkRecordCall(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace pvideo
