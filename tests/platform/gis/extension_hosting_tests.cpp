// Workspaces host the extensions registered in the workspace-extension category: made when the
// workspace opens, owned by it, given it as their site, found by dataset type, and closed and
// released when it goes.
#include <gtest/gtest.h>

#include <vector>

#include "framework/dataset_interfaces.h"
#include "platform/com/categories.h"
#include "platform/com/class_map.h"
#include "platform/com/ref_counted.h"
#include "platform/com/registry.h"
#include "platform/gis/workspace_extensions.h"
#include "tests/platform/gis/gis_fixture.h"

namespace kxgis::test {
namespace {

// What the doubles saw, in order.
std::vector<std::string> g_events;
// Init fills this and get_Workspace calls through it, so Init must have run first. All the doubles
// share it, and the last one given a site wins.
IWorkspaceExtensionSite* g_site = nullptr;

// An extension counting on its owner while one is set, as the real ones do.
template <LONG kType, bool kInitFails>
class ExtensionDouble final : public IWorkspaceExtension, public IWorkspaceExtensionControl,
                              public kalvex::IAggregationOwner {
 public:
  // The destructor logs too, so a test can tell an extension that was only let go from one that is
  // really gone.
  ~ExtensionDouble() { g_events.push_back("destroyed"); }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    IUnknown* face = nullptr;
    // Both identifiers answer with the same face. The class has several bases that lead to
    // IUnknown, so a fixed choice keeps the object's COM identity the same for every caller.
    if (riid == IID_IUnknown || riid == kalvex::IID_IAggregationOwner) face = static_cast<IAggregationOwner*>(this);
    else if (riid == iid_of<IWorkspaceExtension>()) face = static_cast<IWorkspaceExtension*>(this);
    else if (riid == iid_of<IWorkspaceExtensionControl>()) face = static_cast<IWorkspaceExtensionControl*>(this);
    *ppv = face;
    // The out pointer has been written by now, so a refused interface leaves null there and takes
    // no count.
    if (!face) return E_NOINTERFACE;
    // This goes through the override below: on an owned extension the new pointer is counted on
    // the owner, not on refs_.
    AddRef();
    return S_OK;
  }
  // With an owner set, refs_ stands still and the owner's count is the only one that moves.
  ULONG AddRef() override { return outer_ ? outer_->AddRef() : ++refs_; }
  ULONG Release() override {
    if (outer_) return outer_->Release();
    // The new count is kept in a local because the object, refs_ included, no longer exists after
    // the delete.
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  // The owner is stored without a count. The owner keeps the extension, so a counted pointer back
  // would hold both forever. Passing null hands counting back to refs_, which has not moved since
  // the owner was set.
  HRESULT put_OuterUnknown(IUnknown* outer) override {
    g_events.push_back(outer ? "owned" : "released by owner");
    outer_ = outer;
    return S_OK;
  }
  HRESULT get_OuterUnknown(IUnknown** outer) override { return E_NOTIMPL; }
  HRESULT get_Name(BSTR* name) override { return E_NOTIMPL; }
  HRESULT get_GUID(IUID**) override { return E_NOTIMPL; }
  HRESULT get_DatasetNameList(LONG, IUnknown**) override { return E_NOTIMPL; }
  HRESULT get_TableNameList(IUnknown**) override { return E_NOTIMPL; }
  HRESULT HandlesDatasetType(LONG type, VARIANT_BOOL* handles) override {
    *handles = type == kType ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT get_Workspace(IWorkspace** workspace) override { return g_site->get_Workspace(workspace); }
  HRESULT Init(IWorkspaceExtensionSite* site) override {
    g_events.push_back("init");
    g_site = site;
    // The refusing variant still logs "init" and keeps the site, so the log shows that it was
    // asked before it failed.
    return kInitFails ? E_FAIL : S_OK;
  }
  HRESULT Close() override {
    g_events.push_back("closed");
    return S_OK;
  }

 private:
  IUnknown* outer_ = nullptr;
  ULONG refs_ = 1;
};

// The object is born with one count, QueryInterface adds the caller's, and the Release drops the
// first, leaving the caller as sole holder. If the interface is refused, that same Release brings
// the count to zero and destroys the object.
template <class T>
HRESULT Create(IUnknown*, REFIID riid, void** ppv) {
  auto* object = new T();
  const HRESULT hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

constexpr CLSID kServesNineteen = MakeGuid("3E0C1A52-8B7D-4F69-A014-5D2C9E7B3F80");
constexpr CLSID kRefusesItsSite = MakeGuid("3E0C1A52-8B7D-4F69-A014-5D2C9E7B3F81");
// Its class can be created but no test puts it in the category. It serves type 5, as the refusing
// one does, so a lookup for 5 would turn up either if it were hosted wrongly.
constexpr CLSID kNotRegistered = MakeGuid("3E0C1A52-8B7D-4F69-A014-5D2C9E7B3F82");

class ExtensionHosting : public ::testing::Test {
 protected:
  // The registry is shared by the whole process, so it is emptied both here and in TearDown. The
  // categories manager has to be put back after the reset, because Register creates it by its
  // class identifier.
  void SetUp() override {
    registry::Reset();
    g_events.clear();
    RegisterComponentCategoriesManager();
    classmap::AddClass(kServesNineteen, &Create<ExtensionDouble<19, false>>);
    classmap::AddClass(kRefusesItsSite, &Create<ExtensionDouble<5, true>>);
    classmap::AddClass(kNotRegistered, &Create<ExtensionDouble<5, false>>);
    ASSERT_EQ(NewShapefileWorkspaceFactory(&factory_), S_OK);
  }
  void TearDown() override { registry::Reset(); }

  // Call this before Open, since a workspace makes its extensions while it opens. Adding a class
  // to the map alone does not get it hosted.
  void Register(const CLSID& clsid) {
    ComPtr<ICatRegister> manager;
    ASSERT_EQ(CreateByClsid(CLSID_StdComponentCategoriesMgr, &manager), S_OK);
    CATID category = CATID_GisWorkspaceExtensions;
    ASSERT_EQ(manager->RegisterClassImplCategories(clsid, 1, &category), S_OK);
  }

  ComPtr<IWorkspace> Open() {
    ComPtr<IWorkspace> workspace;
    EXPECT_EQ(factory_->OpenFromFile(Text(folder_.wpath()), &workspace), S_OK);
    return workspace;
  }

  ScratchFolder folder_;
  ComPtr<IWorkspaceFactory> factory_;
};

TEST_F(ExtensionHosting, TheRegisteredExtensionIsOwnedFoundAndClosedWithItsWorkspace) {
  Register(kServesNineteen);
  ComPtr<IWorkspace> workspace = Open();
  ASSERT_TRUE(workspace);
  // The owner is set before Init, so any count the extension hands out during Init already falls
  // on the workspace.
  EXPECT_EQ(g_events, (std::vector<std::string>{"owned", "init"}));

  auto lookup = workspace.As<IWorkspaceExtensionLookup>();
  ASSERT_TRUE(lookup);
  ComPtr<IWorkspaceExtension> extension;
  EXPECT_EQ(lookup->FindExtension(5, -1, &extension), GIS_E_NOT_FOUND);
  EXPECT_FALSE(extension);
  ASSERT_EQ(lookup->FindExtension(19, -1, &extension), S_OK);
  ComPtr<IWorkspace> site;
  ASSERT_EQ(extension->get_Workspace(&site), S_OK);
  EXPECT_EQ(site.Get(), workspace.Get());
  // This pointer holds a count on the workspace. Left in place, it would keep the workspace alive
  // by itself and the check below would prove nothing about the extension.
  site = nullptr;

  // The extension counts on its workspace: it keeps the workspace alive.
  const ULONG before = workspace->AddRef();
  workspace->Release();
  // Both calls start from the same state, so equal results mean both raise the same counter.
  EXPECT_EQ(extension->AddRef(), before);
  extension->Release();
  lookup = nullptr;
  workspace = nullptr;
  // Only the extension pointer is left, and no event beyond the first two may have come.
  EXPECT_EQ(g_events.size(), 2u);

  extension = nullptr;
  // The last release is passed on to the workspace and ends it. The owner is cleared before the
  // extension is let go, so that the final Release falls on refs_ and destroys the double instead
  // of going to a workspace that is being torn down.
  EXPECT_EQ(g_events, (std::vector<std::string>{"owned", "init", "released by owner", "closed", "destroyed"}));
}

TEST_F(ExtensionHosting, AnExtensionThatRefusesItsSiteOrIsNotRegisteredIsLeftOut) {
  Register(kRefusesItsSite);
  ComPtr<IWorkspace> workspace = Open();
  ASSERT_TRUE(workspace);
  // A failed Init does not fail the opening. The extension is let go at once, and with no "closed"
  // event, since it never got started.
  EXPECT_EQ(g_events, (std::vector<std::string>{"owned", "init", "released by owner", "destroyed"}));
  ComPtr<IWorkspaceExtension> extension;
  EXPECT_EQ(workspace.As<IWorkspaceExtensionLookup>()->FindExtension(5, -1, &extension), GIS_E_NOT_FOUND);
}

}  // namespace
}  // namespace kxgis::test
