// The release of a spatial database, as the spatial-database library compares it. The databases
// this stand-in makes are all of its current release; a workspace of an older one says its release
// through IDatabaseRelease.
#pragma once

#include "platform/com/com_ptr.h"
#include "platform/com/unknown.h"

KX_INTERFACE(IDatabaseRelease, "5B1D7E0A-3C2F-4E86-9A41-7D0C2B6F8E13") : IUnknown {
  virtual HRESULT get_MajorVersion(LONG* out) = 0;
  virtual HRESULT get_MinorVersion(LONG* out) = 0;
  virtual HRESULT get_BugfixVersion(LONG* out) = 0;
};

namespace SorbaneUtil {

// Whether the workspace's release is (major, minor, bugfix) or later; a bugfix of -1 matches any.
// A null workspace or out gives E_POINTER; a workspace that does not say its release is of the
// current one.
inline HRESULT IsAtOrAboveRelease(IUnknown* workspace, LONG major, LONG minor, LONG bugfix,
                                  VARIANT_BOOL* atOrAbove) {
  if (!workspace || !atOrAbove) return E_POINTER;
  *atOrAbove = VARIANT_TRUE;
  const ComPtr<IDatabaseRelease> release = QueryAs<IDatabaseRelease>(workspace);
  if (!release) return S_OK;
  LONG have[3] = {0, 0, 0};
  HRESULT hr = release->get_MajorVersion(&have[0]);
  if (SUCCEEDED(hr)) hr = release->get_MinorVersion(&have[1]);
  if (SUCCEEDED(hr)) hr = release->get_BugfixVersion(&have[2]);
  if (FAILED(hr)) return hr;
  const LONG want[3] = {major, minor, bugfix};
  const int parts = bugfix < 0 ? 2 : 3;
  for (int i = 0; i < parts; ++i) {
    if (have[i] != want[i]) {
      *atOrAbove = have[i] > want[i] ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    }
  }
  return S_OK;
}

}  // namespace SorbaneUtil
