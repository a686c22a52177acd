// Private helpers of the module nxsqlTableExp, shared by its families. Each
// family includes the headers of the concepts it uses; this header brings
// none of them.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "nxllList.h"
#include "nxllOwners.h"
#include "nxllTypes.h"
#include "nxsqlBase.h"
#include "nxsqlBaseStream.h"

class TnxSqlContext;

namespace nxsqlte {

// ASCII case-insensitive equality and upper-casing of names.
bool sameText(platform::UnicodeStringView a, platform::UnicodeStringView b);
nxString upperAscii(platform::UnicodeStringView a);
nxString trimmed(const nxString& s);
// The pieces joined (built by appending: no operator+ on temporaries).
nxString cat(std::initializer_list<platform::UnicodeStringView> aParts);
// A number as the plan log shows it: digits only, or with thousands
// separators (countText).
nxString numText(std::int64_t aValue);
nxString countText(std::int64_t aValue);

// Every factor of aFilters evaluates to True in aContext.
bool allTrue(TnxSqlContext* aContext, TnxList* aFilters);

// A list of cloned condition factors that frees them with itself.
class TFilterList {
 public:
  TFilterList();
  ~TFilterList();
  TFilterList(const TFilterList&) = delete;
  TFilterList& operator=(const TFilterList&) = delete;
  TnxList* get() const { return FList.get(); }
  TnxList* operator->() const { return FList.get(); }

 private:
  TnxOwned<TnxList> FList;
};

// A clone of aNode under aParent, or null.
template <class T>
T* cloneOf(const T* aNode, TnxSqlNode* aParent) {
  return aNode ? static_cast<T*>(aNode->Clone(aParent)) : nullptr;
}

// Equal when both are absent or both present and Equals.
inline bool same(const TnxSqlNode* a, const TnxSqlNode* b) { return TnxSqlNode::NodesIdentical(a, b); }

// A node of class T read under aOwner (null for an absent optional node);
// another class is a corrupt stream.
template <class T>
T* readNode(TnxSqlPSMReader& Stream, TnxSqlNode* aOwner, bool aOptional) {
  TnxSqlNode* n = aOptional ? Stream.ReadNodeOpt(aOwner) : Stream.ReadNode(aOwner);
  if (!n) return nullptr;
  T* r = platform::objectAs<T>(n);
  if (!r) {
    platform::TObject::free(n);
    Stream.Corrupt(u"query node of an unexpected class");
  }
  return r;
}

}  // namespace nxsqlte
