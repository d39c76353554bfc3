/*
 * Checks shader compilation, its C-style preprocessor and two math helpers through the public D3DX
 * calls, comparing exact text, bytes and messages. Most compile tests go through one helper that
 * adds the macro terminator, copies the returned buffers into plain values and releases them.
 * Another helper reads the preprocessed text back out of the blob, so a test can compare tokens
 * instead of raw bytes. An in-memory include handler supplies files and counts its calls, and one
 * test hands compiled blobs to a device to see which shader stage accepts them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9control.h"
#include "platform/d3d9/d3dx9.h"
#include "platform/d3d9/shaderblob.h"

using namespace pd3d9;

namespace {

// Include files from memory; records every Open and Close.
struct MemoryIncludes final : ID3DXInclude {
  // Keyed by the name exactly as the include directive writes it. Open hands out pointers into
  // these strings, so the map must not change while a compile runs.
  std::map<std::string, std::string> files;
  std::vector<std::pair<D3DXINCLUDE_TYPE, std::string>> opened;
  // Counts Close calls only; a test that reuses the handler must set it back to zero before the
  // next compile it measures.
  int closes = 0;
  HRESULT Open(D3DXINCLUDE_TYPE type, LPCSTR name, LPCVOID, LPCVOID* data, UINT* bytes) override {
    opened.emplace_back(type, name);
    auto it = files.find(name);
    // The attempt is already recorded in opened, but data and bytes stay untouched. The code 1 is
    // nonzero without being negative, and the tests expect the compiler to report it as a file it
    // cannot open.
    if (it == files.end()) return 1;
    *data = it->second.data();
    *bytes = UINT(it->second.size());
    return 0;
  }
  HRESULT Close(LPCVOID) override {
    ++closes;
    return 0;
  }
};

// Holds copies of everything a compile returned, so no test has to release a buffer. The messages
// may be filled on success too, because warnings arrive the same way as errors.
struct Compiled {
  HRESULT result = E_FAIL;
  std::vector<std::uint8_t> code;
  std::string messages;
};

Compiled Compile(const std::string& source, std::vector<D3DXMACRO> macros = {}, ID3DXInclude* include = nullptr,
                 const char* entry = "main", const char* profile = "ps_3_0") {
  // D3DX finds the end of a macro list by an entry with a null name. The vector is taken by value,
  // so the terminator goes into this call's own copy, and even an empty list becomes a valid one.
  macros.push_back({nullptr, nullptr});
  ID3DXBuffer* code = nullptr;
  ID3DXBuffer* errors = nullptr;
  Compiled c;
  c.result = D3DXCompileShader(source.data(), UINT(source.size()), macros.data(), include, entry, profile, 0x8010,
                               &code, &errors, nullptr);
  // A compile that yields no code leaves the pointer null, and the code vector then stays empty;
  // the failure tests rely on that.
  if (code) {
    const auto* p = static_cast<const std::uint8_t*>(code->GetBufferPointer());
    c.code.assign(p, p + code->GetBufferSize());
    code->Release();
  }
  if (errors) {
    // Reads up to the terminating zero, so the stored string has no trailing zero and can be
    // compared directly with a literal.
    c.messages = static_cast<const char*>(errors->GetBufferPointer());
    errors->Release();
  }
  return c;
}

// The preprocessed text inside a blob.
std::string Text(const Compiled& c) {
  // The text starts right after the header and its length comes from textBytes, not from a
  // terminator. The placeholder for an unrecognised blob makes a comparison fail with a readable
  // value instead of reading through null.
  const ShaderBlobHeader* h = ReadShaderBlobHeader(c.code.data());
  if (!h) return "<no blob>";
  return std::string(reinterpret_cast<const char*>(c.code.data()) + sizeof(ShaderBlobHeader), h->textBytes);
}

const char* const kShader =
    "// lighting\n"
    "#ifdef USE_FOG\n"
    "float4 fog;\n"
    "#endif\n"
    "float4 main(float2 uv : TEXCOORD0) : COLOR\n"
    "{\n"
    "#if defined(USE_MRT1)\n"
    "  return float4(uv, 1, 1);\n"
    "#else\n"
    "  return float4(uv, 0, 1); /* default */\n"
    "#endif\n"
    "}\n";

