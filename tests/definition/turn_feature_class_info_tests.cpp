// The turn feature class layout: the field-name rules, the class test, the required fields of a new
// turn class and its growth, reading a turn row, and what standard tools read of such a class.
#include <string>
#include <vector>

#include "definition/turn_feature_class_info.h"
#include "framework/module_texts.h"
#include "platform/com/class_map.h"
#include "platform/com/ref_counted.h"
#include "platform/core/text.h"
#include "platform/core/variant_holder.h"
#include "tests/dataset/kalvex_face_stubs.h"
#include "tests/platform/gis/gis_fixture.h"

namespace kalvex {
namespace {

using kxgis::test::FieldSpec;
using kxgis::test::Long;
using kxgis::test::Real;
using kxgis::test::ScratchFolder;
using kxgis::test::Text;

ComPtr<ITurnFeatureClassInfo> NewInfo() {
  ComPtr<ITurnFeatureClassInfo> info;
  // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
  // returns one. The same holds for the other helpers here that build and return objects.
  EXPECT_EQ(CreateByClsid(CLSID_TurnFeatureClassInfo, &info), S_OK);
  return info;
}

// The seven fields that make a class a turn class.
const std::vector<FieldSpec> kMinimumTurnFields = {
    {L"Edge1End", kGisFieldString, 1}, {L"Edge1FCID", kGisFieldInteger}, {L"Edge1FID", kGisFieldInteger},
    {L"Edge1Pos", kGisFieldDouble},    {L"Edge2FCID", kGisFieldInteger}, {L"Edge2FID", kGisFieldInteger},
    {L"Edge2Pos", kGisFieldDouble},
};

std::vector<FieldSpec> WithEdgeSet(std::vector<FieldSpec> fields, int n, bool withPos = true) {
  static std::vector<std::wstring> names;  // keeps the texts the specs point at
  // The specs hold bare pointers into these strings, so the vector must not reallocate: moving a
  // short string can move its characters. The list grows with every call in the process; the class
  // test below adds 14 names per run, well under 300.
  names.reserve(300);
  const std::wstring edge = L"Edge" + std::to_wstring(n);
  names.push_back(edge + L"FCID");
  fields.push_back({names.back().c_str(), kGisFieldInteger});
  names.push_back(edge + L"FID");
  fields.push_back({names.back().c_str(), kGisFieldInteger});
  // Leaving out Pos gives an incomplete set, which the edge field count must not include.
  if (withPos) {
    names.push_back(edge + L"Pos");
    fields.push_back({names.back().c_str(), kGisFieldDouble});
  }
  return fields;
}

ComPtr<IFields> FieldsOf(LONG geometryType, const std::vector<FieldSpec>& specs) {
  ComPtr<IFieldsEdit> fields;
  EXPECT_EQ(kxgis::NewFields(&fields), S_OK);
  // The base fields for the geometry type come first, the id at index 0 and the shape at 1, so the
  // first spec ends up at index 2. Tests that name field indexes rely on this.
  ComPtr<IFields> base = kxgis::test::MakeFields(geometryType, nullptr, {});
  LONG count = 0;
  base->get_FieldCount(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IField> field;
    base->get_Field(i, &field);
    fields->AddField(field.Get());
  }
  for (const FieldSpec& s : specs) {
    ComPtr<IFieldEdit> field;
    kxgis::NewField(s.name, s.type, &field);
    field->put_Length(s.length);
    fields->AddField(field.Get());
  }
  return fields.As<IFields>();
}

// A GeoPackage or a shapefile folder to make classes in.
class Workspace {
 public:
  explicit Workspace(bool shapefiles) : shapefiles_(shapefiles) {
    ComPtr<IWorkspaceFactory> factory;
    EXPECT_EQ(shapefiles ? kxgis::NewShapefileWorkspaceFactory(&factory) : kxgis::NewGpkgWorkspaceFactory(&factory),
              S_OK);
    // The name "turns" decides where the data lies: a file turns.gpkg or a folder turns of
    // shapefiles. Ogrinfo builds its paths on the same name.
    EXPECT_EQ(factory->Create(Text(folder_.wpath()), Text(L"turns"), &workspace_), S_OK);
    features_ = workspace_.As<IFeatureWorkspace>();
  }
  ComPtr<IFeatureClass> Create(const wchar_t* name, IFields* fields) {
    ComPtr<IFeatureClass> made;
    // A failure is recorded but does not end the test, so callers check the returned pointer
    // before using it.
    EXPECT_EQ(features_->CreateFeatureClass(Text(name), fields, nullptr, nullptr, kGisFeatureTypeSimple,
                                            Text(L"SHAPE"), Text(L""), &made),
              S_OK);
    return made;
  }
  ComPtr<IFeatureClass> Reopen(const wchar_t* name) {
    ComPtr<IFeatureClass> opened;
    EXPECT_EQ(features_->OpenFeatureClass(Text(name), &opened), S_OK);
    return opened;
  }
  // What ogrinfo reports of a class's layer.
  std::string Ogrinfo(const char* layer) const {
    // Each shapefile class is a file of its own, so layer "turns" is read from turns/turns.shp,
    // while a GeoPackage is one file from which the layer is picked by name.
    const std::string path = shapefiles_ ? (folder_.path() / "turns" / (std::string(layer) + ".shp")).string()
                                         : (folder_.path() / "turns.gpkg").string();
    // Error output is joined to the report, so when ogrinfo fails its message appears in the
    // failed expectation.
    return kxgis::test::CommandOutput("ogrinfo -so '" + path + "' " + layer + " 2>&1");
  }
  bool shapefiles() const { return shapefiles_; }

