// Validation of edge and junction sources against real feature classes of a GeoPackage database,
// seen through container doubles of the two extensions (the storage classes are not built yet).
#include <functional>

#include "tests/definition/source_test_doubles.h"
#include "tests/definition/source_test_support.h"
#include "tests/platform/gis/gis_fixture.h"

namespace kalvex::sourcetest {
namespace {

using kxgis::test::MakeFields;
using kxgis::test::ScratchFolder;

// Validates network sources against real classes in a scratch GeoPackage, with doubles standing in
// for the feature dataset, the two containers and the network definition. SetUp builds database
// and doubles anew for each test; a test then makes a source with Edge or Junction, changes the
// source, the dataset, the container or the definition, and calls Validate. The HRESULT says
// whether the check could run, while the finding comes back as a code, where 0 means none, and a
// text. Validation stops at its first finding, so the parameterised cases also fix the order of
// the rules.
class SourceValidationWithContainerDoubles : public ::testing::Test {
 protected:
  void SetUp() override {
    ComPtr<IWorkspaceFactory> factory;
    ASSERT_EQ(S_OK, kxgis::NewGpkgWorkspaceFactory(&factory));
    ASSERT_EQ(S_OK, factory->Create(BString(folder_.wpath().c_str()), BString(L"network"), &workspace_));
    ComPtr<IFeatureWorkspace> features = workspace_.As<IFeatureWorkspace>();
    ASSERT_EQ(S_OK, kxgis::NewSpatialReference(4326, L"GCS_WGS_1984", kGisSrGeographic, &wgs_));
    ASSERT_EQ(S_OK, kxgis::NewSpatialReference(32633, L"UTM 33N", kGisSrProjected, &utm_));
    // Needed only while the classes are created; afterwards the tests reach this dataset through
    // dataset_, which can change what a class reports.
    ComPtr<IFeatureDataset> real;
    ASSERT_EQ(S_OK, features->CreateFeatureDataset(BString(L"Transport"), wgs_.Get(), &real));
    MakeClass(real.Get(), L"Streets", kGisGeometryPolyline);
    MakeClass(real.Get(), L"Stops", kGisGeometryPoint);
    // A class of the workspace itself, in another coordinate system.
    ComPtr<IFeatureClass> roads;
    ASSERT_EQ(S_OK, features->CreateFeatureClass(
                        BString(L"Roads"), MakeFields(kGisGeometryPolyline, utm_.Get(), {}).Get(), nullptr, nullptr,
                        kGisFeatureTypeSimple, BString(L"SHAPE"), BString(L""), &roads));
    // Attach takes over the reference a new object starts with. Assigning the raw pointer instead
    // would add a second one and the double would never be freed. The container double is built on
    // dataset_, so dataset_ has to exist first.
    dataset_ = ComPtr<FeatureDatasetDouble>::Attach(new FeatureDatasetDouble(real.Get()));
    inDataset_ = ComPtr<FeatureDatasetContainerDouble>::Attach(new FeatureDatasetContainerDouble(dataset_.Get()));
    inWorkspace_ = ComPtr<WorkspaceContainerDouble>::Attach(new WorkspaceContainerDouble(workspace_.Get()));
    definition_ = ComPtr<DefinitionDouble>::Attach(new DefinitionDouble(L"Net", wgs_.Get()));
  }

  // Puts the class in WGS 84, the coordinate system the definition starts with, so Streets and
  // Stops pass the spatial reference rule until a test changes the definition. A failed ASSERT
  // here leaves only this helper, not SetUp.
  void MakeClass(IFeatureDataset* dataset, const wchar_t* name, LONG geometry) {
    ComPtr<IFeatureClass> created;
    ASSERT_EQ(S_OK,
              dataset->CreateFeatureClass(BString(name), MakeFields(geometry, wgs_.Get(), {}).Get(), nullptr, nullptr,
                                          kGisFeatureTypeSimple, BString(L"SHAPE"), BString(L""), &created));
  }

