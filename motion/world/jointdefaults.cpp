/*
 * Resets the limit record by writing four default values and copying them to the current block,
 * and supplies its lookup and creation.
 */
#include "motion/world/jointdefaults.h"

#include "motion/runtime/services.h"

namespace Motion {

void JointDefaults::Reset() {
  defaults = Values{-100000.0f, 100000.0f, 1e10f, 1e10f};
  current = defaults;
}

JointDefaults* GetJointDefaults() { return static_cast<JointDefaults*>(g_JointDefaults); }

Service* CreateJointDefaults() { return MakeService<JointDefaults>(ServiceName::kJointDefaults); }

}  // namespace Motion
