#include "nxsqlProxiesTable.h"

void TnxSqlTableProxy::SetMappingCursor(TnxSqlContext*, const nxString&, const std::vector<TnxSqlMappedColumn>&) {
  throw EnxSqlProxyException(u"not implemented yet");
}
TnxSqlTableProxy* TnxSqlTableProxy::MappedTable() const { return nullptr; }
