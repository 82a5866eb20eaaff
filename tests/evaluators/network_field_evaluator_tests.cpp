// The field evaluator over the real street data, with the dataset and its edges as test doubles.
#include <gtest/gtest.h>

#include <cmath>

#include "evaluators/field_expression.h"
#include "evaluators/network_field_evaluator.h"
#include "platform/core/stream.h"
#include "tests/definition/definition_test_doubles.h"
#include "tests/evaluators/evaluator_test_support.h"
#include "tests/platform/gis/gis_fixture.h"

namespace kalvex {
namespace {

using testing::AttributeDouble;
using testing::DatasetDouble;
using testing::Double;
using testing::EdgeDouble;
using testing::Long;
using testing::MakeAttributeDouble;
using testing::MakeLine;
using testing::MakeRowDouble;
using testing::MakeSource;

// Field indexes of the street class.
constexpr LONG kShape = 1, kId = 2, kLength = 3;

// ---------------------------------------------------------------------------------------------
// The expression text: lone fields and the rewrite.

struct LoneCase {
  const wchar_t* expression;
  bool lone;
  // Null in the rows that are not lone fields, where the name output is not compared.
  const wchar_t* name;
};

class LoneFieldTest : public ::testing::TestWithParam<LoneCase> {};

TEST_P(LoneFieldTest, RecognisesASingleBracketedName) {
  // A text no case expects, so a true answer that forgets to write the name fails.
  std::wstring name = L"unchanged";
  EXPECT_EQ(IsLoneFieldExpression(GetParam().expression, &name), GetParam().lone);
  if (GetParam().lone) {
    EXPECT_EQ(name, GetParam().name);
  }
}

// Blanks and tabs outside the brackets are ignored, but inside they belong to the name: "[ Speed
// ]" gives " Speed " with its blanks. Anything else beside the one bracketed name, even a second
// one as in "[A][B]", makes it an ordinary expression.
INSTANTIATE_TEST_SUITE_P(Cases, LoneFieldTest,
                         ::testing::Values(LoneCase{L"[Speed]", true, L"Speed"},
                                           LoneCase{L"  [Speed]\t ", true, L"Speed"},
                                           LoneCase{L"[ Speed ]", true, L" Speed "},
                                           LoneCase{L"[Speed] * 2", false, nullptr},
                                           LoneCase{L"[A][B]", false, nullptr},
                                           LoneCase{L"[Speed", false, nullptr},
                                           LoneCase{L"Speed]", false, nullptr},
                                           LoneCase{L"", false, nullptr}));

struct RewriteCase {
  const wchar_t* text;
  const wchar_t* rewritten;
  // The fields in parameter order: the name at index 0 is the one that became ulvoField__0.
  std::vector<std::wstring> names;
};

class FieldRewriteTest : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(FieldRewriteTest, ReplacesBracketedNamesByParameters) {
  std::vector<std::wstring> names;
  EXPECT_EQ(RewriteFieldReferences(GetParam().text, names), GetParam().rewritten);
  EXPECT_EQ(names, GetParam().names);
}

// Names are numbered by first appearance and compared without case, so "[a] + [A]" uses
// ulvoField__0 twice and keeps the spelling "a". Brackets inside a quoted string are plain text.
// An unclosed bracket drops the rest of the expression, while an unclosed quote keeps all that
// follows as text and yields no field.
INSTANTIATE_TEST_SUITE_P(
    Cases, FieldRewriteTest,
    ::testing::Values(
        RewriteCase{L"[Miles] * 60 / [Speed]", L"ulvoField__0 * 60 / ulvoField__1", {L"Miles", L"Speed"}},
        RewriteCase{L"[a] + [A]", L"ulvoField__0 + ulvoField__0", {L"a"}},
        RewriteCase{L"\"[x]\" & [y]", L"\"[x]\" & ulvoField__0", {L"y"}},
        RewriteCase{L"[A] + [B", L"ulvoField__0 + ", {L"A"}},
        RewriteCase{L"[A] [B", L"ulvoField__0 ", {L"A"}},
        RewriteCase{L"\"open [x] & [y]", L"\"open [x] & [y]", {}},
        RewriteCase{L"", L"", {}}));

TEST(FieldFunctionText, ExpressionAndPreLogicForms) {
  ComPtr<INetworkFieldEvaluator> made;
  ASSERT_EQ(CreateByClsid(CLSID_NetworkFieldEvaluator, &made), S_OK);
  // FunctionText and FieldNames are called on the class itself, so the test needs the
  // implementation type behind the interface.
  auto* evaluator = static_cast<NetworkFieldEvaluator*>(made.Get());

  // Without pre-logic the function has three lines: the header with one parameter for each field,
  // the assignment to the function's own name, which is how VBScript returns a value, and the end.
  made->SetExpression(BString(L"[Miles] * 60 / [Speed]"), BString(L""));
  EXPECT_EQ(evaluator->FunctionText(),
            L"Function ulvo__FieldValue ( ulvoField__0, ulvoField__1 )\r\n"
            L"  ulvo__FieldValue = ulvoField__0 * 60 / ulvoField__1\r\nEnd Function");

  // The pre-logic goes between the header and the assignment, and its lone "\n" becomes "\r\n".
  // With no fields the parameter list is just two blanks.
  made->SetExpression(BString(L"x + y"), BString(L"x = 1\ny = 2"));
  EXPECT_EQ(evaluator->FunctionText(),
            L"Function ulvo__FieldValue (  ) \r\n x = 1\r\ny = 2\r\n ulvo__FieldValue = x + y\r\nEnd Function");
  BString expression, preLogic;
  // GetExpression hands the pre-logic back with the converted line ends, so the text read is not
  // always the text that was set.
  ASSERT_EQ(made->GetExpression(&expression, &preLogic), S_OK);
  EXPECT_EQ(preLogic.View(), L"x = 1\r\ny = 2");

  // With pre-logic the expression's fields come first; the pre-logic's new ones follow.
  made->SetExpression(BString(L"[B] * k"), BString(L"k = [a] + [b]"));
  // [b] is already there as B and adds no parameter, so a is the one name the pre-logic
  // contributes.
  EXPECT_EQ(evaluator->FieldNames(), (std::vector<std::wstring>{L"B", L"a"}));
}

// ---------------------------------------------------------------------------------------------
// Binding and evaluating over the street class.

class FieldEvaluatorOnDatasetDouble : public ::testing::Test {
 protected:
  void SetUp() override {
    streets_ = testing::OpenStreets();
    ASSERT_TRUE(streets_) << "the street data does not open";
    dataset_ = testing::MakeDatasetDouble();
    // The class is filed under the same name that source_ carries, since binding finds it in the
    // dataset by the name of the source.
    dataset_->classes[L"streets"] = streets_;
    source_ = MakeSource(L"streets", ulvoNSTEdgeFeature);
    definition_ = testing::MakeDefinitionDouble(VARIANT_FALSE);
    CreateObject<EdgeDouble>(&edge_);
  }

