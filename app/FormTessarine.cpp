// The window's components, its creation and destroy handlers, the run log,
// the stopwatch, the tab-change rule and the link.
#include "FormTessarine.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "FormTessarineInt.h"
#include "TessBankCheck.h"
#include "nxllBde.h"
#include "nxllException.h"
#include "plErrors.h"
#include "plFileSystem.h"
#include "plModule.h"

using namespace platform;
using namespace tessarine;

PL_CLASS_INFO_IMPL(TForm1, TForm, "TForm1", nullptr)

UnicodeString tessarine::ProgramFolder() {
  const UnicodeString path = fromUtf8(programPath());
  const std::size_t slash = path.rfind(u'/');
  return slash == UnicodeString::npos ? UnicodeString(u".") : path.substr(0, slash);
}

namespace {

// The whole number of an edit's text (the panel keeps its counts there).
long long editNumber(const TEdit* aEdit) {
  const std::string digits = toUtf8(aEdit->Text());
  return digits.empty() ? 0 : std::stoll(digits);
}

UnicodeString numberText(long long aValue) { return fromUtf8(std::to_string(aValue)); }

// The engine's code of a failure, 0 for one that carries none.
TnxResult engineCode(const std::exception& aFailure) {
  const auto* engine = dynamic_cast<const InxBaseException*>(&aFailure);
  return engine ? engine->ErrorCode() : 0;
}

// The bank file in aFolder, in any letter case as the engine finds it.
bool bankFileFound(const std::string& aFolder) {
  FileSystem& fs = currentFileSystem();
  PathInfo info;
  if (fs.pathInfo(aFolder + "/" + kTessBankFileName, info) == 0) return !info.isDirectory;
  std::vector<std::string> names;
  if (fs.listDirectory(aFolder, names) != 0) return false;
  for (const std::string& name : names)
    if (sameTextAscii(name, kTessBankFileName)) return true;
  return false;
}

// What the learner reads when the start ends; each ends the same way.
const char16_t kStartEnds[] = u"\n\nプログラムを終了します。";

UnicodeString missingBankText(const UnicodeString& aBank, const UnicodeString& aFolder) {
  // The tool by its path where the build put it beside the program.
  UnicodeString tool = u"make_sample_bank";
  const UnicodeString beside = ProgramFolder() + u"/make_sample_bank";
  PathInfo info;
  if (currentFileSystem().pathInfo(toUtf8(beside), info) == 0 && !info.isDirectory) tool = u"\"" + beside + u"\"";
  return u"問題バンクのファイルが見つかりません。\n\n見つからないファイル：\n" + aBank +
         u"\n\nサンプルの問題バンクは、プログラムと一緒にビルドされる make_sample_bank で作れます：\n" + tool +
         u" \"" + aFolder +
         u"\"\nソースのフォルダで ./run.sh を実行しても、サンプルの問題バンクが作られてからプログラムが起動します。" +
         kStartEnds;
}

UnicodeString heldBankText(const UnicodeString& aBank) {
  return u"問題バンク「" + aBank +
         u"」は、ほかに起動しているプログラムが使用中です。\n\n同じ問題バンクは、一つのプログラムでしか使えません。"
         u"先に起動したプログラムを終了してから、もう一度起動してください。" +
         kStartEnds;
}

UnicodeString unwritableText(const UnicodeString& aFolder, const UnicodeString& aBank, const UnicodeString& aDetail) {
  UnicodeString text = u"フォルダ「" + aFolder +
                       u"」に書き込めないため、解答を記録できません。\n\nこのまま問題を解いても、解答・判定・学習記録は"
                       u"何も保存されません。問題バンク「" +
                       aBank + u"」とそのフォルダに書き込めるようにしてから、もう一度起動してください。";
  if (!aDetail.empty()) text += u"\n（詳細：" + aDetail + u"）";
  return text + kStartEnds;
}

UnicodeString unopenedBankText(const UnicodeString& aBank, const UnicodeString& aDetail) {
  return u"問題バンク「" + aBank + u"」を開けませんでした。\n\n（詳細：" + aDetail + u"）" + kStartEnds;
}

// A failure the engine gives for a damaged file (codes 8960-9215).
bool isDamage(const std::exception& aFailure) {
  const TnxResult code = engineCode(aFailure);
  return code != 0 && nxErrorCategory(static_cast<TnxWord16>(code)) == nxCatCorruption;
}

// The damaged bank, what became of this run and what the learner can do;
// the engine's own words below.
UnicodeString damagedBankText(const UnicodeString& aBank, const UnicodeString& aDetail, bool aAtStart) {
  const UnicodeString run = aAtStart ? u"壊れた問題バンクに解答や学習記録を書き込まないよう、何も書き込まずに終了します。"
                                     : u"この起動の記録（起動日時）と、ここまでの解答・チェックは、壊れていることが分かる前に"
                                       u"書き込まれています。壊れた問題バンクにこれ以上書き込まないよう、ここからは解答も"
                                       u"チェックも学習記録も保存しません（解答ボタンとチェックのボタンは使えなくなります）。";
  return u"問題バンクのファイルが壊れています。\n\n壊れているファイル：\n" + aBank + u"\n\n" + run +
         u"\n\n問題バンクのコピー（バックアップ）があれば、このファイルをそのコピーで置き換えてから起動してください。"
         u"コピーがなければ、壊れたファイルを別のフォルダに移してから make_sample_bank で新しい問題バンクを作ってください"
         u"（それまでの解答履歴は引き継がれません）。\n（詳細：" +
         aDetail + u"）" + (aAtStart ? UnicodeString(kStartEnds) : UnicodeString());
}

// The files the engine makes in a bank's folder when it opens it: the
// transaction counter, journals and the SQL engine's catalogue tables.
bool engineMadeName(const std::string& aName) {
  return sameTextAscii(aName, "nxTrans.cfg") || aName.ends_with(".n$2") || aName.ends_with(".n$2.tmp") ||
         aName.starts_with("$SQL$");
}

// Nothing when the folder cannot be listed.
std::optional<std::vector<std::string>> folderNames(const std::string& aFolder) {
  std::vector<std::string> names;
  if (currentFileSystem().listDirectory(aFolder, names) != 0) return std::nullopt;
  return names;
}

}  // namespace

