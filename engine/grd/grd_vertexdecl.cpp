/*
 * Builds vertex layouts from engine codes and turns each into a Direct3D declaration that equal
 * layouts share. Elements are appended first; Build then takes the CRC-32 of the list, closes it
 * with the end marker and asks the table for that key, and only a miss goes to the device. The
 * table keeps bare pointers: the references held by the layouts keep a declaration alive, and a
 * layout's destructor takes the entry out before it releases. Without a table, layouts still
 * build, each with a declaration of its own.
 */
#include "engine/grd/grd_vertexdecl.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include "engine/base/containers/arraygrow.h"
#include "engine/base/containers/crc.h"
#include "engine/base/containers/inthashmap.h"
#include "engine/grd/grd_convert.h"
#include "platform/d3d9/d3d9.h"

using namespace pd3d9;

namespace {

// A declaration pointer under a layout key (the pointer kept as two words so that the entry
// ends in its key without padding).
struct DeclarationEntry {
  u32 pointerWords[2];
  u32 key;
};

IDirect3DVertexDeclaration9* PointerOf(const DeclarationEntry& entry) {
  IDirect3DVertexDeclaration9* declaration;
  static_assert(sizeof(declaration) <= sizeof(entry.pointerWords));
  // Entries are 12 bytes aligned to 4, so an 8-byte pointer may lie off its own alignment; it is
  // copied out instead of being read in place.
  std::memcpy(&declaration, entry.pointerWords, sizeof(declaration));
  return declaration;
}

DeclarationEntry EntryOf(u32 key, IDirect3DVertexDeclaration9* declaration) {
  DeclarationEntry entry = {};
  std::memcpy(entry.pointerWords, &declaration, sizeof(declaration));
  entry.key = key;
  return entry;
}

using DeclarationMap = OpenHashTable<DeclarationEntry>;
DeclarationMap* g_Table = nullptr;

constexpr u32 kTableBits = 6;
// The table marks a free slot with this key, so a layout whose key is 0 is built but not shared.
constexpr u32 kEmptyKey = 0;

IDirect3DVertexDeclaration9* CreateOnDevice(const GRD_VertexElement* elements) {
  GRD_Device* device = GRD_GetDevice();
  if (!device) return nullptr;
  // Starting at 1 counts the end marker too: two elements and the marker give 3. The list must
  // hold a marker, or the loop runs past its end.
  u32 count = 1;
  while (elements[count - 1].stream != 0xFF) ++count;
  D3DVERTEXELEMENT9* copy = new (std::nothrow) D3DVERTEXELEMENT9[count];
  if (!copy) return nullptr;
  static_assert(sizeof(D3DVERTEXELEMENT9) == sizeof(GRD_VertexElement));
  std::memcpy(static_cast<void*>(copy), elements, count * sizeof(GRD_VertexElement));
  IDirect3DVertexDeclaration9* declaration = device->CreateVertexDeclaration(copy);
  delete[] copy;
  return declaration;
}

GRD_VertexDeclaration* MakeLayout(std::initializer_list<GRD_VertexElement> elements, u32 stride) {
  GRD_VertexDeclaration* layout = new (std::nothrow) GRD_VertexDeclaration;
  if (!layout) return nullptr;
  bool appended = true;
  for (const GRD_VertexElement& element : elements) appended = appended && layout->Append(element);
  layout->m_Stride = stride;
  if (!appended || !layout->Build()) {
    delete layout;
    return nullptr;
  }
  return layout;
}

// Engine usage and type codes.
enum : u32 {
  kUsagePosition = 1,
  kUsageTexCoord = 6,
  kUsageColor = 11,
  kTypeFloat2 = 2,
  kTypeFloat3 = 3,
  kTypeUByte4N = 6,
  kTypeShort2N = 10,
};

}  // namespace

GRD_VertexElement GRD_VertexElement::Set(u32 stream, u32 offset, u32 typeCode, u32 usageCode, u32 usageIndex) {
  static constexpr u8 kUsages[15] = {
      D3DDECLUSAGE_TESSFACTOR, D3DDECLUSAGE_POSITION, D3DDECLUSAGE_BLENDWEIGHT, D3DDECLUSAGE_BLENDINDICES,
      D3DDECLUSAGE_NORMAL,     D3DDECLUSAGE_PSIZE,    D3DDECLUSAGE_TEXCOORD,    D3DDECLUSAGE_TANGENT,
      D3DDECLUSAGE_BINORMAL,   D3DDECLUSAGE_TESSFACTOR, D3DDECLUSAGE_POSITIONT, D3DDECLUSAGE_COLOR,
      D3DDECLUSAGE_FOG,        D3DDECLUSAGE_DEPTH,    D3DDECLUSAGE_SAMPLE};
  GRD_VertexElement element;
  element.stream = static_cast<u16>(stream);
  element.offset = static_cast<u16>(offset);
  element.type = static_cast<u8>(GRD_ToD3DDeclType(typeCode));
  element.method = 0;
  element.usage = usageCode < 15 ? kUsages[usageCode] : static_cast<u8>(D3DDECLUSAGE_TESSFACTOR);
  element.usageIndex = static_cast<u8>(usageIndex);
  return element;
}

GRD_VertexDeclaration::GRD_VertexDeclaration() {
  m_RefCount = 1;
  m_Kind = 0;
}

