// Thin services of the main group that keep lists for other subsystems or forward to the
// world manager and the sound object types. Published at engine creation; their
// operations come with the subsystems they serve.
#pragma once

#include "engine/app/services/reflx/classregistrator.h"
#include "engine/app/services/reflx/identifiableservices.h"
#include "engine/base/com/leastclass.h"

namespace trellis {
// "trellis::Interface", the graph-scripting module; its frame step comes with the module.
class EngineImplementation : public com::Interface {
 public:
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);
  static constexpr u32 kVersion = 0;
  u32 GetInterfaceVersion() const override { return kVersion; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }
  // Once per engine frame, after the platform callbacks.
  void RunFrame() {}
};
}  // namespace trellis
namespace loading {
COM_LEAST_CLASS(wogLoader, 3);  // "loading::Interface"
}
namespace worldquery {
COM_LEAST_CLASS(objCounter, 1);  // "worldquery::WorldQueryInterface"
}
namespace gamenet {
COM_LEAST_CLASS(PrivateImplementation, 1);  // "gamenet::Private"
}
namespace snk {
COM_LEAST_CLASS(Implementation, 2);  // "snk::Interface"
}
namespace snf {
COM_LEAST_CLASS(Implementation, 6);  // "snf::Interface"
}
namespace snl {
COM_LEAST_CLASS(Implementation, 1);  // "snl::Interface"
}
namespace TeXTs {
COM_LEAST_CLASS(DialogSDK_Implementation, 3);  // "TeXTs::DialogSDK_Interface"
}
