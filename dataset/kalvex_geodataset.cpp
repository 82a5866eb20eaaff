// Spatial reference and extent, derived from the sources' classes; the spatial reference is kept once
// found. The metadata faces are not offered by this object yet.
#include "dataset/kalvex.h"

#include "platform/com/class_map.h"

namespace kalvex::dataset {

HRESULT Kalvex::get_SpatialReference(ISpatialReference** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!spatialReference_) {
    LONG count = 0;
    HRESULT hr = get_ClassCount(&count);
    if (FAILED(hr)) return hr;
    ComPtr<ISpatialReference> found;
    if (count > 0) {
      ComPtr<IFeatureClass> first;
      if (FAILED(hr = get_ClassByIndex(0, &first))) return hr;
      ComPtr<IGeoDataset> geo = first.As<IGeoDataset>();
      if (!geo) return E_NOINTERFACE;
      if (FAILED(hr = geo->get_SpatialReference(&found))) return hr;
    } else {
      ComPtr<IDataset> container;
      if (FAILED(hr = get_Container(&container))) return hr;
      if (!container.As<IFeatureDataset>())
        return PemmetUtil::ChainError(KX_E_NO_SPATIAL_REFERENCE, iid_of<IGeoDataset>(), nullptr);
      ComPtr<IGeoDataset> geo = container.As<IGeoDataset>();
      if (!geo) return E_NOINTERFACE;
      if (FAILED(hr = geo->get_SpatialReference(&found))) return hr;
    }
    spatialReference_ = found;
  }
  *out = spatialReference_.CopyOut();
  return S_OK;
}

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
    geometry->SetEmpty();
    geometry->putref_SpatialReference(reference.Get());
  }
  LONG count = 0;
  get_ClassCount(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IFeatureClass> featureClass;
    if (FAILED(get_ClassByIndex(i, &featureClass))) continue;
    ComPtr<IGeoDataset> geo = featureClass.As<IGeoDataset>();
    ComPtr<IEnvelope> extent;
    if (geo && SUCCEEDED(geo->get_Extent(&extent)) && extent) envelope->Union(extent.Get());
  }
  *out = envelope.Detach();
  return S_OK;
}

HRESULT Kalvex::get_Metadata(IPropertySet** metadata) {
  if (!metadata) return E_POINTER;
  *metadata = nullptr;
  return E_NOTIMPL;
}
HRESULT Kalvex::put_Metadata(IPropertySet*) { return E_NOTIMPL; }
HRESULT Kalvex::Synchronize(LONG, LONG) { return E_NOTIMPL; }
HRESULT Kalvex::ForwardNameExtra(VARIANT) { return E_NOTIMPL; }

}  // namespace kalvex::dataset
