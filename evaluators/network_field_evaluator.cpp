/*
 * Computes an element's attribute value from the fields of its row, either by reading one field
 * directly or by running a script function generated from the expression. SetExpression rewrites
 * and compiles the text, Initialize binds the field names to indexes in the source class and
 * prepares the length measurement, and Evaluate needs both to have succeeded. Parameters, field
 * names, field indexes and argument slots share one order, set by where names first occur in the
 * expression and then in the pre-logic. The shape field stands for the length of the shape, not
 * for its stored value.
 */
#include "evaluators/network_field_evaluator.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "evaluators/evaluator_protocol.h"
#include "evaluators/field_expression.h"
#include "evaluators/script_support.h"
#include "framework/element_interfaces.h"
#include "framework/module_texts.h"
#include "framework/source_interfaces.h"
#include "platform/com/class_map.h"
#include "platform/com/error_info.h"
#include "platform/com/safearray.h"
#include "platform/core/geodesic.h"
#include "platform/gis/geometry.h"
#include "platform/gis/shape_data.h"

namespace kalvex {
namespace {

constexpr EvaluatorIdentity kIdentity{CLSID_NetworkFieldEvaluator, L"NetworkFieldEvaluator", L"ULVO Field",
                                     kFieldDisplayNameId, L"Field"};

// Used both to generate the function and to run it, so the two must agree.
constexpr wchar_t kFunctionName[] = L"ulvo__FieldValue";
constexpr UINT kFieldLabelId = 47;

// Units in which a shape length is the data's own length: none, or a time.
bool IsPlanarUnit(LONG units) {
  // The range test relies on each unit numbered between seconds and days being a time.
  return units == ulvoNAUUnknown || (units >= ulvoNAUSeconds && units <= ulvoNAUDays);
}

// Text, dates and nulls are not numeric here, and Evaluate turns them into 0. Booleans are missing
// from the list because Evaluate lets them through by a test of its own.
bool IsNumericValue(const VARIANT& v) {
  switch (v.vt) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_I8: case VT_UI8:
    case VT_INT: case VT_UINT: case VT_R4: case VT_R8: case VT_CY: case VT_DECIMAL:
      return true;
    default:
      return false;
  }
}

// A line's vertices and, for each, whether a part starts there, read the way a copy of the line
// made vertex by vertex would hold them (a part starts where the next part start is reached).
HRESULT ReadLine(IGeometry* shape, std::vector<kxgis::XY>* points, std::vector<bool>* partStart) {
  ComPtr<ILineVertices> vertices = QueryAs<ILineVertices>(shape);
  if (!vertices) return E_NOINTERFACE;
  ComPtr<ILineParts> parts = QueryAs<ILineParts>(shape);
  // A shape without the parts interface is read as one single part.
  LONG count = 0, partCount = 1;
  HRESULT hr = vertices->get_PointCount(&count);
  if (FAILED(hr)) return hr;
  if (parts && FAILED(hr = parts->get_PartCount(&partCount))) return hr;
  points->resize(static_cast<size_t>(std::max<LONG>(count, 0)));
  partStart->assign(points->size(), false);
  // The vertex count serves as the "no further part" mark, since the loop index cannot reach it.
  // With 7 vertices and parts starting at 0 and 4, nextStart is 4 and then 7, and the flags end up
  // set at 0 and 4.
  LONG nextPart = 1, nextStart = count;
  if (parts && partCount > 1 && FAILED(hr = parts->get_PartStart(1, &nextStart))) return hr;
  for (LONG i = 0; i < count; ++i) {
    if (i == nextStart) {
      (*partStart)[i] = true;
      ++nextPart;
      nextStart = count;
      if (nextPart < partCount && FAILED(hr = parts->get_PartStart(nextPart, &nextStart))) return hr;
    }
    if (FAILED(hr = vertices->QueryCoords(i, &(*points)[i].x, &(*points)[i].y))) return hr;
  }
  // The loop looks for starts from part 1 onwards, so the first vertex is flagged here.
  if (!partStart->empty()) partStart->front() = true;
  return S_OK;
}

// The sum of a line's segments within its parts, in vertex order.
template <class Measure>
double SumOfSegments(const std::vector<kxgis::XY>& points, const std::vector<bool>& partStart, Measure measure) {
  double total = 0.0;
  // A vertex that starts a part has no segment back to the one before it, so gaps between parts
  // add nothing. With five vertices and starts at 0 and 3, the segments 0-1, 1-2 and 3-4 are
  // summed.
  for (size_t k = 1; k < points.size(); ++k)
    if (!partStart[k]) total += measure(points[k - 1], points[k]);
  return total;
}

}  // namespace