  // Returns an evaluator that has its expression but is not bound yet. Binding is left to the
  // caller, because many tests are about Initialize failing.
  ComPtr<INetworkEvaluator> Evaluator(const wchar_t* expression, const wchar_t* preLogic = L"") {
    ComPtr<INetworkEvaluator> evaluator;
    EXPECT_EQ(CreateByClsid(CLSID_NetworkFieldEvaluator, &evaluator), S_OK);
    EXPECT_EQ(evaluator.As<INetworkFieldEvaluator>()->SetExpression(BString(expression), BString(preLogic)), S_OK);
    return evaluator;
  }
  // Uses the fixture's members as they are at the time of the call. A test that wants another
  // source type or spatial reference has to change source_ or dataset_ first.
  HRESULT Initialize(INetworkEvaluator* evaluator, INetworkAttribute* attribute) {
    return evaluator->Initialize(dataset_.Get(), definition_.Get(), source_.Get(), attribute);
  }
  // The evaluator bound to a descriptor attribute (no scaling), evaluated on the row.
  Variant Value(const wchar_t* expression, IRowValues* row, const wchar_t* preLogic = L"") {
    // Makes and binds a new evaluator on each call, so neither an expression nor a binding carries
    // over from one call to the next.
    ComPtr<INetworkEvaluator> evaluator = Evaluator(expression, preLogic);
    EXPECT_EQ(Initialize(evaluator.Get(), descriptor_.Get()), S_OK);
    Variant value;
    EXPECT_EQ(evaluator->Evaluate(edge_.Get(), row, value.Ptr()), S_OK);
    return value;
  }
  // Gives access to the positions and the direction of the edge double, which a test sets before
  // it evaluates.
  EdgeDouble* Edge() { return static_cast<EdgeDouble*>(edge_.Get()); }

