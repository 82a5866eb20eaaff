// The Kalvex name object: its fields, its stream form (and what a loaded stream may create), its
// related feature-dataset name, opening its Kalvex in a GeoPackage feature dataset and beside
// shapefiles, and its metadata, which are the Kalvex's own.
#include <gtest/gtest.h>

#include <optional>

#include "framework/name_interfaces.h"
#include "platform/gis/metadata.h"
#include "platform/gis/workspace_extensions.h"
#include "tests/storage/featuredataset/feature_dataset_fixture.h"

namespace kalvex::testing {
namespace {

ComPtr<IDatasetName> NewName() {
  ComPtr<IDatasetName> name;
  EXPECT_EQ(CreateByClsid(CLSID_KalvexName, &name), S_OK);
  return name;
}

// The getter is passed as a member pointer, so one helper reads the name or the category. A null
// name reads as empty text, which lets a missing parent be compared with an empty string.
std::wstring Text(IDatasetName* name, HRESULT (IDatasetName::*get)(BSTR*)) {
  BString text;
  if (name) (name->*get)(&text);
  return std::wstring(text.View());
}

// Saving leaves the stream positioned after the last byte written, so it is moved back to the
// start; otherwise a following Load would find nothing to read.
ComPtr<IStream> Saved(IUnknown* object) {
  ComPtr<IStream> stream;
  EXPECT_EQ(CreateMemoryStream(nullptr, &stream), S_OK);
  EXPECT_EQ(QueryAs<IPersistStream>(object)->Save(stream.Get(), TRUE), S_OK);
  LARGE_INTEGER start{0};
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  return stream;
}

// The name is returned even when the load is expected to fail, so a test can check what a refused
// stream left in it.
ComPtr<IDatasetName> LoadedFrom(IStream* stream, HRESULT expected = S_OK) {
  auto name = NewName();
  EXPECT_EQ(name.As<IPersistStream>()->Load(stream), expected);
  return name;
}

ComPtr<IWorkspaceName> WorkspaceNameOf(IWorkspace* workspace) {
  ComPtr<IUnknown> name;
  EXPECT_EQ(QueryAs<IDataset>(workspace)->get_FullName(&name), S_OK);
  return QueryAs<IWorkspaceName>(name.Get());
}

TEST(KalvexNameObject, ANewNameIsEmpty) {
  FeatureDatasetWorld world(false);
  auto name = NewName();
  // The variables start at 0, so the -1 of both ids and the dataset type below can only come from
  // the getters.
  LONG type = 0, id = 0, featureDatasetId = 0;
  name->get_Type(&type);
  auto properties = name.As<IKalvexNameProperties>();
  properties->get_DatasetID(&id);
  properties->get_FeatureDatasetID(&featureDatasetId);
  EXPECT_EQ(type, kKalvexDatasetType);
  EXPECT_EQ(id, -1);
  EXPECT_EQ(featureDatasetId, -1);
  EXPECT_EQ(Text(name.Get(), &IDatasetName::get_Name), L"");
  EXPECT_EQ(Text(name.Get(), &IDatasetName::get_Category), L"");
  ComPtr<IWorkspaceName> workspaceName;
  ComPtr<IDatasetName> parent;
  ComPtr<IDEKalvex> definition;
  name->get_WorkspaceName(&workspaceName);
  name.As<IKalvexNameParent>()->get_Parent(&parent);
  properties->get_Definition(&definition);
  EXPECT_FALSE(workspaceName || parent || definition);
  ComPtr<IUnknown> opened;
  EXPECT_EQ(name.As<INameOpen>()->Open(&opened), E_FAIL);
}

// The name, category and both links come back; the ids and the definition are not stored.
TEST(KalvexNameObject, RoundTripsThroughItsStream) {
  FeatureDatasetWorld world(false);
  auto workspace = world.Open();
  ComPtr<IUnknown> transport;
  ASSERT_EQ(QueryAs<IDataset>(FeatureDatasetWorld::FeatureDatasetOf(workspace.Get(), L"Transport").Get())
                ->get_FullName(&transport),
            S_OK);
  // The first pass stores a name with no links, the second one with a parent. The workspace name
  // is never set directly, so in the second pass it can only come from the parent.
  for (bool linked : {false, true}) {
    auto name = NewName();
    name->put_Name(BString(L"Net"));
    name->put_Category(BString(L"Personal Vantrel Kalvex"));
    // The id and the definition are set so that the -1 and the null after loading show that they
    // were left out of the stream, not that they were never there.
    name.As<IKalvexNameProperties>()->put_DatasetID(7);
    name.As<IKalvexNameProperties>()->putref_Definition(world.TransportNetwork().Get());
    if (linked) name.As<IKalvexNameParent>()->putref_Parent(QueryAs<IDatasetName>(transport.Get()).Get());

    auto loaded = LoadedFrom(Saved(name.Get()).Get());
    EXPECT_EQ(Text(loaded.Get(), &IDatasetName::get_Name), L"Net");
    EXPECT_EQ(Text(loaded.Get(), &IDatasetName::get_Category), L"Personal Vantrel Kalvex");
    LONG id = 0;
    loaded.As<IKalvexNameProperties>()->get_DatasetID(&id);
    EXPECT_EQ(id, -1);
    ComPtr<IDEKalvex> definition;
    loaded.As<IKalvexNameProperties>()->get_Definition(&definition);
    EXPECT_FALSE(definition);
    ComPtr<IDatasetName> parent;
    ComPtr<IWorkspaceName> workspaceName;
    loaded.As<IKalvexNameParent>()->get_Parent(&parent);
    loaded->get_WorkspaceName(&workspaceName);
    // Without a parent the pointer is null, and Text turns that into the empty string expected in
    // the first pass.
    EXPECT_EQ(Text(parent.Get(), &IDatasetName::get_Name), linked ? L"Transport" : L"");
    EXPECT_EQ(bool(workspaceName), linked);
  }
}

// A stream naming any class but the host's name classes in a link is refused before anything is
// created from it; so is one of a newer version.
TEST(KalvexNameObject, LoadingCreatesOnlyNameClasses) {
  FeatureDatasetWorld world(false);
  ComPtr<IStream> foreign;
  ASSERT_EQ(CreateMemoryStream(nullptr, &foreign), S_OK);
  // The stream is written by hand in the order the name object reads it: a 16-bit version, the
  // name, the category, then the two links. The first link holds a Kalvex definition, a class that
  // is not a name, and the second is empty.
  KbStreamWriteValue(foreign.Get(), int16_t{1});
  String(L"Net").Write(foreign.Get());
  String(L"").Write(foreign.Get());
  ASSERT_EQ(SaveObject(world.TransportNetwork().Get(), foreign.Get()), S_OK);
  ASSERT_EQ(SaveObject(nullptr, foreign.Get()), S_OK);
  LARGE_INTEGER start{0};
  foreign->Seek(start, STREAM_SEEK_SET, nullptr);
  auto refused = LoadedFrom(foreign.Get(), E_FAIL);
  ComPtr<IDatasetName> parent;
  // Besides the error, the refused name must not be left holding the foreign object as its parent.
  refused.As<IKalvexNameParent>()->get_Parent(&parent);
  EXPECT_FALSE(parent);

  ComPtr<IStream> newer;
  ASSERT_EQ(CreateMemoryStream(nullptr, &newer), S_OK);
  // The version is one above the 1 written by hand earlier. No fields follow it, since the load is
  // expected to fail.
  KbStreamWriteValue(newer.Get(), int16_t{2});
  newer->Seek(start, STREAM_SEEK_SET, nullptr);
  LoadedFrom(newer.Get(), E_FAIL);
}

TEST(KalvexNameObject, TheRelatedNameIsTheFeatureDataset) {
  FeatureDatasetWorld world(false);
  auto workspace = world.Open();
  ComPtr<IUnknown> transport;
  QueryAs<IDataset>(FeatureDatasetWorld::FeatureDatasetOf(workspace.Get(), L"Transport").Get())->get_FullName(&transport);
  auto name = NewName();
  auto related = name.As<IDatasetName>();
  ComPtr<IEnumDatasetName> names;
  ComPtr<IDatasetName> item;
  // With no parent set, asking for feature datasets succeeds with an empty enumeration, whereas
  // asking for another dataset type is an error.
  ASSERT_EQ(related->GetRelatedNames(kGisDatasetFeatureDataset, &names), S_OK);
  EXPECT_EQ(names->Next(&item), S_FALSE);
  EXPECT_EQ(related->GetRelatedNames(kGisDatasetFeatureClass, &names), static_cast<HRESULT>(0x80040305));
  EXPECT_EQ(related->SetRelatedName(WorkspaceNameOf(workspace.Get()).As<IDatasetName>().Get()), E_INVALIDARG);
  // Setting the related name sets the parent and, with it, the workspace name checked at the end;
  // putref_WorkspaceName is never called.
  ASSERT_EQ(related->SetRelatedName(QueryAs<IDatasetName>(transport.Get()).Get()), S_OK);
  ASSERT_EQ(related->GetRelatedNames(kGisDatasetFeatureDataset, &names), S_OK);
  ASSERT_EQ(names->Next(&item), S_OK);
  EXPECT_EQ(Text(item.Get(), &IDatasetName::get_Name), L"Transport");
  EXPECT_EQ(names->Next(&item), S_FALSE);
  ComPtr<IWorkspaceName> workspaceName;
  name->get_WorkspaceName(&workspaceName);
  EXPECT_TRUE(workspaceName);
}

TEST(KalvexNameObject, OpensItsKalvexInAFeatureDatasetAfterAStreamRoundTrip) {
  FeatureDatasetWorld world(false);
  auto workspace = world.Open();
  auto container = FeatureDatasetWorld::ContainerOf(workspace.Get(), L"Transport");
  ComPtr<IDataset> net;
  ASSERT_EQ(container->CreateDataset(world.TransportNetwork().Get(), &net), S_OK);
  ComPtr<IUnknown> entryName;
  ComPtr<IUnknown> streets;
  QueryAs<IDataset>(FeatureDatasetWorld::FeatureDatasetOf(workspace.Get(), L"Transport").Get())->get_FullName(&streets);
  // GetEntryName is asked below with a name that reads Streets, not with the Kalvex's own name
  // Net. It is made by renaming the name object obtained from the feature dataset.
  QueryAs<IDatasetName>(streets.Get())->put_Name(BString(L"Streets"));
  // The test's reference is dropped and the cache released so that the entry is unopened when its
  // name is asked for. Opening the loaded name then has to open the Kalvex anew.
  net = nullptr;
  ASSERT_EQ(QueryAs<IExtensionCache>(container.Get())->ReleaseCache(), S_OK);
  // The unopened entry's name carries its feature dataset and workspace.
  ASSERT_EQ(container.As<IDatasetContainerItems>()->GetEntryName(kKalvexDatasetType, streets.Get(), &entryName), S_OK);
  auto loaded = LoadedFrom(Saved(entryName.Get()).Get());
  ComPtr<IUnknown> opened;
  ASSERT_EQ(loaded.As<INameOpen>()->Open(&opened), S_OK);
  ComPtr<IDataset> listed;
  ASSERT_EQ(container->GetDatasetByName(kKalvexDatasetType, BString(L"Net"), &listed), S_OK);
  // Identity matters here, not just an equal name: opening through the name must yield the very
  // object the container lists, not a second instance of the same Kalvex.
  EXPECT_TRUE(SameObject(opened.Get(), listed.Get()));
  // Both pointers refer to the cached Kalvex, so they are cleared before the caches are released.
  opened = nullptr;
  listed = nullptr;
  ReleaseCaches(workspace.Get());
}

// The names a Kalvex and its feature dataset's container hand out carry the feature dataset, and
// open the Kalvex they name.
TEST(KalvexNameObject, NamesHandedOutForAKalvexInAFeatureDatasetOpenIt) {
  FeatureDatasetWorld world(false);
  auto workspace = world.Open();
  auto container = FeatureDatasetWorld::ContainerOf(workspace.Get(), L"Transport");
  // This reference is held through the loop, so each name has to open the Kalvex that is already
  // open rather than a new one.
  ComPtr<IDataset> net;
  ASSERT_EQ(container->CreateDataset(world.TransportNetwork().Get(), &net), S_OK);
  ComPtr<IUnknown> fullName, listedNames;
  ASSERT_EQ(net->get_FullName(&fullName), S_OK);
  ASSERT_EQ(container->GetDatasetNames(kKalvexDatasetType, &listedNames), S_OK);
  ComPtr<IDatasetName> listedName;
  ASSERT_EQ(QueryAs<IEnumDatasetName>(listedNames.Get())->Next(&listedName), S_OK);
  // The raw pointers borrow from fullName and listedName, which outlive the loop. Each pass puts
  // one of the two names through the same checks, and its opened Kalvex is released at the end of
  // the pass.
  for (IUnknown* name : {fullName.Get(), static_cast<IUnknown*>(listedName.Get())}) {
    ComPtr<IDatasetName> parent;
    ASSERT_EQ(QueryAs<IKalvexNameParent>(name)->get_Parent(&parent), S_OK);
    EXPECT_EQ(Text(parent.Get(), &IDatasetName::get_Name), L"Transport");
    ComPtr<IUnknown> opened;
    ASSERT_EQ(QueryAs<INameOpen>(name)->Open(&opened), S_OK);
    EXPECT_TRUE(SameObject(opened.Get(), net.Get()));
  }
  net = nullptr;
  ReleaseCaches(workspace.Get());
}

TEST(KalvexNameObject, OpensItsKalvexBesideShapefilesAfterAStreamRoundTrip) {
  // The registry is cleared before registering as well as at the end, because a failed ASSERT
  // returns early and would skip the closing Reset.
  registry::Reset();
  ASSERT_EQ(DllRegisterServer(), S_OK);
  KalvexWorld world(Store::Shapefiles);
  ComPtr<IWorkspace> workspace(world.workspace());
  ComPtr<IWorkspaceExtension> extension;
  ASSERT_EQ(QueryAs<IWorkspaceExtensionLookup>(workspace.Get())->FindExtension(kKalvexDatasetType, -1, &extension),
            S_OK);
  auto container = extension.As<IDatasetContainer>();
  ComPtr<IDataset> net;
  ASSERT_EQ(container->CreateDataset(MakeStreetsNetworkDefinition(world.reference()).definition.Get(), &net), S_OK);

  auto name = NewName();
  name->put_Name(BString(L"Net"));
  // Only the workspace is linked and no parent is set, so the workspace and the name Net are all
  // that the loaded name has to find the Kalvex by.
  name->putref_WorkspaceName(WorkspaceNameOf(workspace.Get()).Get());
  auto loaded = LoadedFrom(Saved(name.Get()).Get());
  ComPtr<IUnknown> opened;
  ASSERT_EQ(loaded.As<INameOpen>()->Open(&opened), S_OK);
  EXPECT_TRUE(SameObject(opened.Get(), net.Get()));
  // The Kalvex's own name has no parent and opens it too.
  ComPtr<IUnknown> fullName;
  ASSERT_EQ(net->get_FullName(&fullName), S_OK);
  ComPtr<IDatasetName> parent;
  QueryAs<IKalvexNameParent>(fullName.Get())->get_Parent(&parent);
  EXPECT_FALSE(parent);
  ASSERT_EQ(QueryAs<INameOpen>(fullName.Get())->Open(&opened), S_OK);
  EXPECT_TRUE(SameObject(opened.Get(), net.Get()));
  // The references to the Kalvex are dropped first, then the container's cache is released, and
  // the registry is cleared last, once nothing more is opened through it.
  opened = nullptr;
  net = nullptr;
  EXPECT_EQ(QueryAs<IExtensionCache>(container.Get())->ReleaseCache(), S_OK);
  registry::Reset();
}

// A missing metadata set, a missing property and a value that is not a string all give the same
// marker text. It differs from the texts the tests write, so a comparison fails with a readable
// message.
std::wstring AbstractOf(IMetadata* face) {
  ComPtr<IPropertySet> metadata;
  EXPECT_EQ(face->get_Metadata(&metadata), S_OK);
  Variant value;
  if (!metadata || metadata->GetProperty(L"idinfo/descript/abstract", &value) != S_OK || value.Type() != VT_BSTR)
    return L"<none>";
  // The text is copied into the result before the Variant that owns the string is destroyed.
  return std::wstring(BstrView(value.Get().bstrVal));
}

// The whole property set is read, one property changed and the set written back, so the other
// properties are kept. A failed ASSERT leaves only this helper; the calling test goes on.
void PutAbstract(IMetadata* face, const wchar_t* text) {
  ComPtr<IPropertySet> metadata;
  ASSERT_EQ(face->get_Metadata(&metadata), S_OK);
  ASSERT_TRUE(metadata);
  ASSERT_EQ(metadata->SetProperty(L"idinfo/descript/abstract", Variant(text).Get()), S_OK);
  ASSERT_EQ(face->put_Metadata(metadata.Get()), S_OK);
}

class NameMetadata : public ::testing::TestWithParam<Store> {
 protected:
  void SetUp() override {
    if (GetParam() == Store::Server) KX_REQUIRE_TEST_SERVER();
    world_.emplace(false, GetParam());
  }
  // Being optional, the world is not built with the fixture but in SetUp, after the check that the
  // server case has a server to run against.
  std::optional<FeatureDatasetWorld> world_;
};

// The Kalvex's own name and the one its container lists read and write the metadata the Kalvex
// reads and writes.
TEST_P(NameMetadata, AreTheKalvexsOwn) {
  auto workspace = world_->Open();
  auto container = FeatureDatasetWorld::ContainerOf(workspace.Get(), L"Transport");
  ComPtr<IDataset> net;
  ASSERT_EQ(container->CreateDataset(world_->TransportNetwork().Get(), &net), S_OK);
  // This is a second reference to the same Kalvex as net, so both have to be cleared before the
  // caches are released at the end.
  auto own = QueryAs<IMetadata>(net.Get());
  ComPtr<IUnknown> fullName, listed;
  ASSERT_EQ(net->get_FullName(&fullName), S_OK);
  ASSERT_EQ(container->GetDatasetNames(kKalvexDatasetType, &listed), S_OK);
  ComPtr<IDatasetName> listedName;
  ASSERT_EQ(QueryAs<IEnumDatasetName>(listed.Get())->Next(&listedName), S_OK);
  PutAbstract(own.Get(), L"by the Kalvex");
  for (IUnknown* name : {fullName.Get(), static_cast<IUnknown*>(listedName.Get())}) {
    auto face = QueryAs<IMetadata>(name);
    ASSERT_TRUE(face);
    EXPECT_EQ(AbstractOf(face.Get()), L"by the Kalvex");
  }
  // The second text differs from the first and is written from the other side. A name or Kalvex
  // that kept its own copy of the metadata would still answer with the old text.
  PutAbstract(QueryAs<IMetadata>(listedName.Get()).Get(), L"by its name");
  EXPECT_EQ(AbstractOf(own.Get()), L"by its name");
  EXPECT_EQ(AbstractOf(QueryAs<IMetadata>(fullName.Get()).Get()), L"by its name");
  own = nullptr;
  net = nullptr;
  ReleaseCaches(workspace.Get());
}

INSTANTIATE_TEST_SUITE_P(Stores, NameMetadata, ::testing::Values(Store::Database, Store::Server),
                         [](const ::testing::TestParamInfo<Store>& info) {
                           // Every store other than the server one is labelled GeoPackage. A
                           // further store in the list needs a label of its own, since GoogleTest
                           // requires the names within a suite to be unique.
                           return std::string(info.param == Store::Server ? "Server" : "GeoPackage");
                         });

}  // namespace
}  // namespace kalvex::testing
