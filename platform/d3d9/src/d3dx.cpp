// The D3DX calls: the shader compiler over the preprocessor, plane transform and
// float-to-half conversion.
#include <cstring>
#include <vector>

#include "formats.h"
#include "platform/d3d9/d3dx9.h"
#include "platform/d3d9/shaderblob.h"
#include "preprocessor.h"
#include "standin.h"

namespace pd3d9 {

namespace {

// Turns shader source into a program blob and does the two small D3DX math jobs. D3DXCompileShader
// runs the preprocessor, lets Check look over the tokens, joins them into text and wraps the blob
// in a Buffer, the reference-counted block handed to the caller. Each stage reports into the
// preprocessor's message list, which becomes the error buffer. A stage runs only if those before
// it succeeded.
class Buffer final : public ID3DXBuffer {
 public:
  explicit Buffer(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  ULONG AddRef() override {
    detail::Guard guard(detail::Mutex());
    return ++refs_;
  }
  ULONG Release() override {
    ULONG left;
    {
      detail::Guard guard(detail::Mutex());
      if (refs_ == 0) return 0;
      // The count is copied under the lock because the member must not be read after it: another
      // thread's Release may delete the object by then.
      left = --refs_;
    }
    if (left == 0) delete this;
    return left;
  }
  void* GetBufferPointer() override { return bytes_.data(); }
  DWORD GetBufferSize() override { return DWORD(bytes_.size()); }

 private:
  // Private, so a Buffer can only live on the heap and end through Release.
  ~Buffer() = default;
  std::vector<std::uint8_t> bytes_;
  // The first reference belongs to whoever receives the buffer, who owes one Release.
  ULONG refs_ = 1;
};

// The terminating zero is part of the reported size: "abc" gives 4 bytes.
ID3DXBuffer* TextBuffer(const std::string& text) {
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return new Buffer(std::move(bytes));
}

using detail::PpToken;

bool IsPunct(const PpToken& t, const char* p) { return t.kind == PpToken::Punct && t.text == p; }

// Braces and parentheses must balance; the entry must be defined as a function
// at brace depth 0: its name, a parameter list, then a body before any ';'.
bool Check(detail::Preprocessor& pp, const std::vector<PpToken>& toks, const std::string& entry) {
  // A stack of unclosed brackets, so kinds must nest as well as balance: "( { )" fails at the ")"
  // because the innermost open one is "{".
  std::vector<const PpToken*> open;
  for (const PpToken& t : toks) {
    if (IsPunct(t, "{") || IsPunct(t, "(")) {
      open.push_back(&t);
    } else if (IsPunct(t, "}") || IsPunct(t, ")")) {
      const char* want = t.text == "}" ? "{" : "(";
      if (open.empty() || open.back()->text != want) {
        pp.Report(t.file, t.line, "error", "unbalanced '" + t.text + "'");
        return false;
      }
      open.pop_back();
    }
  }
  if (!open.empty()) {
    // Names the innermost unclosed bracket and the line where it was opened.
    pp.Report(open.back()->file, open.back()->line, "error",
              std::string("missing '") + (open.back()->text == "{" ? "}" : ")") + "'");
    return false;
  }
  // Relies on the pass above: with balanced braces the depth cannot go below 0.
  int depth = 0;
  for (std::size_t i = 0; i < toks.size(); ++i) {
    if (IsPunct(toks[i], "{")) ++depth;
    if (IsPunct(toks[i], "}")) --depth;
    if (depth != 0 || toks[i].kind != PpToken::Ident || toks[i].text != entry || i + 1 >= toks.size() ||
        !IsPunct(toks[i + 1], "("))
      continue;
    // Starts just inside the parameter list and stops one past its closing parenthesis. The next
    // loop skips a return semantic, so "main(...) : COLOR0 {" arrives at the brace.
    std::size_t j = i + 2;
    for (int parens = 1; j < toks.size() && parens > 0; ++j) {
      if (IsPunct(toks[j], "(")) ++parens;
      if (IsPunct(toks[j], ")")) --parens;
    }
    while (j < toks.size() && !IsPunct(toks[j], "{") && !IsPunct(toks[j], ";") && !IsPunct(toks[j], "}")) ++j;
    // A ';' first means a mere prototype; the outer loop goes on and can still find the
    // definition.
    if (j < toks.size() && IsPunct(toks[j], "{")) return true;
  }
  pp.Report(0, 1, "error", "entry point '" + entry + "' not found");
  return false;
}

}  // namespace

HRESULT D3DXCompileShader(LPCSTR source, UINT sourceLength, const D3DXMACRO* defines, LPD3DXINCLUDE include,
                          LPCSTR functionName, LPCSTR profile, DWORD flags, LPD3DXBUFFER* shader,
                          LPD3DXBUFFER* errorMessages, LPD3DXCONSTANTTABLE* constantTable) {
  // Cleared before any check, so every way out leaves the outputs null or valid.
  if (shader) *shader = nullptr;
  if (errorMessages) *errorMessages = nullptr;
  if (constantTable) *constantTable = nullptr;
  if (!source && sourceLength > 0) return D3DERR_INVALIDCALL;

  detail::Preprocessor pp(include);
  std::uint32_t version = 0;
  const std::string profileName = profile ? profile : "";
  if (profileName == "vs_3_0") version = kVertexShader30;
  else if (profileName == "ps_3_0") version = kPixelShader30;

  bool ok = true;
  if (version == 0) {
    pp.Report(0, 1, "error", "invalid profile '" + profileName + "'");
    ok = false;
  } else if (!functionName || !*functionName) {
    pp.Report(0, 1, "error", "no entry point given");
    ok = false;
  }
  // The order matters: tokens are read only after a successful run, and functionName is known to
  // be non-null once ok is true.
  ok = ok && pp.Run(source, sourceLength, defines) && Check(pp, pp.tokens(), functionName);

  std::string text;
  if (ok) {
    // Exactly one space between tokens keeps neighbours apart and makes the text independent of
    // the source's layout.
    for (const PpToken& t : pp.tokens()) {
      if (!text.empty()) text += ' ';
      text += t.text;
    }
    // Checked before the size is narrowed to 32 bits below.
    if (text.size() > kShaderBlobMaxText) {
      pp.Report(0, 1, "error", "program too large");
      ok = false;
    }
  }
  if (!ok) {
    if (errorMessages) *errorMessages = TextBuffer(pp.messages());
    return E_FAIL;
  }
  // Sized to fit exactly: 5 bytes of text need 16 + 8 = 24.
  std::vector<std::uint8_t> blob(ShaderBlobSize(std::uint32_t(text.size())));
  WriteShaderBlob(version, flags, text.data(), std::uint32_t(text.size()), blob.data(), blob.size());
  if (shader) *shader = new Buffer(std::move(blob));
  if (errorMessages && !pp.messages().empty()) *errorMessages = TextBuffer(pp.messages());
  return D3D_OK;
}

D3DXPLANE* D3DXPlaneTransform(D3DXPLANE* out, const D3DXPLANE* plane, const D3DXMATRIX* matrix) {
  // Copied first, so out and plane may be the same object. Each result uses one matrix column:
  // plane (1, 0, 0, 2) gives a = m[0][0] + 2 * m[3][0].
  const D3DXPLANE p = *plane;
  const auto& m = matrix->m;
  out->a = p.a * m[0][0] + p.b * m[1][0] + p.c * m[2][0] + p.d * m[3][0];
  out->b = p.a * m[0][1] + p.b * m[1][1] + p.c * m[2][1] + p.d * m[3][1];
  out->c = p.a * m[0][2] + p.b * m[1][2] + p.c * m[2][2] + p.d * m[3][2];
  out->d = p.a * m[0][3] + p.b * m[1][3] + p.c * m[2][3] + p.d * m[3][3];
  return out;
}

// Converts element by element, so 1.0f becomes 0x3C00; a count of 0 touches neither array.
D3DXFLOAT16* D3DXFloat32To16Array(D3DXFLOAT16* out, const float* in, UINT count) {
  for (UINT i = 0; i < count; ++i) out[i].value = detail::FloatToHalf(in[i]);
  return out;
}

}  // namespace pd3d9
