// The dataset enumeration of a container (a feature dataset's name, or a shapefile workspace's
// name): the factory, and the enumerator that collects the Kalvexes' names and ids once, when it is
// made, and hands out a KalvexName for each, or the Kalvex each name opens.
#pragma once

#include <vector>

#include "framework/containers.h"
#include "framework/object_base.h"
#include "framework/storage_interfaces.h"
#include "platform/core/text.h"

namespace kalvex::storage {

class KalvexEnumFactoryImpl final : public ComObject<IKalvexEnumFactory> {
 public:
  explicit KalvexEnumFactoryImpl(IUnknown* outer) : ComObject(outer) {}
  const wchar_t* GetClassName() const override { return L"KalvexEnumFactoryImpl"; }
  HRESULT GetClassID(CLSID* out) override;

  HRESULT CreateDatasetNameEnumerator(IUnknown* container, BSTR text, IEnumDatasetName** names) override;
  HRESULT CreateDatasetEnumerator(IUnknown* container, BSTR text, IEnumDataset** datasets) override;
};

class KalvexEnumImpl final : public ComObject<IEnumDatasetName, IEnumDataset> {
 public:
  explicit KalvexEnumImpl(IUnknown* outer) : ComObject(outer) {}
  const wchar_t* GetClassName() const override { return L"KalvexEnumImpl"; }
  HRESULT GetClassID(CLSID*) override { return S_OK; }
  // Answers the one enumeration face of its mode.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT Init(IUnknown* container, BSTR text, bool namesMode);

  HRESULT Next(IDatasetName** name) override { return NextName(name); }
  HRESULT Next(IDataset** dataset) override { return NextDataset(dataset); }
  HRESULT Reset() override;

 private:
  HRESULT ScanShapefileFolder();
  HRESULT QueryDatabase();
  HRESULT ReadCachedRows(IWorkspace* workspace, IUnknown* index, IUnknown* rows);
  HRESULT ReadRows(IWorkspace* workspace, ICursor* cursor, const BSTR columns[4]);
  HRESULT WhereClause(IWorkspace* workspace, const BString& featureTable, const BString& kalvexTable,
                      bool extensionTable, String* clause);
  void AddEntry(const BString& name, LONG id);
  HRESULT NextName(IDatasetName** out);
  HRESULT NextDataset(IDataset** out);

  bool namesMode_ = true;
  LONG count_ = 0;
  LONG position_ = 0;
  std::vector<String> names_;
  HeapArray<LONG> ids_{16};
  ComPtr<IDatasetName> featureDatasetName_;
  ComPtr<IWorkspaceName> workspaceName_;
  BString category_;
};

}  // namespace kalvex::storage