TEST(D3DXCompile, BlobsDependOnlyOnTheEffectiveCode) {
  const Compiled plain = Compile(kShader);
  ASSERT_EQ(D3D_OK, plain.result) << plain.messages;
  EXPECT_EQ(plain.code, Compile(kShader).code) << "the same inputs give the same bytes";
  // Neither UNUSED nor USE_MRT0 occurs in kShader, so defining them must not change a single byte
  // of the blob.
  EXPECT_EQ(plain.code, Compile(kShader, {{"UNUSED", "1"}}).code);
  EXPECT_EQ(plain.code, Compile(kShader, {{"USE_MRT0", "1"}}).code) << "a macro only tested in a dead branch";
  const Compiled mrt = Compile(kShader, {{"USE_MRT1", "1"}});
  ASSERT_EQ(D3D_OK, mrt.result);
  EXPECT_NE(plain.code, mrt.code);
  // With USE_FOG the declaration of fog survives preprocessing, so the text differs although main
  // is the same.
  EXPECT_NE(plain.code, Compile(kShader, {{"USE_FOG", "1"}}).code);
  // Comments and directives are gone, and the remaining tokens are joined by single spaces
  // whatever the source layout was.
  EXPECT_EQ("float4 main ( float2 uv : TEXCOORD0 ) : COLOR { return float4 ( uv , 0 , 1 ) ; }", Text(plain));

  // Same source and same entry point, so only the profile can make the bytes differ.
  const Compiled vs = Compile(kShader, {}, nullptr, "main", "vs_3_0");
  EXPECT_NE(plain.code, vs.code) << "the profile is part of the program";
  ID3DXBuffer* code = nullptr;
  // Called directly because the helper always passes 0x8010 as flags; here they are 0. It also
  // covers a null macro list and a null error pointer.
  ASSERT_EQ(D3D_OK, D3DXCompileShader(kShader, UINT(std::strlen(kShader)), nullptr, nullptr, "main", "ps_3_0", 0,
                                      &code, nullptr, nullptr));
  EXPECT_NE(plain.code, std::vector<std::uint8_t>(static_cast<std::uint8_t*>(code->GetBufferPointer()),
                                                  static_cast<std::uint8_t*>(code->GetBufferPointer()) +
                                                      code->GetBufferSize()))
      << "so are the flags";
  code->Release();
}

TEST(D3DXCompile, TheDeviceTakesProgramsOfTheirStage) {
  control::ResetControls();
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS p{};
  p.BackBufferWidth = p.BackBufferHeight = 8;
  p.BackBufferFormat = D3DFMT_X8R8G8B8;
  p.Windowed = TRUE;
  // An arbitrary nonzero handle with no real window behind it.
  p.hDeviceWindow = reinterpret_cast<HWND>(std::uintptr_t(0x10));
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(D3D_OK, d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &device));
  const Compiled ps = Compile(kShader);
  const Compiled vs = Compile(kShader, {}, nullptr, "main", "vs_3_0");
  IDirect3DPixelShader9* pixel = nullptr;
  IDirect3DVertexShader9* vertex = nullptr;
  EXPECT_EQ(D3D_OK, device->CreatePixelShader(reinterpret_cast<const DWORD*>(ps.code.data()), &pixel));
  // The blob records its stage, so a pixel program must be refused here. The next call fills
  // vertex from the vs_3_0 blob, and that is the object released at the end.
  EXPECT_EQ(D3DERR_INVALIDCALL, device->CreateVertexShader(reinterpret_cast<const DWORD*>(ps.code.data()), &vertex));
  EXPECT_EQ(D3D_OK, device->CreateVertexShader(reinterpret_cast<const DWORD*>(vs.code.data()), &vertex));
  UINT size = 0;
  // With a null destination GetFunction only reports the size, which must equal the whole blob,
  // header included.
  ASSERT_EQ(D3D_OK, pixel->GetFunction(nullptr, &size));
  EXPECT_EQ(ps.code.size(), size);
  pixel->Release();
  vertex->Release();
  device->Release();
  d3d->Release();
}

