// The real Kalvex through the hosted workspace extension beside shapefiles: created over the
// folder's classes, listed again with its definition by a new workspace, and deleted by name with
// its folder and system-junction files and nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "module/class_table.h"
#include "framework/enumerators.h"
#include "framework/name_interfaces.h"
#include "framework/storage_interfaces.h"
#include "platform/com/registry.h"
#include "platform/gis/catalog_services.h"
#include "platform/gis/dataset_copy.h"
#include "platform/gis/workspace_extensions.h"
#include "storage/deletion/delete_by_name.h"
#include "tests/dataset/enum_factory_double.h"
#include "tests/dataset/identity_test_support.h"
#include "tests/support/scratch_temp_folder.h"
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

  ComPtr<IDataset> CreateNet(IWorkspace* workspace) {
    ComPtr<IDataset> net;
    EXPECT_EQ(ContainerOf(workspace)->CreateDataset(MakeStreetsNetworkDefinition(world_.reference()).definition.Get(), &net),
              S_OK);
    return net;
  }

  // A shapefile folder to copy into, holding a Stops class of its own.
  struct CopyTarget {
    kxgis::test::ScratchFolder scratch;
    ComPtr<IWorkspace> workspace;
    fs::path folder() const { return scratch.path() / "copy"; }
  };
  void MakeTarget(CopyTarget& target) {
    ComPtr<IWorkspaceFactory> factory;
    ASSERT_EQ(kxgis::NewShapefileWorkspaceFactory(&factory), S_OK);
    ASSERT_EQ(factory->Create(BString(target.scratch.wpath().c_str()), BString(L"copy"), &target.workspace), S_OK);
    auto fields = MakeFields(kGisGeometryPoint, world_.reference(), {{L"KEPT", kGisFieldInteger}});
    ComPtr<IFeatureClass> stops;
    ASSERT_EQ(target.workspace.As<IFeatureWorkspace>()->CreateFeatureClass(BString(L"Stops"), fields.Get(), nullptr,
                                                                            nullptr, kGisFeatureTypeSimple,
                                                                            BString(L"SHAPE"), BString(L""), &stops),
              S_OK);
  }
  ComPtr<IWorkspace> OpenFolder(const fs::path& folder) {
    ComPtr<IWorkspaceFactory> factory;
    EXPECT_EQ(kxgis::NewShapefileWorkspaceFactory(&factory), S_OK);
    ComPtr<IWorkspace> workspace;
    EXPECT_EQ(factory->OpenFromFile(BString(Utf8ToWide(folder.string()).c_str()), &workspace), S_OK);
    return workspace;
  }
  // A T of three streets: one junction where they meet, three ends.
  void AddStreets() {
    world_.AddStreet(Line({{{0, 0}, {100, 0}}}).Get(), 30);
    world_.AddStreet(Line({{{100, 0}, {200, 0}}}).Get(), 50);
    world_.AddStreet(Line({{{100, 0}, {100, 50}}}).Get(), 70);
  }
  static void Build(IDataset* net) {
    ComPtr<IEnvelope> area, built;
    ComPtr<IFeatureClass> streets;
    ASSERT_EQ(QueryAs<IKalvexClasses>(net)->get_ClassByName(BString(L"Streets"), &streets), S_OK);
    streets.As<IGeoDataset>()->get_Extent(&area);
    ASSERT_EQ(QueryAs<IKalvexBuild>(net)->BuildNetwork(area.Get(), &built), S_OK);
  }
  static std::vector<std::wstring> Answers(IUnknown* kalvex) {
    return NetworkAnswers(kalvex, {L"Minutes", L"Speed"});
  }
  // Lets the Kalvexes the workspaces' extensions opened go, before the workspaces go.
  static void ReleaseListed(std::initializer_list<IWorkspace*> workspaces) {
    for (IWorkspace* workspace : workspaces)
      EXPECT_EQ(QueryAs<IExtensionCache>(ContainerOf(workspace).Get())->ReleaseCache(), S_OK);
  }

  LONG KalvexCount(IWorkspace* workspace) {
    LONG count = -1;
    EXPECT_EQ(ContainerOf(workspace)->GetDatasetCount(19, &count), S_OK);
    return count;
  }

  KalvexWorld world_{Store::Shapefiles, false};  // the real element classes: built networks answer
};

