// Qualified and logical-network names of a new Kalvex.
#include "storage/catalog/kalvex_naming.h"

#include <string>

#include "framework/workspace_kind.h"
#include "platform/core/text.h"
#include "platform/network/logical_network_faces.h"

namespace KalvexUtil {
namespace {

constexpr int kNetworkNameCandidates = 1000;

// *exists is written even when the lookup fails, so callers test the HRESULT before they use it.
HRESULT NetworkExists(IWorkspaceLogicalNetworks* networks, const std::wstring& name, bool* exists) {
  VARIANT_BOOL found = VARIANT_FALSE;
  const HRESULT hr = networks->get_LogicalNetworkExists(BString(name.c_str()), &found);
  *exists = found != VARIANT_FALSE;
  return hr;
}

HRESULT CopyOut(const std::wstring& text, BSTR* out) {
  *out = SysAllocStringView(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

// When "Roads" and "Roads_0" are both taken, the loop tests "Roads_0", then "Roads_1", and returns
// "Roads_1". The name is looked up but not reserved, so it stays free only until a network is
// created under it.
HRESULT MakeLogicalNetworkName(IWorkspace* workspace, BSTR name, BSTR* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto networks = QueryAs<IWorkspaceLogicalNetworks>(workspace);
  if (!networks) return E_NOINTERFACE;
  const std::wstring base(BstrView(name));
  bool exists = false;
  HRESULT hr = NetworkExists(networks.Get(), base, &exists);
  if (FAILED(hr)) return hr;
  if (!exists) return CopyOut(base, out);
  for (int n = 0; n < kNetworkNameCandidates; ++n) {
    const std::wstring candidate = base + L"_" + std::to_wstring(n);
    // A failed lookup ends the search, because it says neither that the candidate is taken nor
    // that it is free.
    if (FAILED(hr = NetworkExists(networks.Get(), candidate, &exists))) return hr;
    if (!exists) return CopyOut(candidate, out);
  }
  return E_FAIL;
}

HRESULT QualifyKalvexName(IWorkspace* workspace, BSTR name, BSTR* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Outside a spatial database the caller still gets a newly allocated copy, never the BSTR it
  // passed in, so it must free the result.
  if (!IsVantrel(workspace)) return CopyOut(std::wstring(BstrView(name)), out);
  auto qualifier = QueryAs<IWorkspaceNameQualifier>(workspace);
  if (!qualifier) return E_NOINTERFACE;
  return qualifier->QualifyDatasetName(name, out);
}

}  // namespace KalvexUtil
