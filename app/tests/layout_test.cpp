// The folder order that docs/layout.md writes down for each library ("## Folders inside each
// library") holds for the includes of the tree: a source includes only sources of its own
// folder's layer or of lower layers of its library (tests/ folders excepted), and of another
// library only the folders that library names as its public headers. Every library has its
// table, every folder with sources its row, and every row names a folder that holds sources.
//
// A library is a folder with sources at keel/, wisp/, motion/, slib/, tovar/ or one level
// below engine/, contrib/ or platform/. Its table reads
//   | order | folder | what lives there |
// from order 1 up; equal orders are peers, which must not include each other. A folder's row
// is the row of the folder itself or of its nearest listed parent (`.` holds the library's
// root files only); a row naming several folders is one layer whose folders include each
// other. A line "Public headers: `a/`, `b/`." (or "every folder") names what other libraries
// may include.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kRoot = QEX_SOURCE_ROOT;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool IsSource(const fs::path& path) {
  const std::string ext = path.extension().string();
  return ext == ".h" || ext == ".cpp" || ext == ".hpp" || ext == ".c" || ext == ".cc" || ext == ".inl";
}

// One library's table as docs/layout.md writes it.
struct Row {
  int order = 0;
  std::vector<std::string> folders;  // relative to the library, without the trailing '/'; "." the root
  int line = 0;
};
struct Table {
  std::vector<Row> rows;
  bool everyFolderPublic = false;
  std::vector<std::string> publicFolders;
  bool hasPublicLine = false;
};

std::vector<std::string> Backticked(const std::string& text) {
  std::vector<std::string> names;
  static const std::regex tick("`([^`]+)`");
  for (std::sregex_iterator it(text.begin(), text.end(), tick), end; it != end; ++it) {
    std::string name = (*it)[1];
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    names.push_back(name);
  }
  return names;
}

// The tables of "## Folders inside each library", by library ("slib", "engine/base").
std::map<std::string, Table> ReadTables(const std::string& text, std::vector<std::string>& errors) {
  std::map<std::string, Table> tables;
  std::istringstream in(text);
  std::string line;
  bool inSection = false;
  Table* table = nullptr;
  int number = 0;
  static const std::regex heading("^### `([^`]+)/`\\s*$");
  static const std::regex row("^\\|\\s*([0-9]+)\\s*\\|([^|]*)\\|.*\\|\\s*$");
  while (std::getline(in, line)) {
    ++number;
    if (line.rfind("## ", 0) == 0) {
      inSection = line == "## Folders inside each library";
      table = nullptr;
      continue;
    }
    if (!inSection) continue;
    std::smatch m;
    if (line.rfind("### ", 0) == 0) {
      table = nullptr;
      if (std::regex_match(line, m, heading)) {
        if (tables.count(m[1])) errors.push_back("docs/layout.md:" + std::to_string(number) + ": a second table of " + std::string(m[1]));
        table = &tables[m[1]];
      }
      continue;
    }
    if (!table) continue;
    if (std::regex_match(line, m, row)) {
      Row r;
      r.order = std::stoi(m[1]);
      r.folders = Backticked(m[2]);
      r.line = number;
      if (r.folders.empty())
        errors.push_back("docs/layout.md:" + std::to_string(number) + ": a row without a folder");
      else
        table->rows.push_back(r);
    } else if (line.rfind("Public headers:", 0) == 0) {
      table->hasPublicLine = true;
      table->everyFolderPublic = line.find("every folder") != std::string::npos;
      table->publicFolders = Backticked(line);
    }
  }
  return tables;
}

// The library a repository path belongs to, or empty.
std::string LibraryOf(const std::string& rel) {
  const auto slash = rel.find('/');
  if (slash == std::string::npos) return {};
  const std::string top = rel.substr(0, slash);
  if (top == "keel" || top == "wisp" || top == "motion" || top == "slib" || top == "tovar") return top;
  if (top == "engine" || top == "contrib" || top == "platform") {
    const auto second = rel.find('/', slash + 1);
    if (second == std::string::npos) return {};
    return rel.substr(0, second);
  }
  return {};
}

