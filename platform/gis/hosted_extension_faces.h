// The faces a workspace calls on the extensions it hosts: the owner link it sets before anything
// else, a feature-dataset extension's init face, and the container face it asks which dataset
// types an extension serves. The extensions implement them; the host declares them, as it does
// every face it calls.
#pragma once

#include "platform/com/unknown.h"

struct IDataset;
struct IEnumDataset;
struct IFeatureDataset;
struct IIntegerList;

// The owner link of objects whose owner is set after construction (the hosted extensions).
KX_INTERFACE(IAggregationOwner, "5059E638-D082-4179-B23B-0445EA88F7AF") : IUnknown {
  // Held without a reference; null detaches.
  virtual HRESULT put_OuterUnknown(IUnknown * outer) = 0;
  virtual HRESULT get_OuterUnknown(IUnknown * *outer) = 0;
};

// The host's face of a feature-dataset extension: the feature dataset it serves and its init face.
KX_INTERFACE(IFeatureDatasetExtension, "F0A333BF-B864-4B71-8FF5-086DA66851D8") : IUnknown {
  virtual HRESULT get_FeatureDataset(IFeatureDataset** dataset) = 0;
  virtual HRESULT Init(IUnknown* featureDataset) = 0;
  virtual HRESULT HasCapability(LONG capability, VARIANT_BOOL* has) = 0;
};

// The container face of an extension: its datasets by type, and the types it holds.
KX_INTERFACE(IDatasetContainer, "1836A754-4FD7-4FDC-8AD2-8930944A7059") : IUnknown {
  virtual HRESULT AddDataset(IDataset * dataset) = 0;
  virtual HRESULT GetDatasetByIndex(LONG datasetType, LONG index, IDataset * *dataset) = 0;
  virtual HRESULT GetDatasets(LONG datasetType, IEnumDataset * *datasets) = 0;
  virtual HRESULT GetDatasetCount(LONG datasetType, LONG * count) = 0;
  virtual HRESULT GetDatasetByName(LONG datasetType, BSTR name, IDataset * *dataset) = 0;
  virtual HRESULT GetDatasetNames(LONG datasetType, IUnknown * *names) = 0;
  virtual HRESULT GetDatasetTypes(IIntegerList * *types) = 0;
  virtual HRESULT CreateDataset(IUnknown * definition, IDataset * *dataset) = 0;
  virtual HRESULT GetDatasetByID(LONG datasetType, LONG id, IDataset * *dataset) = 0;
};
