// InterfaceList::Fill: a spatial search of a feature class by the list's owner geometry. Kept out of
// the header so that the containers need the host's geodatabase only here.
#include "framework/containers.h"

#include "platform/com/class_map.h"
#include "platform/com/com_ptr.h"
#include "platform/core/text.h"
#include "platform/gis/geodatabase.h"
#include "platform/gis/geometry.h"

namespace kalvex {
namespace {

// Steps 2 and 3: an "intersects" filter on the class's shape field, in the owner's reference.
HRESULT MakeOwnerFilter(IGeometry* owner, IFeatureClass* features, ISpatialFilter** out) {
  ComPtr<ISpatialReference> reference;
  HRESULT hr = owner->get_SpatialReference(&reference);
  if (FAILED(hr)) return hr;
  ComPtr<ISpatialFilter> filter;
  if (FAILED(hr = CreateByClsid(CLSID_GisQueryFilter, filter.AddressOf()))) return hr;
  BString shapeField;
  if (FAILED(hr = filter->put_SpatialRel(kGisSpatialRelIntersects)) ||
      FAILED(hr = features->get_ShapeFieldName(&shapeField)) ||
      FAILED(hr = filter->putref_OutputSpatialReference(shapeField, reference.Get())) ||
      FAILED(hr = filter->put_GeometryField(shapeField)) || FAILED(hr = filter->putref_Geometry(owner)))
    return hr;
  *out = filter.Detach();
  return S_OK;
}

}  // namespace

HRESULT InterfaceList::Fill(IUnknown* source) {
  if (!source) return E_POINTER;
  items_.RemoveAllReleasing();
  if (!owner_) return E_UNEXPECTED;
  const ComPtr<IGeometry> owner = QueryAs<IGeometry>(owner_);
  const ComPtr<IFeatureClass> features = QueryAs<IFeatureClass>(source);
  if (!owner || !features) return E_NOINTERFACE;

  ComPtr<ISpatialFilter> filter;
  HRESULT hr = MakeOwnerFilter(owner.Get(), features.Get(), &filter);
  if (FAILED(hr)) return hr;
  ComPtr<IFeatureCursor> cursor;
  if (FAILED(hr = features->Search(filter.Get(), VARIANT_FALSE, &cursor))) return hr;
  // A cursor that fails part-way must not leave a list that looks complete.
  for (;;) {
    IFeature* feature = nullptr;
    hr = cursor->NextFeature(&feature);
    if (hr != S_OK) {
      if (feature) feature->Release();
      break;
    }
    try {
      items_.Add(feature);
    } catch (...) {
      feature->Release();
      items_.RemoveAllReleasing();
      return E_OUTOFMEMORY;
    }
  }
  if (FAILED(hr)) {
    items_.RemoveAllReleasing();
    return hr;
  }
  return S_OK;
}

}  // namespace kalvex
