// The decoding and encoding libraries, opened on first use.
//
// Linked at build time they would come with about a hundred further shared libraries, which
// every program holding the video layer (each engine test program among them) would load and
// relocate at start-up whether it plays a video or not. Opened here, only a program that opens
// or writes a video pays for them.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace pvideo {

// Every call the video layer makes, by library.
#define PVIDEO_LIBAVUTIL_CALLS(X) \
  X(av_frame_alloc)               \
  X(av_frame_free)                \
  X(av_frame_get_buffer)          \
  X(av_frame_make_writable)       \
  X(av_free)                      \
  X(av_freep)                     \
  X(av_log_set_level)             \
  X(av_malloc)
#define PVIDEO_LIBAVCODEC_CALLS(X)   \
  X(av_packet_alloc)                 \
  X(av_packet_free)                  \
  X(av_packet_rescale_ts)            \
  X(av_packet_unref)                 \
  X(avcodec_alloc_context3)          \
  X(avcodec_find_encoder)            \
  X(avcodec_flush_buffers)           \
  X(avcodec_free_context)            \
  X(avcodec_open2)                   \
  X(avcodec_parameters_from_context) \
  X(avcodec_parameters_to_context)   \
  X(avcodec_receive_frame)           \
  X(avcodec_receive_packet)          \
  X(avcodec_send_frame)              \
  X(avcodec_send_packet)
#define PVIDEO_LIBAVFORMAT_CALLS(X) \
  X(av_find_best_stream)            \
  X(av_interleaved_write_frame)     \
  X(av_read_frame)                  \
  X(av_seek_frame)                  \
  X(av_write_trailer)               \
  X(avformat_alloc_context)         \
  X(avformat_alloc_output_context2) \
  X(avformat_close_input)           \
  X(avformat_find_stream_info)      \
  X(avformat_free_context)          \
  X(avformat_new_stream)            \
  X(avformat_open_input)            \
  X(avformat_seek_file)             \
  X(avformat_write_header)          \
  X(avio_alloc_context)             \
  X(avio_closep)                    \
  X(avio_context_free)              \
  X(avio_open)

struct LibAv {
#define PVIDEO_LIBAV_MEMBER(name) decltype(&::name) name = nullptr;
  PVIDEO_LIBAVUTIL_CALLS(PVIDEO_LIBAV_MEMBER)
  PVIDEO_LIBAVCODEC_CALLS(PVIDEO_LIBAV_MEMBER)
  PVIDEO_LIBAVFORMAT_CALLS(PVIDEO_LIBAV_MEMBER)
#undef PVIDEO_LIBAV_MEMBER
};

// The libraries' calls, opened by the first caller (any thread; opened once, kept to the end of
// the process). Null when a library or one of its calls is missing; LibAvError() then says which.
const LibAv* OpenLibAv();
const char* LibAvError();

}  // namespace pvideo
