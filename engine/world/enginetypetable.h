// The table of engine-type classes (the object types the world's objects are made of),
// built at engine creation. The types come with the world items; for now the table is
// empty.
#pragma once

class EngineTypeTable {
 public:
  // Builds the table of the registered engine types.
  static void Build();
  // Registers the engine types' script libraries.
  static void RegisterScriptLibraries();
};