bool InTests(const std::string& folder) {
  std::istringstream parts(folder);
  std::string part;
  while (std::getline(parts, part, '/'))
    if (part == "tests") return true;
  return false;
}

bool Within(const std::string& folder, const std::string& prefix) {
  if (prefix == ".") return true;
  return folder == prefix || folder.rfind(prefix + "/", 0) == 0;
}

// Every source of the tree outside build folders, by repository path.
struct Tree {
  std::set<std::string> files;
  std::map<std::string, std::set<std::string>> libraryFolders;  // library -> folders with sources
};

Tree ScanTree() {
  Tree tree;
  for (auto it = fs::recursive_directory_iterator(kRoot); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory() && (name == ".git" || name.rfind("build", 0) == 0 || name == ".library")) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file() || !IsSource(it->path())) continue;
    const std::string rel = fs::relative(it->path(), kRoot).generic_string();
    tree.files.insert(rel);
    const std::string lib = LibraryOf(rel);
    if (lib.empty()) continue;
    std::string folder = fs::path(rel.substr(lib.size() + 1)).parent_path().generic_string();
    tree.libraryFolders[lib].insert(folder.empty() ? "." : folder);
  }
  return tree;
}

// The file a quoted include names, as the build's include path finds it: beside the including
// file, then from the source root and the core library's two public folders.
std::optional<std::string> Resolve(const Tree& tree, const std::string& from, const std::string& name) {
  const fs::path dir = fs::path(from).parent_path();
  for (const fs::path& base : {dir, fs::path(), fs::path("keel/inc"), fs::path("keel/src")}) {
    const std::string candidate = (base / name).lexically_normal().generic_string();
    if (tree.files.count(candidate)) return candidate;
  }
  return std::nullopt;
}

// The row holding a folder: its own or its nearest listed parent's; `.` holds root files only.
const Row* RowOf(const Table& table, const std::string& folder, std::string* matched) {
  const Row* best = nullptr;
  size_t bestLength = 0;
  for (const Row& row : table.rows)
    for (const std::string& f : row.folders) {
      const bool hit = f == "." ? folder == "." : Within(folder, f);
      const size_t length = f == "." ? 0 : f.size() + 1;
      if (hit && (!best || length > bestLength)) {
        best = &row;
        bestLength = length;
        if (matched) *matched = f;
      }
    }
  return best;
}

std::string Shown(const std::string& folder) { return folder == "." ? "`.`" : "`" + folder + "/`"; }

struct Include {
  std::string file;  // repository path
  int line;
  std::string target;
};

// Every quoted include of a library source that names a file of the tree.
std::vector<Include> IncludesOfLibraries(const Tree& tree) {
  std::vector<Include> includes;
  static const std::regex quoted("^\\s*#\\s*include\\s*\"([^\"]+)\"");
  for (const std::string& file : tree.files) {
    if (LibraryOf(file).empty()) continue;
    std::istringstream in(ReadText(kRoot / file));
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
      ++number;
      std::smatch m;
      if (!std::regex_search(line, m, quoted)) continue;
      if (auto target = Resolve(tree, file, m[1])) includes.push_back({file, number, *target});
    }
  }
  return includes;
}

