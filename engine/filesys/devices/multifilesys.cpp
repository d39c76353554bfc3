/*
 * Presents several devices as one folder tree and passes file operations on to the device that
 * holds the file. Build creates nodes and mounts from the parser's rules, attaches device folders
 * to the nodes, then indexes the visible files; each step needs the one before it complete.
 * Callers know a file by its key, and Find turns that key into a FileRef whose indices lead
 * through node, attachment and mount to the device. m_Keys keeps the first file indexed for a key,
 * while a node's names keep the last file of a name.
 */
#include "engine/filesys/devices/multifilesys.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <unordered_set>

#include "engine/filesys/devices/stdfilesys.h"
#include "engine/filesys/devices/filesysstringtools.h"
#include "engine/filesys/devices/multibfconfigparser.h"

namespace {

constexpr u32 kMultiKeyMapBits = 12;
constexpr u32 kCacheMiB = 16;
constexpr u32 kReadAhead = 3;
constexpr u32 kBlockSize = 512;
// The upper 12 bits of a key are its range, the lower 20 its place there: 0x12300045 lies in range
// 0x123 at 0x45.
constexpr u32 kLowKeyBits = 20;

// Wildcard match: "*" stands for any run of characters, "?" for any one.
bool Matches(const char* pattern, const char* name) {
  // Remembers the latest "*" and where its run ends. On a mismatch the run grows by one character
  // and matching resumes behind the "*". For "*.bf" and "a.b.bf" the first "." fails at the second
  // ".", and the retries reach the final ".bf". Comparison is case-sensitive, so callers pass both
  // sides in lower case.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (*pattern == '?' || (*pattern && *pattern != '*' && *pattern == *name)) {
      ++pattern;
      ++name;
    } else if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (star) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  // Pattern text left over after the name has ended means no match: "a?" does not match "a".
  return *pattern == 0;
}

// A compressed big file is reference-counted, so this gives back one reference instead of deleting
// it under another holder. Other devices have a single owner.
void Destroy(FileSysDevice* device) {
  if (auto* packed = dynamic_cast<CompressedBigFile*>(device))
    packed->Release();
  else
    delete device;
}

}  // namespace

MultiFileSys::MultiFileSys(const MultiBFConfigParser& parser) {
  // The map has to be set up before Build, whose IndexNode calls insert into it.
  m_Keys.Init(kMultiKeyMapBits, kNullKey);
  m_Ready = Build(parser);
}

MultiFileSys::~MultiFileSys() {
  // m_Devices is the owner. Mounts may share one device, so destroying through the mounts could
  // free it twice.
  for (auto& [path, device] : m_Devices) Destroy(device);
}

bool MultiFileSys::Build(const MultiBFConfigParser& parser) {
  m_Nodes.emplace_back();
  m_Nodes[0].name = "/";
  m_Nodes[0].named = true;
  Drive::StringTools::Interface& tools = FileSysStringTools();
  for (const MappingRule& rule : parser.Rules()) {
    u32 node = 0;
    for (const std::string& component : rule.virtualComponents) {
      // A bad name or a device that does not open ends the build at once. Nothing is attached by
      // then, and the devices opened so far stay in m_Devices for the destructor.
      if (tools.CheckName(component.c_str()) != Drive::StringTools::kNameValid) return false;
      const u32 child = ChildNamed(node, component);
      node = child != kNoFolder ? child : AddChild(node, component);
      m_Nodes[node].named = true;
    }
    FileSysDevice* device = DeviceFor(rule.realPath, rule.kind);
    if (!device) return false;
    m_Mounts.push_back({device, rule.patterns, rule.virtualPath, rule.subFolders});
  }
  // Attaching waits until the rules have created their nodes, because Attach descends into
  // existing children. With "/a/..." before "/a/b/", node b appears only with the second rule, yet
  // the first rule's device must be attached to it too.
  for (u32 mount = 0; mount < m_Mounts.size(); ++mount) {
    const u32 node = FolderOfPath(m_Mounts[mount].virtualPath.c_str());
    if (node != kNoFolder) Attach(node, m_Mounts[mount].device->RootFolder(), mount);
  }
  // Depth first: a node, then its first child's tree, then its next sibling's.
  std::vector<u32> pending{0};
  while (!pending.empty()) {
    const u32 node = pending.back();
    pending.pop_back();
    IndexNode(node);
    // The sibling is pushed first, so the child is popped first. This order matters: when two
    // files share a key, the one indexed first gets the entry in m_Keys.
    if (m_Nodes[node].nextSibling != kNoFolder) pending.push_back(m_Nodes[node].nextSibling);
    if (m_Nodes[node].firstChild != kNoFolder) pending.push_back(m_Nodes[node].firstChild);
  }
  return true;
}

