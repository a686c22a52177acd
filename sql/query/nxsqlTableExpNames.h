// Names of the query nodes: a name held as a token of the statement text
// or as a string, and the name and locale routines the query nodes share.
// Family of the module nxsqlTableExp (nxsqlTableExp.h).
//
// A name reads as the token's text without one pair of enclosing quotes,
// else as the string; writing a value that differs from what reading gives
// stores the string and drops the token. Copies and streams carry strings
// only. The token belongs to the statement text, which outlives the nodes.
//
// Thread safety: plain values and functions without state.
#pragma once

#include "nxsqlBase.h"

class TnxLocaleDescriptor;

// A name held as a token of the statement text or as a string.
struct TnxSqlNameRef {
  PTokenRecord Tok = nullptr;
  nxString Str;
  // The token's text without one pair of quotes, else the string.
  nxString Get() const;
  // Stores aValue and drops the token, only when it differs from Get().
  void Set(const nxString& aValue);
  bool Empty() const { return !Tok && Str.empty(); }
};

// ---------------------------------------------------------------- routines

// Whether D1 and D2 may be compared together; Common the descriptor to use
// (nil when incompatible or when it has no locale).
bool nxSqlCommonLocaleDescriptor(TnxLocaleDescriptor* D1, TnxLocaleDescriptor* D2, TnxLocaleDescriptor*& Common);
bool nxSqlLocaleDescriptorsCompatible(TnxLocaleDescriptor* D1, TnxLocaleDescriptor* D2);
// Splits Name at the first Separator; both parts upper-cased.
void nxSqlSplitQualifiedNameUpper(const nxString& Separator, const nxString& Name, nxString& Rest,
                                  nxString& Qualifier);
// " (" + Alias + ")", empty for an empty alias.
nxString nxSqlAliasSuffix(const nxString& Alias);
