/*
 * Turns what a statement left behind into comparable values. valueText renders a Variant as text,
 * and readSuccess and readFailure decode the result stream the statement wrote. plansOf,
 * selectPlansOf, buildCountsOf and blockPlansMadeOf walk the statement's node tree and collect, in
 * traversal order, what each SELECT or join recorded. readSuccess continues from where the
 * statement left the stream, while readFailure reads a length-prefixed text from the stream's
 * current position.
 */
#include "nxSqlHarness.h"

#include <algorithm>
#include <cmath>

#include "nxllBdeStrings.h"
#include "nxllException.h"
#include "nxsqlTableExp.h"
#include "nxsqlTableExpRowBuilder.h"
#include "plCodePage.h"

namespace sqlharness {

namespace {

// Four raw bytes into an int32, in the host's byte order.
std::int32_t rdInt32(TStream& aStream) {
  std::int32_t v = 0;
  aStream.ReadBuffer(&v, 4);
  return v;
}

std::string rdAnsi(TStream& aStream) {
  const std::int32_t n = rdInt32(aStream);
  // A length that is negative or longer than the bytes left yields "<corrupt>" without reading the
  // text, so later reads continue right after the prefix.
  if (n < 0 || n > aStream.Size() - aStream.Position()) return "<corrupt>";
  std::string s(std::size_t(n), '\0');
  if (n > 0) aStream.ReadBuffer(s.data(), n);
  return s;
}

}  // namespace

std::string valueText(const platform::Variant& aValue) {
  if (aValue.isNullOrEmpty()) return "NULL";
  if (aValue.type() == platform::varBoolean) return aValue.toBoolean() ? "TRUE" : "FALSE";
  // Bytes as hexadecimal digits, as X'...' writes them.
  if (aValue.isByteArray()) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (const auto b : aValue.bytes()) {
      // Each byte becomes two digits, high nibble first: 0x3A gives "3A"; an empty array gives an
      // empty string.
      text += kDigits[(std::uint8_t(b) >> 4) & 0xF];
      text += kDigits[std::uint8_t(b) & 0xF];
    }
    return text;
  }
  if (aValue.isNumeric()) {
    const double d = aValue.toDouble();
    // Whole values below 1e15 in magnitude print through int64 without decimals (3.0 gives "3");
    // fractions, larger values and non-numeric values use the Variant's own string form.
    if (std::floor(d) == d && std::fabs(d) < 1e15) return std::to_string(std::int64_t(d));
  }
  return platform::toUtf8(aValue.toString());
}

void readSuccess(TStream& aStream, bool aCursor, TSqlOutcome& aOutcome) {
  // Cursor results begin with a one-byte live flag and the index id, other statements with the
  // rows-affected count; the records read and a line count follow either way.
  if (aCursor) {
    std::uint8_t live = 0;
    aStream.ReadBuffer(&live, 1);
    aOutcome.Live = live != 0;
    aOutcome.IndexID = rdInt32(aStream);
  } else {
    aOutcome.RowsAffected = rdInt32(aStream);
  }
  aOutcome.RecordsRead = rdInt32(aStream);
  const std::int32_t lines = rdInt32(aStream);
  // The loop also stops at the stream's end, so a line count larger than the lines written reads
  // no further; each line gets a trailing newline.
  for (std::int32_t i = 0; i < lines && aStream.Position() < aStream.Size(); ++i) aOutcome.Log += rdAnsi(aStream) + "\n";
}

