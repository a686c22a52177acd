// The selectors' statements over the question bank.
#include "FormTessarineInt.h"

namespace tessarine {

namespace {

const char16_t* const kSelectRecordIds =
    u"SELECT * FROM qbnk WHERE id IN (SELECT id FROM \"qbnk:qzrecord\" group by id,exam_name,number,category,keyword "
    u"HAVING ";

// The status suffixes of a panel, in the status items' order.
struct StatusShape {
  const char16_t* Prefix;
  const char16_t* Unanswered;
  const char16_t* WrongHead;
  const char16_t* CheckedHead;
  const char16_t* Tail;  // after the mark, and the whole suffix of "全ての問題"
};

// Panels 2, 3, 4 and 7; the wildcard of panel 7 leads every suffix.
const StatusShape kStatusShapes[] = {
    {u"SELECT * FROM qbnk WHERE exam_name='", u"' and hantei is null order by id", u"' and hantei='",
     u"' and ckmark='", u"' order by id"},
    {u"SELECT * FROM qbnk WHERE category='", u"' and hantei is null order by exam_name desc,number ",
     u"' and hantei='", u"' and ckmark='", u"' order by exam_name desc,number "},
    {u"SELECT * FROM qbnk WHERE category_main='",
     u"' and hantei is null order by category_number,exam_name desc,number ", u"' and hantei='", u"' and ckmark='",
     u"' order by category_number,exam_name desc,number "},
    {u"SELECT * FROM qbnk WHERE quest_state like '%", u"%' and hantei is null order by exam_name desc,number ",
     u"%' and hantei='", u"%' and ckmark='", u"%' order by exam_name desc,number "},
};

}  // namespace

UnicodeString QuoteText(const UnicodeString& aValue) {
  UnicodeString out;
  out.reserve(aValue.size());
  for (char16_t c : aValue) {
    out += c;
    if (c == u'\'') out += u'\'';
  }
  return out;
}

UnicodeString StatusStatement(SelectPanel aPanel, int aItem, const UnicodeString& aValue) {
  if (aPanel == spAll) {
    switch (aItem) {
      case 0:
        return u"SELECT * FROM qbnk WHERE HANTEI is null order by exam_name desc,number ";
      case 1:
        return UnicodeString(u"SELECT * FROM qbnk WHERE HANTEI='") + kTessWrongMark + u"' order by exam_name desc,number ";
      case 2:
        return UnicodeString(u"SELECT * FROM qbnk WHERE CKMARK='") + kTessCheckMark + u"' order by exam_name desc,number ";
      default:
        return u"SELECT * FROM qbnk order by exam_name desc,number ";
    }
  }
  const StatusShape& shape = kStatusShapes[aPanel];
  const UnicodeString head = UnicodeString(shape.Prefix) + QuoteText(aValue);
  // The mark's pieces close the literal themselves: panel 7's wildcard
  // stays only in the first piece.
  const UnicodeString afterMark = aPanel == spText ? UnicodeString(shape.Tail).substr(1) : UnicodeString(shape.Tail);
  switch (aItem) {
    case 0:
      return head + shape.Unanswered;
    case 1:
      return head + shape.WrongHead + kTessWrongMark + afterMark;
    case 2:
      return head + shape.CheckedHead + kTessCheckMark + afterMark;
    default:
      return head + shape.Tail;
  }
}

UnicodeString MistakeStatement(int aItem) {
  static const char16_t* const kTexts[] = {
      u"SELECT * FROM qbnk WHERE study_date=current_date and hantei='×' order by exam_name desc,number ",
      u"SELECT * FROM qbnk WHERE cast(study_date as integer)=(cast(current_date as integer)-1) and hantei='×' order "
      u"by exam_name desc,number ",
      u"SELECT * FROM qbnk WHERE cast(study_date as integer)=(cast(current_date as integer)-2) and hantei='×' order "
      u"by exam_name desc,number",
      u"SELECT * FROM qbnk WHERE (cast(current_date as integer)-cast(study_date as integer))>=3 and "
      u"(cast(current_date as integer)-cast(study_date as integer))<=7 and hantei='×' order by exam_name desc,number",
      u"SELECT * FROM qbnk WHERE (cast(current_date as integer)-cast(study_date as integer))>=8 and "
      u"(cast(current_date as integer)-cast(study_date as integer))<=14 and hantei='×' order by exam_name desc,number",
      u"SELECT * FROM qbnk WHERE (cast(current_date as integer)-cast(study_date as integer))>=15 and hantei='×' order "
      u"by exam_name desc,number"};
  return kTexts[aItem];
}

UnicodeString RateStatement(int aItem) {
  static const char16_t* const kConditions[] = {
      u"(1-sum(mis)/count(id))*100=0",
      u"(1-sum(mis)/count(id))*100>=1 AND (1-sum(mis)/count(id))*100<20",
      u"(1-sum(mis)/count(id))*100>=20 AND (1-sum(mis)/count(id))*100<40",
      u"(1-sum(mis)/count(id))*100>=40 AND (1-sum(mis)/count(id))*100<60",
      u"(1-sum(mis)/count(id))*100>=60 AND (1-sum(mis)/count(id))*100<80",
      u"(1-sum(mis)/count(id))*100>=80 AND (1-sum(mis)/count(id))*100<=100"};
  return UnicodeString(kSelectRecordIds) + kConditions[aItem] + u" ) order by category_number,exam_name desc,number ";
}

UnicodeString CountStatement(bool aCorrect, int aItem) {
  UnicodeString times = aItem >= 7 ? u">=" : u"=";
  times += aItem >= 7 ? u'8' : static_cast<char16_t>(u'1' + aItem);
  if (aCorrect)
    return UnicodeString(kSelectRecordIds) + u"count(id)-sum(mis)" + times +
           u") order by category_number,exam_name desc,number ";
  return UnicodeString(kSelectRecordIds) + u"sum(mis)" + times + u" ) order by category_number,exam_name desc,number ";
}

UnicodeString RandomStatement(int aSet, int aSizeItem) {
  static const char16_t* const kSizes[] = {u"25", u"50", u"75", u"100"};
  const UnicodeString top = UnicodeString(u"SELECT top ") + kSizes[aSizeItem] + u" *,rand() as key FROM qbnk ";
  switch (aSet) {
    case 0:
      return top + u"order by key";
    case 1:
      return top +
             u"WHERE id IN (SELECT id FROM \"qbnk:qzrecord\" group by id,exam_name,number,category,keyword HAVING "
             u"sum(mis)>=1 ) order by key";
    default:
      return top + u"where hantei is null order by key";
  }
}

}  // namespace tessarine