NetworkFieldEvaluator::NetworkFieldEvaluator(IUnknown* outer) : ExpressionEvaluator(outer, kIdentity) {}

NetworkFieldEvaluator::~NetworkFieldEvaluator() = default;

// A text that does not compile is still stored and the call succeeds. The failure is kept in
// compileFailed_, and Initialize, Evaluate and ValidateSource report it later. Only a failure to
// store the texts is returned.
HRESULT NetworkFieldEvaluator::SetExpression(BSTR expression, BSTR preLogic) {
  const HRESULT hr = StoreTexts(expression, preLogic);
  if (FAILED(hr)) return hr;
  compileFailed_ = false;
  if (FAILED(BuildAndCompile())) compileFailed_ = true;
  // A bound evaluator binds the new fields at once, so that its indexes always match the function;
  // fields the class lacks leave it unbound until the next initialisation.
  if (initialized_ && !compileFailed_ && FAILED(BindFields())) {
    initialized_ = false;
    // The call returns success, so an error record left by the failed binding must not remain for
    // the caller to find.
    SetErrorInfo(0, nullptr);
  }
  return S_OK;
}

HRESULT NetworkFieldEvaluator::BuildAndCompile() {
  loneField_ = IsLoneFieldExpression(expression_, &loneFieldName_);
  if (!loneField_) loneFieldName_.clear();
  // Such an expression is read straight from the row and needs no script engine. fieldNames_ may
  // still hold the names of an earlier expression after this return, so code that uses them has to
  // check loneField_ first.
  if (preLogic_.empty() && loneField_) return S_OK;
  std::vector<std::wstring> names;
  const std::wstring body = RewriteFieldReferences(expression_, names);
  // Both texts extend the same list, and the parameter count is final only after this second pass.
  // "[A] + [B]" with the pre-logic "x = [b] + [C]" gives the names A, B, C and the pre-logic "x =
  // ulvoField__1 + ulvoField__2".
  const std::wstring preLogic = RewriteFieldReferences(preLogic_, names);
  return SetUpScript(names, ScriptFunctionText(kFunctionName, FieldParameterList(names.size()), preLogic, body));
}

HRESULT NetworkFieldEvaluator::SetUpScript(std::vector<std::wstring> names, std::wstring text) {
  functionText_ = std::move(text);
  fieldNames_ = std::move(names);
  HRESULT hr = S_OK;
  // The engine is created for the first expression that needs it and reused for later ones.
  if (!script_ && FAILED(hr = CreateScriptControl(std::addressof(script_)))) return hr;
  if (FAILED(hr = script_->put_Language(BString(kScriptLanguage)))) return hr;
  if (FAILED(hr = script_->AddCode(BString(functionText_.c_str())))) return hr;
  if (FAILED(hr = script_->put_AllowUI(VARIANT_FALSE))) return hr;
  arguments_.Clear();
  // One slot for each parameter, in parameter order. An expression without fields gets an array of
  // no elements rather than a null one.
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(fieldNames_.size()));
  if (!array) return E_OUTOFMEMORY;
  // Marked as an array only once the array exists, so that a failed allocation does not leave the
  // variant claiming one.
  arguments_.Ptr()->vt = VT_ARRAY | VT_VARIANT;
  arguments_.Ptr()->parray = array;
  return S_OK;
}

