// The online session, leaderboard and game-network services of the main group. Their
// operations belong to the online layer; start-up publishes them as they are.
#pragma once

#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"

namespace session {
// Published as "session::Interface".
class Implementation : public com::Interface {
 public:
  COM_CLASS_BASICS(1)
};
}  // namespace session
namespace leaderboard {
// Published as "leaderboard::Interface".
class Implementation : public com::Interface {
 public:
  COM_CLASS_BASICS(1)
};
}  // namespace leaderboard
namespace gamenet {
// Published as "gamenet::Interface".
class Implementation : public com::Interface {
 public:
  COM_CLASS_BASICS(1)
};
}  // namespace gamenet
