// The index dataset (see nxdbIndexDataset.h).
#include "nxdbIndexDataset.h"

#include <stdexcept>

#include "nxdbInt.h"

using namespace platform;

PL_CLASS_INFO_IMPL(TnxIndexDataSet, TnxDataset, "TnxIndexDataSet", nullptr)

namespace {
[[noreturn]] void notBuilt() { throw std::logic_error("TnxIndexDataSet: not built"); }
}  // namespace

void TnxIndexDef::Assign(const TIndexDef& aSource) {
  TIndexDef::Assign(aSource);
  if (auto* source = dynamic_cast<const TnxIndexDef*>(&aSource)) {
    idFilterType = source->idFilterType;
    idFilterExpression = source->idFilterExpression;
  }
}

std::unique_ptr<TIndexDef> TnxIndexDefs::CreateItem(const UnicodeString& aName, const UnicodeString& aFields,
                                                    TIndexOptions aOptions) {
  return std::make_unique<TnxIndexDef>(aName, aFields, aOptions);
}

TnxIndexDataSet::TnxIndexDataSet(TComponent* aOwner)
    : TnxDataset(aOwner), idIndexDefs(std::make_unique<TnxIndexDefs>()) {
  idMasterLink = TnxOwned<TMasterDataLink>(create<TMasterDataLink>(this));
  idMasterLink->OnMasterChange = TnxMethod<TMasterDataLink*>::Of<&TnxIndexDataSet::idMasterChanged>(this);
  idMasterLink->OnMasterDisable = TnxMethod<TMasterDataLink*>::Of<&TnxIndexDataSet::idMasterDisabled>(this);
}

TnxIndexDataSet::~TnxIndexDataSet() = default;
void TnxIndexDataSet::beforeDestruction() { TnxDataset::beforeDestruction(); }

