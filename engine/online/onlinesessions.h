// The online session, leaderboard and game-network services of the main group. Their
// operations belong to the online layer; start-up publishes them as they are.
#pragma once

#include "engine/base/com/leastclass.h"

namespace session {
COM_LEAST_CLASS(Implementation, 1);  // "session::Interface"
}
namespace leaderboard {
COM_LEAST_CLASS(Implementation, 1);  // "leaderboard::Interface"
}
namespace gamenet {
COM_LEAST_CLASS(Implementation, 1);  // "gamenet::Interface"
}
