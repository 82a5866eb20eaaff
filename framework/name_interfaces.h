// Faces of the catalog's name objects and data elements: the parent link of the Kalvex name object
// and the workspace extension's data-element face, through which the name object opens and the
// catalog deletes Kalvexes.
#pragma once

#include "framework/guids.h"
#include "framework/source_interfaces.h"
#include "platform/dataelement/data_element_interfaces.h"
#include "platform/gis/geodatabase.h"

namespace kalvex {

inline constexpr IID IID_IKalvexNameParent = MakeGuid("6B3E0D14-92A7-4C5F-8E61-D4A07B2C9F38");
inline constexpr IID IID_IKalvexDataElementHelper = MakeGuid("A17C5E92-3B48-4D06-9F2A-E85B6C0D1473");

// The name of the feature dataset that holds a Kalvex; setting it also sets the workspace name.
KX_INTERFACE_GUID(IKalvexNameParent, IID_IKalvexNameParent) : IUnknown {
  virtual HRESULT get_Parent(IDatasetName * *parent) = 0;
  virtual HRESULT putref_Parent(IDatasetName * parent) = 0;
};

// Data elements of the Kalvexes of a workspace. The copy name map and its entry are the host's
// copy machinery, passed through as they come.
KX_INTERFACE_GUID(IKalvexDataElementHelper, IID_IKalvexDataElementHelper) : IUnknown {
  virtual HRESULT CreateDataElement(LONG datasetType, IDataElement * *element) = 0;
  virtual HRESULT FillDataElement(LONG datasetType, IUnknown * dataset, IDataElement * element) = 0;
  virtual HRESULT HandlesDatasetType(LONG datasetType, VARIANT_BOOL * handles) = 0;
  virtual HRESULT CreateFromDataElement(IUnknown * element, IUnknown * ownEntry, IUnknown * nameMap,
                                        IDataset * *dataset) = 0;
  virtual HRESULT DeleteDataset(BSTR name, LONG datasetType) = 0;
  virtual HRESULT GetNameFromDataElement(IUnknown * element, INameOpen * *name) = 0;
};

}  // namespace kalvex