TEST(D3DXCompile, IncludesGoThroughTheHandler) {
  MemoryIncludes inc;
  // The angle brackets make the nested request D3DXINC_SYSTEM. The handler must receive plain
  // b.fxh, without the common/ directory of the including file.
  inc.files["common/a.fxh"] = "#include <b.fxh>\nfloat4 A;\n";
  inc.files["b.fxh"] = "float4 B;\n\n#error from b\n";
  const std::string source = "#define NO_ERROR\n#include \"common/a.fxh\"\nfloat4 main() : COLOR { return A; }\n";
  Compiled c = Compile(source, {}, &inc);
  EXPECT_EQ(E_FAIL, c.result);
  EXPECT_TRUE(c.code.empty());
  EXPECT_EQ("b.fxh(3): error: #error from b\n", c.messages) << "included files keep their own line numbers";
  ASSERT_EQ(2u, inc.opened.size());
  EXPECT_EQ(D3DXINC_LOCAL, inc.opened[0].first);
  EXPECT_EQ("common/a.fxh", inc.opened[0].second);
  EXPECT_EQ(D3DXINC_SYSTEM, inc.opened[1].first);
  EXPECT_EQ("b.fxh", inc.opened[1].second);
  // The error is raised inside b.fxh while both files are open, so both must still be closed on
  // the way out.
  EXPECT_EQ(2, inc.closes) << "every successful Open is closed, failing compile or not";

  inc.files["b.fxh"] = "float4 B;\n";
  inc.opened.clear();
  inc.closes = 0;
  c = Compile(source, {}, &inc);
  ASSERT_EQ(D3D_OK, c.result) << c.messages;
  EXPECT_EQ("float4 B ; float4 A ; float4 main ( ) : COLOR { return A ; }", Text(c));
  EXPECT_EQ(2, inc.closes);

  // Now a.fxh opens and b.fxh does not, so exactly one Close is due. The message names the file
  // and line of the directive that asked for the missing file.
  inc.files.erase("b.fxh");
  inc.closes = 0;
  c = Compile(source, {}, &inc);
  EXPECT_EQ(E_FAIL, c.result);
  EXPECT_EQ("common/a.fxh(1): error: cannot open include file 'b.fxh'\n", c.messages);
  EXPECT_EQ(1, inc.closes);

  // A file that includes itself without a guard would never end; a depth limit has to stop it with
  // an error.
  inc.files["self.fxh"] = "#include \"self.fxh\"\n";
  c = Compile("#include \"self.fxh\"\n", {}, &inc);
  EXPECT_EQ(E_FAIL, c.result);
  EXPECT_NE(std::string::npos, c.messages.find("nested too deeply"));
}

TEST(D3DXCompile, FailuresCarryAnErrorText) {
  struct Case {
    const char* source;
    const char* entry;
    const char* profile;
    const char* message;
  };
  const Case cases[] = {
      {"float4 other() : COLOR { return 0; }", "main", "ps_3_0", "memory(1): error: entry point 'main' not found\n"},
      {"float4 main();", "main", "ps_3_0", "memory(1): error: entry point 'main' not found\n"},
      {"float4 main() : COLOR { return 0; }", "", "ps_3_0", "memory(1): error: no entry point given\n"},
      {"#if 1\n#error stop here\n#endif\nfloat4 main() {}", "main", "ps_3_0", "memory(2): error: #error stop here\n"},
      {"\n#ifdef X\nfloat4 main() {}\n", "main", "ps_3_0", "memory(2): error: unterminated #if\n"},
      {"float4 main() {\n  return 0;\n", "main", "ps_3_0", "memory(1): error: missing '}'\n"},
      {"float4 main() { }\n}\n", "main", "ps_3_0", "memory(2): error: unbalanced '}'\n"},
      {"float4 main() : COLOR { return 0; }", "main", "vs_2_0", "memory(1): error: invalid profile 'vs_2_0'\n"},
      {"#define F(a) a\nF(1\nfloat4 main() {}", "main", "ps_3_0",
       "memory(2): error: unterminated argument list invoking macro \"F\"\n"},
      {"#define F(a, b) a\nF(1)\nfloat4 main() {}", "main", "ps_3_0",
       "memory(2): error: macro \"F\" requires 2 arguments, but 1 given\n"},
      {"#if 1 / 0\n#endif", "main", "ps_3_0", "memory(1): error: division by zero in #if\n"},
      {"#foo\n", "main", "ps_3_0", "memory(1): error: invalid preprocessing directive #foo\n"},
      {"#endif\n", "main", "ps_3_0", "memory(1): error: #endif without #if\n"},
      {"/* open\n\n", "main", "ps_3_0", "memory(1): error: unterminated comment\n"},
      {"#define P(a, b) a ## b\nP(+, /)\n", "main", "ps_3_0",
       "memory(2): error: pasting \"+\" and \"/\" does not give a valid preprocessing token\n"},
  };
  for (const Case& c : cases) {
    const Compiled r = Compile(c.source, {}, nullptr, c.entry, c.profile);
    EXPECT_EQ(E_FAIL, r.result) << c.source;
    EXPECT_TRUE(r.code.empty());
    EXPECT_EQ(c.message, r.messages) << c.source;
  }
}

