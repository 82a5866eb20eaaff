// The system junction feature load.
#include "builder/system_junctions.h"

#include "builder/build_codes.h"
#include "platform/com/class_map.h"

namespace kalvex::builder {
namespace {

// A class without the bulk loading face is passed over silently; the load goes on without it.
void SetBulkLoading(IFeatureClass* featureClass, bool on) {
  if (auto bulk = QueryAs<IClassBulkLoad>(featureClass)) bulk->put_BulkLoading(on ? VARIANT_TRUE : VARIANT_FALSE);
}

}  // namespace

SystemJunctionLoad::SystemJunctionLoad(IFeatureClass* systemJunctionClass, LONG sourceId,
                                       std::wstring elevationFieldName)
    : class_(systemJunctionClass), sourceId_(sourceId), elevationFieldName_(std::move(elevationFieldName)) {}

// Without a class or a field name there is nothing to check, and the load runs without elevations.
// hasElevation_ is set last, so a failure on the way leaves it false.
HRESULT SystemJunctionLoad::Prepare() {
  hasElevation_ = false;
  elevationType_ = VT_I4;
  if (!class_ || elevationFieldName_.empty()) return S_OK;
  BSTR name = SysAllocStringView(elevationFieldName_);
  HRESULT hr = class_->FindField(name, &elevationField_);
  // Freed before the result is looked at, so a failed search does not leak the name.
  SysFreeString(name);
  if (FAILED(hr)) return hr;
  if (elevationField_ < 0) return BuildFailure(KX_E_SYSTEM_JUNCTION_ELEVATION_FIELD_MISSING);
  ComPtr<IFields> fields;
  if (FAILED(hr = class_->get_Fields(&fields))) return hr;
  ComPtr<IField> field;
  if (FAILED(hr = fields->get_Field(elevationField_, &field))) return hr;
  LONG type = 0;
  if (FAILED(hr = field->get_Type(&type))) return hr;
  if (type != kGisFieldInteger) return BuildFailure(KX_E_SYSTEM_JUNCTION_ELEVATION_FIELD_TYPE);
  USHORT tag = VT_I4;
  if (FAILED(hr = field->get_ValueTypeTag(&tag))) return hr;
  // Add puts this tag on each elevation it writes through the buffer.
  elevationType_ = tag;
  hasElevation_ = true;
  return S_OK;
}

HRESULT SystemJunctionLoad::Start() {
  if (!class_) return S_OK;
  // A failure further down returns with bulk loading still on; Abandon is what switches it off
  // again.
  SetBulkLoading(class_.Get(), true);
  HRESULT hr = class_->Insert(VARIANT_TRUE, &cursor_);
  if (FAILED(hr)) return hr;
  // Null when the cursor lacks this face; Add then goes through the buffer and the point object.
  points_ = cursor_.As<ICursorPointInsert>();
  if (FAILED(hr = class_->CreateFeatureBuffer(&buffer_))) return hr;
  if (FAILED(hr = CreateByClsid(CLSID_GisPoint, point_.AddressOf()))) return hr;
  if (FAILED(hr = CreateByClsid(kxnet::CLSID_ElementDescriptor, descriptor_.AddressOf()))) return hr;
  descriptor_->put_ElementType(1);
  descriptor_->put_SubID64(0);
  return S_OK;
}

HRESULT SystemJunctionLoad::Add(double x, double y, LONG elevation, LONG* objectId) {
  // An empty cursor means no source, but also a load not yet started or already finished.
  if (!cursor_) {
    return BuildFailure(E_UNEXPECTED, L"A system junction is needed, but the Kalvex has no system junction source.");
  }
  // A cursor that takes points as they are needs no buffer or point objects.
  if (points_) return points_->InsertPoint(x, y, hasElevation_ ? elevationField_ : -1, elevation, objectId);
  HRESULT hr = point_->PutCoords(x, y);
  if (FAILED(hr)) return hr;
  // The buffer keeps a copy of its shape, so the moved point is handed to it again.
  auto shape = buffer_.As<IFeatureShape>();
  if (!shape) return E_NOINTERFACE;
  if (FAILED(hr = shape->putref_Shape(point_.As<IGeometry>().Get()))) return hr;
  if (hasElevation_) {
    VARIANT value;
    VariantInit(&value);
    value.vt = elevationType_;
    value.lVal = elevation;
    if (FAILED(hr = buffer_->put_Value(elevationField_, value))) return hr;
  }
  VARIANT id;
  VariantInit(&id);
  if (FAILED(hr = cursor_->InsertFeature(buffer_.Get(), &id))) return hr;
  *objectId = id.lVal;
  VariantClear(&id);
  return S_OK;
}

HRESULT SystemJunctionLoad::Finish() {
  if (!cursor_) return S_OK;
  // Flushed before anything is released: if it fails, the cursor and bulk loading stay as they are
  // for Abandon to clear.
  HRESULT hr = cursor_->Flush();
  if (FAILED(hr)) return hr;
  // points_ is a second reference to the same cursor, so both must go before bulk loading is
  // switched off. The descriptor is kept, and JunctionDescriptor() still answers after the load.
  points_.Reset();
  cursor_.Reset();
  buffer_.Reset();
  SetBulkLoading(class_.Get(), false);
  return S_OK;
}

// Works from any state, including a Start that stopped halfway, since resetting an empty pointer
// does nothing. There is no Flush here, unlike in Finish.
void SystemJunctionLoad::Abandon() {
  points_.Reset();
  cursor_.Reset();
  buffer_.Reset();
  if (class_) SetBulkLoading(class_.Get(), false);
}

}  // namespace kalvex::builder