  ComPtr<IFeatureClass> streets_;
  ComPtr<DatasetDouble> dataset_;
  ComPtr<INetworkSource> source_;
  ComPtr<IDEKalvex> definition_;
  ComPtr<INetworkEdge> edge_;
  // descriptor_ and cost_ differ in their usage type alone, so any difference between their
  // results comes from the scaling of costs.
  ComPtr<AttributeDouble> descriptor_ = MakeAttributeDouble(ulvoNADTDouble, ulvoNAUTDescriptor, ulvoNAUFeet);
  ComPtr<AttributeDouble> cost_ = MakeAttributeDouble(ulvoNADTDouble, ulvoNAUTCost, ulvoNAUFeet);
};

TEST_F(FieldEvaluatorOnDatasetDouble, RealStreetsGiveTheirFieldsAndLength) {
  ComPtr<IFeature> feature;
  ASSERT_EQ(streets_->GetFeature(1, &feature), S_OK);
  ComPtr<IRowValues> row = feature.As<IRowValues>();
  // Read straight from the row as the yardstick for what the evaluator returns for the same field.
  Variant stored;
  row->get_Value(kLength, stored.Ptr());

  const Variant length = Value(L"[Length]", row.Get());
  ASSERT_EQ(length.Type(), VT_R8);
  EXPECT_DOUBLE_EQ(length.Get().dblVal, stored.Get().dblVal);
  // The shape field stands for the feature's length; planar here, the data being projected.
  ComPtr<IGeometry> geometry;
  feature->get_Shape(&geometry);
  double planar = 0;
  QueryAs<ICurve>(geometry.Get())->get_Length(&planar);
  const Variant shape = Value(L"[Shape]", row.Get());
  ASSERT_EQ(shape.Type(), VT_R8);
  // Rules out two zeros, which would satisfy the comparison below without measuring anything.
  EXPECT_GT(planar, 0.0);
  EXPECT_DOUBLE_EQ(shape.Get().dblVal, planar);
  // The two spellings of the length field cancel each other and leave twice the shape's length;
  // they also show that fields are found in the class without regard to case.
  const Variant twice = Value(L"[Shape] * 2 + [length] - [LENGTH]", row.Get());
  EXPECT_NEAR(twice.Get().dblVal, 2 * shape.Get().dblVal, 1e-9);
}

TEST_F(FieldEvaluatorOnDatasetDouble, ResultTypesAreKeptOrBecomeZero) {
  // Rows are keyed by the field's index in the street class, because binding looks the names up
  // there and evaluation then reads by index.
  auto row = MakeRowDouble({{kId, Long(7)}, {kLength, Double(2.5)}});
  EXPECT_EQ(Value(L"[ID] * 3", row.Get()).Get().lVal, 21);
  const Variant flag = Value(L"[ID] > 3", row.Get());
  ASSERT_EQ(flag.Type(), VT_BOOL);
  EXPECT_EQ(flag.Get().boolVal, VARIANT_TRUE);
  // Text and Null results are replaced by the LONG 0. That holds even for the text "5", which
  // could have been read as a number.
  for (const wchar_t* text : {L"\"abc\"", L"\"5\"", L"Null"}) {
    const Variant value = Value(text, row.Get());
    EXPECT_EQ(value.Type(), VT_I4) << text;
    EXPECT_EQ(value.Get().lVal, 0) << text;
  }
  // The value keeps the type the function gave: no conversion to the attribute's type.
  EXPECT_EQ(Value(L"[Length]", row.Get()).Type(), VT_R8);
  // The pre-logic sees the fields of the row too: k becomes 7 + 1, and the expression hands that 8
  // on.
  EXPECT_EQ(Value(L"k", row.Get(), L"k = [ID] + 1").Get().lVal, 8);
}

TEST_F(FieldEvaluatorOnDatasetDouble, LoneFieldWithPreLogicReadsTheRowWithoutRunningIt) {
  auto row = MakeRowDouble({{kId, Long(7)}});
  // The pre-logic would fail if it ran.
  const Variant value = Value(L"[ID]", row.Get(), L"x = 1 / 0");
  EXPECT_EQ(value.Type(), VT_I4);
  EXPECT_EQ(value.Get().lVal, 7);
}

TEST_F(FieldEvaluatorOnDatasetDouble, CostsOfPartialEdgesAreScaledByThePositionRange) {
  auto row = MakeRowDouble({{kId, Long(10)}});
  struct Case {
    double from, to;
    LONG direction;
    VARTYPE type;
    // The result is the field times the covered share of the edge: from 0.25 to 0.75 is half, so
    // 10 becomes 5.0, and the direction makes no difference. A full edge is not multiplied at all
    // and keeps its VT_I4, while an empty range gives a double 0.0.
    double value;
  } cases[] = {{0.25, 0.75, ulvoNEDAlongDigitized, VT_R8, 5.0},
               {0.25, 0.75, ulvoNEDAgainstDigitized, VT_R8, 5.0},
               {0.0, 1.0, ulvoNEDAlongDigitized, VT_I4, 10.0},
               {0.0, 1.0, ulvoNEDAgainstDigitized, VT_I4, 10.0},
               {0.5, 0.5, ulvoNEDAlongDigitized, VT_R8, 0.0}};
  // Bound once and then used for all cases, which works because the position range is read from
  // the edge at each Evaluate and not kept from Initialize.
  ComPtr<INetworkEvaluator> evaluator = Evaluator(L"[ID]");
  ASSERT_EQ(Initialize(evaluator.Get(), cost_.Get()), S_OK);
  for (const Case& c : cases) {
    Edge()->from_ = c.from;
    Edge()->to_ = c.to;
    Edge()->direction_ = c.direction;
    Variant value;
    ASSERT_EQ(evaluator->Evaluate(edge_.Get(), row.Get(), value.Ptr()), S_OK);
    ASSERT_EQ(value.Type(), c.type) << c.from << " " << c.to;
    EXPECT_DOUBLE_EQ(c.type == VT_R8 ? value.Get().dblVal : value.Get().lVal, c.value);
  }
  // Descriptors and junction sources are never scaled.
  Edge()->from_ = 0.25;
  Edge()->to_ = 0.75;
  EXPECT_EQ(Value(L"[ID]", row.Get()).Get().lVal, 10);
  // The new source object counts only after another Initialize, because the evaluator was bound
  // with the edge source before.
  source_ = MakeSource(L"streets", ulvoNSTJunctionFeature);
  ASSERT_EQ(Initialize(evaluator.Get(), cost_.Get()), S_OK);
  Variant value;
  ASSERT_EQ(evaluator->Evaluate(edge_.Get(), row.Get(), value.Ptr()), S_OK);
  EXPECT_EQ(value.Get().lVal, 10);
}

// A line that counts how often it is projected, around a real polyline.
class WatchedLine final : public ComObject<IGeometry, ICurve, ILineVertices, ILineParts> {
 public:
  // Holds the real line and passes the measuring calls on to it, so an evaluator sees its true
  // vertices, parts and planar length. Project is the one call that is watched.
  WatchedLine(IUnknown* outer, IGeometry* line) : ComObject(outer), line_(QueryAs<IGeometry>(line)) {}
  HRESULT get_GeometryType(LONG* out) override { return line_->get_GeometryType(out); }
  HRESULT get_IsEmpty(VARIANT_BOOL* out) override { return line_->get_IsEmpty(out); }
  HRESULT get_SpatialReference(ISpatialReference** out) override { return line_->get_SpatialReference(out); }
  HRESULT putref_SpatialReference(ISpatialReference* r) override { return line_->putref_SpatialReference(r); }
  HRESULT QueryEnvelope(IEnvelope* into) override { return line_->QueryEnvelope(into); }
  HRESULT SetEmpty() override { return line_->SetEmpty(); }
  HRESULT get_Length(double* out) override { return line_.As<ICurve>()->get_Length(out); }
  // Counts and reports success without moving a point. Projecting works in place, so any count
  // above zero means the row's own shape would have been changed instead of a copy.
  HRESULT Project(ISpatialReference*) override {
    ++projections;
    return S_OK;
  }
  HRESULT IsPointOnLine(double, double, double, VARIANT_BOOL*, double*) override { return E_NOTIMPL; }
  HRESULT get_PointCount(LONG* out) override { return line_.As<ILineVertices>()->get_PointCount(out); }
  HRESULT QueryPoint(LONG i, IPointShape* into) override { return line_.As<ILineVertices>()->QueryPoint(i, into); }
  HRESULT QueryCoords(LONG i, double* x, double* y) override {
    return line_.As<ILineVertices>()->QueryCoords(i, x, y);
  }
  HRESULT get_PartCount(LONG* out) override { return line_.As<ILineParts>()->get_PartCount(out); }
  HRESULT get_PartStart(LONG part, LONG* out) override { return line_.As<ILineParts>()->get_PartStart(part, out); }

  int projections = 0;