HRESULT NetworkFieldEvaluator::CompileError() {
  // Without an engine there is no script error to quote, so this case has an error code of its
  // own.
  if (!script_) return PemmetUtil::ChainError(KX_E_SCRIPT_ENGINE_UNAVAILABLE, IID_INetworkEvaluatorInfo, nullptr);
  std::wstring text;
  if (FAILED(ScriptErrorText(script_.Get(), &text))) return E_FAIL;
  // The message is the script's own text followed by " : " and the attribute name that Initialize
  // stored.
  text += L" : ";
  text += attributeName_.View();
  return PemmetUtil::ChainError(KX_E_FIELD_SCRIPT_FAILED, IID_INetworkFieldEvaluator, text.c_str());
}

HRESULT NetworkFieldEvaluator::Initialize(IKalvex* dataset, IDEKalvex* definition, INetworkSource* source,
                                          INetworkAttribute* attribute) {
  // The dataset is needed for the spatial reference and the source class.
  if (!dataset || !definition || !source || !attribute) return E_INVALIDARG;
  // Lowered before anything can fail, so that an initialisation that stops halfway leaves Evaluate
  // refusing to run instead of using a partial binding.
  initialized_ = false;
  // The name has to be read before the compile check below, because CompileError puts it in its
  // message.
  HRESULT hr = attribute->get_Name(&attributeName_);
  if (FAILED(hr) || FAILED(hr = attribute->get_Units(&attributeUnits_))) return hr;
  if (FAILED(hr = KeepSpheroid(dataset))) return hr;
  if (compileFailed_) return CompileError();

  BString name;
  if (FAILED(hr = source->get_Name(&name))) return hr;
  ComPtr<IKalvexClasses> classes = QueryAs<IKalvexClasses>(dataset);
  if (!classes) return E_NOINTERFACE;
  ComPtr<IFeatureClass> featureClass;
  if (FAILED(hr = classes->get_ClassByName(name, &featureClass))) return hr;
  // Kept beyond this call because SetExpression resolves the fields of a new expression against
  // it.
  sourceClass_ = std::move(featureClass);
  if (FAILED(hr = BindFields())) return hr;

  LONG elementType = 0, usageType = -1;
  if (FAILED(hr = source->get_ElementType(&elementType))) return hr;
  scaleByEdgePart_ = false;
  if (elementType == ulvoNETEdge) {
    if (FAILED(hr = attribute->get_UsageType(&usageType))) return hr;
    // Only cost attributes on edges are scaled by the part of the edge in use; other usages and
    // other element types keep the full value.
    scaleByEdgePart_ = usageType == ulvoNAUTCost;
  }
  initialized_ = true;
  return S_OK;
}

HRESULT NetworkFieldEvaluator::KeepSpheroid(IKalvex* dataset) {
  // Everything from an earlier dataset is dropped first, since the early returns below would
  // otherwise leave an old ellipsoid in use.
  geographic_ = nullptr;
  semiMajorAxis_ = 0.0;
  eccentricitySquared_ = 0.0;
  geodesic_.reset();
  projection_ = kxgis::PointProjection{};
  ComPtr<IGeoDataset> geoDataset = QueryAs<IGeoDataset>(dataset);
  if (!geoDataset) return E_NOINTERFACE;
  ComPtr<ISpatialReference> reference;
  HRESULT hr = geoDataset->get_SpatialReference(&reference);
  if (FAILED(hr)) return hr;
  LONG kind = kGisSrUnknown;
  // A dataset whose reference is absent or of unreadable kind is accepted; geographic_ stays null,
  // and ShapeLength then takes the shape's own length.
  if (!reference || FAILED(reference->get_Kind(&kind))) return S_OK;
  if (kind == kGisSrGeographic) {
    geographic_ = reference;
  } else if (kind == kGisSrProjected) {
    // A projected system that names no readable geographic one keeps planar lengths.
    ComPtr<IProjectedCoordinateSystem> projected = QueryAs<IProjectedCoordinateSystem>(reference.Get());
    if (projected && FAILED(hr = projected->get_GeographicCoordinateSystem(&geographic_))) return hr;
  }
  if (!geographic_) return S_OK;
  double inverseFlattening = 0.0;
  geographic_->get_SemiMajorAxis(&semiMajorAxis_);
  geographic_->get_InverseFlattening(&inverseFlattening);
  // An inverse flattening of 0 is taken as a sphere, which also avoids the division by zero. For
  // 300 the flattening is about 0.003333 and the squared eccentricity (2 - 0.003333) * 0.003333,
  // about 0.006656.
  const double flattening = inverseFlattening != 0.0 ? 1.0 / inverseFlattening : 0.0;
  eccentricitySquared_ = (2.0 - flattening) * flattening;
  geodesic_.emplace(semiMajorAxis_, eccentricitySquared_);
  return S_OK;
}

