/*
 * Writes a list of colours as a lossless FFV1 video in a Matroska file, one solid frame per
 * colour. Each step runs only while ok holds, and the clean-up at the end is shared by success and
 * failure. Each picture goes through the drain lambda, which encodes it and passes finished
 * packets to the muxer.
 */
#include "platform/video/solidvideo.h"

#include <cstring>

#include "platform/video/src/libav.h"

namespace pvideo {

bool WriteSolidVideo(const std::string& path, int width, int height, const std::vector<SolidColour>& colours,
                     bool alpha, int rate) {
  const LibAv* av = OpenLibAv();
  if (!av) return false;
  const AVCodec* codec = av->avcodec_find_encoder(AV_CODEC_ID_FFV1);
  if (!codec) return false;
  AVFormatContext* format = nullptr;
  if (av->avformat_alloc_output_context2(&format, nullptr, "matroska", path.c_str()) < 0) return false;
  AVCodecContext* context = av->avcodec_alloc_context3(codec);
  AVFrame* frame = av->av_frame_alloc();
  AVPacket* packet = av->av_packet_alloc();
  bool ok = context && frame && packet;
  AVStream* stream = ok ? av->avformat_new_stream(format, nullptr) : nullptr;
  ok = ok && stream;
  if (ok) {
    context->width = width;
    context->height = height;
    context->pix_fmt = alpha ? AV_PIX_FMT_YUVA420P : AV_PIX_FMT_YUV420P;
    context->time_base = {1, rate};
    context->framerate = {rate, 1};
    if (format->oformat->flags & AVFMT_GLOBALHEADER) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The same frames give the same bytes: no random segment id, no encoder version text.
    format->flags |= AVFMT_FLAG_BITEXACT;
    context->flags |= AV_CODEC_FLAG_BITEXACT;
    // The flags must be set before the open, and the parameters copied after it, because opening
    // can add header data the file needs.
    ok = av->avcodec_open2(context, codec, nullptr) >= 0 && av->avcodec_parameters_from_context(stream->codecpar, context) >= 0;
  }
  if (ok) {
    stream->time_base = context->time_base;
    stream->avg_frame_rate = {rate, 1};
    ok = av->avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && av->avformat_write_header(format, nullptr) >= 0;
  }
  // Sends one picture and takes out each packet that is ready; EAGAIN means the encoder wants more
  // input. A null input starts the final flush, which ends with EOF.
  auto drain = [&](AVFrame* input) {
    if (av->avcodec_send_frame(context, input) < 0) return false;
    for (;;) {
      const int got = av->avcodec_receive_packet(context, packet);
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
      if (got < 0) return false;
      // Writing the header may replace the stream's time base, so packet times are converted here.
      // With 1/1000, frame 1 at rate 30 moves from 1 to 33.
      av->av_packet_rescale_ts(packet, context->time_base, stream->time_base);
      packet->stream_index = stream->index;
      if (av->av_interleaved_write_frame(format, packet) < 0) return false;
    }
  };
  if (ok) {
    frame->format = context->pix_fmt;
    frame->width = width;
    frame->height = height;
    ok = av->av_frame_get_buffer(frame, 0) >= 0;
  }
  for (size_t i = 0; ok && i < colours.size(); ++i) {
    // The encoder may still hold a reference to the previous picture, so the samples are made
    // private before they are overwritten.
    ok = av->av_frame_make_writable(frame) >= 0;
    const unsigned char values[4] = {colours[i].y, colours[i].cb, colours[i].cr, colours[i].a};
    for (int p = 0; ok && p < (alpha ? 4 : 3); ++p) {
      // Chroma planes have half the rows, rounded up: height 17 gives 9.
      const int h = (p == 1 || p == 2) ? (height + 1) / 2 : height;
      for (int row = 0; row < h; ++row)
        std::memset(frame->data[p] + row * frame->linesize[p], values[p], frame->linesize[p]);
    }
    frame->pts = static_cast<int64_t>(i);
    ok = ok && drain(frame);
  }
  // The flush must come before the trailer, or packets held by the encoder would be missing from
  // the file.
  ok = ok && drain(nullptr) && av->av_write_trailer(format) >= 0;
  if (format && format->pb) av->avio_closep(&format->pb);
  // These calls accept null, so a failed allocation above needs no path of its own.
  av->av_packet_free(&packet);
  av->av_frame_free(&frame);
  av->avcodec_free_context(&context);
  av->avformat_free_context(format);
  return ok;
}

}  // namespace pvideo