u32 MultiFileSys::ChildNamed(u32 node, const std::string& name) const {
  // The name is compared without regard to case, so "/Data/" and "/data/" share one node, which
  // keeps the first spelling. The node index is not checked here.
  for (u32 c = m_Nodes[node].firstChild; c != kNoFolder; c = m_Nodes[c].nextSibling)
    if (::strcasecmp(m_Nodes[c].name.c_str(), name.c_str()) == 0) return c;
  return kNoFolder;
}

u32 MultiFileSys::AddChild(u32 node, const std::string& name) {
  const u32 id = static_cast<u32>(m_Nodes.size());
  m_Nodes.emplace_back();
  m_Nodes[id].name = name;
  m_Nodes[id].parent = node;
  // Taken after emplace_back, since growth can move the nodes and leave an earlier pointer
  // dangling. The new node goes to the end of the chain, so siblings keep the order of the rules.
  u32* link = &m_Nodes[node].firstChild;
  while (*link != kNoFolder) link = &m_Nodes[*link].nextSibling;
  *link = id;
  return id;
}

FileSysDevice* MultiFileSys::DeviceFor(const std::string& realPath, u32 kind) {
  // Rules with the same real path share one device. The parser derives the kind from the path's
  // ending, so equal paths also have equal kinds.
  const auto found = m_Devices.find(realPath);
  if (found != m_Devices.end()) return found->second;
  // Drive and network paths are kept as text by the parser; they name nothing here.
  if (MultiBFConfigParser::IsWindowsRooted(realPath)) return nullptr;
  FileSysDevice* device = nullptr;
  if (kind == MappingRule::kBigFile)
    device = new BigFile(realPath.c_str());
  else if (kind == MappingRule::kCompressedBigFile)
    device = new CompressedBigFile(realPath.c_str(), -1, 0, kCacheMiB, kReadAhead, kBlockSize);
  else
    device = new stdFileSys(realPath.c_str());
  // The device is not in m_Devices yet, so the destructor would not find it; it has to be
  // destroyed here.
  if (!device->IsOpen()) {
    Destroy(device);
    return nullptr;
  }
  m_Devices.emplace(realPath, device);
  return device;
}

void MultiFileSys::Attach(u32 node, u32 folder, u32 mount) {
  // The rule's own folder is attached in either case; subFolders only decides whether its children
  // follow.
  m_Nodes[node].attachments.push_back({mount, folder});
  if (!m_Mounts[mount].subFolders) return;
  FileSysDevice* device = m_Mounts[mount].device;
  for (u32 c = m_Nodes[node].firstChild; c != kNoFolder; c = m_Nodes[c].nextSibling) {
    // A child without a folder of that name in the device is skipped with its whole subtree.
    // Compressed big files keep the default FindSubfolder, which finds none, so they are attached
    // to the rule's own node alone.
    const u32 sub = device->FindSubfolder(folder, m_Nodes[c].name.c_str());
    if (device->IsValidFolder(sub)) Attach(c, sub, mount);
  }
}

