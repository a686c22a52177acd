// The dataset framework's buffer ring, navigation and editing, driven over
// the vector dataset and checked against traces of the ring.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "plDataLink.h"
#include "plVectorDataSet.h"

using namespace platform;
using pltest::TVectorDataSet;

namespace {

// Routes unique_ptr destruction through TObject::free, so the fixture's dataset, source and link
// are released by the framework's own free call rather than by delete.
struct FreeSetObject {
  void operator()(TObject* aObject) const { TObject::free(aObject); }
};
template <class T>
using OwnedSet = std::unique_ptr<T, FreeSetObject>;

// Ten rows, ID 1..10, NAME "n1".."n10" (required), viewed through a link
// that asks for a ring of four buffers.
class DataSetFixture : public ::testing::Test {
 protected:
  // Fields are defined and rows added before Open, and the link asks for four buffers before Open,
  // so the first fetch already fills a ring of four: the scripted test expects "0 [1,2,3,4] B"
  // with no step run.
  void SetUp() override {
    ds.reset(platform::create<TVectorDataSet>());
    ds->FieldDefs().Add(u"ID", ftInteger);
    ds->FieldDefs().Add(u"NAME", ftString, 10, true);
    // Row index i-1 holds ID i, so SetRowValue(5, …) touches ID 6 and DeleteRow(9) removes ID 10
    // in the tests below.
    for (int i = 1; i <= 10; ++i) {
      UnicodeString name(u"n");
      name.append(toU16(i));
      ds->AddRow({Variant(i), Variant(name)});
    }
    source.reset(platform::create<TDataSource>());
    source->SetDataSet(ds.get());
    link.reset(platform::create<TDataLink>());
    link->SetDataSource(source.get());
    link->SetBufferCount(4);
    ds->Open();
  }
  // Frees in reverse of the wiring order (link, then source, then dataset), so no object is freed
  // while one still wired to it remains.
  void TearDown() override {
    link.reset();
    source.reset();
    ds.reset();
  }
  // Goes through Variant's text form, so 7 becomes "7" and the row's NAME becomes "n7".
  static UnicodeString toU16(int aValue) { return Variant(aValue).toString(); }

  // "active [ids] B E": the active buffer, the IDs in the ring, BOF and EOF.
  std::string Trace() {
    std::string s = std::to_string(ds->ActiveRecord()) + " [";
    for (int i = 0; i < ds->RecordCountInBuffers(); ++i) {
      if (i) s += ",";
      // A buffer whose ID is null, such as the blank buffer of an unposted insert, prints "-", as
      // in "3 [2,3,4,-]".
      const Variant v = ds->BufferValue(i, ds->FieldByName(u"ID"));
      s += v.isNull() ? std::string("-") : std::to_string(v.toInt32());
    }
    s += "]";
    if (ds->Bof()) s += " B";
    if (ds->Eof()) s += " E";
    return s;
  }
  // Reads the ID of the active record through the field, so it follows whatever buffer the last
  // move made active.
  int Id() { return ds->FieldByName(u"ID")->AsInteger(); }

