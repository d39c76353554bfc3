// MultiFileSys: one virtual folder tree made of other devices, as the
// path-mapping rules describe. Each rule mounts a folder, a big file or a
// compressed big file on a virtual folder (optionally with its sub-folders)
// and lets through only the files whose lower-case names match its patterns.
// Creation indexes every visible file by key (the first mount holding a key
// wins) and by name per virtual folder (the last file of a name wins), so a
// read by key goes straight to the device that holds it. File indices are
// keys; folder indices are node ids. Read-only; not thread-safe.
#pragma once

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/base/containers/inthashmap.h"
#include "engine/filesys/devices/filesysdevice.h"

class MultiBFConfigParser;

class MultiFileSys : public FileSysDevice {
 public:
  // Mounts the rules of a parser whose Parse returned 0. A virtual name that is not a valid
  // name, or a device that does not open, leaves the object not ready.
  explicit MultiFileSys(const MultiBFConfigParser& parser);
  ~MultiFileSys() override;

  const char* GetName() const override { return "MultiFileSys"; }
  bool IsOpen() const override { return m_Ready; }
  void Reserved3() override;
  bool IsFileFlagged(u32 file) const override;
  u32 KeyOfFile(u32 file) const override { return file; }
  u32 FileOfKey(u32 key) const override;
  bool IsValidFile(u32 file) const override { return file != kNullKey; }
  bool HasKey(u32 key) const override { return IsValidFile(FileOfKey(key)); }
  u64 Read(u32 file, u64 offset, void* destination, u64 length) override;
  u64 FileSize(u32 file) const override;
  bool CheckFileMode(u32 file, u32 mode) const override;
  bool FileName(u32 file, char* out) const override;
  bool HasExtension(u32 file, const char* extension) const override;
  bool FileExtension(u32 file, char* out) const override;
  u64 FileTime(u32 file) const override;
  bool FileAttributes(u32 file, u32* attributes) const override;
  void Reserved28(u32 file, u32 word) override;
  void Reserved30(u32 file, u32 word) override;
  u32 FolderOfFile(u32 file) const override;
  u32 NextFile(u32 file) const override;
  bool IsValidFolder(u32 folder) const override { return folder != kNoFolder; }
  // From the root's name "/", the names of virtual folders separated by "/" or "\", ignoring case.
  u32 FolderOfPath(const char* path) const override;
  u32 RootFolder() const override { return 0; }
  bool FolderName(u32 folder, char* out) const override;
  bool FolderPath(u32 folder, char* out) const override;
  u32 FileCount(u32 folder) const override;
  u32 SubfolderCount(u32 folder) const override;
  u32 ParentFolder(u32 folder) const override;
  u32 FirstSubfolder(u32 folder) const override;
  u32 FindSubfolder(u32 folder, const char* name) const override;  // ignoring case
  u32 NextSibling(u32 folder) const override;
  u32 FirstFile(u32 folder) const override;
  u32 FindFile(u32 folder, const char* name) const override;  // ignoring case
  // The largest mapped key whose upper 12 bits are range; the null key when none.
  void HighestKeyInRange(u32* key, u32 range) const override;
  // The configuration key of the first mount on "/" whose device has one.
  void ConfigKey(u32* key) const override;
  void Reserved49(u32 word) override;
  // True when the virtual folders and the key index agree.
  bool Reserved50() override;
  const char* Reserved51() override;
  void Reserved52(u32 word) override;
  const char* Reserved53() override;
  void Reserved54(u32 word) override;
  u32 Reserved55() override;
  void Reserved56(u32 word) override;
  bool Reserved57() override;

  // Number of distinct devices (one per real path).
  u32 DeviceCount() const { return static_cast<u32>(m_Devices.size()); }

 private:
  struct Mount {
    FileSysDevice* device;
    std::vector<std::string> patterns;
    std::string virtualPath;
    u32 subFolders;
  };
  struct Attachment {
    u32 mount;
    u32 folder;  // the device's folder index
  };
  struct FileRef {
    u32 folder;      // node id
    u32 attachment;  // index in the node's attachments
    u32 file;        // the device's file index
    u32 position;    // index in the node's visible files
    u32 key;
  };
  struct Node {
    std::string name;
    u32 parent = kNoFolder;
    u32 firstChild = kNoFolder;
    u32 nextSibling = kNoFolder;
    bool named = false;
    std::vector<Attachment> attachments;
    std::vector<FileRef> visible;
    std::unordered_map<u64, FileRef> names;  // case-insensitive name hash
  };

  bool Build(const MultiBFConfigParser& parser);
  u32 ChildNamed(u32 node, const std::string& name) const;
  u32 AddChild(u32 node, const std::string& name);
  FileSysDevice* DeviceFor(const std::string& realPath, u32 kind);
  void Attach(u32 node, u32 folder, u32 mount);
  void IndexNode(u32 node);
  bool IsVisible(const Mount& mount, FileSysDevice* device, u32 file) const;
  // The reference a key maps to, with its device; null when the key is not mapped.
  const FileRef* Find(u32 key, FileSysDevice** device) const;
  const Node* NodeAt(u32 folder) const { return folder < m_Nodes.size() ? &m_Nodes[folder] : nullptr; }
  u32 NodeLink(u32 folder, u32 Node::*link) const {
    const Node* node = NodeAt(folder);
    return node ? node->*link : kNoFolder;
  }
  FileSysDevice* DeviceOf(const FileRef& ref) const;
  // Asks the device that shows the file, with its own file index; none when the key is not mapped.
  template <class Result, class Call>
  Result Forward(u32 key, Result none, Call call) const {
    FileSysDevice* device = nullptr;
    const FileRef* ref = Find(key, &device);
    return ref ? call(device, ref->file) : none;
  }
  // The first mount whose virtual path is exactly "/", or null.
  const Mount* RootMount() const;

  std::vector<Node> m_Nodes;  // by id; the root "/" is 0
  std::vector<Mount> m_Mounts;
  std::map<std::string, FileSysDevice*> m_Devices;
  std::vector<FileRef> m_Refs;
  IntHashMap m_Keys;  // key -> index in m_Refs
  std::string m_Text;  // storage for the text slots
  bool m_Ready = false;
};
