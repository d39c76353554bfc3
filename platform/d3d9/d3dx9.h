// The D3DX 9 calls the graphics layer uses: the shader compiler, plane
// transform and float-to-half conversion. The compiler is a C preprocessor
// (comments, splices, object- and function-like macros with # and ##,
// conditionals with integer expressions, #error, #pragma, #include through the
// caller's handler) followed by a shallow check of profile, entry function and
// bracket balance. Its program is a blob (platform/d3d9/shaderblob.h) holding
// the preprocessed tokens, so equal effective code gives equal bytes.
#pragma once

#include "platform/d3d9/d3d9types.h"

namespace pd3d9 {

constexpr DWORD D3DXSHADER_PACKMATRIX_COLUMNMAJOR = 1u << 4;
constexpr DWORD D3DXSHADER_OPTIMIZATION_LEVEL3 = 1u << 15;

struct D3DXMACRO {
  LPCSTR Name;
  LPCSTR Definition;
};

// A block of bytes answered by the compiler (program or message text).
class ID3DXBuffer {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual void* GetBufferPointer() = 0;
  virtual DWORD GetBufferSize() = 0;

 protected:
  ~ID3DXBuffer() = default;
};
using LPD3DXBUFFER = ID3DXBuffer*;

enum D3DXINCLUDE_TYPE : DWORD { D3DXINC_LOCAL = 0, D3DXINC_SYSTEM = 1 };

// Implemented by the caller: Open answers 0 with the file's bytes, anything else
// fails the compile; every successful Open gets one Close with the same data.
class ID3DXInclude {
 public:
  virtual HRESULT Open(D3DXINCLUDE_TYPE type, LPCSTR fileName, LPCVOID parentData, LPCVOID* data, UINT* bytes) = 0;
  virtual HRESULT Close(LPCVOID data) = 0;

 protected:
  ~ID3DXInclude() = default;
};
using LPD3DXINCLUDE = ID3DXInclude*;

// Never made: the constant-table output is always set to null.
class ID3DXConstantTable;
using LPD3DXCONSTANTTABLE = ID3DXConstantTable*;

// Compiles for "vs_3_0" or "ps_3_0". Failures answer E_FAIL, no code and an error
// buffer of lines "file(line): error: text"; warnings come back in the error
// buffer of a successful compile. The source is called "memory" in messages.
HRESULT D3DXCompileShader(LPCSTR source, UINT sourceLength, const D3DXMACRO* defines, LPD3DXINCLUDE include,
                          LPCSTR functionName, LPCSTR profile, DWORD flags, LPD3DXBUFFER* shader,
                          LPD3DXBUFFER* errorMessages, LPD3DXCONSTANTTABLE* constantTable);

struct D3DXMATRIX {
  float m[4][4];
};

struct D3DXPLANE {
  float a, b, c, d;
};

struct D3DXFLOAT16 {
  WORD value;
};

// out = (a, b, c, d) as a row vector times the matrix (callers pass the inverse transpose).
D3DXPLANE* D3DXPlaneTransform(D3DXPLANE* out, const D3DXPLANE* plane, const D3DXMATRIX* matrix);
// IEEE half precision, rounding to nearest even; overflow gives infinity, NaN stays NaN.
D3DXFLOAT16* D3DXFloat32To16Array(D3DXFLOAT16* out, const float* in, UINT count);

}  // namespace pd3d9
