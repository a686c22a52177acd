// What the program's start does to a bank before it writes to it: a look
// for damage, the answer-order index that banks made before that index
// lack, and the small record layout for banks made before it. No Qt header
// here.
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

#include <string>

#include "nxdb.h"

// Raises the engine's failure at the first block it cannot use.
// REQUIRES: aDatabase open on the bank's folder.
void tessCheckBank(TnxDatabase& aDatabase);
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

// True when the answer records and the run log are stored as
// make_sample_bank makes them: in the variable record engine, each record
// only as long as its values (banks made before keep every field at its
// full width).
bool tessHasSmallRecords(TnxDatabase& aDatabase);
// Copies the bank into a new table of make_sample_bank's layout (every row,
// memo and figure, the answer-order index with them) and puts it in the
// bank's place. The bank stays whole whenever the process ends: the copy
// is committed under a name of its own ("qbnk_restructured") before the
// bank is renamed aside ("qbnk_before_restructure") and the copy renamed to
// the bank, each rename made durable; the old bank is deleted last. A copy
// left by an ended run is deleted first. A bank file that is not writable
// raises 10763 before anything changes.
// REQUIRES: no dataset open on the bank's tables; aDatabase writable.
void tessRestructureBank(TnxDatabase& aDatabase);
// After a run ended between the restructure's two renames, the folder holds
// no bank but both of its copies: the new one, committed whole, becomes the
// bank again (a rename of the file, made durable), as does the old one when
// the new one is missing. Nothing otherwise. Runs before the engine opens
// the folder.
void tessFinishRestructure(const std::string& aFolder);
// Deletes what a restructure left beside a whole bank: the old bank after
// its replacement, or a copy the run did not finish.
// REQUIRES: aDatabase writable.
void tessDropRestructureLeftovers(TnxDatabase& aDatabase);
