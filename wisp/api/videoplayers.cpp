/*
 * Keeps a set of unowned video players and passes stop and time calls on to them, going over
 * copies so that a player may change the list from within its own call.
 */
#include "wisp/api/videoplayers.h"

#include <algorithm>

namespace Wisp {

void VideoPlayerList::Add(VideoPlayer* player) {
  if (player && std::find(m_Players.begin(), m_Players.end(), player) == m_Players.end()) m_Players.push_back(player);
}

void VideoPlayerList::Remove(VideoPlayer* player) {
  auto it = std::find(m_Players.begin(), m_Players.end(), player);
  if (it == m_Players.end()) return;
  *it = m_Players.back();
  m_Players.pop_back();
}

VideoPlayer* VideoPlayerList::FindByContainer(const HostObjectWrapper* wrapper) const {
  for (VideoPlayer* player : m_Players)
    if (player->Wrapper() == wrapper) return player;
  return nullptr;
}

void VideoPlayerList::StopAll() {
  // A player may leave the list while it stops: walk a copy.
  const std::vector<VideoPlayer*> players = m_Players;
  for (VideoPlayer* player : players) player->Stop();
}

void VideoPlayerList::Update(u32 elapsedLow, u32 elapsedHigh) {
  // The two halves form one 64-bit microsecond count: high 1 and low 0 give 4294967296, or about
  // 4295 seconds.
  const u64 microseconds = u64(elapsedHigh) << 32 | elapsedLow;
  if (microseconds == 0) return;
  const double seconds = static_cast<double>(microseconds) / 1e6;
  const std::vector<VideoPlayer*> players = m_Players;
  for (VideoPlayer* player : players) player->Update(seconds);
}

}  // namespace Wisp