namespace {

HRESULT FindField(IFields* fields, const std::wstring& name, LONG* index, std::wstring* missingName) {
  const HRESULT hr = fields->FindField(BString(name.c_str()), index);
  if (FAILED(hr)) return hr;
  // An index of -1 means that the class has no such field. The lookup itself succeeded, so the
  // error is made here, and the name is passed back for ValidateSource to show.
  if (*index != -1) return S_OK;
  *missingName = name;
  String text;
  text.Format(L"field name: %s", name.c_str());
  return PemmetUtil::ChainError(KX_E_EVALUATOR_FIELD_NOT_FOUND, IID_INetworkEvaluator, text);
}

}  // namespace

// Writes only to the given binding and changes no member, so that ValidateSource can test a class
// without disturbing the one bound by Initialize.
HRESULT NetworkFieldEvaluator::ResolveFields(IFeatureClass* featureClass, FieldBinding* out) const {
  BString shapeName;
  ComPtr<IFields> fields;
  HRESULT hr = featureClass->get_ShapeFieldName(&shapeName);
  if (FAILED(hr) || FAILED(hr = featureClass->get_Fields(&fields))) return hr;
  // Evaluate and FillArguments compare field indexes with this one to decide between reading a
  // value and measuring the shape.
  if (FAILED(hr = fields->FindField(shapeName, &out->shapeIndex))) return hr;
  if (loneField_) return FindField(fields.Get(), loneFieldName_, &out->loneIndex, &out->missingName);
  for (const std::wstring& name : fieldNames_) {
    LONG index = -1;
    if (FAILED(hr = FindField(fields.Get(), name, &index, &out->missingName))) return hr;
    // Appended in the order of fieldNames_, so that entry i belongs to parameter i.
    out->indexes.push_back(index);
  }
  return S_OK;
}

// Resolves into a local binding and takes it over only as a whole; if a field is missing, the
// earlier indexes remain.
HRESULT NetworkFieldEvaluator::BindFields() {
  FieldBinding binding;
  const HRESULT hr = ResolveFields(sourceClass_.Get(), &binding);
  if (FAILED(hr)) return hr;
  shapeFieldIndex_ = binding.shapeIndex;
  loneFieldIndex_ = binding.loneIndex;
  fieldIndexes_ = std::move(binding.indexes);
  return S_OK;
}

HRESULT NetworkFieldEvaluator::Evaluate(INetworkElement* element, IRowValues* row, VARIANT* value) {
  if (!value) return E_POINTER;
  if (!element || !row) return E_INVALIDARG;
  // Tested before initialized_, because a failed compile also keeps Initialize from finishing and
  // is the more telling cause.
  if (compileFailed_) return CompileError();
  if (!initialized_) return PemmetUtil::ChainError(KX_E_EVALUATOR_NOT_INITIALIZED, IID_INetworkEvaluator, nullptr);

  Variant result;
  HRESULT hr = S_OK;
  if (loneField_) {
    // Naming the shape field asks for the length of the shape, not for the geometry.
    if (loneFieldIndex_ != shapeFieldIndex_) {
      if (FAILED(hr = row->get_Value(loneFieldIndex_, result.Ptr()))) return hr;
    } else {
      double length = 0.0;
      if (FAILED(hr = ShapeLength(row, &length))) return hr;
      result = Variant(length);
    }
  } else {
    if (FAILED(hr = FillArguments(row))) return hr;
    if (!script_) return PemmetUtil::ChainError(KX_E_SCRIPT_ENGINE_UNAVAILABLE, IID_INetworkEvaluatorInfo, nullptr);
    if (FAILED(script_->Run(BString(kFunctionName), &arguments_.Ptr()->parray, result.Ptr()))) {
      // The script's own words say why; the caller's record names the element.
      std::wstring why;
      // If the script's text cannot be read, the error goes out without a detail.
      const bool said = SUCCEEDED(ScriptErrorText(script_.Get(), &why));
      return PemmetUtil::ChainError(KX_E_FIELD_SCRIPT_FAILED, IID_INetworkEvaluator, said ? why.c_str() : nullptr);
    }
  }
  // Other results count as 0 and are not converted: the text "12" gives 0, not 12. A Boolean
  // passes unchanged.
  if (result.Type() != VT_BOOL && !IsNumericValue(result.Get())) result = Variant(LONG{0});
  if (scaleByEdgePart_ && FAILED(hr = ScaleByEdgePart(element, result))) return hr;
  // The caller's variant is written only after every step has succeeded, and its former content is
  // not freed.
  VariantInit(value);
  *value = result.Detach();
  return S_OK;
}

