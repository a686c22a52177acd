/*
 * Maps alias names to folder paths and moves that mapping to and from the component configuration
 * and the settings stream. The base handler builds IsAlias and all persistence on the abstract
 * Clear, Add, GetList and GetPath, so a derived handler only supplies storage. The simple handler
 * keeps each alias as an entry of a sorted string list whose object is a heap-allocated
 * TnxAliasItem holding the path. Every change takes the portal's write side and every lookup its
 * read side, so loading a configuration cannot interleave with a path lookup.
 */
#include "nxsrServerEngineInt.h"

#include "nxllException.h"
#include "nxllUtils.h"
#include "plFileSystem.h"
#include "plString.h"

PL_CLASS_INFO_IMPL(TnxAliasItem, TnxObject, "TnxAliasItem", nullptr)
PL_CLASS_INFO_IMPL(TnxBaseAliasHandler, TnxComponent, "TnxBaseAliasHandler", nullptr)
PL_CLASS_INFO_IMPL(TnxSimpleAliasHandler, TnxBaseAliasHandler, "TnxSimpleAliasHandler", nullptr)

bool nxDirectoryExists(const nxString& aPath) {
  platform::PathInfo info;
  // A nonzero result from pathInfo, such as for a missing path, gives false without reading info;
  // an existing plain file also gives false.
  return platform::currentFileSystem().pathInfo(platform::toUtf8(aPath), info) == 0 && info.isDirectory;
}

bool nxForceDirectories(const nxString& aPath) {
  // An empty path is refused here without asking the file system.
  if (aPath.empty()) return false;
  return platform::currentFileSystem().createDirectories(platform::toUtf8(aPath)) == 0;
}

// ---- TnxBaseAliasHandler -----------------------------------------------------------

bool TnxBaseAliasHandler::IsAlias(const nxString& aAlias) {
  nxString path;
  // Any nonzero result from GetPath counts as "not an alias", not only an unknown name; the path
  // itself is discarded.
  return GetPath(aAlias, path) == 0;
}

void TnxBaseAliasHandler::GetConfigSettings(TnxBaseSettings& aSettings) {
  TnxComponent::GetConfigSettings(aSettings);
  // The single "Aliases" string setting; its empty default means no aliases at all.
  TnxBaseSetting* setting = aSettings.AddSetting(platform::create<TnxBaseSetting>());
  setting->SetName(u"Aliases");
  setting->SetSettingType(nxstAliases);
  setting->SetPropertyName(u"Aliases");
  setting->SetDefaultValue(platform::Variant(u""));
}

void TnxBaseAliasHandler::LoadConfig(TnxBaseComponentConfiguration& aConfig) {
  TnxComponent::LoadConfig(aConfig);
  nxString text = aConfig.GetValue(u"Aliases", platform::Variant(u"")).toString();
  // Semicolons become line breaks so that the string list sees one name=path pair per line:
  // "A=/x;B=/y" gives name "A" with value "/x" and name "B" with value "/y".
  std::replace(text.begin(), text.end(), u';', u'\n');
  platform::TStringList pairs;
  pairs.setText(text);
  // Loading replaces rather than merges: a configuration with no pairs leaves the handler empty.
  Clear();
  nxString errors;
  for (int i = 0; i < pairs.count(); ++i) {
    const nxString name = pairs.names(i);
    const nxString path = pairs.valueFromIndex(i);
    // An invalid name is reported and skipped, so it never reaches Add.
    if (nxValidateIdentifier(name, nxErrInvalidAliasName) != 0) {
      errors += u"ERROR: AliasName \"" + name + u"\" is not valid. Alias has not been activated in the server engine.\r\n";
      continue;
    }
    // A missing folder is only a warning and the alias is still added. Empty paths and paths
    // starting with '#' skip the folder test altogether.
    if (!path.empty() && path.front() != u'#' && !nxDirectoryExists(path))
      errors += u"WARNING: Database folder for \"" + name + u"\" does not exist: \"" + path + u"\r\n";
    // aEnforce is false, so no folder is created while loading. Add's result is ignored: a
    // repeated name keeps its first path and adds no error line.
    Add(name, path, false);
  }
  // The lines are handed over only when the configuration has a Config object; otherwise they are
  // dropped.
  if (!errors.empty() && aConfig.Config()) aConfig.Config()->AddErrors(errors);
}

void TnxBaseAliasHandler::SaveConfig(TnxBaseComponentConfiguration& aConfig) {
  TnxComponent::SaveConfig(aConfig);
  std::vector<TnxOwned<TnxAliasDescriptor>> list;
  GetList(list);
  nxString text;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) text += u';';
    // For two aliases this yields "A=/x;B=/y", the same form LoadConfig splits back apart.
    text += list[i]->adAlias + u"=" + list[i]->adPath;
  }
  aConfig.SetValue(u"Aliases", platform::Variant(text));
}

void TnxBaseAliasHandler::SaveSettingsToStream(TnxWriter& aWriter) {
  TnxComponent::SaveSettingsToStream(aWriter);
  std::vector<TnxOwned<TnxAliasDescriptor>> list;
  GetList(list);
  // Version tag, which LoadSettingsFromStream compares against 1.
  aWriter.WriteInteger(std::int32_t{1});
  aWriter.WriteListBegin();
  // Walks from the last alias to the first. A sorted handler re-sorts on load, so this order does
  // not change the list it rebuilds.
  for (std::size_t i = list.size(); i-- > 0;) {
    aWriter.WriteString(list[i]->adAlias);
    aWriter.WriteString(list[i]->adPath);
  }
  aWriter.WriteListEnd();
}

