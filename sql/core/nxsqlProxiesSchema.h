// Schema changes of the table proxy (the TnxSqlTableProxy members declared
// under "schema changes and constraints") and the compile of the condition
// texts that CHECK constraints store. Part of nxsqlProxies: include
// nxsqlProxies.h, not this header.
//
// Condition texts are compiled as "SELECT * FROM x WHERE <text>;": the
// tokenizer and the recognizer run here, the tree is built by the statement
// compiler, the Compile up-call (nxsqlBaseHooks.h) of the caller's engine.
// Without a compiler the compile step raises 12289.
//
// Ownership: a TnxSqlParsedCondition owns the text, its token list and the
// compiled block; the block's nodes keep token references, so the three go
// together (block first).
// Thread safety: a parsed condition belongs to its caller's thread.
#pragma once

#include <memory>

#include "CocoaBaseW.h"
#include "nxllOwners.h"
#include "nxsqlBaseBlock.h"
#include "nxsqlBaseHooks.h"
#include "plString.h"


struct TnxSqlParsedCondition {
  std::unique_ptr<nxString> Text;
  TTokenListPtr Tokens;
  TnxOwned<TnxSqlBlock> Block;  // declared last: freed first
};

// The condition aText as a compiled statement. Raises "Invalid token: error
// at line %d pos %d" and "Syntax error at line %d pos %d: %s expected", with
// positions in the whole statement text.
TnxSqlParsedCondition nxSqlParseCondition(const TnxSqlEngineHooks& aHooks, const nxString& aText);
