// The flat interface's shared-object and material calls. Materials and triangle meshes
// carry two counts: refCount counts every hold, userCount the host's holds among them,
// so refCount - userCount holds are the library's. Host thread, while the library runs;
// arguments are taken as valid, except that a release without a host hold is refused.
#pragma once

#include "keel/core/types.h"

namespace Motion {

class Material;
class SharedObject;

// userCount + 1, then refCount + 1; the refCount before.
s32 HandleAddRef(SharedObject* object);
// userCount - 1, then the object's own release (the last hold destroys it). An object
// without a host hold changes nothing (said once on standard error): a second release
// by the host must not destroy what shapes still hold.
void HandleRelease(SharedObject* object);
SharedObject* HandleSetObject(SharedObject* object, u32 value);
s32 HandleGetUserCount(SharedObject* object);
// refCount - userCount.
s32 HandleGetLibraryRefCount(SharedObject* object);

// A new material with no holds (the name is not kept) into *out; the material callback
// hears event 0. Null when it could not be made (nothing is registered or told then).
Material** MaterialCreate(Material** out, const char* name, f32 friction, s32 tag, f32 restitution);
// The default material (made on first demand) into *out; no hold is added.
Material** MaterialGetDefault(Material** out);
f32 MaterialGetFriction(const Material* material);
Material* MaterialSetFriction(Material* material, f32 friction);
f32 MaterialGetRestitution(const Material* material);
Material* MaterialSetRestitution(Material* material, f32 restitution);
Material* MaterialSetTag(Material* material, s32 tag);

}  // namespace Motion
