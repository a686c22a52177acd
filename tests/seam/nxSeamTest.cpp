// The seams of the source tree, checked on the sources themselves:
// - Each folder includes only its own headers and those of the folders below
//   it in the layer table (kLayers): an include against the order fails.
// - Outside engine/server only the server's public headers are included.
// - platform/ is the one way to the operating system, ICU and Qt: no file
//   under engine/, client/, sql/, app/, shell/ or framework/dataset/ includes a system header
//   (<sys/...>, <unistd.h>, <dlfcn.h>, <pthread.h>), an ICU header
//   (unicode/...) or a Qt header (QtModule/... or QClassName). The processor
//   detection may keep <cpuid.h>. framework/gui is the Qt layer.
// - Clocks, random generators and threads reach engine/, client/ and sql/ only through
//   platform/ too (so a test can steer them): no <chrono>, <random> or <thread>.
// - platform's public headers include only standard C++ headers and each
//   other, so no system header leaks through them.
// - No two headers include each other, directly or through others.
// - A private header (<Module>Int.h without a <Module>Int.cpp beside it, or
//   one of kSharedPrivateHeaders) is included in engine/, client/ and sql/
//   only by the files of its own families.
// - Engine, client and SQL code lock with the engine's padlock: std::mutex
//   only in the memory manager and the handle table, which sit below it.
// NX_SEAM_ROOT in the environment points the checks at another tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Files that may break the engine rule for now, each with the reason.
// KNOWN EXCEPTIONS (temporary): remove an entry as soon as its file is clean.
const std::set<std::string> kKnownEngineExceptions = {};

// The layers: each folder with the folders directly below it; a folder may
// include the headers of every folder below it, directly or not. The SQL
// folders from sql/query up are the planned ones (query expressions and data
// manipulation, statements, the statement engine and its tree builder).
const std::map<std::string, std::vector<std::string>> kLayers = {
    {"platform", {}},
    {"platform/gen", {"platform"}},  // the generator of a platform table
    {"platform/lineedit", {"platform"}},  // the terminal's line editing, a library of its own
    {"engine/base", {"platform"}},
    {"framework/dataset", {"engine/base"}},
    {"framework/gui", {"framework/dataset"}},
    {"engine/dictionary", {"engine/base"}},
    {"engine/storage", {"engine/dictionary"}},
    {"engine/mapping", {"engine/dictionary"}},
    {"engine/index", {"engine/storage", "engine/mapping"}},
    {"engine/server", {"engine/index"}},
    {"client", {"engine/server", "framework/dataset"}},
    {"sql/parser", {"engine/server"}},
    {"sql/core", {"sql/parser"}},
    {"sql/expressions", {"sql/core"}},
    {"sql/query", {"sql/expressions"}},
    {"sql/statements", {"sql/query"}},
    {"sql/engine", {"sql/statements"}},
    {"sql/tools", {"sql/engine"}},
    {"app", {"client", "sql/engine", "framework/gui"}},
    {"shell", {"client", "sql/engine", "platform/lineedit"}},
};

// Includes against the layer order that stand for now: the node base of
// sql/core still reaches the expressions for field references with
// arguments. An entry whose file no longer needs it fails the test.
// KNOWN EXCEPTIONS (temporary): remove an entry as soon as its file is clean.
const std::set<std::string> kKnownUpwardIncludes = {
    "sql/core/nxsqlBaseFieldRef.cpp",
};

// What the layers above the server may include of it: the umbrella of the
// server engine's families, the library start-up, the background tasks and
// the mapping cursor. The families' own headers say "include
// nxsrServerEngine.h, not this header".
const std::set<std::string> kServerPublicHeaders = {
    "nxsrServerEngine.h", "nxsrServerLibrary.h", "nxsrServerTasks.h", "nxsrServerCursorMapping.h"};

