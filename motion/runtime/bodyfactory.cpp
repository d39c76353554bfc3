/*
 * Makes static and rigid bodies in pooled storage and returns that storage when they are deleted.
 * Create takes a slot under the pool's lock and constructs the body in it after the lock is
 * released; the class operator delete receives the slot once the destructor has run.
 */
#include "motion/runtime/bodyfactory.h"

#include <new>

#include "motion/runtime/blockpool.h"

namespace Motion {

namespace {

// These lock numbers repeat the entries of BlockPoolSet::kSpecs for pools 9 and 10. Both places
// must agree, or threads could enter one pool under different locks.
constexpr u32 kStaticBodyPool = 9;
constexpr u32 kStaticBodyLock = 2;
constexpr u32 kRigidBodyPool = 10;
constexpr u32 kRigidBodyLock = 6;
static_assert(sizeof(StaticBody) <= kBlockPoolObjectSizes[kStaticBodyPool], "a static body fits its pool");
static_assert(sizeof(RigidBody) <= kBlockPoolObjectSizes[kRigidBodyPool], "a rigid body fits its pool");

void* TakeFromPool(u32 pool, u32 lock) {
  g_BlockPoolLocks[lock]->Enter();
  void* storage = g_BlockPools[pool]->Take();
  g_BlockPoolLocks[lock]->Leave();
  return storage;
}

void GiveBackToPool(u32 pool, u32 lock, void* storage) {
  g_BlockPoolLocks[lock]->Enter();
  g_BlockPools[pool]->GiveBack(storage);
  g_BlockPoolLocks[lock]->Leave();
}

}  // namespace

void StaticBody::operator delete(void* storage) noexcept { GiveBackToPool(kStaticBodyPool, kStaticBodyLock, storage); }
void RigidBody::operator delete(void* storage) noexcept { GiveBackToPool(kRigidBodyPool, kRigidBodyLock, storage); }

Body* DataBodyFactory::Create(u16 kind) {
  if (kind == StaticBody::kKind) {
    void* storage = TakeFromPool(kStaticBodyPool, kStaticBodyLock);
    return storage ? new (storage) StaticBody() : nullptr;
  }
  if (kind == RigidBody::kKind) {
    void* storage = TakeFromPool(kRigidBodyPool, kRigidBodyLock);
    return storage ? new (storage) RigidBody() : nullptr;
  }
  return nullptr;
}

}  // namespace Motion