  OwnedSet<TVectorDataSet> ds;
  OwnedSet<TDataSource> source;
  OwnedSet<TDataLink> link;
};

// Steps run in order on one dataset and each trace depends on every step before it. With ring
// [1,2,3,4], three Next calls move the active slot from 0 to 3; a fourth shifts the ring to
// [2,3,4,5] and leaves the active slot at 3. MoveBy(20) from ID 9 returns 1, the count of rows
// actually passed before EOF; MoveBy(-1) at BOF returns 0.
TEST_F(DataSetFixture, ScriptedNavigationFollowsTheRing) {
  struct Step {
    const char* what;
    std::function<void(TDataSet&)> action;
    const char* trace;
  };
  const Step steps[] = {
      {"open", [](TDataSet&) {}, "0 [1,2,3,4] B"},
      {"next x3", [](TDataSet& d) { d.Next(); d.Next(); d.Next(); }, "3 [1,2,3,4]"},
      {"next past the ring", [](TDataSet& d) { d.Next(); }, "3 [2,3,4,5]"},
      {"moveby +3", [](TDataSet& d) { EXPECT_EQ(d.MoveBy(3), 3); }, "3 [5,6,7,8]"},
      {"moveby -5", [](TDataSet& d) { EXPECT_EQ(d.MoveBy(-5), -5); }, "0 [3,4,5,6]"},
      {"prior x2", [](TDataSet& d) { d.Prior(); d.Prior(); }, "0 [1,2,3,4]"},
      {"prior at the start", [](TDataSet& d) { d.Prior(); }, "0 [1,2,3,4] B"},
      {"moveby -1 at BOF", [](TDataSet& d) { EXPECT_EQ(d.MoveBy(-1), 0); }, "0 [1,2,3,4] B"},
      {"last", [](TDataSet& d) { d.Last(); }, "3 [7,8,9,10] E"},
      {"next at the end", [](TDataSet& d) { EXPECT_EQ(d.MoveBy(1), 0); }, "3 [7,8,9,10] E"},
      {"prior from the end", [](TDataSet& d) { d.Prior(); }, "2 [7,8,9,10]"},
      {"moveby +20 stops at EOF", [](TDataSet& d) { EXPECT_EQ(d.MoveBy(20), 1); }, "3 [7,8,9,10] E"},
      {"first", [](TDataSet& d) { d.First(); }, "0 [1,2,3,4] B"},
  };
  // The step name is streamed into the failure message, so a mismatch tells which step broke the
  // ring.
  for (const Step& step : steps) {
    step.action(*ds);
    EXPECT_EQ(Trace(), step.trace) << step.what;
  }
}

// Locating ID 5 refills the ring with one row before it: "1 [4,5,6,7]".
TEST_F(DataSetFixture, ResyncExactAndCentredRereadsARowChangedUnderneath) {
  ASSERT_TRUE(ds->Locate(u"ID", Variant(5), {}));
  EXPECT_EQ(Trace(), "1 [4,5,6,7]");
  // The change goes to the stored row only; the buffered copy keeps "n6" until the resync rereads
  // it.
  ds->SetRowValue(5, 1, Variant(u"changed"));  // row of ID 6
  ds->MoveBy(2);                               // ID 7, keep the ring
  EXPECT_EQ(Trace(), "3 [4,5,6,7]");
  EXPECT_EQ(ds->BufferValue(2, ds->FieldByName(u"NAME")).toString(), u"n6");
  ds->UpdateCursorPos();
  // The resync rebuilds the ring around ID 7 with one row before it, so slot 0 now holds ID 6 and
  // shows the changed NAME.
  ds->Resync({rmExact, rmCenter});
  EXPECT_EQ(Trace(), "1 [6,7,8,9]");
  EXPECT_EQ(ds->BufferValue(0, ds->FieldByName(u"NAME")).toString(), u"changed");
  // The current (last) row vanishes underneath: an exact resync refuses, a
  // plain one settles on the row before it.
  ds->Last();
  // Removes ID 10, the current row after Last; the cursor position is then marked changed and
  // updated so the resync has to look the row up again.
  ds->DeleteRow(9);
  ds->CursorPosChanged();
  ds->UpdateCursorPos();
  // The row is gone, so an exact resync raises EDatabaseError; after re-marking the cursor, a
  // resync with no options settles on ID 9.
  EXPECT_THROW(ds->Resync({rmExact}), EDatabaseError);
  ds->CursorPosChanged();
  ds->UpdateCursorPos();
  ds->Resync({});
  EXPECT_EQ(Id(), 9);
}

// Deleting ID 10 pulls the new last row into the final slot: "3 [6,7,8,9]". Nine more deletes from
// the first row empty the set, the ring holds nothing and reports both BOF and EOF, and a further
// Delete raises.
TEST_F(DataSetFixture, DeleteOfTheLastRowSettlesOnTheNewLast) {
  ds->Last();
  ds->Delete();
  EXPECT_EQ(Trace(), "3 [6,7,8,9]");
  EXPECT_EQ(ds->RowCount(), 9);
  ds->First();
  for (int i = 0; i < 9; ++i) ds->Delete();
  EXPECT_EQ(Trace(), "0 [] B E");
  EXPECT_TRUE(ds->IsEmpty());
  EXPECT_THROW(ds->Delete(), EDatabaseError);
}

// MoveBy(4) from ID 1 ends on ID 5 in slot 3 of [2,3,4,5]. Insert puts a blank buffer in the
// active slot and pushes ID 5 out of view; once posted, 55 sits before 5, so Next reaches ID 5.
TEST_F(DataSetFixture, InsertInTheMiddleLandsBeforeTheCurrentRow) {
  ds->MoveBy(4);
  EXPECT_EQ(Trace(), "3 [2,3,4,5]");
  ds->Insert();
  EXPECT_EQ(ds->State(), dsInsert);
  EXPECT_EQ(Trace(), "3 [2,3,4,-]");
  ds->FieldByName(u"ID")->SetAsInteger(55);
  ds->FieldByName(u"NAME")->SetAsString(u"mid");
  ds->Post();
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(Trace(), "3 [2,3,4,55]");
  ds->Next();
  EXPECT_EQ(Id(), 5);
  EXPECT_EQ(ds->RowCount(), 11);
}

// Append shifts the ring to open a blank buffer after the last row and reports EOF; after Post the
// trace drops the E.
TEST_F(DataSetFixture, AppendPostsAtTheEnd) {
  ds->Append();
  EXPECT_EQ(Trace(), "3 [8,9,10,-] E");
  ds->FieldByName(u"ID")->SetAsInteger(11);
  ds->FieldByName(u"NAME")->SetAsString(u"n11");
  ds->Post();
  EXPECT_EQ(Trace(), "3 [8,9,10,11]");
  EXPECT_EQ(ds->RowCount(), 11);
}

// On ID 3 in slot 2, Insert opens the blank at slot 2, moves ID 3 down and drops ID 4 from the
// ring. Cancel brings back the exact earlier trace and adds no row, even though ID had been set.
TEST_F(DataSetFixture, CancelOfAnInsertRestoresTheRing) {
  ds->MoveBy(2);
  const std::string before = Trace();
  ds->Insert();
  EXPECT_EQ(Trace(), "2 [1,2,-,3]");
  ds->FieldByName(u"ID")->SetAsInteger(99);
  ds->Cancel();
  EXPECT_EQ(Trace(), before);
  EXPECT_EQ(ds->RowCount(), 10);
}

// A missing required field makes Post raise, but the insert stays open with its values, so the
// caller can fill NAME and post again.
TEST_F(DataSetFixture, MissingRequiredFieldKeepsTheInsert) {
  ds->Append();
  ds->FieldByName(u"ID")->SetAsInteger(11);
  try {
    ds->Post();
    FAIL() << "post without NAME";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"フィールド 'NAME' には値が必要です");
  }
  EXPECT_EQ(ds->State(), dsInsert);
  EXPECT_EQ(ds->FieldByName(u"ID")->AsInteger(), 11);
  ds->FieldByName(u"NAME")->SetAsString(u"late");
  ds->Post();
  EXPECT_EQ(ds->RowCount(), 11);
}

