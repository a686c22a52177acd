// The question bank's schema as the engine stores it, the invented sample
// questions, and the sample bank tool on the client kit's in-memory files.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "TessBankSchema.h"
#include "TessSampleBank.h"
#include "nxClientTestKit.h"
#include "nxdb.h"
#include "plCodePage.h"
#include "plDateTime.h"

using namespace platform;

namespace {

// Converts to UTF-8 so EXPECT_EQ compares std::string values and prints the Japanese texts
// readably when a check fails.
std::string u8(const std::u16string& aText) { return toUtf8(aText); }

// ---- The schema -----------------------------------------------------------------------

struct FieldCase {
  const char16_t* name;
  TnxFieldType type;
  // The field's size in its type's units; 0 tells ExpectStoredLayout to skip the units check, as
  // for the integer, blob and date fields.
  std::int32_t units;
};
struct IndexCase {
  const char16_t* name;
  const char16_t* field;
  // idNone on the root's ID makes IDs unique; idAll on the record indices lets many rows share an
  // id, date or time.
  TnxIndexDups dups;
};
struct LevelCase {
  const char16_t* child;  // "" the root table
  std::vector<FieldCase> fields;
  std::vector<IndexCase> indices;
  const char16_t* defaultIndex = nullptr;  // the order a table dataset shows
};

// Built once on first use; ExpectStoredLayout compares fields by position, so the order here must
// match the stored order exactly, not just the set of names.
const std::vector<LevelCase>& bankLayout() {
  static const std::vector<LevelCase> layout = {
      {u"",
       {{u"ID", nxtInt32, 0},
        {u"EXAM_NAME", nxtWideString, 40},
        {u"NUMBER", nxtInt32, 0},
        {u"CATEGORY", nxtWideString, 60},
        {u"category_main", nxtWideString, 40},
        {u"category_number", nxtInt32, 0},
        {u"KEYWORD", nxtWideString, 100},
        {u"QUEST_STATE", nxtBlobWideMemo, 0},
        {u"QUEST_FIG", nxtBlobGraphic, 0},
        {u"ANSWER", nxtBlobWideMemo, 0},
        {u"CORRECT", nxtWideString, 2},
        {u"EXPLAIN_STATE", nxtBlobWideMemo, 0},
        {u"EXPLAIN_FIG", nxtBlobGraphic, 0},
        {u"POINT", nxtBlobWideMemo, 0},
        {u"HANTEI", nxtWideString, 2},
        {u"CKMARK", nxtWideString, 2},
        {u"study_date", nxtDate, 0}},
       {{u"ID", u"ID", idNone}}},
      {u"qzrecord",
       {{u"exam_name", nxtWideString, 40},
        {u"number", nxtInt32, 0},
        {u"category", nxtWideString, 60},
        {u"category_number", nxtInt32, 0},
        {u"category_main", nxtWideString, 40},
        {u"keyword", nxtWideString, 100},
        {u"ans", nxtWideString, 2},
        {u"hantei", nxtWideString, 2},
        {u"date_time", nxtDateTime, 0},
        {u"id", nxtInt32, 0},
        {u"mis", nxtInt32, 0},
        {u"study_date", nxtDate, 0},
        {u"ans_time", nxtTime, 0}},
       {{u"id", u"id", idAll}, {u"study_date", u"study_date", idAll}, {u"date_time", u"date_time", idAll}},
       u"date_time"},
      {u"gcount",
       {{u"start_date_time", nxtDateTime, 0},
        {u"end_date_time", nxtDateTime, 0},
        {u"study_time", nxtDateTime, 0},
        {u"study_date", nxtDate, 0},
        {u"study_sec", nxtInt32, 0}},
       {}},
  };
  return layout;
}

// The kit's engine and a database component on "/data".
class BankFixture : public ::testing::Test {
 protected:
  BankFixture() { db = kit.Database(); }
  // Runs before the members are destroyed, so every table Table() made is freed, newest first,
  // while db and kit still exist.
  ~BankFixture() override {
    for (auto it = tables_.rbegin(); it != tables_.rend(); ++it) TObject::free(*it);
  }
  // The table is bound to db but not opened; the fixture owns it, so callers Open it but never
  // free it.
  TnxTable* Table(const nxString& aName) {
    auto* t = create<TnxTable>(nullptr);
    tables_.push_back(t);
    t->SetDatabase(db);
    t->SetTableName(aName);
    return t;
  }
  // Every level of the stored dictionary against the layout.
  void ExpectStoredLayout() {
    TnxOwned<TnxDataDictionary> stored(create<TnxDataDictionary>());
    // Reads back the dictionary the engine stored for the bank table, so the checks see what was
    // kept, not what was asked for.
    db->GetDataDictionary(kTessBankTable, u"", stored.get());
    for (const LevelCase& level : bankLayout()) {
      SCOPED_TRACE(u8(level.child));
      TnxBaseTableDescriptor* t = stored->GetChild(level.child);
      ASSERT_NE(t, nullptr);
      // An exact count, so an extra or missing field fails here before the per-position name
      // checks could index past the end.
      ASSERT_EQ(t->FieldsDescriptor()->FieldCount(), static_cast<std::int32_t>(level.fields.size()));
      for (std::size_t i = 0; i < level.fields.size(); ++i) {
        TnxFieldDescriptor* f = t->FieldsDescriptor()->Fields(static_cast<std::int32_t>(i));
        EXPECT_EQ(u8(f->Name()), u8(level.fields[i].name)) << i;
        EXPECT_EQ(f->GetFieldType(), level.fields[i].type) << u8(f->Name());
        if (level.fields[i].units) {
          EXPECT_EQ(f->GetFieldUnits(), level.fields[i].units) << u8(f->Name());
        }
      }
      // A level with no indices descriptor, like gcount, counts as zero indices.
      const std::int32_t indices = t->IndicesDescriptor() ? t->IndicesDescriptor()->IndexCount() : 0;
      // A table may carry its engine's own sequential index besides ours.
      std::int32_t matched = 0;
      // Stored indices are matched to expected ones by name; unnamed extras are ignored, while a
      // name stored twice would raise matched above the expected count and fail.
      for (std::int32_t i = 0; i < indices; ++i) {
        TnxIndexDescriptor* index = t->IndicesDescriptor()->Indices(i);
        for (const IndexCase& expected : level.indices) {
          if (index->Name() != expected.name) continue;
          ++matched;
          EXPECT_EQ(index->Dups(), expected.dups) << u8(expected.name);
          // Each expected index is a single-field composite key; its key field number indexes the
          // table's fields to get the field's name.
          auto* key = static_cast<TnxCompKeyDescriptor*>(index->KeyDescriptor());
          ASSERT_EQ(key->KeyFieldCount(), 1) << u8(expected.name);
          EXPECT_EQ(u8(t->FieldsDescriptor()->Fields(key->KeyFields(0)->FieldNumber())->Name()), u8(expected.field));
        }
      }
      EXPECT_EQ(matched, static_cast<std::int32_t>(level.indices.size()));
      // Only qzrecord sets a default index; a negative DefaultIndex means none, which the assert
      // rejects before it is used as an index.
      if (level.defaultIndex) {
        const std::int32_t def = t->IndicesDescriptor()->DefaultIndex();
        ASSERT_GE(def, 0);
        EXPECT_EQ(u8(t->IndicesDescriptor()->Indices(def)->Name()), u8(level.defaultIndex));
      }
    }
  }

