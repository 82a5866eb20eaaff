// The host's schema events on a feature dataset, passed on to every opened Kalvex of the cache in
// cache order. No Kalvex is opened for an event; deleted entries are passed over. The walk ends at
// the first failure and, for the three questions, at the first Kalvex that answers true.
#include "storage/featuredataset/kalvex_fd_extension.h"

namespace kalvex::storage {

template <class Call>
HRESULT KalvexFDExtension::ForwardEvent(bool load, Call call, VARIANT_BOOL* answer) {
  if (answer) *answer = VARIANT_FALSE;
  if (load) {
    const HRESULT hr = LoadDatasetCache();
    if (FAILED(hr)) return hr;
  }
  const int count = datasets_.Count();
  for (int i = 0; i < count; ++i) {
    const KalvexRecord& entry = *datasets_[i];
    if (entry.Deleted || !entry.Object) continue;
    auto events = QueryAs<ISchemaEvents2>(entry.Object);
    if (!events) continue;
    const HRESULT hr = call(events.Get());
    if (FAILED(hr)) return hr;
    if (answer && *answer != VARIANT_FALSE) return S_OK;
  }
  return S_OK;
}

HRESULT KalvexFDExtension::get_IsBeingEdited(VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  return ForwardEvent(true, [out](ISchemaEvents2* e) { return e->get_IsBeingEdited(out); }, out);
}
HRESULT KalvexFDExtension::StartEdits(VARIANT_BOOL withUndo) {
  return ForwardEvent(true, [withUndo](ISchemaEvents2* e) { return e->StartEdits(withUndo); });
}
HRESULT KalvexFDExtension::StopEdits(VARIANT_BOOL saveEdits) {
  return ForwardEvent(true, [saveEdits](ISchemaEvents2* e) { return e->StopEdits(saveEdits); });
}
// The one event that does not load the cache: before a load it reaches no Kalvex.
HRESULT KalvexFDExtension::StartEditOperation() {
  return ForwardEvent(false, [](ISchemaEvents2* e) { return e->StartEditOperation(); });
}
HRESULT KalvexFDExtension::StopEditOperation() {
  return ForwardEvent(true, [](ISchemaEvents2* e) { return e->StopEditOperation(); });
}
HRESULT KalvexFDExtension::AbortEditOperation() {
  return ForwardEvent(true, [](ISchemaEvents2* e) { return e->AbortEditOperation(); });
}
HRESULT KalvexFDExtension::UndoEditOperation() {
  return ForwardEvent(true, [](ISchemaEvents2* e) { return e->UndoEditOperation(); });
}
HRESULT KalvexFDExtension::RedoEditOperation() {
  return ForwardEvent(true, [](ISchemaEvents2* e) { return e->RedoEditOperation(); });
}
HRESULT KalvexFDExtension::BeginSchemaChange() {
  return ForwardEvent(true, [](ISchemaEvents2* e) { return e->BeginSchemaChange(); });
}
HRESULT KalvexFDExtension::EndSchemaChange() {
  return ForwardEvent(true, [](ISchemaEvents2* e) { return e->EndSchemaChange(); });
}
HRESULT KalvexFDExtension::get_HasEdits(VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  return ForwardEvent(true, [out](ISchemaEvents2* e) { return e->get_HasEdits(out); }, out);
}
HRESULT KalvexFDExtension::OnReconciled() {
  return ForwardEvent(true, [](ISchemaEvents2* e) { return e->OnReconciled(); });
}
HRESULT KalvexFDExtension::get_IsInEditOperation(VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  return ForwardEvent(true, [out](ISchemaEvents2* e) { return e->get_IsInEditOperation(out); }, out);
}
HRESULT KalvexFDExtension::OnPosted() {
  return ForwardEvent(true, [](ISchemaEvents2* e) { return e->OnPosted(); });
}

}  // namespace kalvex::storage
