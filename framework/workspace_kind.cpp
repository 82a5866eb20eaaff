// Workspace-kind tests ask only the workspace's factory: its type for the database test, its class
// identifier for the two file kinds.
#include "framework/workspace_kind.h"

#include <cwchar>
#include <string_view>

#include "framework/module_texts.h"
#include "platform/com/com_ptr.h"
#include "platform/core/constants.h"
#include "platform/core/host_objects.h"
#include "platform/core/text.h"
#include "platform/gis/geodatabase.h"

namespace KalvexUtil {
namespace {

// Null stands for a null workspace as well as a failed call, so callers have a single case to
// test.
ComPtr<IWorkspaceFactory> FactoryOf(IWorkspace* workspace) {
  ComPtr<IWorkspaceFactory> factory;
  if (workspace && FAILED(workspace->get_WorkspaceFactory(&factory))) factory = nullptr;
  return factory;
}

// Any step that fails, from the missing factory to the unreadable identifier, answers false, so a
// workspace that can't be identified matches neither file kind.
bool FactoryClassIs(IWorkspace* workspace, REFCLSID expected) {
  const ComPtr<IWorkspaceFactory> factory = FactoryOf(workspace);
  if (!factory) return false;
  ComPtr<IUID> uid;
  if (FAILED(factory->GetClassID(&uid)) || !uid) return false;
  const ComPtr<IUIDGuid> guid = uid.As<IUIDGuid>();
  GUID value{};
  return guid && SUCCEEDED(guid->GetGuid(&value, nullptr)) && value == expected;
}

}  // namespace

bool IsVantrel(IWorkspace* workspace) {
  const ComPtr<IWorkspaceFactory> factory = FactoryOf(workspace);
  // A null workspace also ends here and counts as true, whereas the two class identifier tests
  // answer false for it.
  if (!factory) return true;
  LONG type = 0;
  if (FAILED(factory->get_WorkspaceType(&type))) type = 0;
  return type != kGisWorkspaceFileSystem;
}

bool IsShapefileWorkspace(IWorkspace* workspace) {
  return FactoryClassIs(workspace, ulvoForwardDeclare::CLSID_ShapefileWorkspaceFactory);
}

bool IsFileVTLWorkspace(IWorkspace* workspace) {
  return FactoryClassIs(workspace, ulvoForwardDeclare::CLSID_FileVTLWorkspaceFactory);
}

void GetCategory(IWorkspace* workspace, BSTR* out) {
  if (!out) return;
  *out = nullptr;
  ComPtr<IWorkspaceDescription> description;
  // The out text is already null at this point, so each early return leaves the caller a defined
  // result.
  if (!workspace || FAILED(workspace->QueryInterface(iid_of<IWorkspaceDescription>(), description.VoidAddress())))
    return;
  BString text;
  if (FAILED(description->get_Description(&text))) return;
  text += L" ";
  text += BString(8, kalvex::ResourceModule());
  *out = text.Detach();
}

// The caller owns the text returned and frees it with SysFreeString.
void EnforceCRLFInString(BSTR text, BSTR* out) {
  if (!out) return;
  const std::wstring_view all = BstrView(text);
  // A BSTR may hold NULs inside. The decision looks only at the part before the first one, while
  // copying and converting cover the full length. A text whose only LF follows a NUL is therefore
  // copied unchanged.
  const std::wstring_view beforeNul(all.data(), text ? std::wcslen(text) : 0);
  if (all.empty() || beforeNul.find(L'\r') != std::wstring_view::npos ||
      beforeNul.find(L'\n') == std::wstring_view::npos) {
    *out = text ? SysAllocStringLen(all.data(), static_cast<UINT>(all.size())) : nullptr;
    return;
  }
  std::wstring converted;
  converted.reserve(all.size() + 16);
  for (const wchar_t c : all) {
    // The CR goes in just ahead of the LF, so "a", LF, "b" grows from 3 characters to 4. The spare
    // 16 reserved above only saves reallocations, and longer growth is still handled.
    if (c == L'\n') converted += L'\r';
    converted += c;
  }
  *out = SysAllocStringLen(converted.data(), static_cast<UINT>(converted.size()));
}

}  // namespace KalvexUtil
