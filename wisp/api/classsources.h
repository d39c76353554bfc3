// The host objects behind the engine's extension classes for movies: a list of items the
// host serves under a name (a movie's DataProvider) and a host video (a movie's VideoPlayer).
// The platform object makes them (platformobject.h); the default one makes none.
// Threads: under the player lock of the movie that uses them.
#pragma once

#include <string>

#include "keel/core/types.h"
#include "wisp/api/valuehandle.h"

namespace Wisp {

class TextSink;

// What a data source answers a request: a status (1 and 2 are the host's; any other reads 0
// in the movie) and an array of the movie (the handle holds a new array when the request is
// made).
struct DataRequestResult {
  explicit DataRequestResult(PlayerHandle* player) : data(player) {}
  s32 status = 0;
  ValueHandle data;
};

class DataProviderSource {
 public:
  virtual ~DataProviderSource() = default;
  virtual u32 GetLength() = 0;
  virtual void Request(DataRequestResult& result, s32 index, s32 count, const ValueHandle& arguments) = 0;
  virtual void Request(DataRequestResult& result, s32 index, s32 count) = 0;
  virtual void Request(DataRequestResult& result, s32 index) = 0;
  virtual s32 InsertAt(s32 index, const ValueHandle& object) = 0;
  virtual s32 Replace(s32 index, const ValueHandle& object) = 0;
  virtual bool Remove(s32 index) = 0;
  virtual bool SetFilter(const ValueHandle& value) = 0;
  // The instance that uses the source, so that the host can reach the movie's object.
  void* owner = nullptr;
};

// The options a movie's video player hands the host.
struct VideoDesc {
  std::u16string name;
  u8 autoStart = 0;
  u8 preload = 0;
  s32 startPos = 0;
  s32 stopPos = 0;
  s32 repeat = 0;
};

class HostVideo {
 public:
  virtual ~HostVideo() = default;
  virtual void Init() = 0;
  virtual void Play(double first, double second) = 0;
  virtual void Pause() = 0;
  virtual void Stop() = 0;
  virtual void Resume() = 0;
  virtual void Seek(double position) = 0;
  // False when the host has no dimensions to give.
  virtual bool GetDimensions(u32& width, u32& height) = 0;
  virtual u32 GetDuration() = 0;
  virtual u32 GetPosition() = 0;
  // The movie's video player that uses the host video.
  void* owner = nullptr;
};

// The host side that shows host videos: a video container clip's draw hooks call it when
// the render walk reaches the clip (with the clip's host video) and when it leaves it (with
// none). What it does with them is the host's matter.
class MediaHost {
 public:
  virtual ~MediaHost() = default;
  virtual void DrawVideo(TextSink& out, HostVideo* video) = 0;
};

}  // namespace Wisp