// action is the handler's answer; posted says whether the row should end up stored; abort says
// whether Post should raise EAbort.
struct PostErrorCase {
  TDataAction action;
  bool posted;
  bool abort;
};
class PostErrorTest : public DataSetFixture, public ::testing::WithParamInterface<PostErrorCase> {
 public:
  // For daRetry, fills NAME before answering, so the retried post succeeds; every other answer
  // leaves NAME empty.
  void OnPostError(TDataSet* aDataSet, EDatabaseError&, TDataAction& aAction) {
    ++calls;
    if (GetParam().action == daRetry) aDataSet->FieldByName(u"NAME")->SetAsString(u"fixed");
    aAction = GetParam().action;
  }
  int calls = 0;
};

// An append with only ID lacks the required NAME, so the handler runs exactly once, even for
// daRetry. daRetry stores the row and returns to browse; daAbort raises EAbort; daFail raises
// EDatabaseError. Both of those leave the insert open with 10 rows.
TEST_P(PostErrorTest, AnswerDecidesWhatHappens) {
  ds->OnPostError = TDataSetErrorEvent::Of<&PostErrorTest::OnPostError>(this);
  ds->Append();
  ds->FieldByName(u"ID")->SetAsInteger(11);
  bool aborted = false, failed = false;
  try {
    ds->Post();
  } catch (const EAbort&) {
    aborted = true;
  } catch (const EDatabaseError&) {
    failed = true;
  }
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(aborted, GetParam().abort);
  EXPECT_EQ(failed, !GetParam().posted && !GetParam().abort);
  EXPECT_EQ(ds->State(), GetParam().posted ? dsBrowse : dsInsert);
  EXPECT_EQ(ds->RowCount(), GetParam().posted ? 11 : 10);
}