TForm1::TForm1(TComponent* aOwner, const TTessarineSetup& aSetup) : TForm(aOwner) {
  SetName(u"Form1");
  SetCaption(UnicodeString(kTessarineTitle) + u" 1.0");
  SetClientSize(1270, 960);
  SetPosition(poScreenCenter);
  SetFont(TFont{u"Tahoma", 20, clWindowText, false});
  fmFolder = aSetup.DatabaseFolder.empty() ? ProgramFolder() : aSetup.DatabaseFolder;
  CreateEngineComponents(aSetup);
  CreateDatasets();
  CreateLayout();
  dbgProgSDateTime->OnGetCellText = TGetCellTextEvent::Of<&TForm1::dbgProgSDateTimeGetCellText>(this);
  OnCreate = TNotifyEvent::Of<&TForm1::FormCreate>(this);
  OnDestroy = TNotifyEvent::Of<&TForm1::FormDestroy>(this);
}

TForm1::~TForm1() = default;

void TForm1::beforeDestruction() {
  // The destroy handler and the window's own components first (datasets
  // before the database they name), then the engine components in reverse.
  if (fmOwnsExceptionHook) Application().OnException = nullptr;
  TForm::beforeDestruction();
  nxDatabase1.reset();
  nxSession1.reset();
  nxServerEngine1.reset();
  nxSqlEngine1.reset();
  nxseAllEngines1.reset();
  if (fmStartRefused) RemoveFilesOfRefusedStart();
}

void TForm1::RemoveFilesOfRefusedStart() {
  // A refused start leaves the folder as it found it: what the engine made
  // on opening it goes again, now that the engine is gone. The transaction
  // counter is found again from the table headers by the next start.
  // Only what the start was seen to make: a folder not listed before the
  // engine opened it loses nothing.
  const std::string folder = toUtf8(fmFolder);
  const auto now = folderNames(folder);
  if (!fmNamesBeforeStart || !now) return;
  for (const std::string& name : *now) {
    if (!engineMadeName(name)) continue;
    if (std::find(fmNamesBeforeStart->begin(), fmNamesBeforeStart->end(), name) != fmNamesBeforeStart->end()) continue;
    (void)currentFileSystem().remove(folder + "/" + name);
  }
}

