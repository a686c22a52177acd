// The drill program's one window, TForm1: its engine components, its ten
// tabs, the run log, the stopwatch and the statistics panel with its rate
// grids and charts.
//
// Life: the constructor makes every component and control and starts the
// engine components (in the order the program owns them); FormCreate then
// opens the tables and queries on the database folder and appends this
// run's row to the run log. FormDestroy completes that row (found again by
// its bookmark, whatever row the run-log grid shows) before any component
// is freed; the engine components go last, in reverse order of creation.
//
// Failures: a bank the start cannot use ends the start with a message in
// the program's language and StartRefused set; the program then ends
// without showing the window (a window that acts on no bank helps no one):
// a missing bank file (named, with how to make a sample bank), a bank
// another running program holds, a bank or folder where nothing can be
// recorded (found before any question, through the run log's first write),
// and a file that is no usable bank: damaged, cut short, empty or foreign
// (found by reading its records, indices and texts through a read-only open
// of its own before the engine opens the folder for writing, and so before
// this run's row is posted: TessBankCheck.h), each with the damaged-bank
// advice. A refused start writes nothing: the bank's bytes and time and the
// folder's names and time stay as they were. A bank made before the answer-order index gets it, and one
// made before the small record layout is restructured to it, as the start's
// first write. Every later engine error ends its handler at the step that
// failed and reaches the window layer's error dialog; a damaged block met
// later stops recording for the rest of the run (RecordingStopped: no
// answer, check mark or run-log completion is written) with the program's
// message.
//
// Time: "now" and "today" come from the runtime's now source
// (platform::setNowSource), which the SQL engine's CURRENT_DATE shares.
// Thread safety: GUI thread only, as every engine call the window makes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nxdb.h"
#include "nxllOwners.h"
#include "nxseAllEngines.h"
#include "nxsqlEngine.h"
#include "nxsrServerEngine.h"
#include "plControls.h"
#include "plDBChart.h"
#include "plDBCtrls.h"
#include "plDBGrids.h"
#include "plDateTime.h"

// What the program's start decides and tests choose instead.
struct TTessarineSetup {
  // The database folder; empty: the folder of the program's executable.
  platform::UnicodeString DatabaseFolder;
  // An SQL engine to attach in place of nxSqlEngine1 (not owned); null:
  // the window's own.
  TnxBaseSqlEngine* SqlEngine = nullptr;
};

// One row of the statistics panel: the four edits of a middle category
// (rows 0 to 22) or of the total (row 23).
struct TStatsRow {
  platform::TEdit* All = nullptr;
  platform::TEdit* Ans = nullptr;
  platform::TEdit* Ok = nullptr;
  platform::TEdit* Rate = nullptr;
};

class TForm1 : public platform::TForm {
  PL_CLASS_INFO_DECL()
 public:
  static constexpr int kCategoryCount = 23;

  explicit TForm1(platform::TComponent* aOwner = nullptr, const TTessarineSetup& aSetup = {});
  ~TForm1() override;
  void beforeDestruction() override;

  // ---- engine components (created in this order, freed in reverse)
  TnxOwned<TnxseAllEngines> nxseAllEngines1;
  TnxOwned<TnxSqlEngine> nxSqlEngine1;
  TnxOwned<TnxServerEngine> nxServerEngine1;
  TnxOwned<TnxSession> nxSession1;
  TnxOwned<TnxDatabase> nxDatabase1;

  // ---- datasets and data sources (owned by the window)
  TnxTable* tblAnsRecord = nullptr;
  TnxTable* tblProgSCount = nullptr;
  TnxQuery* qryQuestSelect = nullptr;
  TnxQuery* qryMenuCount = nullptr;
  TnxQuery* qryHanteiRecord = nullptr;
  TnxQuery* qryCheckOnOff = nullptr;
  TnxQuery* qryAnsDateRecord = nullptr;
  TnxQuery* qryPointSelect = nullptr;
  TnxQuery* qryQuestCRate = nullptr;
  TnxQuery* qryMcatCRate = nullptr;
  TnxQuery* qryExamCRate = nullptr;
  TnxQuery* qryAnsDateCRate = nullptr;
  TnxQuery* qryDateStudyTime = nullptr;
  platform::TDataSource* dsoQuestSelect = nullptr;
  platform::TDataSource* dsoAnsRecord = nullptr;
  platform::TDataSource* dsoProgSCount = nullptr;
  platform::TDataSource* dsoQuestCRate = nullptr;
  platform::TDataSource* dsoMcatCRate = nullptr;
  platform::TDataSource* dsoExamCRate = nullptr;
  platform::TDataSource* dsoAnsDateCRate = nullptr;
  platform::TDataSource* dsopointSelect = nullptr;
  platform::TSaveDialog* SaveDialog1 = nullptr;
  platform::TTimer* Timer1 = nullptr;