INSTANTIATE_TEST_SUITE_P(Actions, PostErrorTest,
                         ::testing::Values(PostErrorCase{daRetry, true, false}, PostErrorCase{daAbort, false, true},
                                           PostErrorCase{daFail, false, false}));

// Moving to Last posts a pending modified append first, so ID 11 ends up in the last slot. An
// append left untouched is dropped by First, so the count stays 11.
TEST_F(DataSetFixture, LastPostsAPendingAppend) {
  ds->Append();
  ds->FieldByName(u"ID")->SetAsInteger(11);
  ds->FieldByName(u"NAME")->SetAsString(u"n11");
  ds->Last();
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(Trace(), "3 [8,9,10,11] E");
  // An unmodified insert is dropped instead.
  ds->Append();
  ds->First();
  EXPECT_EQ(ds->RowCount(), 11);
}

class FilterTest : public DataSetFixture {
 public:
  // Accepts a row only when its ID is even.
  void EvenOnly(TDataSet* aDataSet, bool& aAccept) { aAccept = aDataSet->FieldByName(u"ID")->AsInteger() % 2 == 0; }
};

// Setting the handler alone filters nothing; SetFiltered(true) refetches the ring through it,
// giving [2,4,6,8] and five records. After filtering is switched off, the Find calls still apply
// the handler, and FindNext from ID 10 fails and clears Found.
TEST_F(FilterTest, OnFilterRecordHidesRowsWhileFiltered) {
  ds->SetOnFilterRecord(TFilterRecordEvent::Of<&FilterTest::EvenOnly>(this));
  EXPECT_EQ(Trace(), "0 [1,2,3,4] B");  // not filtered yet
  ds->SetFiltered(true);
  EXPECT_EQ(Trace(), "0 [2,4,6,8] B");
  EXPECT_EQ(ds->RecordCount(), 5);
  ds->Last();
  EXPECT_EQ(Trace(), "3 [4,6,8,10] E");
  ds->SetFiltered(false);
  EXPECT_EQ(ds->RecordCount(), 10);
  // FindFirst and FindNext use the filter without Filtered.
  EXPECT_TRUE(ds->FindFirst());
  EXPECT_EQ(Id(), 2);
  EXPECT_TRUE(ds->FindNext());
  EXPECT_EQ(Id(), 4);
  EXPECT_TRUE(ds->FindLast());
  EXPECT_EQ(Id(), 10);
  EXPECT_FALSE(ds->FindNext());
  EXPECT_FALSE(ds->Found());
}

// MoveBy(6) from ID 1 lands on ID 7, whose bookmark is four bytes. Returning to it lays out the
// ring as Locate does, with one row before it. A two-byte bookmark is not valid, and the bookmark
// of ID 1 compares below that of ID 7.
TEST_F(DataSetFixture, BookmarksAreRowNumbers) {
  ds->MoveBy(6);
  const TBookmark mark = ds->GetBookmark();
  ASSERT_EQ(mark.size(), 4u);
  ds->First();
  ds->GotoBookmark(mark);
  EXPECT_EQ(Id(), 7);
  EXPECT_EQ(Trace(), "1 [6,7,8,9]");
  EXPECT_TRUE(ds->BookmarkValid(mark));
  EXPECT_FALSE(ds->BookmarkValid(TBookmark{1, 2}));
  ds->First();
  EXPECT_LT(ds->CompareBookmarks(ds->GetBookmark(), mark), 0);
  EXPECT_EQ(ds->CompareBookmarks(mark, mark), 0);
}

