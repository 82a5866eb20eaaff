// Spatial reference and extent, derived from the sources' classes; the spatial reference is kept once
// found. Metadata are read, written and synchronised through the workspace.
#include "dataset/kalvex.h"

#include "platform/com/class_map.h"
#include "platform/core/variant_holder.h"
#include "platform/gis/metadata.h"

namespace kalvex::dataset {

// Answers where the dataset lies and what is recorded about it, mostly by asking other objects.
// The spatial reference comes from the first class, or from the feature dataset when there are no
// classes, and stays in spatialReference_. The extent is computed afresh on each call and takes
// its reference from there. Metadata pass through the workspace under the dataset's type and name;
// Synchronize reads them, fills them from the dataset and its classes, and stores them last
// through put_Metadata.
HRESULT Kalvex::get_SpatialReference(ISpatialReference** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!spatialReference_) {
    LONG count = 0;
    HRESULT hr = get_ClassCount(&count);
    if (FAILED(hr)) return hr;
    ComPtr<ISpatialReference> found;
    // Only class 0 is asked, so its reference stands for the whole dataset; the other classes are
    // not compared with it.
    if (count > 0) {
      ComPtr<IFeatureClass> first;
      if (FAILED(hr = get_ClassByIndex(0, &first))) return hr;
      ComPtr<IGeoDataset> geo = first.As<IGeoDataset>();
      if (!geo) return E_NOINTERFACE;
      if (FAILED(hr = geo->get_SpatialReference(&found))) return hr;
    } else {
      ComPtr<IDataset> container;
      if (FAILED(hr = get_Container(&container))) return hr;
      // With no classes, only a feature dataset can supply a reference. A Kalvex kept straight in
      // its workspace gets the chained error instead.
      if (!container.As<IFeatureDataset>())
        return PemmetUtil::ChainError(KX_E_NO_SPATIAL_REFERENCE, iid_of<IGeoDataset>(), nullptr);
      ComPtr<IGeoDataset> geo = container.As<IGeoDataset>();
      if (!geo) return E_NOINTERFACE;
      if (FAILED(hr = geo->get_SpatialReference(&found))) return hr;
    }
    // A source may succeed and still give null. The field then stays null and the next call
    // searches again; a found reference is never looked up twice here.
    spatialReference_ = found;
  }
  *out = spatialReference_.CopyOut();
  return S_OK;
}

// Unions the class extents into a new envelope that the caller must release. A dataset without
// classes still gets an envelope, left empty, provided its spatial reference can be had.
HRESULT Kalvex::get_Extent(IEnvelope** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IEnvelope> envelope;
  HRESULT hr = CreateByClsid(CLSID_GisEnvelope, envelope.AddressOf());
  if (FAILED(hr)) return hr;
  ComPtr<ISpatialReference> reference;
  hr = get_SpatialReference(&reference);
  if (FAILED(hr) || hr == S_FALSE) return hr;
  ComPtr<IGeometry> geometry = envelope.As<IGeometry>();
  if (geometry) {
    // Emptied and given its reference before the loop, so that the first union starts from no area
    // and in the dataset's coordinates.
    geometry->SetEmpty();
    geometry->putref_SpatialReference(reference.Get());
  }
  LONG count = 0;
  get_ClassCount(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IFeatureClass> featureClass;
    // A class that cannot be opened, or gives no extent, is passed over. If the second of three
    // fails, the result covers the first and third and the call still returns S_OK.
    if (FAILED(get_ClassByIndex(i, &featureClass))) continue;
    ComPtr<IGeoDataset> geo = featureClass.As<IGeoDataset>();
    ComPtr<IEnvelope> extent;
    if (geo && SUCCEEDED(geo->get_Extent(&extent)) && extent) envelope->Union(extent.Get());
  }
  *out = envelope.Detach();
  return S_OK;
}

// Metadata live in the workspace, addressed by type 19 and the dataset name (or its name object).
HRESULT Kalvex::get_Metadata(IPropertySet** metadata) {
  if (!metadata) return E_POINTER;
  *metadata = nullptr;
  ComPtr<IWorkspace> workspace;
  // An unreachable workspace answers S_OK with a null set, so the result code alone does not show
  // that metadata were read.
  if (FAILED(get_Workspace(&workspace))) return S_OK;
  return SorbaneUtil::ReadUserMetadata(workspace.Get(), kKalvexDatasetType, BString(name_), metadata);
}

