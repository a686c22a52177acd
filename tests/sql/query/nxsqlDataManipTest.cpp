// The assignment rule of INSERT and UPDATE, type by type.
#include "nxsqlDataManipInt.h"

#include <gtest/gtest.h>

namespace {

TEST(DataManipTypeRule, StrictAndNonStrictByFamily) {
  struct Case {
    TnxFieldType source;
    TnxFieldType target;
    bool strict;
    bool nonStrict;
  };
  const Case cases[] = {
      {nxtInt32, nxtInt32, true, true},
      {nxtInt32, nxtBCD, true, true},            // numeric family
      {nxtDouble, nxtRefNr, true, true},
      {nxtNullString, nxtWideString, true, true},  // character family
      {nxtChar, nxtBlobMemo, true, true},
      {nxtBlob, nxtByteArray, true, true},       // blob family
      {nxtNullString, nxtInt32, false, true},    // a string into an integer: only non-strict
      {nxtInt32, nxtNullString, false, true},
      {nxtDate, nxtDateTime, false, true},       // date types stand alone
      {nxtBoolean, nxtInt8, false, true},
      {nxtGuid, nxtGuid, true, true},
      {nxtBlob, nxtNullString, false, true},     // blob into a string target
      {nxtBlobGraphic, nxtInt32, false, false},  // blob into a number: never
      {nxtByteArray, nxtDate, false, false},
      {nxtBlobMemo, nxtWideString, true, true},
      {nxtBlobMemo, nxtInt32, false, false},     // memo outside the character family: never
      {nxtBlobWideMemo, nxtBlob, false, false},
      {nxtInt32, nxtBlob, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.source) << " -> " << int(c.target));
    EXPECT_EQ(nxsqlAssignmentCompatible(c.source, c.target, false), c.strict);
    EXPECT_EQ(nxsqlAssignmentCompatible(c.source, c.target, true), c.nonStrict);
  }
}

TEST(DataManipTypeRule, ParameterExceptions) {
  struct Case {
    TnxFieldType source;
    TnxFieldType target;
    bool isNull;
    bool accepted;
  };
  const Case cases[] = {
      {nxtDateTime, nxtDate, false, true},
      {nxtDateTime, nxtTime, false, true},
      {nxtDate, nxtTime, false, false},
      {nxtNullString, nxtGuid, false, true},
      {nxtInt32, nxtGuid, false, false},
      {nxtInt32, nxtDate, true, true},  // a NULL parameter goes anywhere
      {nxtNullString, nxtInt32, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.source) << " -> " << int(c.target));
    EXPECT_EQ(nxsqlParameterAssignable(c.source, c.target, c.isNull), c.accepted);
  }
}

}  // namespace
