// Result tables of the table proxy: indices on the fly, sorting, the copies
// that reshape a result, external indices and live mapping.
#include "nxsqlProxiesTable.h"

#include "nxsqlProxies.h"
#include "nxsqlProxiesFieldDefs.h"

namespace {

[[noreturn]] void resultNotYet() { throw EnxSqlProxyException(u"not implemented yet"); }

}  // namespace

void TnxSqlTableProxy::AddIndex(const nxString&, const nxString&, TnxIndexDups, bool,
                                const std::vector<TnxIndexFieldDef>&, const nxString&) {
  resultNotYet();
}
void TnxSqlTableProxy::AddIndex(const nxString&, const nxString&, const std::vector<nxString>&, TnxIndexDups, bool,
                                bool) {
  resultNotYet();
}
bool TnxSqlTableProxy::AddAndSetIndex(TnxIndexDescriptor*) { resultNotYet(); }
bool TnxSqlTableProxy::IndexFitsBlockSize(TnxIndexDescriptor*) { resultNotYet(); }
void TnxSqlTableProxy::DeleteIndex(const nxString&) { resultNotYet(); }
TnxIndexDescriptor* TnxSqlTableProxy::BuildIndexOnAllFields(TnxSqlContext*, TnxBaseTableDescriptor*,
                                                            const TnxSqlColumnResolver&, bool, bool, bool) {
  resultNotYet();
}
TnxResult TnxSqlTableProxy::Sort(TnxSqlContext*, const TnxSqlIndexDescBuilder&, const TnxSqlColumnResolver&, bool,
                                 bool) {
  resultNotYet();
}
bool TnxSqlTableProxy::HasDuplicates(TnxSqlContext*, bool) { resultNotYet(); }
TnxSqlTableProxy* TnxSqlTableProxy::CopyUnique(TnxSqlContext*, TnxSqlNode*, bool, bool, bool, bool, bool) {
  resultNotYet();
}
TnxSqlTableProxy* TnxSqlTableProxy::CopyLimited(TnxSqlNode*, std::int64_t, std::int64_t, bool, bool) {
  resultNotYet();
}
TnxSqlTableProxy* TnxSqlTableProxy::CopySortedOnAllFields(TnxSqlNode*) { resultNotYet(); }
TnxSqlTableProxy* TnxSqlTableProxy::RenameColumns(const std::vector<nxString>&, bool) { resultNotYet(); }
TnxSqlTableProxy* TnxSqlTableProxy::Duplicate(TnxSqlNode*) { resultNotYet(); }
void TnxSqlTableProxy::CloneTable(const nxString&, const nxString&, bool, const std::vector<nxString>*, bool) {
  resultNotYet();
}
void TnxSqlTableProxy::TransplantCursorFrom(TnxSqlTableProxy*) { resultNotYet(); }
bool TnxSqlTableProxy::AddExternalIndex(const nxString&, const std::vector<nxString>&) { resultNotYet(); }
void TnxSqlTableProxy::RemoveExternalIndices() { resultNotYet(); }
void TnxSqlTableProxy::SetMappingCursor(TnxSqlContext*, const nxString&, const std::vector<TnxSqlMappedColumn>&) {
  resultNotYet();
}
TnxSqlTableProxy* TnxSqlTableProxy::MappedTable() const { return nullptr; }
