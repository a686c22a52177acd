// Key relations: condition factors of the form column relop value matched to
// the leading segments of one index, made by the planner for a row source.
// Family of the module nxsqlCondExp.
//
// Thread safety: used only by the thread executing the statement.
#pragma once

#include <cstdint>
#include <deque>

#include "nxsqlCondExpCond.h"

class TnxSqlContext;
class TnxSqlFieldProxy;

// One index segment restricted by a relation (and maybe bounded from the
// other side by a second one).
struct TnxSqlKeyRelationSegmentData {
  TnxSqlRelOp RelationOperator = roNone;
  bool RelationKeyIsCaseInsensitive = false;
  bool RelationKeyFieldIsAlpha = false;
  bool RelationKeyIndexAsc = false;
  TnxSqlNode* ArgExpression = nullptr;  // not owned
  TnxSqlFieldProxy* RelationField = nullptr;
  bool SameCase = false;
  bool IsNullTest = false;  // IS NULL: a NULL value is a real key value
  TnxSqlCondFactor* RelationB = nullptr;  // not owned
  TnxSqlRelOp RelationOperatorB = roNone;
  TnxSqlNode* ArgExpressionB = nullptr;  // not owned
  bool SameCaseB = false;
};

class TnxSqlKeyRelation {
 public:
  TnxSqlCondFactor* FCondF = nullptr;  // not owned
  nxString FIndexName;
  std::int32_t FRelationKeyFieldCount = 0;
  bool FRelationKeyIsUnique = false;
  std::int32_t FDepIndex = -1;

  // A zeroed segment appended as the bottom one.
  TnxSqlKeyRelationSegmentData& AddSegment();
  // "Index out of range" outside 0 .. count-1.
  TnxSqlKeyRelationSegmentData& Segment(std::int32_t Index);
  const TnxSqlKeyRelationSegmentData& Segment(std::int32_t Index) const;
  std::int32_t RelationFieldCount() const { return std::int32_t(SegmentData.size()); }
  TnxSqlKeyRelationSegmentData* BottomSegment() { return SegmentData.empty() ? nullptr : &SegmentData.back(); }

  // Leading segments compared with = or IN.
  std::int32_t EqualKeyDepth() const;
  // The last segment is bounded on both sides.
  bool ClosedSegment() const;
  // The last segment is compared with = or IN.
  bool UniqueValue() const;
  // The first segment's value is a constant or a parameter (every item of a list).
  bool StartsWithLiterals(TnxSqlContext* Context) const;
  static bool IsEqual(const TnxSqlKeyRelationSegmentData& Segment1, const TnxSqlKeyRelationSegmentData& Segment2);

 private:
  std::deque<TnxSqlKeyRelationSegmentData> SegmentData;  // stable references
};