// Private headers shared by more than one family, with those families (the
// module names without their prefix).
const std::map<std::string, std::vector<std::string>> kSharedPrivateHeaders = {
    {"nxseIndexEngineStaticKeyBstarTreeOp.h",
     {"IndexEngineStaticKeyBstarTree", "IndexEngineKeylessBstarTree", "IndexEngineCacheKeylessBstarTree"}},
    // The buffer manager's headers by concept: others include nxsrBufferManager.h.
    {"nxsrBufferManagerTypes.h", {"BufferManager"}},
    {"nxsrBufferManagerPins.h", {"BufferManager"}},
    {"nxsrBufferManagerBlocks.h", {"BufferManager"}},
    {"nxsrBufferManagerTransaction.h", {"BufferManager"}},
    {"nxsrBufferManagerHeaders.h", {"BufferManager"}},
    {"nxsrBufferManagerFile.h", {"BufferManager"}},
};

// The folders with sources the checks read.
const std::initializer_list<const char*> kSourceTops = {"platform", "framework", "engine", "client", "sql", "app",
                                                        "shell"};

struct Include {
  std::string name;
  bool angled;
  int line;
};

fs::path sourceRoot() {
  if (const char* root = std::getenv("NX_SEAM_ROOT")) return root;
  return NX_SOURCE_ROOT;
}

bool isSource(const fs::path& aPath) {
  const std::string ext = aPath.extension().string();
  return ext == ".h" || ext == ".hpp" || ext == ".cpp" || ext == ".cc";
}

// The include of one line, if it has one: #include <name> or "name".
bool parseInclude(std::string_view aLine, Include& aInclude) {
  auto skipBlanks = [&] {
    while (!aLine.empty() && (aLine.front() == ' ' || aLine.front() == '\t')) aLine.remove_prefix(1);
  };
  skipBlanks();
  if (aLine.empty() || aLine.front() != '#') return false;
  aLine.remove_prefix(1);
  skipBlanks();
  if (aLine.substr(0, 7) != "include") return false;
  aLine.remove_prefix(7);
  skipBlanks();
  if (aLine.empty() || (aLine.front() != '<' && aLine.front() != '"')) return false;
  const char close = aLine.front() == '<' ? '>' : '"';
  aInclude.angled = close == '>';
  aLine.remove_prefix(1);
  const std::size_t end = aLine.find(close);
  if (end == std::string_view::npos || end == 0) return false;
  aInclude.name = std::string(aLine.substr(0, end));
  return true;
}

std::vector<Include> includesOf(const fs::path& aFile) {
  std::vector<Include> result;
  std::ifstream in(aFile);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    Include inc;
    if (parseInclude(line, inc)) {
      inc.line = number;
      result.push_back(inc);
    }
  }
  return result;
}

// Every source file below the given top folders, as paths relative to root.
std::vector<std::string> sourcesUnder(const fs::path& aRoot, std::initializer_list<const char*> aTops) {
  std::vector<std::string> result;
  for (const char* top : aTops) {
    const fs::path dir = aRoot / top;
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
      if (entry.is_regular_file() && isSource(entry.path()))
        result.push_back(fs::relative(entry.path(), aRoot).generic_string());
  }
  std::sort(result.begin(), result.end());
  return result;
}

// Qt's headers as Qt 6 code names them: QtModule/... and QClassName.
bool isQtHeader(const std::string& aName) {
  if (aName.rfind("Qt", 0) == 0 && aName.find('/') != std::string::npos) return true;
  return aName.size() >= 2 && aName[0] == 'Q' && aName[1] >= 'A' && aName[1] <= 'Z' &&
         aName.find_first_of("./") == std::string::npos;
}

// Why an include is not allowed in engine code; empty when it is.
// aEngine: the file is under engine/ or sql/, where the standard clock,
// random and thread headers are forbidden too.
std::string engineViolation(const Include& aInclude, bool aEngine = true) {
  const std::string& n = aInclude.name;
  if (n.rfind("unicode/", 0) == 0) return "an ICU header";
  if (!aInclude.angled) return {};
  if (n.rfind("sys/", 0) == 0 || n == "unistd.h" || n == "dlfcn.h" || n == "pthread.h") return "a system header";
  if (isQtHeader(n)) return "a Qt header";
  if (aEngine && (n == "chrono" || n == "random" || n == "thread")) return "a clock, random or thread header";
  return {};
}

