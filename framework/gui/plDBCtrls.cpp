/*
 * Provides data-aware controls that show one field of the current record (edit, memo and image)
 * and a navigator bar of four buttons that moves a dataset. Each field control owns a
 * TFieldBinding, and bindReload hooks the binding's link so that any link event shows the field
 * again. Setting a control's source or field also reloads it at once. TDataSetScan marks a dataset
 * as being walked so those reloads are skipped until the walk ends and the dataset is back on its
 * saved record.
 */
#include "plDBCtrls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <algorithm>

#include "plGuiInt.h"

namespace platform {

// ---------------------------------------------------------------------------
// Dataset scans

namespace {
// One entry per running TDataSetScan, pushed by its constructor and erased by its destructor.
std::vector<const TDataSet*> gScanning;  // GUI thread only
}

bool guiScanning(const TDataSet* aDataSet) {
  return std::find(gScanning.begin(), gScanning.end(), aDataSet) != gScanning.end();
}

// Refuses a closed dataset, one in a state other than browsing (editing or inserting, for
// example), and one another scan is already walking.
bool TDataSetScan::CanScan(TDataSet* aDataSet) {
  return aDataSet && aDataSet->Active() && aDataSet->State() == dsBrowse && !guiScanning(aDataSet);
}

// The caller is expected to have passed CanScan first. The bookmark is taken before anything can
// move the dataset.
TDataSetScan::TDataSetScan(TDataSet* aDataSet) : dsDataSet(aDataSet) {
  dsSaved = aDataSet->GetBookmark();
  gScanning.push_back(aDataSet);
  aDataSet->DisableControls();
}

// A valid bookmark returns the dataset to that record. An empty one goes to First. A bookmark no
// longer valid leaves the dataset where the scan ended. Each step has its own try, so a failure
// while going back still re-enables controls and removes the entry.
TDataSetScan::~TDataSetScan() {
  try {
    if (!dsSaved.empty() && dsDataSet->BookmarkValid(dsSaved))
      dsDataSet->GotoBookmark(dsSaved);
    else if (dsSaved.empty())
      dsDataSet->First();
  } catch (...) {
    // The record the dataset was on is gone: it stays where the scan ended.
  }
  // This runs while the dataset is still listed in gScanning, so link events raised here are
  // ignored by bindReload's callbacks.
  try {
    dsDataSet->EnableControls();
  } catch (...) {
  }
  // Erases only one entry for this dataset.
  gScanning.erase(std::find(gScanning.begin(), gScanning.end(), dsDataSet));
}

// ---------------------------------------------------------------------------
// Field binding

TFieldBinding::TFieldBinding() : fbLink(platform::create<TGuiDataLink>()) {}

TFieldBinding::~TFieldBinding() {
  // Detaching tells the link it went inactive: the control is going, no reload.
  fbLink->DropCallbacks();
  TObject::free(fbLink);
}

TDataSource* TFieldBinding::DataSource() const { return fbLink->DataSource(); }
void TFieldBinding::SetDataSource(TDataSource* aSource) { fbLink->SetDataSource(aSource); }
void TFieldBinding::SetDataField(const UnicodeString& aName) { fbFieldName = aName; }

// Null when there is no open dataset, no field name, or no field of that name.
TField* TFieldBinding::Field() const {
  TDataSet* ds = fbLink->OpenDataSet();
  if (!ds || fbFieldName.empty()) return nullptr;
  return ds->FindField(fbFieldName);
}

namespace {

// Every event of the link shows the current record again, except those of
// a control's own walk over the dataset.
template <class C>
void bindReload(TFieldBinding& aBinding, C* aControl, void (C::*aReload)()) {
  TGuiDataLink& link = aBinding.Link();
  // The dataset is looked up when the event fires, so a later SetDataSource is honoured. Capturing
  // aBinding by reference relies on ~TFieldBinding dropping these callbacks before the link is
  // freed.
  auto reload = [&aBinding, aControl, aReload] {
    if (guiScanning(aBinding.Link().DataSet())) return;
    (aControl->*aReload)();
  };
  link.onActive = reload;
  link.onChanged = reload;
  link.onScrolled = reload;
  link.onLayout = reload;
  // The field passed in is ignored; the whole current value is shown again.
  link.onRecord = [reload](TField*) { reload(); };
}

// A missing field and a null value both show as empty text.
UnicodeString fieldText(TField* aField) {
  if (!aField || aField->IsNull()) return {};
  return aField->AsString();
}

}  // namespace

// ---------------------------------------------------------------------------
// TDBEdit

PL_CLASS_INFO_IMPL(TDBEdit, TEdit, "TDBEdit", &factoryFor<TDBEdit>)

TDBEdit::TDBEdit(TComponent* aOwner) : TEdit(aOwner) {
  // Nothing in this control writes the text back into the field.
  SetReadOnly(true);
  bindReload(deBinding, this, &TDBEdit::Reload);
}

TDBEdit::~TDBEdit() = default;

void TDBEdit::SetDataSource(TDataSource* aSource) {
  deBinding.SetDataSource(aSource);
  // Reloads now rather than waiting for a link event, so a new source shows its value at once.
  Reload();
}

void TDBEdit::SetDataField(const UnicodeString& aName) {
  deBinding.SetDataField(aName);
  Reload();
}

void TDBEdit::Reload() { SetText(fieldText(deBinding.Field())); }

// ---------------------------------------------------------------------------
// TDBMemo

PL_CLASS_INFO_IMPL(TDBMemo, TMemo, "TDBMemo", &factoryFor<TDBMemo>)

TDBMemo::TDBMemo(TComponent* aOwner) : TMemo(aOwner) {
  SetReadOnly(true);
  bindReload(dmBinding, this, &TDBMemo::Reload);
}

TDBMemo::~TDBMemo() = default;

void TDBMemo::SetDataSource(TDataSource* aSource) {
  dmBinding.SetDataSource(aSource);
  Reload();
}

void TDBMemo::SetDataField(const UnicodeString& aName) {
  dmBinding.SetDataField(aName);
  Reload();
}

void TDBMemo::Reload() { SetText(fieldText(dmBinding.Field())); }

// ---------------------------------------------------------------------------
// TDBImage

PL_CLASS_INFO_IMPL(TDBImage, TControl, "TDBImage", &factoryFor<TDBImage>)

namespace {

// The picture as the field holds it, shown to the label's size as the
// control asks, again on every resize.
class TImageLabel : public QLabel {
 public:
  TImageLabel() {
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setAutoFillBackground(true);
  }
  // Keeps the unscaled picture so every fit scales from the original and not from an earlier
  // scaled copy.
  void Show(const QPixmap& aPicture, bool aStretch, bool aProportional) {
    picture = aPicture;
    stretch = aStretch;
    proportional = aProportional;
    Fit();
  }