HRESULT Kalvex::put_Metadata(IPropertySet* metadata) {
  if (!metadata) return E_POINTER;
  ComPtr<IWorkspace> workspace;
  HRESULT hr = get_Workspace(&workspace);
  if (FAILED(hr)) return hr;
  return SorbaneUtil::WriteUserMetadata(workspace.Get(), static_cast<IDataset*>(this), kKalvexDatasetType,
                                        BString(name_), metadata);
}

// Tries the route by name object first, then the one by type and name. A failure inside the first
// is returned without trying the second, and a workspace offering neither drops the value with
// S_OK.
HRESULT Kalvex::ForwardNameExtra(VARIANT value) {
  ComPtr<IWorkspace> workspace;
  HRESULT hr = get_Workspace(&workspace);
  if (FAILED(hr)) return hr;
  if (auto byName = workspace.As<IWorkspaceMetadata2>()) {
    ComPtr<IUnknown> fullName;
    if (FAILED(hr = get_FullName(&fullName))) return hr;
    auto datasetName = fullName.As<IDatasetName>();
    if (!datasetName) return E_NOINTERFACE;
    return byName->PutMetadataValue(datasetName.Get(), value);
  }
  if (auto extra = workspace.As<IWorkspaceDatasetExtra>())
    return extra->PutValue(kKalvexDatasetType, BString(name_), value);
  return S_OK;
}

// The text of the workspace's own description of the dataset; empty when it keeps none.
HRESULT Kalvex::NativeFormText(BSTR* out) {
  *out = nullptr;
  ComPtr<IUnknown> info;
  HRESULT hr = GetWorkspaceDatasetInfo(&info);
  if (FAILED(hr)) return hr;
  if (auto text = info.As<IDatasetInfoText>()) return text->get_Text(out);
  *out = SysAllocString(L"");
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT Kalvex::Synchronize(LONG action, LONG interval) {
  ComPtr<IPropertySet> metadata;
  HRESULT hr = get_Metadata(&metadata);
  if (FAILED(hr)) return hr;
  ComPtr<IXmlPropertySet> xml = metadata.As<IXmlPropertySet>();
  if (!xml) return E_NOINTERFACE;
  ComPtr<IMetadataSynchronizer> synchronizer;
  if (FAILED(CreateByClsid(CLSID_GisMetadataSynchronizer, synchronizer.AddressOf()))) return E_FAIL;
  VARIANT_BOOL goOn = VARIANT_FALSE;
  if (FAILED(hr = synchronizer->Begin(metadata.Get(), action, interval, &goOn))) return hr;
  // S_FALSE passes SUCCEEDED, so a caller who must know whether anything was written has to
  // compare for it.
  if (!goOn) return S_FALSE;
  ComPtr<IMetadataValueWriter> writer;
  if (FAILED(hr = CreateByClsid(CLSID_GisMetadataValueWriter, writer.AddressOf()))) return hr;
  if (FAILED(hr = synchronizer->PrepareWriter(metadata.Get()))) return hr;

  writer->WriteValue(xml.Get(), BString(L"DatasetName"), Variant(name_.c_str()).Get());
  writer->WriteValue(xml.Get(), BString(L"GeoForm"), Variant(L"vector digital data").Get());
  BString nativeForm;
  if (FAILED(hr = NativeFormText(&nativeForm))) return hr;
  writer->WriteValue(xml.Get(), BString(L"NativeForm"), Variant(nativeForm.Get() ? nativeForm.Get() : L"").Get());

  if (FAILED(hr = synchronizer->WriteGeoDataset(static_cast<IGeoDataset*>(this), metadata.Get()))) return hr;
  // The entities are written again from the classes as they are now.
  if (FAILED(hr = xml->DeleteProperty(BString(L"eainfo")))) return hr;
  // Both calls get the same index, which ties a class's attributes to its entity; the attributes
  // are written only once the entity has been.
  hr = ForEachClass([&](LONG i, IFeatureClass* featureClass) {
    HRESULT written = synchronizer->WriteClassEntity(featureClass, i, metadata.Get());
    return FAILED(written) ? written : synchronizer->WriteClassAttributes(featureClass, i, metadata.Get());
  });
  if (FAILED(hr)) return hr;
  if (FAILED(hr = synchronizer->WriteDataset(static_cast<IDataset*>(this), metadata.Get()))) return hr;
  if (FAILED(hr = synchronizer->Close(metadata.Get()))) return hr;
  // The only store to the workspace made here. Any earlier failure returns before it, without
  // saving a half-filled set.
  return put_Metadata(metadata.Get());
}

}  // namespace kalvex::dataset