// Case-insensitive Locate matches "N7" to "n7". A case-sensitive miss leaves the cursor where it
// was. A multi-field Locate takes ';'-separated names and a variant array of values in the same
// order. Lookup returns the result field's value, or null when nothing matches, and leaves the
// ring untouched.
TEST_F(DataSetFixture, LocateAndLookup) {
  EXPECT_TRUE(ds->Locate(u"NAME", Variant(u"N7"), {loCaseInsensitive}));
  EXPECT_EQ(Id(), 7);
  EXPECT_FALSE(ds->Locate(u"NAME", Variant(u"N7"), {}));
  EXPECT_EQ(Id(), 7);
  EXPECT_TRUE(ds->Locate(u"ID;NAME", [] {
    Variant v = Variant::createArray(0, 1, varVariant);
    v.arrayPut(0, Variant(3));
    v.arrayPut(1, Variant(u"n3"));
    return v;
  }(), {}));
  EXPECT_EQ(Id(), 3);
  const std::string before = Trace();
  EXPECT_EQ(ds->Lookup(u"ID", Variant(9), u"NAME").toString(), u"n9");
  EXPECT_TRUE(ds->Lookup(u"ID", Variant(99), u"NAME").isNull());
  EXPECT_EQ(Trace(), before);
}

// Cancel discards the edited NAME. A second edit is posted by Next, so Prior reads "two" back from
// the stored row.
TEST_F(DataSetFixture, EditChangesTheRowOnPostOnly) {
  ds->MoveBy(1);
  ds->Edit();
  EXPECT_EQ(ds->State(), dsEdit);
  ds->FieldByName(u"NAME")->SetAsString(u"two");
  EXPECT_TRUE(ds->Modified());
  ds->Cancel();
  EXPECT_EQ(ds->FieldByName(u"NAME")->AsString(), u"n2");
  ds->Edit();
  ds->FieldByName(u"NAME")->SetAsString(u"two");
  ds->Next();  // CheckBrowseMode posts
  EXPECT_EQ(ds->State(), dsBrowse);
  ds->Prior();
  EXPECT_EQ(ds->FieldByName(u"NAME")->AsString(), u"two");
  EXPECT_THROW(ds->FieldByName(u"NAME")->SetAsString(u"x"), EDatabaseError);  // browsing
}

// Closing drops the default fields and refuses navigation; reopening fetches the ring from the
// first row again.
TEST_F(DataSetFixture, ClosedDatasetRefusesAndReopens) {
  ds->Close();
  EXPECT_FALSE(ds->Active());
  EXPECT_EQ(ds->FieldCount(), 0);  // default fields go with the cursor
  EXPECT_THROW(ds->Next(), EDatabaseError);
  ds->Open();
  EXPECT_EQ(Trace(), "0 [1,2,3,4] B");
}

// Rows are deleted from the highest index down, so each index still names a row when its turn
// comes. On the empty set, Edit opens an insert, and Cancel returns to the empty ring.
TEST_F(DataSetFixture, EmptyDatasetIsBofAndEof) {
  ds->Close();
  for (int i = 9; i >= 0; --i) ds->DeleteRow(i);
  ds->Open();
  EXPECT_TRUE(ds->Bof());
  EXPECT_TRUE(ds->Eof());
  EXPECT_TRUE(ds->IsEmpty());
  ds->Edit();  // on an empty dataset: an insert
  EXPECT_EQ(ds->State(), dsInsert);
  ds->Cancel();
  EXPECT_EQ(Trace(), "0 [] B E");
}

// In block-read state Next still moves forward one row; a block size of 0 leaves that state for
// browse.
TEST_F(DataSetFixture, BlockReadMovesForwardOnly) {
  ds->SetBlockReadSize(5);
  EXPECT_EQ(ds->State(), dsBlockRead);
  ds->Next();
  EXPECT_EQ(Id(), 2);
  ds->SetBlockReadSize(0);
  EXPECT_EQ(ds->State(), dsBrowse);
}

