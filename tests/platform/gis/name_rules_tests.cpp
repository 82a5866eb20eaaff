// The names each workspace kind takes for a new class: the rules its factory answers with, and
// that a name they pass is made, written, found again and read back under that very name, while
// a name they refuse is refused with words and leaves the workspace as it was.
#include <set>

#include "platform/com/error_info.h"
#include "platform/gis/geometry.h"
#include "tests/platform/gis/gis_fixture.h"
#include "tests/support/error_record_text.h"
#include "tests/support/server_database.h"

namespace kxgis::test {
namespace {

enum class Kind { kGeoPackage, kShapefiles, kServer };

// This name and the next stand on either side of the server's limit: 63 bytes pass, 64 are
// refused.
const std::wstring k63Bytes(63, L'a');
const std::wstring k64Bytes(64, L'a');
// Shows that the limit counts bytes and not letters: 32 letters are far fewer than 63, yet at two
// bytes each they come to 64 and the server refuses them.
const std::wstring k64BytesOf32(32, L'\u00C4');  // 32 letters, 64 bytes in UTF-8

// What each kind makes of a name: null where it takes it, else words of the rule it breaks.
struct NameCase {
  // Used as given, blanks and control characters included.
  std::wstring name;
  // Words looked for as a part of the error text, so they must match its wording but need not be
  // the whole sentence.
  const wchar_t* geoPackage;
  const wchar_t* shapefiles;
  const wchar_t* server;
};

// The names that pass for a kind are all created side by side in one workspace, so they must stay
// distinct from each other. Several rows are near misses that hold a rule to its bounds: N_Roads
// passes where N_1_Desc does not.
const NameCase kCases[] = {
    {L"Streets", nullptr, nullptr, nullptr},
    {L"a.b", L"a dot", L"a dot", L"a dot"},
    {L"x.shp", L"a dot", L"a dot", L"a dot"},
    {L" lead", L"begins with a blank", L"begins with a blank", L"begins with a blank"},
    {L"trail ", L"ends with a blank", L"ends with a blank", L"ends with a blank"},
    {L"KX_Kalvexs", L"system's own tables", nullptr, L"system's own tables"},
    {L"kx_objectclasses", L"system's own tables", nullptr, L"system's own tables"},
    {L"N_1_Desc", L"logical networks", nullptr, L"logical networks"},
    {L"N_Roads", nullptr, nullptr, nullptr},
    {k63Bytes, nullptr, nullptr, nullptr},
    {k64Bytes, nullptr, nullptr, L"longer than 63 bytes"},
    {k64BytesOf32, nullptr, nullptr, L"longer than 63 bytes"},
    {L"\u00C4\u00D6\u00DC", nullptr, nullptr, nullptr},
    {L"gpkg_x", L"GeoPackage's own", nullptr, nullptr},
    {L"rtree_x", L"spatial indexes", nullptr, nullptr},
    {L"pg_x", nullptr, nullptr, L"server's own"},
    {L"geometry_columns", nullptr, nullptr, L"spatial extension"},
    {L"q\"x", L"a quote", L"a quote", L"a quote"},
    {L"it's", L"a quote", L"a quote", L"a quote"},
    {L"a*b", nullptr, L"file names cannot hold", nullptr},
    {L"tab\there", L"control character", L"control character", L"control character"},
};

// Picks the column for the kind. Callers test the result for null first, as null means the name
// must be accepted.
const wchar_t* Expected(const NameCase& c, Kind kind) {
  return kind == Kind::kGeoPackage ? c.geoPackage : kind == Kind::kShapefiles ? c.shapefiles : c.server;
}
const wchar_t* KindWords(Kind kind) {
  return kind == Kind::kGeoPackage ? L"a GeoPackage" : kind == Kind::kShapefiles ? L"a shapefile folder"
                                                                                  : L"a server database";
}
// The brackets make a leading or trailing blank visible in a failure message.
std::string Shown(const std::wstring& name) { return "[" + WideToUtf8(name) + "]"; }

using kxtest::TakeErrorText;

// A refusal: the name rules' code, and a record that names the name, the rule and the kind.
void ExpectRefusal(HRESULT hr, const NameCase& c, Kind kind) {
  // Only call this for a case whose Expected is not null, since those words are searched for
  // below. The operation under test runs as the caller's argument, so its error record is the one
  // read here.
  EXPECT_EQ(hr, GIS_E_BAD_NAME) << Shown(c.name);
  const std::wstring text = TakeErrorText();
  // A tab is character 9, and the message must spell it out as \x09 instead of holding a raw
  // control character. Other names are expected unchanged.
  const std::wstring shownName = c.name == L"tab\there" ? L"tab\\x09here" : c.name;
  // The name must stand between double quotes, with a quote inside it left as it is: q"x is looked
  // for as "q"x".
  EXPECT_NE(text.find(L"\"" + shownName + L"\""), std::wstring::npos) << Shown(c.name) << " " << WideToUtf8(text);
  EXPECT_NE(text.find(Expected(c, kind)), std::wstring::npos) << Shown(c.name) << " " << WideToUtf8(text);
  EXPECT_NE(text.find(KindWords(kind)), std::wstring::npos) << Shown(c.name) << " " << WideToUtf8(text);
}

HRESULT NewFactory(Kind kind, IWorkspaceFactory** out) {
  return kind == Kind::kGeoPackage   ? NewGpkgWorkspaceFactory(out)
         : kind == Kind::kShapefiles ? NewShapefileWorkspaceFactory(out)
                                     : NewServerWorkspaceFactory(out);
}

// Asks the factories alone and opens no workspace, so the server's rules are checked here without
// a connection to a server.
TEST(NameRules, EachFactoryAnswersForItsKindAndSaysWhichRuleANameBreaks) {
  for (Kind kind : {Kind::kGeoPackage, Kind::kShapefiles, Kind::kServer}) {
    ComPtr<IWorkspaceFactory> factory;
    ASSERT_EQ(NewFactory(kind, &factory), S_OK);
    auto rules = factory.As<IWorkspaceNameRules>();
    ASSERT_TRUE(rules);
    for (const NameCase& c : kCases) {
      // Clears the thread's error record, so that words left by an earlier name cannot pass for
      // this one's.
      SetErrorInfo(0, nullptr);
      const HRESULT hr = rules->CheckDatasetName(Text(c.name));
      if (Expected(c, kind)) ExpectRefusal(hr, c, kind);
      else
        EXPECT_EQ(hr, S_OK) << WideToUtf8(KindWords(kind)) << " " << Shown(c.name) << " " << WideToUtf8(TakeErrorText());
    }
    EXPECT_EQ(rules->CheckDatasetName(Text(L"")), GIS_E_BAD_NAME);
    EXPECT_NE(TakeErrorText().find(L"it is empty"), std::wstring::npos);
  }
}

// One workspace of a kind, with a place for classes: a feature dataset in a database, the folder
// itself beside shapefiles.
class NameRulesWorkspace : public ::testing::TestWithParam<Kind> {
 protected:
  // The reference and the factory have to exist before Open, which uses both when it creates the
  // workspace and its feature dataset.
  void SetUp() override {
    if (GetParam() == Kind::kServer) KX_REQUIRE_TEST_SERVER();
    ASSERT_EQ(NewSpatialReference(4326, L"GCS_WGS_1984", kGisSrGeographic, &reference_), S_OK);
    ASSERT_EQ(NewFactory(GetParam(), &factory_), S_OK);
    Open(true);
  }

