// The renderer's texture and text projector managers, published at engine creation
// ("Interface" and "textProjector::Interface"); their operations come with the
// projectors.
#pragma once

#include "engine/base/com/leastclass.h"

COM_LEAST_CLASS(RX3_TextureProjectorManager, 1);
COM_LEAST_CLASS(RX3_TextProjectorManager, 0);