// After Last, growing to six buffers fills the ring backwards from the end with the active slot
// last. Shrinking to two keeps the current row in the last slot, and the link's own active record
// agrees.
TEST_F(DataSetFixture, GrowingTheLinkWindowFillsTheRing) {
  ds->Last();
  link->SetBufferCount(6);
  EXPECT_EQ(ds->BufferCount(), 6);
  EXPECT_EQ(Trace(), "5 [5,6,7,8,9,10] E");
  link->SetBufferCount(2);
  EXPECT_EQ(ds->BufferCount(), 2);
  EXPECT_EQ(Trace(), "1 [9,10] E");
  EXPECT_EQ(link->ActiveRecord(), 1);
}

}  // namespace

namespace {

// The vector dataset answers the provider queries with defaults: not SQL-based, no transaction, a
// double-quote quote char, no index definitions and no default order. Executing a statement
// returns 0 and sets the result dataset to nullptr.
TEST_F(DataSetFixture, ProviderDefaultsAndUpdateErrors) {
  EXPECT_FALSE(ds->PSIsSQLBased());
  EXPECT_FALSE(ds->PSInTransaction());
  EXPECT_EQ(ds->PSGetQuoteChar(), u"\"");
  EXPECT_TRUE(ds->PSGetIndexDefs({}).empty());
  EXPECT_EQ(ds->PSGetDefaultOrder(), nullptr);
  TParams none;
  TDataSet* result = ds.get();
  EXPECT_EQ(ds->PSExecuteStatement(u"select 1", none, result), 0);
  EXPECT_EQ(result, nullptr);

  // DatabaseError raises EDatabaseError, as the rethrow check below confirms, so the catch branch
  // supplies the wrapped error. With no previous error, PreviousError is 0.
  const EUpdateError first = [&] {
    try {
      DatabaseError(u"boom");
    } catch (...) {
      return ds->PSGetUpdateException(std::current_exception(), nullptr);
    }
  }();
  EXPECT_EQ(first.Message(), u"boom");
  EXPECT_EQ(first.PreviousError(), 0);
  EXPECT_THROW(std::rethrow_exception(first.OriginalException()), EDatabaseError);
  const EUpdateError previous(u"m", u"", 42, 0, nullptr);
  // A plain std::runtime_error gives its text as the message; PreviousError takes the ErrorCode of
  // the error passed as previous, here 42.
  const EUpdateError second =
      ds->PSGetUpdateException(std::make_exception_ptr(std::runtime_error("plain")), &previous);
  EXPECT_EQ(second.Message(), u"plain");
  EXPECT_EQ(second.PreviousError(), 42);
  // An update error passes through unchanged.
  EXPECT_EQ(ds->PSGetUpdateException(std::make_exception_ptr(previous), nullptr).ErrorCode(), 42);
}

// ID 3 is row 2, so the four-character string carries 2 in its first character and zero in the
// others.
TEST_F(DataSetFixture, BookmarkStrCarriesTheBytes) {
  ds->MoveBy(2);
  UnicodeString expected(4, u'\0');
  expected[0] = 2;
  EXPECT_EQ(ds->GetBookmarkStr(), expected);
  ds->Append();
  EXPECT_TRUE(ds->GetBookmark().empty());  // no bookmark of an unposted record
  ds->Cancel();
}

}  // namespace

namespace {

// SetTempState returns the state it replaced. Modified starts false in the temporary state, and a
// field-change event, carrying the field pointer as its integer argument, sets it. RestoreState
// brings back dsEdit together with the edit's own Modified flag, and Cancel clears it.
TEST_F(DataSetFixture, TemporaryStatesKeepModifiedApart) {
  ds->Edit();
  ds->FieldByName(u"NAME")->SetAsString(u"e");
  ASSERT_TRUE(ds->Modified());
  // A key-editing pass starts unmodified, learns of its own field writes,
  // and the edit's flag is back afterwards.
  const TDataSetState saved = ds->SetTempState(dsSetKey);
  EXPECT_FALSE(ds->Modified());
  ds->DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(ds->FieldByName(u"ID")));
  EXPECT_TRUE(ds->Modified());
  ds->RestoreState(saved);
  EXPECT_EQ(ds->State(), dsEdit);
  EXPECT_TRUE(ds->Modified());
  ds->Cancel();
  EXPECT_FALSE(ds->Modified());
}

}  // namespace
