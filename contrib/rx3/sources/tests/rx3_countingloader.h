// A loading service for tests that counts the uses of the objects a test tracks with it: a
// tracked object's last release answers true (its owner then frees it); an untracked one's
// every release does.
#pragma once

#include <map>

#include "engine/base/loa/tests/nullpreloader.h"

namespace rx3test {

class CountingLoader : public NullPreloader {
 public:
  void Track(void* object, s32 uses = 1) { m_Uses[object] = uses; }
  s32 Uses(void* object) const {
    const auto it = m_Uses.find(object);
    return it == m_Uses.end() ? 0 : it->second;
  }
  void AddRef(void* object) override {
    const auto it = m_Uses.find(object);
    if (it != m_Uses.end()) ++it->second;
  }
  bool Release(void* object) override {
    const auto it = m_Uses.find(object);
    return it == m_Uses.end() || --it->second <= 0;
  }

 private:
  std::map<void*, s32> m_Uses;
};

}  // namespace rx3test