// The faults of the tree against the tables: climbing includes, peers including each other,
// includes past another library's public folders, folders without a row, rows without sources.
std::vector<std::string> OrderFaults(const Tree& tree, const std::map<std::string, Table>& tables,
                                     const std::vector<Include>& includes) {
  std::vector<std::string> faults;
  for (const auto& [lib, table] : tables) {
    auto folders = tree.libraryFolders.find(lib);
    if (folders == tree.libraryFolders.end()) {
      faults.push_back("docs/layout.md has a table for " + lib + "/, which holds no sources");
      continue;
    }
    if (!table.hasPublicLine) faults.push_back("docs/layout.md: the table of " + lib + "/ has no \"Public headers:\" line");
    for (const std::string& folder : folders->second)
      if (!InTests(folder) && !RowOf(table, folder, nullptr))
        faults.push_back(lib + "/" + (folder == "." ? "" : folder + "/") + " holds sources but has no row in the table of " + lib + "/ (docs/layout.md)");
    for (const Row& row : table.rows)
      for (const std::string& f : row.folders) {
        const bool used = std::any_of(folders->second.begin(), folders->second.end(),
                                      [&](const std::string& folder) { return f == "." ? folder == "." : Within(folder, f); });
        if (!used)
          faults.push_back("docs/layout.md:" + std::to_string(row.line) + ": " + lib + "/ has no sources in " + Shown(f));
      }
  }
  for (const Include& inc : includes) {
    const std::string lib = LibraryOf(inc.file);
    const std::string targetLib = LibraryOf(inc.target);
    const std::string where = inc.file + ":" + std::to_string(inc.line) + ": includes " + inc.target + ": ";
    std::string fromFolder = fs::path(inc.file.substr(lib.size() + 1)).parent_path().generic_string();
    if (fromFolder.empty()) fromFolder = ".";
    if (targetLib != lib) {
      // Into another library, or into a tool's folder, which only tests use (the pack tool's
      // writers make their fixtures).
      if (targetLib.empty()) {
        if (InTests(fromFolder)) continue;
        faults.push_back(where + "a library includes a file outside every library");
        continue;
      }
      auto other = tables.find(targetLib);
      if (other == tables.end()) continue;  // the library without a table is named by its own test
      const Table& t = other->second;
      if (t.everyFolderPublic) continue;
      std::string toFolder = fs::path(inc.target.substr(targetLib.size() + 1)).parent_path().generic_string();
      if (toFolder.empty()) toFolder = ".";
      const bool open = std::any_of(t.publicFolders.begin(), t.publicFolders.end(), [&](const std::string& f) {
        return f == "." ? toFolder == "." : Within(toFolder, f);
      });
      if (!open)
        faults.push_back(where + "folder " + Shown(fromFolder) + " of " + lib + "/ reaches into " + Shown(toFolder) + " of " +
                         targetLib + "/, outside its public headers");
      continue;
    }
    auto own = tables.find(lib);
    if (own == tables.end() || InTests(fromFolder)) continue;
    std::string toFolder = fs::path(inc.target.substr(lib.size() + 1)).parent_path().generic_string();
    if (toFolder.empty()) toFolder = ".";
    std::string fromName, toName;
    const Row* from = RowOf(own->second, fromFolder, &fromName);
    const Row* to = RowOf(own->second, toFolder, &toName);
    if (!from || !to || from == to) continue;  // a folder without a row is reported above
    if (InTests(toFolder)) {
      faults.push_back(where + "folder " + Shown(fromName) + " includes the tests folder " + Shown(toFolder) + " of " + lib + "/");
    } else if (to->order > from->order) {
      faults.push_back(where + "folder " + Shown(fromName) + " (order " + std::to_string(from->order) + ") of " + lib +
                       "/ includes " + Shown(toName) + " (order " + std::to_string(to->order) + "), above it");
    } else if (to->order == from->order) {
      faults.push_back(where + "folder " + Shown(fromName) + " of " + lib + "/ includes its peer " + Shown(toName) +
                       " (both order " + std::to_string(from->order) + ")");
    }
  }
  return faults;
}