bool MultiFileSys::IsVisible(const Mount& mount, FileSysDevice* device, u32 file) const {
  char name[kNameSize];
  if (!device->FileName(file, name)) return false;
  // Patterns are stored in lower case, so the name is lowered to match. The cast avoids passing a
  // negative char to tolower, which is undefined. A mount without patterns shows nothing.
  for (char* c = name; *c; ++c) *c = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
  for (const std::string& pattern : mount.patterns)
    if (Matches(pattern.c_str(), name)) return true;
  return false;
}

void MultiFileSys::IndexNode(u32 id) {
  for (u32 a = 0; a < m_Nodes[id].attachments.size(); ++a) {
    const Attachment attachment = m_Nodes[id].attachments[a];
    const Mount& mount = m_Mounts[attachment.mount];
    FileSysDevice* device = mount.device;
    // The device's files of that folder, in its order. A compressed big file has no folder
    // table: its root holds every file it lists.
    std::vector<u32> files;
    if (auto* packed = dynamic_cast<CompressedBigFile*>(device)) {
      // ListKeys gives keys, while the loop below needs the device's file indices, hence
      // FileOfKey.
      if (attachment.folder == device->RootFolder()) {
        std::vector<u32> keys;
        packed->ListKeys(keys);
        for (u32 key : keys) files.push_back(device->FileOfKey(key));
      }
    } else {
      std::unordered_set<u32> seen;  // a damaged archive could link its files in a circle
      // The insert fails on a file already seen, which ends the walk at the first repeat.
      for (u32 f = device->FirstFile(attachment.folder); device->IsValidFile(f) && seen.insert(f).second;
           f = device->NextFile(f))
        files.push_back(f);
    }
    for (u32 file : files) {
      if (!device->IsValidFile(file) || !IsVisible(mount, device, file)) continue;
      const u32 key = device->KeyOfFile(file);
      // The key serves as the file's index towards callers, and kNullKey means no file there, so
      // such a file could not be addressed.
      if (key == kNullKey) continue;
      Node& node = m_Nodes[id];
      // Holds indices instead of pointers, so it stays valid while the vectors grow. The position
      // lets NextFile step on without a search.
      const FileRef ref{id, a, file, static_cast<u32>(node.visible.size()), key};
      node.visible.push_back(ref);
      // The first file with a key keeps the entry. If the map cannot grow, the file stays listed
      // in its folder but is not found by key, which Reserved50 reports as false.
      if (m_Keys.FindIndex(key) < 0 && m_Keys.GrowIfNeeded()) {
        m_Keys.Insert(key, static_cast<u32>(m_Refs.size()));
        m_Refs.push_back(ref);
      }
      char name[kNameSize];
      device->FileName(file, name);
      // Overwrites an earlier entry, so the last mount wins by name. If two mounts show "a.txt" in
      // one folder with keys 5 and 9, FindFile returns 9, while key 5 still opens the first file.
      node.names[FileSysStringTools().HashNameNoCase(name)] = ref;
    }
  }
}

// ---- files ----

FileSysDevice* MultiFileSys::DeviceOf(const FileRef& ref) const {
  return m_Mounts[m_Nodes[ref.folder].attachments[ref.attachment].mount].device;
}

const MultiFileSys::FileRef* MultiFileSys::Find(u32 key, FileSysDevice** device) const {
  // The map's value is an index into m_Refs, which grows during Build alone, so the returned
  // pointer stays valid afterwards. device may be null when the caller needs just the reference.
  const s32 slot = m_Keys.FindIndex(key);
  if (slot < 0) return nullptr;
  const FileRef* ref = &m_Refs[m_Keys.At(static_cast<u32>(slot)).value];
  if (device) *device = DeviceOf(*ref);
  return ref;
}

// The key itself is the file index here, so a mapped key comes back unchanged. No file is kNullKey
// in this class, not kNoFile.
u32 MultiFileSys::FileOfKey(u32 key) const { return Find(key, nullptr) ? key : kNullKey; }