  // Makes the workspace when create is true and otherwise opens the one made before. The old
  // pointers are dropped first, so the fixture itself holds nothing of the previous session when
  // the next one starts.
  void Open(bool create) {
    features_ = nullptr;
    dataset_ = nullptr;
    workspace_ = nullptr;
    if (GetParam() == Kind::kServer) {
      // The database is made by the test's own helper and not through the factory; reopening does
      // go through the factory, with the helper's connection text.
      ASSERT_EQ(create ? server_.Create(&workspace_) : factory_->OpenFromFile(Text(server_.Connection()), &workspace_),
                S_OK);
    } else if (create) {
      ASSERT_EQ(factory_->Create(Text(folder_.wpath()), Text(L"names"), &workspace_), S_OK);
    } else {
      // Create was given the folder and the name "names"; what it made is a file names.gpkg for a
      // GeoPackage and a subfolder names for shapefiles.
      const std::wstring path = folder_.wpath() + (GetParam() == Kind::kGeoPackage ? L"/names.gpkg" : L"/names");
      ASSERT_EQ(factory_->OpenFromFile(Text(path), &workspace_), S_OK);
    }
    features_ = workspace_.As<IFeatureWorkspace>();
    ASSERT_TRUE(features_);
    // Leaves dataset_ null for shapefiles, and CreateLines and DatasetNames take that as the sign
    // to work on the workspace itself.
    if (GetParam() == Kind::kShapefiles) return;
    if (create) ASSERT_EQ(features_->CreateFeatureDataset(Text(L"Transport"), reference_.Get(), &dataset_), S_OK);
    else ASSERT_EQ(features_->OpenFeatureDataset(Text(L"Transport"), &dataset_), S_OK);
  }

