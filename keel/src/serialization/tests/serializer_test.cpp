/*
 * Tests the serializer base without any file format behind it. Recorder implements the virtual
 * interface and logs string and object calls, so the tests can compare the exact sequence
 * SerializeString produces for each mode and major version. The other tests cover the key table
 * and the global minor version.
 */
#include "keel/serialization/serializer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Keel;

namespace {

// Records the calls that reach it; string reads answer a copy of a fixed text
// from the serializer's allocator.
class Recorder : public SerializerBase {
 public:
  // Direction and format version are plain fields of the base, set here so that each test can
  // choose its own combination.
  Recorder(u32 direction, u8 major) {
    mode = direction;
    majorVersion = major;
  }
  std::vector<std::string> calls;
  // The text a string read returns; a test may replace it before reading.
  const char* input = "loaded";

  // The overloads that log nothing are here because the interface requires them; SerializeString
  // uses only the char version.
  const char16_t* Serialize(const char16_t* text) override { return text; }
  char16_t* Serialize(char16_t* buffer, u32) override { return buffer; }
  const char* Serialize(const char* text) override { return text; }
  char* Serialize(char* buffer, u32 maxCount) override {
    if (mode == MODE_OUTPUT) {
      // On output the count is the length of the text, so it bounds the copy without relying on a
      // terminator.
      calls.push_back("write:" + std::string(buffer, maxCount));
      return buffer;
    }
    // Shows whether the caller supplied a buffer or asked for a new one.
    calls.push_back(buffer ? "read-into" : "read-new");
    const u32 n = static_cast<u32>(std::strlen(input));
    // One extra byte holds the terminator. The serializer's allocator is required because
    // SerializeString frees the text through it.
    char* copy = static_cast<char*>(MemAllocate(MEM_TAG_ALLOC, n + 1, 1, GetAllocator()));
    std::memcpy(copy, input, n + 1);
    return copy;
  }
  void Serialize(bool&) override {}
  void Serialize(f64&) override {}
  void Serialize(f32&) override {}
  void Serialize(s64&) override {}
  void Serialize(u64&) override {}
  void Serialize(s32&) override {}
  void Serialize(u32&) override {}
  void Serialize(s16&) override {}
  void Serialize(u16&) override {}
  void Serialize(s8&) override {}
  void Serialize(u8&) override {}
  void Serialize(bool*, u32) override {}
  void Serialize(f64*, u32) override {}
  void Serialize(f32*, u32) override {}
  void Serialize(s64*, u32) override {}
  void Serialize(u64*, u32) override {}
  void Serialize(s32*, u32) override {}
  void Serialize(u32*, u32) override {}
  void Serialize(s16*, u32) override {}
  void Serialize(u16*, u32) override {}
  void Serialize(s8*, u32) override {}
  void Serialize(u8*, u32) override {}
  void SerializeBytes(void*, u32) override {}
  void SetLabel(const char16_t*) override {}
  void SetLabel(const char*) override {}
  void BeginObject() override { calls.push_back("begin"); }
  void EndObject() override { calls.push_back("end"); }
};

using Calls = std::vector<std::string>;

TEST(Serializer, StringsOfOldFormatsSitInAnObject) {
  String text("pad");
  // Major version 2 is the last one that wraps a string in an object; version 3 writes it bare.
  Recorder out2(Serializer::MODE_OUTPUT, 2);
  SerializeString(out2, text);
  EXPECT_EQ(out2.calls, (Calls{"begin", "write:pad", "end"}));
  Recorder out3(Serializer::MODE_OUTPUT, 3);
  SerializeString(out3, text);
  EXPECT_EQ(out3.calls, (Calls{"write:pad"}));

  Recorder in3(Serializer::MODE_INPUT, 3);
  SerializeString(in3, text);
  EXPECT_EQ(in3.calls, (Calls{"read-new"}));
  EXPECT_STREQ(text.CStr(), "loaded");
  Recorder in1(Serializer::MODE_INPUT, 1);
  // The string still holds "loaded" from the previous read, so this shows that an empty text
  // replaces old content.
  in1.input = "";
  SerializeString(in1, text);
  EXPECT_EQ(in1.calls, (Calls{"begin", "read-new", "end"}));
  EXPECT_TRUE(text.IsEmpty());
}

TEST(Serializer, KeyTable) {
  Recorder out(Serializer::MODE_OUTPUT, 3);
  EXPECT_EQ(out.FindKey(5), 0u);
  EXPECT_FALSE(out.HasKey(5));
  out.AddKey(5);
  EXPECT_TRUE(out.HasKey(5));
  // On output a newly added key holds 0, the same answer as for an absent key, so only HasKey
  // shows the difference.
  EXPECT_EQ(out.FindKey(5), 0u);
  out.SetKey(5, 77);
  out.AddKey(5);  // present: nothing changes
  EXPECT_EQ(out.FindKey(5), 77u);
  // A key with the top bit set is negative inside the map and must still be found.
  out.SetKey(0xFFFFFFF0u, 1);
  EXPECT_EQ(out.FindKey(0xFFFFFFF0u), 1u);

  Recorder in(Serializer::MODE_INPUT, 3);
  in.AddKey(0x1234);
  // On input a new key maps to itself.
  EXPECT_EQ(in.FindKey(0x1234), 0x1234u);
  // Recorder passes no allocator, so the base falls back to the default one.
  EXPECT_EQ(in.GetAllocator(), DefaultAllocator());
}

TEST(Serializer, MinorVersionIsProcessWide) {
  EXPECT_EQ(GetSerializerMinorVersion(), 0u);
  SetSerializerMinorVersion(4);
  EXPECT_EQ(GetSerializerMinorVersion(), 4u);
  // Restores the initial value, since the setting outlives the test.
  SetSerializerMinorVersion(0);
}

}  // namespace
