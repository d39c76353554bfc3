/*
 * Instantiates the class record of each projector manager, with its name string.
 */
#include "contrib/rx3/sources/rx3_projectors.h"

COM_LEAST_CLASS_RECORD(RX3_TextureProjectorManager, "RX3_TextureProjectorManager");
COM_LEAST_CLASS_RECORD(RX3_TextProjectorManager, "RX3_TextProjectorManager");
