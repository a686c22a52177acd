// The hand-written differential checks (diff_sql_*.cpp), one function each,
// run by the one program diff_sql (diffSqlMain.cpp): one executable instead
// of several keeps the sanitizer build's disk use down. Each returns the exit
// code of its check: 0 when every query agreed with SQLite.
#pragma once

int diffSqlJoin();
int diffSqlSetOp();
int diffSqlSubq();
int diffSqlInIndex();
int diffSqlLive();
