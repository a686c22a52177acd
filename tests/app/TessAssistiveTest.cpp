// The window as assistive technology and the keyboard meet it: what a
// screen reader reads through Qt's accessibility interfaces (the answer's
// texts hidden until judged, every text of the menu's fixed band named), and
// where the keyboard is when a question is asked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TessWindowFixture.h"
#include "plGuiProbe.h"

using namespace platform;
using namespace tesstest;

namespace {

std::string at8(const UnicodeString& aText) { return toUtf8(aText); }

class TessAssistive : public WindowTest {
 protected:
  void Start() {
    BuildBank();
    Open();
    ASSERT_TRUE(errors.empty()) << at8(errors[0]);
    form->Show();
    Settle();
  }
  void ShowTab(int aIndex) {
    form->PageControl1->SetActivePageIndex(aIndex);
    Settle();
  }
  // The texts judging shows, as the question holds them.
  struct Hidden {
    TControl* control;
    UnicodeString text;
  };
  std::vector<Hidden> AnswerTexts() {
    return {{form->dbeCorrect, form->dbeCorrect->Text()},
            {form->dbmExplain_state, form->dbmExplain_state->Text()},
            {form->dbmPoint, form->dbmPoint->Text()}};
  }
  // Whether any object of the answer page reads aText anywhere (the letter
  // of the correct answer only in its own box: the choice box lists all
  // four).
  bool PageReads(const UnicodeString& aText) {
    for (const TAccessibleNode& node : AccessibleTree(form->Tabs[1]))
      if (node.All().find(aText) != UnicodeString::npos) return true;
    return false;
  }
  void ExpectConcealed(const std::string& aWhen) {
    SCOPED_TRACE(aWhen);
    for (const Hidden& h : AnswerTexts()) {
      SCOPED_TRACE(at8(h.control->Name()));
      ASSERT_FALSE(h.text.empty());
      const TAccessibleNode node = AccessibleNode(h.control);
      EXPECT_TRUE(node.Name.empty() && node.Description.empty() && node.Help.empty() && node.Value.empty() &&
                  node.Text.empty())
          << at8(node.All());
      if (h.control != form->dbeCorrect) {
        EXPECT_FALSE(PageReads(h.text));
      }
    }
  }
};

TEST_F(TessAssistive, AnAnswersTextsReachAScreenReaderOnlyOnceJudged) {
  Start();
  ShowTab(1);
  ExpectConcealed("asking");

  form->cbxAns->SetItemIndex(0);
  form->Button1->OnClick(form->Button1);
  Settle();
  ASSERT_TRUE(errors.empty()) << at8(errors[0]);
  for (const Hidden& h : AnswerTexts()) {
    SCOPED_TRACE(at8(h.control->Name()));
    const TAccessibleNode node = AccessibleNode(h.control);
    EXPECT_NE(node.Text.find(h.text), UnicodeString::npos) << at8(node.All());
    EXPECT_TRUE(PageReads(h.text));
  }
  // The window's own calls keep reading the texts all along.
  EXPECT_FALSE(form->dbmExplain_state->Text().empty());

  form->Button2->OnClick(form->Button2);
  Settle();
  EXPECT_EQ(at8(form->dbeID->Text()), "2");
  ExpectConcealed("the next question");
}

// The menu's band of counters, date and days left stays in view while the
// page scrolls; a screen reader finds each of its texts by name, each count
// beside the label that says what it counts.
TEST_F(TessAssistive, TheMenusFixedBandIsReadWithNames) {
  Start();
  ShowTab(0);
  const std::vector<TAccessibleNode> tree = AccessibleTree(form->Tabs[0]);
  auto named = [&](const std::string& aName) -> const TAccessibleNode* {
    for (const TAccessibleNode& node : tree)
      if (at8(node.Name) == aName) return &node;
    return nullptr;
  };
  struct Counter {
    const char* name;
    TEdit* edit;
  };
  for (const Counter& c : {Counter{"全ての問題数", form->edtAllRC}, Counter{"選択問題数", form->edtRC},
                           Counter{"です。　　試験まであと", form->edtRemainderday}}) {
    SCOPED_TRACE(c.name);
    // The label itself and the count it names.
    int withName = 0;
    for (const TAccessibleNode& node : tree)
      if (at8(node.Name) == c.name && node.Shown) {
        ++withName;
        if (!node.Value.empty()) {
          EXPECT_EQ(at8(node.Value), at8(c.edit->Text()));
        }
      }
    EXPECT_EQ(withName, 2);
    bool countRead = false;
    for (const TAccessibleNode& node : tree)
      countRead = countRead || (at8(node.Name) == c.name && at8(node.Value) == at8(c.edit->Text()));
    EXPECT_TRUE(countRead || c.edit->Text().empty());
  }
  for (const std::string& label : {std::string("今日は、"), at8(form->Label44->Caption()), std::string("日です。")}) {
    SCOPED_TRACE(label);
    ASSERT_FALSE(label.empty());
    const TAccessibleNode* node = named(label);
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->Shown);
  }
}

// However the answer page is reached for a question not yet answered, the
// keyboard is at the choice; Return presses the focused button.
TEST_F(TessAssistive, TheChoiceHasTheKeyboardAndReturnPressesAButton) {
  Start();
  // A click on the tab, as the first visit: the tab strip takes the click.
  const TRect tab = form->PageControl1->TabRect(1);
  ProbeClick(form->PageControl1, (tab.Left + tab.Right) / 2, (tab.Top + tab.Bottom) / 2);
  Settle();
  ASSERT_EQ(form->PageControl1->ActivePageIndex(), 1);
  EXPECT_TRUE(form->cbxAns->Focused());

  ProbeKey(form, pkDown);
  ProbeKey(form, pkTab);
  ASSERT_TRUE(form->Button1->Focused());
  ProbeKey(form, pkReturn);
  ASSERT_TRUE(errors.empty()) << at8(errors[0]);
  EXPECT_FALSE(form->edtHantei->Text().empty()) << "Return on 解答 judged";
  ASSERT_TRUE(form->Button2->Focused());
  ProbeKey(form, pkReturn);
  EXPECT_EQ(at8(form->edtSnow->Text()), "2");
  EXPECT_TRUE(form->cbxAns->Focused());

  // Away by the tab strip and back: still asking, so at the choice again.
  const TRect menu = form->PageControl1->TabRect(0);
  ProbeClick(form->PageControl1, (menu.Left + menu.Right) / 2, (menu.Top + menu.Bottom) / 2);
  Settle();
  ASSERT_EQ(form->PageControl1->ActivePageIndex(), 0);
  ProbeClick(form->PageControl1, (tab.Left + tab.Right) / 2, (tab.Top + tab.Bottom) / 2);
  Settle();
  EXPECT_TRUE(form->cbxAns->Focused());
  // 最後の問題 by Return: a new question, the keyboard at its choice.
  form->Button5->SetFocus();
  Settle();
  ProbeKey(form, pkReturn);
  EXPECT_NE(at8(form->edtSnow->Text()), "2");
  EXPECT_TRUE(form->cbxAns->Focused());
}

}  // namespace