// The Kalvex's own Delete, through the workspace it was listed by: a new workspace finds nothing of
// it, and the folder holds exactly the files it held before the Kalvex was made.
TEST_F(KalvexCatalog, OwnDeleteLeavesTheFolderAsBefore) {
  const fs::path folder = world_.folder() / "shapes";
  const std::set<std::string> before = FilesIn(folder);
  {
    auto workspace = Reopen();
    auto net = CreateNet(workspace.Get());
    ASSERT_TRUE(net);
    EXPECT_TRUE(fs::exists(folder / "Net_Junctions.shp"));
    ASSERT_EQ(net->Delete(), S_OK);
    EXPECT_EQ(KalvexCount(workspace.Get()), 0);
    net = nullptr;
    EXPECT_EQ(QueryAs<IExtensionCache>(ContainerOf(workspace.Get()).Get())->ReleaseCache(), S_OK);
  }
  EXPECT_EQ(FilesIn(folder), before);
  EXPECT_EQ(KalvexCount(Reopen().Get()), 0);
}

// Copied into another folder: the classes it lacks are copied with their features, one it has is
// left as it was, and a new workspace there lists the Kalvex under its own name.
TEST_F(KalvexCatalog, CopyIntoAnotherFolderMakesTheMissingClassesAndTheKalvex) {
  kxgis::test::ScratchFolder other;
  ComPtr<IWorkspaceFactory> factory;
  ASSERT_EQ(kxgis::NewShapefileWorkspaceFactory(&factory), S_OK);
  ComPtr<IWorkspace> target;
  ASSERT_EQ(factory->Create(BString(other.wpath().c_str()), BString(L"copy"), &target), S_OK);
  auto stopsFields = MakeFields(kGisGeometryPoint, world_.reference(), {{L"KEPT", kGisFieldInteger}});
  ComPtr<IFeatureClass> ownStops;
  ASSERT_EQ(target.As<IFeatureWorkspace>()->CreateFeatureClass(BString(L"Stops"), stopsFields.Get(), nullptr, nullptr,
                                                                kGisFeatureTypeSimple, BString(L"SHAPE"), BString(L""),
                                                                &ownStops),
            S_OK);
  world_.AddStreet(Line({{{0, 0}, {100, 0}}}).Get(), 30);
  world_.AddStreet(Line({{{100, 0}, {100, 50}}}).Get(), 50);
  std::vector<std::wstring> created;
  {
    auto workspace = Reopen();
    auto net = CreateNet(workspace.Get());
    ASSERT_TRUE(net);
    created = DefinitionOf(net.Get());
    auto copier = QueryAs<IDatasetCopy>(net.Get());
    VARIANT_BOOL can = VARIANT_FALSE;
    EXPECT_EQ(copier->CanCopy(&can), S_OK);
    EXPECT_TRUE(can);
    ComPtr<IDataset> copy;
    ASSERT_EQ(copier->Copy(BString(L"Ignored"), target.Get(), &copy), S_OK);
    ASSERT_TRUE(copy);
    BString name;
    copy->get_Name(&name);
    EXPECT_EQ(name.View(), L"Net");
    copy = nullptr;
    copier = nullptr;
    net = nullptr;
    EXPECT_EQ(QueryAs<IExtensionCache>(ContainerOf(target.Get()).Get())->ReleaseCache(), S_OK);
    EXPECT_EQ(QueryAs<IExtensionCache>(ContainerOf(workspace.Get()).Get())->ReleaseCache(), S_OK);
  }
  target = nullptr;
  ownStops = nullptr;
  const fs::path copied = other.path() / "copy";
  EXPECT_TRUE(fs::exists(copied / "Streets.shp"));
  EXPECT_TRUE(fs::exists(copied / "Net.kx" / "Net_kx_schema.kxs"));
  ASSERT_EQ(factory->OpenFromFile(BString(Utf8ToWide(copied.string()).c_str()), &target), S_OK);
  ComPtr<IFeatureClass> streets, stops;
  ASSERT_EQ(target.As<IFeatureWorkspace>()->OpenFeatureClass(BString(L"Streets"), &streets), S_OK);
  LONG features = 0;
  streets->FeatureCount(nullptr, &features);
  EXPECT_EQ(features, 2);
  ASSERT_EQ(target.As<IFeatureWorkspace>()->OpenFeatureClass(BString(L"Stops"), &stops), S_OK);
  LONG kept = -1;
  stops->FindField(BString(L"KEPT"), &kept);
  EXPECT_GE(kept, 0);
  EXPECT_EQ(KalvexCount(target.Get()), 1);
  ComPtr<IDataset> listed;
  ASSERT_EQ(ContainerOf(target.Get())->GetDatasetByName(19, BString(L"Net"), &listed), S_OK);
  EXPECT_EQ(DefinitionOf(listed.Get()), created);
  listed = nullptr;
  EXPECT_EQ(QueryAs<IExtensionCache>(ContainerOf(target.Get()).Get())->ReleaseCache(), S_OK);
}