void TForm1::CreateEngineComponents(const TTessarineSetup& aSetup) {
  nxseAllEngines1 = TnxOwned<TnxseAllEngines>(create<TnxseAllEngines>(nullptr));
  nxseAllEngines1->SetName(u"nxseAllEngines1");
  nxSqlEngine1 = TnxOwned<TnxSqlEngine>(create<TnxSqlEngine>(nullptr));
  nxSqlEngine1->SetName(u"nxSqlEngine1");
  nxSqlEngine1->SetStmtLogging(false);
  nxSqlEngine1->SetStmtLogTableName(u"QueryLog");
  nxSqlEngine1->SetUseFieldCache(false);
  nxSqlEngine1->SetActiveDesigntime(true);
  nxServerEngine1 = TnxOwned<TnxServerEngine>(create<TnxServerEngine>(nullptr));
  nxServerEngine1->SetName(u"nxServerEngine1");
  TnxBaseSqlEngine* sqlEngine = aSetup.SqlEngine ? aSetup.SqlEngine : nxSqlEngine1.get();
  nxServerEngine1->SetSqlEngine(sqlEngine);
  nxServerEngine1->SetTableExtension(kTessTableExtension);
  nxServerEngine1->SetActive(true);
  if (sqlEngine->State() != nxsStarted) sqlEngine->SetActive(true);
  nxSession1 = TnxOwned<TnxSession>(create<TnxSession>(nullptr));
  nxSession1->SetName(u"nxSession1");
  nxSession1->SetServerEngine(nxServerEngine1.get());
  nxSession1->SetPassword(kTessPassword);
  nxDatabase1 = TnxOwned<TnxDatabase>(create<TnxDatabase>(nullptr));
  nxDatabase1->SetName(u"nxDatabase1");
  nxDatabase1->SetSession(nxSession1.get());
}

void TForm1::CreateDatasets() {
  auto table = [this](const char16_t* aName, const char16_t* aTable) {
    TnxTable* t = create<TnxTable>(this);
    t->SetName(aName);
    t->SetDatabase(nxDatabase1.get());
    t->SetTableName(aTable);
    return t;
  };
  auto query = [this](const char16_t* aName, std::initializer_list<const char16_t*> aLines) {
    TnxQuery* q = create<TnxQuery>(this);
    q->SetName(aName);
    q->SetDatabase(nxDatabase1.get());
    TStringList lines;
    for (const char16_t* line : aLines) lines.add(line);
    q->SetSQL(lines);
    return q;
  };
  tblAnsRecord = table(u"tblAnsRecord", u"qbnk:qzrecord");
  tblProgSCount = table(u"tblProgSCount", u"qbnk:gcount");
  qryQuestSelect = query(u"qryQuestSelect", {kQuestSelectStored});
  qryMenuCount = query(u"qryMenuCount", {kQuestSelectStored});
  qryMenuCount->SetRequestLive(true);
  qryHanteiRecord = query(u"qryHanteiRecord", {kHanteiRecordText});
  qryCheckOnOff = query(u"qryCheckOnOff", {kCheckOnOffText});
  qryAnsDateRecord = query(u"qryAnsDateRecord", {kAnsDateRecordText});
  qryPointSelect = query(u"qryPointSelect", {kPointSelectStored});
  qryQuestCRate = query(u"qryQuestCRate", {kQuestCRateStartup, u""});
  qryMcatCRate = query(u"qryMcatCRate", {kMcatCRateStored});
  qryExamCRate = query(u"qryExamCRate", {kExamCRateText});
  qryAnsDateCRate = query(u"qryAnsDateCRate", {kAnsDateCRateStored});
  qryDateStudyTime = query(u"qryDateStudyTime", {kDateStudyTimeText});

  auto source = [this](const char16_t* aName, TDataSet* aDataSet) {
    TDataSource* s = create<TDataSource>(this);
    s->SetName(aName);
    s->SetDataSet(aDataSet);
    return s;
  };
  dsoQuestSelect = source(u"dsoQuestSelect", qryQuestSelect);
  dsoAnsRecord = source(u"dsoAnsRecord", tblAnsRecord);
  dsoProgSCount = source(u"dsoProgSCount", tblProgSCount);
  dsoQuestCRate = source(u"dsoQuestCRate", qryQuestCRate);
  dsoMcatCRate = source(u"dsoMcatCRate", qryMcatCRate);
  dsoExamCRate = source(u"dsoExamCRate", qryExamCRate);
  dsoAnsDateCRate = source(u"dsoAnsDateCRate", qryAnsDateCRate);
  dsopointSelect = source(u"dsopointSelect", qryPointSelect);

  SaveDialog1 = create<TSaveDialog>(this);
  SaveDialog1->SetName(u"SaveDialog1");
  SaveDialog1->SetDefaultExt(u"csv");
  SaveDialog1->SetFilter(u"CSVファイル(*.csv)|*.csv");
  // An export never replaces a file the learner did not agree to lose.
  SaveDialog1->SetOptions(ofOverwritePrompt);
  Timer1 = create<TTimer>(this);
  Timer1->SetName(u"Timer1");
  Timer1->SetInterval(1000);
  Timer1->SetEnabled(true);
  Timer1->OnTimer = TNotifyEvent::Of<&TForm1::Timer1Timer>(this);
}