bool MultiFileSys::IsFileFlagged(u32 file) const {
  // The lambda gets the device and the index to use with it; the caller's key means nothing to the
  // device as a file index.
  return Forward(file, false, [](FileSysDevice* d, u32 f) { return d->IsFileFlagged(f); });
}

u64 MultiFileSys::Read(u32 file, u64 offset, void* destination, u64 length) {
  return Forward(file, u64{0}, [&](FileSysDevice* d, u32 f) { return d->Read(f, offset, destination, length); });
}

u64 MultiFileSys::FileSize(u32 file) const {
  return Forward(file, u64{0}, [](FileSysDevice* d, u32 f) { return d->FileSize(f); });
}

bool MultiFileSys::CheckFileMode(u32 file, u32 mode) const {
  return Forward(file, false, [&](FileSysDevice* d, u32 f) { return d->CheckFileMode(f, mode); });
}

bool MultiFileSys::FileName(u32 file, char* out) const {
  return Forward(file, false, [&](FileSysDevice* d, u32 f) { return d->FileName(f, out); });
}

bool MultiFileSys::HasExtension(u32 file, const char* extension) const {
  return Forward(file, false, [&](FileSysDevice* d, u32 f) { return d->HasExtension(f, extension); });
}

bool MultiFileSys::FileExtension(u32 file, char* out) const {
  return Forward(file, false, [&](FileSysDevice* d, u32 f) { return d->FileExtension(f, out); });
}

u64 MultiFileSys::FileTime(u32 file) const {
  return Forward(file, u64{0}, [](FileSysDevice* d, u32 f) { return d->FileTime(f); });
}

bool MultiFileSys::FileAttributes(u32 file, u32* attributes) const {
  return Forward(file, false, [&](FileSysDevice* d, u32 f) { return d->FileAttributes(f, attributes); });
}

void MultiFileSys::Reserved28(u32 file, u32 word) {
  // The forwarded call returns nothing, so the lambda returns a dummy 0 that is ignored.
  Forward(file, 0, [&](FileSysDevice* d, u32 f) {
    d->Reserved28(f, word);
    return 0;
  });
}

void MultiFileSys::Reserved30(u32 file, u32 word) {
  Forward(file, 0, [&](FileSysDevice* d, u32 f) {
    d->Reserved30(f, word);
    return 0;
  });
}

u32 MultiFileSys::FolderOfFile(u32 file) const {
  const FileRef* ref = Find(file, nullptr);
  // This is the node index in this tree, not the device's own folder index.
  return ref ? ref->folder : kNoFolder;
}

u32 MultiFileSys::NextFile(u32 file) const {
  const FileRef* ref = Find(file, nullptr);
  if (!ref) return kNullKey;
  // Steps through the folder where the key was first indexed, across its mounts in the order they
  // were attached. The last file gives kNullKey.
  const std::vector<FileRef>& visible = m_Nodes[ref->folder].visible;
  return ref->position + 1 < visible.size() ? visible[ref->position + 1].key : kNullKey;
}

// ---- folders ----

u32 MultiFileSys::FolderOfPath(const char* path) const {
  if (!path || m_Nodes.empty()) return kNoFolder;
  const std::string& root = m_Nodes[0].name;
  // The root's name is "/", so a path without a leading "/" is refused. "/a/b/" leaves the parts a
  // and b, and "/" alone leaves none and gives node 0.
  if (::strncasecmp(path, root.c_str(), root.size()) != 0) return kNoFolder;
  std::vector<std::string> parts;
  FileSysStringTools().Split(path + root.size(), parts, "/\\");
  u32 node = 0;
  for (const std::string& part : parts) {
    node = ChildNamed(node, part);
    if (node == kNoFolder) return kNoFolder;
  }
  return node;
}

bool MultiFileSys::FolderName(u32 folder, char* out) const {
  const Node* node = NodeAt(folder);
  if (!node) return false;
  CopyName(out, node->name.c_str());
  return true;
}

