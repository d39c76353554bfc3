#include "engine/app/services/engineservices.h"

COM_LEAST_CLASS_RECORD(trellis::EngineImplementation, "trellis::EngineImplementation");
COM_LEAST_CLASS_RECORD(loading::wogLoader, "loading::wogLoader");
COM_LEAST_CLASS_RECORD(worldquery::objCounter, "worldquery::objCounter");
COM_LEAST_CLASS_RECORD(gamenet::PrivateImplementation, "gamenet::PrivateImplementation");
COM_LEAST_CLASS_RECORD(snk::Implementation, "snk::Implementation");
COM_LEAST_CLASS_RECORD(snf::Implementation, "snf::Implementation");
COM_LEAST_CLASS_RECORD(snl::Implementation, "snl::Implementation");
COM_LEAST_CLASS_RECORD(TeXTs::DialogSDK_Implementation, "TeXTs::DialogSDK_Implementation");
