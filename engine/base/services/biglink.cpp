/*
 * Holds a fixed array of u32 keys behind index checks, and publishes a class record whose factory
 * pointer lets the object be built without naming its type.
 */
#include "engine/base/services/biglink.h"

#include <new>

namespace big {

com::ClassRecord Link::s_ClassRecord = {"big::Link", &Link::Create, sizeof(Link), nullptr, nullptr, nullptr};
namespace {
com::ClassRecordLink s_BigLinkRecordLink(Link::s_ClassRecord);
}  // namespace

com::Interface* Link::Create(void* memory) {
  if (memory) return new (memory) Link();
  // The nothrow form reports exhaustion as null, which is tested before construction.
  void* own = ::operator new(sizeof(Link), std::nothrow);
  return own ? new (own) Link() : nullptr;
}

Link::Link() {
  for (u32& key : m_Keys) key = 0;  // the null key
}

u32* Link::GetKeyAddress(u32 index) { return index < kKeyCount ? &m_Keys[index] : nullptr; }

u32 Link::SetKey(u32 index, u32 key) {
  if (index < kKeyCount) m_Keys[index] = key;
  return index;
}

}  // namespace big