TnxIndexDefs& TnxIndexDataSet::IndexDefs() { return *idIndexDefs; }
void TnxIndexDataSet::SetIndexDefs(const TIndexDefs&) { notBuilt(); }
nxString TnxIndexDataSet::IndexName() const { return idFieldsIndex || idDefaultIndex ? nxString() : idIndexName; }
void TnxIndexDataSet::SetIndexName(const nxString&) { notBuilt(); }
nxString TnxIndexDataSet::IndexFieldNames() const {
  return idFieldsIndex && !idDefaultIndex ? idIndexFieldNames : nxString();
}
void TnxIndexDataSet::SetIndexFieldNames(const nxString&) { notBuilt(); }
void TnxIndexDataSet::GetIndexNames(TStringList&) { notBuilt(); }
TField* TnxIndexDataSet::IndexFields(std::int32_t) { notBuilt(); }
void TnxIndexDataSet::SetIndexFields(std::int32_t, TField*) { notBuilt(); }
void TnxIndexDataSet::SetKey() { notBuilt(); }
void TnxIndexDataSet::EditKey() { notBuilt(); }
void TnxIndexDataSet::SetRangeStart() { notBuilt(); }
void TnxIndexDataSet::EditRangeStart() { notBuilt(); }
void TnxIndexDataSet::SetRangeEnd() { notBuilt(); }
void TnxIndexDataSet::EditRangeEnd() { notBuilt(); }
bool TnxIndexDataSet::KeyExclusive() { notBuilt(); }
void TnxIndexDataSet::SetKeyExclusive(bool) { notBuilt(); }
std::int32_t TnxIndexDataSet::KeyFieldCount() { notBuilt(); }
void TnxIndexDataSet::SetKeyFieldCount(std::int32_t) { notBuilt(); }
std::int32_t TnxIndexDataSet::KeyPartialLen() { notBuilt(); }
void TnxIndexDataSet::SetKeyPartialLen(std::int32_t) { notBuilt(); }
bool TnxIndexDataSet::GotoKey() { notBuilt(); }
void TnxIndexDataSet::GotoNearest() { notBuilt(); }
void TnxIndexDataSet::GotoNearestBackward() { notBuilt(); }
bool TnxIndexDataSet::FindKey(TnxConstArgs, TnxSetKeyOptions) { notBuilt(); }
void TnxIndexDataSet::FindNearest(TnxConstArgs, TnxSetKeyOptions) { notBuilt(); }
void TnxIndexDataSet::SetRange(TnxConstArgs, TnxConstArgs) { notBuilt(); }
void TnxIndexDataSet::SetRange(TnxConstArgs, TnxConstArgs, TnxSetKeyOptions) { notBuilt(); }
void TnxIndexDataSet::SetRange(TnxConstArgs, TnxConstArgs, TnxSetKeyOptions, TnxSetKeyOptions) { notBuilt(); }
void TnxIndexDataSet::SetRangeSimple(TnxConstArgs, TnxSetKeyOptions) { notBuilt(); }
void TnxIndexDataSet::SetRangeShared(TnxConstArgs, TnxConstArgs, TnxConstArgs, TnxSetKeyOptions) { notBuilt(); }
void TnxIndexDataSet::SetRangeShared(TnxConstArgs, TnxConstArgs, TnxConstArgs, TnxSetKeyOptions,
                                     TnxSetKeyOptions) {
  notBuilt();
}
void TnxIndexDataSet::ApplyRange() { notBuilt(); }
void TnxIndexDataSet::CancelRange() { notBuilt(); }
bool TnxIndexDataSet::HasActiveRange() const { return HasActiveRangeStart() || HasActiveRangeEnd(); }
bool TnxIndexDataSet::HasActiveRangeStart() const { return false; }
bool TnxIndexDataSet::HasActiveRangeEnd() const { return false; }
TDataSource* TnxIndexDataSet::MasterSource() const { return idMasterLink->DataSource(); }
void TnxIndexDataSet::SetMasterSource(TDataSource*) { notBuilt(); }
UnicodeString TnxIndexDataSet::MasterFields() const { return idMasterLink->FieldNames(); }
void TnxIndexDataSet::SetMasterFields(const UnicodeString& aValue) { idMasterLink->SetFieldNames(aValue); }
void TnxIndexDataSet::Post() { TnxDataset::Post(); }
void TnxIndexDataSet::Cancel() { TnxDataset::Cancel(); }
void TnxIndexDataSet::SetFieldData(TField* aField, const void* aBuffer) { TnxDataset::SetFieldData(aField, aBuffer); }
void TnxIndexDataSet::DataEvent(TDataEvent aEvent, std::intptr_t aInfo) { TnxDataset::DataEvent(aEvent, aInfo); }
TnxDataSetKeyBuffer* TnxIndexDataSet::KeyBuffer(int aSlot) const { return idKeyBuffers[aSlot]; }
TnxResult TnxIndexDataSet::idOpenCursor(const nxString&, const nxString&, bool, bool, bool) { notBuilt(); }
nxString TnxIndexDataSet::idResolveIndexName(const nxString&, bool) { notBuilt(); }
void TnxIndexDataSet::idSwitchToIndex(const nxString&) { notBuilt(); }
void TnxIndexDataSet::idSetIndex(const nxString&, bool) { notBuilt(); }
void TnxIndexDataSet::idSetKeyFields(int, TnxConstArgs, TnxConstArgs, TnxSetKeyOptions) { notBuilt(); }
bool TnxIndexDataSet::idResetCursorRange(bool) { notBuilt(); }
bool TnxIndexDataSet::idSetCursorRange(bool) { notBuilt(); }
void TnxIndexDataSet::dsCalcBookmarkSize() { TnxDataset::dsCalcBookmarkSize(); }
void TnxIndexDataSet::dsAfterBuffersAllocated() {}
void TnxIndexDataSet::dsAfterInternalClose() {}
TRecordBuffer TnxIndexDataSet::dsGetKeyRecBuf() { return nullptr; }
bool TnxIndexDataSet::dsCheckMasterRange(bool) { return false; }
void TnxIndexDataSet::UpdateIndexDefs() {}
bool TnxIndexDataSet::IsIndexField(TField*) { return false; }
void TnxIndexDataSet::DoOnNewRecord() { TnxDataset::DoOnNewRecord(); }
void TnxIndexDataSet::InternalClose() { TnxDataset::InternalClose(); }
void TnxIndexDataSet::idAllocKeyBuffers() { notBuilt(); }
void TnxIndexDataSet::idFreeKeyBuffers() { notBuilt(); }
void TnxIndexDataSet::idInitKeyBuffer(TnxDataSetKeyBuffer*) { notBuilt(); }
void TnxIndexDataSet::idBeginKeyEdit(int, bool) { notBuilt(); }
void TnxIndexDataSet::idEndKeyEdit(bool) { notBuilt(); }
TnxDataSetKeyBuffer* TnxIndexDataSet::idCheckSetKeyMode() { notBuilt(); }
void TnxIndexDataSet::idSetMasterRangeKeys() { notBuilt(); }
void TnxIndexDataSet::idMasterChanged(TMasterDataLink*) { notBuilt(); }
void TnxIndexDataSet::idMasterDisabled(TMasterDataLink*) { notBuilt(); }
void TnxIndexDataSet::idSetRefKeyFields(TnxConstArgs, TnxConstArgs, TnxSetKeyOptions) { notBuilt(); }
void TnxIndexDataSet::idSetTokenKeyFields(TnxConstArgs, TnxConstArgs, TnxSetKeyOptions) { notBuilt(); }