  nxtest::ClientTestKit kit;
  TnxDatabase* db = nullptr;

 private:
  std::vector<TnxTable*> tables_;
};

TEST_F(BankFixture, TheBuiltBankKeepsTheProgramsLayoutAndTakesItsRows) {
  db->Open();
  TnxOwned<TnxDataDictionary> dict = tessBankDictionary();
  db->CreateTable(false, kTessBankTable, u"", dict.get());
  ExpectStoredLayout();

  // An answer record as the program appends it, every field set.
  TnxTable* records = Table(kTessRecordTable);
  records->Open();
  records->Append();
  records->FieldByName(u"exam_name")->SetAsString(u"2024年ミルフェタ1");
  records->FieldByName(u"number")->SetAsInteger(3);
  records->FieldByName(u"category")->SetAsString(u"アルゴリズムとプログラミング");
  records->FieldByName(u"category_number")->SetAsInteger(2);
  records->FieldByName(u"category_main")->SetAsString(u"基礎理論");
  records->FieldByName(u"keyword")->SetAsString(u"キーワードアルゴリズムとプログラミング,整列");
  records->FieldByName(u"ans")->SetAsString(u"ウ");
  records->FieldByName(u"hantei")->SetAsString(kTessWrongMark);
  records->FieldByName(u"date_time")->SetAsDateTime(encodeDateTime(2025, 4, 19, 21, 5, 7, 0));
  records->FieldByName(u"id")->SetAsInteger(3);
  records->FieldByName(u"mis")->SetAsInteger(1);
  records->FieldByName(u"study_date")->SetAsDateTime(encodeDate(2025, 4, 19));
  records->FieldByName(u"ans_time")->SetAsDateTime(encodeTime(0, 1, 30, 0));
  // There is no explicit Post; moving to the last row leaves the appended row, and the count of 1
  // after reopening shows it was stored.
  records->Last();
  // Closing and reopening makes the reads below come from the stored table rather than the edit
  // buffer.
  records->Close();
  records->Open();
  ASSERT_EQ(records->RecordCount(), 1);
  EXPECT_EQ(u8(records->FieldByName(u"keyword")->AsString()), "キーワードアルゴリズムとプログラミング,整列");
  // kTessWrongMark is stored and read back as "×".
  EXPECT_EQ(u8(records->FieldByName(u"hantei")->AsString()), "×");
  EXPECT_EQ(records->FieldByName(u"date_time")->AsDateTime(), encodeDateTime(2025, 4, 19, 21, 5, 7, 0));
  EXPECT_EQ(records->FieldByName(u"study_date")->AsDateTime(), encodeDate(2025, 4, 19));
  EXPECT_EQ(records->FieldByName(u"ans_time")->AsDateTime(), encodeTime(0, 1, 30, 0));

  // The run log opens empty; question ids are unique.
  TnxTable* runs = Table(kTessRunLogTable);
  runs->Open();
  EXPECT_EQ(runs->RecordCount(), 0);
  TnxTable* bank = Table(kTessBankTable);
  bank->Open();
  // The first row with ID 7 posts; the second Post must give a client error code other than -1
  // under the unique ID index, and Cancel drops the rejected row so one row remains.
  for (int copy = 0; copy < 2; ++copy) {
    bank->Append();
    bank->FieldByName(u"ID")->SetAsInteger(7);
    if (copy == 0) {
      bank->Post();
    } else {
      EXPECT_NE(nxtest::clientErrorCode([&] { bank->Post(); }), static_cast<TnxResult>(-1));
      bank->Cancel();
    }
  }
  EXPECT_EQ(bank->RecordCount(), 1);
}

// ---- The sample questions -------------------------------------------------------------

// The major category frames of the statistics panel: rows first..last.
struct Frame {
  // An inclusive range of category numbers; the nine frames cover 1 to 23 with no gaps.
  int first, last;
  const char* major;
};
const Frame kFrames[] = {{1, 2, "基礎理論"},
                         {3, 6, "コンピュータシステム"},
                         {7, 11, "技術要素"},
                         {12, 13, "開発技術"},
                         {14, 14, "プロジェクトマネジメント"},
                         {15, 16, "サービスマネジメント"},
                         {17, 18, "システム戦略"},
                         {19, 21, "経営戦略"},
                         {22, 23, "企業と法務"}};

// Returns "none" for a number outside 1 to 23, so a bad category number fails the categoryMain
// check instead of matching some frame.
std::string majorOf(int aCategory) {
  for (const Frame& f : kFrames)
    if (aCategory >= f.first && aCategory <= f.last) return f.major;
  return "none";
}

// The export's rule: quoted when it holds a comma, a double quote or a
// character from U+0001 to U+0020.
bool needsQuotes(const std::u16string& aField) {
  // For example "a,b" or a text with CR LF (0x0D, 0x0A) needs quotes, while plain Japanese text
  // does not.
  for (char16_t c : aField)
    if (c == u',' || c == u'"' || (c >= 1 && c <= 0x20)) return true;
  return false;
}

TEST(SampleQuestions, FollowTheBanksNumberingCategoriesAndAnswers) {
  const std::vector<TessSampleQuestion> questions = tessSampleQuestions();
  ASSERT_EQ(questions.size(), 46u);
  const char* const cycle[] = {"エ", "ア", "イ", "ウ"};  // by id mod 4
  std::set<std::string> categories;
  for (std::size_t i = 0; i < questions.size(); ++i) {
    const TessSampleQuestion& q = questions[i];
    SCOPED_TRACE(q.id);
    // Two questions per category: i = 5 gives category 3 and k = 1, so the id is 2 * 3 - 1 + 1 =
    // 6, and it comes from the second exam.
    const int category = static_cast<int>(i / 2) + 1;
    const int k = static_cast<int>(i % 2);
    EXPECT_EQ(q.id, static_cast<std::int32_t>(i) + 1);
    EXPECT_EQ(q.id, 2 * category - 1 + k);
    EXPECT_EQ(q.categoryNumber, category);
    EXPECT_EQ(q.number, category);
    EXPECT_EQ(u8(q.examName), k == 0 ? "2024年ミルフェタ1" : "2023年ミルフェタ2");
    EXPECT_EQ(u8(q.categoryMain), majorOf(category));
    EXPECT_EQ(q.keyword.rfind(u"キーワード" + q.category, 0), 0u);
    EXPECT_EQ(u8(q.questState), u8(u"サンプル問題：" + q.category + u"について正しいものを選べ。"));
    EXPECT_EQ(u8(q.answer), "ア 選択肢1\r\nイ 選択肢2\r\nウ 選択肢3\r\nエ 選択肢4");
    // The correct choice cycles with the id: id 1 gives ア, id 4 gives エ.
    EXPECT_EQ(u8(q.correct), cycle[q.id % 4]);
    EXPECT_FALSE(q.explainState.empty());
    EXPECT_FALSE(q.point.empty());
    // Only question 1 carries figures; every other question's figures are empty.
    EXPECT_EQ(q.questFig.empty(), q.id != 1);
    EXPECT_EQ(q.explainFig.empty(), q.id != 1);
    categories.insert(u8(q.category));
  }
  // 46 questions at two per category give 23 distinct category names.
  EXPECT_EQ(categories.size(), 23u);
  EXPECT_EQ(u8(questions[0].category), "基礎理論");
  EXPECT_EQ(u8(questions[45].category), "法務");
}

TEST(SampleQuestions, ThreeRowsMakeThePointExportQuoteAndEveryTextFitsCodePage932) {
  std::vector<std::pair<std::int32_t, std::string>> quoted;
  for (const TessSampleQuestion& q : tessSampleQuestions()) {
    // The point list's exported text fields.
    const std::pair<const char*, const std::u16string*> exported[] = {
        {"category_main", &q.categoryMain}, {"category", &q.category}, {"keyword", &q.keyword},
        {"exam_name", &q.examName},         {"point", &q.point}};
    for (const auto& [name, text] : exported)
      if (needsQuotes(*text)) quoted.emplace_back(q.id, name);
    // Every stored text is checked, including answer and questState, which the point export leaves
    // out.
    for (const std::u16string* text : {&q.examName, &q.category, &q.categoryMain, &q.keyword, &q.questState,
                                       &q.answer, &q.correct, &q.explainState, &q.point}) {
      // A matching round trip with no '?' byte requires each character to exist in code page 932,
      // because an unmappable character would come back as '?'.
      const std::string bytes = encodeText(*text, 932);
      EXPECT_EQ(u8(decodeText(bytes, 932)), u8(*text)) << q.id;
      EXPECT_EQ(bytes.find('?'), std::string::npos) << q.id << " " << u8(*text);
    }
  }
  // Only ids 2 and 4 (their points) and id 3 (its keyword) need quotes; the checks below show the
  // cause: a CR LF, a double quote and a comma.
  const std::vector<std::pair<std::int32_t, std::string>> expected = {{2, "point"}, {3, "keyword"}, {4, "point"}};
  EXPECT_EQ(quoted, expected);
  const std::vector<TessSampleQuestion> questions = tessSampleQuestions();
  EXPECT_NE(questions[2].keyword.find(u','), std::u16string::npos);
  EXPECT_NE(questions[1].point.find(u"\r\n"), std::u16string::npos);
  EXPECT_NE(questions[3].point.find(u'"'), std::u16string::npos);
}

std::uint32_t le32(const std::vector<std::uint8_t>& aBytes, std::size_t aAt) {
  // The top byte is widened to 32 bits before the shift by 24, so it does not shift into an int's
  // sign bit.
  return aBytes[aAt] | aBytes[aAt + 1] << 8 | aBytes[aAt + 2] << 16 | static_cast<std::uint32_t>(aBytes[aAt + 3]) << 24;
}

TEST(SampleQuestions, TheFigureIsAnUncompressedBitmapOfABoxAndAnArrow) {
  const std::int32_t width = 30, height = 20;  // rows of 90 bytes padded to 92
  const std::vector<std::uint8_t> bmp = tessBoxArrowBitmap(width, height, 0x123456);
  // 54 header bytes (14 file, 40 info) plus 20 rows of 92 bytes: 30 pixels * 3 = 90, rounded up to
  // a multiple of 4.
  ASSERT_EQ(bmp.size(), 54u + 92u * 20u);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  // The header's file size, at offset 2, must equal the whole buffer.
  EXPECT_EQ(le32(bmp, 2), bmp.size());
  EXPECT_EQ(le32(bmp, 10), 54u);
  EXPECT_EQ(le32(bmp, 14), 40u);
  EXPECT_EQ(le32(bmp, 18), 30u);
  // A positive height means the rows are stored bottom-up, which the pixel lambda undoes.
  EXPECT_EQ(le32(bmp, 22), 20u);
  EXPECT_EQ(bmp[26] | bmp[27] << 8, 1);
  // One plane and 24 bits per pixel, so each pixel is 3 bytes with no palette.
  EXPECT_EQ(bmp[28] | bmp[29] << 8, 24);
  EXPECT_EQ(le32(bmp, 30), 0u);  // no compression
  // The pixel at (x, y) counted from the top left, as 0xRRGGBB.
  auto pixel = [&](int x, int y) {
    // The row is flipped for bottom-up storage: (0, 0) is at 54 + 19 * 92 = 1802. The bytes are
    // blue, green, red, so blue lands in the low byte of 0xRRGGBB.
    const std::size_t at = 54 + static_cast<std::size_t>(height - 1 - y) * 92 + static_cast<std::size_t>(x) * 3;
    return static_cast<std::uint32_t>(bmp[at] | bmp[at + 1] << 8 | bmp[at + 2] << 16);
  };
  struct Probe {
    int x, y;
    std::uint32_t colour;
    const char* what;
  };
  // The box's corners are coloured but (7, 10) inside is white, so the box is an outline. Shaft,
  // head and tip lie on or near row 10, to the right of it.
  const Probe probes[] = {{0, 0, 0xFFFFFF, "ground"},
                          {3, 5, 0x123456, "box corner"},
                          {11, 15, 0x123456, "box corner"},
                          {7, 10, 0xFFFFFF, "inside the box"},
                          {18, 10, 0x123456, "arrow shaft"},
                          {26, 10, 0x123456, "arrow tip"},
                          {24, 8, 0x123456, "arrow head"},
                          {29, 19, 0xFFFFFF, "ground"}};
  for (const Probe& p : probes) EXPECT_EQ(pixel(p.x, p.y), p.colour) << p.what << " " << p.x << "," << p.y;
  // Question 1's figures: 96 x 64 pixels.
  EXPECT_EQ(tessSampleQuestions()[0].questFig.size(), 54u + 288u * 64u);
}

// ---- The tool -------------------------------------------------------------------------

TEST_F(BankFixture, TheToolRefusesAnExistingBankAndChangesNothing) {
  FileId file = -1;
  // A 19-byte file where the bank would go stands in for an existing bank; the tool must leave it
  // as it is.
  ASSERT_EQ(kit.Fs().open("/data/qbnk.nx1", {FileAccess::readWrite, FileShare::none, true, false}, file), 0);
  const std::string history = "a learner's history";
  std::size_t done = 0;
  ASSERT_EQ(kit.Fs().writeAt(file, history.data(), history.size(), 0, done), 0);
  ASSERT_EQ(kit.Fs().close(file), 0);

  // The tool works on the kit's in-memory files, the same filesystem the checks below read.
  const TessSampleBankOutcome outcome = tessMakeSampleBank("/data");
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_NE(outcome.message.find("/data/qbnk.nx1 already exists"), std::string::npos) << outcome.message;
  std::vector<std::string> names;
  ASSERT_EQ(kit.Fs().listDirectory("/data", names), 0);
  // Only the existing file remains, and its unchanged size shows the tool neither wrote nor
  // truncated it.
  EXPECT_EQ(names, std::vector<std::string>{"qbnk.nx1"});
  PathInfo info;
  ASSERT_EQ(kit.Fs().pathInfo("/data/qbnk.nx1", info), 0);
  EXPECT_EQ(info.size, static_cast<std::int64_t>(history.size()));
}

TEST_F(BankFixture, TheToolMakesTheBankThatReopensWithTheSampleQuestions) {
  const TessSampleBankOutcome outcome = tessMakeSampleBank("/data");
  ASSERT_EQ(outcome.exitCode, 0) << outcome.message;
  db->Open();
  ExpectStoredLayout();
  const std::vector<TessSampleQuestion> expected = tessSampleQuestions();
  TnxTable* bank = Table(kTessBankTable);
  // Reading by the ID index gives rows in id order, so row i lines up with expected[i].
  bank->SetIndexName(u"ID");
  bank->Open();
  ASSERT_EQ(bank->RecordCount(), 46);
  std::size_t i = 0;
  for (bank->First(); !bank->Eof(); bank->Next(), ++i) {
    const TessSampleQuestion& q = expected.at(i);
    SCOPED_TRACE(q.id);
    EXPECT_EQ(bank->FieldByName(u"ID")->AsInteger(), q.id);
    EXPECT_EQ(u8(bank->FieldByName(u"EXAM_NAME")->AsString()), u8(q.examName));
    EXPECT_EQ(bank->FieldByName(u"NUMBER")->AsInteger(), q.number);
    EXPECT_EQ(u8(bank->FieldByName(u"CATEGORY")->AsString()), u8(q.category));
    EXPECT_EQ(u8(bank->FieldByName(u"category_main")->AsString()), u8(q.categoryMain));
    EXPECT_EQ(bank->FieldByName(u"category_number")->AsInteger(), q.categoryNumber);
    EXPECT_EQ(u8(bank->FieldByName(u"KEYWORD")->AsString()), u8(q.keyword));
    EXPECT_EQ(u8(bank->FieldByName(u"QUEST_STATE")->AsString()), u8(q.questState));
    EXPECT_EQ(u8(bank->FieldByName(u"ANSWER")->AsString()), u8(q.answer));
    EXPECT_EQ(u8(bank->FieldByName(u"CORRECT")->AsString()), u8(q.correct));
    EXPECT_EQ(u8(bank->FieldByName(u"EXPLAIN_STATE")->AsString()), u8(q.explainState));
    EXPECT_EQ(u8(bank->FieldByName(u"POINT")->AsString()), u8(q.point));
    EXPECT_EQ(bank->FieldByName(u"QUEST_FIG")->AsBytes(), q.questFig);
    EXPECT_EQ(bank->FieldByName(u"EXPLAIN_FIG")->AsBytes(), q.explainFig);
    // The tool leaves the learner's fields null: judgement, check mark and study date.
    for (const char16_t* unset : {u"HANTEI", u"CKMARK", u"study_date"})
      EXPECT_TRUE(bank->FieldByName(unset)->IsNull()) << u8(unset);
  }
  // The record and run-log tables start empty in a fresh bank.
  for (const char16_t* empty : {kTessRecordTable, kTessRunLogTable}) {
    TnxTable* t = Table(empty);
    t->Open();
    EXPECT_EQ(t->RecordCount(), 0) << u8(empty);
  }
  // The database is closed before the tool runs again; the second run must refuse, since the bank
  // it made now exists.
  db->Close();

  const TessSampleBankOutcome again = tessMakeSampleBank("/data");
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.message.find("already exists"), std::string::npos) << again.message;
}

}  // namespace
