/*
 * Loads libavutil, libavcodec and libavformat with dlopen and fills one table of function pointers
 * from them. The first call of OpenLibAv or LibAvError runs the load, and later calls read the
 * stored result. A failure is stored too, so it is not tried again.
 */
#include "platform/video/src/libav.h"

#include <dlfcn.h>

#include <cstdio>

namespace pvideo {

namespace {

struct LibAvState {
  LibAv calls;
  bool opened = false;
  char error[256] = "";
};

// Opens one library; null with the error set when it is missing.
void* OpenLibAvFile(LibAvState& state, const char* file) {
  void* handle = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // dlerror may return null, and a null must not reach the %s below.
    const char* why = ::dlerror();
    std::snprintf(state.error, sizeof(state.error), "\"%s\" does not open: %s", file, why ? why : "unknown error");
  }
  return handle;
}

LibAvState LoadLibAv() {
  LibAvState state;
  void* handle = nullptr;
  const char* file = nullptr;
#define PVIDEO_LIBAV_OPEN(lib, major)                      \
  file = "lib" lib ".so." AV_STRINGIFY(major);             \
  if (!(handle = OpenLibAvFile(state, file))) return state;
// The pointer type comes from the header's declaration through decltype, the looked-up name from
// #name. One missing name ends the load with opened still false, so a half-filled table is not
// handed out.
#define PVIDEO_LIBAV_TAKE(name)                                                                   \
  state.calls.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name));                 \
  if (!state.calls.name) {                                                                         \
    std::snprintf(state.error, sizeof(state.error), "\"%s\" has no call \"%s\"", file, #name); \
    return state;                                                                                  \
  }
  // Dependencies first; each file name is the major version the installed headers describe.
  PVIDEO_LIBAV_OPEN("avutil", LIBAVUTIL_VERSION_MAJOR)
  PVIDEO_LIBAVUTIL_CALLS(PVIDEO_LIBAV_TAKE)
  PVIDEO_LIBAV_OPEN("avcodec", LIBAVCODEC_VERSION_MAJOR)
  PVIDEO_LIBAVCODEC_CALLS(PVIDEO_LIBAV_TAKE)
  PVIDEO_LIBAV_OPEN("avformat", LIBAVFORMAT_VERSION_MAJOR)
  PVIDEO_LIBAVFORMAT_CALLS(PVIDEO_LIBAV_TAKE)
#undef PVIDEO_LIBAV_TAKE
#undef PVIDEO_LIBAV_OPEN
  state.opened = true;
  return state;
}

const LibAvState& TheLibAv() {
  // The language runs this initialiser once, and threads arriving meanwhile wait for it.
  static const LibAvState s_State = LoadLibAv();
  return s_State;
}

}  // namespace

const LibAv* OpenLibAv() { return TheLibAv().opened ? &TheLibAv().calls : nullptr; }

const char* LibAvError() { return TheLibAv().error; }

}  // namespace pvideo
