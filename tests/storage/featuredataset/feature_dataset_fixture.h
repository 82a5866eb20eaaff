// A GeoPackage (or a database on the test server) with two feature datasets, "Transport" (classes
// Streets and Stops) and "Rail" (Tracks and Stations), opened as the host opens it, so that its feature datasets host the
// registered extensions; Kalvexes are created through those extensions from small definitions.
#pragma once

#include <gtest/gtest.h>

#include "module/class_table.h"
#include "framework/storage_interfaces.h"
#include "platform/com/registry.h"
#include "platform/gis/feature_dataset_extensions.h"
#include "tests/dataset/kalvex_fixture.h"

namespace kalvex::testing {

// A definition over an edge class and a junction class, with one constant attribute.
inline ComPtr<IDEKalvex> SmallNetwork(const wchar_t* name, const wchar_t* edges, const wchar_t* junctions,
                                      ISpatialReference* reference) {
  // Nothing is stored here: the definition lives in memory until a test passes it to
  // CreateDataset, so a test can also build one that is meant to be refused.
  auto definition = Make<IDEKalvex>(CLSID_DEKalvex);
  auto edgeSource = NewSource(CLSID_EdgeFeatureSource, edges);
  auto junctionSource = NewSource(CLSID_JunctionFeatureSource, junctions);
  // Both sources are put in group 1, so that the edges can connect at the junctions. An edge
  // source is given a single group here, a junction source has groups added to it.
  edgeSource.As<IEdgeFeatureSource>()->put_ClassConnectivityGroup(1);
  junctionSource.As<IJunctionFeatureSource>()->AddClassConnectivityGroup(1);
  definition->putref_Sources(ArrayOf({edgeSource.Get(), junctionSource.Get()}).Get());
  auto minutes = ConstantAttribute(L"Minutes", 1, 2);
  definition->putref_Attributes(ArrayOf({minutes.Get()}).Get());
  definition->put_Buildable(VARIANT_TRUE);
  definition->put_SupportsTurns(VARIANT_FALSE);
  // The logical network and the Kalvex share one name, so a name that is refused or left behind
  // concerns both.
  definition->put_LogicalNetworkName(BString(name));
  definition.As<IDataElement>()->put_Name(BString(name));
  // Must match the reference of the feature dataset the Kalvex goes into, or the creation is
  // refused. The caller passes it in, which lets a test choose another one on purpose.
  definition.As<IDEGeoDataset>()->putref_SpatialReference(reference);
  return definition;
}

// The constructor writes the database and lets its workspace go at the end; tests then call Open
// and see what was stored. The registry is reset at both ends of its life, so two worlds must not
// overlap.
class FeatureDatasetWorld {
 public:
  explicit FeatureDatasetWorld(bool extensionTable, Store store = Store::Database)
      : extensionTable_(extensionTable), store_(store) {
    registry::Reset();
    // The extensions have to be registered before a workspace is opened, because the host takes
    // them from the registry.
    EXPECT_EQ(DllRegisterServer(), S_OK);
    // One reference for the feature datasets, their classes and the definitions, so the networks
    // made below fit where they are created.
    kxgis::NewSpatialReference(32633, L"WGS_1984_UTM_Zone_33N", kGisSrProjected, &reference_);
    ComPtr<IWorkspaceFactory> factory;
    ComPtr<IWorkspace> workspace;
    if (store_ == Store::Server) {
      EXPECT_EQ(server_.Create(&workspace), S_OK);
    } else {
      kxgis::NewGpkgWorkspaceFactory(&factory);
      EXPECT_EQ(factory->Create(BString(folder_.wpath().c_str()), BString(L"catalog"), &workspace), S_OK);
    }
    if (extensionTable_) {
      // The table mode is set on the new database before any feature dataset is added.
      EXPECT_EQ(QueryAs<IWorkspaceSystemTablesSetup>(workspace.Get())->KeepExtensionDatasets(), S_OK);
    }
    // Transport is listed twice: the first row creates it with Streets and Stops, the second finds
    // it and adds Paths and Gates. With Rail that gives two feature datasets and six classes.
    for (auto [dataset, edges, junctions] : {std::tuple{L"Transport", L"Streets", L"Stops"},
                                             std::tuple{L"Transport", L"Paths", L"Gates"},
                                             std::tuple{L"Rail", L"Tracks", L"Stations"}}) {
      ComPtr<IFeatureDataset> made;
      // A failed open is the normal case for the first row of a feature dataset and means that it
      // has yet to be created.
      if (FAILED(QueryAs<IFeatureWorkspace>(workspace.Get())->OpenFeatureDataset(BString(dataset), &made))) {
        EXPECT_EQ(QueryAs<IFeatureWorkspace>(workspace.Get())
                      ->CreateFeatureDataset(BString(dataset), reference_.Get(), &made),
                  S_OK);
      }
      for (auto [name, type] : {std::pair{edges, kGisGeometryPolyline}, std::pair{junctions, kGisGeometryPoint}}) {
        ComPtr<IFeatureClass> featureClass;
        EXPECT_EQ(made->CreateFeatureClass(BString(name), MakeFields(type, reference_.Get(), {}).Get(), nullptr,
                                           nullptr, kGisFeatureTypeSimple, BString(L"SHAPE"), BString(L""),
                                           &featureClass),
                  S_OK);
      }
    }
  }
  // Leaves no registration behind for the test that runs next.
  ~FeatureDatasetWorld() { registry::Reset(); }