HRESULT NetworkFieldEvaluator::FillArguments(IRowValues* row) {
  VARIANT* slots = nullptr;
  SAFEARRAY* array = arguments_.Get().parray;
  // The array stays locked until the matching unaccess call, so the loop leaves by break or by its
  // condition and not by return.
  HRESULT hr = SafeArrayAccessData(array, reinterpret_cast<void**>(&slots));
  if (FAILED(hr)) return hr;
  double length = 0.0;
  for (size_t i = 0; i < fieldIndexes_.size() && SUCCEEDED(hr); ++i) {
    // The slots still hold the values of the previous row; clearing releases strings and the like
    // before they are overwritten.
    VariantClear(&slots[i]);
    if (fieldIndexes_[i] != shapeFieldIndex_) {
      hr = row->get_Value(fieldIndexes_[i], &slots[i]);
      continue;
    }
    // Measured once per evaluation; a zero length is measured again.
    if (length == 0.0 && FAILED(hr = ShapeLength(row, &length))) break;
    slots[i].vt = VT_R8;
    slots[i].dblVal = length;
  }
  SafeArrayUnaccessData(array);
  return hr;
}

HRESULT NetworkFieldEvaluator::ShapeLength(IRowValues* row, double* length) {
  *length = 0.0;
  ComPtr<IFeatureShape> feature = QueryAs<IFeatureShape>(row);
  if (!feature) return E_NOINTERFACE;
  ComPtr<IGeometry> shape;
  HRESULT hr = feature->get_Shape(&shape);
  if (FAILED(hr)) return hr;
  ComPtr<ICurve> curve = QueryAs<ICurve>(shape.Get());
  // A shape that is not a curve, such as a point, has length 0, which is not an error.
  if (!curve) return S_OK;
  // The ellipsoid is used only if the attribute has a unit other than none or a time and a
  // geographic system is known. Otherwise the length stays in the units of the shape's
  // coordinates.
  if (!IsPlanarUnit(attributeUnits_) && geographic_) return GeodesicLength(shape.Get(), length);
  // A length that cannot be read counts as 0 and does not stop the evaluation.
  if (FAILED(curve->get_Length(length))) *length = 0.0;
  return S_OK;
}

// The line is measured on a copy of its vertices brought into the geographic system; one that
// cannot be brought there is measured as it stands. The projection is set once per reference the
// shapes carry, the ellipsoid once per initialisation.
HRESULT NetworkFieldEvaluator::GeodesicLength(IGeometry* shape, double* length) {
  if (!geodesic_) geodesic_.emplace(semiMajorAxis_, eccentricitySquared_);
  // Both buffers are members refilled for each line, which saves allocations but means that one
  // evaluator must not measure two shapes at the same time.
  if (FAILED(ReadLine(shape, &linePoints_, &lineParts_))) {
    *length = -1.0;
    return S_OK;
  }
  ComPtr<ISpatialReference> reference;
  if (FAILED(shape->get_SpatialReference(&reference))) reference = nullptr;
  if (!projection_.IsFor(reference.Get(), geographic_.Get())) projection_.Set(reference.Get(), geographic_.Get());
  if (FAILED(projection_.Apply(linePoints_.data(), linePoints_.size()))) {
    *length = SumOfSegments(linePoints_, lineParts_,
                            [](const kxgis::XY& a, const kxgis::XY& b) { return std::hypot(b.x - a.x, b.y - a.y); });
    return S_OK;
  }
  *length = SumOfSegments(linePoints_, lineParts_, [this](const kxgis::XY& a, const kxgis::XY& b) {
    // Each segment is requested in the attribute's units, so the sum needs no conversion.
    return geodesic_->Distance(a.x, a.y, b.x, b.y, attributeUnits_, nullptr, nullptr);
  });
  return S_OK;
}

