// Private helpers of the module nxsqlTableExp, shared by its families.
#pragma once

#include <initializer_list>

#include "nxsqlBaseStream.h"
#include "nxsqlTableExp.h"

namespace nxsqlte {

// ASCII case-insensitive equality and upper-casing of names.
bool sameText(platform::UnicodeStringView a, platform::UnicodeStringView b);
nxString upperAscii(platform::UnicodeStringView a);
nxString trimmed(const nxString& s);
// The pieces joined (built by appending: no operator+ on temporaries).
nxString cat(std::initializer_list<platform::UnicodeStringView> aParts);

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
