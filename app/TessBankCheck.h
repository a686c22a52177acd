// What the program's start does to a bank before it writes to it: a look
// for damage, and the answer-order index that banks made before that index
// lack. No Qt header here.
//
// The check reads, through the engine, every block that holds a record or a
// key of the bank's three tables: every record in stored order, and each
// index along its keys without the records, and every question's texts
// (QUEST_STATE, ANSWER, EXPLAIN_STATE, POINT) whole. Every block read passes
// the engine's own tests (its number and owner, its LSN, the record, index
// and BLOB engines' block headers), so a damaged block fails here with the
// engine's failure (codes 8960-9215 for damage) before the start writes
// anything. It costs a pass over the history and its keys and over the
// texts (tens of milliseconds for 2,720 questions and 30,000 answers). Not
// read: the figures (BLOBs whose size grows with the pictures; each is read
// when its question is shown) and the free blocks. The engine keeps no
// checksum of a plain table's blocks: bytes changed inside a record's values
// that leave every header whole read back as other values and are not seen.
//
// REQUIRES: GUI thread (as every engine call of the program).
#pragma once

#include "nxdb.h"

// Raises the engine's failure at the first block it cannot use; the
// questions' texts are read only with aTexts.
// REQUIRES: aDatabase open on the bank's folder.
void tessCheckBank(TnxDatabase& aDatabase, bool aTexts = true);
// The same on a server engine of its own that opens aFolder read-only: the
// folder's transaction counter file is neither made nor written, the bank
// file is opened read-only and shared for reading, and all of it is closed
// again on return. A file that is no bank at all (empty, foreign, cut
// short) fails here too, with the engine's failure for it.
// REQUIRES: no engine of this process holds the bank open for writing.
void tessCheckBankFile(const nxString& aFolder);

// True when the answer records' default order is the order of answering
// (the "date_time" index), as make_sample_bank makes it.
bool tessHasAnswerOrder(TnxDatabase& aDatabase);
// Gives the answer records the index make_sample_bank makes, as their
// default, in one transaction of the engine (the index's keys with it).
// REQUIRES: no dataset open on the answer records.
void tessAddAnswerOrder(TnxDatabase& aDatabase);