std::string Listed(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(Layout, EveryIncludeKeepsItsLibrarysFolderOrder) {
  std::vector<std::string> errors;
  const auto tables = ReadTables(ReadText(kRoot / "docs/layout.md"), errors);
  ASSERT_TRUE(errors.empty()) << Listed(errors);
  ASSERT_FALSE(tables.empty()) << "docs/layout.md has no \"## Folders inside each library\" tables";
  const Tree tree = ScanTree();
  const auto faults = OrderFaults(tree, tables, IncludesOfLibraries(tree));
  EXPECT_TRUE(faults.empty()) << faults.size() << " faults against docs/layout.md:\n" << Listed(faults);
}

TEST(Layout, EveryLibraryHasItsFolderTable) {
  std::vector<std::string> errors;
  const auto tables = ReadTables(ReadText(kRoot / "docs/layout.md"), errors);
  const Tree tree = ScanTree();
  std::vector<std::string> missing;
  for (const auto& [lib, folders] : tree.libraryFolders)
    if (!tables.count(lib)) missing.push_back(lib + "/");
  EXPECT_TRUE(missing.empty()) << "libraries without a table in docs/layout.md's \"## Folders inside each library\":\n"
                               << Listed(missing);
}

// The check itself on a made-up library: a climbing include, a peer include, a reach past the
// public headers and a folder without a row are each named; tests/ folders and the layer of a
// row that names several folders are exempt.
TEST(Layout, TheCheckNamesEachKindOfFault) {
  const std::string doc =
      "## Folders inside each library\n"
      "### `slib/`\n"
      "| order | folder | what lives there |\n"
      "|---|---|---|\n"
      "| 1 | `core/` | lowest |\n"
      "| 2 | `data/` | peer a |\n"
      "| 2 | `mix/` | peer b |\n"
      "| 3 | `objects/`, `inserts/` | one layer |\n"
      "| 4 | `.` | root |\n"
      "Public headers: `core/`.\n"
      "### `tovar/`\n"
      "| order | folder | what lives there |\n"
      "| 1 | `.` | root |\n"
      "Public headers: every folder.\n";
  std::vector<std::string> errors;
  const auto tables = ReadTables(doc, errors);
  ASSERT_TRUE(errors.empty()) << Listed(errors);
  ASSERT_EQ(2u, tables.size());
  EXPECT_EQ(5u, tables.at("slib").rows.size());
  Tree tree;
  for (const char* f : {"slib/core/a.h", "slib/data/b.h", "slib/mix/c.h", "slib/objects/d.h", "slib/inserts/e.h",
                        "slib/f.h", "slib/core/tests/t.cpp", "slib/extra/g.h", "tovar/x.h"}) {
    tree.files.insert(f);
    const std::string lib = LibraryOf(f);
    std::string folder = fs::path(std::string(f).substr(lib.size() + 1)).parent_path().generic_string();
    tree.libraryFolders[lib].insert(folder.empty() ? "." : folder);
  }
  const std::vector<Include> includes = {
      {"slib/core/a.h", 3, "slib/data/b.h"},         // climbs
      {"slib/data/b.h", 4, "slib/mix/c.h"},          // peer
      {"slib/objects/d.h", 5, "slib/inserts/e.h"},   // one layer: allowed
      {"slib/f.h", 6, "slib/core/a.h"},              // down: allowed
      {"slib/core/tests/t.cpp", 7, "slib/f.h"},      // tests: exempt
      {"tovar/x.h", 8, "slib/data/b.h"},             // past the public headers
      {"tovar/x.h", 9, "slib/core/a.h"},             // public: allowed
      {"slib/f.h", 10, "tovar/x.h"},                 // every folder public
  };
  const auto faults = OrderFaults(tree, tables, includes);
  const std::vector<std::string> expected = {
      "slib/extra/ holds sources but has no row in the table of slib/ (docs/layout.md)",
      "slib/core/a.h:3: includes slib/data/b.h: folder `core/` (order 1) of slib/ includes `data/` (order 2), above it",
      "slib/data/b.h:4: includes slib/mix/c.h: folder `data/` of slib/ includes its peer `mix/` (both order 2)",
      "tovar/x.h:8: includes slib/data/b.h: folder `.` of tovar/ reaches into `data/` of slib/, outside its public headers",
  };
  EXPECT_EQ(expected, faults);
}

}  // namespace