 private:
  ComPtr<IGeometry> line_;
};

TEST_F(FieldEvaluatorOnDatasetDouble, GeographicDataMeasuresACopyGeodesicallyWithinEachPart) {
  ComPtr<ISpatialReference> wgs84;
  ASSERT_EQ(kxgis::NewSpatialReference(4326, L"WGS 84", kGisSrGeographic, &wgs84), S_OK);
  dataset_->reference = wgs84;
  // Two parts, one degree of the equator each; the gap between them is no part of the line.
  ComPtr<IGeometry> line = MakeLine({{{10, 0}, {10.5, 0}, {11, 0}}, {{20, 0}, {21, 0}}}, wgs84.Get());
  ComPtr<IGeometry> watched;
  CreateObject<WatchedLine>(&watched, line.Get());
  auto row = MakeRowDouble({{kId, Long(1)}}, watched.Get());

  // Along the equator a geodesic is an arc of the circle with the ellipsoid's long radius, 6378137
  // m for WGS 84, so one degree measures about 111319.49 m and the two parts together about
  // 222.639 km.
  const double degree = 6378137.0 * M_PI / 180.0;
  auto attribute = MakeAttributeDouble(ulvoNADTDouble, ulvoNAUTDescriptor, ulvoNAUKilometers);
  ComPtr<INetworkEvaluator> evaluator = Evaluator(L"[Shape]");
  ASSERT_EQ(Initialize(evaluator.Get(), attribute.Get()), S_OK);
  Variant value;
  ASSERT_EQ(evaluator->Evaluate(edge_.Get(), row.Get(), value.Ptr()), S_OK);
  EXPECT_NEAR(value.Get().dblVal, 2 * degree / 1000.0, 1e-9);
  EXPECT_EQ(static_cast<WatchedLine*>(watched.Get())->projections, 0);

  // A time unit measures the planar length, in degrees here.
  auto minutes = MakeAttributeDouble(ulvoNADTDouble, ulvoNAUTDescriptor, ulvoNAUMinutes);
  ASSERT_EQ(Initialize(evaluator.Get(), minutes.Get()), S_OK);
  ASSERT_EQ(evaluator->Evaluate(edge_.Get(), row.Get(), value.Ptr()), S_OK);
  EXPECT_NEAR(value.Get().dblVal, 2.0, 1e-12);

  // Inside an expression the shape is measured once per evaluation.
  ComPtr<INetworkEvaluator> twice = Evaluator(L"[Shape] + [Shape] * 0 + [ID]");
  ASSERT_EQ(Initialize(twice.Get(), attribute.Get()), S_OK);
  // The same row served the evaluations above, so the counter has to start again from zero.
  row->shapeReads = 0;
  ASSERT_EQ(twice->Evaluate(edge_.Get(), row.Get(), value.Ptr()), S_OK);
  EXPECT_NEAR(value.Get().dblVal, 2 * degree / 1000.0 + 1, 1e-9);
  EXPECT_EQ(row->shapeReads, 1);
}

// The Flinders Peak - Buninyong line of the Australian geodetic datum manual: 54972.271 m on GRS 80.
TEST_F(FieldEvaluatorOnDatasetDouble, GeographicDataGivesThePublishedGeodesicInTheAttributeUnit) {
  ComPtr<ISpatialReference> gda94;
  ASSERT_EQ(kxgis::NewSpatialReference(4283, L"GDA94", kGisSrGeographic, &gda94), S_OK);
  dataset_->reference = gda94;
  // Turns degrees, minutes and seconds into decimal degrees. For southern latitudes the minutes
  // and seconds must be subtracted too: -37, 57, 3.7203 gives about -37.95103, while adding them
  // would give about -36.04897.
  auto dms = [](double d, double m, double s) { return d < 0 ? d - m / 60 - s / 3600 : d + m / 60 + s / 3600; };
  // The row has no field values, just the shape, with longitude as x and latitude as y.
  auto row = MakeRowDouble({}, MakeLine({{{dms(144, 25, 29.52440), dms(-37, 57, 3.72030)},
                                          {dms(143, 55, 35.38390), dms(-37, 39, 10.15610)}}},
                                        gda94.Get())
                                   .Get());
  const struct {
    LONG units;
    // The tolerances all amount to a millimetre or two on the ground, as 1e-6 of a kilometre is 1
    // mm. The expected length in miles is about 34.158.
    double expected, within;
  } cases[] = {{ulvoNAUKilometers, 54.972271, 1e-6}, {ulvoNAUMiles, 54972.271 / 1609.344, 1e-6},
               {ulvoNAUMeters, 54972.271, 1e-3}};
  for (const auto& c : cases) {
    ComPtr<INetworkEvaluator> evaluator = Evaluator(L"[Shape]");
    ASSERT_EQ(Initialize(evaluator.Get(), MakeAttributeDouble(ulvoNADTDouble, ulvoNAUTDescriptor, c.units).Get()),
              S_OK);
    Variant value;
    ASSERT_EQ(evaluator->Evaluate(edge_.Get(), row.Get(), value.Ptr()), S_OK);
    EXPECT_NEAR(value.Get().dblVal, c.expected, c.within) << c.units;
  }
}

// On the projected street data (US survey feet) a length unit measures each line on the ellipsoid:
// its planar length converted, within the projection's small scale error.
TEST_F(FieldEvaluatorOnDatasetDouble, ProjectedStreetsAreMeasuredInTheAttributeUnit) {
  ComPtr<ISpatialReference> reference;
  ASSERT_EQ(streets_.As<IGeoDataset>()->get_SpatialReference(&reference), S_OK);
  // The evaluator can convert to miles or metres only if it knows the data's own unit, so the
  // dataset double gets the reference of the real street class.
  dataset_->reference = reference;
  // The US survey foot is defined as 1200/3937 m, about 0.3048006 m, slightly longer than the
  // international foot of 0.3048 m.
  constexpr double kSurveyFoot = 1200.0 / 3937.0;
  const struct {
    LONG units;
    double metresPerUnit;
  } cases[] = {{ulvoNAUMiles, 1609.344}, {ulvoNAUMeters, 1.0}};
  for (const auto& c : cases) {
    ComPtr<INetworkEvaluator> evaluator = Evaluator(L"[Shape]");
    ASSERT_EQ(Initialize(evaluator.Get(), MakeAttributeDouble(ulvoNADTDouble, ulvoNAUTDescriptor, c.units).Get()),
              S_OK);
    ComPtr<IFeatureCursor> cursor;
    ASSERT_EQ(streets_->Search(nullptr, VARIANT_FALSE, &cursor), S_OK);
    int measured = 0;
    for (;;) {
      ComPtr<IFeature> feature;
      // The loop ends at the first answer other than S_OK or at a null feature, so an error of the
      // cursor stops it as well; the count after the loop catches that.
      if (cursor->NextFeature(&feature) != S_OK || !feature) break;
      ComPtr<IGeometry> shape;
      ASSERT_EQ(feature->get_Shape(&shape), S_OK);
      double feet = 0;
      QueryAs<ICurve>(shape.Get())->get_Length(&feet);
      Variant value;
      ASSERT_EQ(evaluator->Evaluate(edge_.Get(), feature.As<IRowValues>().Get(), value.Ptr()), S_OK);
      // For example a planar 1000 feet is about 304.8006 m, or 0.18939 miles. The check below
      // allows a thousandth of the expected value, so long and short streets are held to the same
      // relative error.
      const double expected = feet * kSurveyFoot / c.metresPerUnit;
      ASSERT_NEAR(value.Get().dblVal, expected, expected * 0.001) << "unit " << c.units << ", row " << measured;
      ++measured;
    }
    // Without this count an empty or broken cursor would pass, having compared nothing.
    EXPECT_EQ(measured, 293);
  }
}

TEST_F(FieldEvaluatorOnDatasetDouble, MissingFieldsFailBindingWithTheirName) {
  // [ID] exists in the class, so the error text must name Speed, the field that is really missing,
  // and not just the first one.
  ComPtr<INetworkEvaluator> evaluator = Evaluator(L"[ID] + [Speed]");
  EXPECT_EQ(Initialize(evaluator.Get(), descriptor_.Get()), KX_E_EVALUATOR_FIELD_NOT_FOUND);
  EXPECT_EQ(testing::TakeErrorText(), L"field name: Speed");
  // A lone field is read without a script, but its binding has to report the missing name in the
  // same way.
  ComPtr<INetworkEvaluator> lone = Evaluator(L"[Speed]");
  EXPECT_EQ(Initialize(lone.Get(), descriptor_.Get()), KX_E_EVALUATOR_FIELD_NOT_FOUND);
  EXPECT_EQ(testing::TakeErrorText(), L"field name: Speed");
  // A failed binding leaves the evaluator uninitialised.
  Variant value;
  // The row is empty because evaluation must stop at the missing binding, before it reads any
  // field.
  EXPECT_EQ(lone->Evaluate(edge_.Get(), MakeRowDouble({}).Get(), value.Ptr()), KX_E_EVALUATOR_NOT_INITIALIZED);
}

TEST_F(FieldEvaluatorOnDatasetDouble, ANewExpressionOnABoundEvaluatorIsBoundAtOnce) {
  auto row = MakeRowDouble({{kId, Long(7)}, {kLength, Double(2.5)}});
  // ID is the first parameter here, while the next expression has Length as its first. Keeping the
  // old indexes would feed it the ID and give 28 instead of 2.5 * 4 = 10.
  ComPtr<INetworkEvaluator> evaluator = Evaluator(L"[ID] + [Length] + [ID] * [Length]");
  ASSERT_EQ(Initialize(evaluator.Get(), descriptor_.Get()), S_OK);
  auto edit = evaluator.As<INetworkFieldEvaluator>();
  ASSERT_EQ(edit->SetExpression(BString(L"[Length] * 4"), BString(L"")), S_OK);
  Variant value;
  ASSERT_EQ(evaluator->Evaluate(edge_.Get(), row.Get(), value.Ptr()), S_OK);
  EXPECT_DOUBLE_EQ(value.Get().dblVal, 10.0);
  // Setting the expression succeeds although the class has no Speed field. The failed binding
  // shows at the next Evaluate, where the evaluator counts as not initialised.
  ASSERT_EQ(edit->SetExpression(BString(L"[Speed] * 4"), BString(L"")), S_OK);
  EXPECT_EQ(evaluator->Evaluate(edge_.Get(), row.Get(), value.Ptr()), KX_E_EVALUATOR_NOT_INITIALIZED);
}

TEST_F(FieldEvaluatorOnDatasetDouble, CompileErrorsCarryTextAndLine) {
  // An unclosed bracket drops the rest: "ulvoField__0 + " does not compile, "ulvoField__0 " does.
  ComPtr<INetworkEvaluator> broken = Evaluator(L"[ID] + [Length");
  EXPECT_EQ(Initialize(broken.Get(), descriptor_.Get()), KX_E_FIELD_SCRIPT_FAILED);
  const std::wstring text = testing::TakeErrorText();
  EXPECT_NE(text.find(L", line 1 : Cost"), std::wstring::npos) << text;
  Variant value;
  // After a compile error Evaluate repeats the script's code. A missing field is different: it
  // leaves KX_E_EVALUATOR_NOT_INITIALIZED.
  EXPECT_EQ(broken->Evaluate(edge_.Get(), MakeRowDouble({}).Get(), value.Ptr()), KX_E_FIELD_SCRIPT_FAILED);
  EXPECT_EQ(Initialize(Evaluator(L"[ID] [Length").Get(), descriptor_.Get()), S_OK);

  // A fault on the first line of the pre-logic is line 1 of the user's code; on its third, line 3.
  for (const auto& [preLogic, line] : {std::pair{L"x = (", L"line 1 "}, std::pair{L"a = 1\nb = 2\nc = (", L"line 3 "}}) {
    ComPtr<INetworkEvaluator> evaluator = Evaluator(L"x", preLogic);
    EXPECT_EQ(Initialize(evaluator.Get(), descriptor_.Get()), KX_E_FIELD_SCRIPT_FAILED);
    const std::wstring message = testing::TakeErrorText();
    EXPECT_NE(message.find(line), std::wstring::npos) << message;
  }
}

TEST_F(FieldEvaluatorOnDatasetDouble, EvaluateChecksItsArgumentsAndState) {
  auto row = MakeRowDouble({{kId, Long(1)}});
  ComPtr<INetworkEvaluator> evaluator = Evaluator(L"[ID]");
  Variant value;
  // The evaluator is not bound yet, but its arguments are checked first: a null one gives its own
  // code, and just the complete call gets as far as the missing binding.
  EXPECT_EQ(evaluator->Evaluate(edge_.Get(), row.Get(), nullptr), E_POINTER);
  EXPECT_EQ(evaluator->Evaluate(nullptr, row.Get(), value.Ptr()), E_INVALIDARG);
  EXPECT_EQ(evaluator->Evaluate(edge_.Get(), nullptr, value.Ptr()), E_INVALIDARG);
  EXPECT_EQ(evaluator->Evaluate(edge_.Get(), row.Get(), value.Ptr()), KX_E_EVALUATOR_NOT_INITIALIZED);
  // Unlike the constant evaluator, this one needs both the dataset and the definition to bind.
  EXPECT_EQ(evaluator->Initialize(dataset_.Get(), nullptr, source_.Get(), descriptor_.Get()), E_INVALIDARG);
  EXPECT_EQ(evaluator->Initialize(nullptr, definition_.Get(), source_.Get(), descriptor_.Get()), E_INVALIDARG);
  // A run-time fault of the function.
  ComPtr<INetworkEvaluator> dividing = Evaluator(L"1 / ([ID] - 1)");
  ASSERT_EQ(Initialize(dividing.Get(), descriptor_.Get()), S_OK);
  EXPECT_EQ(dividing->Evaluate(edge_.Get(), row.Get(), value.Ptr()), KX_E_FIELD_SCRIPT_FAILED);
}

TEST_F(FieldEvaluatorOnDatasetDouble, WithoutAScriptEngineNothingCompiles) {
  // Makes creation of the script control fail while the two evaluators are made and given their
  // expressions. Setting an expression still succeeds; the missing engine is reported by
  // Initialize.
  classmap::InjectCreateFailure(CLSID_ScriptControl, REGDB_E_CLASSNOTREG);
  ComPtr<INetworkEvaluator> evaluator = Evaluator(L"[ID] * 2");
  // A lone field needs no engine.
  ComPtr<INetworkEvaluator> lone = Evaluator(L"[ID]");
  // Cleared before binding, since the injected failure would otherwise stay in the class map for
  // later tests. Initialize still reports the missing engine, so the evaluator remembers the
  // earlier failure and does not try again.
  classmap::ClearCreateFailures();
  EXPECT_EQ(Initialize(evaluator.Get(), descriptor_.Get()), KX_E_SCRIPT_ENGINE_UNAVAILABLE);
  EXPECT_EQ(Initialize(lone.Get(), descriptor_.Get()), S_OK);
}

// The two containers a definition is validated in.
class FeatureDatasetDouble final : public ComObject<IFeatureDataset, IKalvexClasses> {
 public:
  FeatureDatasetDouble(IUnknown* outer, IFeatureClass* streets) : ComObject(outer), streets_(QueryAs<IFeatureClass>(streets)) {}
  HRESULT CreateFeatureClass(BSTR, IFields*, const CLSID*, const CLSID*, LONG, BSTR, BSTR, IFeatureClass**) override {
    return E_NOTIMPL;
  }
  HRESULT get_Classes(IEnumDataset**) override { return E_NOTIMPL; }
  HRESULT OpenFeatureClass(BSTR, IFeatureClass**) override { return E_NOTIMPL; }
  HRESULT get_ClassByIndex(LONG, IFeatureClass**) override { return E_NOTIMPL; }
  HRESULT get_ClassBySourceID(LONG, IFeatureClass**) override { return E_NOTIMPL; }
  // The one class lookup that works in this double; the others answer E_NOTIMPL. Names are
  // compared without case, and any name but "streets" fails with a null output, which is how the
  // unknown source of the verdict test gets its code.
  HRESULT get_ClassByName(BSTR name, IFeatureClass** out) override {
    *out = nullptr;
    if (BString(name).CompareNoCase(L"streets") != 0) return KX_E_SOURCE_CLASS_NOT_OPENED;
    *out = streets_.CopyOut();
    return S_OK;
  }
  HRESULT get_ClassCount(LONG*) override { return E_NOTIMPL; }
  HRESULT get_Classes(IUnknown**) override { return E_NOTIMPL; }

