/*
 * Keeps a shared object's two counts in step and passes the material calls through to the
 * material's fields. A hold by the host is added to both counts, so taking one back must lower
 * both, userCount first and then refCount through the object's own Release. The gap between the
 * counts is what the library itself holds.
 */
#include "motion/interface/handlecalls.h"

#include <atomic>
#include <cstdio>

#include "motion/runtime/sharedobject.h"
#include "motion/shapes/material.h"

namespace Motion {

namespace {
// Set by the first refused release and not cleared here, so later refusals are silent.
std::atomic<bool> s_ReleaseRefusalSaid{false};
}  // namespace

s32 HandleAddRef(SharedObject* object) {
  object->userCount.fetch_add(1, std::memory_order_acq_rel);
  return object->refCount.fetch_add(1, std::memory_order_acq_rel);
}

void HandleRelease(SharedObject* object) {
  s32 held = object->userCount.load(std::memory_order_acquire);
  // A failed exchange reloads held, so the test runs again on the fresh value. With userCount 1
  // and two releases at once, one takes it to 0 and goes on to Release; the other then reads 0 and
  // returns.
  do {
    if (held <= 0) {
      if (!s_ReleaseRefusalSaid.exchange(true))
        std::fprintf(stderr, "Motion: a handle was released more often than the host held it; the release is ignored\n");
      return;
    }
  } while (!object->userCount.compare_exchange_weak(held, held - 1, std::memory_order_acq_rel));
  object->Release();
}

SharedObject* HandleSetObject(SharedObject* object, u32 value) {
  object->userData = value;
  return object;
}

s32 HandleGetUserCount(SharedObject* object) { return object->userCount.fetch_add(0, std::memory_order_acq_rel); }

s32 HandleGetLibraryRefCount(SharedObject* object) {
  // With refCount 5 and userCount 2, the result is 3.
  const s32 all = object->refCount.fetch_add(0, std::memory_order_acq_rel);
  return all - object->userCount.fetch_add(0, std::memory_order_acq_rel);
}

Material** MaterialCreate(Material** out, const char* name, f32 friction, s32 tag, f32 restitution) {
  *out = MaterialCreate(name, friction, tag, restitution);
  return out;
}

Material** MaterialGetDefault(Material** out) {
  *out = PeekDefaultMaterial();
  return out;
}

f32 MaterialGetFriction(const Material* material) { return material->friction; }

Material* MaterialSetFriction(Material* material, f32 friction) {
  material->friction = friction;
  return material;
}

f32 MaterialGetRestitution(const Material* material) { return material->restitution; }

Material* MaterialSetRestitution(Material* material, f32 restitution) {
  material->restitution = restitution;
  return material;
}

Material* MaterialSetTag(Material* material, s32 tag) {
  material->tag = tag;
  return material;
}

}  // namespace Motion