bool isEngineFile(const std::string& aFile) {
  return aFile.rfind("engine/", 0) == 0 || aFile.rfind("sql/", 0) == 0 || aFile.rfind("client/", 0) == 0;
}

bool isStandardHeader(const std::string& aName) {
  static const std::set<std::string> kStandard = {
      "algorithm", "any", "array", "atomic", "barrier", "bit", "bitset", "cassert", "cctype", "cerrno",
      "cfloat", "charconv", "chrono", "cinttypes", "climits", "clocale", "cmath", "compare", "complex",
      "concepts", "condition_variable", "coroutine", "csetjmp", "csignal", "cstdarg", "cstddef", "cstdint",
      "cstdio", "cstdlib", "cstring", "ctime", "cuchar", "cwchar", "cwctype", "deque", "exception",
      "execution", "filesystem", "format", "forward_list", "fstream", "functional", "future",
      "initializer_list", "iomanip", "ios", "iosfwd", "iostream", "istream", "iterator", "latch", "limits",
      "list", "locale", "map", "memory", "memory_resource", "mutex", "new", "numbers", "numeric", "optional",
      "ostream", "queue", "random", "ranges", "ratio", "regex", "scoped_allocator", "semaphore", "set",
      "shared_mutex", "source_location", "span", "sstream", "stack", "stdexcept", "stop_token", "streambuf",
      "string", "string_view", "syncstream", "system_error", "thread", "tuple", "type_traits", "typeindex",
      "typeinfo", "unordered_map", "unordered_set", "utility", "valarray", "variant", "vector", "version"};
  return kStandard.count(aName) != 0;
}

TEST(Seam, EngineReachesTheSystemOnlyThroughPlatform) {
  const fs::path root = sourceRoot();
  std::vector<std::string> violations;
  for (const std::string& file : sourcesUnder(root, {"engine", "client", "sql", "app", "shell", "framework/dataset"})) {
    if (kKnownEngineExceptions.count(file)) continue;
    for (const Include& inc : includesOf(root / file)) {
      const std::string why = engineViolation(inc, isEngineFile(file));
      if (!why.empty())
        violations.push_back(file + ":" + std::to_string(inc.line) + ": includes " + why + " <" + inc.name + ">");
    }
  }
  EXPECT_TRUE(violations.empty()) << ::testing::PrintToString(violations);
}

TEST(Seam, PlatformHeadersKeepSystemHeadersInside) {
  const fs::path root = sourceRoot();
  std::vector<std::string> violations;
  for (const std::string& file : sourcesUnder(root, {"platform"})) {
    if (fs::path(file).extension() != ".h") continue;
    for (const Include& inc : includesOf(root / file))
      if (inc.angled && !isStandardHeader(inc.name))
        violations.push_back(file + ":" + std::to_string(inc.line) + ": includes <" + inc.name + ">");
  }
  EXPECT_TRUE(violations.empty()) << ::testing::PrintToString(violations);
}