// Copies of a built Kalvex over the streets into a folder of its own that has a Stops class.
class KalvexCopy : public KalvexCatalog {
 protected:
  void SetUp() override {
    KalvexCatalog::SetUp();
    MakeTarget(target_);
    AddStreets();
  }
  ComPtr<IDataset> BuiltNet(IWorkspace* workspace) {
    auto net = CreateNet(workspace);
    if (net) Build(net.Get());
    return net;
  }
  kxtest::ScratchTempFolder temp_;
  CopyTarget target_;
};

// The copy keeps what the network holds: reopened in its new folder it answers the same counts,
// forward stars, features and values without a rebuild, and so does the Kalvex itself. The folder
// holds its own files and the Kalvex's, its own Stops class kept. Deleted, each takes its files
// along and leaves the classes it was made over.
TEST_F(KalvexCopy, ABuiltKalvexsCopyAnswersAsItDoesAfterAReopen) {
  const std::vector<std::string> targetBefore = FilesUnder(target_.folder());
  const std::vector<std::string> sourceBefore = FilesUnder(world_.folder() / "shapes");
  std::vector<std::wstring> answers;
  {
    auto workspace = Reopen();
    auto net = BuiltNet(workspace.Get());
    ASSERT_TRUE(net);
    answers = Answers(net.Get());
    ASSERT_EQ(answers.front(), L"junctions 4, edges 3");
    ComPtr<IDataset> copy;
    ASSERT_EQ(QueryAs<IDatasetCopy>(net.Get())->Copy(nullptr, target_.workspace.Get(), &copy), S_OK);
    EXPECT_EQ(Answers(copy.Get()), answers);
    copy = net = nullptr;
    ReleaseListed({target_.workspace.Get(), workspace.Get()});
  }
  target_.workspace = nullptr;
  std::set<std::string> expected(targetBefore.begin(), targetBefore.end());
  for (const std::string& file : FilesUnder(world_.folder() / "shapes"))
    if (!file.starts_with("Stops.")) expected.insert(file);
  const std::vector<std::string> targetAfter = FilesUnder(target_.folder());
  EXPECT_EQ(std::set<std::string>(targetAfter.begin(), targetAfter.end()), expected);
  EXPECT_TRUE(expected.contains("Net.kx/Net_kx_network.kxn"));
  for (const fs::path& folder : {target_.folder(), world_.folder() / "shapes"}) {
    SCOPED_TRACE(folder.string());
    auto workspace = OpenFolder(folder);
    ComPtr<IDataset> listed;
    ASSERT_EQ(ContainerOf(workspace.Get())->GetDatasetByName(19, BString(L"Net"), &listed), S_OK);
    EXPECT_EQ(Answers(listed.Get()), answers);
    ASSERT_EQ(listed->Delete(), S_OK);
    listed = nullptr;
    ReleaseListed({workspace.Get()});
    EXPECT_EQ(KalvexCount(workspace.Get()), 0);
  }
  std::set<std::string> remaining(targetBefore.begin(), targetBefore.end());
  for (const std::string& file : sourceBefore)
    if (file.starts_with("Streets.")) remaining.insert(file);
  const std::vector<std::string> targetLeft = FilesUnder(target_.folder());
  EXPECT_EQ(std::set<std::string>(targetLeft.begin(), targetLeft.end()), remaining);
  EXPECT_EQ(FilesUnder(world_.folder() / "shapes"), sourceBefore);
}

