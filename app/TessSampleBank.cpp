/*
 * Builds the 46 sample questions in memory, draws their figure bitmaps, renders them as one INSERT
 * script, and makes a new bank file from them through the engine. tessMakeSampleBank first checks
 * that the file is absent. It then starts engine, session and database inside a TessEngineScope,
 * creates qbnk from tessBankDictionary, and runs the script from
 * tessSampleBankScript(tessSampleQuestions()). The scope frees the components and finalizes the
 * libraries on every return. Failures that are std::exception come back as an exit code and an
 * English message; the built flag decides whether the table is deleted again.
 */
#include "TessSampleBank.h"

#include <cerrno>

#include "TessBankSchema.h"
#include "nxSQLLibrary.h"
#include "nxdb.h"
#include "nxdbClientLibrary.h"
#include "nxllException.h"
#include "nxsqlEngine.h"
#include "nxsrServerEngine.h"
#include "plFileSystem.h"

namespace {

std::u16string tessDecimal(std::int32_t aValue) { return platform::fromUtf8(std::to_string(aValue)); }

// Little-endian fields of the BMP headers.
void tessPut16(std::vector<std::uint8_t>& aOut, std::uint32_t aValue) {
  // Low byte first. Through tessPut32, 0x12345678 is stored as 78 56 34 12.
  aOut.push_back(static_cast<std::uint8_t>(aValue));
  aOut.push_back(static_cast<std::uint8_t>(aValue >> 8));
}
void tessPut32(std::vector<std::uint8_t>& aOut, std::uint32_t aValue) {
  tessPut16(aOut, aValue & 0xFFFF);
  tessPut16(aOut, aValue >> 16);
}

// A string literal: inner quotes doubled, line breaks kept as they are.
std::u16string tessSqlString(const std::u16string& aText) {
  // Example: O'Neil becomes 'O''Neil'. Line breaks stay inside the literal as they are.
  std::u16string out = u"'";
  for (char16_t c : aText) {
    out += c;
    if (c == u'\'') out += c;
  }
  return out + u"'";
}

std::u16string tessSqlBinary(const std::vector<std::uint8_t>& aBytes) {
  // Two uppercase hex digits per byte, so 0x5A gives "5A". The reserve covers those digits plus X
  // and the two quotes.
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string out = u"X'";
  out.reserve(aBytes.size() * 2 + 3);
  for (std::uint8_t b : aBytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out + u"'";
}

// Frees the components in reverse order of making and finalizes the
// libraries the tool started.
struct TessEngineScope {
  TessEngineScope() {
    nxdbClientLibraryInitialize();
    nxSQLLibraryInitialize();
  }
  ~TessEngineScope() {
    // Members are destroyed only after the destructor body has run, which here is after the
    // finalize calls. The explicit resets free the components while the libraries are still
    // initialized.
    query.reset();
    database.reset();
    session.reset();
    engine.reset();
    sqlEngine.reset();
    nxSQLLibraryFinalize();
    nxdbClientLibraryFinalize();
  }
  TessEngineScope(const TessEngineScope&) = delete;
  TessEngineScope& operator=(const TessEngineScope&) = delete;

  TnxOwned<TnxSqlEngine> sqlEngine;
  TnxOwned<TnxServerEngine> engine;
  TnxOwned<TnxSession> session;
  TnxOwned<TnxDatabase> database;
  TnxOwned<TnxQuery> query;
};

}  // namespace

std::vector<std::uint8_t> tessBoxArrowBitmap(std::int32_t aWidth, std::int32_t aHeight, std::uint32_t aColour) {
  // Each row is 3 bytes per pixel, rounded up to a multiple of 4. Width 5 gives 15, rounded to 16;
  // width 96 gives 288, already aligned.
  const std::uint32_t stride = (static_cast<std::uint32_t>(aWidth) * 3 + 3) & ~3u;
  // For 96 x 64 this is 288 * 64 = 18432 bytes, so the file is 18486 bytes.
  const std::uint32_t pixelBytes = stride * static_cast<std::uint32_t>(aHeight);
  std::vector<std::uint8_t> bmp;
  bmp.reserve(54 + pixelBytes);
  // A 14-byte file header (signature, file size, reserved, pixel offset 54) followed by a 40-byte
  // info header.
  bmp.push_back('B');
  bmp.push_back('M');
  tessPut32(bmp, 54 + pixelBytes);
  tessPut32(bmp, 0);
  tessPut32(bmp, 54);
  tessPut32(bmp, 40);
  tessPut32(bmp, static_cast<std::uint32_t>(aWidth));
  tessPut32(bmp, static_cast<std::uint32_t>(aHeight));  // positive: bottom row first
  tessPut16(bmp, 1);
  tessPut16(bmp, 24);
  tessPut32(bmp, 0);  // uncompressed
  tessPut32(bmp, pixelBytes);
  tessPut32(bmp, 2835);  // 72 dpi
  tessPut32(bmp, 2835);
  tessPut32(bmp, 0);
  tessPut32(bmp, 0);
  // Fills every pixel byte with 0xFF, which gives the white ground.
  bmp.resize(54 + pixelBytes, 0xFF);

  // y counts from the top; the rows are stored from the bottom.
  auto plot = [&](std::int32_t x, std::int32_t y) {
    if (x < 0 || y < 0 || x >= aWidth || y >= aHeight) return;
    // Rows are flipped with aHeight - 1 - y. Bytes go blue, green, red, so the low byte of
    // 0xRRGGBB is stored first.
    const std::size_t at = 54 + static_cast<std::size_t>(aHeight - 1 - y) * stride + static_cast<std::size_t>(x) * 3;
    bmp[at] = static_cast<std::uint8_t>(aColour);
    bmp[at + 1] = static_cast<std::uint8_t>(aColour >> 8);
    bmp[at + 2] = static_cast<std::uint8_t>(aColour >> 16);
  };
  // For 96 x 64 the box spans x 12 to 36 and y 16 to 48. The t loop draws each edge two pixels
  // thick, stepping inward.
  const std::int32_t left = aWidth / 8, right = aWidth * 3 / 8;
  const std::int32_t top = aHeight / 4, bottom = aHeight * 3 / 4;
  for (std::int32_t t = 0; t < 2; ++t) {
    for (std::int32_t x = left; x <= right; ++x) {
      plot(x, top + t);
      plot(x, bottom - t);
    }
    for (std::int32_t y = top; y <= bottom; ++y) {
      plot(left + t, y);
      plot(right - t, y);
    }
  }
  // For 96 x 64 the shaft runs along rows 32 and 33 from x 36 to the tip at 84. The head's two
  // diagonals go back 10 pixels from the tip, up and down.
  const std::int32_t middle = aHeight / 2, tip = aWidth * 7 / 8, head = aHeight / 6;
  for (std::int32_t x = right; x <= tip; ++x) {
    plot(x, middle);
    plot(x, middle + 1);
  }
  for (std::int32_t d = 0; d <= head; ++d) {
    plot(tip - d, middle - d);
    plot(tip - d, middle + 1 + d);
  }
  return bmp;
}

std::vector<TessSampleQuestion> tessSampleQuestions() {
  std::vector<TessSampleQuestion> questions;
  questions.reserve(kTessSampleQuestionCount);
  // Each category gives two questions, with ids 2n - 1 and 2n: category 1 gives ids 1 and 2,
  // category 23 gives 45 and 46. That keeps the vector in id order with index id - 1, which the
  // fixed indices below rely on.
  for (const TessCategory& c : kTessCategories) {
    for (std::int32_t k = 0; k < 2; ++k) {
      TessSampleQuestion q;
      q.id = 2 * c.number - 1 + k;
      q.examName = kTessSampleExams[k];
      q.number = c.number;
      q.category = c.name;
      q.categoryNumber = c.number;
      q.categoryMain = c.major;
      q.keyword = u"キーワード" + q.category;
      q.questState = u"サンプル問題：" + q.category + u"について正しいものを選べ。";
      q.answer = u"ア 選択肢1\r\nイ 選択肢2\r\nウ 選択肢3\r\nエ 選択肢4";
      // (id + 3) % 4 cycles through the four choices: id 1 gives ア, id 2 イ, id 3 ウ, id 4 エ, id 5 ア
      // again.
      q.correct = kTessChoices[static_cast<std::size_t>((q.id + 3) % 4)];
      q.explainState = u"解説（サンプル）：" + q.category + u"の問" + tessDecimal(q.id) + u"の正解は" + q.correct +
                       u"です。ほかの選択肢は説明用に作ったものです。";
      q.point = u"ポイント：" + q.category + u"の要点を確認する。";
      questions.push_back(std::move(q));
    }
  }
  // The rows that make the exports quote: a comma, a line break, a double quote.
  questions[2].keyword += u",整列";
  questions[1].point += u"\r\n二行目：例外に注意する。";
  questions[3].point = u"ポイント：\"正規化\"の意味を押さえる。";
  // Only id 1 has figures: the question's drawn in black, the explanation's in another colour.
  questions[0].questFig = tessBoxArrowBitmap(96, 64, 0x000000);
  questions[0].explainFig = tessBoxArrowBitmap(96, 64, 0x0050C0);
  return questions;
}

std::u16string tessSampleBankScript(const std::vector<TessSampleQuestion>& aQuestions) {
  std::u16string script;
  for (const TessSampleQuestion& q : aQuestions) {
    // The separator goes only between statements, so the script has no trailing ";".
    if (!script.empty()) script += u";\r\n";
    std::u16string columns =
        u"ID,EXAM_NAME,NUMBER,CATEGORY,category_main,category_number,KEYWORD,QUEST_STATE,ANSWER,CORRECT,"
        u"EXPLAIN_STATE,POINT";
    std::u16string values = tessDecimal(q.id) + u"," + tessSqlString(q.examName) + u"," + tessDecimal(q.number) +
                            u"," + tessSqlString(q.category) + u"," + tessSqlString(q.categoryMain) + u"," +
                            tessDecimal(q.categoryNumber) + u"," + tessSqlString(q.keyword) + u"," +
                            tessSqlString(q.questState) + u"," + tessSqlString(q.answer) + u"," +
                            tessSqlString(q.correct) + u"," + tessSqlString(q.explainState) + u"," +
                            tessSqlString(q.point);
    // A figure column is named only when it has bytes, so questions without figures leave those
    // columns out of the INSERT. HANTEI, CKMARK and study_date are never set by the script.
    if (!q.questFig.empty()) {
      columns += u",QUEST_FIG";
      values += u"," + tessSqlBinary(q.questFig);
    }
    if (!q.explainFig.empty()) {
      columns += u",EXPLAIN_FIG";
      values += u"," + tessSqlBinary(q.explainFig);
    }
    script += u"INSERT INTO qbnk (" + columns + u")\r\nVALUES (" + values + u")";
  }
  return script;
}

TessSampleBankOutcome tessMakeSampleBank(const std::string& aFolder) {
  platform::FileSystem& fs = platform::currentFileSystem();
  const std::string file = aFolder + "/" + kTessBankFileName;
  platform::PathInfo info;
  const int found = fs.pathInfo(file, info);
  // An existing file returns code 1 before any engine is started.
  if (found == 0)
    return {1, file + " already exists: a question bank holds a learner's history and is never overwritten; "
                      "nothing was changed"};
  // Any error other than "no such file" stops the run with code 3, without touching the folder.
  if (found != ENOENT) return {3, "cannot inspect " + file + ": error " + std::to_string(found)};

  TessEngineScope scope;
  bool built = false;
  try {
    scope.sqlEngine.reset(platform::create<TnxSqlEngine>(nullptr));
    scope.engine.reset(platform::create<TnxServerEngine>(nullptr));
    // The extension and the SQL engine are set before SetActive, and each later component is
    // attached to the one made before it.
    scope.engine->SetTableExtension(kTessTableExtension);
    scope.engine->SetSqlEngine(scope.sqlEngine.get());
    scope.engine->SetActive(true);
    scope.session.reset(platform::create<TnxSession>(nullptr));
    scope.session->SetServerEngine(scope.engine.get());
    scope.session->SetPassword(kTessPassword);
    scope.database.reset(platform::create<TnxDatabase>(nullptr));
    scope.database->SetSession(scope.session.get());
    scope.database->SetAliasPath(platform::fromUtf8(aFolder));
    scope.database->Open();

    TnxOwned<TnxDataDictionary> dict = tessBankDictionary();
    // From here any bank file is ours: none was there before.
    built = true;
    // Because built is set before this call, a CreateTable that fails partway also leads to the
    // delete attempt in the handler.
    scope.database->CreateTable(false, kTessBankTable, u"", dict.get());

    scope.query.reset(platform::create<TnxQuery>(nullptr));
    scope.query->SetDatabase(scope.database.get());
    scope.query->SQL().setText(tessSampleBankScript(tessSampleQuestions()));
    scope.query->ExecSQL();
    // The query is released before the database closes. The scope's destructor then frees the rest
    // when the function returns.
    scope.query.reset();
    scope.database->Close();
    return {0, "made " + file + " with " + std::to_string(kTessSampleQuestionCount) + " sample questions"};
  } catch (const std::exception& e) {
    std::string message = std::string("could not make ") + file + ": " + e.what();
    if (built) {
      // The file is ours and holds no history: remove it so a later run can retry.
      try {
        // The query is dropped before DeleteTable is called. If the delete also fails, both errors
        // are reported in one message.
        scope.query.reset();
        scope.database->DeleteTable(kTessBankTable, u"");
      } catch (const std::exception& again) {
        message += std::string("; the half-made file stays, delete it before the next run: ") + again.what();
      }
    }
    return {3, message};
  }
}
