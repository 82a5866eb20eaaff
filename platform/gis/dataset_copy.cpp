// Copying a feature class into another workspace, feature by feature.
#include "platform/gis/dataset_copy.h"

#include "platform/core/text.h"
#include "platform/core/variant_holder.h"

namespace kxgis {
namespace {

// Copies a feature class by creating an empty one with the same fields in the target workspace,
// then moving the features across one at a time through an insert cursor. Attributes are matched
// by field name and the shape travels separately. When the feature copy fails, the new class is
// deleted and the copy's error is returned.
HRESULT CopyFeatures(IFeatureClass* from, IFeatureClass* to) {
  ComPtr<IFields> fields, targetFields;
  HRESULT hr = from->get_Fields(&fields);
  if (FAILED(hr) || FAILED(hr = to->get_Fields(&targetFields))) return hr;
  LONG count = 0;
  fields->get_FieldCount(&count);
  ComPtr<IFeatureCursor> source, insert;
  if (FAILED(hr = from->Search(nullptr, VARIANT_FALSE, &source))) return hr;
  if (FAILED(hr = to->Insert(VARIANT_TRUE, &insert))) return hr;
  ComPtr<IFeature> feature;
  while ((hr = source->NextFeature(&feature)) == S_OK && feature) {
    // A fresh buffer for each feature, so a value or shape cannot carry over from the one before.
    ComPtr<IRowValues> buffer;
    if (FAILED(hr = to->CreateFeatureBuffer(&buffer))) return hr;
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IField> field;
      LONG type = 0;
      BString name;
      if (FAILED(hr = fields->get_Field(i, &field)) || FAILED(hr = field->get_Type(&type)) ||
          FAILED(hr = field->get_Name(&name)))
        return hr;
      // The new object id comes from the insert, and the shape is set through IFeatureShape below.
      if (type == kGisFieldOID || type == kGisFieldGeometry) continue;
      LONG at = -1;
      // Positions may differ between the classes: a field at 4 in the source may be at 3 in the
      // target. A field the target lacks is left out.
      targetFields->FindField(name, &at);
      if (at < 0) continue;
      Variant value;
      if (FAILED(hr = feature->get_Value(i, &value)) || FAILED(hr = buffer->put_Value(at, value.Get()))) return hr;
    }
    ComPtr<IGeometry> shape;
    if (FAILED(hr = feature->get_Shape(&shape))) return hr;
    // A feature without a shape is still inserted, with its attributes only.
    if (shape) {
      auto target = buffer.As<IFeatureShape>();
      if (!target) return E_NOINTERFACE;
      if (FAILED(hr = target->putref_Shape(shape.Get()))) return hr;
    }
    Variant oid;
    if (FAILED(hr = insert->InsertFeature(buffer.Get(), &oid))) return hr;
  }
  if (FAILED(hr)) return hr;
  // Flush's result is the result of the copy, so a failure there also makes the caller delete the
  // class.
  return insert->Flush();
}

}  // namespace

HRESULT CopyFeatureClass(IFeatureClass* from, BSTR name, IWorkspace* target, IDataset** out) {
  if (!from || !target || !out) return E_POINTER;
  *out = nullptr;
  auto features = QueryAs<IFeatureWorkspace>(target);
  if (!features) return E_NOINTERFACE;
  ComPtr<IFields> fields;
  BString shapeField;
  HRESULT hr = from->get_Fields(&fields);
  if (FAILED(hr) || FAILED(hr = from->get_ShapeFieldName(&shapeField))) return hr;
  ComPtr<IFeatureClass> made;
  if (FAILED(hr = features->CreateFeatureClass(name, fields.Get(), nullptr, nullptr, kGisFeatureTypeSimple, shapeField,
                                               BString(L""), &made)))
    return hr;
  // Fetched before any feature is copied, because the clean-up below needs it for Delete.
  auto dataset = made.As<IDataset>();
  if (!dataset) return E_NOINTERFACE;
  if (FAILED(hr = CopyFeatures(from, made.Get()))) {
    // Drops this function's other reference to the new class before it is deleted.
    made = nullptr;
    // Delete's own result is ignored so that the caller sees why the copy failed.
    dataset->Delete();
    return hr;
  }
  *out = dataset.Detach();
  return S_OK;
}

}  // namespace kxgis