TEST(Seam, HeadersIncludeEachOtherInNoLoop) {
  const fs::path root = sourceRoot();
  // Folders are flat and header names unique, so a name is a header.
  std::map<std::string, std::vector<std::string>> graph;
  for (const std::string& file : sourcesUnder(root, kSourceTops)) {
    if (fs::path(file).extension() != ".h") continue;
    auto& edges = graph[fs::path(file).filename().string()];
    for (const Include& inc : includesOf(root / file))
      if (!inc.angled) edges.push_back(fs::path(inc.name).filename().string());
  }
  // Depth-first search; a grey node met again closes a loop.
  enum Colour { white, grey, black };
  std::map<std::string, Colour> colour;
  std::vector<std::string> path, loops;
  std::function<void(const std::string&)> visit = [&](const std::string& aNode) {
    colour[aNode] = grey;
    path.push_back(aNode);
    for (const std::string& next : graph[aNode]) {
      if (!graph.count(next)) continue;  // not one of ours
      if (colour[next] == grey) {
        std::string loop;
        for (auto it = std::find(path.begin(), path.end(), next); it != path.end(); ++it) loop += *it + " -> ";
        loops.push_back(loop + next);
      } else if (colour[next] == white) {
        visit(next);
      }
    }
    path.pop_back();
    colour[aNode] = black;
  };
  std::vector<std::string> nodes;
  for (const auto& [node, edges] : graph) nodes.push_back(node);
  for (const std::string& node : nodes)
    if (colour[node] == white) visit(node);
  EXPECT_TRUE(loops.empty()) << ::testing::PrintToString(loops);
}

// The module name without its lower-case layer prefix (nxsr, nxsd, pl, ...).
std::string withoutPrefix(const std::string& aStem) {
  std::size_t i = 0;
  while (i < aStem.size() && aStem[i] >= 'a' && aStem[i] <= 'z') ++i;
  return aStem.substr(i);
}

// True when the file aIncluder (a path) may include the private header
// aHeader (a name ending in "Int.h", or a shared one): its name starts with
// a family's module name, prefixes aside.
bool inFamily(const std::string& aIncluder, const std::string& aHeader) {
  const std::string stem = withoutPrefix(fs::path(aIncluder).stem().string());
  auto starts = [&](const std::string& aFamily) { return !aFamily.empty() && stem.rfind(aFamily, 0) == 0; };
  if (const auto shared = kSharedPrivateHeaders.find(aHeader); shared != kSharedPrivateHeaders.end())
    return std::any_of(shared->second.begin(), shared->second.end(), starts);
  // A library's own private header (nxdbInt.h) belongs to the whole prefix.
  const std::string module = aHeader.substr(0, aHeader.size() - 5);
  const std::string family = withoutPrefix(module);
  if (family.empty()) return !module.empty() && fs::path(aIncluder).stem().string().rfind(module, 0) == 0;
  return starts(family);
}

// aFileNames: the names of all source files. A module of its own whose name
// ends in Int (as the referential-integrity one) has its .cpp.
bool isPrivateHeader(const std::set<std::string>& aFileNames, const std::string& aName) {
  const std::string name = fs::path(aName).filename().string();
  if (kSharedPrivateHeaders.count(name)) return true;
  if (name.size() <= 5 || name.compare(name.size() - 5, 5, "Int.h") != 0) return false;
  return aFileNames.count(name.substr(0, name.size() - 2) + ".cpp") == 0;
}

TEST(Seam, PrivateHeadersStayInTheirFamily) {
  const fs::path root = sourceRoot();
  const std::vector<std::string> files = sourcesUnder(root, {"engine", "client", "sql"});
  std::set<std::string> names;
  for (const std::string& file : files) names.insert(fs::path(file).filename().string());
  std::vector<std::string> violations;
  for (const std::string& file : files)
    for (const Include& inc : includesOf(root / file))
      if (!inc.angled && isPrivateHeader(names, inc.name) && !inFamily(file, fs::path(inc.name).filename().string()))
        violations.push_back(file + ":" + std::to_string(inc.line) + ": includes " + inc.name);
  EXPECT_TRUE(violations.empty()) << ::testing::PrintToString(violations);
}

bool mayUseStdMutex(const std::string& aFile) {
  const std::string stem = fs::path(aFile).stem().string();
  return stem.rfind("nxllMemoryManager", 0) == 0 || stem.rfind("nxllHandleTable", 0) == 0;
}

TEST(Seam, EngineLocksWithThePadlock) {
  const fs::path root = sourceRoot();
  std::vector<std::string> violations;
  for (const std::string& file : sourcesUnder(root, {"engine", "client", "sql"})) {
    if (mayUseStdMutex(file)) continue;
    std::ifstream in(root / file);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number)
      if (line.find("std::mutex") != std::string::npos) violations.push_back(file + ":" + std::to_string(number));
  }
  EXPECT_TRUE(violations.empty()) << ::testing::PrintToString(violations);
}

