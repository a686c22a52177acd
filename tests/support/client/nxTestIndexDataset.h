// An index dataset over a named table, for the tests of the index dataset
// until the table component exists: its engine cursor comes from
// idOpenCursor and, with RecordCalls, is then wrapped in a
// TnxRecordingCursor that the test can read and steer.
#pragma once

#include <string>

#include "nxRecordingCursor.h"
#include "nxdb.h"

class TnxTestIndexDataset : public TnxIndexDataSet {
  PL_CLASS_INFO_DECL()
 public:
  using TnxIndexDataSet::TnxIndexDataSet;

  const nxString& TableName() const { return tidTableName; }
  void SetTableName(const nxString& aValue) {
    CheckInactive();
    tidTableName = aValue;
  }
  void SetExclusive(bool aValue) { tidExclusive = aValue; }
  void SetReadOnly(bool aValue) { tidReadOnly = aValue; }
  // Wrap the next engine cursors in a recording cursor.
  void SetRecordCalls(bool aValue) { tidRecordCalls = aValue; }
  // The recording cursor while open with RecordCalls, else nil.
  TnxRecordingCursor* Recorder() const { return platform::objectAs<TnxRecordingCursor>(dsAbstractCursor); }
  bool CanModify() const override { return !tidReadOnly; }
  // The result of the last idOpenCursor.
  TnxResult LastOpenResult() const { return tidLastOpenResult; }
  using TnxIndexDataSet::idOpenCursor;
  const TnxDataSetKeyBufferArray& QueuedKeys() const { return idKeyBufferQueue; }
  // The cached secondary cursor of Locate (nil when none).
  TnxAbstractCursor* LookupCursor() const { return idLookupCursorID.get(); }

 protected:
  void dsOpenEngineCursor() override;

 private:
  nxString tidTableName;
  bool tidExclusive = false;
  bool tidReadOnly = false;
  bool tidRecordCalls = false;
  TnxResult tidLastOpenResult = 0;
};