std::vector<TPlanSeen> plansOf(TnxSqlNode* aRoot) {
  std::vector<TPlanSeen> plans;
  if (!aRoot) return plans;
  aRoot->Traverse(
      [&plans](TnxSqlNode* aNode, platform::TObject*) {
        TnxSqlRowBuilder* builder = nullptr;
        if (auto* select = platform::objectAs<TnxSqlSELECT>(aNode)) builder = select->RowBuilder();
        if (auto* join = platform::objectAs<TnxSqlJoinTableExp>(aNode)) builder = join->RowBuilder();
        // Builders whose strategy is jsNone are left out, so the list holds only row builds that
        // chose a strategy.
        if (!builder || builder->Plan().Strategy == jsNone) return;
        const TnxSqlJoinPlan& plan = builder->Plan();
        TPlanSeen seen;
        seen.Strategy = plan.Strategy;
        seen.Keyed = plan.Keyed;
        if (plan.Driver >= 0)
          seen.Driver = platform::toUtf8(TnxSqlRowBuilder::TableLogName(builder->Sources()->GetItem(plan.Driver)->Table()));
        seen.SecondaryRange = platform::toUtf8(plan.SecondaryRangeIndex);
        if (plan.Strategy == jsMergeJoin)
          for (const nxString& index : plan.SideIndex) seen.SideIndex.push_back(platform::toUtf8(index));
        for (std::int32_t t = 0; t < plan.TermCount(); ++t) {
          std::vector<std::pair<std::string, std::string>> path;
          const TnxSqlRowRangeList* ordered = plan.Term(t);
          // The term's ranges are taken from last to first, giving the outermost-first order
          // TPlanSeen describes.
          for (std::int32_t i = ordered->Count() - 1; i >= 0; --i) {
            const TnxSqlRowRange* source = ordered->GetItem(i);
            path.emplace_back(platform::toUtf8(TnxSqlRowBuilder::TableLogName(source->Table())),
                              source->KeyRelation() ? platform::toUtf8(source->KeyRelation()->FIndexName) : "");
          }
          seen.Paths.push_back(path);
        }
        for (const TnxSqlPlannedJoinIndex& index : plan.JoinIndexes) {
          // Appended piece by piece: GCC 12 reports a false overlap for
          // operator+ on temporaries.
          std::string key = platform::toUtf8(TnxSqlRowBuilder::TableLogName(index.Table));
          key += '(';
          // A table t indexed on columns a and b gives "t(a,b)".
          for (std::size_t k = 0; k < index.Columns.size(); ++k) {
            if (k > 0) key += ',';
            key += platform::toUtf8(index.Columns[k]);
          }
          key += ')';
          seen.JoinIndexes.push_back(key);
        }
        seen.OrderIndex = platform::toUtf8(plan.OrderIndex);
        seen.OrderReversed = plan.OrderReversed;
        seen.PlansMade = builder->PlansMade();
        plans.push_back(seen);
      },
      nullptr, true);
  return plans;
}

std::vector<TnxSqlSelectPlan> selectPlansOf(TnxSqlNode* aRoot) {
  std::vector<TnxSqlSelectPlan> plans;
  if (!aRoot) return plans;
  aRoot->Traverse(
      [&plans](TnxSqlNode* aNode, platform::TObject*) {
        auto* select = platform::objectAs<TnxSqlSELECT>(aNode);
        // Only SELECTs whose last plan has a family other than sfNone are collected, while
        // buildCountsOf and blockPlansMadeOf push a value for every SELECT, so the indexes of
        // these lists need not line up.
        if (select && select->LastPlan().Family != sfNone) plans.push_back(select->LastPlan());
      },
      nullptr, true);
  return plans;
}

std::vector<std::int64_t> buildCountsOf(TnxSqlNode* aRoot) {
  std::vector<std::int64_t> builds;
  if (!aRoot) return builds;
  aRoot->Traverse(
      [&builds](TnxSqlNode* aNode, platform::TObject*) {
        if (auto* select = platform::objectAs<TnxSqlSELECT>(aNode)) builds.push_back(select->BuildCount());
      },
      nullptr, true);
  return builds;
}

std::vector<std::int64_t> blockPlansMadeOf(TnxSqlNode* aRoot) {
  std::vector<std::int64_t> made;
  if (!aRoot) return made;
  aRoot->Traverse(
      [&made](TnxSqlNode* aNode, platform::TObject*) {
        if (auto* select = platform::objectAs<TnxSqlSELECT>(aNode)) made.push_back(select->PlansMade());
      },
      nullptr, true);
  return made;
}

std::string readFailure(TStream& aStream, TnxResult aCode) {
  // Fewer than four bytes hold no length prefix, so the failure text is empty.
  if (aStream.Size() < 4) return {};
  // The text the client shows: without the encoded exception data.
  std::string text = rdAnsi(aStream);
  // Everything from the first "<[--" on is dropped: "abc<[--xyz" becomes "abc".
  if (const std::size_t at = text.find("<[--"); at != std::string::npos) text.resize(at);
  nxString message = platform::decodeText(text, 0);
  if (aCode != 0) {
    const nxString org = nxGetOrgPlaceholder();
    const nxString standard = nxGetErrorString(aCode);
    // The search resumes after the inserted standard text, so a standard text that itself contains
    // the placeholder is not replaced again.
    for (std::size_t at = message.find(org); at != nxString::npos; at = message.find(org, at + standard.size()))
      message.replace(at, org.size(), standard);
  }
  return platform::toUtf8(nxUnescapeMarkers(message));
}

// The argument is taken by value, so the caller's vector is untouched; duplicates are kept, so
// they count in the comparison.
std::vector<std::string> sorted(std::vector<std::string> aRows) {
  std::sort(aRows.begin(), aRows.end());
  return aRows;
}

}  // namespace sqlharness