TEST(D3DXCompile, MacrosEvaluateAsInC) {
  // The long #if holds only if every operator works: 3 << 2 is 12, 0x10 | 010 is 16 | 8 = 24
  // because a leading zero means octal, and 7 % 4 is 3. A wrong precedence or value would drop the
  // math line from the output.
  const std::string source =
      "#define Y 3\n"
      "#define ADD(a, b) ((a) + (b))\n"
      "#define STR(x) #x\n"
      "#define CAT(a, b) a ## b\n"
      "#define TWICE(f, x) f(f(x))\n"
      "#define INC(x) x + 1\n"
      "#define SELF SELF + 1\n"
      "#if defined(X) && Y > 2\n"
      "int pick = 1;\n"
      "#elif Y == 3\n"
      "int pick = 2;\n"
      "#elif 1\n"
      "int pick = 3;\n"
      "#else\n"
      "int pick = 4;\n"
      "#endif\n"
      "#if (Y << 2) == 12 && -1 < 0 && (0x10 | 010) == 24 && !defined UNDEFINED && 7 % 4 == 3 ? 1 : 0\n"
      "int math = ADD(Y, 2);\n"
      "#endif\n"
      "int s = STR( a  \"q\"  b );\n"
      "int CAT(name, _2) = CAT(, 5) + TWICE(INC, 1) + SELF;\n"
      "#undef Y\n"
      "#ifndef Y\n"
      "int y = Y;\n"
      "#endif\n"
      "#define EMPTY()\n"
      "int e = EMPTY() 0 ADD\n;\n"
      "float4 main() : COLOR { return 0; }\n";
  Compiled c = Compile(source);
  ASSERT_EQ(D3D_OK, c.result) << c.messages;
  // X is undefined and Y is 3, so the second branch picks 2. CAT(, 5) pastes nothing to 5,
  // TWICE(INC, 1) becomes INC(INC(1)) and then 1 + 1 + 1, and SELF expands once and is then left
  // alone. ADD without a parenthesis after it is an ordinary name.
  EXPECT_EQ(
      "int pick = 2 ; int math = ( ( 3 ) + ( 2 ) ) ; int s = \"a \\\"q\\\" b\" ; "
      "int name_2 = 5 + 1 + 1 + 1 + SELF + 1 ; int y = Y ; int e = 0 ADD ; "
      "float4 main ( ) : COLOR { return 0 ; }",
      Text(c));
  // A macro with a null definition still counts as defined, so defined(X) && Y > 2 now takes the
  // first branch.
  c = Compile(source, {{"X", nullptr}});
  ASSERT_EQ(D3D_OK, c.result) << c.messages;
  EXPECT_NE(std::string::npos, Text(c).find("int pick = 1 ;"));

  c = Compile("#define A 1\n#define A 2\nfloat4 main() { return A; }", {{"A", "1"}});
  EXPECT_EQ(D3D_OK, c.result) << "a redefinition only warns";
  EXPECT_EQ("memory(2): warning: 'A' macro redefinition\n", c.messages);
  EXPECT_NE(std::string::npos, Text(c).find("return 2"));
  c = Compile("#define A 1\n#define A 1\nfloat4 main() { return A; }");
  EXPECT_EQ("", c.messages) << "an identical redefinition is silent";
}

