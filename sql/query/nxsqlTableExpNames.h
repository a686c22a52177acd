// Names of the query nodes: the name and locale routines the query nodes
// share (a name held as a token or a string is TnxSqlNameRef of nxsqlBase.h).
// Family of the module nxsqlTableExp (nxsqlTableExp.h).
//
// Thread safety: functions without state.
#pragma once

#include "nxsqlBase.h"

class TnxLocaleDescriptor;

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
