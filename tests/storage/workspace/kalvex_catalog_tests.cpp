// The real Kalvex through the hosted workspace extension beside shapefiles: created over the
// folder's classes, listed again with its definition by a new workspace, and deleted by name with
// its folder and system-junction files and nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "framework/class_table.h"
#include "framework/enumerators.h"
#include "framework/storage_interfaces.h"
#include "platform/com/registry.h"
#include "platform/gis/workspace_extensions.h"
#include "storage/deletion/delete_by_name.h"
#include "tests/dataset/kalvex_fixture.h"
#include "tests/storage/storage_test_doubles.h"

namespace kalvex::testing {
namespace {

namespace fs = std::filesystem;

std::set<std::string> FilesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

ComPtr<IDatasetContainer> ContainerOf(IWorkspace* workspace) {
  ComPtr<IWorkspaceExtension> extension;
  EXPECT_EQ(QueryAs<IWorkspaceExtensionLookup>(workspace)->FindExtension(kKalvexDatasetType, -1, &extension), S_OK);
  return QueryAs<IDatasetContainer>(extension.Get());
}

// What a definition says of the network: its name, sources, attributes and logical network.
std::vector<std::wstring> DefinitionOf(IUnknown* kalvex) {
  ComPtr<IDEDataset> element;
  EXPECT_EQ(QueryAs<IKalvexDataElementSource>(kalvex)->get_DataElement(&element), S_OK);
  auto definition = QueryAs<IDEKalvex>(element.Get());
  std::vector<std::wstring> said{NameOf(definition.Get())};
  ComPtr<IArray> sources, attributes;
  definition->get_Sources(&sources);
  definition->get_Attributes(&attributes);
  for (const auto& name : NamesOf(sources.Get())) said.push_back(L"source " + name);
  for (const auto& name : NamesOf(attributes.Get())) said.push_back(L"attribute " + name);
  BString network;
  definition->get_LogicalNetworkName(&network);
  said.push_back(L"network " + std::wstring(network.View()));
  return said;
}

// The dataset enumeration is not built yet; the definition's validation asks the container for
// its Kalvexes through it, and finds none here.
class EnumFactoryDouble final : public ComObject<IKalvexEnumFactory> {
 public:
  explicit EnumFactoryDouble(IUnknown* outer) : ComObject(outer) {}
  HRESULT CreateDatasetNameEnumerator(IUnknown*, BSTR, IEnumDatasetName** names) override {
    return CreateObject<EmptyDatasetNameEnumerator>(names);
  }
  HRESULT CreateDatasetEnumerator(IUnknown*, BSTR, IEnumDataset** datasets) override {
    return CreateObject<EmptyDatasetEnumerator>(datasets);
  }
};

HRESULT CreateEnumFactoryDouble(IUnknown*, REFIID riid, void** ppv) {
  auto* object = new EnumFactoryDouble(nullptr);
  const HRESULT hr = object->NonDelegatingQueryInterface(riid, ppv);
  object->NonDelegatingRelease();
  return hr;
}

class KalvexCatalog : public ::testing::Test {
 protected:
  void SetUp() override {
    registry::Reset();
    ASSERT_EQ(DllRegisterServer(), S_OK);
    classmap::AddClass(CLSID_KalvexEnumFactoryImpl, &CreateEnumFactoryDouble);
  }
  void TearDown() override { registry::Reset(); }

  ComPtr<IWorkspace> Reopen() {
    ComPtr<IWorkspaceFactory> factory;
    EXPECT_EQ(kxgis::NewShapefileWorkspaceFactory(&factory), S_OK);
    ComPtr<IWorkspace> workspace;
    EXPECT_EQ(factory->OpenFromFile(BString(Utf8ToWide(world_.folder().string() + "/shapes").c_str()), &workspace),
              S_OK);
    return workspace;
  }

  KalvexWorld world_{Store::Shapefiles};
};

TEST_F(KalvexCatalog, CreatedBesideShapefilesListedAgainAndDeletedByName) {
  const fs::path folder = world_.folder() / "shapes";
  const std::set<std::string> before = FilesIn(folder);
  std::vector<std::wstring> created;
  {
    auto workspace = Reopen();
    auto container = ContainerOf(workspace.Get());
    ComPtr<IDataset> net;
    ASSERT_EQ(container->CreateDataset(MakeNetworkDefinition(world_.reference()).definition.Get(), &net), S_OK);
    ASSERT_TRUE(net);
    created = DefinitionOf(net.Get());
    EXPECT_TRUE(fs::exists(folder / "Net.kx" / "Net_kx_schema.kxs"));
  }
  {
    auto workspace = Reopen();
    auto container = ContainerOf(workspace.Get());
    LONG count = 0;
    ASSERT_EQ(container->GetDatasetCount(19, &count), S_OK);
    ASSERT_EQ(count, 1);
    ComPtr<IDataset> net;
    ASSERT_EQ(container->GetDatasetByName(19, BString(L"net"), &net), S_OK);
    EXPECT_EQ(DefinitionOf(net.Get()), created);
    EXPECT_GT(created.size(), 4u);
    net = nullptr;
    EXPECT_EQ(QueryAs<IExtensionCache>(container.Get())->ReleaseCache(), S_OK);
    EXPECT_EQ(KalvexUtil::DeleteByName(workspace.Get(), BString(L"Net")), S_OK);
  }
  EXPECT_EQ(FilesIn(folder), before);
  auto workspace = Reopen();
  LONG count = -1;
  ASSERT_EQ(ContainerOf(workspace.Get())->GetDatasetCount(19, &count), S_OK);
  EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace kalvex::testing