  // The database opened again, as a new workspace with new extensions.
  ComPtr<IWorkspace> Open() const {
    ComPtr<IWorkspaceFactory> factory;
    ComPtr<IWorkspace> workspace;
    if (store_ == Store::Server) {
      kxgis::NewServerWorkspaceFactory(&factory);
      EXPECT_EQ(factory->OpenFromFile(BString(server_.Connection().c_str()), &workspace), S_OK);
      return workspace;
    }
    kxgis::NewGpkgWorkspaceFactory(&factory);
    // The constructor asked the factory for "catalog" in the scratch folder; the file to open
    // again carries the extension as well.
    const std::filesystem::path file = folder_.path() / "catalog.gpkg";
    EXPECT_EQ(factory->OpenFromFile(BString(Utf8ToWide(file.string()).c_str()), &workspace), S_OK);
    return workspace;
  }

  // Static, since it works on any workspace. The expectation is not fatal, so after a failed open
  // the caller gets a null pointer and should stop there.
  static ComPtr<IFeatureDataset> FeatureDatasetOf(IWorkspace* workspace, const wchar_t* name) {
    ComPtr<IFeatureDataset> dataset;
    EXPECT_EQ(QueryAs<IFeatureWorkspace>(workspace)->OpenFeatureDataset(BString(name), &dataset), S_OK);
    return dataset;
  }
  // The feature dataset's extension for Kalvexes, as the host hands it out.
  static ComPtr<IDatasetContainer> ContainerOf(IFeatureDataset* dataset) {
    ComPtr<IUnknown> container;
    // The host answers S_OK with null for a type without an extension, so this check alone does
    // not prove that there is one.
    EXPECT_EQ(QueryAs<IDatasetExtensionContainer>(dataset)->GetContainer(kKalvexDatasetType, &container), S_OK);
    return QueryAs<IDatasetContainer>(container.Get());
  }
  static ComPtr<IDatasetContainer> ContainerOf(IWorkspace* workspace, const wchar_t* featureDataset) {
    // The feature dataset object is a temporary that goes at the end of the statement; the
    // extension returned does not depend on the caller keeping it.
    return ContainerOf(FeatureDatasetOf(workspace, featureDataset).Get());
  }

  ComPtr<IDEKalvex> TransportNetwork(const wchar_t* name = L"Net") const {
    return SmallNetwork(name, L"Streets", L"Stops", reference_.Get());
  }
  // Belongs in Transport like TransportNetwork but over the other pair of classes, so a test can
  // have two Kalvexes side by side there.
  ComPtr<IDEKalvex> PathNetwork(const wchar_t* name = L"PathNet") const {
    return SmallNetwork(name, L"Paths", L"Gates", reference_.Get());
  }
  ComPtr<IDEKalvex> RailNetwork(const wchar_t* name = L"RailNet") const {
    return SmallNetwork(name, L"Tracks", L"Stations", reference_.Get());
  }

  ISpatialReference* reference() const { return reference_.Get(); }
  const std::filesystem::path& folder() const { return folder_.path(); }

 private:
  bool extensionTable_;
  Store store_;
  // Present in both modes, but a database is created through it only when the store is the server.
  kxtest::ServerDatabase server_;
  ScratchFolder folder_;
  ComPtr<ISpatialReference> reference_;
};

// Lets the opened Kalvexes of the feature datasets go, as the catalog does before it lets the
// workspace go: an opened Kalvex holds its classes, which hold the workspace.
inline void ReleaseCaches(IWorkspace* workspace) {
  // Covers both feature datasets whichever the test used, so releasing a cache without opened
  // Kalvexes has to succeed too.
  for (const wchar_t* name : {L"Transport", L"Rail"})
    EXPECT_EQ(QueryAs<IExtensionCache>(FeatureDatasetWorld::ContainerOf(workspace, name).Get())->ReleaseCache(), S_OK);
}

// An object that is no data element gives an empty string, so a comparison fails with a readable
// text.
inline std::wstring ElementName(IUnknown* element) {
  BString name;
  if (auto named = QueryAs<IDataElement>(element)) named->get_Name(&name);
  return std::wstring(name.View());
}

// Null gives an empty string, so tests can compare the name directly after an expectation that did
// not stop them.
inline std::wstring DatasetName(IDataset* dataset) {
  BString name;
  if (dataset) dataset->get_Name(&name);
  return std::wstring(name.View());
}

}  // namespace kalvex::testing