GRD_VertexDeclaration::~GRD_VertexDeclaration() {
  if (IDirect3DVertexDeclaration9* declaration = Declaration()) {
    // The entry goes before the reference: the table holds none of its own, so after the last
    // Release a remaining entry would hand a dead pointer to the next layout with this key.
    GRD_DeclarationTable::Remove(m_Key, declaration);
    declaration->Release();
  }
  m_Object = nullptr;
  void* elements = m_Elements;
  ArrayFreeAligned(&elements);
  m_Elements = nullptr;
  m_Count = m_Capacity = 0;
}

bool GRD_VertexDeclaration::Append(const GRD_VertexElement& element) {
  if (!ArrayGrow_8(&m_Elements, m_Count, &m_Capacity)) return false;
  m_Elements[m_Count++] = element;
  return true;
}

IDirect3DVertexDeclaration9* GRD_VertexDeclaration::Declaration() const {
  return static_cast<IDirect3DVertexDeclaration9*>(m_Object);
}

IDirect3DVertexDeclaration9* GRD_VertexDeclaration::Build() {
  // A layout is built once. If the device gave no declaration, later calls answer the same null
  // without asking again.
  if (m_Built) return Declaration();
  // Taken before the marker is appended, so the key covers the described elements alone: two
  // elements hash 16 bytes. An empty layout gets key 0.
  const u32 key = m_Count ? CRC32::Bytes(m_Elements, m_Count * sizeof(GRD_VertexElement)) : 0;
  // Without its end marker the list cannot be handed to the device.
  if (!Append(GRD_VertexElement{0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0})) return nullptr;
  // Set only after the marker went in: a failed append leaves the layout open for another try, and
  // a closed one never gets a second marker.
  m_Built = 1;
  m_Key = key;
  m_Object = GRD_DeclarationTable::FindOrCreate(m_Elements, key);
  return Declaration();
}

GRD_VertexDeclaration* GRD_VertexDeclaration::CreateQuadFromMemory() {
  return MakeLayout({GRD_VertexElement::Set(0, 0, kTypeFloat2, kUsagePosition, 0),
                     GRD_VertexElement::Set(0, 8, kTypeFloat2, kUsageTexCoord, 0)},
                    16);
}

GRD_VertexDeclaration* GRD_VertexDeclaration::CreateScreenQuad() {
  return MakeLayout({GRD_VertexElement::Set(0, 0, kTypeFloat3, kUsagePosition, 0),
                     GRD_VertexElement::Set(0, 12, kTypeFloat2, kUsageTexCoord, 0)},
                    20);
}

// Position takes 8 bytes, the two colours, told apart by usage index, 4 each, and the coordinate
// at 16 another 4, which gives the stride of 20.
GRD_VertexDeclaration* GRD_VertexDeclaration::CreateDebugText() {
  return MakeLayout({GRD_VertexElement::Set(0, 0, kTypeFloat2, kUsagePosition, 0),
                     GRD_VertexElement::Set(0, 8, kTypeUByte4N, kUsageColor, 0),
                     GRD_VertexElement::Set(0, 12, kTypeUByte4N, kUsageColor, 1),
                     GRD_VertexElement::Set(0, 16, kTypeShort2N, kUsageTexCoord, 0)},
                    20);
}

bool GRD_DeclarationTable::Create() {
  if (g_Table) return true;
  DeclarationMap* table = new (std::nothrow) DeclarationMap;
  if (!table) return false;
  if (!table->Init(kTableBits, kEmptyKey)) {
    delete table;
    return false;
  }
  g_Table = table;
  return true;
}

void GRD_DeclarationTable::Destroy() {
  // Only the map goes. The declarations stay with the layouts that hold them, and Remove does
  // nothing for layouts destroyed later.
  delete g_Table;
  g_Table = nullptr;
}

bool GRD_DeclarationTable::Exists() { return g_Table != nullptr; }

u32 GRD_DeclarationTable::Count() { return g_Table ? g_Table->Count() : 0; }

IDirect3DVertexDeclaration9* GRD_DeclarationTable::FindOrCreate(const GRD_VertexElement* elements, u32 key) {
  if (!elements) return nullptr;
  if (g_Table && key != kEmptyKey) {
    const s32 slot = g_Table->FindIndex(key);
    if (slot >= 0) {
      IDirect3DVertexDeclaration9* shared = PointerOf(g_Table->At(static_cast<u32>(slot)));
      shared->AddRef();
      return shared;
    }
  }
  // The reference that comes with a new declaration goes to the caller; the table stores the
  // pointer without adding one.
  IDirect3DVertexDeclaration9* declaration = CreateOnDevice(elements);
  // A table that cannot grow only loses the sharing.
  if (declaration && g_Table && key != kEmptyKey && g_Table->GrowIfNeeded())
    g_Table->Insert(EntryOf(key, declaration));
  return declaration;
}

void GRD_DeclarationTable::Remove(u32 key, IDirect3DVertexDeclaration9* declaration) {
  if (!g_Table) return;
  const s32 slot = g_Table->FindIndex(key);
  // The first sharer destroyed takes the entry out, and a later layout may then enter a new
  // declaration under the same key. Comparing the pointer keeps the older sharers from removing
  // that one.
  if (slot >= 0 && PointerOf(g_Table->At(static_cast<u32>(slot))) == declaration) g_Table->EraseAt(static_cast<u32>(slot));
}