 private:
  bool shapefiles_;
  // Declared before the workspace pointers, so it is destroyed after them and the folder object
  // outlives the workspace opened in it.
  ScratchFolder folder_;
  ComPtr<IWorkspace> workspace_;
  ComPtr<IFeatureWorkspace> features_;
};

// ---------------------------------------------------------------------------------------------
// Field names

struct FieldCase {
  const wchar_t* name;
  LONG type;
  bool turnField;
};

TEST(TurnFieldRules, FieldsAreTurnFieldsByNameAndType) {
  // The refused names show the rules: the number may not be missing, zero, negative or written
  // with a leading zero, and nothing may stand between or after the parts. End exists for edge 1
  // alone, and a right name with a wrong type is refused too.
  const FieldCase cases[] = {
      {L"Edge3FCID", kGisFieldInteger, true},  {L"edge3fcid", kGisFieldInteger, true},
      {L"Edge20FID", kGisFieldInteger, true},  {L"Edge2Pos", kGisFieldDouble, true},
      {L"Edge1End", kGisFieldString, true},    {L"EDGE1END", kGisFieldString, true},
      {L"Edge03FCID", kGisFieldInteger, false}, {L"EdgeFCID", kGisFieldInteger, false},
      {L"Edge0Pos", kGisFieldDouble, false},   {L"Edge-1FID", kGisFieldInteger, false},
      {L"Edge1End", kGisFieldInteger, false},  {L"Edge2Pos", kGisFieldInteger, false},
      {L"Edge1FCID", kGisFieldDouble, false},  {L"Edge2End", kGisFieldString, false},
      {L"Edge1FIDx", kGisFieldInteger, false}, {L"OBJECTID", kGisFieldOID, false},
      {L"Edge1xFID", kGisFieldInteger, false},
  };
  for (const FieldCase& c : cases) {
    ComPtr<IFieldEdit> field;
    ASSERT_EQ(kxgis::NewField(c.name, c.type, &field), S_OK);
    // Starts at the opposite of the expected answer, so a call that leaves the output alone fails
    // in either case.
    bool turnField = !c.turnField;
    EXPECT_EQ(TurnFeatureClassInfo::IsTurnField(field.Get(), &turnField), S_OK);
    EXPECT_EQ(turnField, c.turnField) << std::string(c.name, c.name + wcslen(c.name)) << " type " << c.type;
  }
  bool out = true;
  EXPECT_EQ(TurnFeatureClassInfo::IsTurnField(nullptr, &out), E_INVALIDARG);
}

TEST(TurnFieldRules, EdgeNumbersAreParsedBetweenPrefixAndSuffix) {
  EXPECT_EQ(TurnFeatureClassInfo::ParseEdgeFieldNumber(L"Edge12Pos", L"Edge", L"Pos"), 12);
  // Zero means that the name is no edge field, which works because edge numbers start at 1.
  EXPECT_EQ(TurnFeatureClassInfo::ParseEdgeFieldNumber(L"EdgePos", L"Edge", L"Pos"), 0);
  // "012" is refused and not read as 12, so each edge number has exactly one accepted spelling.
  EXPECT_EQ(TurnFeatureClassInfo::ParseEdgeFieldNumber(L"Edge012Pos", L"Edge", L"Pos"), 0);
  EXPECT_EQ(TurnFeatureClassInfo::ParseEdgeFieldNumber(L"EdgeXPos", L"Edge", L"Pos"), 0);
  // A name shorter than the prefix must give 0 and not be read past its end.
  EXPECT_EQ(TurnFeatureClassInfo::ParseEdgeFieldNumber(L"Ed", L"Edge", L"Pos"), 0);
}

// ---------------------------------------------------------------------------------------------
// The class test and the edge field count

struct ClassCase {
  const char* what;
  LONG geometryType;
  std::vector<FieldSpec> fields;
  bool turnClass;
  LONG edgeFieldCount;  // when a turn class
};

TEST(TurnClassTest, ClassesAreTurnClassesByTheirFields) {
  std::vector<FieldSpec> longPos = kMinimumTurnFields;
  // Index 6 of the minimum fields is Edge2Pos, which has to be a double.
  longPos[6].type = kGisFieldInteger;
  // Skips the first entry, Edge1End, and keeps the six fields of edges 1 and 2.
  std::vector<FieldSpec> noEnd(kMinimumTurnFields.begin() + 1, kMinimumTurnFields.end());
  std::vector<FieldSpec> upTo5 = kMinimumTurnFields;
  for (int n = 3; n <= 5; ++n) upTo5 = WithEdgeSet(upTo5, n);
  // The count is that of complete sets in unbroken order from 1. A third set without Pos leaves it
  // at 2, and so does a set 4 with no set 3 before it; sets 1 to 5 give 5.
  const ClassCase cases[] = {
      {"the seven fields", kGisGeometryPolyline, kMinimumTurnFields, true, 2},
      {"a third set without Pos", kGisGeometryPolyline, WithEdgeSet(kMinimumTurnFields, 3, false), true, 2},
      {"sets 1, 2 and 4", kGisGeometryPolyline, WithEdgeSet(kMinimumTurnFields, 4), true, 2},
      {"sets 1 to 5", kGisGeometryPolyline, upTo5, true, 5},
      {"Edge2Pos a long integer", kGisGeometryPolyline, longPos, false, 0},
      {"no Edge1End", kGisGeometryPolyline, noEnd, false, 0},
      {"a point class", kGisGeometryPoint, kMinimumTurnFields, false, 0},
  };
  Workspace workspace(false);
  auto info = NewInfo();
  int i = 0;
  for (const ClassCase& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one workspace, so the counter gives each class a name of its own: c0, c1 and
    // so on.
    auto featureClass = workspace.Create((L"c" + std::to_wstring(i++)).c_str(), FieldsOf(c.geometryType, c.fields).Get());
    ASSERT_TRUE(featureClass);
    VARIANT_BOOL turnClass = VARIANT_FALSE;
    EXPECT_EQ(info->IsTurnFeatureClass(featureClass.Get(), &turnClass), S_OK);
    EXPECT_EQ(turnClass != VARIANT_FALSE, c.turnClass);
    // Starts at -1 so that the 0 expected for a class that is no turn class must have been written
    // by the failing call.
    LONG count = -1;
    if (c.turnClass) {
      EXPECT_EQ(info->GetEdgeFieldCount(featureClass.Get(), &count), S_OK);
      EXPECT_EQ(count, c.edgeFieldCount);
      EXPECT_EQ(info->Bind(featureClass.Get()), S_OK);
    } else {
      EXPECT_EQ(info->GetEdgeFieldCount(featureClass.Get(), &count), E_INVALIDARG);
      EXPECT_EQ(count, 0);
      EXPECT_EQ(info->Bind(featureClass.Get()), E_INVALIDARG);
    }
  }
  VARIANT_BOOL turnClass;
  EXPECT_EQ(info->IsTurnFeatureClass(nullptr, &turnClass), E_INVALIDARG);
}

TEST(TurnClassTest, ALayoutFaultNamesTheFirstFieldThatDoesNotFit) {
  std::vector<FieldSpec> numericEnd = kMinimumTurnFields;
  numericEnd[0] = {L"Edge1End", kGisFieldInteger};
  std::vector<FieldSpec> longPos = kMinimumTurnFields;
  longPos[6].type = kGisFieldInteger;
  std::vector<FieldSpec> noFid = kMinimumTurnFields;
  // Index 5 is Edge2FID. Removing it tests a missing field, where the two cases above test a field
  // of the wrong type.
  noFid.erase(noFid.begin() + 5);
  const struct {
    const char* what;
    std::vector<FieldSpec> fields;
    std::wstring fault;
  } cases[] = {
      {"the seven fields", kMinimumTurnFields, L""},
      {"Edge1End a number", numericEnd, L"its field Edge1End is a long integer field, not a text field holding Y or N"},
      {"Edge2Pos a long integer", longPos, L"its field Edge2Pos is a long integer field, not a double field"},
      {"no Edge2FID", noFid, L"it has no field Edge2FID (a long integer field)"},
  };
  Workspace workspace(false);
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto featureClass =
        workspace.Create((L"f" + std::to_wstring(i++)).c_str(), FieldsOf(kGisGeometryPolyline, c.fields).Get());
    ASSERT_TRUE(featureClass);
    // The preset text makes sure that the empty answer for a fitting layout is really written.
    std::wstring fault = L"unset";
    // Finding a fault is not a failure of the call: the result is S_OK and the text alone tells
    // whether the layout fits.
    EXPECT_EQ(TurnFeatureClassInfo::DescribeLayoutFault(featureClass.Get(), &fault), S_OK);
    EXPECT_EQ(fault, c.fault);
  }
}

TEST(TurnClassTest, NonTurnFieldsAreEnumeratedUntilReset) {
  Workspace workspace(false);
  std::vector<FieldSpec> fields = kMinimumTurnFields;
  // The specs start at field index 2, so inserting at position 2 puts NAME at field 4. The text
  // field Edge3Pos appended below comes to index 10, after the eight fields at 2 to 9.
  fields.insert(fields.begin() + 2, {L"NAME", kGisFieldString, 20});
  fields.push_back({L"Edge3Pos", kGisFieldString, 8});
  auto featureClass = workspace.Create(L"turns", FieldsOf(kGisGeometryPolyline, fields).Get());
  ComPtr<IEnumLong> indices;
  ASSERT_EQ(NewInfo()->GetNonTurnFields(featureClass.Get(), &indices), S_OK);
  std::vector<LONG> seen;
  LONG index = 0;
  while (indices->Next(&index) == S_OK) seen.push_back(index);
  // OBJECTID, SHAPE, NAME and a "Pos" field that is text.
  EXPECT_EQ(seen, (std::vector<LONG>{0, 1, 4, 10}));
  EXPECT_EQ(indices->Next(&index), S_FALSE);
  // The end is marked twice, by S_FALSE and by an index of -1, and asking again after the loop
  // gives the same answer.
  EXPECT_EQ(index, -1);
  EXPECT_EQ(indices->Reset(), S_OK);
  EXPECT_EQ(indices->Next(&index), S_OK);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(indices->Next(nullptr), E_POINTER);
}

// ---------------------------------------------------------------------------------------------
// Describing and growing turn classes

std::vector<std::wstring> FieldNames(IFields* fields) {
  std::vector<std::wstring> names;
  LONG count = 0;
  fields->get_FieldCount(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IField> field;
    fields->get_Field(i, &field);
    BString name;
    // A field that could not be fetched adds an empty name, so the list keeps its length and the
    // comparison shows the position.
    if (field) field->get_Name(&name);
    names.emplace_back(name.View());
  }
  return names;
}

std::vector<std::wstring> ExpectedRequiredNames(int edgeSets) {
  // Three leading fields and three per edge set, so 5 sets give 18 names and 2 sets give 9. The
  // order is part of the expectation, because turn rows are filled by index.
  std::vector<std::wstring> names = {L"OBJECTID", L"SHAPE", L"Edge1End"};
  for (int n = 1; n <= edgeSets; ++n)
    for (const wchar_t* suffix : {L"FCID", L"FID", L"Pos"}) names.push_back(L"Edge" + std::to_wstring(n) + suffix);
  return names;
}

TEST(TurnClassDescription, RequiredFieldsFollowTheDefaultEdgeFieldCount) {
  auto info = NewInfo();
  auto description = info.As<IObjectClassDescription>();
  ASSERT_TRUE(description);
  ComPtr<IFields> fields;
  ASSERT_EQ(description->get_RequiredFields(&fields), S_OK);
  EXPECT_EQ(FieldNames(fields.Get()), ExpectedRequiredNames(5));
  const LONG types[] = {kGisFieldOID, kGisFieldGeometry, kGisFieldString, kGisFieldInteger, kGisFieldInteger,
                        kGisFieldDouble};
  // 18 is 3 leading fields plus 3 for each of the 5 default sets, and has to follow if that
  // default changes.
  for (LONG i = 0; i < 18; ++i) {
    ComPtr<IField> field;
    fields->get_Field(i, &field);
    ASSERT_TRUE(field);
    LONG type = -1;
    VARIANT_BOOL nullable = VARIANT_FALSE, editable = VARIANT_FALSE, visible = VARIANT_FALSE, required = VARIANT_FALSE;
    field->get_Type(&type);
    field->get_IsNullable(&nullable);
    field->get_Editable(&editable);
    field->get_Visible(&visible);
    field->get_Required(&required);
    // The first three fields map to their own types and the rest repeat in threes. Field 3 gives 3
    // + 0, the integer FCID; field 5 gives 3 + 2, the double Pos; field 6 is back at 3.
    EXPECT_EQ(type, types[i < 3 ? i : 3 + i % 3]) << i;
    EXPECT_TRUE(nullable && editable && visible && required) << i;
  }
  ComPtr<IField> shape, end;
  fields->get_Field(1, &shape);
  // Index 2 is Edge1End, checked below for a length of 1 and the default "N".
  fields->get_Field(2, &end);
  ComPtr<IGeometryDef> geometry;
  shape->get_GeometryDef(&geometry);
  ASSERT_TRUE(geometry);
  LONG geometryType = 0, grids = 0;
  double grid = 0;
  geometry->get_GeometryType(&geometryType);
  geometry->get_GridCount(&grids);
  geometry->get_GridSize(0, &grid);
  EXPECT_EQ(geometryType, kGisGeometryPolyline);
  EXPECT_EQ(grids, 1);
  EXPECT_EQ(grid, 1000.0);
  LONG length = 0;
  end->get_Length(&length);
  EXPECT_EQ(length, 1);
  Variant defaultValue;
  end->get_DefaultValue(&defaultValue);
  ASSERT_EQ(defaultValue.Type(), VT_BSTR);
  EXPECT_EQ(BstrView(defaultValue.Get().bstrVal), L"N");

  // The values 1 and 21 are refused while 2 is accepted just below. No refusal may disturb the
  // object, which then describes the two sets it is given.
  for (LONG refused : {1, 21, -5}) EXPECT_EQ(info->put_DefaultEdgeFieldCount(refused), KX_E_EDGE_FIELD_COUNT_INVALID);
  ASSERT_EQ(info->put_DefaultEdgeFieldCount(2), S_OK);
  ASSERT_EQ(description->get_RequiredFields(&fields), S_OK);
  EXPECT_EQ(FieldNames(fields.Get()), ExpectedRequiredNames(2));
  EXPECT_EQ(description->get_RequiredFields(nullptr), E_POINTER);
}

TEST(TurnClassDescription, NameAndShapeFieldAreTheHostsToShow) {
  auto info = NewInfo();
  BString name, shapeField;
  EXPECT_EQ(info.As<IObjectClassDescription>()->get_Name(&name), S_OK);
  EXPECT_EQ(name.View(), L"Turn Features");
  LONG featureType = 0;
  auto feature = info.As<IFeatureClassDescription>();
  ASSERT_TRUE(feature);
  EXPECT_EQ(feature->get_FeatureType(&featureType), S_OK);
  EXPECT_EQ(featureType, 1);
  EXPECT_EQ(feature->get_ShapeFieldName(&shapeField), S_OK);
  EXPECT_EQ(shapeField.View(), L"SHAPE");
  auto identity = info.As<IComObjectBase>();
  ASSERT_TRUE(identity);
  CLSID clsid{};
  // The object reports the same class identifier that NewInfo created it by.
  EXPECT_EQ(identity->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_TurnFeatureClassInfo);
}

// A class made from the required fields, grown by two edge sets, as the stand-in and ogrinfo read it.
class TurnClassMade : public ::testing::TestWithParam<bool> {};

TEST_P(TurnClassMade, RequiredFieldsMakeATurnClassThatGrowsAndToolsRead) {
  Workspace workspace(GetParam());
  auto info = NewInfo();
  ComPtr<IFields> required;
  // The required fields go straight into the new class, so this shows that the description alone
  // is enough to make a valid turn class.
  ASSERT_EQ(info.As<IObjectClassDescription>()->get_RequiredFields(&required), S_OK);
  auto made = workspace.Create(L"turns", required.Get());
  ASSERT_TRUE(made);
  LONG count = 0;
  EXPECT_EQ(info->GetEdgeFieldCount(made.Get(), &count), S_OK);
  EXPECT_EQ(count, 5);
  // Setting the current count succeeds and changes nothing, 7 adds sets 6 and 7, and going back to
  // 6 is refused because a class can grow but not shrink. Both refusals must leave the class at 7,
  // as the reopened class shows.
  EXPECT_EQ(info->SetEdgeFieldCount(made.Get(), 5), S_OK);
  EXPECT_EQ(info->SetEdgeFieldCount(made.Get(), 7), S_OK);
  EXPECT_EQ(info->SetEdgeFieldCount(made.Get(), 6), KX_E_EDGE_FIELD_COUNT_BELOW_CURRENT);
  EXPECT_EQ(info->SetEdgeFieldCount(made.Get(), 21), KX_E_EDGE_FIELD_COUNT_INVALID);
  // Lets go of the class object before reopening, so that the checks below use what the workspace
  // opens by name.
  made = nullptr;
  auto reopened = workspace.Reopen(L"turns");
  ComPtr<IFields> fields;
  reopened->get_Fields(&fields);
  // Shapefiles name their id and shape fields themselves.
  const std::vector<std::wstring> names = FieldNames(fields.Get()), expected = ExpectedRequiredNames(7);
  // Leaves out the first two names on both sides and compares the 22 that follow: Edge1End and
  // seven sets of three.
  EXPECT_EQ(std::vector<std::wstring>(names.begin() + 2, names.end()),
            std::vector<std::wstring>(expected.begin() + 2, expected.end()));
  EXPECT_EQ(info->GetEdgeFieldCount(reopened.Get(), &count), S_OK);
  EXPECT_EQ(count, 7);
  // A new turn leaves its first edge at the from-junction unless told otherwise; shapefiles keep
  // no defaults.
  ComPtr<IFeature> turn;
  ASSERT_EQ(reopened->CreateFeature(&turn), S_OK);
  Variant end;
  // Index 2 is Edge1End, the field whose default the description sets to "N".
  turn->get_Value(2, &end);
  if (workspace.shapefiles()) {
    EXPECT_EQ(end.Type(), VT_NULL);
  } else {
    ASSERT_EQ(end.Type(), VT_BSTR);
    EXPECT_EQ(BstrView(end.Get().bstrVal), L"N");
  }

  // Placed after the checks that need no tool, so these have already run when the test is skipped
  // for want of ogrinfo.
  if (!kxgis::test::OnPath("ogrinfo")) GTEST_SKIP() << "ogrinfo is not installed";
  const std::string report = workspace.Ogrinfo("turns");
  EXPECT_NE(report.find("Line String"), std::string::npos) << report;
  EXPECT_NE(report.find(workspace.shapefiles() ? "Edge1End: String (1.0)" : "Edge1End: String (1.0) DEFAULT 'N'"),
            std::string::npos)
      << report;
  for (int n = 1; n <= 7; ++n) {
    const std::string edge = "Edge" + std::to_string(n);
    EXPECT_NE(report.find(edge + "FCID: Integer"), std::string::npos) << report;
    EXPECT_NE(report.find(edge + "FID: Integer"), std::string::npos) << report;
    EXPECT_NE(report.find(edge + "Pos: Real"), std::string::npos) << report;
  }
  // The refused growth to 21 must not have left a part of an eighth set behind.
  EXPECT_EQ(report.find("Edge8"), std::string::npos) << report;
  // The edge fields come in their sets' order, the new ones last.
  EXPECT_LT(report.find("Edge5Pos"), report.find("Edge6FCID"));
  EXPECT_LT(report.find("Edge6Pos"), report.find("Edge7FCID"));
}

// The generator turns the flag into the test's name, so that a failure tells which kind of
// workspace it came from.
INSTANTIATE_TEST_SUITE_P(InAGeoPackageAndBesideShapefiles, TurnClassMade, ::testing::Values(false, true),
                         [](const auto& param) { return param.param ? "Shapefiles" : "GeoPackage"; });

// ---------------------------------------------------------------------------------------------
// Reading turns

struct EdgeValues {
  // Holds numbers or nulls and no strings, so the values can be copied freely and need no
  // VariantClear.
  VARIANT fcid, fid, pos;
};
VARIANT Null() {
  VARIANT v;
  VariantInit(&v);
  // VT_NULL is a stored null, which differs from the VT_EMPTY that VariantInit leaves.
  v.vt = VT_NULL;
  return v;
}
EdgeValues Edge(LONG fcid, LONG fid, double pos) { return {Long(fcid), Long(fid), Real(pos)}; }
EdgeValues NoEdge() { return {Null(), Null(), Null()}; }

struct TurnCase {
  const char* what;
  bool shapefiles;
  std::vector<EdgeValues> edges;  // sets 1, 2, 3
  const wchar_t* edge1End;        // null: no value
  HRESULT result;
  LONG edgeCount;
  // Compared just for the cases whose result is a success.
  VARIANT_BOOL atToJunction;
};

TEST(ReadTurn, EdgeListsEndAtTheFirstSetThatDoesNotPass) {
  // The edge list ends at the first set whose class id is null, zero or of the wrong sign, so a
  // filled third set behind a null second one is not read. Database ids must be positive and
  // shapefile ids negative. An empty list is no error: a first id of -4 in a database gives S_OK
  // with 0 edges.
  const TurnCase cases[] = {
      {"two edges, lower-case y", false, {Edge(4, 10, 0.25), Edge(4, 11, 1.0), NoEdge()}, L"y", S_OK, 2, VARIANT_TRUE},
      {"three edges", false, {Edge(4, 10, 0.0), Edge(5, 11, 0.5), Edge(4, 12, 1.0)}, L"N", S_OK, 3, VARIANT_FALSE},
      {"second class id 0", false, {Edge(4, 10, 0.5), Edge(0, 0, 0.0), NoEdge()}, L"N", S_OK, 1, VARIANT_FALSE},
      {"second set null", false, {Edge(4, 10, 0.5), NoEdge(), Edge(4, 12, 1.0)}, L"Y", S_OK, 1, VARIANT_TRUE},
      {"negative id in a database", false, {Edge(-4, 10, 0.5), Edge(4, 11, 0.5), NoEdge()}, L"N", S_OK, 0,
       VARIANT_FALSE},
      {"shapefile class id positive", true, {Edge(4, 10, 0.5), Edge(4, 11, 0.5), NoEdge()}, L"N", S_OK, 0,
       VARIANT_FALSE},
      {"shapefile class ids negative", true, {Edge(-4, 10, 0.5), Edge(-7, 11, 0.5), Edge(0, 0, 0.0)}, L"Y", S_OK, 2,
       VARIANT_TRUE},
      {"the widest shapefile ids", true, {Edge(-999999999, 10, 0.5), Edge(-123456789, 11, 0.5), NoEdge()}, L"N", S_OK,
       2, VARIANT_FALSE},
      {"neither Y nor N", false, {Edge(4, 10, 0.5), Edge(4, 11, 0.5), NoEdge()}, L"X", KX_E_TURN_EDGE1END_INVALID,
       2, VARIANT_FALSE},
      {"Edge1End null", false, {Edge(4, 10, 0.5), Edge(4, 11, 0.5), NoEdge()}, nullptr, KX_E_TURN_EDGE1END_INVALID, 2,
       VARIANT_FALSE},
  };
  for (const TurnCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has a workspace of its own, since the kind differs and every class is called
    // "turns".
    Workspace workspace(c.shapefiles);
    auto info = NewInfo();
    // Three sets match the three entries in each case and give 3 + 3 * 3 = 12 fields.
    info->put_DefaultEdgeFieldCount(3);
    ComPtr<IFields> required;
    info.As<IObjectClassDescription>()->get_RequiredFields(&required);
    auto turns = workspace.Create(L"turns", required.Get());
    ASSERT_TRUE(turns);
    ComPtr<IFeature> row;
    ASSERT_EQ(turns->CreateFeature(&row), S_OK);
    for (int n = 0; n < 3; ++n) {
      // Sets begin at field 3 and are three fields wide, so the third set, n = 2, fills fields 9,
      // 10 and 11.
      ASSERT_EQ(row->put_Value(3 + 3 * n, c.edges[n].fcid), S_OK);
      ASSERT_EQ(row->put_Value(4 + 3 * n, c.edges[n].fid), S_OK);
      ASSERT_EQ(row->put_Value(5 + 3 * n, c.edges[n].pos), S_OK);
    }
    Variant end;
    // A null pointer in the table stands for no value. It is stored as an explicit null, so that a
    // GeoPackage's default "N" cannot take its place.
    if (c.edge1End) end = Variant(c.edge1End);
    else end.Ptr()->vt = VT_NULL;
    ASSERT_EQ(row->put_Value(2, end.Get()), S_OK);
    ASSERT_EQ(row->Store(), S_OK);
    LONG oid = -1;
    row->get_OID(&oid);
    ComPtr<IFeature> stored;
    // The row is fetched again by its id, so ReadTurn works on what the format kept and not on the
    // values just set. This matters for the widest shapefile ids, which have to fit the column.
    ASSERT_EQ(turns->GetFeature(oid, &stored), S_OK);

    // Bind has to come before ReadTurn, which refuses to work on an unbound object.
    ASSERT_EQ(info->Bind(turns.Get()), S_OK);
    EXPECT_EQ(info->ReadTurn(stored.Get()), c.result);
    LONG count = -1;
    VARIANT_BOOL atTo = VARIANT_FALSE;
    info->get_EdgeCount(&count);
    info->get_Edge1End(&atTo);
    // Checked for failed reads as well: with an invalid Edge1End the two edges are still counted
    // and can be fetched below.
    EXPECT_EQ(count, c.edgeCount);
    if (SUCCEEDED(c.result)) {
      EXPECT_EQ(atTo, c.atToJunction);
    }
    for (LONG i = 0; i < count; ++i) {
      LONG classId = 0, objectId = 0;
      double position = -1;
      ASSERT_EQ(info->GetEdge(i, &classId, &objectId, &position), S_OK);
      // Class ids come back as stored, so a shapefile's -4 stays negative and is not turned into
      // 4.
      EXPECT_EQ(classId, c.edges[i].fcid.lVal);
      EXPECT_EQ(objectId, c.edges[i].fid.lVal);
      EXPECT_EQ(position, c.edges[i].pos.dblVal);
    }
    LONG classId, objectId;
    double position;
    // The count is one past the last valid index, so this and -1 test both ends, also when the
    // list is empty.
    EXPECT_EQ(info->GetEdge(count, &classId, &objectId, &position), E_INVALIDARG);
    EXPECT_EQ(info->GetEdge(-1, &classId, &objectId, &position), E_INVALIDARG);
  }
}

TEST(ReadTurn, NothingIsReadBeforeABind) {
  auto info = NewInfo();
  // Both outputs start at values other than the expected ones, so the getters must write 0 and
  // VARIANT_FALSE even for an object that has read nothing.
  LONG count = -1;
  VARIANT_BOOL atTo = VARIANT_TRUE;
  info->get_EdgeCount(&count);
  info->get_Edge1End(&atTo);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(atTo, VARIANT_FALSE);
  Workspace workspace(false);
  auto turns = workspace.Create(L"turns", FieldsOf(kGisGeometryPolyline, kMinimumTurnFields).Get());
  ComPtr<IFeature> row;
  ASSERT_EQ(turns->CreateFeature(&row), S_OK);
  // A valid row of a valid turn class is still refused, because the object has not been bound to
  // the class.
  EXPECT_EQ(info->ReadTurn(row.Get()), E_UNEXPECTED);
  // The null row is reported as a bad argument although the object is unbound too, so the argument
  // is tested first.
  EXPECT_EQ(info->ReadTurn(nullptr), E_INVALIDARG);
}

// ---------------------------------------------------------------------------------------------
// The Kalvex that uses a turn class

// A Kalvex with sources of the given names; it answers IDataset as the containers hand it out.
class KalvexDouble final : public kalvex::testing::UnusedKalvexMembers<RefCounted<IKalvex, IDataset>> {
 public:
  explicit KalvexDouble(std::vector<std::wstring> sources) : sources_(std::move(sources)) {}
  HRESULT get_SourceByName(BSTR name, INetworkSource** source) override {
    *source = nullptr;
    // A match ignores case and gives a new turn source with no name set on it, so the search under
    // test can rely on no more than the call's success.
    for (const std::wstring& s : sources_)
      if (BString(s.c_str()).CompareNoCase(name) == 0) return CreateByClsid(CLSID_TurnFeatureSource, source);
    return E_INVALIDARG;
  }
  HRESULT get_Name(BSTR* out) override { return *out = SysAllocString(L"K"), S_OK; }
  HRESULT get_Type(LONG* out) override { return *out = kKalvexDatasetType, S_OK; }
  HRESULT get_Workspace(IWorkspace**) override { return E_NOTIMPL; }
  HRESULT Delete() override { return E_NOTIMPL; }
  HRESULT Rename(BSTR) override { return E_NOTIMPL; }
  HRESULT get_FullName(IUnknown**) override { return E_NOTIMPL; }

