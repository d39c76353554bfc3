// Steps of singletons that are not built yet: each does nothing. A module that
// builds its singleton removes its lines here and defines them beside it.
#include "core/initializer_steps.h"

namespace Keel::Steps {}  // namespace Keel::Steps