 private:
  ComPtr<IFeatureClass> streets_;
};

class DatasetExtensionDouble final : public ComObject<IFeatureDatasetExtension> {
 public:
  DatasetExtensionDouble(IUnknown* outer, IFeatureDataset* dataset) : ComObject(outer), dataset_(QueryAs<IFeatureDataset>(dataset)) {}
  // The comma expression stores the pointer first and then yields S_OK as the result. CopyOut
  // provides the reference that the caller has to release.
  HRESULT get_FeatureDataset(IFeatureDataset** out) override { return (*out = dataset_.CopyOut()), S_OK; }
  HRESULT Init(IUnknown*) override { return S_OK; }
  HRESULT HasCapability(LONG, VARIANT_BOOL*) override { return E_NOTIMPL; }

 private:
  ComPtr<IFeatureDataset> dataset_;
};

class WorkspaceExtensionDouble final : public ComObject<IWorkspaceExtension2> {
 public:
  WorkspaceExtensionDouble(IUnknown* outer, IWorkspace* workspace) : ComObject(outer), workspace_(QueryAs<IWorkspace>(workspace)) {}
  HRESULT get_Name(BSTR*) override { return E_NOTIMPL; }
  HRESULT get_GUID(IUID**) override { return E_NOTIMPL; }
  HRESULT get_DatasetNameList(LONG, IUnknown**) override { return E_NOTIMPL; }
  HRESULT get_TableNameList(IUnknown**) override { return E_NOTIMPL; }
  HRESULT HandlesDatasetType(LONG, VARIANT_BOOL*) override { return E_NOTIMPL; }
  // Hands out the real workspace of the street class, so with this container a class is looked up
  // in the actual street data and not in a double.
  HRESULT get_Workspace(IWorkspace** out) override { return (*out = workspace_.CopyOut()), S_OK; }