  // Creates a polyline class with an integer field SPEED, inside the feature dataset where there
  // is one and otherwise directly in the workspace. The result code goes back unchecked, because
  // callers expect refusals as well as successes.
  HRESULT CreateLines(const std::wstring& name, IFeatureClass** out) {
    auto fields = MakeFields(kGisGeometryPolyline, reference_.Get(), {{L"SPEED", kGisFieldInteger}});
    return dataset_ ? dataset_->CreateFeatureClass(Text(name), fields.Get(), nullptr, nullptr, kGisFeatureTypeSimple,
                                                   Text(L"SHAPE"), Text(L""), out)
                    : features_->CreateFeatureClass(Text(name), fields.Get(), nullptr, nullptr, kGisFeatureTypeSimple,
                                                    Text(L"SHAPE"), Text(L""), out);
  }

  // Collects names into a set, so the order of listing does not matter when two snapshots are
  // compared.
  std::set<std::wstring> DatasetNames() {
    std::set<std::wstring> names;
    ComPtr<IEnumDataset> all;
    EXPECT_EQ(dataset_ ? dataset_->get_Classes(&all) : workspace_->get_Datasets(kGisDatasetAny, &all),
              S_OK);
    ComPtr<IDataset> each;
    while (all && all->Next(&each) == S_OK && each) {
      Text name;
      each->get_Name(name.Out());
      names.insert(name.str());
    }
    return names;
  }
  // Lists paths only, not contents. One shapefile class is several files, so this catches a single
  // stray one that the class listing might not show. The server kind never puts its workspace in
  // this folder, so there DatasetNames carries the check.
  std::set<std::string> Files() {
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.path()))
      files.insert(entry.path().string());
    return files;
  }

  // Members are destroyed in reverse order, so the folder and the database, declared first,
  // outlive the COM pointers below that may still use them.
  ScratchFolder folder_;
  kxtest::ServerDatabase server_;
  ComPtr<IWorkspaceFactory> factory_;
  ComPtr<ISpatialReference> reference_;
  ComPtr<IWorkspace> workspace_;
  ComPtr<IFeatureWorkspace> features_;
  ComPtr<IFeatureDataset> dataset_;
};

