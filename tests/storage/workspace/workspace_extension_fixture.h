// Fixtures of the workspace-extension tests: workspaces opened as the host opens them (so their
// extension is the registered one, found through the workspace's extension lookup), stored
// Kalvexes written beside shapefiles or as catalog rows, and a stand-in Kalvex that opens from,
// sets up and deletes the stored definition only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "module/class_table.h"
#include "framework/late_owner.h"
#include "framework/storage_interfaces.h"
#include "framework/workspace_kind.h"
#include "platform/com/registry.h"
#include "platform/gis/sorbane_util.h"
#include "platform/gis/workspace_extensions.h"
#include "storage/catalog/stored_definition.h"
#include "tests/dataset/kalvex_face_stubs.h"
#include "tests/definition/de_kalvex_test_support.h"
#include "tests/platform/gis/gis_fixture.h"
#include "tests/storage/storage_test_doubles.h"
#include "tests/support/error_record_text.h"

namespace kalvex::testing {

// What the stand-in Kalvexes are told to do, and how many live.
struct KalvexDoubleSettings {
  HRESULT initializeFails = S_OK;  // after the schema file and a junction file are written
  bool writeJunctions = true;      // Initialize writes "<name>_Junctions.dbf" beside the folder
  // With 2, two creations succeed and the third fails; the count then stays at 0, so later ones
  // fail as well.
  int creationsLeft = -1;          // creations that succeed before the next fails (-1: all do)
  int alive = 0;
  int deleted = 0;  // Kalvexes that deleted themselves
};
inline KalvexDoubleSettings g_kalvexDoubles;

using KalvexDoubleFaces = ComObject<IKalvex, IDataset, IDatasetSchemaRecords, IKalvexDataElementSource,
                                    IAggregationOwner>;

class KalvexDouble final : public LateOwnedObject<UnusedKalvexMembers<KalvexDoubleFaces>> {
 public:
  explicit KalvexDouble(IUnknown* outer) : LateOwnedObject(outer) { ++g_kalvexDoubles.alive; }
  ~KalvexDouble() override { --g_kalvexDoubles.alive; }

