/*
 * Registers classes before the library starts and stores the answers, which the tests check after
 * start-up. RegisterEarlyClasses has to run first, or the results are still empty.
 */
#include "early.h"

#include <cstdio>
#include <string>

#include "keel/pattern/classfactory.h"

namespace KeelTest {

const char* const kEarlyName = "EarlyWidget";

namespace {

EarlyResults g_Results;
int g_Object;

// Answers the argument itself when there is one, otherwise the shared g_Object, so a test can tell
// which way it was called.
void* CreateWidget(Keel::uptr argument) {
  ++CreationCount();
  return argument ? reinterpret_cast<void*>(argument) : &g_Object;
}

}  // namespace

int& CreationCount() {
  static int count = 0;
  return count;
}

const EarlyResults& GetEarlyResults() { return g_Results; }

void RegisterEarlyClasses() {
  using Keel::ClassFactory;
  // The duplicate is a different pointer to the same text.
  static const std::string copy(kEarlyName);
  g_Results.first = ClassFactory::RegisterClass(&CreateWidget, kEarlyName);
  g_Results.duplicate = ClassFactory::RegisterClass(&CreateWidget, copy.c_str());
  // Static, because the names are still in use after this function returns.
  static char names[40][20];
  for (int i = 0; i < 32; ++i) {
    std::snprintf(names[i], sizeof(names[i]), "Filler%d", i);
    const char* answer = ClassFactory::RegisterClass(&CreateWidget, names[i]);
    if (i < 31)
      g_Results.filling.push_back(answer);
    else
      g_Results.overflow = answer;
  }
}

}  // namespace KeelTest