TEST(Seam, RulesRecogniseFamiliesAndLockOwners) {
  struct Case {
    const char* includer;
    const char* header;
    bool allowed;
  };
  const Case cases[] = {
      {"engine/storage/nxsrBufferManagerFile.cpp", "nxsrBufferManagerInt.h", true},
      {"engine/storage/nxsrBufferManager.cpp", "nxsrBufferManagerInt.h", true},
      {"engine/storage/nxsrFileImplWin32.cpp", "nxsrBufferManagerInt.h", false},
      {"engine/mapping/nxsrFieldMapperBlobs.cpp", "nxsdFieldMapperInt.h", true},
      {"engine/index/nxseIndexEngineKeylessBstarTree.cpp", "nxseIndexEngineStaticKeyBstarTreeInt.h", false},
      {"engine/index/nxseIndexEngineStaticKeyBstarTreeBulk.cpp", "nxseIndexEngineStaticKeyBstarTreeInt.h", true},
      {"engine/x/nxllUtils.cpp", "nxllInt.h", true},  // a prefix's own private header
      {"engine/x/nxsdUtils.cpp", "nxllInt.h", false},
      {"engine/index/nxseIndexEngineKeylessBstarTree.cpp", "nxseIndexEngineStaticKeyBstarTreeOp.h", true},
      {"engine/index/nxseIndexEngineStaticKeyBstarTreeRanges.cpp", "nxseIndexEngineStaticKeyBstarTreeOp.h", true},
      {"engine/index/nxseIndexPath.cpp", "nxseIndexEngineStaticKeyBstarTreeOp.h", false},
      {"engine/server/nxsrServerEngineCursor.cpp", "nxseIndexEngineStaticKeyBstarTreeOp.h", false},
      {"client/nxdbDatasetEdit.cpp", "nxdbInt.h", true},
      {"client/nxdbConversionStrings.cpp", "nxdbConversionInt.h", true},
      {"client/nxsdOther.cpp", "nxdbInt.h", false},
      {"engine/storage/nxsrBufferManager.h", "nxsrBufferManagerFile.h", true},
      {"engine/storage/nxsrBufferManagerFile.h", "nxsrBufferManagerHeaders.h", true},
      {"engine/storage/nxseRecordEngineStatic.cpp", "nxsrBufferManagerBlocks.h", false},
      {"engine/index/nxseIndexPath.h", "nxsrBufferManagerPins.h", false},
  };
  for (const Case& c : cases) EXPECT_EQ(inFamily(c.includer, c.header), c.allowed) << c.includer << " " << c.header;
  const std::set<std::string> names = {"nxsdDataDictionaryRefInt.cpp", "nxsrBufferManager.cpp"};
  EXPECT_FALSE(isPrivateHeader(names, "nxsdDataDictionaryRefInt.h"));
  EXPECT_TRUE(isPrivateHeader(names, "nxsrBufferManagerInt.h"));
  EXPECT_FALSE(isPrivateHeader(names, "nxsrBufferManager.h"));
  EXPECT_TRUE(isPrivateHeader(names, "nxseIndexEngineStaticKeyBstarTreeOp.h"));
  EXPECT_TRUE(isPrivateHeader(names, "nxsrBufferManagerPins.h"));
  EXPECT_TRUE(mayUseStdMutex("engine/base/nxllMemoryManagerImpl.cpp"));
  EXPECT_TRUE(mayUseStdMutex("engine/base/nxllHandleTable.h"));
  EXPECT_FALSE(mayUseStdMutex("engine/storage/nxllBaseCipher.cpp"));
}

