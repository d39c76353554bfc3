// Writes the files of object tables (read by TblShapeTable and ObjectRefList,
// engine/anim/tbldata.h): shape table files in a chosen version and byte order, and object
// list files (a data-file header whose reference table names the objects and their ids).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/base/math/matrix.h"
#include "tools/pack/packwriter.h"

namespace pack {

struct TblLinkSource {
  u32 bone = 0;       // a bone index for versions up to 7
  u32 linkWord = 0;   // stored from version 7 (16 bits in 7)
  s32 object = -1;    // an object key (versions 0, 1), a list index (2) or an id
  f32 rotation[4] = {0.0f, 0.0f, 0.0f, 1.0f};  // versions 5 to 8: quaternion x, y, z, w
  mth::Vector3 position = {0.0f, 0.0f, 0.0f};  // versions 5 to 8
  mth::Matrix44 offset;  // from version 9 (identity)
  TblLinkSource() { offset.SetIdentity(); }
};

class TblShapeTableWriter {
 public:
  // headerVersion: the data-file header's version; version: the records' format. When they
  // differ (both below 8), the count word is the mark 0xC0DE followed by the version.
  explicit TblShapeTableWriter(u32 version, u32 headerVersion = ~0u)
      : m_Version(version), m_HeaderVersion(headerVersion == ~0u ? version : headerVersion) {}
  void AddShape(std::vector<TblLinkSource> links) { m_Shapes.push_back(std::move(links)); }
  // A shape count stored in place of the real one (to write a damaged file).
  void SetStoredCount(u32 count) { m_StoredCount = count; }
  std::vector<u8> Write(bool bigEndian = false) const;

 private:
  u32 m_Version;
  u32 m_HeaderVersion;
  u32 m_StoredCount = ~0u;
  std::vector<std::vector<TblLinkSource>> m_Shapes;
};

// An object list file: one reference per object (its key, and its id in bytes 8-9).
std::vector<u8> WriteTblObjectList(const std::vector<std::pair<u32, u16>>& objects);

// The pack tool's object-table step: a ".wtx" description whose first statement is
// "tableobjects" becomes an object list file (".tbo"), one whose first statement is
// "tableshapes" a shape table file (".tbs"), under the source's key. Statements:
//   tableobjects: object KEY ID   (in list order)
//   tableshapes:  version V (9 by default)   bigendian   shape   (starts the next shape)
//                 link BONE OBJECTID [X Y Z]   (a link of the current shape, offset by X Y Z)
bool IsTableSource(const std::string& source);
bool CompileTableSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                        std::string* error);

}  // namespace pack
