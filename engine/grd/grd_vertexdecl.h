// Vertex layouts and the Direct3D declarations made from them. A layout is a list of 8-byte
// elements described with engine codes; identical layouts share one Direct3D declaration
// through the device's declaration table, keyed by the CRC-32 of the elements.
#pragma once

#include "engine/grd/grd_device.h"

// One element, laid out as Direct3D's vertex element.
struct GRD_VertexElement {
  u16 stream;
  u16 offset;
  u8 type;    // Direct3D declaration type
  u8 method;  // always 0
  u8 usage;   // Direct3D usage
  u8 usageIndex;

  // From engine codes: the type through GRD_ToD3DDeclType; usages 1-8 and 10-14 map to their
  // Direct3D usage, any other to TESSFACTOR.
  static GRD_VertexElement Set(u32 stream, u32 offset, u32 typeCode, u32 usageCode, u32 usageIndex);
};
static_assert(sizeof(GRD_VertexElement) == 8, "vertex elements are 8 bytes");

// A layout and the shared declaration built from it. The owner appends the elements, sets the
// stride and calls Build. Not registered for device resets (a declaration survives them).
class GRD_VertexDeclaration : public GRD_Resource {
 public:
  GRD_VertexDeclaration();
  ~GRD_VertexDeclaration() override;
  void Restore() override {}
  void ReleaseDeviceObject() override { m_Object = nullptr; }

  // Appends one element; false when the array could not grow.
  bool Append(const GRD_VertexElement& element);
  // Keys the layout, closes it with the end marker and takes the shared declaration (one
  // reference of its own); null when the declaration could not be made. A built layout
  // answers its declaration again.
  pd3d9::IDirect3DVertexDeclaration9* Build();
  pd3d9::IDirect3DVertexDeclaration9* Declaration() const;

  u32 Stride() const { return m_Stride; }
  u32 Key() const { return m_Key; }
  u32 Count() const { return m_Count; }
  const GRD_VertexElement* Elements() const { return m_Elements; }
  bool IsBuilt() const { return m_Built != 0; }

  // The graphics layer's own layouts, built (null when the declaration could not be made):
  // the quad drawn from memory (16-byte vertices), the screen quad (20) and the debug text (20).
  static GRD_VertexDeclaration* CreateQuadFromMemory();
  static GRD_VertexDeclaration* CreateScreenQuad();
  static GRD_VertexDeclaration* CreateDebugText();

  u32 m_Stride = 0;

 private:
  GRD_VertexElement* m_Elements = nullptr;
  u32 m_Count = 0;
  u32 m_Capacity = 0;
  u32 m_Built = 0;
  u32 m_Key = 0;
};

// The device's table of shared declarations (layout key -> declaration). It holds no reference
// of its own: each layout that got a declaration holds one.
class GRD_DeclarationTable {
 public:
  // 64 empty slots; nothing when the table exists.
  static bool Create();
  static void Destroy();
  static bool Exists();
  static u32 Count();
  // The declaration of the key with one more reference for the caller, or a new one made from
  // the elements (closed by the end marker) and entered under the key. Key 0 is never entered.
  static pd3d9::IDirect3DVertexDeclaration9* FindOrCreate(const GRD_VertexElement* elements, u32 key);
  // Forgets the key when it names this declaration.
  static void Remove(u32 key, pd3d9::IDirect3DVertexDeclaration9* declaration);
};
