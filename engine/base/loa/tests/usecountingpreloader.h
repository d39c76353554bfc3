// Use counts over a test loading service: the objects entered in uses are counted up by
// AddRef and down by Release, and forgotten at their last release. Objects it does not
// count are left alone, as the null service leaves them. Base is NullPreloader or a fake
// derived from it.
#pragma once

#include <map>

#include "engine/base/loa/tests/nullpreloader.h"

template <class Base = NullPreloader>
class UseCountingPreloader : public Base {
 public:
  bool Release(void* object) override {
    auto it = uses.find(object);
    if (it == uses.end()) return true;
    if (--it->second > 0) return false;
    uses.erase(it);
    return true;
  }
  void AddRef(void* object) override {
    auto it = uses.find(object);
    if (it != uses.end()) ++it->second;
  }
  std::map<void*, s32> uses;
};
