// The release test of database workspaces.
#include "platform/com/com_ptr.h"
#include "platform/gis/system_tables.h"

namespace SorbaneUtil {

HRESULT IsAtOrAboveRelease(IWorkspace* workspace, LONG major, LONG minor, LONG build, bool* out) {
  if (!out) return E_POINTER;
  *out = false;
  if (!workspace) return E_INVALIDARG;
  // A workspace that does not offer IDatabaseRelease counts as being of the current release.
  LONG hasMajor = kGisCurrentReleaseMajor, hasMinor = kGisCurrentReleaseMinor, hasBuild = kGisCurrentReleaseBuild;
  if (auto release = QueryAs<IDatabaseRelease>(workspace)) {
    const HRESULT hr = release->GetRelease(&hasMajor, &hasMinor, &hasBuild);
    if (FAILED(hr)) return hr;
  }
  // The first part that differs decides: 10.2.1 is above 10.1.9 because 2 > 1. A negative build
  // accepts any build of the same major and minor.
  if (hasMajor != major) {
    *out = hasMajor > major;
  } else if (hasMinor != minor) {
    *out = hasMinor > minor;
  } else {
    *out = build < 0 || hasBuild >= build;
  }
  return S_OK;
}

}  // namespace SorbaneUtil
