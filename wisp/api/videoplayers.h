// The engine's video players of one player handle. A video player of the engine's extension
// classes registers itself here and draws at its display object's place in the render order
// through the two callbacks of the object's host wrapper; the handle stops every player when
// its movie goes, and the loaded movie's advance updates them with the frame's elapsed time.
// Threads: under the handle's player lock.
#pragma once

#include <vector>

#include "keel/core/types.h"

namespace Wisp {

class HostObjectWrapper;

class VideoPlayer {
 public:
  virtual void Stop() = 0;
  virtual void Update(double seconds) = 0;
  // The host wrapper of the display object the player draws at, or null.
  virtual HostObjectWrapper* Wrapper() const = 0;

 protected:
  ~VideoPlayer() = default;
};

class VideoPlayerList {
 public:
  // A player is listed once.
  void Add(VideoPlayer* player);
  // The last entry moves into the removed one's place.
  void Remove(VideoPlayer* player);
  // The player drawing at the wrapper's object, or null.
  VideoPlayer* FindByContainer(const HostObjectWrapper* wrapper) const;
  void StopAll();
  // Nothing for no time; else each player gets the time in seconds.
  void Update(u32 elapsedLow, u32 elapsedHigh);
  u32 Count() const { return static_cast<u32>(m_Players.size()); }
  // The players in the order they were listed (a removal moves the last into its place); null
  // past the end.
  VideoPlayer* At(u32 index) const { return index < m_Players.size() ? m_Players[index] : nullptr; }

 private:
  std::vector<VideoPlayer*> m_Players;
};

}  // namespace Wisp
