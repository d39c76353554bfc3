/*
 * Gives the shared service pointer its single definition.
 */
#include "engine/types/physicsinterface.h"

namespace physics {

// Constant-initialised, so static constructors already read null.
Interface* g_Interface = nullptr;

}  // namespace physics