  // ---- the page control and its tabs
  platform::TPageControl* PageControl1 = nullptr;
  std::array<platform::TTabSheet*, 10> Tabs{};

  // ---- tab 1: counters, date, days left, statistics panel
  platform::TEdit* edtAllRC = nullptr;
  platform::TEdit* edtRC = nullptr;
  platform::TLabel* Label44 = nullptr;
  platform::TEdit* edtRemainderday = nullptr;
  platform::TPanel* pnlStats = nullptr;
  std::array<TStatsRow, kCategoryCount + 1> StatsRows{};
  platform::TButton* Button14 = nullptr;  // hidden "正解率更新"
  // The nine selector panels, each with its "選択実行" button.
  platform::TRadioGroup* rgpAll = nullptr;
  platform::TButton* Button8 = nullptr;
  platform::TComboBox* cbxExamSelect2 = nullptr;
  platform::TRadioGroup* rgpExam = nullptr;
  platform::TButton* Button9 = nullptr;
  platform::TComboBox* cbxCategorySelect2 = nullptr;
  platform::TRadioGroup* rgpCategory = nullptr;
  platform::TButton* Button10 = nullptr;
  platform::TComboBox* cbxCategorySelect = nullptr;
  platform::TRadioGroup* rgpExamCate = nullptr;
  platform::TButton* Button6 = nullptr;
  platform::TRadioGroup* rgpMistake = nullptr;
  platform::TButton* Button7 = nullptr;
  platform::TRadioGroup* rgpCRate = nullptr;
  platform::TButton* Button18 = nullptr;
  platform::TEdit* edtQuestChar = nullptr;
  platform::TRadioGroup* rgpQuestChar = nullptr;
  platform::TButton* Button19 = nullptr;
  platform::TRadioGroup* rgpCorM = nullptr;
  platform::TRadioGroup* rgpCount = nullptr;
  platform::TButton* Button28 = nullptr;
  platform::TRadioGroup* rgpRand = nullptr;
  platform::TRadioGroup* rgpAllM1 = nullptr;
  platform::TButton* Button32 = nullptr;

  // ---- tab 2: the shown question, the choice and the answer panel
  platform::TEdit* edtTimer = nullptr;
  platform::TButton* Button1 = nullptr;  // "解答"
  platform::TButton* Button2 = nullptr;  // "次問題"
  platform::TButton* Button3 = nullptr;  // "前の問題"
  platform::TButton* Button4 = nullptr;  // "最初の問題"
  platform::TButton* Button5 = nullptr;  // "最後の問題"
  platform::TButton* Button11 = nullptr;  // "チェックをつける"
  platform::TButton* Button12 = nullptr;  // "チェックをはずす"
  platform::TEdit* edtSnow = nullptr;
  platform::TEdit* edtSall = nullptr;
  platform::TDBEdit* dbeID = nullptr;
  platform::TDBEdit* dbeExam_name = nullptr;
  platform::TDBEdit* dbeNumber = nullptr;
  platform::TDBEdit* dbeKeyword = nullptr;
  platform::TDBEdit* dbeCategory = nullptr;
  platform::TDBEdit* dbeCategory_number = nullptr;
  platform::TDBEdit* dbeCategory_main = nullptr;
  platform::TDBEdit* dbeCheck = nullptr;
  platform::TDBEdit* dbeHantei = nullptr;
  platform::TDBEdit* dbeCorrect = nullptr;
  platform::TDBMemo* dbmQuest_state = nullptr;
  platform::TDBImage* dbiQuest_fig = nullptr;
  platform::TDBMemo* dbmAnswer = nullptr;
  platform::TDBMemo* dbmExplain_state = nullptr;
  platform::TDBImage* dbiExpain_fig = nullptr;
  platform::TDBMemo* dbmPoint = nullptr;
  platform::TComboBox* cbxAns = nullptr;
  platform::TEdit* edtHantei = nullptr;
  platform::TDBNavigator* dbnQuestAns = nullptr;