// Creates every case in one workspace. Refused names are compared with snapshots taken just before
// the attempt; accepted ones get one row each and are remembered for the second half.
TEST_P(NameRulesWorkspace, ANameTheRulesPassWorksEndToEndAndOneTheyRefuseLeavesNothing) {
  std::vector<std::wstring> made;
  for (const NameCase& c : kCases) {
    // Taken anew for each name, because the classes accepted so far stay in the workspace and
    // change the listing.
    const std::set<std::wstring> before = DatasetNames();
    const std::set<std::string> files = Files();
    SetErrorInfo(0, nullptr);
    ComPtr<IFeatureClass> lines;
    const HRESULT hr = CreateLines(c.name, &lines);
    if (Expected(c, GetParam())) {
      ExpectRefusal(hr, c, GetParam());
      EXPECT_FALSE(lines) << Shown(c.name);
      EXPECT_EQ(DatasetNames(), before) << Shown(c.name);
      EXPECT_EQ(Files(), files) << Shown(c.name);
      continue;
    }
    ASSERT_EQ(hr, S_OK) << Shown(c.name) << " " << WideToUtf8(TakeErrorText());
    ComPtr<IFeature> feature;
    ASSERT_EQ(lines->CreateFeature(&feature), S_OK) << Shown(c.name);
    // Index 2 has to be SPEED: the search for SPEED = 30 after the reopen depends on it.
    ASSERT_EQ(feature->put_Value(2, Long(30)), S_OK);
    ASSERT_EQ(feature.As<IFeatureShape>()->putref_Shape(Line({{{0, 0}, {1, 1}}}).Get()), S_OK);
    ASSERT_EQ(feature->Store(), S_OK) << Shown(c.name);
    made.push_back(c.name);
  }

  // Read back after a reopen: each under its name, with its row, and listed as made.
  Open(false);
  const std::set<std::wstring> listed = DatasetNames();
  for (const std::wstring& name : made) {
    // The set compares exactly, so a name that came back in another case or cut short counts 0.
    EXPECT_EQ(listed.count(name), 1u) << Shown(name);
    ComPtr<IFeatureClass> lines;
    ASSERT_EQ(features_->OpenFeatureClass(Text(name), &lines), S_OK) << Shown(name);
    Text stored;
    lines.As<IDataset>()->get_Name(stored.Out());
    EXPECT_EQ(stored.str(), name);
    LONG count = 0;
    ComPtr<IQueryFilter> filter;
    // Filtering on the value shows that the attribute was kept too: the count is 1 only if the row
    // came back with its 30.
    ASSERT_EQ(NewQueryFilter(L"SPEED = 30", &filter), S_OK);
    EXPECT_EQ(lines->FeatureCount(filter.Get(), &count), S_OK) << Shown(name);
    EXPECT_EQ(count, 1) << Shown(name);
  }
}

// A new feature dataset and a new name for a class meet the same rules as a new class.
TEST_P(NameRulesWorkspace, FeatureDatasetsAndRenamesMeetTheSameRules) {
  ComPtr<IFeatureClass> streets;
  ASSERT_EQ(CreateLines(L"Streets", &streets), S_OK);
  for (const NameCase& c : kCases) {
    // Names the rules accept are passed over, so Streets should keep its name through the whole
    // loop.
    if (!Expected(c, GetParam())) continue;
    SetErrorInfo(0, nullptr);
    ExpectRefusal(streets.As<IDataset>()->Rename(Text(c.name)), c, GetParam());
    // Shapefile folders have no feature datasets here, so only the rename applies to them.
    if (GetParam() == Kind::kShapefiles) continue;
    ComPtr<IFeatureDataset> other;
    ExpectRefusal(features_->CreateFeatureDataset(Text(c.name), reference_.Get(), &other), c, GetParam());
    EXPECT_FALSE(other) << Shown(c.name);
  }
  Text name;
  streets.As<IDataset>()->get_Name(name.Out());
  // After all the refused renames, both the open object and the listing must still say Streets;
  // the listing also shows that no attempt left a second class behind.
  EXPECT_EQ(name.str(), L"Streets");
  EXPECT_EQ(DatasetNames(), std::set<std::wstring>{L"Streets"});
}

// Gives each instance a readable suffix in place of its index. The names must be unique and hold
// only letters and digits for the test framework to accept them.
std::string KindName(const ::testing::TestParamInfo<Kind>& info) {
  return info.param == Kind::kGeoPackage ? "GeoPackage" : info.param == Kind::kShapefiles ? "Shapefiles" : "Server";
}
INSTANTIATE_TEST_SUITE_P(Kinds, NameRulesWorkspace,
                         ::testing::Values(Kind::kGeoPackage, Kind::kShapefiles, Kind::kServer), KindName);

}  // namespace
}  // namespace kxgis::test
