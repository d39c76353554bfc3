// Shared by the serializer tests: a registry filled member by member, a diagnostic writer
// that keeps its records as text, and the write/read round trip through a memory stream.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/base/reflx/classregistrator.h"
#include "engine/base/reflx/identifiableservices.h"
#include "engine/base/stream/chunkstream.h"
#include "engine/base/stream/growablestream.h"
#include "engine/base/stream/scriptnamehash.h"

namespace reflxtest {

inline u32 Id(const char* name) { return ScriptNameHash(name, 32); }

// One version of the classes: what a program declares.
struct Schema {
  reflx::ClassRegistrator registry;
  std::vector<std::unique_ptr<reflx::MemberDescriptor>> members;
  std::vector<std::unique_ptr<reflx::ParentNode>> parents;

  reflx::ClassDescription* Class(const char* name, u32 owner = 0) {
    reflx::ClassWords words;
    words.name = name;
    return registry.RegisterClass(owner, Id(name), words);
  }
  const reflx::MemberDescriptor& Member(const char* className, const char* name, u32 typeWord, u32 offset, u32 size,
                                        u32 elementSize, const char* embedded = nullptr, bool nested = false) {
    members.push_back(std::make_unique<reflx::MemberDescriptor>(
        *registry.GetOrCreateClass(Id(className))->members, name, typeWord, offset, size, elementSize,
        embedded ? Id(embedded) : reflx::kNoClass, nested));
    return *members.back();
  }
  void Parent(const char* className, const char* parent, u32 offset) {
    parents.push_back(std::make_unique<reflx::ParentNode>(reflx::ParentNode{Id(parent), offset, nullptr}));
    registry.AddParent(Id(className), parents.back().get());
  }
};

// Keeps every record as "Name key=value key=value".
class RecordingDiagnostics : public reflx::DiagnosticWriter {
 public:
  void BeginRecord(const char* name) override { records.push_back(name); }
  void Value(const char* key, u64 value) override {
    records.back() += " " + std::string(key) + "=" + std::to_string(value);
  }
  void EndRecord() override {}
  std::vector<std::string> records;
};

// Writes with one schema and reads with another (or the same).
struct RoundTrip {
  reflx::IdentifiableServices services;
  GrowableMemoryStream stream;
  bool swap = false;

  bool Write(Schema& schema, void* object, const char* className, u32 mask = 0xFF) {
    services.SetRegistrator(&schema.registry);
    ChunkWriter writer(&stream, swap);
    const bool ok = services.WriteObject(object, writer, Id(className), reflx::kContainerSingle, mask);
    EXPECT_EQ(0u, writer.OpenChunkCount());
    return ok;
  }
  bool Read(Schema& schema, void* object, u32 mask = 0xFF, reflx::DiagnosticWriter* diagnostics = nullptr) {
    services.SetRegistrator(&schema.registry);
    stream.Seek(0);
    ChunkReader reader(&stream, swap);
    ChunkHeader header{};
    if (!reader.ReadChunkHeaderWithin(&header, stream.GetSize())) return false;
    const bool ok = services.ReadObject(object, reader, header, mask, diagnostics);
    EXPECT_EQ(stream.GetSize(), stream.Tell());  // the whole object is consumed
    return ok;
  }
};

}  // namespace reflxtest
