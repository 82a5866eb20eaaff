// A spatial database seen through a wrapper that records the drops, statements and table actions a
// caller makes, fails the ones a test names and can hide the system-table cache; and the extension
// that sees it as its workspace. Every other face is the real workspace's.
#pragma once

#include <string>
#include <vector>

#include "module/class_table.h"
#include "framework/name_interfaces.h"
#include "framework/workspace_services_interfaces.h"
#include "platform/com/class_map.h"
#include "platform/com/ref_counted.h"
#include "platform/gis/catalog_services.h"
#include "platform/gis/workspace_extensions.h"
#include "storage/workspace/kalvex_workspace_extension.h"

namespace kalvex::testing {

class FaultyWorkspace final
    : public RefCounted<IWorkspace, IWorkspaceSchemaEdit, IWorkspaceTransactions, IWorkspaceExtensionSite,
                        IWorkspaceTableAction> {
 public:
  struct Call {
    std::wstring text;
    HRESULT answer;
  };

  explicit FaultyWorkspace(IWorkspace* real) : real_(real) {}

  // The drop of this name, the statement that starts with this text, or the commit, fails with E_FAIL.
  std::wstring failDrop;
  std::wstring failStatement;
  bool failCommit = false;
  // Without its system-table cache, so callers query the tables themselves.
  bool hideCache = false;
  std::vector<Call> drops, statements;
  // Table actions: "apply <name> <option>" or "remove <name>".
  std::vector<std::wstring> tableActions;

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (hideCache && riid == iid_of<IWorkspaceSystemTableCache>()) return (*ppv = nullptr, E_NOINTERFACE);
    const HRESULT hr = RefCounted::QueryInterface(riid, ppv);
    return hr == E_NOINTERFACE ? real_->QueryInterface(riid, ppv) : hr;
  }

  HRESULT get_PathName(BSTR* out) override { return real_->get_PathName(out); }
  HRESULT get_WorkspaceFactory(IWorkspaceFactory** out) override { return real_->get_WorkspaceFactory(out); }
  HRESULT get_Datasets(LONG type, IEnumDataset** out) override { return real_->get_Datasets(type, out); }
  HRESULT ExecuteSQL(BSTR statement) override {
    const std::wstring text(BstrView(statement));
    const HRESULT hr = !failStatement.empty() && text.rfind(failStatement, 0) == 0 ? E_FAIL : real_->ExecuteSQL(statement);
    statements.push_back({text, hr});
    return hr;
  }
  HRESULT Exists(BSTR name, VARIANT_BOOL* out) override { return real_->Exists(name, out); }
  HRESULT get_DatasetNames(LONG type, IEnumDatasetName** out) override { return real_->get_DatasetNames(type, out); }

  HRESULT DropByName(BSTR name) override {
    const std::wstring text(BstrView(name));
    const HRESULT hr = text == failDrop ? E_FAIL : QueryAs<IWorkspaceSchemaEdit>(real_.Get())->DropByName(name);
    drops.push_back({text, hr});
    return hr;
  }

  HRESULT StartTransaction() override { return Transactions()->StartTransaction(); }
  HRESULT CommitTransaction() override { return failCommit ? E_FAIL : Transactions()->CommitTransaction(); }
  HRESULT AbortTransaction() override { return Transactions()->AbortTransaction(); }
  HRESULT IsInTransaction(VARIANT_BOOL* out) override { return Transactions()->IsInTransaction(out); }

  HRESULT ApplyToTable(IDatasetName* table, VARIANT, VARIANT, LONG option) override {
    tableActions.push_back(L"apply " + NameOf(table) + L" " + std::to_wstring(option));
    return S_OK;
  }
  HRESULT RemoveFromTable(IDatasetName* table, VARIANT, VARIANT) override {
    tableActions.push_back(L"remove " + NameOf(table));
    return S_OK;
  }

  HRESULT get_Workspace(IWorkspace** out) override {
    if (!out) return E_POINTER;
    *out = this;
    AddRef();
    return S_OK;
  }

 private:
  static std::wstring NameOf(IDatasetName* name) {
    BString text;
    name->get_Name(&text);
    return std::wstring(text.View());
  }
  ComPtr<IWorkspaceTransactions> Transactions() const { return QueryAs<IWorkspaceTransactions>(real_.Get()); }
  ComPtr<IWorkspace> real_;
};

// The services face of a workspace extension object.
inline ComPtr<IKalvexWorkspaceServices> ServicesOf(IUnknown* extension) {
  return QueryAs<IKalvexWorkspaceServices>(extension);
}

// A workspace extension of its own over the wrapper, beside the one the real workspace hosts.
struct FaultyExtension {
  explicit FaultyExtension(IWorkspace* real) {
    MakeRefCounted<FaultyWorkspace>(&workspace, real);
    faulty = static_cast<FaultyWorkspace*>(workspace.Get());
    ComPtr<IWorkspaceExtensionControl> control;
    EXPECT_EQ(CreateByClsid(CLSID_KalvexWorkspaceExtension, &control), S_OK);
    EXPECT_EQ(control->Init(faulty), S_OK);
    helper = control.As<IKalvexDataElementHelper>();
  }
  ComPtr<IWorkspace> workspace;
  FaultyWorkspace* faulty = nullptr;
  ComPtr<IKalvexDataElementHelper> helper;
  ComPtr<IKalvexWorkspaceServices> Services() const { return ServicesOf(helper.Get()); }
};

}  // namespace kalvex::testing
