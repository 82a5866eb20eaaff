// Copying, and the questions before deleting and renaming, of a dataset: the part of the host's
// dataset face beyond naming it. Feature classes are copied by the host library's helper.
#pragma once

#include "platform/gis/geodatabase.h"

KX_INTERFACE(IDatasetCopy, "4B8E6F51-C7D9-44F3-A5A6-1837B94C3E04") : IUnknown {
  virtual HRESULT CanCopy(VARIANT_BOOL* out) = 0;
  // Into another workspace; the copy comes with a reference.
  virtual HRESULT Copy(BSTR name, IWorkspace* target, IDataset** out) = 0;
  virtual HRESULT CanDelete(VARIANT_BOOL* out) = 0;
  virtual HRESULT CanRename(VARIANT_BOOL* out) = 0;
};

namespace kxgis {
// A new feature class of the name in the target workspace's top level, with the fields and every
// feature of the class. A failure leaves no class behind.
HRESULT CopyFeatureClass(IFeatureClass* from, BSTR name, IWorkspace* target, IDataset** out);
}  // namespace kxgis