 protected:
  void resizeEvent(QResizeEvent* aEvent) override {
    QLabel::resizeEvent(aEvent);
    // An unscaled picture does not depend on the label's size.
    if (stretch || proportional) Fit();
  }

 private:
  void Fit() {
    if (picture.isNull()) {
      clear();
      return;
    }
    // For example, an 800x600 picture in a 400x300 label counts as larger, so proportional shrinks
    // it to 400x300. A 200x150 picture stays as it is unless stretch is set, which enlarges it to
    // the label while keeping its aspect.
    const bool larger = picture.width() > width() || picture.height() > height();
    // A label of zero size shows the picture unscaled.
    if ((stretch || (proportional && larger)) && width() > 0 && height() > 0)
      setPixmap(picture.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    else
      setPixmap(picture);
  }
  QPixmap picture;
  bool stretch = false;
  bool proportional = false;
};

QLabel* makeImageLabel() {
  RequireApplication();
  return new TImageLabel();
}

}  // namespace

TDBImage::TDBImage(TComponent* aOwner) : TControl(aOwner, new TControlPriv(makeImageLabel())) {
  SetColor(clWindow);
  bindReload(diBinding, this, &TDBImage::Reload);
}

TDBImage::~TDBImage() = default;

void TDBImage::SetDataSource(TDataSource* aSource) {
  diBinding.SetDataSource(aSource);
  Reload();
}

void TDBImage::SetDataField(const UnicodeString& aName) {
  diBinding.SetDataField(aName);
  Reload();
}

void TDBImage::SetStretch(bool aValue) {
  diStretch = aValue;
  Reload();
}

void TDBImage::SetProportional(bool aValue) {
  diProportional = aValue;
  Reload();
}

void TDBImage::Reload() {
  auto* l = static_cast<TImageLabel*>(Priv().widget.data());
  // Reset first, so a missing or unreadable picture reports 0x0.
  diWidth = diHeight = 0;
  QPixmap picture;
  TField* f = diBinding.Field();
  if (f && !f->IsNull()) {
    // Empty bytes, more than INT32_MAX bytes, or a failed load all leave the picture null, and Fit
    // then clears the label.
    const std::vector<std::uint8_t> bytes = f->AsBytes();
    // Qt reads the format from the bytes themselves (BMP, PNG, JPEG).
    if (!bytes.empty() && bytes.size() <= static_cast<std::size_t>(INT32_MAX) &&
        !picture.loadFromData(bytes.data(), static_cast<uint>(bytes.size())))
      picture = QPixmap();
  }
  if (!picture.isNull()) {
    diWidth = picture.width();
    diHeight = picture.height();
  }
  if (l) l->Show(picture, diStretch, diProportional);
}

// ---------------------------------------------------------------------------
// TDBNavigator

PL_CLASS_INFO_IMPL(TDBNavigator, TControl, "TDBNavigator", &factoryFor<TDBNavigator>)

namespace {
QWidget* makeNavigatorBar() {
  RequireApplication();
  return new QWidget();
}
}  // namespace

TDBNavigator::TDBNavigator(TComponent* aOwner)
    : TControl(aOwner, new TControlPriv(makeNavigatorBar())), dnLink(platform::create<TGuiDataLink>()) {
  QWidget* bar = Priv().widget;
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  // The click handler casts the index to TNavigateBtn, so these captions must keep the order
  // nbFirst, nbPrior, nbNext, nbLast.
  const char* captions[] = {"|<", "<", ">", ">|"};
  for (int i = 0; i < 4; ++i) {
    auto* b = new QPushButton(QString::fromLatin1(captions[i]), bar);
    row->addWidget(b);
    // Using the button as context ends the connection when the button is destroyed.
    QObject::connect(b, &QPushButton::clicked, b,
                     [this, i] { guiCall([this, i] { BtnClick(static_cast<TNavigateBtn>(i)); }); });
  }
}

TDBNavigator::~TDBNavigator() { TObject::free(dnLink); }

TDataSource* TDBNavigator::DataSource() const { return dnLink->DataSource(); }
void TDBNavigator::SetDataSource(TDataSource* aSource) { dnLink->SetDataSource(aSource); }

void TDBNavigator::BtnClick(TNavigateBtn aButton) {
  // Without an open dataset a click does nothing.
  TDataSet* ds = dnLink->OpenDataSet();
  if (!ds) return;
  switch (aButton) {
    case nbFirst:
      ds->First();
      break;
    case nbPrior:
      ds->Prior();
      break;
    case nbNext:
      ds->Next();
      break;
    case nbLast:
      ds->Last();
      break;
  }
}

}  // namespace platform
