// Faces the host calls for notifications and status, answered with fixed results; the workspace's
// status is consulted where an answer depends on it.
#include "dataset/kalvex.h"

namespace kalvex::dataset {
namespace {

// Shared answer of the yes/no properties below: VARIANT_FALSE, or E_POINTER when there is nowhere
// to put it.
HRESULT False(VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = VARIANT_FALSE;
  return S_OK;
}

}  // namespace

HRESULT Kalvex::OnClassAdded(IUnknown*) { return S_OK; }
HRESULT Kalvex::OnClassRemoved(IUnknown*) { return S_OK; }
HRESULT Kalvex::OnClassRenamed(IUnknown*, BSTR) { return S_OK; }
HRESULT Kalvex::OnFeatureChanged(IUnknown* feature, LONG) {
  if (feature) QueryAs<IUnknown>(feature);
  return S_OK;
}
HRESULT Kalvex::OnBeginUpdate() { return S_OK; }
HRESULT Kalvex::OnEndUpdate() { return S_OK; }

HRESULT Kalvex::OnCreate(IUnknown*) { return S_OK; }
HRESULT Kalvex::OnChange(IUnknown*) { return S_OK; }
HRESULT Kalvex::OnDelete(IUnknown*) { return S_OK; }

// Unlike the notifications above, these three answer with a failure code, so a host that checks
// results sees them as not supported.
HRESULT Kalvex::OnBeginEdit(IUnknown*) { return E_NOTIMPL; }
HRESULT Kalvex::OnEndEdit(IUnknown*) { return E_NOTIMPL; }
HRESULT Kalvex::OnAbortEdit(IUnknown*) { return E_NOTIMPL; }

// Succeeds when the workspace can be reached and its status can be read; the status value itself
// does not affect the answer. A workspace without IWorkspaceStatus passes, and other success codes
// are flattened to S_OK.
HRESULT Kalvex::CheckWorkspaceStatus() {
  ComPtr<IWorkspace> workspace;
  HRESULT hr = get_Workspace(&workspace);
  if (FAILED(hr)) return hr;
  ComPtr<IWorkspaceStatus> status = workspace.As<IWorkspaceStatus>();
  if (!status) return S_OK;
  LONG value = 0;
  hr = status->get_Status(&value);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT Kalvex::get_StatusObject(IUnknown** status) {
  if (!status) return E_POINTER;
  *status = nullptr;
  // S_FALSE still counts as success under SUCCEEDED, so callers have to test the pointer, which is
  // null.
  return S_FALSE;
}
HRESULT Kalvex::get_PendingCount(LONG* count) {
  // QueryCounts refuses a null in either place, so the unwanted second count needs a real
  // variable. A null count is turned down there with E_POINTER.
  LONG scratch = 0;
  return QueryCounts(count, &scratch);
}
// Both branches end in CheckWorkspaceStatus, so forEdit does not change the outcome at present.
HRESULT Kalvex::CheckStatus(VARIANT_BOOL forEdit) {
  return forEdit ? CheckWorkspaceForEdit(0) : CheckWorkspaceForRead(0);
}
HRESULT Kalvex::get_IsBusy(VARIANT_BOOL* busy) { return False(busy); }
HRESULT Kalvex::get_IsStale(VARIANT_BOOL* stale) { return False(stale); }
HRESULT Kalvex::CheckWorkspaceForEdit(LONG) { return CheckWorkspaceStatus(); }
HRESULT Kalvex::CheckWorkspaceForRead(LONG) { return CheckWorkspaceStatus(); }
HRESULT Kalvex::QueryCounts(LONG* first, LONG* second) {
  if (!first || !second) return E_POINTER;
  *first = 0;
  *second = 0;
  return S_OK;
}

HRESULT Kalvex::get_HasTable(VARIANT_BOOL* has) { return False(has); }
HRESULT Kalvex::RefreshTable(LONG) { return CheckWorkspaceStatus(); }
HRESULT Kalvex::ResetTable(LONG) { return CheckWorkspaceStatus(); }

// Stays false even between StartEdits and StopEdits, since those keep no state.
HRESULT Kalvex::get_IsBeingEdited(VARIANT_BOOL* out) { return False(out); }
// These answer the host's calls on the Kalvex itself. They neither reach network_ nor touch
// editNotified_; the network's own edit session is started in EngineStart.
HRESULT Kalvex::StartEdits(VARIANT_BOOL) { return S_OK; }
HRESULT Kalvex::StopEdits(VARIANT_BOOL) { return S_OK; }
HRESULT Kalvex::StartEditOperation() { return S_OK; }
HRESULT Kalvex::StopEditOperation() { return S_OK; }
HRESULT Kalvex::AbortEditOperation() { return S_OK; }
HRESULT Kalvex::UndoEditOperation() { return S_OK; }
HRESULT Kalvex::RedoEditOperation() { return S_OK; }
HRESULT Kalvex::BeginSchemaChange() { return S_OK; }
HRESULT Kalvex::EndSchemaChange() { return S_OK; }
HRESULT Kalvex::get_HasEdits(VARIANT_BOOL* out) { return False(out); }
HRESULT Kalvex::OnReconciled() { return S_OK; }
HRESULT Kalvex::get_IsInEditOperation(VARIANT_BOOL* out) { return False(out); }
HRESULT Kalvex::OnPosted() { return S_OK; }

}  // namespace kalvex::dataset
