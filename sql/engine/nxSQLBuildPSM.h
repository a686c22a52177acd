// The tree builder of the procedural statements: BEGIN ... END, DECLARE,
// SET, RETURN, IF, WHILE, REPEAT, LEAVE, ITERATE, LOGMESSAGE, TRY, SIGNAL,
// EXECUTE IMMEDIATE, the cursor statements and ASSERT TABLE (statement codes
// 3, 7, 9 to 16, 22, 23 and 26 to 30). Run-time compiles (EXECUTE IMMEDIATE,
// CHECK texts) reach the statement compiler through the Compile up-call.
//
// Statement lists: the statements of a list are built by the statement
// dispatch under the script block and moved into a statement block owned by
// the statement that holds the list.
#pragma once

class TSqlStepReader;
class TnxSqlNode;
class TnxSqlStatementBlock;

// StatementList = { SqlStatement // ';' }+ ';': a new block under aParent
// holding the list's statements.
TnxSqlStatementBlock* nxSqlBuildStatementList(TSqlStepReader& r, TnxSqlNode* aParent);
// Block = BEGIN [ [ NOT ] ATOMIC ] StatementList END
TnxSqlStatementBlock* nxSqlBuildBlock(TSqlStepReader& r, TnxSqlNode* aParent);

// Counted start-up and finalisation.
void nxSQLBuildPSMInitialize();
void nxSQLBuildPSMFinalize();