UnicodeString TForm1::BankPath() const {
  const bool slash = !fmFolder.empty() && fmFolder.back() == u'/';
  return fmFolder + (slash ? u"" : u"/") + fromUtf8(kTessBankFileName);
}

void TForm1::RefuseStart(const UnicodeString& aText) {
  fmStartRefused = true;
  throw RuntimeError(toUtf8(aText));
}

void TForm1::OpenBank() {
  tessFinishRestructure(toUtf8(fmFolder));
  if (!bankFileFound(toUtf8(fmFolder))) RefuseStart(missingBankText(BankPath(), fmFolder));
  fmNamesBeforeStart = folderNames(toUtf8(fmFolder));
  // A journal left by a run ended inside a write is the engine's to roll
  // back when it opens the folder for writing: until then the bank reads
  // half written. Such a bank is checked once the engine has opened it.
  const bool journalLeft =
      fmNamesBeforeStart && std::any_of(fmNamesBeforeStart->begin(), fmNamesBeforeStart->end(),
                                        [](const std::string& aName) { return aName.ends_with(".n$2"); });
  // Any other bank is checked read-only, before the engine opens its folder
  // for writing (which makes and writes the folder's counter file and the
  // bank's header): a bank refused here has not been written to.
  if (!journalLeft) {
    try {
      tessCheckBankFile(fmFolder);
    } catch (const std::exception& e) {
      RefuseUnusableBank(e);
    }
  }
  const auto open = [this](std::initializer_list<TDataSet*> aDataSets) {
    try {
      for (TDataSet* dataSet : aDataSets) dataSet->Open();
    } catch (const std::exception& e) {
      if (engineCode(e) == nxErrFileAccess) RefuseStart(heldBankText(BankPath()));
      if (isDamage(e)) RefuseStart(damagedBankText(BankPath(), nxExceptionMessage(e), true));
      RefuseStart(unopenedBankText(BankPath(), nxExceptionMessage(e)));
    }
  };
  open({tblAnsRecord, tblProgSCount});
  // A bank or folder the engine opened read-only records nothing.
  if (!tblAnsRecord->CanModify() || !tblProgSCount->CanModify()) RefuseStart(unwritableText(fmFolder, BankPath(), {}));
  // A bank with a left journal is checked here, on the program's engine;
  // any other was checked whole before. The start's queries read the blocks
  // they walk into this engine's cache themselves: a walk to fill it first
  // would read each block as often and decode every record once more.
  if (journalLeft) {
    try {
      tessCheckBank(*nxDatabase1);
    } catch (const std::exception& e) {
      RefuseUnusableBank(e);
    }
  }
  UpdateBankLayout();
  open({qryQuestSelect, qryPointSelect});
}

void TForm1::RefuseUnusableBank(const std::exception& aFailure) {
  if (engineCode(aFailure) == nxErrFileAccess) RefuseStart(heldBankText(BankPath()));
  // Whatever else keeps the check from reading the file through (damage,
  // a file cut short, empty or of another kind) makes it no usable bank.
  RefuseStart(damagedBankText(BankPath(), nxExceptionMessage(aFailure), true));
}

