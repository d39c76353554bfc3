// Classes registered before the library starts, and what those registrations answered.
#pragma once

#include <vector>

namespace KeelTest {

void RegisterEarlyClasses();

struct EarlyResults {
  const char* first;
  const char* duplicate;
  std::vector<const char*> filling;  // the registrations that fill the table
  const char* overflow;              // the 33rd
};
const EarlyResults& GetEarlyResults();

int& CreationCount();
extern const char* const kEarlyName;

}  // namespace KeelTest
