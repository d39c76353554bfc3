// A player serving a display list of its own, for code that plays a movie without a player
// instance (the program's sample run, fuzz targets). The player lets go of the list before
// the list goes; clips made after this record go before both.
#pragma once

#include "wisp/core/displaylist.h"
#include "wisp/script/player.h"

namespace Wisp {

class ListPlayer {
 public:
  explicit ListPlayer(Context* context) : player(context), list(context, &player, &player) {
    player.AttachDisplayList(&list);
  }
  ~ListPlayer() { player.AttachDisplayList(nullptr); }
  ListPlayer(const ListPlayer&) = delete;
  ListPlayer& operator=(const ListPlayer&) = delete;

  Player player;
  DisplayList list;
};

}  // namespace Wisp