void TnxBaseAliasHandler::LoadSettingsFromStream(TnxReader& aReader) {
  TnxComponent::LoadSettingsFromStream(aReader);
  // Clear runs before the version check, so an incompatible stream leaves the handler empty when
  // the error is raised.
  Clear();
  if (aReader.ReadInteger() != 1)
    nxRaiseComponentError(TnxComponentExceptionClass::component, false, this, nxErrIncompatibleStream, nxString());
  aReader.ReadListBegin();
  while (!aReader.EndOfList()) {
    const nxString alias = aReader.ReadString();
    const nxString path = aReader.ReadString();
    // Added without enforcement, so no folders are created; a duplicate name is dropped silently
    // through Add's ignored result.
    Add(alias, path, false);
  }
  aReader.ReadListEnd();
}

// ---- TnxSimpleAliasHandler ---------------------------------------------------------

TnxSimpleAliasHandler::TnxSimpleAliasHandler(TnxComponent* aOwner)
    : TnxBaseAliasHandler(aOwner),
      sahPortal(platform::create<TnxInternalReadWritePortal>()),
      sahList(platform::Duplicates::error, false) {
  // Kept sorted so that find can locate an alias by name and GetList returns the aliases in name
  // order.
  sahList.setSorted(true);
}

// Clear still needs the portal for its write guard, so the portal is released only after it.
TnxSimpleAliasHandler::~TnxSimpleAliasHandler() {
  Clear();
  sahPortal.reset();
}

void TnxSimpleAliasHandler::Clear() {
  TnxPortalWriteGuard guard(*sahPortal);
  // The list owns its items, so each one is freed before clear drops the pointers.
  for (int i = sahList.count(); i-- > 0;) platform::TObject::free(sahList.objects(i));
  sahList.clear();
}

TnxResult TnxSimpleAliasHandler::Add(const nxString& aAlias, const nxString& aPath, bool aEnforce) {
  TnxPortalWriteGuard guard(*sahPortal);
  int index = 0;
  // The duplicate check comes before any directory work, so a refused name never creates a folder.
  if (sahList.find(aAlias, index)) return nxErrNameNotUnique;
  // Under aEnforce a missing folder is created together with its parents; the alias is refused
  // only when the folder is absent and cannot be made.
  if (aEnforce && !nxDirectoryExists(aPath) && !nxForceDirectories(aPath)) return nxErrDirAccess;
  // The owning wrapper frees the item if addObject throws; release hands it to the list only once
  // it has been stored.
  TnxOwned<TnxAliasItem> item(platform::create<TnxAliasItem>(aPath));
  sahList.addObject(aAlias, item.get());
  item.release();
  return 0;
}

TnxResult TnxSimpleAliasHandler::Delete(const nxString& aAlias) {
  TnxPortalWriteGuard guard(*sahPortal);
  int index = 0;
  // An unknown alias gives the same code that GetPath returns for it.
  if (!sahList.find(aAlias, index)) return nxErrUnknownDatabase;
  platform::TObject::free(sahList.objects(index));
  sahList.deleteAt(index);
  return 0;
}

TnxResult TnxSimpleAliasHandler::Modify(const nxString& aAlias, const nxString& aNewName, const nxString& aNewPath,
                                        bool aEnforce) {
  TnxPortalWriteGuard guard(*sahPortal);
  // An empty new path keeps the current one; GetPath also rejects an unknown alias here, before
  // anything changes.
  nxString path = aNewPath;
  if (path.empty())
    if (const TnxResult r = GetPath(aAlias, path)) return r;
  int index = 0;
  // An empty new name, or the same name again, falls through to a path-only update.
  if (!aNewName.empty() && aNewName != aAlias) {
    if (sahList.find(aNewName, index)) return nxErrNameNotUnique;
    // Checked before the old entry goes, so that a failed rename keeps it.
    if (aEnforce && !nxDirectoryExists(path) && !nxForceDirectories(path)) return nxErrDirAccess;
    // The rename is done as Delete then Add. Both re-enter the write guard held here, so no reader
    // can see the alias missing between the two steps.
    if (const TnxResult r = Delete(aAlias)) return r;
    return Add(aNewName, path, aEnforce);
  }
  // When aNewPath was empty, this find cannot fail, because GetPath has just succeeded under the
  // same guard.
  if (!sahList.find(aAlias, index)) return nxErrUnknownDatabase;
  if (aEnforce && !nxDirectoryExists(path) && !nxForceDirectories(path)) return nxErrDirAccess;
  // The path is changed in place, so the entry keeps its name and its position in the sorted list.
  static_cast<TnxAliasItem*>(sahList.objects(index))->Path = path;
  return 0;
}

TnxResult TnxSimpleAliasHandler::GetList(std::vector<TnxOwned<TnxAliasDescriptor>>& aList) {
  TnxPortalReadGuard guard(*sahPortal);
  // Appends without clearing aList, so anything the caller already had in it stays ahead of these
  // entries.
  for (int i = 0; i < sahList.count(); ++i)
    aList.emplace_back(platform::create<TnxAliasDescriptor>(
        sahList.strings(i), static_cast<TnxAliasItem*>(sahList.objects(i))->Path));
  return 0;
}

TnxResult TnxSimpleAliasHandler::GetPath(const nxString& aAlias, nxString& aPath) {
  TnxPortalReadGuard guard(*sahPortal);
  int index = 0;
  if (!sahList.find(aAlias, index)) return nxErrUnknownDatabase;
  aPath = static_cast<TnxAliasItem*>(sahList.objects(index))->Path;
  return 0;
}