  // ---- tab 3: the selection as a list
  platform::TDBGrid* dbgQuestSelect = nullptr;

  // ---- tabs 4 to 7: answer history and rate grids
  platform::TDBGrid* dbgAnsRecord = nullptr;
  platform::TEdit* edtAnsRC = nullptr;
  platform::TDBEdit* dbeAnsRecordID = nullptr;
  platform::TButton* Button31 = nullptr;  // show the record's question
  platform::TButton* Button30 = nullptr;  // answer-history export
  platform::TDBEdit* dbeMisID = nullptr;
  platform::TButton* Button17 = nullptr;  // show the rate row's question
  platform::TDBNavigator* dbnAnsRecord = nullptr;
  platform::TDBGrid* dbgQuestCRate = nullptr;
  platform::TButton* Button16 = nullptr;  // hidden "更新"
  platform::TDBGrid* dbgMcatCRate = nullptr;
  platform::TDBChart* DBChart1 = nullptr;
  platform::TPointSeries* Series1 = nullptr;
  platform::TLineSeries* Series2 = nullptr;
  platform::TDBGrid* dbgExamCRate = nullptr;
  platform::TDBGrid* dbgAnsDateCRate = nullptr;
  platform::TLabel* lblAnsDateCRate = nullptr;
  platform::TDBNavigator* DBNavigator5 = nullptr;
  platform::TDBChart* DBChart2 = nullptr;
  platform::TLineSeries* Series3 = nullptr;  // "pass"
  platform::TLineSeries* Series4 = nullptr;  // crate

  // ---- tab 8: point selectors, the point list and its viewers
  platform::TEdit* edtPointAllRC = nullptr;
  platform::TRadioGroup* rgpPointAll = nullptr;
  platform::TButton* btnPointAll = nullptr;
  platform::TComboBox* cbxPointCategorySelect = nullptr;
  platform::TRadioGroup* rgpPointCategory = nullptr;
  platform::TButton* btnPointcategory = nullptr;
  platform::TDBGrid* dbgPointSelect = nullptr;
  platform::TDBMemo* dbmPointDisp = nullptr;
  platform::TDBMemo* dbmQuestStateDisp = nullptr;
  platform::TDBEdit* dbeIDDisp = nullptr;
  platform::TDBImage* dbiQuestFigDisp = nullptr;
  platform::TDBEdit* dbeExamNameDisp = nullptr;
  platform::TDBEdit* dbeKeywordDisp = nullptr;
  platform::TButton* btnPointSelectDisp = nullptr;
  platform::TButton* btnPointCSV = nullptr;

  // ---- tab 9: run log
  platform::TEdit* edtStartRC = nullptr;
  platform::TDBGrid* dbgProgSDateTime = nullptr;
  platform::TDBNavigator* dbnProgSCount = nullptr;
  platform::TDBChart* DBChart3 = nullptr;
  platform::TBarSeries* Series5 = nullptr;

  // ---- tab 10: help
  platform::TLabel* Label112 = nullptr;

