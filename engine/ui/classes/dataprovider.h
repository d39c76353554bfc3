// DataProvider: a movie reaches a list of items the host serves under a name,
// new wisp.utils.DataProvider(name); the platform object decides whether the name yields a
// source (the engine's yields none, so the object stays without native part there). The
// methods forward to the source: request, getLength, insertAt, replace, remove, setFilter.
// Threads: under the player lock.
#pragma once

#include "engine/ui/classes/extensionclasses.h"

namespace Wisp {
class DataProviderSource;
}

class DataProvider : public ExtensionObject {
 public:
  // Exactly one string argument and a source of that name; else null.
  static ExtensionObject* Create(Wisp::PlayerHandle* player, Wisp::ScriptObject* self,
                                 const NativeArguments& arguments);
  // The source goes back to the platform object.
  ~DataProvider() override;
  Wisp::DataProviderSource* Source() const { return m_Source; }

  // The methods (answers as the movie sees them).
  void Request(Wisp::ValueHandle& result, const NativeArguments& arguments);
  void GetLength(Wisp::ValueHandle& result, const NativeArguments& arguments);
  void InsertOrReplace(Wisp::ValueHandle& result, const NativeArguments& arguments, bool replace);
  void Remove(Wisp::ValueHandle& result, const NativeArguments& arguments);
  void SetFilter(Wisp::ValueHandle& result, const NativeArguments& arguments);

 private:
  DataProvider(Wisp::PlayerHandle* player, Wisp::ScriptObject* self, Wisp::DataProviderSource* source);
  Wisp::DataProviderSource* m_Source;
};