bool MultiFileSys::FolderPath(u32 folder, char* out) const {
  const Node* node = NodeAt(folder);
  if (!node) return false;
  std::string path = node->name;
  // Climbs to the root and puts each name in front: "b", "a/b", then "/a/b". The root's name
  // already ends with "/", so no second one is added.
  for (const Node* n = NodeAt(node->parent); n; n = NodeAt(n->parent))
    path = n->name + (n->name.ends_with('/') ? "" : "/") + path;
  // CopyName would cut a longer path to fit, and a cut path could name another folder. At most 259
  // characters fit beside the terminator.
  if (path.size() >= kNameSize) return false;
  CopyName(out, path.c_str());
  return true;
}

u32 MultiFileSys::FileCount(u32 folder) const {
  const Node* node = NodeAt(folder);
  return node ? static_cast<u32>(node->visible.size()) : 0;
}

u32 MultiFileSys::SubfolderCount(u32 folder) const {
  u32 count = 0;
  for (u32 c = FirstSubfolder(folder); c != kNoFolder; c = m_Nodes[c].nextSibling) ++count;
  return count;
}

u32 MultiFileSys::ParentFolder(u32 folder) const { return NodeLink(folder, &Node::parent); }

u32 MultiFileSys::FirstSubfolder(u32 folder) const { return NodeLink(folder, &Node::firstChild); }

u32 MultiFileSys::NextSibling(u32 folder) const { return NodeLink(folder, &Node::nextSibling); }

u32 MultiFileSys::FindSubfolder(u32 folder, const char* name) const {
  // NodeAt is asked first because ChildNamed indexes the nodes unchecked.
  return NodeAt(folder) && name ? ChildNamed(folder, name) : kNoFolder;
}

u32 MultiFileSys::FirstFile(u32 folder) const {
  const Node* node = NodeAt(folder);
  return node && !node->visible.empty() ? node->visible[0].key : kNullKey;
}

u32 MultiFileSys::FindFile(u32 folder, const char* name) const {
  const Node* node = NodeAt(folder);
  if (!node || !name) return kNullKey;
  // The lookup compares hashes, not names; Reserved50 verifies that the entries lead to files of
  // the right name.
  const auto found = node->names.find(FileSysStringTools().HashNameNoCase(name));
  return found == node->names.end() ? kNullKey : found->second.key;
}

// ---- keys and forwarded slots ----

void MultiFileSys::HighestKeyInRange(u32* key, u32 range) const {
  // Needed because 0 is a possible low part, so highest alone cannot tell "none found". With keys
  // 0x12300045 and 0x12300101, range 0x123 gives 0x12300101. The whole map is scanned on each
  // call.
  bool any = false;
  u32 highest = 0;
  for (u32 slot = 0; slot < m_Keys.SlotCount(); ++slot) {
    if (!m_Keys.IsUsed(slot)) continue;
    const u32 k = m_Keys.At(slot).key;
    if (k >> kLowKeyBits != range) continue;
    highest = any ? std::max(highest, k & ((1u << kLowKeyBits) - 1)) : k & ((1u << kLowKeyBits) - 1);
    any = true;
  }
  *key = any ? (range << kLowKeyBits) + highest : kNullKey;
}

void MultiFileSys::ConfigKey(u32* key) const {
  *key = kNullKey;
  for (const Mount& mount : m_Mounts) {
    if (mount.virtualPath != "/") continue;
    // The first root mount with a key decides, in rule order. A device without one writes
    // kNullKey, so the loop goes on.
    mount.device->ConfigKey(key);
    if (*key != kNullKey) return;
  }
}

const MultiFileSys::Mount* MultiFileSys::RootMount() const {
  // A rule written as "//..." or "//" has the virtual path "/". The first such rule answers for
  // the whole tree.
  for (const Mount& mount : m_Mounts)
    if (mount.virtualPath == "/") return &mount;
  return nullptr;
}