void TForm1::UpdateBankLayout() {
  try {
    tessDropRestructureLeftovers(*nxDatabase1);
    if (!tessHasSmallRecords(*nxDatabase1)) {
      // Full-width records: the bank is copied into the small layout, which
      // has the answer-order index too.
      tblAnsRecord->Close();
      tblProgSCount->Close();
      tessRestructureBank(*nxDatabase1);
      tblAnsRecord->Open();
      tblProgSCount->Open();
      return;
    }
    if (tessHasAnswerOrder(*nxDatabase1)) return;
    // A bank made before the answer-order index lists its history in
    // question-id order: it gets the index as the start's first write.
    tblAnsRecord->Close();
    tessAddAnswerOrder(*nxDatabase1);
    tblAnsRecord->Open();
  } catch (const std::exception& e) {
    if (isDamage(e)) RefuseStart(damagedBankText(BankPath(), nxExceptionMessage(e), true));
    RefuseStart(unwritableText(fmFolder, BankPath(), nxExceptionMessage(e)));
  }
}

void TForm1::WatchEngineFailures() {
  // From here on a damaged block met anywhere stops all writing.
  Application().OnException = [this](const std::exception& aFailure, UnicodeString& aText) {
    if (!isDamage(aFailure)) return;
    if (fmRecordingStopped) {
      // Said in full once; each later one only what failed.
      aText = u"問題バンクのファイルが壊れています（解答と記録は止めています）。\n（詳細：" + aText + u"）";
      return;
    }
    aText = damagedBankText(BankPath(), aText, false);
    StopRecording();
  };
  fmOwnsExceptionHook = true;
}

void TForm1::StopRecording() {
  fmRecordingStopped = true;
  Button1->SetEnabled(false);
  cbxAns->SetEnabled(false);
  Button11->SetEnabled(false);
  Button12->SetEnabled(false);
}

void TForm1::AppendRunLogRow() {
  // The run's row is the start's first write: where it fails, no answer
  // could be recorded either.
  try {
    tblProgSCount->Append();
    fmRunStart = now();
    tblProgSCount->FieldByName(u"START_DATE_TIME")->SetAsDateTime(fmRunStart);
    dbnProgSCount->BtnClick(nbLast);
  } catch (const std::exception& e) {
    // A read-only table or database is all the message says already.
    const TnxResult code = engineCode(e);
    const bool readOnly = code == nxErrTableReadOnly || code == nxErrDatabaseReadOnly;
    const UnicodeString detail = readOnly ? UnicodeString() : nxExceptionMessage(e);
    try {
      if (tblProgSCount->State() == dsInsert) tblProgSCount->Cancel();
    } catch (const std::exception&) {
      // The refusal below says what matters; the window goes with it.
    }
    RefuseStart(unwritableText(fmFolder, BankPath(), detail));
  }
  fmRunBookmark = tblProgSCount->GetBookmark();
}

void TForm1::FormCreate(TObject*) {
  // The stopwatch counts from the program's start until its first restart.
  fmStopwatchStart = now();
  nxDatabase1->SetAliasPath(fmFolder);
  OpenBank();
  AppendRunLogRow();
  WatchEngineFailures();

  edtStartRC->SetText(numberText(tblProgSCount->RecordCount()));
  edtAllRC->SetText(numberText(qryQuestSelect->RecordCount()));
  edtPointAllRC->SetText(numberText(qryPointSelect->RecordCount()));
  edtAnsRC->SetText(numberText(tblAnsRecord->RecordCount()));
  dbnAnsRecord->BtnClick(nbLast);

  const DateTime today = std::trunc(now());
  const long long daysLeft = static_cast<long long>(encodeDate(2025, 4, 20) - today);
  edtRemainderday->SetText(numberText(daysLeft));

  RefreshCategoryStats();
  Label44->SetCaption(formatDateTime(u"yyyy\"年\"m\"月\"d\"日\"(aaaa)", now()));
  ReloadRateQueries();

  fmOrdinal = 1;
  edtSall->SetText(numberText(qryQuestSelect->RecordCount()));
  edtSnow->SetText(u"1");
}

void TForm1::FormDestroy(TObject*) {
  // Only a run whose row was appended has one to complete, and nothing is
  // written once the bank was found damaged.
  if (fmRunBookmark.empty() || !tblProgSCount->Active() || fmRecordingStopped) return;
  tblProgSCount->GotoBookmark(fmRunBookmark);
  tblProgSCount->Edit();
  const DateTime end = now();
  const DateTime studyTime = end - fmRunStart;
  tblProgSCount->FieldByName(u"END_DATE_TIME")->SetAsDateTime(end);
  tblProgSCount->FieldByName(u"STUDY_TIME")->SetAsDateTime(studyTime);
  tblProgSCount->FieldByName(u"STUDY_DATE")->SetAsDateTime(std::trunc(end));
  // The whole run in seconds: the hour of day alone would drop whole days.
  tblProgSCount->FieldByName(u"STUDY_SEC")->SetAsInteger(static_cast<std::int32_t>(std::round(studyTime * 86400.0)));
  dbnProgSCount->BtnClick(nbLast);
}