 private:
  ComPtr<IWorkspace> workspace_;
};

class FieldValidationOnContainerDoubles : public FieldEvaluatorOnDatasetDouble {
 protected:
  void SetUp() override {
    FieldEvaluatorOnDatasetDouble::SetUp();
    // The fatal assertion in the base SetUp returns from that function alone, so this one goes on
    // running and has to test streets_ itself before it uses it.
    if (!streets_) return;
    ComPtr<IFeatureDataset> dataset;
    CreateObject<FeatureDatasetDouble>(&dataset, streets_.Get());
    CreateObject<DatasetExtensionDouble>(&datasetContainer_, dataset.Get());
    ComPtr<IDataset> asDataset = streets_.As<IDataset>();
    ComPtr<IWorkspace> workspace;
    asDataset->get_Workspace(&workspace);
    CreateObject<WorkspaceExtensionDouble>(&workspaceContainer_, workspace.Get());
  }
  ComPtr<IUnknown> datasetContainer_, workspaceContainer_;
};

TEST_F(FieldValidationOnContainerDoubles, VerdictsForEachFinding) {
  // Code 0 stands for a valid evaluator. Junction features are accepted as a source but system
  // junctions are not, and a missing field is the one finding in this table with a detail text.
  struct Case {
    const wchar_t* expression;
    const wchar_t* preLogic;
    LONG sourceType;
    LONG code;
    const wchar_t* detail;
  } cases[] = {
      {L"[ID] * 2", L"", ulvoNSTEdgeFeature, 0, L""},
      {L"[Length]", L"", ulvoNSTJunctionFeature, 0, L""},
      {L"[ID]", L"", ulvoNSTSystemJunction, KX_E_EVALUATOR_SOURCE_NOT_SUPPORTED, L""},
      {L"", L"", ulvoNSTEdgeFeature, KX_E_EXPRESSION_INVALID, L""},
      {L"[ID] + [Speed]", L"", ulvoNSTEdgeFeature, KX_E_EVALUATOR_FIELD_NOT_FOUND, L"Field: Speed"},
  };
  // Both kinds of container must lead to the same verdicts, although the class is reached by
  // different ways.
  for (IUnknown* container : {datasetContainer_.Get(), workspaceContainer_.Get()}) {
    for (const Case& c : cases) {
      // Not initialised on purpose: validation finds the class through the container and needs no
      // earlier binding.
      ComPtr<INetworkEvaluator> evaluator = Evaluator(c.expression, c.preLogic);
      const testing::Verdict verdict =
          testing::ValidateSource(evaluator.Get(), container, MakeSource(L"streets", c.sourceType).Get(), cost_.Get());
      EXPECT_EQ(verdict.code, c.code) << std::wstring(c.expression);
      EXPECT_EQ(verdict.detail, c.detail) << std::wstring(c.expression);
      EXPECT_EQ(verdict.valid, c.code == 0 ? VARIANT_TRUE : VARIANT_FALSE);
    }
    // A class the container does not have is the verdict of its lookup.
    const testing::Verdict missing = testing::ValidateSource(
        Evaluator(L"[ID]").Get(), container, MakeSource(L"nowhere", ulvoNSTEdgeFeature).Get(), cost_.Get());
    // Just the presence of a code is checked, as each container does its own lookup and the codes
    // may differ.
    EXPECT_NE(missing.code, 0);
    EXPECT_EQ(missing.valid, VARIANT_FALSE);
  }
  // A compile fault gives the script's error as detail.
  const testing::Verdict broken = testing::ValidateSource(Evaluator(L"x", L"x = (").Get(), datasetContainer_.Get(),
                                                          source_.Get(), cost_.Get());
  // Validation reports a compile fault with the same code as an empty expression, where Initialize
  // gives KX_E_FIELD_SCRIPT_FAILED; the detail with its line number tells the two apart.
  EXPECT_EQ(broken.code, KX_E_EXPRESSION_INVALID);
  EXPECT_NE(broken.detail.find(L", line 1"), std::wstring::npos) << broken.detail;
  // Even a sound expression cannot serve as a default value, in keeping with SupportsDefault,
  // which answers VARIANT_FALSE for this evaluator.
  EXPECT_EQ(testing::ValidateDefault(Evaluator(L"[ID]").Get(), cost_.Get()).code, KX_E_FIELD_EVALUATOR_NOT_DEFAULT);
}

// Validation looks a class up and checks it; the evaluator keeps the class and field indexes of its
// Initialize, even when the class validated under the source's name lays its fields out otherwise.
TEST_F(FieldValidationOnContainerDoubles, ValidatingABoundEvaluatorLeavesItsBindingAlone) {
  kxgis::test::ScratchFolder folder;
  ComPtr<IWorkspaceFactory> factory;
  ASSERT_EQ(kxgis::NewShapefileWorkspaceFactory(&factory), S_OK);
  ComPtr<IWorkspace> workspace;
  ASSERT_EQ(factory->Create(BString(folder.wpath().c_str()), BString(L"other"), &workspace), S_OK);
  // Length before ID: the street class has them the other way round.
  auto fields = kxgis::test::MakeFields(kGisGeometryPolyline, nullptr,
                                        {{L"Length", kGisFieldDouble}, {L"ID", kGisFieldInteger}});
  ComPtr<IFeatureClass> other;
  // Created under the name "streets" in a folder of its own, so a source of that name leads to
  // this class when the container built below is searched.
  ASSERT_EQ(workspace.As<IFeatureWorkspace>()->CreateFeatureClass(BString(L"streets"), fields.Get(), nullptr, nullptr,
                                                                  kGisFeatureTypeSimple, BString(L"SHAPE"),
                                                                  BString(L""), &other),
            S_OK);
  ComPtr<IFeatureDataset> otherDataset;
  CreateObject<FeatureDatasetDouble>(&otherDataset, other.Get());
  ComPtr<IUnknown> otherContainer;
  CreateObject<DatasetExtensionDouble>(&otherContainer, otherDataset.Get());

  // Laid out like the street class, with ID at 2 and Length at 3. An evaluator that had switched
  // to the other class would look for ID at another index and miss the 7.
  auto row = MakeRowDouble({{kId, Long(7)}, {kLength, Double(2.5)}});
  const struct {
    const wchar_t* expression;
    // The first case reads a lone field and the second runs a compiled function, so both ways of
    // reading a row are covered.
    double expected;
  } cases[] = {{L"[ID]", 7}, {L"[ID] * 2", 14}};
  for (const auto& c : cases) {
    ComPtr<INetworkEvaluator> evaluator = Evaluator(c.expression);
    ASSERT_EQ(Initialize(evaluator.Get(), descriptor_.Get()), S_OK);
    // Release returns the count that is left, so adding and releasing a reference reads it without
    // changing it. A higher count after the validation would mean that the evaluator still holds
    // the class.
    const ULONG before = (other->AddRef(), other->Release());
    EXPECT_EQ(testing::ValidateSource(evaluator.Get(), otherContainer.Get(), source_.Get(), descriptor_.Get()).valid,
              VARIANT_TRUE);
    EXPECT_EQ((other->AddRef(), other->Release()), before) << "the validated class is not kept";
    Variant value, number;
    ASSERT_EQ(evaluator->Evaluate(edge_.Get(), row.Get(), value.Ptr()), S_OK);
    // Widened to a double, so one comparison serves whatever number type the row or the script
    // returns.
    ASSERT_EQ(VariantChangeType(number.Ptr(), value.Ptr(), 0, VT_R8), S_OK);
    EXPECT_EQ(number.Get().dblVal, c.expected) << std::wstring(c.expression);
  }
}

TEST(FieldEvaluatorFaces, InfoDataAndStreamRoundTrip) {
  ComPtr<INetworkEvaluator> evaluator;
  ASSERT_EQ(CreateByClsid(CLSID_NetworkFieldEvaluator, &evaluator), S_OK);
  auto info = evaluator.As<INetworkEvaluatorInfo>();
  BString name;
  info->get_Name(&name);
  EXPECT_EQ(name.View(), L"ULVO Field");
  VARIANT_BOOL flag = VARIANT_FALSE;
  info->get_NeedsFields(&flag);
  EXPECT_EQ(flag, VARIANT_TRUE);
  // flag still holds the VARIANT_TRUE from the call before, so the VARIANT_FALSE below shows that
  // the answer was written, even with a null attribute.
  evaluator->SupportsDefault(ulvoNETEdge, nullptr, &flag);
  EXPECT_EQ(flag, VARIANT_FALSE);

  evaluator.As<INetworkFieldEvaluator>()->SetExpression(BString(L"[B] * [a] + [A]"), BString(L""));
  evaluator->get_IsDirty(&flag);
  EXPECT_EQ(flag, VARIANT_TRUE);
  ComPtr<IStringArray> names;
  ASSERT_EQ(info->get_RequiredFieldNames(&names), S_OK);
  LONG count = 0;
  names->get_Count(&count);
  // Three references but two fields: [A] repeats [a] in another case, so the list is B followed by
  // a.
  ASSERT_EQ(count, 2);
  BString second;
  names->get_Element(1, &second);
  EXPECT_EQ(second.View(), L"a");

  // The stored data and the stream restore a built evaluator that is not edited.
  ComPtr<IPropertySet> data;
  ASSERT_EQ(evaluator->get_Data(&data), S_OK);
  ComPtr<INetworkEvaluator> restored;
  CreateByClsid(CLSID_NetworkFieldEvaluator, &restored);
  ASSERT_EQ(restored->put_Data(data.Get()), S_OK);
  restored->get_IsDirty(&flag);
  EXPECT_EQ(flag, VARIANT_FALSE);
  // The field names are not set by hand on the restored evaluator, so put_Data must have parsed
  // the expression again and not merely stored its text.
  EXPECT_EQ(static_cast<NetworkFieldEvaluator*>(restored.As<INetworkFieldEvaluator>().Get())->FieldNames(),
            (std::vector<std::wstring>{L"B", L"a"}));

  // Data of another version is refused and changes nothing.
  VARIANT two;
  VariantInit(&two);
  two.vt = VT_I2;
  two.iVal = 2;
  // Alters the very set that was accepted above, so the version is all that can cause the refusal.
  data->SetProperty(L"Version", two);
  restored->get_IsDirty(&flag);
  EXPECT_EQ(restored->put_Data(data.Get()), KX_E_PROPERTY_SET_VERSION);

  ComPtr<IStream> stream;
  ASSERT_EQ(CreateMemoryStream(nullptr, &stream, 1), S_OK);
  ASSERT_EQ(evaluator.As<IPersistStream>()->Save(stream.Get(), TRUE), S_OK);
  std::string bytes;
  ASSERT_EQ(MemoryStreamBytes(stream.Get(), &bytes), S_OK);
  ASSERT_GE(bytes.size(), 2u);
  // The image starts with the 16-bit version 1, low byte first, as the constant evaluator's does.
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[1], 0);
  ComPtr<IStream> image;
  ASSERT_EQ(CreateMemoryStreamOnBytes(bytes.data(), bytes.size(), &image), S_OK);
  ComPtr<INetworkEvaluator> loaded;
  CreateByClsid(CLSID_NetworkFieldEvaluator, &loaded);
  ASSERT_EQ(loaded.As<IPersistStream>()->Load(image.Get()), S_OK);
  BString expression, preLogic;
  loaded.As<INetworkFieldEvaluator>()->GetExpression(&expression, &preLogic);
  // The expression comes back as it was typed, with both [a] and [A], although they count as one
  // field.
  EXPECT_EQ(expression.View(), L"[B] * [a] + [A]");
  Variant described;
  ASSERT_EQ(loaded.As<IGPDescribe>()->Describe(BString(L"evaluatortype"), described.Ptr()), S_OK);
  EXPECT_EQ(BstrView(described.Get().bstrVal), L"Field");
}

}  // namespace
}  // namespace kalvex