  HRESULT Open(IUnknown* container, BSTR name) override {
    ComPtr<IWorkspace> workspace;
    HRESULT hr = WorkspaceOf(container, &workspace);
    if (FAILED(hr)) return hr;
    LONG id = -1;
    if (FAILED(hr = KalvexUtil::ReadKalvexsRecord(workspace.Get(), name, &definition_, &id))) return hr;
    if (!definition_) return E_FAIL;
    name_ = std::wstring(BstrView(name));
    id_ = id;
    SetOuterUnknown(container);
    return S_OK;
  }
  // The record is written first, then the junction file, and the failure asked for by the settings
  // comes after both. A failed set-up therefore leaves files on disk, which lets tests see how the
  // caller cleans up. Name and definition are kept on success alone.
  HRESULT Initialize(IUnknown* container, BSTR name, VARIANT_BOOL, VARIANT_BOOL, BSTR, ISpatialReference*, BSTR,
                     IDEKalvex* definition) override {
    if (!definition) return E_INVALIDARG;
    ComPtr<IWorkspace> workspace;
    HRESULT hr = WorkspaceOf(container, &workspace);
    if (FAILED(hr)) return hr;
    SetOuterUnknown(container);
    if (FAILED(hr = KalvexUtil::WriteKalvexsRecord(workspace.Get(), 0, definition, &id_))) return hr;
    BString folder;
    workspace->get_PathName(&folder);
    // For the name "Net" this writes "Net_Junctions.dbf" in the workspace folder. Its content is a
    // single "x": the file is there to exist, not to be read as a table.
    if (g_kalvexDoubles.writeJunctions && !KalvexUtil::IsVantrel(workspace.Get()))
      std::ofstream(std::filesystem::path(WideToUtf8(folder.View())) /
                    (WideToUtf8(BstrView(name)) + "_Junctions.dbf"))
          << "x";
    if (FAILED(g_kalvexDoubles.initializeFails))
      return PemmetUtil::ChainError(g_kalvexDoubles.initializeFails, iid_of<IKalvex>(), L"the set-up failed");
    definition_ = ComPtr<IDEKalvex>(definition);
    name_ = std::wstring(BstrView(name));
    return S_OK;
  }
  HRESULT get_SourceByName(BSTR name, INetworkSource** source) override {
    if (!source) return E_POINTER;
    *source = nullptr;
    const HRESULT hr = definition_ ? definition_->FindSourceByName(name, source) : E_FAIL;
    return SUCCEEDED(hr) && *source ? S_OK : KX_E_SOURCE_NOT_FOUND;
  }
  // IDataset
  HRESULT get_Name(BSTR* out) override { return (*out = SysAllocString(name_.c_str())) ? S_OK : E_OUTOFMEMORY; }
  HRESULT get_Type(LONG* out) override { return (*out = kKalvexDatasetType, S_OK); }
  HRESULT get_Workspace(IWorkspace**) override { return E_NOTIMPL; }
  // As the Kalvex deletes itself: its record, then its container's entry, in one transaction.
  HRESULT Delete() override {
    ComPtr<IWorkspace> workspace;
    HRESULT hr = WorkspaceOf(OuterUnknown(), &workspace);
    if (FAILED(hr)) return hr;
    // Tells the commit and the abort below whether this call began the transaction or joined one
    // of its caller.
    bool owned = false;
    if (FAILED(hr = SorbaneUtil::StartTransaction(workspace.Get(), &owned))) return hr;
    hr = KalvexUtil::DeleteKalvexsRecord(workspace.Get(), id_, BString(name_.c_str()));
    if (SUCCEEDED(hr)) {
      auto items = QueryAs<IDatasetContainerItems>(OuterUnknown());
      // The owner must keep the list of entries. If it does not, the E_NOINTERFACE sends the call
      // to the abort, so the record is not deleted while an entry still stands.
      hr = items ? items->RemoveEntry(kKalvexDatasetType, id_) : E_NOINTERFACE;
    }
    // A commit that fails sets hr and so falls into the abort below, like a failure of either step
    // before it.
    if (SUCCEEDED(hr)) hr = SorbaneUtil::CommitTransaction(workspace.Get(), owned);
    if (FAILED(hr)) {
      SorbaneUtil::AbortTransaction(workspace.Get(), owned);
      return hr;
    }
    // Counted after the commit, so deletions that were rolled back do not show up in the number.
    ++g_kalvexDoubles.deleted;
    return S_OK;
  }
  HRESULT Rename(BSTR name) override {
    // The new name is kept in memory; the stored record is not rewritten.
    name_ = std::wstring(BstrView(name));
    return S_OK;
  }
  HRESULT get_FullName(IUnknown** out) override {
    ComPtr<IDatasetName> made;
    HRESULT hr = CreateByClsid(CLSID_KalvexName, &made);
    if (FAILED(hr)) return hr;
    made->put_Name(BString(name_.c_str()));
    *out = static_cast<IUnknown*>(made.Detach());
    return S_OK;
  }
  // IDatasetSchemaRecords
  HRESULT DeleteSystemRecords() override { return E_NOTIMPL; }
  HRESULT CheckNotDeleted() override { return S_OK; }
  HRESULT get_IsDeleted(VARIANT_BOOL* out) override { return (*out = VARIANT_FALSE, S_OK); }
  HRESULT RefreshRecord() override { return S_OK; }
  HRESULT get_DatasetID(LONG* out) override { return (*out = id_, S_OK); }
  HRESULT MarkDeleted() override { return S_OK; }
  // IKalvexDataElementSource
  HRESULT get_DataElement(IDEDataset** out) override {
    *out = nullptr;
    // A clone is handed out, so a caller that edits the element does not change the definition
    // held here.
    auto clone = QueryAs<IClone>(definition_.Get());
    ComPtr<IClone> copy;
    const HRESULT hr = clone ? clone->Clone(&copy) : E_FAIL;
    return FAILED(hr) ? hr : copy->QueryInterface(iid_of<IDEDataset>(), reinterpret_cast<void**>(out));
  }
  HRESULT get_Container(IDataset**) override { return E_NOTIMPL; }

