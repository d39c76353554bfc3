// The text writer (indentation, CR LF line ends, the line count) and the mesh's OBJ dump.
#include <gtest/gtest.h>

#include <string>

#include "keel/stream/streaminterface.h"
#include "tovar/debug/textwriter.h"
#include "tovar/dynamic/navmeshdynamichandler.h"
#include "tovar/navmesh.h"
#include "tovar/navmeshbuilder.h"
#include "tovar/tovar.h"

namespace textwritertest {

using namespace Tovar;

// A stream whose page of 16 bytes is emptied into a string each time it fills.
class StringStream : public Keel::StreamInterface {
 public:
  // The base class's write position and count must point at the page before the first byte
  // arrives, so the constructor uses the same reset as a flush.
  StringStream() { Reset(); }
  void Sync() override { PageDone(); }
  // Appends just the bytes in use: with 5 of the 16 still free it takes 11, and with an empty page
  // it takes none, so a repeated flush adds nothing.
  void PageDone() override {
    text.append(reinterpret_cast<const char*>(m_Page), sizeof(m_Page) - m_Remaining);
    Reset();
  }
  // A page that is partly filled has not reached the string yet, so it is flushed before reading.
  const std::string& Text() {
    Sync();
    return text;
  }

 private:
  void Reset() {
    m_pData = m_Page;
    m_Remaining = sizeof(m_Page);
  }
  u8 m_Page[16];
  std::string text;
};

struct Dump : ::testing::Test {
  void SetUp() override { Initialize(0, 0, 0, nullptr, 0, 0); }
  void TearDown() override { Shutdown(); }

  // Each call uses its own stream and writer, so dumps do not run into one another and the
  // indentation is zero.
  std::string Obj(NavMesh& mesh) {
    StringStream stream;
    TextWriter writer(&stream);
    mesh.WriteObj(writer);
    return stream.Text();
  }
};

// Faces count vertices from 1, so triangle (0, 1, 2) becomes "f 1 2 3". The dump opens the faces
// with material 255 even though the first triangle has area 1, and the fourth component of a
// vertex is not written.
TEST_F(Dump, TheThreeVertexExampleByteForByte) {
  NavMeshBuilder builder;
  builder.AddVertex({0, 0, 0, 0});
  builder.AddVertex({1, 0, 0, 0});
  builder.AddVertex({0, 1, 0, 0});
  builder.AddTriangle(0, 1, 2, 1);
  NavMesh* mesh = builder.Build(1);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(Obj(*mesh),
            "v 0.000000 0.000000 0.000000 \r\n"
            "v 1.000000 0.000000 0.000000 \r\n"
            "v 0.000000 1.000000 0.000000 \r\n"
            "\r\n"
            "usemtl 255\r\n"
            "usemtl 1\r\n"
            "f 1 2 3\r\n");
  // The test owns the built mesh and deletes it before TearDown shuts the library down.
  delete mesh;
}

TEST_F(Dump, WithoutTrianglesOnlyTheVerticesAndTheFirstMaterial) {
  NavMesh mesh;
  ASSERT_TRUE(mesh.AddVertex({2.5f, -1, 0.25f, 0}));
  EXPECT_EQ(Obj(mesh), "v 2.500000 -1.000000 0.250000 \r\n\r\nusemtl 255\r\n");
}

TEST_F(Dump, AMaterialLineWhereTheAreaChangesAndNothingForAFreeTriangle) {
  NavMeshBuilder builder;
  // Vertices come in pairs, 2x at the bottom and 2x + 1 at the top, so x = 3 gives 6 and 7. Vertex
  // 7 belongs to no triangle below but must still be written.
  for (f32 x : {0.0f, 1.0f, 2.0f, 3.0f}) {
    builder.AddVertex({x, 0, 0, 0});
    builder.AddVertex({x, 1, 0, 0});
  }
  // Areas 3, 3, 5, 7 (freed), 3.
  builder.AddTriangle(0, 2, 1, 3);
  builder.AddTriangle(1, 2, 3, 3);
  builder.AddTriangle(2, 4, 3, 5);
  builder.AddTriangle(3, 4, 5, 7);
  builder.AddTriangle(4, 6, 5, 3);
  NavMesh* mesh = builder.Build(1);
  ASSERT_NE(mesh, nullptr);
  // Slot 3 is the one with area 7: it may print neither a face nor a material. The last triangle
  // still needs a new "usemtl 3", since area 5 was printed in between.
  ASSERT_TRUE(mesh->GetDynamicHandler()->DeleteTriangle(3));
  const std::string text = Obj(*mesh);
  const size_t faces = text.find("usemtl 255");
  ASSERT_NE(faces, std::string::npos);
  EXPECT_EQ(text.substr(faces),
            "usemtl 255\r\nusemtl 3\r\nf 1 3 2\r\nf 2 3 4\r\nusemtl 5\r\nf 3 5 4\r\nusemtl 3\r\nf 5 7 6\r\n");
  // Every vertex slot is written, in index order.
  EXPECT_EQ(text.rfind("v ", faces), text.find("v 3.000000 1.000000 0.000000 \r\n"));
  delete mesh;
}

// Two levels are eight spaces. They stand before "a" and "c" but not before "b7", which follows a
// line feed inside the first piece. The 24 bytes also cross a page of the stream.
TEST(TextWriter, IndentationGoesBeforeEachPieceAndLineFeedsAreCounted) {
  StringStream stream;
  TextWriter writer(&stream);
  writer.SetIndent(2);
  writer.Printf("a\nb%d\n", 7);
  writer.Printf("c");
  EXPECT_EQ(writer.GetLineCount(), 2);
  EXPECT_EQ(stream.Text(), "        a\r\nb7\r\n        c");
}

TEST(TextWriter, DisabledOrWithoutStreamNothingIsWritten) {
  StringStream stream;
  TextWriter writer(&stream);
  writer.SetEnabled(false);
  writer.Printf("x\n");
  TextWriter none;
  none.Printf("y\n");
  EXPECT_FALSE(none.WriteIndented("y\n"));
  EXPECT_EQ(stream.Text(), "");
  EXPECT_EQ(writer.GetLineCount() + none.GetLineCount(), 0);
}

// The level times four does not fit in 32 bits. The cap leaves 2047 spaces and no room for "z",
// yet the call succeeds because the stream took all it was given.
TEST(TextWriter, AHugeIndentIsCappedAtWhatAPieceHolds) {
  StringStream stream;
  TextWriter writer(&stream);
  writer.SetIndent(0x7FFFFFFF);
  EXPECT_TRUE(writer.WriteIndented("z"));
  const std::string text = stream.Text();
  EXPECT_EQ(text.size(), TextWriter::kPieceSize - 1);
  EXPECT_EQ(text.find_first_not_of(' '), std::string::npos) << "the text itself does not fit";
  // After "ab" and one CR LF four bytes are used; a second pair would need all six and leave none
  // for the terminator.
  char buffer[6];
  EXPECT_EQ(writer.ExpandNewlines("ab\n\ncd", buffer, sizeof(buffer)), 4u) << "a pair that does not fit stops";
  EXPECT_STREQ(buffer, "ab\r\n");
  EXPECT_EQ(writer.GetLineCount(), 1);
}

}  // namespace textwritertest