void MultiFileSys::Reserved3() {
  // Walks the devices, so each gets the call once. The loops below walk the mounts, so a device
  // shared by two rules gets those calls twice.
  for (auto& [path, device] : m_Devices) device->Reserved3();
}
void MultiFileSys::Reserved49(u32 word) {
  for (const Mount& mount : m_Mounts) mount.device->Reserved49(word);
}
void MultiFileSys::Reserved52(u32 word) {
  for (const Mount& mount : m_Mounts) mount.device->Reserved52(word);
}
void MultiFileSys::Reserved54(u32 word) {
  for (const Mount& mount : m_Mounts) mount.device->Reserved54(word);
}
void MultiFileSys::Reserved56(u32 word) {
  for (const Mount& mount : m_Mounts) mount.device->Reserved56(word);
}

const char* MultiFileSys::Reserved51() {
  const Mount* root = RootMount();
  return root ? root->device->Reserved51() : "";
}

u32 MultiFileSys::Reserved55() {
  const Mount* root = RootMount();
  return root ? root->device->Reserved55() : 0;
}

const char* MultiFileSys::Reserved53() {
  // The text lives in a member, so the returned pointer holds until the next call. Empty texts are
  // skipped: "abc", "" and "ABC" give "abc", while "abc" and "xyz" give "".
  m_Text.clear();
  for (const Mount& mount : m_Mounts) {
    const char* text = mount.device->Reserved53();
    if (!text || !*text) continue;
    if (m_Text.empty()) {
      m_Text = text;
    } else if (::strcasecmp(m_Text.c_str(), text) != 0) {
      m_Text.clear();
      // Without the break a third device's text would fill the emptied string and hide the
      // disagreement.
      break;
    }
  }
  return m_Text.c_str();
}

bool MultiFileSys::Reserved57() {
  std::string first;
  for (const Mount& mount : m_Mounts) {
    const char* text = mount.device->Reserved53();
    // Until a text is found, empty ones are passed over; after that an empty one counts as
    // different. So "" then "abc" gives true, and "abc" then "" false. Unlike in Reserved53, case
    // matters.
    if (first.empty()) {
      if (text) first = text;
    } else if (first != (text ? text : "")) {
      return false;
    }
  }
  return true;
}

bool MultiFileSys::Reserved50() {
  for (const Node& node : m_Nodes) {
    for (const FileRef& ref : node.visible) {
      const FileRef* mapped = Find(ref.key, nullptr);
      // Checks the folder and attachment bounds that DeviceOf relies on without testing. The loop
      // over m_Refs below therefore has to come second.
      if (!mapped || mapped->folder >= m_Nodes.size() ||
          mapped->attachment >= m_Nodes[mapped->folder].attachments.size())
        return false;
    }
  }
  // Every mapped file is found again by its name in its folder. Two visible files of one name
  // in one folder (every file of a compressed big file is "No FAT") share one entry, the later
  // file's: that entry must then name a visible file of the same folder with that name.
  for (const FileRef& ref : m_Refs) {
    const Node& node = m_Nodes[ref.folder];
    char name[kNameSize];
    char other[kNameSize];
    if (!DeviceOf(ref)->FileName(ref.file, name)) return false;
    const auto found = node.names.find(FileSysStringTools().HashNameNoCase(name));
    if (found == node.names.end()) return false;
    const FileRef& named = found->second;
    // The name entry must agree with the visible file at its own position, in both device file and
    // attachment, as equal file numbers can come from different devices.
    const bool listed = named.folder == ref.folder && named.position < node.visible.size() &&
                        node.visible[named.position].file == named.file &&
                        node.visible[named.position].attachment == named.attachment;
    // The order of the tests matters: an entry that is not listed is not passed to DeviceOf, and
    // other is compared only after FileName has filled it.
    if (!listed || !DeviceOf(named)->FileName(named.file, other) || ::strcasecmp(name, other) != 0)
      return false;
  }
  return true;
}
