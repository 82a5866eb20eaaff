// The copy-support face of the workspace extension: what the host's copy machinery asks of the
// Kalvexes of a workspace when datasets are copied to another one, and the catalog-path reads it
// shares with the data-element face. The face is a base of the workspace extension and answers
// QueryInterface, AddRef and Release through the extension's own.
#pragma once

#include <string>
#include <vector>

#include "framework/source_interfaces.h"
#include "framework/transfer_interfaces.h"
#include "platform/core/text.h"
#include "platform/dataelement/data_element_interfaces.h"
#include "storage/catalog/catalog_entry.h"

namespace kalvex::storage {

class KalvexWorkspaceExtension;

// Catalog paths: segments "key=value" separated by "/".
// The value of the first "/FD=" of the path; null when it has none.
BString ExtractFeatureDatasetName(BSTR path);
// The value of the first occurrence of the key: S_OK, or S_FALSE and null when the path has none.
HRESULT GetCatalogPathValue(BSTR path, const wchar_t* key, BSTR* out);
inline constexpr wchar_t kCatalogPathFeatureDatasetKey[] = L"FD=";

// The text with its first mention of oldName (a plain substring, case kept) replaced by newName;
// false and the text unchanged when it has none.
bool ReplaceFirstMention(std::wstring& text, std::wstring_view oldName, std::wstring_view newName);

// The two name lists a copy of a definition builds, one item per renamed source, in source order.
struct SourceRenames {
  std::vector<std::wstring> oldNames;
  std::vector<std::wstring> newNames;
  // The old name of the source whose new name is given (compared without regard to case).
  const std::wstring* OldNameOf(std::wstring_view newName) const;
};

// Rewrites the designated-field names in the field expressions of a definition copied between a
// server database and a local one (and only then): the first mention of each source class's field
// in the source takes the name of the target class's.
HRESULT RewriteFieldExpressions(IDEKalvex* definition, const SourceRenames& renames, IWorkspace* sourceWorkspace,
                                IUnknown* sourceFeatureDataset, IWorkspace* targetWorkspace,
                                IUnknown* targetFeatureDataset);

class TransferSupport : public IKalvexTransfer {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT IsSystemJunctionClass(IUnknown* name, VARIANT_BOOL* out) override;
  HRESULT CanTransfer(INameOpen* source, INameOpen* target, VARIANT_BOOL* out) override;
  HRESULT GetTransferTableCount(ITransferNameEntry* entry, LONG* count) override;
  HRESULT CreateSwizzlersForName(ITableCopier* copier, ITransferNameEntry* entry, ITransferNameMap* map,
                                 INameOpen* target) override;
  HRESULT CopyKalvexToTarget(ITransferNameEntry* entry, ITransferNameMap* map,
                             INameOpen* targetFeatureDataset) override;
  HRESULT CollectDependentTables(ITransferNameEntry* entry, ITransferNameMap* map, VARIANT_BOOL* dependent) override;
  HRESULT CreateSwizzlers(IFeatureDataset* featureDataset, ITableCopier* copier, ITransferNameEntry* entry,
                          ITransferNameMap* map, IUnknown* reserved, INameOpen* target) override;
  HRESULT CopyIfNameTaken(IFeatureDataset* targetFeatureDataset, ITransferNameEntry* entry, ITransferNameMap* map,
                          INameOpen* targetName) override;
  HRESULT AddDependentNames(INameOpen* name, ITransferNameMap* map, IUnknown* extra) override;
  HRESULT AddSignpostNames(ITransferNameMap* map, IUnknown* unused) override;
  HRESULT RenameJunctionClassEntry(BSTR oldName, BSTR newName, ITransferNameMap* map) override;
  HRESULT TransferHook(IUnknown*, IUnknown*, IUnknown*) override { return S_OK; }
  HRESULT PrepareSwizzlers(ITransferNameEntry* entry, ITransferNameMap* map, ITableSwizzler** swizzler) override;
  HRESULT RenameInEvaluators(IUnknown* definition, ITransferNameMap* map) override;

  // The target feature dataset of a copied Kalvex's data element, through the copy name map:
  // S_FALSE when its path names none or the map gives it no target name.
  HRESULT OpenTargetFeatureDataset(IDataElement* element, ITransferNameMap* map, IFeatureDataset** out);
  // The directions' signpost class and streets table, renamed to their qualified target names.
  static HRESULT RenameSignpostNames(IWorkspace* workspace, IDEKalvex* definition, ITransferNameMap* map);

 private:
  KalvexWorkspaceExtension& Extension();
  HRESULT Workspace(ComPtr<IWorkspace>& out);
  // The designated field's name of a class of this workspace; null when it has none.
  HRESULT GetDesignatedFieldName(BSTR className, BSTR* out);
  HRESULT AddSignpostNamesOfKalvex(IKalvex* kalvex, ITransferNameMap* map, IUnknown* extra);
  HRESULT OpenListedKalvex(KalvexRecord& entry, ComPtr<IKalvex>& out);
  // The Kalvex's classes the map does not hold yet, added to it.
  static HRESULT AddClassesOf(IUnknown* dataset, ITransferNameMap* map, IUnknown* extra);
  // The turn classes and the signpost streets table of a Kalvex, each copied through a swizzler.
  HRESULT CopyDependentTables(IUnknown* kalvex, ITableCopier* copier, ITransferNameMap* map, ITransferNameEntry* entry,
                              INameOpen* target);
  HRESULT CopyTurnClasses(IUnknown* kalvex, ITableCopier* copier, ITransferNameMap* map, ITransferNameEntry* entry,
                          INameOpen* target);
  HRESULT CopySignpostStreetsTable(IUnknown* kalvex, ITableCopier* copier, ITransferNameMap* map,
                                   ITransferNameEntry* entry, INameOpen* target);
  HRESULT RenameSources(IWorkspace* workspace, IDEKalvex* definition, ITransferNameMap* map, SourceRenames& renames);
  HRESULT RenameFieldExpressions(IDEKalvex* definition, ITransferNameMap* map, const SourceRenames& renames,
                                 IWorkspace* workspace);
};

}  // namespace kalvex::storage