 private:
  std::vector<std::wstring> sources_;
};

class ContainerDouble final : public RefCounted<IDatasetContainer> {
 public:
  void Add(IDataset* dataset) { datasets_.emplace_back(dataset); }
  // Counts the datasets for the Kalvex type and answers 0 for any other, so a search that asks for
  // the wrong type finds nothing.
  HRESULT GetDatasetCount(LONG type, LONG* count) override {
    *count = type == kKalvexDatasetType ? static_cast<LONG>(datasets_.size()) : 0;
    return S_OK;
  }
  // The type is not looked at here. An index outside the list makes at() throw, so callers must
  // stay below the count.
  HRESULT GetDatasetByIndex(LONG, LONG index, IDataset** out) override {
    *out = datasets_.at(index).CopyOut();
    return S_OK;
  }
  HRESULT AddDataset(IDataset*) override { return E_NOTIMPL; }
  HRESULT GetDatasets(LONG, IEnumDataset**) override { return E_NOTIMPL; }
  HRESULT GetDatasetByName(LONG, BSTR, IDataset**) override { return E_NOTIMPL; }
  HRESULT GetDatasetNames(LONG, IUnknown**) override { return E_NOTIMPL; }
  HRESULT GetDatasetTypes(IIntegerList**) override { return E_NOTIMPL; }
  HRESULT CreateDataset(IUnknown*, IDataset**) override { return E_NOTIMPL; }
  HRESULT GetDatasetByID(LONG, LONG, IDataset**) override { return E_NOTIMPL; }

