#include "nxsqlCondExpRowRange.h"

#include "nxsqlCondExpExpr.h"
#include "nxsqlProxiesField.h"

namespace {

bool rrIsEquality(TnxSqlRelOp aOp) { return aOp == roEQ || aOp == roInList; }

bool rrIsLiteral(TnxSqlContext* aContext, TnxSqlSimpleExpression* aExp) {
  return aExp && (aExp->HasStaticValue(aContext) == hsvYes || aExp->IsParameter());
}

nxString rrUpper(nxString s) {
  for (char16_t& c : s)
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
  return s;
}

nxString rrText(const TnxSqlNode* aNode) { return aNode ? aNode->ToString() : nxString(); }

}  // namespace

TnxSqlKeyRelationSegmentData& TnxSqlKeyRelation::AddSegment() {
  SegmentData.emplace_back();
  return SegmentData.back();
}

TnxSqlKeyRelationSegmentData& TnxSqlKeyRelation::Segment(std::int32_t Index) {
  if (Index < 0 || Index >= RelationFieldCount()) throw EnxInternalSQLException(u"Index out of range");
  return SegmentData[std::size_t(Index)];
}

const TnxSqlKeyRelationSegmentData& TnxSqlKeyRelation::Segment(std::int32_t Index) const {
  if (Index < 0 || Index >= RelationFieldCount()) throw EnxInternalSQLException(u"Index out of range");
  return SegmentData[std::size_t(Index)];
}

std::int32_t TnxSqlKeyRelation::EqualKeyDepth() const {
  std::int32_t n = 0;
  for (const TnxSqlKeyRelationSegmentData& s : SegmentData) {
    if (!rrIsEquality(s.RelationOperator)) break;
    ++n;
  }
  return n;
}

bool TnxSqlKeyRelation::ClosedSegment() const {
  if (SegmentData.empty()) return false;
  const TnxSqlKeyRelationSegmentData& s = SegmentData.back();
  return rrIsEquality(s.RelationOperator) || s.RelationOperatorB != roNone;
}

bool TnxSqlKeyRelation::UniqueValue() const {
  return !SegmentData.empty() && rrIsEquality(SegmentData.back().RelationOperator);
}

bool TnxSqlKeyRelation::StartsWithLiterals(TnxSqlContext* Context) const {
  if (SegmentData.empty()) return false;
  TnxSqlNode* arg = SegmentData.front().ArgExpression;
  if (auto* list = platform::objectAs<TnxSqlSimpleExpressionList>(arg)) {
    for (std::int32_t i = 0; i < list->Count(); ++i)
      if (!rrIsLiteral(Context, list->GetItem(i))) return false;
    return true;
  }
  return rrIsLiteral(Context, platform::objectAs<TnxSqlSimpleExpression>(arg));
}

bool TnxSqlKeyRelation::IsEqual(const TnxSqlKeyRelationSegmentData& Segment1,
                                const TnxSqlKeyRelationSegmentData& Segment2) {
  if (Segment1.RelationOperator != Segment2.RelationOperator) return false;
  if (!Segment1.RelationField || !Segment2.RelationField) {
    if (Segment1.RelationField != Segment2.RelationField) return false;
  } else if (rrUpper(Segment1.RelationField->Name()) != rrUpper(Segment2.RelationField->Name())) {
    return false;
  }
  return rrText(Segment1.ArgExpression) == rrText(Segment2.ArgExpression) &&
         Segment1.RelationKeyIsCaseInsensitive == Segment2.RelationKeyIsCaseInsensitive &&
         Segment1.RelationKeyFieldIsAlpha == Segment2.RelationKeyFieldIsAlpha &&
         Segment1.RelationKeyIndexAsc == Segment2.RelationKeyIndexAsc && Segment1.SameCase == Segment2.SameCase &&
         Segment1.IsNullTest == Segment2.IsNullTest && Segment1.RelationOperatorB == Segment2.RelationOperatorB &&
         Segment1.SameCaseB == Segment2.SameCaseB;
}