TEST(D3DXCompile, SplicesAndCommentsKeepLineNumbers) {
  const Compiled c = Compile("#define LONG 1 + \\\n  2\n/* a\n b */ int x = LONG; // end\n\n#error here\n");
  EXPECT_EQ("memory(6): error: #error here\n", c.messages);
  // The quote inside the comment must not start a string, or the rest of the line would be
  // swallowed.
  const Compiled ok = Compile("#define LONG 1 + \\\n  2\nint x = LONG; /* \" */ float4 main() {}\n");
  ASSERT_EQ(D3D_OK, ok.result) << ok.messages;
  EXPECT_EQ("int x = 1 + 2 ; float4 main ( ) { }", Text(ok));
}

TEST(D3DXCompile, HostileMacrosAreBounded) {
  std::string source;
  // Each level doubles the expansion: 2^40 tokens if nothing stopped it.
  source += "#define M0 x x\n";
  for (int i = 1; i < 40; ++i) source += "#define M" + std::to_string(i) + " M" + std::to_string(i - 1) + " M" + std::to_string(i - 1) + "\n";
  source += "M39\n";
  Compiled c = Compile(source);
  EXPECT_EQ(E_FAIL, c.result);
  EXPECT_NE(std::string::npos, c.messages.find("too large"));

  // The parentheses are never closed, yet the expected error is about depth: the limit must
  // trigger while descending, before the stack runs out.
  std::string deep = "#if ";
  for (int i = 0; i < 5000; ++i) deep += "(";
  c = Compile(deep + "1\n#endif\n");
  EXPECT_EQ(E_FAIL, c.result);
  EXPECT_NE(std::string::npos, c.messages.find("nested too deeply"));

  // C expands an argument before substituting it, so each nested F adds a level of work and 1000
  // levels must exceed the limit.
  std::string args = "#define F(x) x\n";
  for (int i = 0; i < 1000; ++i) args += "F(";
  for (int i = 0; i < 1000; ++i) args += ")";
  c = Compile(args + "\n");
  EXPECT_EQ(E_FAIL, c.result);
  EXPECT_NE(std::string::npos, c.messages.find("nested too deeply"));
}

TEST(D3DXMath, HalvesAndPlanes) {
  // 65504 is the largest finite half and 70000 overflows to infinity. 1 + 2^-11 lies midway
  // between 0x3C00 and 0x3C01, and 1 + 3 * 2^-11 midway between 0x3C01 and 0x3C02; ties go to the
  // even value, giving 0x3C00 and 0x3C02. 2^-24 is the smallest subnormal.
  const float in[] = {1.0f,
                      65504.0f,
                      70000.0f,
                      1.0f + std::ldexp(1.0f, -11),
                      1.0f + 3 * std::ldexp(1.0f, -11),
                      std::numeric_limits<float>::quiet_NaN(),
                      std::ldexp(1.0f, -24)};
  D3DXFLOAT16 out[7] = {};
  EXPECT_EQ(out, D3DXFloat32To16Array(out, in, 7));
  EXPECT_EQ(0x3C00, out[0].value);
  EXPECT_EQ(0x7BFF, out[1].value);
  EXPECT_EQ(0x7C00, out[2].value);
  EXPECT_EQ(0x3C00, out[3].value);
  EXPECT_EQ(0x3C02, out[4].value);
  // A NaN needs all exponent bits set and a nonzero mantissa; the exact payload is left open.
  EXPECT_EQ(0x7C00, out[5].value & 0x7C00);
  EXPECT_NE(0, out[5].value & 0x3FF);
  EXPECT_EQ(0x0001, out[6].value);

  // The inverse transpose of a translation by (0, 0, 2): rows (1,0,0,0) (0,1,0,0) (0,0,1,-2) (0,0,0,1).
  D3DXMATRIX m{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, -2}, {0, 0, 0, 1}}};
  // The plane z = 1 moved by 2 must become z = 3. As a row vector times m, d is 1 * -2 + -1 * 1 =
  // -3 while c stays 1. The caller supplies the inverse transpose; the function only multiplies.
  const D3DXPLANE plane{0, 0, 1, -1};
  D3DXPLANE moved{};
  EXPECT_EQ(&moved, D3DXPlaneTransform(&moved, &plane, &m));
  EXPECT_FLOAT_EQ(0, moved.a);
  EXPECT_FLOAT_EQ(0, moved.b);
  EXPECT_FLOAT_EQ(1, moved.c);
  EXPECT_FLOAT_EQ(-3, moved.d);
}

}  // namespace