  // A valid edge source of Streets: class group set, no elevation fields.
  ComPtr<IEdgeFeatureSource> Edge(const wchar_t* name = L"Streets") {
    ComPtr<IEdgeFeatureSource> edge = Make<IEdgeFeatureSource>(CLSID_EdgeFeatureSource);
    QueryAs<INetworkSource>(edge.Get())->put_Name(BString(name));
    edge->put_ClassConnectivityGroup(1);
    return edge;
  }
  // The junction counterpart of Edge: a valid source of Stops. A junction source holds a list of
  // class groups, so a group is added where an edge source has its single group set.
  ComPtr<IJunctionFeatureSource> Junction(const wchar_t* name = L"Stops") {
    ComPtr<IJunctionFeatureSource> junction = Make<IJunctionFeatureSource>(CLSID_JunctionFeatureSource);
    QueryAs<INetworkSource>(junction.Get())->put_Name(BString(name));
    junction->AddClassConnectivityGroup(1);
    return junction;
  }

  // code is 0 when no rule is broken; text names the class or subtype concerned for some findings
  // and is empty for others.
  struct Finding {
    HRESULT result;
    LONG code;
    std::wstring text;
  };
  Finding Validate(IUnknown* source, IUnknown* container) {
    // Starts from a failure and a code that is not 0, so outputs that Validate leaves unwritten
    // cannot pass for a clean result.
    Finding f{E_FAIL, -1, {}};
    BString text;
    // Uses the fixture's definition_, so a test that alters it beforehand changes what the source
    // is checked against.
    f.result = QueryAs<ISchemaItemValidation>(source)->Validate(container, definition_.Get(), &text, &f.code);
    f.text = std::wstring(text.View());
    return f;
  }

  // Hands out a plain pointer that the fixture's member keeps alive; callers must not release it.
  IUnknown* InDataset() { return inDataset_->FirstInterface(); }
  IUnknown* InWorkspace() { return inWorkspace_->FirstInterface(); }