HRESULT NetworkFieldEvaluator::ScaleByEdgePart(INetworkElement* element, Variant& value) {
  ComPtr<INetworkEdge> edge = QueryAs<INetworkEdge>(element);
  if (!edge) return E_NOINTERFACE;
  double from = 0.0, to = 0.0;
  HRESULT hr = edge->QueryPositions(&from, &to);
  if (FAILED(hr)) return hr;
  // The whole edge, in either direction, keeps the value and also its type, so an integer stays an
  // integer.
  if ((from == 0.0 && to == 1.0) || (from == 1.0 && to == 0.0)) return S_OK;
  Variant converted;
  if (FAILED(hr = VariantChangeType(converted.Ptr(), &value.Get(), 0, VT_R8))) return hr;
  // The result is a double, and the absolute difference makes the direction irrelevant: 10 on the
  // part from 0.75 to 0.25 gives 10 * 0.5 = 5.0.
  value = Variant(converted.Get().dblVal * std::fabs(to - from));
  return S_OK;
}

HRESULT NetworkFieldEvaluator::get_RequiredFieldNames(IStringArray** names) {
  if (!names) return E_POINTER;
  *names = nullptr;
  ComPtr<IStringArray> made;
  HRESULT hr = CreateByClsid(CLSID_StringArray, &made);
  if (FAILED(hr)) return hr;
  if (loneField_) {
    if (FAILED(hr = made->Add(BString(loneFieldName_.c_str())))) return hr;
  } else {
    // The names come out as first spelt in the expression or pre-logic, and spellings that differ
    // only in case appear once.
    for (const std::wstring& name : fieldNames_)
      if (FAILED(hr = made->Add(BString(name.c_str())))) return hr;
  }
  *names = made.Detach();
  return S_OK;
}

HRESULT NetworkFieldEvaluator::SupportsSource(INetworkSource* source, INetworkAttribute*, VARIANT_BOOL* supported) {
  if (!source) return E_INVALIDARG;
  if (!supported) return E_POINTER;
  LONG sourceType = 0;
  const HRESULT hr = source->get_SourceType(&sourceType);
  if (FAILED(hr)) return hr;
  *supported = sourceType == ulvoNSTSystemJunction ? VARIANT_FALSE : VARIANT_TRUE;
  return S_OK;
}

HRESULT NetworkFieldEvaluator::SupportsDefault(LONG, INetworkAttribute*, VARIANT_BOOL* supported) {
  if (!supported) return E_POINTER;
  *supported = VARIANT_FALSE;
  return S_OK;
}

// Reports two outcomes. The return value covers failures on the way to the container's dataset or
// workspace, while classResult tells how the class lookup went, which ValidateSource turns into a
// verdict instead of a failed call.
HRESULT NetworkFieldEvaluator::FindSourceClass(IUnknown* container, INetworkSource* source,
                                               ComPtr<IFeatureClass>* out, HRESULT* classResult) {
  *classResult = E_NOINTERFACE;
  BString name;
  HRESULT hr = source->get_Name(&name);
  if (FAILED(hr)) return hr;
  if (ComPtr<IFeatureDatasetExtension> extension = QueryAs<IFeatureDatasetExtension>(container)) {
    ComPtr<IFeatureDataset> dataset;
    if (FAILED(hr = extension->get_FeatureDataset(&dataset))) return hr;
    if (ComPtr<IKalvexClasses> classes = QueryAs<IKalvexClasses>(dataset.Get()))
      *classResult = classes->get_ClassByName(name, &*out);
  } else if (ComPtr<IWorkspaceExtension2> extension = QueryAs<IWorkspaceExtension2>(container)) {
    ComPtr<IWorkspace> workspace;
    if (FAILED(hr = extension->get_Workspace(&workspace))) return hr;
    if (ComPtr<IFeatureWorkspace> features = QueryAs<IFeatureWorkspace>(workspace.Get()))
      *classResult = features->OpenFeatureClass(name, &*out);
  } else {
    // Neither extension: there is no place to look the class up.
    return E_INVALIDARG;
  }
  // Success without a class is turned into a failure, so that a caller seeing success may use the
  // class.
  if (SUCCEEDED(*classResult) && !*out) *classResult = E_FAIL;
  return S_OK;
}

