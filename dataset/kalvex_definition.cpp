// Applying a definition, the schema edits and the spatial-reference change.
#include "dataset/kalvex.h"

namespace kalvex::dataset {

HRESULT Kalvex::AddAttribute(INetworkAttribute* attribute) { return E_NOTIMPL; }
HRESULT Kalvex::AddSource(INetworkSource* source) { return E_NOTIMPL; }
HRESULT Kalvex::DeleteAttribute(INetworkAttribute* attribute) { return E_NOTIMPL; }
HRESULT Kalvex::DeleteSource(INetworkSource* source) { return E_NOTIMPL; }
HRESULT Kalvex::UpdateSchema(IDEKalvex* definition) { return E_NOTIMPL; }
HRESULT Kalvex::get_SystemJunctionClassMissing(VARIANT_BOOL* missing) { return E_NOTIMPL; }
HRESULT Kalvex::ChangeSpatialReference(ISpatialReference* reference) { return E_NOTIMPL; }

}  // namespace kalvex::dataset

namespace kalvex::dataset {

LONG Kalvex::HighestItemID(IArray* items) {
  LONG highest = 0;
  LONG count = 0;
  if (!items || FAILED(items->get_Count(&count))) return 0;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IUnknown> element;
    if (FAILED(items->get_Element(i, &element))) continue;
    ComPtr<ISchemaItemState> state = element.As<ISchemaItemState>();
    LONG id = -1;
    if (state && SUCCEEDED(state->get_ID(&id)) && id > highest) highest = id;
  }
  return highest;
}

LONG Kalvex::GetHighestSourceID() {
  if (highestSourceId_ == -1) {
    ComPtr<IArray> sources;
    if (stored_ && SUCCEEDED(stored_->get_Sources(&sources))) highestSourceId_ = HighestItemID(sources.Get());
    else return 0;
  }
  return highestSourceId_;
}

LONG Kalvex::GetHighestAttributeID() {
  if (highestAttributeId_ == -1) {
    ComPtr<IArray> attributes;
    if (stored_ && SUCCEEDED(stored_->get_Attributes(&attributes))) highestAttributeId_ = HighestItemID(attributes.Get());
    else return 0;
  }
  return highestAttributeId_;
}

}  // namespace kalvex::dataset