void TForm1::RestartStopwatch() {
  edtTimer->SetFontColor(clGreen);
  Timer1->SetInterval(100);
  fmStopwatchStart = now();
  Timer1->SetEnabled(true);
}

void TForm1::StopStopwatch() { Timer1->SetInterval(0); }

void TForm1::Timer1Timer(TObject*) {
  const DateTime elapsed = now() - fmStopwatchStart;
  edtTimer->SetText(formatDateTime(u"hh:nn:ss", elapsed));
  const int minutes = std::stoi(toUtf8(formatDateTime(u"nn", elapsed)));
  const int seconds = std::stoi(toUtf8(formatDateTime(u"ss", elapsed)));
  if (minutes >= 1 && seconds >= 30) edtTimer->SetFontColor(kOrange);
}

void TForm1::PageControl1Change(TObject*) {
  if (Button1->Enabled()) RestartStopwatch();
  // On the answer page the keyboard starts at the choice, however the page
  // was reached (the tab strip, Ctrl+Tab, a show-one button); after an
  // answer at "次問題", unless the learner walks the tab strip.
  if (PageControl1->ActivePageIndex() != 1) return;
  if (cbxAns->Enabled())
    cbxAns->SetFocus();
  else if (Button2->Enabled() && (Tabs[1]->Focused() || !PageControl1->Focused()))
    Button2->SetFocus();
}

void TForm1::Label112Click(TObject* aSender) {
  auto* label = objectAs<TLabel>(aSender);
  if (!label) return;
  OpenURL(label->Caption());
  label->SetFontColor(clPurple);
}

void TForm1::ChangeQuery(TnxQuery* aQuery, const std::vector<UnicodeString>& aLines) {
  aQuery->Close();
  aQuery->SQL().clear();
  for (const UnicodeString& line : aLines) aQuery->SQL().add(line);
  aQuery->Open();
}

void TForm1::ReloadRateQueries() {
  ChangeQuery(qryQuestCRate, {kQuestCRateStartup});
  ChangeQuery(qryMcatCRate, {kMcatCRateStartup});
  ChangeQuery(qryExamCRate, {kExamCRateText});
  ChangeQuery(qryAnsDateCRate, {kAnsDateCRateText});
  ChangeQuery(qryDateStudyTime, {kDateStudyTimeText});
  DBNavigator5->BtnClick(nbLast);
}

void TForm1::RefreshCategoryStats() {
  const int rows = kCategoryCount + 1;
  for (CountKind kind : {ckQuestions, ckAnswered, ckCorrect}) {
    for (int row = 0; row < rows; ++row) {
      ChangeQuery(qryMenuCount, CountLines(kind, row));
      const TStatsRow& edits = StatsRows[static_cast<std::size_t>(row)];
      TEdit* target = kind == ckQuestions ? edits.All : kind == ckAnswered ? edits.Ans : edits.Ok;
      target->SetText(numberText(qryMenuCount->Fields()[0]->AsInteger()));
    }
  }
  for (int row = 0; row < rows; ++row) FillRate(row);
}

void TForm1::FillRate(int aRow) {
  const TStatsRow& edits = StatsRows[static_cast<std::size_t>(aRow)];
  if (edits.Ans->Text() == u"0") {
    edits.Rate->SetText(u"0");
    return;
  }
  // nearbyint rounds halves to the even neighbour, as the runtime's Round.
  const double exact = static_cast<double>(editNumber(edits.Ok)) * 100.0 / static_cast<double>(editNumber(edits.Ans));
  const long long rate = static_cast<long long>(std::nearbyint(exact));
  edits.Rate->SetText(numberText(rate));
  edits.Rate->SetColor(BandColor(rate, edits.Rate->Color()));
}

void TForm1::Button14Click(TObject*) { RefreshCategoryStats(); }

void TForm1::Button16Click(TObject*) { ChangeQuery(qryQuestCRate, {kQuestCRateStartup}); }
