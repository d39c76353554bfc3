// The renderer's texture and text projector services, published at engine creation
// ("Interface" and "textProjector::Interface").
#pragma once

#include "contrib/rx3/sources/visuals/rx3_projector.h"
#include "contrib/rx3/sources/visuals/rx3_textprojector.h"