  // ---- handlers
  void FormCreate(platform::TObject* aSender);
  void FormDestroy(platform::TObject* aSender);
  void Timer1Timer(platform::TObject* aSender);
  void PageControl1Change(platform::TObject* aSender);
  void Label112Click(platform::TObject* aSender);
  void Button14Click(platform::TObject* aSender);
  void Button16Click(platform::TObject* aSender);
  void Button1Click(platform::TObject* aSender);
  void Button2Click(platform::TObject* aSender);
  void Button3Click(platform::TObject* aSender);
  void Button4Click(platform::TObject* aSender);
  void Button5Click(platform::TObject* aSender);
  void Button11Click(platform::TObject* aSender);
  void Button12Click(platform::TObject* aSender);
  void dbgQuestSelectMouseMove(platform::TObject* aSender, platform::TShiftState aShift, int aX, int aY);
  // Selectors of the menu tab.
  void Button8Click(platform::TObject* aSender);
  void Button9Click(platform::TObject* aSender);
  void Button10Click(platform::TObject* aSender);
  void Button6Click(platform::TObject* aSender);
  void Button7Click(platform::TObject* aSender);
  void Button18Click(platform::TObject* aSender);
  void Button19Click(platform::TObject* aSender);
  void Button28Click(platform::TObject* aSender);
  void Button32Click(platform::TObject* aSender);
  // Show one question on tab 2: from tab 5, tab 4 and tab 8.
  void Button17Click(platform::TObject* aSender);
  void Button31Click(platform::TObject* aSender);
  void btnPointSelectDispClick(platform::TObject* aSender);
  // Tab 8's point selectors and the two exports.
  void btnPointAllClick(platform::TObject* aSender);
  void btnPointcategoryClick(platform::TObject* aSender);
  void btnPointCSVClick(platform::TObject* aSender);
  void Button30Click(platform::TObject* aSender);

  // The reset after a selection: counters, answer panel, ordinal 1.
  void ResetAnswerView();
  void dbgAnsRecordDrawColumnCell(platform::TDBGrid* aGrid, platform::TDrawCellArgs& aCell);
  void dbgQuestCRateDrawColumnCell(platform::TDBGrid* aGrid, platform::TDrawCellArgs& aCell);
  void dbgMcatCRateDrawColumnCell(platform::TDBGrid* aGrid, platform::TDrawCellArgs& aCell);
  void dbgExamCRateDrawColumnCell(platform::TDBGrid* aGrid, platform::TDrawCellArgs& aCell);
  void dbgAnsDateCRateDrawColumnCell(platform::TDBGrid* aGrid, platform::TDrawCellArgs& aCell);
  // The run log's study time as a duration (h:mm:ss, all the hours).
  void dbgProgSDateTimeGetCellText(platform::TDBGrid* aGrid, const platform::TColumn& aColumn,
                                   const platform::Variant& aValue, platform::UnicodeString& aText);

  // Recomputes the statistics panel through qryMenuCount (72 counts).
  void RefreshCategoryStats();
  // The steps of a stopwatch restart and stop.
  void RestartStopwatch();
  void StopStopwatch();
  // Close, put aLines in as the SQL text, open.
  static void ChangeQuery(TnxQuery* aQuery, const std::vector<platform::UnicodeString>& aLines);

  // The start found a bank it cannot use and said so: the program ends.
  bool StartRefused() const { return fmStartRefused; }
  // A damaged block was met after the start: nothing more is written.
  bool RecordingStopped() const { return fmRecordingStopped; }
  // The bank file the start opens.
  platform::UnicodeString BankPath() const;

  // Ordinal of the shown question.
  int QuestionOrdinal() const { return fmOrdinal; }

