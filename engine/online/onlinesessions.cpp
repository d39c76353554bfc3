/*
 * Defines the class record behind each of the three online service classes.
 */
#include "engine/online/onlinesessions.h"

COM_CLASS_RECORD(session::Implementation, "session::Implementation");
COM_CLASS_RECORD(leaderboard::Implementation, "leaderboard::Implementation");
COM_CLASS_RECORD(gamenet::Implementation, "gamenet::Implementation");
