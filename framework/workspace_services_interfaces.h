// The workspace extension's service face: what the host's catalog and editing services ask the
// workspace about Kalvexes and the datasets that take part in them. Validation only asks whether a
// container answers it (then the Kalvex lives straight in the workspace).
#pragma once

#include "framework/guids.h"
#include "framework/kalvex_interfaces.h"
#include "platform/gis/geodatabase.h"

namespace kalvex {

KX_INTERFACE_GUID(IKalvexWorkspaceServices, IID_IKalvexWorkspaceServices) : IUnknown {
  virtual HRESULT CreateFeatureDatasetExtension(IFeatureDatasetExtension * *extension) = 0;
  virtual HRESULT get_Available(VARIANT_BOOL * available) = 0;
  virtual HRESULT CheckDatasetName(IUnknown * datasetName, IUnknown * unused, VARIANT_BOOL * ok) = 0;
  virtual HRESULT CheckWorkspaceDatasetName(IUnknown * datasetName, IUnknown * unused, VARIANT_BOOL * ok) = 0;
  virtual HRESULT CheckDatasetSubtypes2(IUnknown * dataset, VARIANT_BOOL * ok) = 0;
  virtual HRESULT CheckDatasetSubtypes(IUnknown * dataset, VARIANT_BOOL * ok) = 0;
  virtual HRESULT DeleteFeatureDatasetKalvexes(IUnknown * featureDataset) = 0;
  virtual HRESULT EnumerateContainerDatasets(LONG datasetType, IUnknown * containerName, IEnumDataset * *datasets) = 0;
  virtual HRESULT GetFeatureDatasetKalvexNames(LONG datasetType, IUnknown * featureDatasetName,
                                               IEnumDatasetName * *names) = 0;
  virtual HRESULT GetDatasetID(BSTR name, LONG * id) = 0;
  virtual HRESULT SupportsDatasetType(LONG datasetType, VARIANT_BOOL * supports) = 0;
  virtual HRESULT CheckClassesStatus(BSTR name, VARIANT_BOOL * ok) = 0;
  virtual HRESULT FindDatasetRecord(BSTR name, VARIANT_BOOL * found) = 0;
  virtual HRESULT ResolveJunctionClassName(IUnknown * featureClass) = 0;
  virtual HRESULT LinkClassNameToKalvex(IUnknown * className, IUnknown * featureDataset) = 0;
  virtual HRESULT CreateMembership(IUnknown * dataElement) = 0;
  virtual HRESULT GetEmptyNameEnumerators(IEnumDatasetName * *first, IEnumDatasetName * *second) = 0;
  virtual HRESULT ApplyToNetworkTables(IDatasetName * datasetName, VARIANT a, VARIANT b, VARIANT_BOOL apply,
                                       LONG option) = 0;
};

// A class without the status face.
inline constexpr HRESULT KX_E_CLASS_STATUS_UNAVAILABLE = static_cast<HRESULT>(0x80041971);

}  // namespace kalvex
