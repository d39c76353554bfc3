// The shader source scan over arbitrary text: the input is the effect's text, then up to
// eight source files separated by zero bytes, each "name\ntext". The files form the
// in-memory source list; the effect's includes are expanded from it and the expansion is
// scanned for techniques, defines and boolean parameters; then every ".fx" entry of the list
// is parsed twice, the second time copying from the first as from a description.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/memory/allocator.h"
#include "engine/grd/shaders/grd_effectdatabase.h"
#include "engine/grd/shaders/grd_shaderparse.h"
#include "engine/grd/shaders/grd_shadersources.h"

namespace {

void CheckEntry(const GRD_EffectEntry& effect) {
  for (u32 i = 0; i < effect.techniqueCount; ++i)
    if (!effect.techniques[i].name || std::strlen(effect.techniques[i].name) > 63) __builtin_trap();
  for (u32 i = 0; i < effect.defineCount; ++i)
    if (!effect.defines[i].name || effect.defines[i].state != (i < GRD_kActiveDefineLimit ? 0 : 1)) __builtin_trap();
  u32 mask = 0;
  for (u32 i = 0; i < effect.boolParamCount; ++i) {
    const GRD_BoolParam& param = effect.boolParams[i];
    if (strnlen(param.name, sizeof param.name) >= sizeof param.name) __builtin_trap();
    for (u32 r = param.reg; r < 16 && r < u32(param.reg) + param.regCount; ++r) mask |= 1u << r;
  }
  if (effect.boolParamCount > GRD_kMaxBoolParams || (effect.boolRegisterMask & ~mask) != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (16u << 10)) return 0;
  static bool globals = [] {
    GRD_AddGlobalDefine(&GRD_GetVertexGlobalDefines(), "SKINNED", 1, 0);
    GRD_AddGlobalDefine(&GRD_GetPixelGlobalDefines(), "SHADOWS", 2, 0);
    return true;
  }();
  (void)globals;

  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && parts.size() < 9) parts.emplace_back();
    else parts.back() += char(data[i]);
  }
  GRD_FreeShaderSources();
  for (size_t i = 1; i < parts.size(); ++i) {
    const size_t line = parts[i].find('\n');
    const std::string name = parts[i].substr(0, line);
    const std::string text = line == std::string::npos ? std::string() : parts[i].substr(line + 1);
    GRD_AddShaderSource(name.c_str(), text.data(), static_cast<u32>(text.size()));
  }

  std::string stripped = parts[0];
  if (StripComments(stripped.data()) != std::strlen(stripped.c_str())) __builtin_trap();

  if (char* expanded = GRD_PreprocessIncludes(parts[0].c_str(), 1u << 20)) {
    GRD_EffectEntry effect = {};
    GRD_ParseTechniques(expanded, &effect);
    GRD_CollectDefines(expanded, &effect);
    GRD_ParseBoolParams(&effect, expanded);
    CheckEntry(effect);
    GRD_FreeEffectEntry(&effect);
    mem::AllocatorFree(expanded);
  }

  GRD_EffectDatabase first = {}, second = {};
  GRD_ParseShaderSources(&first, nullptr, 1u << 20);
  GRD_ParseShaderSources(&second, &first, 1u << 20);
  if (first.count != second.count) __builtin_trap();
  for (u32 i = 0; i < second.count; ++i) {
    CheckEntry(first.entries[i]);
    if (second.entries[i].techniqueCount != first.entries[i].techniqueCount ||
        second.entries[i].defineCount != first.entries[i].defineCount ||
        second.entries[i].boolParamCount != first.entries[i].boolParamCount)
      __builtin_trap();
  }
  GRD_FreeEffectDatabase(&first);
  GRD_FreeEffectDatabase(&second);
  GRD_FreeShaderSources();
  return 0;
}