 private:
  std::vector<ComPtr<IDataset>> datasets_;
};

TEST(FindKalvex, TheFirstKalvexWithASourceNamedLikeTheClassAnswers) {
  ComPtr<IDataset> other, streetsOnly, withTurns, alsoWithTurns;
  MakeRefCounted<KalvexDouble>(&streetsOnly, std::vector<std::wstring>{L"Streets"});
  // "TURNS" has to match the class name "Turns" despite its case, and the turn source is the
  // second in its list, so looking at the first source alone would miss it.
  MakeRefCounted<KalvexDouble>(&withTurns, std::vector<std::wstring>{L"Streets", L"TURNS"});
  MakeRefCounted<KalvexDouble>(&alsoWithTurns, std::vector<std::wstring>{L"Turns"});
  ComPtr<IDatasetContainer> container;
  MakeRefCounted<ContainerDouble>(&container);
  // Add belongs to no interface, so the test reaches it through the concrete class behind the
  // pointer.
  auto* list = static_cast<ContainerDouble*>(container.Get());
  ComPtr<IKalvex> found;
  // An empty container gives the same error as one whose Kalvexes lack the source.
  EXPECT_EQ(TurnFeatureClassInfo::FindKalvexInContainer(container.Get(), BString(L"Turns"), &found),
            KX_E_TURN_CLASS_KALVEX_NOT_FOUND);
  list->Add(streetsOnly.Get());
  EXPECT_EQ(TurnFeatureClassInfo::FindKalvexInContainer(container.Get(), BString(L"Turns"), &found),
            KX_E_TURN_CLASS_KALVEX_NOT_FOUND);
  EXPECT_FALSE(found);
  list->Add(withTurns.Get());
  list->Add(alsoWithTurns.Get());
  ASSERT_EQ(TurnFeatureClassInfo::FindKalvexInContainer(container.Get(), BString(L"Turns"), &found), S_OK);
  // Two Kalvexes match, and the one added first must win. Both sides are compared as IDataset
  // pointers, since pointers to different interfaces of one object can differ.
  EXPECT_EQ(found.As<IDataset>().Get(), withTurns.Get());
}

TEST(FindKalvex, ClassesWithoutAContainerFindNone) {
  auto info = NewInfo();
  ComPtr<IKalvex> found;
  Workspace database(false);
  auto loose = database.Create(L"turns", FieldsOf(kGisGeometryPolyline, kMinimumTurnFields).Get());
  // A database class outside any feature dataset.
  EXPECT_EQ(info->FindKalvex(loose.Get(), &found), E_FAIL);
  Workspace shapefiles(true);
  auto beside = shapefiles.Create(L"turns", FieldsOf(kGisGeometryPolyline, kMinimumTurnFields).Get());
  EXPECT_EQ(info->FindKalvex(beside.Get(), &found), KX_E_TURN_CLASS_KALVEX_NOT_FOUND);
  EXPECT_FALSE(found);
  EXPECT_EQ(info->FindKalvex(nullptr, &found), E_INVALIDARG);
  EXPECT_EQ(info->FindKalvex(beside.Get(), nullptr), E_POINTER);
}

// ---------------------------------------------------------------------------------------------
// The texts the turn build writes into its error log, made as it makes them.

TEST(TurnTexts, LogTextsAreTheTablesOwn) {
  // The numbers are the string table's identifiers, so renumbering the table breaks this test.
  // Entries 73 and 74 are checked further down, since they are completed with a number.
  const std::pair<UINT, const wchar_t*> texts[] = {
      {72, L"Cannot interpret turn row."},
      {75, L"Cannot find at junction."},
      {76, L"Cannot add turn to logical network."},
      {81, L"Turn element already exists."},
      {82, L"The edges of the turn element conflict with existing interior/exterior edges."},
      {83, L"One of the interior edges of the turn element is the same as the first or last edge."},
      {84, L"One of the edges of the turn element is a self-loop."},
      {85, L"The anchor junction of the turn element is not connected to the last edge."},
      {86, L"The edges of the turn element are not connected to each other."},
  };
  for (const auto& [id, text] : texts) EXPECT_EQ(LoadModuleString(id), text) << id;
  String edge, element;
  edge.Format(L"%s %d.", LoadModuleString(73).c_str(), 1);
  // The format adds one space and the expected text has two before the 2, so entry 74 ends in a
  // space of its own. Entry 73 does not, and trimming either text would change the log line.
  element.Format(L"%s %d.", LoadModuleString(74).c_str(), 2);
  EXPECT_EQ(edge.str(), L"Cannot interpret turn edge identifier 1.");
  EXPECT_EQ(element.str(), L"Cannot find edge element corresponding to turn identifier  2.");
}

}  // namespace
}  // namespace kalvex