 private:
  void CreateEngineComponents(const TTessarineSetup& aSetup);
  // Steps 2 to 4 of the creation handler: the opens, then the run log's new
  // row; a bank that cannot be used or written refuses the start.
  void OpenBank();
  // Gives a bank made before the small record layout that layout (and the
  // answer-order index with it), one made before the answer-order index
  // that index; drops what an ended restructure left beside the bank.
  void UpdateBankLayout();
  void AppendRunLogRow();
  // After a start that can write: a damaged block met later stops
  // recording (StopRecording) with the program's message.
  void WatchEngineFailures();
  void StopRecording();
  // The files the engine made in the folder during a refused start.
  void RemoveFilesOfRefusedStart();
  [[noreturn]] void RefuseStart(const platform::UnicodeString& aText);
  // A new question on the answer page: the keyboard at its choice.
  void FocusChoice();
  // The refusal for a bank the check could not read through.
  [[noreturn]] void RefuseUnusableBank(const std::exception& aFailure);
  void CreateDatasets();
  void CreateLayout();
  void CreateMenuTab(platform::TTabSheet* aTab);
  void CreateStatsPanel(platform::TControl* aParent);
  void CreateAnswerTab(platform::TTabSheet* aTab);
  void CreateHistoryTab(platform::TTabSheet* aTab);
  void CreateQuestRateTab(platform::TTabSheet* aTab);
  void CreateMcatRateTab(platform::TTabSheet* aTab);
  void CreateExamRateTab(platform::TTabSheet* aTab);
  void CreatePointTab(platform::TTabSheet* aTab);
  void CreateSelectorPanels(platform::TTabSheet* aTab);
  void CreateQuestListTab(platform::TTabSheet* aTab);
  // A radio group of aItems, first item selected.
  platform::TRadioGroup* AddRadioGroup(platform::TControl* aParent, const platform::UnicodeString& aName,
                                       const std::vector<platform::UnicodeString>& aItems, int aColumns, int aLeft,
                                       int aTop, int aWidth, int aHeight);
  platform::TComboBox* AddPickList(platform::TControl* aParent, const platform::UnicodeString& aName,
                                   const std::vector<platform::UnicodeString>& aItems, int aDropDownCount,
                                   const platform::UnicodeString& aHint, int aLeft, int aTop, int aWidth);
  // A "選択実行" button (or another caption) with its click handler.
  platform::TButton* AddButton(platform::TControl* aParent, const platform::UnicodeString& aName,
                               const platform::UnicodeString& aCaption, platform::TNotifyEvent aClick, int aLeft,
                               int aTop, int aWidth, int aHeight);
  // Puts aStatement into qryQuestSelect as its one line, opens it and
  // resets the answer panel.
  void SelectQuestions(const platform::UnicodeString& aStatement);
  // The show-one steps for the id text of a source tab.
  void ShowOneQuestion(const platform::UnicodeString& aIdText);
  void SelectPoints(const platform::UnicodeString& aStatement);
  // Writes aBytes as the whole file the save dialog chose.
  void ExportCsv(const std::string& aBytes);
  void CreateRunLogTab(platform::TTabSheet* aTab);
  void CreateHelpTab(platform::TTabSheet* aTab);
  // A label, an edit, a button, a grid on aParent.
  platform::TLabel* AddLabel(platform::TControl* aParent, const platform::UnicodeString& aCaption, int aLeft,
                             int aTop, platform::TColor aColor = platform::clWindowText);
  platform::TEdit* AddCounter(platform::TControl* aParent, const platform::UnicodeString& aName, int aLeft, int aTop,
                              int aWidth);
  platform::TDBGrid* AddGrid(platform::TControl* aParent, const platform::UnicodeString& aName,
                             platform::TDataSource* aSource, bool aRowSelect, int aLeft, int aTop, int aWidth,
                             int aHeight);
  void AddLegend(platform::TControl* aParent, int aLeft, int aTop);
  // Reloads the four rate queries and the study-time query with their
  // start-up texts and moves qryAnsDateCRate to its last row.
  void ReloadRateQueries();
  // Back to asking: texts hidden, choice cleared, "解答" enabled; "次問題"
  // enabled unless aNextEnabled is false.
  void ResetAnswerPanel(bool aNextEnabled = true);
  // An answer text hidden until the judgement, and shown in aColor after it.
  void HideAnswerText(platform::TControl* aText);
  void RevealAnswerText(platform::TControl* aText, platform::TColor aColor);
  // Steps of an answer that write: the two updates and the answer record,
  // in one transaction of nxDatabase1.
  void RecordAnswer(int aMis);
  void SetCheckMark(const platform::UnicodeString& aMark);
  void FillRate(int aRow);

  platform::UnicodeString fmFolder;
  platform::DateTime fmRunStart = 0;
  platform::DateTime fmStopwatchStart = 0;
  platform::TBookmark fmRunBookmark;
  int fmOrdinal = 0;
  bool fmStartRefused = false;
  bool fmRecordingStopped = false;
  bool fmOwnsExceptionHook = false;
  // The folder's names before the engine opened it (none: not listed).
  std::optional<std::vector<std::string>> fmNamesBeforeStart;
};

// The application title; the window's caption adds " 1.0".
inline constexpr char16_t kTessarineTitle[] = u"2025年ミルフェタスペシャリスト試験SXGA版";
