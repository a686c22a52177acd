// The plan value of the row builder and its printed form.
#include "nxsqlTableExpPlan.h"

#include "nxsqlCondExpPred.h"
#include "nxsqlTableExpInt.h"
#include "nxsqlTableExpRowBuilder.h"

TnxSqlRowRangeList* TnxSqlJoinPlan::Term(std::int32_t aTerm) const {
  if (aTerm < 0 || aTerm >= TermCount()) return nullptr;
  return Terms[std::size_t(aTerm)].get();
}

std::vector<nxString> TnxSqlJoinPlan::AccessPathLines(std::int32_t aTerm) const {
  using nxsqlte::cat;
  std::vector<nxString> lines;
  TnxSqlRowRangeList* ordered = Term(aTerm);
  if (!ordered) return lines;
  for (std::int32_t i = ordered->Count() - 1; i >= 0; --i) {
    TnxSqlRowRange* source = ordered->GetItem(i);
    lines.push_back(cat({u"Table:", TnxSqlRowBuilder::TableLogName(source->Table()), u" (Estimated records: ",
                         nxsqlte::numText(source->fEstimatedRangeCount), u")"}));
    TnxSqlKeyRelation* rel = source->KeyRelation();
    if (!rel) {
      lines.push_back(u"no relation");
      continue;
    }
    lines.push_back(cat({u"Index name:", rel->FIndexName}));
    for (std::int32_t k = 0; k < rel->RelationFieldCount(); ++k) {
      const TnxSqlKeyRelationSegmentData& seg = rel->Segment(k);
      const nxString column = seg.RelationField ? seg.RelationField->Name() : nxString();
      lines.push_back(cat({u"Primary relation:", column, u" ", nxSqlRelOpText(seg.RelationOperator), u" ",
                           seg.ArgExpression ? seg.ArgExpression->ToString() : nxString()}));
      if (seg.RelationOperatorB != roNone)
        lines.push_back(cat({u"Secondary relation:", column, u" ", nxSqlRelOpText(seg.RelationOperatorB), u" ",
                             seg.ArgExpressionB ? seg.ArgExpressionB->ToString() : nxString()}));
    }
  }
  return lines;
}