// A copy that fails once the Kalvex is made there takes back all it made: the target folder holds
// the files it held before and lists no Kalvex.
TEST_F(KalvexCopy, FailingAtTheNetworkLeavesTheTargetAsBefore) {
  const std::set<std::string> before = FilesIn(target_.folder());
  {
    auto workspace = Reopen();
    auto net = BuiltNet(workspace.Get());
    ASSERT_TRUE(net);
    ComPtr<IDataset> copy;
    {
      InjectedFault fault(L"elements");
      EXPECT_EQ(QueryAs<IDatasetCopy>(net.Get())->Copy(nullptr, target_.workspace.Get(), &copy), E_ACCESSDENIED);
    }
    EXPECT_FALSE(copy);
    EXPECT_EQ(KalvexCount(target_.workspace.Get()), 0);
    net = nullptr;
    ReleaseListed({target_.workspace.Get(), workspace.Get()});
  }
  target_.workspace = nullptr;
  EXPECT_EQ(FilesIn(target_.folder()), before);
  EXPECT_EQ(KalvexCount(OpenFolder(target_.folder()).Get()), 0);
}

// Copying refuses a target that is not a shapefile folder.
TEST_F(KalvexCatalog, CopyRefusesADatabaseTarget) {
  kxgis::test::ScratchFolder other;
  ComPtr<IWorkspaceFactory> factory;
  ASSERT_EQ(kxgis::NewGpkgWorkspaceFactory(&factory), S_OK);
  ComPtr<IWorkspace> target;
  ASSERT_EQ(factory->Create(BString(other.wpath().c_str()), BString(L"db"), &target), S_OK);
  auto workspace = Reopen();
  auto net = CreateNet(workspace.Get());
  ASSERT_TRUE(net);
  ComPtr<IDataset> copy;
  EXPECT_EQ(QueryAs<IDatasetCopy>(net.Get())->Copy(nullptr, target.Get(), &copy), KX_E_COPY_TARGET_REFUSED);
  EXPECT_FALSE(copy);
  net = nullptr;
  EXPECT_EQ(QueryAs<IExtensionCache>(ContainerOf(workspace.Get()).Get())->ReleaseCache(), S_OK);
}

// The workspace's extension keeps a Kalvex straight beside shapefiles to one edge source, system
// junctions and turns: the validation names the first source past that, and nothing is created.
TEST_F(KalvexCatalog, BesideShapefilesOnlyOneEdgeSourceAndSystemJunctionsAreTaken) {
  world_.CreateClass(L"Ramps", kGisGeometryPolyline, {});
  const fs::path folder = world_.folder() / "shapes";
  const std::set<std::string> before = FilesIn(folder);
  struct Case {
    const wchar_t* source;  // beside Streets
    REFCLSID kind;
  };
  const Case cases[] = {{L"Stops", CLSID_JunctionFeatureSource}, {L"Ramps", CLSID_EdgeFeatureSource}};
  auto workspace = Reopen();
  auto container = ContainerOf(workspace.Get());
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.source));
    NetworkDefinition defined = MakeStreetsNetworkDefinition(world_.reference());
    auto extra = NewSource(c.kind, c.source);
    if (auto edges = extra.As<IEdgeFeatureSource>()) edges->put_ClassConnectivityGroup(1);
    if (auto junctions = extra.As<IJunctionFeatureSource>()) junctions->AddClassConnectivityGroup(1);
    defined.definition->putref_Sources(ArrayOf({defined.streets.Get(), extra.Get()}).Get());
    BString text;
    LONG code = 0;
    ASSERT_EQ(defined.definition.As<ISchemaItemValidation>()->Validate(container.Get(), defined.definition.Get(),
                                                                        &text, &code),
              S_OK);
    EXPECT_EQ(code, KX_E_WORKSPACE_KALVEX_SOURCES);
    EXPECT_EQ(text.View(), c.source);
    ComPtr<IDataset> net;
    EXPECT_EQ(container->CreateDataset(defined.definition.Get(), &net), KX_E_WORKSPACE_KALVEX_SOURCES);
    EXPECT_FALSE(net);
    EXPECT_EQ(KalvexCount(workspace.Get()), 0);
  }
  EXPECT_EQ(QueryAs<IExtensionCache>(container.Get())->ReleaseCache(), S_OK);
  EXPECT_EQ(FilesIn(folder), before);
}