  // Counted apart from any owner: what the stand-in itself holds.
  LONG OwnCount() const { return OwnRefCount(); }
  bool Attached() const { return OuterUnknown() != nullptr; }

 private:
  static HRESULT WorkspaceOf(IUnknown* container, IWorkspace** out) {
    // The container has to be the workspace extension, since the workspace is asked of it;
    // anything else gives E_NOINTERFACE.
    auto extension = QueryAs<IWorkspaceExtension2>(container);
    return extension ? extension->get_Workspace(out) : E_NOINTERFACE;
  }

  std::wstring name_;
  LONG id_ = -1;
  ComPtr<IDEKalvex> definition_;
};

inline HRESULT CreateKalvexDouble(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // The count is tested before an object is made, so a refused creation changes neither alive nor
  // creationsLeft. A negative count passes both tests and stays as it is.
  if (g_kalvexDoubles.creationsLeft == 0) return E_OUTOFMEMORY;
  if (g_kalvexDoubles.creationsLeft > 0) --g_kalvexDoubles.creationsLeft;
  auto* object = new KalvexDouble(outer);
  const HRESULT hr = object->NonDelegatingQueryInterface(riid, ppv);
  object->NonDelegatingRelease();
  return hr;
}

// A definition named name with the small definition's sources ("Streets", "Stops", "Net_Junctions",
// "Turns").
inline ComPtr<IDEKalvex> NamedDefinition(const wchar_t* name) {
  ComPtr<IDEKalvex> definition = MakeSmallDefinition().definition;
  // Just the name changes, so a definition named "Roads" still has "Net_Junctions" among its
  // sources.
  QueryAs<IDataElement>(definition.Get())->put_Name(BString(name));
  return definition;
}

// The thread's error record's description, taking it.
using kxtest::TakeErrorText;

// A workspace that is the extension's site and answers IWorkspace and the faces it lists itself;
// every other face is the real workspace's. Tests derive from it to refuse or fake one face.
template <class... Faces>
class ForwardingWorkspace : public RefCounted<IWorkspace, IWorkspaceExtensionSite, Faces...> {
 public:
  explicit ForwardingWorkspace(IWorkspace* inner) : inner_(inner) {}
  // The wrapper's own faces come first, and only E_NOINTERFACE passes the question on. A derived
  // class can refuse a face by answering with another error. A face that comes from the real
  // workspace belongs to that object, so querying it further leads to the real workspace and not
  // back here.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    const HRESULT hr = RefCounted<IWorkspace, IWorkspaceExtensionSite, Faces...>::QueryInterface(riid, ppv);
    return hr == E_NOINTERFACE ? inner_->QueryInterface(riid, ppv) : hr;
  }
  HRESULT get_PathName(BSTR* out) override { return inner_->get_PathName(out); }
  HRESULT get_WorkspaceFactory(IWorkspaceFactory** out) override { return inner_->get_WorkspaceFactory(out); }
  HRESULT get_Datasets(LONG type, IEnumDataset** out) override { return inner_->get_Datasets(type, out); }
  HRESULT ExecuteSQL(BSTR statement) override { return inner_->ExecuteSQL(statement); }
  HRESULT Exists(BSTR name, VARIANT_BOOL* out) override { return inner_->Exists(name, out); }
  HRESULT get_DatasetNames(LONG type, IEnumDatasetName** out) override { return inner_->get_DatasetNames(type, out); }
  // As the site it names itself as the workspace, so an extension placed on it makes its calls
  // through the wrapper, where a test can step in.
  HRESULT get_Workspace(IWorkspace** out) override {
    *out = this;
    // The base class depends on the template parameters, so AddRef has to be reached through this.
    this->AddRef();
    return S_OK;
  }