HRESULT NetworkFieldEvaluator::ValidateSource(IUnknown* container, INetworkSource* source,
                                              INetworkAttribute* attribute, LONG* errorCode, BSTR* errorDescription,
                                              BSTR* errorDetail, VARIANT_BOOL* valid) {
  if (!VerdictOutsGiven(errorCode, errorDescription, errorDetail, valid)) return E_POINTER;
  if (!source || !attribute) return E_INVALIDARG;
  *valid = VARIANT_FALSE;
  *errorDetail = nullptr;
  // Clears any older error record, which could otherwise be taken for the outcome of this
  // validation.
  SetErrorInfo(0, nullptr);

  VARIANT_BOOL supported = VARIANT_FALSE;
  HRESULT hr = SupportsSource(source, attribute, &supported);
  if (FAILED(hr)) return hr;
  LONG code = 0;
  std::wstring detail;
  // The first problem found decides the code. The class is looked up last, once the source is
  // supported and the expression is present and compiled.
  if (!supported) {
    code = KX_E_EVALUATOR_SOURCE_NOT_SUPPORTED;
  } else if (expression_.empty()) {
    code = KX_E_EXPRESSION_INVALID;
  } else if (compileFailed_) {
    if (!script_) return PemmetUtil::ChainError(KX_E_SCRIPT_ENGINE_UNAVAILABLE, IID_INetworkEvaluatorInfo, nullptr);
    if (FAILED(ScriptErrorText(script_.Get(), &detail))) return E_FAIL;
    code = KX_E_EXPRESSION_INVALID;
  } else {
    ComPtr<IFeatureClass> featureClass;
    HRESULT classResult = S_OK;
    if (FAILED(hr = FindSourceClass(container, source, std::addressof(featureClass), &classResult))) return hr;
    // Only checked: the class and indexes of Initialize stay as they are.
    FieldBinding binding;
    if (FAILED(classResult)) {
      code = classResult;
    } else if (FAILED(hr = ResolveFields(featureClass.Get(), &binding))) {
      // A missing field is a finding about the expression, so its error becomes the verdict's code
      // and the call still returns success.
      code = hr;
      detail = LoadModuleString(kFieldLabelId) + L": " + binding.missingName;
    }
  }
  FillVerdict(code, detail.c_str(), errorCode, errorDescription, errorDetail, valid);
  return S_OK;
}

HRESULT NetworkFieldEvaluator::ValidateDefault(LONG, INetworkAttribute* attribute, LONG* errorCode,
                                               BSTR* errorDescription, BSTR* errorDetail, VARIANT_BOOL* valid) {
  if (!VerdictOutsGiven(errorCode, errorDescription, errorDetail, valid)) return E_POINTER;
  if (!attribute) return E_INVALIDARG;
  // Always a negative verdict, in line with the answer of SupportsDefault.
  FillVerdict(KX_E_FIELD_EVALUATOR_NOT_DEFAULT, nullptr, errorCode, errorDescription, errorDetail, valid);
  return S_OK;
}

// The answer does not depend on the expression: it is true even for one that names no field.
HRESULT NetworkFieldEvaluator::get_NeedsFields(VARIANT_BOOL* needsFields) {
  if (!needsFields) return E_POINTER;
  *needsFields = VARIANT_TRUE;
  return S_OK;
}

}  // namespace kalvex
