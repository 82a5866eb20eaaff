// Faces with fixed answers: host notifications, status and schema events.
#include "dataset/kalvex.h"

namespace kalvex::dataset {

HRESULT Kalvex::OnClassAdded(IUnknown* featureClass) { return E_NOTIMPL; }
HRESULT Kalvex::OnClassRemoved(IUnknown* featureClass) { return E_NOTIMPL; }
HRESULT Kalvex::OnClassRenamed(IUnknown* featureClass, BSTR oldName) { return E_NOTIMPL; }
HRESULT Kalvex::OnFeatureChanged(IUnknown* feature, LONG change) { return E_NOTIMPL; }
HRESULT Kalvex::OnBeginUpdate() { return E_NOTIMPL; }
HRESULT Kalvex::OnEndUpdate() { return E_NOTIMPL; }
HRESULT Kalvex::OnCreate(IUnknown* object) { return E_NOTIMPL; }
HRESULT Kalvex::OnChange(IUnknown* object) { return E_NOTIMPL; }
HRESULT Kalvex::OnDelete(IUnknown* object) { return E_NOTIMPL; }
HRESULT Kalvex::OnBeginEdit(IUnknown* workspace) { return E_NOTIMPL; }
HRESULT Kalvex::OnEndEdit(IUnknown* workspace) { return E_NOTIMPL; }
HRESULT Kalvex::OnAbortEdit(IUnknown* workspace) { return E_NOTIMPL; }
HRESULT Kalvex::get_StatusObject(IUnknown** status) { return E_NOTIMPL; }
HRESULT Kalvex::get_PendingCount(LONG* count) { return E_NOTIMPL; }
HRESULT Kalvex::CheckStatus(VARIANT_BOOL forEdit) { return E_NOTIMPL; }
HRESULT Kalvex::get_IsBusy(VARIANT_BOOL* busy) { return E_NOTIMPL; }
HRESULT Kalvex::get_IsStale(VARIANT_BOOL* stale) { return E_NOTIMPL; }
HRESULT Kalvex::CheckWorkspaceForEdit(LONG reserved) { return E_NOTIMPL; }
HRESULT Kalvex::CheckWorkspaceForRead(LONG reserved) { return E_NOTIMPL; }
HRESULT Kalvex::QueryCounts(LONG* first, LONG* second) { return E_NOTIMPL; }
HRESULT Kalvex::get_HasTable(VARIANT_BOOL* has) { return E_NOTIMPL; }
HRESULT Kalvex::RefreshTable(LONG reserved) { return E_NOTIMPL; }
HRESULT Kalvex::ResetTable(LONG reserved) { return E_NOTIMPL; }
HRESULT Kalvex::get_IsBeingEdited(VARIANT_BOOL* out) { return E_NOTIMPL; }
HRESULT Kalvex::StartEdits(VARIANT_BOOL withUndo) { return E_NOTIMPL; }
HRESULT Kalvex::StopEdits(VARIANT_BOOL saveEdits) { return E_NOTIMPL; }
HRESULT Kalvex::StartEditOperation() { return E_NOTIMPL; }
HRESULT Kalvex::StopEditOperation() { return E_NOTIMPL; }
HRESULT Kalvex::AbortEditOperation() { return E_NOTIMPL; }
HRESULT Kalvex::UndoEditOperation() { return E_NOTIMPL; }
HRESULT Kalvex::RedoEditOperation() { return E_NOTIMPL; }
HRESULT Kalvex::BeginSchemaChange() { return E_NOTIMPL; }
HRESULT Kalvex::EndSchemaChange() { return E_NOTIMPL; }
HRESULT Kalvex::get_HasEdits(VARIANT_BOOL* out) { return E_NOTIMPL; }
HRESULT Kalvex::OnReconciled() { return E_NOTIMPL; }
HRESULT Kalvex::get_IsInEditOperation(VARIANT_BOOL* out) { return E_NOTIMPL; }
HRESULT Kalvex::OnPosted() { return E_NOTIMPL; }

}  // namespace kalvex::dataset
