// The classes that the reflected-object fuzz target reads and the seed writer writes: a
// record with a parent, every built-in code and container kind, and a tree nesting through
// a growable array of itself. Registered in one registry, once per process.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "engine/base/reflx/classregistrator.h"
#include "engine/base/reflx/identifiableservices.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/scriptnamehash.h"

namespace reflxfuzz {

// Describe registers these structs field by field with offsetof, so padding is skipped; a field
// added here stays unknown to the registry until Describe gets a matching member line.
struct Base {
  u32 word;
  u16 half;
};
struct Cell {
  s16 h;
  u8 b;
  u32 w;
};
struct Record {
  Base base;
  bool flag;
  s8 s8v;
  u8 u8v;
  s16 s16v;
  u16 u16v;
  s32 s32v;
  u32 u32v;
  u32 word;
  u32 key;
  Cell cell;
  u32 fixedWords[3];
  u16 fixedHalves[2];
  Cell fixedCells[2];
  // The arrays hold untyped data, so the element type is known only from the code, element size
  // and class id given in Describe.
  reflx::GrowableArray growWords;  // of u32
  reflx::GrowableArray growCells;  // of Cell
  reflx::GrowableArray growBytes;  // of u8, flag 2
};
struct Tree {
  reflx::GrowableArray kids;  // of Tree
  u32 value;
};

inline u32 Id(const char* name) { return ScriptNameHash(name, 32); }

// The parent node and the descriptor list are static, so a second call shares the one node and
// appends another full set of descriptors.
inline void Describe(reflx::ClassRegistrator& r) {
  using namespace reflx;
  // Each descriptor sits in its own heap block, so its address holds while the vector grows, and
  // it outlives this call.
  static std::vector<std::unique_ptr<MemberDescriptor>> members;
  static ParentNode parent{Id("fz::Base"), offsetof(Record, base), nullptr};
  auto cls = [&r](const char* name) {
    ClassWords words;
    words.name = name;
    r.RegisterClass(1, Id(name), words);
  };
  // For fixed arrays size covers the whole array and element one entry: fixedWords passes 12 and
  // 4, which makes 3 entries. A member without an embedded class gets kNoClass.
  auto member = [&r](const char* cls, const char* name, u32 code, u32 kind, u32 offset, u32 size, u32 element,
                     const char* embedded = nullptr, u32 flags = 0, bool nested = false) {
    members.push_back(std::make_unique<MemberDescriptor>(*r.GetOrCreateClass(Id(cls))->members, name,
                                                         MakeTypeWord(code, kind, flags), offset, size, element,
                                                         embedded ? Id(embedded) : kNoClass, nested));
  };
  cls("fz::Base");
  member("fz::Base", "word", kTypeU32, 1, offsetof(Base, word), 4, 4);
  member("fz::Base", "half", kTypeU16, 1, offsetof(Base, half), 2, 2);
  cls("fz::Cell");
  member("fz::Cell", "h", kTypeS16, 1, offsetof(Cell, h), 2, 2);
  member("fz::Cell", "b", kTypeU8, 1, offsetof(Cell, b), 1, 1);
  member("fz::Cell", "w", kTypeU32, 1, offsetof(Cell, w), 4, 4);
  cls("fz::Record");
  // Base is not listed as a member of Record; its fields are reached through the parent node,
  // which carries the offset of base inside Record.
  r.AddParent(Id("fz::Record"), &parent);
  const char* R = "fz::Record";
  member(R, "flag", kTypeBool, 1, offsetof(Record, flag), 1, 1);
  member(R, "s8v", kTypeS8, 1, offsetof(Record, s8v), 1, 1);
  member(R, "u8v", kTypeU8, 1, offsetof(Record, u8v), 1, 1);
  member(R, "s16v", kTypeS16, 1, offsetof(Record, s16v), 2, 2);
  member(R, "u16v", kTypeU16, 1, offsetof(Record, u16v), 2, 2);
  member(R, "s32v", kTypeS32, 1, offsetof(Record, s32v), 4, 4);
  member(R, "u32v", kTypeU32, 1, offsetof(Record, u32v), 4, 4);
  member(R, "word", kTypeWord, 1, offsetof(Record, word), 4, 4);
  member(R, "key", kTypeWordArray, 1, offsetof(Record, key), 4, 4);
  member(R, "cell", kTypeEmbedded, 1, offsetof(Record, cell), sizeof(Cell), sizeof(Cell), "fz::Cell", 0, true);
  member(R, "fixedWords", kTypeU32, 4, offsetof(Record, fixedWords), 12, 4);
  member(R, "fixedHalves", kTypeU16, 4, offsetof(Record, fixedHalves), 4, 2);
  member(R, "fixedCells", kTypeEmbedded, 4, offsetof(Record, fixedCells), 2 * sizeof(Cell), sizeof(Cell), "fz::Cell");
  // For growable arrays the size is that of the array object inside the record, 16 whatever the
  // element, and not of the block it points to.
  member(R, "growWords", kTypeWordArray, 5, offsetof(Record, growWords), 16, 4);
  member(R, "growCells", kTypeEmbedded, 5, offsetof(Record, growCells), 16, sizeof(Cell), "fz::Cell");
  member(R, "growBytes", kTypeU8, 5, offsetof(Record, growBytes), 16, 1, nullptr, 2);
  cls("fz::Tree");
  // The element class is named by id, so Tree can refer to itself.
  member("fz::Tree", "kids", kTypeEmbedded, 5, offsetof(Tree, kids), 16, sizeof(Tree), "fz::Tree");
  member("fz::Tree", "value", kTypeU32, 1, offsetof(Tree, value), 4, 4);
}

// Resetting the array makes a second release a no-op. The block must come from the mem allocator;
// arrays pointed at local storage must not be passed here.
inline void Release(reflx::GrowableArray& a) {
  if (a.data) mem::AllocatorFree(a.data);
  a = {};
}
// Cells own no memory, so releasing the three blocks is enough; the record itself stays with the
// caller.
inline void Free(Record& r) {
  Release(r.growWords);
  Release(r.growCells);
  Release(r.growBytes);
}
inline void Free(Tree& t) {
  Tree* kids = static_cast<Tree*>(t.kids.data);
  // Children go first because they live inside the block released below. A null block skips the
  // loop whatever the count, and the recursion goes as deep as the tree nests.
  for (u32 i = 0; kids && i < t.kids.count; ++i) Free(kids[i]);
  Release(t.kids);
}

// Services reading with a registry of these classes; made once, kept for the process.
inline reflx::IdentifiableServices* MakeServices() {
  auto* registry = new reflx::ClassRegistrator();
  Describe(*registry);
  auto* services = new reflx::IdentifiableServices();
  services->SetRegistrator(registry);
  return services;
}

}  // namespace reflxfuzz