TEST_F(KalvexCatalog, CreatedBesideShapefilesListedAgainAndDeletedByName) {
  const fs::path folder = world_.folder() / "shapes";
  const std::set<std::string> before = FilesIn(folder);
  std::vector<std::wstring> created;
  {
    auto workspace = Reopen();
    auto container = ContainerOf(workspace.Get());
    ComPtr<IDataset> net;
    ASSERT_EQ(container->CreateDataset(MakeStreetsNetworkDefinition(world_.reference()).definition.Get(), &net), S_OK);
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

// Deleted by name while the list holds it open: the list forgets it, the Kalvex learns it is
// deleted, and a Kalvex made again under its name is the one counted and found, also anew.
TEST_F(KalvexCatalog, DeletedByNameWhileListedIsForgottenAndMadeAgain) {
  const fs::path folder = world_.folder() / "shapes";
  {
    auto workspace = Reopen();
    auto container = ContainerOf(workspace.Get());
    ComPtr<IDataset> first = CreateNet(workspace.Get());
    ASSERT_TRUE(first);
    ASSERT_EQ(KalvexCount(workspace.Get()), 1);
    ASSERT_EQ(QueryAs<IKalvexDataElementHelper>(container.Get())->DeleteDataset(BString(L"Net"), kKalvexDatasetType),
              S_OK);
    EXPECT_FALSE(fs::exists(folder / "Net.kx"));
    EXPECT_EQ(KalvexCount(workspace.Get()), 0);
    ComPtr<IDataset> found;
    EXPECT_EQ(container->GetDatasetByName(19, BString(L"Net"), &found), KX_E_DATASET_NAME_INVALID);
    VARIANT_BOOL deleted = VARIANT_FALSE;
    ASSERT_EQ(QueryAs<IDatasetSchemaRecords>(first.Get())->get_IsDeleted(&deleted), S_OK);
    EXPECT_EQ(deleted, VARIANT_TRUE);

    ComPtr<IDataset> second = CreateNet(workspace.Get());
    ASSERT_TRUE(second);
    EXPECT_EQ(KalvexCount(workspace.Get()), 1);
    ASSERT_EQ(container->GetDatasetByName(19, BString(L"net"), &found), S_OK);
    EXPECT_TRUE(SameObject(found.Get(), second.Get()));
    EXPECT_FALSE(SameObject(found.Get(), first.Get()));
    first = second = found = nullptr;
    ReleaseListed({workspace.Get()});
  }
  auto workspace = Reopen();
  EXPECT_EQ(KalvexCount(workspace.Get()), 1);
  ComPtr<IDataset> net;
  EXPECT_EQ(ContainerOf(workspace.Get())->GetDatasetByName(19, BString(L"Net"), &net), S_OK);
  net = nullptr;
  ReleaseListed({workspace.Get()});
}

// Of two Kalvexes beside one folder's shapefiles, the one that deletes itself leaves the list,
// though both report the same dataset id.
TEST_F(KalvexCatalog, OwnDeleteOfTheSecondOfTwoKeepsTheFirstListed) {
  auto workspace = Reopen();
  auto container = ContainerOf(workspace.Get());
  ComPtr<IDataset> first = CreateNet(workspace.Get());
  auto definition = MakeStreetsNetworkDefinition(world_.reference()).definition;
  QueryAs<IDataElement>(definition.Get())->put_Name(BString(L"Second"));
  definition->put_LogicalNetworkName(BString(L"Second"));
  ComPtr<IDataset> second;
  ASSERT_EQ(container->CreateDataset(definition.Get(), &second), S_OK);
  ASSERT_EQ(KalvexCount(workspace.Get()), 2);
  ASSERT_EQ(second->Delete(), S_OK);
  EXPECT_EQ(KalvexCount(workspace.Get()), 1);
  ComPtr<IDataset> found;
  ASSERT_EQ(container->GetDatasetByName(19, BString(L"Net"), &found), S_OK);
  EXPECT_TRUE(SameObject(found.Get(), first.Get()));
  EXPECT_EQ(container->GetDatasetByName(19, BString(L"Second"), &found), KX_E_DATASET_NAME_INVALID);
  first = second = found = nullptr;
  ReleaseListed({workspace.Get()});
}

// Registered before the world opens its folder, so that the world's workspace hosts the extension
// and is the one that names open.
class ShapefileNames : public ::testing::Test {
 protected:
  static bool Registered() {
    registry::Reset();
    return DllRegisterServer() == S_OK;
  }
  void TearDown() override { registry::Reset(); }

  bool registered_ = Registered();
  KalvexWorld world_{Store::Shapefiles, false};
};

// The dataset-names face, asked before anything else loaded the list: it lists the folder's
// Kalvex with the shapefile-side dataset id and its definition, and the name opens it.
TEST_F(ShapefileNames, NameEnumeratorLoadsTheListAndItsNamesOpenTheKalvexes) {
  ASSERT_TRUE(registered_);
  std::vector<std::wstring> created;
  {
    ComPtr<IWorkspaceFactory> factory;
    ASSERT_EQ(kxgis::NewShapefileWorkspaceFactory(&factory), S_OK);
    ComPtr<IWorkspace> other;
    ASSERT_EQ(factory->OpenFromFile(BString(Utf8ToWide((world_.folder() / "shapes").string()).c_str()), &other), S_OK);
    auto container = ContainerOf(other.Get());
    ComPtr<IDataset> net;
    ASSERT_EQ(container->CreateDataset(MakeStreetsNetworkDefinition(world_.reference()).definition.Get(), &net), S_OK);
    created = DefinitionOf(net.Get());
    net = nullptr;
    EXPECT_EQ(QueryAs<IExtensionCache>(container.Get())->ReleaseCache(), S_OK);
  }
  auto container = ContainerOf(world_.workspace());
  ComPtr<IEnumDatasetName> names;
  ASSERT_EQ(QueryAs<IDatasetContainerSupport>(container.Get())->GetNameEnumerator(kKalvexDatasetType, &names), S_OK);
  ComPtr<IDatasetName> name;
  ASSERT_EQ(names->Next(&name), S_OK);
  BString text;
  name->get_Name(&text);
  EXPECT_EQ(std::wstring(text.View()), L"Net");
  LONG datasetId = 0, featureDatasetId = 0;
  auto properties = name.As<IKalvexNameProperties>();
  properties->get_DatasetID(&datasetId);
  properties->get_FeatureDatasetID(&featureDatasetId);
  EXPECT_EQ(std::make_pair(datasetId, featureDatasetId), std::make_pair(-2, -1));
  ComPtr<IDEKalvex> definition;
  ASSERT_EQ(properties->get_Definition(&definition), S_OK);
  ASSERT_TRUE(definition);
  BString defined;
  QueryAs<IDataElement>(definition.Get())->get_Name(&defined);
  EXPECT_EQ(std::wstring(defined.View()), L"Net");
  ComPtr<IDatasetName> none;
  EXPECT_EQ(names->Next(&none), S_FALSE);
  ComPtr<IUnknown> opened;
  ASSERT_EQ(name.As<INameOpen>()->Open(&opened), S_OK);
  ASSERT_TRUE(opened);
  EXPECT_EQ(DefinitionOf(opened.Get()), created);
  ComPtr<IDataset> listed;
  ASSERT_EQ(container->GetDatasetByName(19, BString(L"Net"), &listed), S_OK);
  EXPECT_TRUE(SameObject(opened.Get(), listed.Get()));
  opened = nullptr;
  listed = nullptr;
  EXPECT_EQ(QueryAs<IExtensionCache>(container.Get())->ReleaseCache(), S_OK);
}

}  // namespace
}  // namespace kalvex::testing