 protected:
  ComPtr<IWorkspace> inner_;
};

class WorkspaceExtensionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry::Reset();
    ASSERT_EQ(DllRegisterServer(), S_OK);
    classmap::AddClass(CLSID_Kalvex, &CreateKalvexDouble);
    g_kalvexDoubles = KalvexDoubleSettings{};
  }
  void TearDown() override {
    // Creation failures set up by one test are cleared here so that they do not reach the next.
    classmap::ClearCreateFailures();
    registry::Reset();
  }

  // A shapefile folder, opened by the host's factory.
  ComPtr<IWorkspace> OpenShapefiles() {
    ComPtr<IWorkspaceFactory> factory;
    EXPECT_EQ(kxgis::NewShapefileWorkspaceFactory(&factory), S_OK);
    ComPtr<IWorkspace> workspace;
    EXPECT_EQ(factory->OpenFromFile(BString(folder_.wpath().c_str()), &workspace), S_OK);
    return workspace;
  }
  ComPtr<IWorkspace> OpenDatabase() {
    ComPtr<IWorkspaceFactory> factory;
    EXPECT_EQ(kxgis::NewGpkgWorkspaceFactory(&factory), S_OK);
    ComPtr<IWorkspace> workspace;
    const std::filesystem::path file = folder_.path() / "catalog.gpkg";
    // The first call makes catalog.gpkg in the scratch folder and later calls open that same file,
    // so a test can look at stored data through a second workspace.
    if (std::filesystem::exists(file))
      EXPECT_EQ(factory->OpenFromFile(BString(Utf8ToWide(file.string()).c_str()), &workspace), S_OK);
    else
      EXPECT_EQ(factory->Create(BString(folder_.wpath().c_str()), BString(L"catalog"), &workspace), S_OK);
    return workspace;
  }

  // The workspace's extension for Kalvexes, as the host finds it.
  template <class I = IDatasetContainer>
  static ComPtr<I> ExtensionOf(IWorkspace* workspace, const IID& iid = iid_of<I>()) {
    ComPtr<IWorkspaceExtension> extension;
    EXPECT_EQ(QueryAs<IWorkspaceExtensionLookup>(workspace)->FindExtension(kKalvexDatasetType, -1, &extension), S_OK);
    ComPtr<I> face;
    if (extension) extension->QueryInterface(iid, face.VoidAddress());
    return face;
  }

  // A stored Kalvex beside shapefiles: its folder and schema file.
  void StoreBesideShapefiles(IWorkspace* workspace, const wchar_t* name) {
    // The folder must exist before the record is written, as the schema file goes into it: "Net"
    // is stored in "Net.kx". The workspace passed in has to be one opened on folder_.
    std::filesystem::create_directory(folder_.path() / (WideToUtf8(name) + ".kx"));
    LONG id = 0;
    ASSERT_EQ(KalvexUtil::WriteKalvexsRecord(workspace, 0, NamedDefinition(name).Get(), &id), S_OK);
  }

  static std::vector<std::wstring> ListedNames(IDatasetContainer* container) {
    std::vector<std::wstring> names;
    LONG count = 0;
    EXPECT_EQ(container->GetDatasetCount(kKalvexDatasetType, &count), S_OK);
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IDataset> dataset;
      EXPECT_EQ(container->GetDatasetByIndex(kKalvexDatasetType, i, &dataset), S_OK);
      BString name;
      // A dataset that does not open adds an empty name, so the list keeps one entry for each
      // index and the positions still match the container's.
      if (dataset) dataset->get_Name(&name);
      names.push_back(std::wstring(name.View()));
    }
    return names;
  }

  // Both kinds of workspace are opened in this one folder, and each test has its own, since gtest
  // makes a new fixture for every test.
  kxgis::test::ScratchFolder folder_;
};

}  // namespace kalvex::testing