// The checks must see the tree: a wrong root would pass vacuously.
TEST(Seam, SeesTheSourceTree) {
  const fs::path root = sourceRoot();
  EXPECT_TRUE(fs::exists(root / "platform" / "plObject.h")) << root;
  EXPECT_FALSE(sourcesUnder(root, {"engine"}).empty());
  EXPECT_FALSE(sourcesUnder(root, {"framework/dataset"}).empty());
}

TEST(Seam, RulesRecogniseForbiddenIncludes) {
  struct Case {
    Include include;
    bool forbidden;
  };
  const Case cases[] = {
      {{"sys/mman.h", true, 1}, true},      {{"unistd.h", true, 1}, true},
      {{"dlfcn.h", true, 1}, true},         {{"pthread.h", true, 1}, true},
      {{"unicode/uchar.h", true, 1}, true}, {{"unicode/ustring.h", false, 1}, true},
      {{"QString", true, 1}, true},         {{"QtWidgets/QWidget", true, 1}, true},
      {{"QtCore/qglobal.h", true, 1}, true}, {{"cpuid.h", true, 1}, false},
      {{"cxxabi.h", true, 1}, false},       {{"vector", true, 1}, false},
      {{"plFile.h", false, 1}, false},      {{"sysinfo.h", false, 1}, false},
      {{"chrono", true, 1}, true},          {{"random", true, 1}, true},
      {{"thread", true, 1}, true},          {{"ctime", true, 1}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(!engineViolation(c.include).empty(), c.forbidden) << c.include.name;
  // Outside engine/ and sql/ (the dataset framework) the standard clock is allowed.
  EXPECT_TRUE(engineViolation({"chrono", true, 1}, false).empty());
  EXPECT_FALSE(engineViolation({"unistd.h", true, 1}, false).empty());
  EXPECT_TRUE(isEngineFile("engine/index/x.cpp"));
  EXPECT_TRUE(isEngineFile("sql/parser/x.cpp"));
  EXPECT_FALSE(isEngineFile("framework/dataset/x.cpp"));

  struct Line {
    const char* text;
    const char* name;  // nullptr: no include
    bool angled;
  };
  const Line lines[] = {
      {"#include <sys/mman.h>", "sys/mman.h", true},
      {"  #  include \"plFile.h\"  // why", "plFile.h", false},
      {"#include<unistd.h>", "unistd.h", true},
      {"// #include <unistd.h> in a comment", nullptr, false},
      {"#define include", nullptr, false},
      {"#include <>", nullptr, false},
  };
  for (const Line& l : lines) {
    Include inc;
    ASSERT_EQ(parseInclude(l.text, inc), l.name != nullptr) << l.text;
    if (!l.name) continue;
    EXPECT_EQ(inc.name, l.name);
    EXPECT_EQ(inc.angled, l.angled);
  }
}

// Every folder below aFolder in the layer table, directly or not.
std::set<std::string> foldersBelow(const std::string& aFolder) {
  std::set<std::string> below;
  std::vector<std::string> open = {aFolder};
  while (!open.empty()) {
    const std::string folder = open.back();
    open.pop_back();
    const auto layer = kLayers.find(folder);
    if (layer == kLayers.end()) continue;
    for (const std::string& lower : layer->second)
      if (below.insert(lower).second) open.push_back(lower);
  }
  return below;
}

// Why the include of aHeaderFolder's header from aFolder breaks the layer
// order; empty when it does not.
std::string layerViolation(const std::string& aFolder, const std::string& aHeaderFolder) {
  if (aFolder == aHeaderFolder) return {};
  if (!kLayers.count(aFolder)) return "a folder without a place in the layer table";
  if (!foldersBelow(aFolder).count(aHeaderFolder)) return "a header of " + aHeaderFolder + ", not below";
  return {};
}

// Every header of the tree by name (names are unique), with its folder.
std::map<std::string, std::string> headerFolders(const fs::path& aRoot) {
  std::map<std::string, std::string> result;
  for (const std::string& file : sourcesUnder(aRoot, kSourceTops))
    if (fs::path(file).extension() == ".h")
      result[fs::path(file).filename().string()] = fs::path(file).parent_path().generic_string();
  return result;
}

TEST(Seam, FoldersIncludeOnlyTheLayersBelow) {
  const fs::path root = sourceRoot();
  const std::map<std::string, std::string> headers = headerFolders(root);
  std::vector<std::string> violations;
  std::set<std::string> exceptionsUsed;
  for (const std::string& file : sourcesUnder(root, kSourceTops)) {
    const std::string folder = fs::path(file).parent_path().generic_string();
    for (const Include& inc : includesOf(root / file)) {
      if (inc.angled) continue;
      const auto header = headers.find(fs::path(inc.name).filename().string());
      if (header == headers.end()) continue;  // not one of ours
      const std::string why = layerViolation(folder, header->second);
      if (why.empty()) continue;
      if (kKnownUpwardIncludes.count(file) && folder == "sql/core" && header->second == "sql/expressions") {
        exceptionsUsed.insert(file);
        continue;
      }
      violations.push_back(file + ":" + std::to_string(inc.line) + ": includes " + inc.name + ", " + why);
    }
  }
  EXPECT_TRUE(violations.empty()) << ::testing::PrintToString(violations);
  for (const std::string& file : kKnownUpwardIncludes)
    EXPECT_TRUE(exceptionsUsed.count(file)) << file << " includes nothing above its layer: drop its exception";
}

TEST(Seam, AboveTheServerOnlyItsPublicHeaders) {
  const fs::path root = sourceRoot();
  const std::map<std::string, std::string> headers = headerFolders(root);
  std::vector<std::string> violations;
  for (const std::string& file : sourcesUnder(root, kSourceTops)) {
    if (file.rfind("engine/server/", 0) == 0) continue;
    for (const Include& inc : includesOf(root / file)) {
      const std::string name = fs::path(inc.name).filename().string();
      const auto header = headers.find(name);
      if (inc.angled || header == headers.end() || header->second != "engine/server") continue;
      if (!kServerPublicHeaders.count(name))
        violations.push_back(file + ":" + std::to_string(inc.line) + ": includes " + inc.name);
    }
  }
  EXPECT_TRUE(violations.empty()) << ::testing::PrintToString(violations);
}

TEST(Seam, LayerTableKnowsEveryFolderAndOrdersThem) {
  // Every folder with sources has its place.
  const fs::path root = sourceRoot();
  std::set<std::string> missing;
  for (const std::string& file : sourcesUnder(root, kSourceTops)) {
    const std::string folder = fs::path(file).parent_path().generic_string();
    if (!kLayers.count(folder)) missing.insert(folder);
  }
  EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
  // No folder is below itself, and each names only folders of the table.
  for (const auto& [folder, lower] : kLayers) {
    EXPECT_FALSE(foldersBelow(folder).count(folder)) << folder;
    for (const std::string& l : lower) EXPECT_TRUE(kLayers.count(l)) << folder << " -> " << l;
  }
  struct Case {
    const char* folder;
    const char* headerFolder;
    bool allowed;
  };
  const Case cases[] = {
      {"sql/expressions", "sql/core", true},      {"sql/core", "sql/expressions", false},
      {"sql/parser", "sql/expressions", false},   {"sql/engine", "sql/parser", true},
      {"sql/parser", "engine/server", true},      {"engine/server", "sql/parser", false},
      {"client", "engine/server", true},          {"client", "sql/core", false},
      {"engine/server", "client", false},         {"engine/storage", "engine/index", false},
      {"engine/index", "engine/base", true},      {"engine/mapping", "engine/storage", false},
      {"framework/dataset", "engine/dictionary", false}, {"platform", "engine/base", false},
      {"engine/base", "engine/base", true},       {"tools", "engine/base", false},
  };
  for (const Case& c : cases) EXPECT_EQ(layerViolation(c.folder, c.headerFolder).empty(), c.allowed)
      << c.folder << " -> " << c.headerFolder;
}

}  // namespace
