// The shader compiler's preprocessor over arbitrary text: the input is the source,
// then up to eight "NAME=VALUE" macros, separated by zero bytes; includes come
// from a fixed set held in memory (nesting, a self-include and a missing file).
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/d3d9/d3dx9.h"

namespace {

// The buffers handed out point straight into the map's strings, so the map must stay unchanged
// while the compiler may still read them.
struct Includes final : pd3d9::ID3DXInclude {
  std::map<std::string, std::string> files = {
      {"a.fxh", "#define A(x) x ## 1\nfloat A(a);\n"},
      {"b.fxh", "#include \"a.fxh\"\n#if defined(A) && B > 2\nfloat b;\n#else\n#error no\n#endif\n"},
      {"loop.fxh", "#include \"loop.fxh\"\n"},
  };
  // Opens less closes: a missing file leaves the count alone, so a balanced compile ends at zero.
  int open = 0;
  pd3d9::HRESULT Open(pd3d9::D3DXINCLUDE_TYPE, const char* name, const void*, const void** data, pd3d9::UINT* bytes) override {
    auto it = files.find(name);
    if (it == files.end()) return 1;
    *data = it->second.data();
    *bytes = pd3d9::UINT(it->second.size());
    ++open;
    return 0;
  }
  pd3d9::HRESULT Close(const void*) override {
    --open;
    return 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (64u << 10)) return 0;
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size; ++i) {
    // Nine parts at most, the source and eight macros; once the ninth has begun, further zero
    // bytes are kept as its characters.
    if (data[i] == 0 && parts.size() < 9) parts.emplace_back();
    else parts.back() += char(data[i]);
  }
  std::vector<std::string> names, values;
  for (size_t i = 1; i < parts.size(); ++i) {
    const size_t eq = parts[i].find('=');
    // Without a '=' the whole part is the name: "A=1=2" gives A and "1=2", "B" gives B and an
    // empty value.
    names.push_back(parts[i].substr(0, eq));
    values.push_back(eq == std::string::npos ? std::string() : parts[i].substr(eq + 1));
  }
  std::vector<pd3d9::D3DXMACRO> macros;
  // Pointers are taken only once both vectors are full, since growth moves the strings and could
  // leave earlier c_str pointers dangling.
  for (size_t i = 0; i < names.size(); ++i) macros.push_back({names[i].c_str(), values[i].c_str()});
  macros.push_back({nullptr, nullptr});
  Includes includes;
  pd3d9::ID3DXBuffer* code = nullptr;
  pd3d9::ID3DXBuffer* errors = nullptr;
  const std::string& source = parts[0];
  const pd3d9::HRESULT r = pd3d9::D3DXCompileShader(source.data(), pd3d9::UINT(source.size()), macros.data(), &includes, "main",
                                             size % 2 ? "vs_3_0" : "ps_3_0", 0x8010, &code, &errors, nullptr);
  if (includes.open != 0) __builtin_trap();  // every Open must be closed
  if ((r >= 0) != (code != nullptr)) __builtin_trap();
  if (code) {
    // The volatile sink keeps these reads in the build, so a sanitizer can notice a buffer shorter
    // than its stated size.
    volatile uint8_t sink = 0;
    const auto* p = static_cast<const uint8_t*>(code->GetBufferPointer());
    for (pd3d9::DWORD i = 0; i < code->GetBufferSize(); ++i) sink = sink ^ p[i];
    code->Release();
  }
  if (errors) errors->Release();
  return 0;
}