  // Declared first and so destroyed last, after workspace_ and the doubles have let go of the
  // database inside the folder.
  ScratchFolder folder_;
  ComPtr<IWorkspace> workspace_;
  ComPtr<ISpatialReference> wgs_, utm_;
  ComPtr<FeatureDatasetDouble> dataset_;
  ComPtr<FeatureDatasetContainerDouble> inDataset_;
  ComPtr<WorkspaceContainerDouble> inWorkspace_;
  ComPtr<DefinitionDouble> definition_;
};

TEST_F(SourceValidationWithContainerDoubles, ValidEdgeAndJunctionSourcesInAFeatureDataset) {
  EXPECT_EQ(0, Validate(Edge().Get(), InDataset()).code);
  EXPECT_EQ(0, Validate(Junction().Get(), InDataset()).code);
  EXPECT_EQ(S_OK, Validate(Edge().Get(), InDataset()).result);
}

// Each case breaks one rule of an edge source in a feature dataset; the first rule broken wins.
struct EdgeCase {
  const char* name;
  // Takes the base fixture because the derived one is declared further down; cases that need the
  // dataset or definition cast the pointer back.
  std::function<void(IEdgeFeatureSource*, SourceValidationWithContainerDoubles*)> arrange;
  HRESULT code;
  const wchar_t* text;
};

// Opens up two protected members of the base, since the case lambdas and SubtypesOneAndTwo are not
// members of the fixture.
class EdgeValidationOrderWithContainerDoubles : public SourceValidationWithContainerDoubles,
                                                public ::testing::WithParamInterface<EdgeCase> {
 public:
  ComPtr<DefinitionDouble>& Definition() { return definition_; }
  ComPtr<FeatureDatasetDouble>& Dataset() { return dataset_; }
};

using EdgeOrder = EdgeValidationOrderWithContainerDoubles;

TEST_P(EdgeValidationOrderWithContainerDoubles, ReportsTheFirstFinding) {
  const EdgeCase& c = GetParam();
  ComPtr<IEdgeFeatureSource> edge = Edge();
  // Runs on an edge source that is already valid, so whatever the case changes is the only
  // possible cause of a finding.
  c.arrange(edge.Get(), this);
  const Finding f = Validate(edge.Get(), InDataset());
  EXPECT_EQ(S_OK, f.result);
  EXPECT_EQ(c.code, f.code);
  EXPECT_EQ(std::wstring(c.text), f.text);
}

void Name(IEdgeFeatureSource* e, const wchar_t* name) { QueryAs<INetworkSource>(e)->put_Name(BString(name)); }
// Gives Streets the subtypes 1 and 2 but completes only subtype 1, leaving 2 with neither group
// nor policy. The cases then fill in subtype 2 step by step. The cast is valid because the pointer
// comes from ReportsTheFirstFinding, whose fixture is an EdgeOrder.
void SubtypesOneAndTwo(IEdgeFeatureSource* e, SourceValidationWithContainerDoubles* t) {
  static_cast<EdgeOrder*>(t)->Dataset()->Wrap(L"Streets", kGisFeatureTypeSimple, {1, 2});
  e->put_UsesSubtypes(VARIANT_TRUE);
  e->put_SubtypeConnectivityPolicy(1, ulvoNECPEndVertex);
  e->put_SubtypeConnectivityGroup(1, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EdgeValidationOrderWithContainerDoubles,
    ::testing::Values(
        EdgeCase{"class missing", [](auto* e, auto*) { Name(e, L"NoSuchClass"); }, KX_E_SOURCE_CLASS_NOT_OPENED, L""},
        EdgeCase{"empty name opens nothing", [](auto* e, auto*) { Name(e, L""); }, KX_E_SOURCE_CLASS_NOT_OPENED, L""},
        EdgeCase{"spatial reference differs before the geometry",
                 [](auto* e, auto* t) {
                   // Breaks two rules at once: Stops holds points and the definition moves to UTM
                   // while the class is in WGS 84. Only the spatial reference is reported, so it
                   // is checked before the geometry.
                   Name(e, L"Stops");
                   ComPtr<ISpatialReference> utm;
                   kxgis::NewSpatialReference(32633, L"UTM 33N", kGisSrProjected, &utm);
                   static_cast<EdgeOrder*>(t)->Definition()->putref_SpatialReference(utm.Get());
                 },
                 KX_E_SPATIAL_REFERENCE_DIFFERS, L""},
        EdgeCase{"point class", [](auto* e, auto*) { Name(e, L"Stops"); }, KX_E_SOURCE_GEOMETRY_TYPE, L""},
        EdgeCase{"class group unset",
                 [](auto* e, auto*) {
                   // Assigning a fresh source takes away the group that Edge had set. It also
                   // clears the name, which has to be set again or the class would not open.
                   QueryAs<IClone>(e)->Assign(Make<IClone>(CLSID_EdgeFeatureSource).Get());
                   Name(e, L"Streets");
                 },
                 KX_E_CONNECTIVITY_GROUP_INVALID, L""},
        EdgeCase{"one elevation field replaces the group finding",
                 [](auto* e, auto*) {
                   // The group is unset as in the case before, yet the single elevation field is
                   // what gets reported, with the class name as text.
                   QueryAs<IClone>(e)->Assign(Make<IClone>(CLSID_EdgeFeatureSource).Get());
                   Name(e, L"Streets");
                   e->put_ToElevationFieldName(BString(L"T_ELEV"));
                 },
                 KX_E_ONE_ELEVATION_FIELD, L"Streets"},
        EdgeCase{"subtype without group", [](auto* e, auto* t) { SubtypesOneAndTwo(e, t); }, KX_E_SUBTYPE_WITHOUT_GROUP,
                 L"2"},
        EdgeCase{"subtype without policy",
                 [](auto* e, auto* t) {
                   SubtypesOneAndTwo(e, t);
                   // With group 4 in place only the policy of subtype 2 is missing. The case
                   // before lacked both and reported the group, so the group is checked first.
                   e->put_SubtypeConnectivityGroup(2, 4);
                 },
                 KX_E_SUBTYPE_WITHOUT_POLICY, L"2"},
        EdgeCase{"every subtype complete",
                 [](auto* e, auto* t) {
                   SubtypesOneAndTwo(e, t);
                   e->put_SubtypeConnectivityGroup(2, 4);
                   e->put_SubtypeConnectivityPolicy(2, ulvoNECPAnyVertex);
                 },
                 0, L""},
        EdgeCase{"both elevation fields pass",
                 [](auto* e, auto*) {
                   // One elevation field alone is a finding; two together are accepted.
                   e->put_FromElevationFieldName(BString(L"F"));
                   e->put_ToElevationFieldName(BString(L"T"));
                 },
                 0, L""},
        EdgeCase{"not simple features",
                 [](auto*, auto* t) { static_cast<EdgeOrder*>(t)->Dataset()->Wrap(L"Streets", 11); },
                 KX_E_SOURCE_CLASS_NOT_SIMPLE, L""}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so "class missing" becomes
      // class_missing. Case names must still differ after this change, or registration fails.
      std::string n = info.param.name;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// The host's own feature dataset, without the class container face, opens its classes by name.
TEST_F(SourceValidationWithContainerDoubles, PlainFeatureDatasetOpensItsClassesByName) {
  ComPtr<IFeatureDataset> real;
  ASSERT_EQ(S_OK, workspace_.As<IFeatureWorkspace>()->OpenFeatureDataset(BString(L"Transport"), &real));
  // Built on the real dataset instead of dataset_, so classes are opened without the double in
  // between.
  ComPtr<FeatureDatasetContainerDouble> container =
      ComPtr<FeatureDatasetContainerDouble>::Attach(new FeatureDatasetContainerDouble(real.Get()));
  EXPECT_EQ(0, Validate(Edge().Get(), container->FirstInterface()).code);
  EXPECT_EQ(KX_E_SOURCE_CLASS_NOT_OPENED, Validate(Edge(L"Missing").Get(), container->FirstInterface()).code);
}

TEST_F(SourceValidationWithContainerDoubles, SpatialReferenceOfTheDefinitionMustMatchInAFeatureDataset) {
  // Streets and Stops stay in WGS 84, so moving the definition to UTM sets both kinds of source at
  // odds with it.
  definition_->putref_SpatialReference(utm_.Get());
  EXPECT_EQ(KX_E_SPATIAL_REFERENCE_DIFFERS, Validate(Edge().Get(), InDataset()).code);
  EXPECT_EQ(KX_E_SPATIAL_REFERENCE_DIFFERS, Validate(Junction().Get(), InDataset()).code);
}

TEST_F(SourceValidationWithContainerDoubles, WorkspaceExtensionOpensWorkspaceClassesAndComparesNoSpatialReference) {
  // Roads is in UTM, the definition in WGS 84.
  EXPECT_EQ(0, Validate(Edge(L"Roads").Get(), InWorkspace()).code);
  EXPECT_EQ(KX_E_SOURCE_CLASS_NOT_OPENED, Validate(Edge(L"Missing").Get(), InWorkspace()).code);
  // Without a container there is nothing to open the class from; this is reported as a finding,
  // not as an argument error.
  EXPECT_EQ(KX_E_SOURCE_CLASS_NOT_OPENED, Validate(Edge().Get(), nullptr).code);
}

TEST_F(SourceValidationWithContainerDoubles, ClassAlreadyUsedByAnotherKalvexOfTheFeatureDataset) {
  ComPtr<IFeatureDataset> dataset = dataset_.As<IFeatureDataset>();
  // The Kalvex being validated lists itself under its own name (in another case); it is skipped.
  inDataset_->AddKalvex(ComPtr<KalvexDouble>::Attach(new KalvexDouble(L"NET", {L"Streets", L"Stops"}, dataset.Get()))
                            .As<IDataset>()
                            .Get());
  // Only Stops is claimed by a foreign name. Streets is listed by NET alone, which matches the
  // definition's Net, so the edge source passes and the junction source does not.
  inDataset_->AddKalvex(
      ComPtr<KalvexDouble>::Attach(new KalvexDouble(L"Other", {L"Stops"}, dataset.Get())).As<IDataset>().Get());
  EXPECT_EQ(0, Validate(Edge().Get(), InDataset()).code);
  EXPECT_EQ(KX_E_SOURCE_CLASS_IN_OTHER_KALVEX, Validate(Junction().Get(), InDataset()).code);
}

TEST_F(SourceValidationWithContainerDoubles, ClassAlreadyUsedByAnotherKalvexOfTheWorkspace) {
  inWorkspace_->AddKalvex(ComPtr<KalvexDouble>::Attach(new KalvexDouble(L"net", {L"Roads"})).As<IDataset>().Get());
  EXPECT_EQ(0, Validate(Edge(L"Roads").Get(), InWorkspace()).code);
  // The first entry, net, was skipped as the definition's own. Second is foreign, and its ROADS
  // matches Roads, so class names are compared without regard to case too.
  inWorkspace_->AddKalvex(ComPtr<KalvexDouble>::Attach(new KalvexDouble(L"Second", {L"ROADS"})).As<IDataset>().Get());
  EXPECT_EQ(KX_E_SOURCE_CLASS_IN_OTHER_KALVEX, Validate(Edge(L"Roads").Get(), InWorkspace()).code);
}

TEST_F(SourceValidationWithContainerDoubles, NonSimpleClassIsReportedOnlyInAFeatureDataset) {
  // Wrapping works after SetUp because the container looks classes up through the same dataset_
  // object.
  dataset_->Wrap(L"Stops", 11);
  EXPECT_EQ(KX_E_SOURCE_CLASS_NOT_SIMPLE, Validate(Junction().Get(), InDataset()).code);
}

TEST_F(SourceValidationWithContainerDoubles, JunctionSourceRules) {
  // Streets holds lines and a junction source needs points, the reverse of the edge case that
  // names Stops.
  EXPECT_EQ(KX_E_SOURCE_GEOMETRY_TYPE, Validate(Junction(L"Streets").Get(), InDataset()).code);
  ComPtr<IJunctionFeatureSource> junction = Junction();
  junction->ClearClassConnectivityGroups();
  // An empty class group list is a finding, not a failed check.
  const Finding f = Validate(junction.Get(), InDataset());
  EXPECT_EQ(S_OK, f.result);
  EXPECT_EQ(KX_E_CONNECTIVITY_GROUP_INVALID, f.code);
}

TEST_F(SourceValidationWithContainerDoubles, JunctionSubtypesNeedAListAndAPolicy) {
  dataset_->Wrap(L"Stops", kGisFeatureTypeSimple, {5});
  ComPtr<IJunctionFeatureSource> junction = Junction();
  junction->put_UsesSubtypes(VARIANT_TRUE);
  // Subtype 5 has a policy but no group list, so the list is the only thing missing and "5" is the
  // text.
  junction->put_SubtypeConnectivityPolicy(5, ulvoNJCPHonor);
  Finding f = Validate(junction.Get(), InDataset());
  EXPECT_EQ(KX_E_SUBTYPE_WITHOUT_GROUP, f.code);
  EXPECT_EQ(L"5", f.text);
  // An emptied list still counts as a list.
  junction->AddSubtypeConnectivityGroup(5, 2);
  junction->ClearSubtypeConnectivityGroups(5);
  EXPECT_EQ(0, Validate(junction.Get(), InDataset()).code);

  // A new source is needed because the first already holds a policy for subtype 5. This one gets
  // only the list, which leaves the policy as the gap.
  ComPtr<IJunctionFeatureSource> noPolicy = Junction();
  noPolicy->put_UsesSubtypes(VARIANT_TRUE);
  noPolicy->AddSubtypeConnectivityGroup(5, 2);
  f = Validate(noPolicy.Get(), InDataset());
  EXPECT_EQ(KX_E_SUBTYPE_WITHOUT_POLICY, f.code);
  EXPECT_EQ(L"5", f.text);
}

TEST_F(SourceValidationWithContainerDoubles, SystemJunctionSourceChecksOnlyTheBase) {
  ComPtr<INetworkSource> junctions = Make<INetworkSource>(CLSID_SystemJunctionSource);
  // An edge source with a name that opens nothing gets KX_E_SOURCE_CLASS_NOT_OPENED; this source
  // passes, so its name is never used to open a class.
  junctions->put_Name(BString(L"NoClassAnywhere"));
  EXPECT_EQ(0, Validate(junctions.Get(), InDataset()).code);
}

TEST_F(SourceValidationWithContainerDoubles, ArgumentsAreChecked) {
  LONG code = 0;
  // The temporary from Edge() ends with this statement; the queried interface holds its own
  // reference and keeps the source alive for both calls.
  ComPtr<ISchemaItemValidation> edge = QueryAs<ISchemaItemValidation>(Edge().Get());
  // A null definition fails the call itself, unlike a null container. The next call passes a
  // definition but no place for the code, which is E_POINTER.
  EXPECT_EQ(E_INVALIDARG, edge->Validate(InDataset(), nullptr, nullptr, &code));
  EXPECT_EQ(E_POINTER, edge->Validate(InDataset(), definition_.Get(), nullptr, nullptr));
}

}  // namespace
}  // namespace kalvex::sourcetest
