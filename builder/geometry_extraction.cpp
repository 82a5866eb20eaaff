// Geometry extraction: connectivity rules, then build records, source by source.
#include "builder/geometry_extraction.h"

#include <cinttypes>
#include <cmath>
#include <memory>

#include "builder/build_codes.h"
#include "builder/build_settings.h"
#include "builder/build_steps.h"
#include "builder/hierarchy.h"
#include "builder/sql_names.h"
#include "framework/module_texts.h"
#include "platform/com/bstr.h"
#include "platform/core/text.h"
#include "platform/core/variant_holder.h"

namespace kalvex::builder {
namespace {

// Texts of the feature error lines.
constexpr UINT kObjectIdFails = 60;
constexpr UINT kGeometryFails = 61;
constexpr UINT kIsEmptyFails = 62;
constexpr UINT kGeometryEmpty = 63;
constexpr UINT kFromElevationFails = 64;
constexpr UINT kToElevationFails = 65;
constexpr UINT kElevationFails = 66;
constexpr UINT kNoConnectivity = 67;
constexpr UINT kPointCountFails = 68;
constexpr UINT kTooFewVertices = 69;
constexpr UINT kLineNotInterpreted = 70;
constexpr UINT kSubtypeFails = 71;
constexpr UINT kZeroLength = 79;
// A location that is not a number cannot be sorted or matched.
constexpr wchar_t kCoordinateNotFinite[] = L"The feature's geometry has a coordinate that is not a finite number.";

// The field's index in the class, or -1 for an empty name or a field the class does not have.
template <class Finder>
LONG FieldIndex(Finder* finder, BSTR name) {
  // SysStringLen gives 0 for a null BSTR as well, so a null name also ends here without a lookup.
  if (SysStringLen(name) == 0) return -1;
  LONG index = -1;
  if (FAILED(finder->FindField(name, &index))) return -1;
  return index;
}

// An elevation value: VT_I4 when the field holds a number, VT_NULL when it holds nothing.
enum class Elevation { None, Value, Unreadable };
// A failed get_Value is also passed out through readFailure. HandleEdge ends the extraction on it,
// while a value that merely does not convert rejects just the one feature; HandleJunction rejects
// the feature in both cases.
Elevation ReadElevation(IRow* row, LONG field, LONG* value, HRESULT* readFailure) {
  Variant raw;
  *readFailure = row->get_Value(field, &raw);
  if (FAILED(*readFailure)) return Elevation::Unreadable;
  if (raw.Type() == VT_NULL || raw.Type() == VT_EMPTY) return Elevation::None;
  Variant changed;
  // The conversion rounds, so 2.6 becomes 3, and it fails on text that is not a number or on a
  // value outside 32 bits.
  if (FAILED(VariantChangeType(&changed, &raw.Get(), 0, VT_I4))) return Elevation::Unreadable;
  *value = changed.Get().lVal;
  return Elevation::Value;
}

// What one source's features go through: the searches of its batches, the error lines, the
// progress and cancel points.
class SourceExtraction {
 public:
  // Input, output and context are held by reference and must outlive this object. The tolerance is
  // the same 2 / precision that PointsNearlyEqual uses: a precision of 1000 gives 0.002.
  SourceExtraction(const ExtractionInput& input, SourceIndex index, ExtractedVertices& out, BuildContext& context)
      : input_(input), index_(index), entry_(input.sources[static_cast<size_t>(index.value)]), out_(out),
        context_(context) {
    entry_.source->get_ID(&sourceId_);
    name_ = SourceName(entry_.source.Get());
    tolerance_ = 2.0 / input.xyPrecision;
  }

  HRESULT Junctions();
  HRESULT Edges();

 private:
  // Runs each feature of every batch through handle, which answers S_OK (taken), S_FALSE (left
  // out) or a failure that ends the extraction.
  template <class F>
  HRESULT ForEachFeature(F handle, bool anyCancelAnswer);
  // Object id and a non-empty shape; false after an error line.
  bool ReadIdentityAndShape(IFeature* feature, LONG* oid, ComPtr<IGeometry>* shape);
  // This just writes the error line. The caller must still return S_FALSE, or false, for the
  // feature to be left out.
  void Reject(LONG oid, UINT text) { context_.log.LogFeatureError(name_, oid, LoadModuleString(text)); }
  void Reject(LONG oid, const wchar_t* text) { context_.log.LogFeatureError(name_, oid, text); }
  HRESULT HandleJunction(IFeature* feature, LONG elevationField);
  HRESULT HandleEdge(IFeature* feature);
  HRESULT EmitParts(ICurve* curve, const EdgeVertexRecord& base, LONG oid);
  HRESULT EmitVertex(const EdgeVertexRecord& base, LONG v, LONG anchor, bool end);

  const ExtractionInput& input_;
  SourceIndex index_;
  const BuildSource& entry_;
  ExtractedVertices& out_;
  BuildContext& context_;
  LONG sourceId_ = -1;
  std::wstring name_;
  double tolerance_ = 0;
  // Counts the features that handle took; rejected ones are not in it.
  int64_t features_ = 0;

  // Edge sources.
  bool hasSubtypes_ = false;
  // Stays null when the build has no hierarchy attribute, and HandleEdge then skips the
  // evaluation.
  ComPtr<INetworkEvaluator> hierarchy_;
  LONG fromField_ = -1;
  LONG toField_ = -1;
  // A buffer reused from line to line that grows but does not shrink. Entries from vertexCount_ on
  // may belong to an earlier, longer line, so readers must stop at vertexCount_.
  std::vector<LineVertexInfo> info_;
  std::vector<LONG> kept_;
  LONG vertexCount_ = 0;
  // These flags and the two values below belong to the current line: HandleEdge sets them before
  // EmitParts, and EmitVertex reads them.
  bool fromSet_ = false;
  bool toSet_ = false;
  LONG fromValue_ = 0;
  LONG toValue_ = 0;
};

template <class F>
HRESULT SourceExtraction::ForEachFeature(F handle, bool anyCancelAnswer) {
  std::vector<std::wstring> clauses;
  // A class that is not split still gives one clause, so the loop below runs once for it.
  HRESULT hr = GetObjectIdBatches(entry_.featureClass.Get(), &clauses);
  if (FAILED(hr)) return hr;
  context_.log.LogStep(FormatText("  Extracting %s: ", WideToUtf8(name_).c_str()), true);
  features_ = 0;
  for (const std::wstring& clause : clauses) {
    ComPtr<IQueryFilter> filter;
    // With a single batch the filter gets no clause and the search covers the whole class; id
    // ranges are needed just when there are several.
    if (FAILED(hr = kxgis::NewQueryFilter(clauses.size() > 1 ? clause.c_str() : nullptr, &filter))) return hr;
    ComPtr<IFeatureCursor> cursor;
    if (FAILED(hr = entry_.featureClass->Search(filter.Get(), VARIANT_TRUE, &cursor))) return hr;
    for (;;) {
      ComPtr<IFeature> feature;
      hr = cursor->NextFeature(&feature);
      // A cursor that fails is not the end of the features: the network would silently lack them.
      if (FAILED(hr)) return hr;
      // The end of a batch is a success code other than S_OK or a null feature. It leaves the
      // inner loop, and the next clause opens a new cursor.
      if (hr != S_OK || !feature) break;
      hr = handle(feature.Get());
      if (FAILED(hr)) return hr;
      // A feature left out is neither counted nor polled for; the interval below goes by features
      // taken.
      if (hr != S_OK) continue;
      // The count is raised after this test, so the first feature taken already logs and polls.
      if (features_ % kPollInterval == 0) {
        context_.log.LogStep(FormatText("    %6" PRId64 " features: ", features_), false);
        if (FAILED(hr = PollCancel(context_.events, anyCancelAnswer))) return hr;
      }
      ++features_;
    }
  }
  // The feature count is this source's own, but the vertex count comes from the sorter that the
  // sources share, so it includes the records of earlier sources.
  context_.log.LogStep(FormatText("  Extracted %s, %" PRId64 " features, %" PRIu64 " vertices: ",
                                  WideToUtf8(name_).c_str(), features_, out_.vertices->RecordCount()),
                       false);
  return S_OK;
}

bool SourceExtraction::ReadIdentityAndShape(IFeature* feature, LONG* oid, ComPtr<IGeometry>* shape) {
  *oid = 0;
  // The id is read first because the later error lines name the feature by it. If it cannot be
  // read, the line carries 0.
  if (FAILED(feature->get_OID(oid))) {
    Reject(0, kObjectIdFails);
    return false;
  }
  if (FAILED(feature->get_Shape(shape->AddressOf()))) {
    Reject(*oid, kGeometryFails);
    return false;
  }
  // A missing shape and an empty one are reported with the same text, but the null test must come
  // first since get_IsEmpty is called on the shape.
  if (!*shape) {
    Reject(*oid, kGeometryEmpty);
    return false;
  }
  VARIANT_BOOL empty = VARIANT_FALSE;
  if (FAILED((*shape)->get_IsEmpty(&empty))) {
    Reject(*oid, kIsEmptyFails);
    return false;
  }
  if (empty) {
    Reject(*oid, kGeometryEmpty);
    return false;
  }
  return true;
}

HRESULT SourceExtraction::Junctions() {
  auto source = QueryAs<IJunctionFeatureSource>(entry_.source.Get());
  if (!source) return E_NOINTERFACE;
  // The rules must be in the tables before the first feature is handled, because HandleJunction
  // looks them up and rejects a feature that has none.
  HRESULT hr = out_.connectivity.ReadJunctionSource(index_, source.Get(), entry_.featureClass.Get());
  if (FAILED(hr)) return hr;
  BSTR elevationName = nullptr;
  if (FAILED(hr = source->get_ElevationFieldName(&elevationName))) return hr;
  ComPtr<IFields> fields;
  // The result is tested after the name has been freed, so that a failure here does not leak the
  // string. The index is found once per source and passed to each feature.
  hr = entry_.featureClass->get_Fields(&fields);
  const LONG elevationField = SUCCEEDED(hr) ? FieldIndex(fields.Get(), elevationName) : -1;
  SysFreeString(elevationName);
  if (FAILED(hr)) return hr;
  return ForEachFeature([&](IFeature* feature) { return HandleJunction(feature, elevationField); }, false);
}

// The tests that can reject the feature come before NewJunctionRecord, so a feature left out adds
// no record to the sorter.
HRESULT SourceExtraction::HandleJunction(IFeature* feature, LONG elevationField) {
  LONG oid = 0;
  ComPtr<IGeometry> shape;
  if (!ReadIdentityAndShape(feature, &oid, std::addressof(shape))) return S_FALSE;
  LONG subtype = 0;
  // The subtype is read whether or not the source uses subtypes, and a failure rejects the one
  // feature. HandleEdge differs: it reads the subtype just for classes that have them, and a
  // failure there ends the extraction.
  auto subtypes = QueryAs<IRowSubtype>(feature);
  if (!subtypes || FAILED(subtypes->get_SubtypeCode(&subtype))) {
    Reject(oid, kSubtypeFails);
    return S_FALSE;
  }
  bool hasElevation = false;
  LONG elevation = 0;
  if (elevationField != -1) {
    HRESULT readFailure = S_OK;
    switch (ReadElevation(feature, elevationField, &elevation, &readFailure)) {
      case Elevation::Unreadable:
        Reject(oid, kElevationFails);
        return S_FALSE;
      case Elevation::Value:
        hasElevation = true;
        break;
      // An empty field is no error: the junction is kept and marked as having no elevation.
      case Elevation::None:
        break;
    }
  }
  const JunctionConnectivity* rules = out_.connectivity.FindJunction(index_, subtype);
  if (!rules) {
    Reject(oid, kNoConnectivity);
    return S_FALSE;
  }
  double x = 0;
  double y = 0;
  auto point = QueryAs<IPointShape>(shape.Get());
  if (!point || FAILED(point->QueryCoords(&x, &y))) {
    Reject(oid, kGeometryFails);
    return S_FALSE;
  }
  if (!std::isfinite(x) || !std::isfinite(y)) {
    Reject(oid, kCoordinateNotFinite);
    return S_FALSE;
  }
  JunctionPointRecord* record = out_.vertices->NewJunctionRecord();
  // The sorter failed, not the feature, so this ends the extraction instead of writing an error
  // line.
  if (!record) return SortFailure(out_.vertices->Error());
  record->isJunctionPoint = 1;
  record->sourceID = sourceId_;
  record->sourceIndex = index_.value;
  record->objectID = oid;
  record->subtype = subtype;
  // The 0 is a filler. An elevation of 0 is also a valid value, so readers must go by
  // hasElevation.
  record->elevation = hasElevation ? elevation : 0;
  record->hasElevation = hasElevation ? 1 : 0;
  record->connectivityPolicy = rules->policy;
  // The record carries the number of groups and not the groups themselves; those stay in the
  // connectivity tables under this source index and subtype.
  record->groupCount = static_cast<int32_t>(rules->groups.size());
  record->x = x;
  record->y = y;
  return S_OK;
}

HRESULT SourceExtraction::Edges() {
  auto source = QueryAs<IEdgeFeatureSource>(entry_.source.Get());
  if (!source) return E_NOINTERFACE;
  HRESULT hr = out_.connectivity.ReadEdgeSource(index_, source.Get(), entry_.featureClass.Get());
  if (FAILED(hr)) return hr;
  auto subtypes = QueryAs<ISubtypes>(entry_.featureClass.Get());
  VARIANT_BOOL has = VARIANT_FALSE;
  // A class without the ISubtypes face counts as having no subtypes; its features are then looked
  // up under subtype 0.
  if (subtypes && FAILED(hr = subtypes->get_HasSubtype(&has))) return hr;
  hasSubtypes_ = has != VARIANT_FALSE;
  // The evaluator depends on the source and not on the feature, so it is fetched once here.
  if (input_.hierarchy.attribute &&
      FAILED(hr = HierarchyEvaluator(input_.hierarchy.attribute.Get(), sourceId_, &hierarchy_)))
    return hr;
  BSTR from = nullptr;
  BSTR to = nullptr;
  if (FAILED(hr = source->get_FromElevationFieldName(&from))) return hr;
  // The first name is already owned at this point and has to be freed on this early return too.
  if (FAILED(hr = source->get_ToElevationFieldName(&to))) {
    SysFreeString(from);
    return hr;
  }
  fromField_ = FieldIndex(entry_.featureClass.Get(), from);
  toField_ = FieldIndex(entry_.featureClass.Get(), to);
  SysFreeString(from);
  SysFreeString(to);
  return ForEachFeature([&](IFeature* feature) { return HandleEdge(feature); }, true);
}

// Checks the whole line and gathers what its records share before EmitParts adds the first one. Up
// to that point a rejection leaves nothing of the line in the sorter.
HRESULT SourceExtraction::HandleEdge(IFeature* feature) {
  LONG oid = 0;
  ComPtr<IGeometry> shape;
  if (!ReadIdentityAndShape(feature, &oid, std::addressof(shape))) return S_FALSE;
  // EmitVertex copies this record whole for each vertex, so what is set here holds for the entire
  // line. Elevation is not set here, which leaves interior vertices without one.
  EdgeVertexRecord base{};
  if (hierarchy_) {
    Variant value;
    hierarchy_->Evaluate(input_.hierarchy.edgeElement.Get(), QueryAs<IRowValues>(feature).Get(), &value);
    Variant level;
    // A value that does not convert leaves the level as initialized; it does not reject the line.
    if (SUCCEEDED(VariantChangeType(&level, &value.Get(), 0, VT_I4)))
      base.hierarchyLevel = HierarchyLevel(input_.hierarchy.ranges, level.Get().lVal);
  }
  HRESULT hr = S_OK;
  fromSet_ = toSet_ = false;
  if (fromField_ != -1) {
    const Elevation e = ReadElevation(feature, fromField_, &fromValue_, &hr);
    // A failed read ends the extraction, while a value that is read but is not a number rejects
    // only this line.
    if (FAILED(hr)) return hr;
    if (e == Elevation::Unreadable) {
      Reject(oid, kFromElevationFails);
      return S_FALSE;
    }
    fromSet_ = e == Elevation::Value;
  }
  if (toField_ != -1) {
    const Elevation e = ReadElevation(feature, toField_, &toValue_, &hr);
    if (FAILED(hr)) return hr;
    if (e == Elevation::Unreadable) {
      Reject(oid, kToElevationFails);
      return S_FALSE;
    }
    toSet_ = e == Elevation::Value;
  }
  LONG subtype = 0;
  if (hasSubtypes_) {
    auto subtypes = QueryAs<IRowSubtype>(feature);
    if (!subtypes) return E_NOINTERFACE;
    if (FAILED(hr = subtypes->get_SubtypeCode(&subtype))) return hr;
  }
  // The lookup is by source and subtype, so a line whose subtype has no entry in the tables is
  // logged and left out.
  const EdgeConnectivity* rules = out_.connectivity.FindEdge(index_, subtype);
  if (!rules) {
    Reject(oid, kNoConnectivity);
    return S_FALSE;
  }
  auto vertices = QueryAs<ILineVertices>(shape.Get());
  if (!vertices || FAILED(vertices->get_PointCount(&vertexCount_))) {
    Reject(oid, kPointCountFails);
    return S_FALSE;
  }
  if (vertexCount_ < 2) {
    Reject(oid, kTooFewVertices);
    return S_FALSE;
  }
  // The buffer only grows. After a line of 500 vertices, one of 3 vertices still passes a capacity
  // of 500 below and uses the first 3 entries.
  if (info_.size() < static_cast<size_t>(vertexCount_)) info_.resize(static_cast<size_t>(vertexCount_));
  auto vertexInfo = QueryAs<ILineVertexInfo>(shape.Get());
  if (!vertexInfo || FAILED(vertexInfo->QueryVertexInfo(static_cast<LONG>(info_.size()), info_.data()))) {
    Reject(oid, kLineNotInterpreted);
    return S_FALSE;
  }
  // The vertices are tested together up front: one bad coordinate drops the whole line, where a
  // test inside EmitVertex would leave the earlier vertices in the sorter.
  for (LONG v = 0; v < vertexCount_; ++v) {
    if (!std::isfinite(info_[v].x) || !std::isfinite(info_[v].y)) {
      Reject(oid, kCoordinateNotFinite);
      return S_FALSE;
    }
  }
  base.isJunctionPoint = 0;
  base.sourceID = sourceId_;
  base.sourceIndex = index_.value;
  base.objectID = oid;
  base.subtype = subtype;
  // This is the dense index that InternGroup gave out, not the group number of the source.
  base.groupIndex = rules->group.value;
  base.connectivityPolicy = rules->policy;
  // May be null. EmitParts needs the curve just for parts that collapse to one kept vertex and
  // tests it there.
  auto curve = QueryAs<ICurve>(shape.Get());
  if (FAILED(hr = EmitParts(curve.Get(), base, oid))) return hr;
  // Part indexes rise along the line, so a last vertex with an index above 0 means that there is
  // more than one part.
  if (info_[vertexCount_ - 1].partIndex > 0) context_.log.Write("Multipart Line Encountered\n");
  return S_OK;
}

// Each part gives its two ends and, between them, one record per run of consecutive vertices
// that lie within the tolerance of their successors: the run's last vertex.
HRESULT SourceExtraction::EmitParts(ICurve* curve, const EdgeVertexRecord& base, LONG oid) {
  const LONG last = vertexCount_ - 1;
  // One pass per part: anchor is the part's first vertex, and j stops on its last.
  for (LONG anchor = 0; anchor <= last;) {
    const int32_t part = info_[anchor].partIndex;
    kept_.clear();
    LONG j = anchor;
    // The test against last must come first: the entry after it is past the end of the buffer or
    // left over from an earlier line.
    for (; j != last && info_[j + 1].partIndex == part; ++j) {
      if (!PointsNearlyEqual(info_[j].x, info_[j].y, info_[j + 1].x, info_[j + 1].y, input_.xyPrecision))
        kept_.push_back(j);
    }
    // The part's last vertex is kept without a test, since it has no successor within the part.
    // With precision 1000 and vertices at x 0, 0.001, 5 and 10, vertex 0 is dropped as too near
    // its successor and kept_ becomes 1, 2, 3.
    kept_.push_back(j);
    bool tooShort = false;
    // One kept vertex means that each step was within the tolerance, not that the part is short:
    // ten vertices spaced 0.001 apart span 0.009, above a tolerance of 0.002. The length therefore
    // has to be measured.
    if (kept_.size() == 1) {
      double length = 0;
      if (!curve) return E_NOINTERFACE;
      const HRESULT hr = curve->get_Length(&length);
      if (FAILED(hr)) return hr;
      // Positions are used as fractions of the whole curve, so their difference times its length
      // is the length of this part. With length 10 and positions 0.5 to 0.5001 that is 0.001,
      // below a tolerance of 0.002. A part with a single vertex gives 0.
      tooShort = length < tolerance_ || (info_[j].position - info_[anchor].position) * length < tolerance_;
    }
    if (tooShort) {
      // Just this part is dropped; the other parts of the line still give records.
      Reject(oid, kZeroLength);
    } else {
      // The anchor stands for the first run, so that the part starts at its true first vertex and
      // not at the last vertex of that run.
      HRESULT hr = EmitVertex(base, anchor, anchor, true);
      // The first kept vertex is skipped because the anchor has replaced it: kept vertices 1, 2, 3
      // with anchor 0 give records for 0, 2 and 3. When there is one kept vertex, it is the part's
      // end and must go out, so the loop starts at 0.
      for (size_t k = kept_.size() > 1 ? 1 : 0; SUCCEEDED(hr) && k < kept_.size(); ++k)
        hr = EmitVertex(base, kept_[k], anchor, k + 1 == kept_.size());
      if (FAILED(hr)) return hr;
    }
    anchor = j + 1;
  }
  return S_OK;
}

// v is the vertex to write and anchor the first vertex of its part. The anchor's coordinates go
// into each record of the part.
HRESULT SourceExtraction::EmitVertex(const EdgeVertexRecord& base, LONG v, LONG anchor, bool end) {
  EdgeVertexRecord* record = out_.vertices->NewEdgeRecord();
  if (!record) return SortFailure(out_.vertices->Error());
  const LineVertexInfo& at = info_[v];
  *record = base;
  record->x = at.x;
  record->y = at.y;
  record->position = at.position;
  record->inAzimuth = at.inAzimuth;
  record->outAzimuth = at.outAzimuth;
  record->segmentID = at.segmentId;
  record->partIndex = info_[anchor].partIndex;
  record->isEndVertex = end ? 1 : 0;
  record->anchorX = info_[anchor].x;
  record->anchorY = info_[anchor].y;
  // The from elevation belongs to the first vertex of the line and the to elevation to its last,
  // not to the ends of each part. In a line with parts 0 to 2 and 3 to 5, vertices 2 and 3 get
  // none.
  if (v == 0 && fromSet_) {
    record->elevation = fromValue_;
    record->hasElevation = 1;
  } else if (v == vertexCount_ - 1 && toSet_) {
    record->elevation = toValue_;
    record->hasElevation = 1;
  }
  return S_OK;
}

// The value 0 of the first row of a query over the class.
HRESULT QueryFirstValue(IFeatureWorkspace* workspace, BSTR table, const std::wstring& subFields, VARIANT* value) {
  ComPtr<IWorkspaceQuery> query;
  HRESULT hr = workspace->CreateQuery(&query);
  if (FAILED(hr)) return hr;
  BSTR fields = SysAllocStringView(subFields);
  hr = query->put_Tables(table);
  if (SUCCEEDED(hr)) hr = query->put_SubFields(fields);
  // Freed before the result is tested, so the string is released on both paths.
  SysFreeString(fields);
  if (FAILED(hr)) return hr;
  ComPtr<ICursor> rows;
  if (FAILED(hr = query->Evaluate(&rows))) return hr;
  ComPtr<IRow> row;
  if (FAILED(hr = rows->NextRow(&row))) return hr;
  // A COUNT, MIN or MAX query gives one row even over an empty table, so having no row is a
  // failure.
  if (!row) return E_FAIL;
  return row->get_Value(0, value);
}

// Fails, leaving out as it was, for a null value or a number outside 32 bits.
bool ToLong(const VARIANT& value, LONG* out) {
  Variant changed;
  if (FAILED(VariantChangeType(&changed, &value, 0, VT_I4))) return false;
  *out = changed.Get().lVal;
  return true;
}

}  // namespace

std::wstring SourceName(INetworkSource* source) {
  BSTR name = nullptr;
  source->get_Name(&name);
  // The text is copied before the BSTR is freed, so the result does not depend on it.
  std::wstring out(BstrView(name));
  SysFreeString(name);
  return out;
}

// The axes are compared one by one, so the tolerance is a square and not a circle. With precision
// 1000, points 0.0019 apart in both x and y count as equal although their distance is about
// 0.0027.
bool PointsNearlyEqual(double x1, double y1, double x2, double y2, double precision) {
  const double tolerance = 2.0 / precision;
  return std::fabs(x1 - x2) < tolerance && std::fabs(y1 - y2) < tolerance;
}

// Gives one empty clause when the class is to be read in one go, otherwise id ranges that together
// cover the smallest to the largest id. Ranges go by id and not by row count, so gaps in the ids
// make some batches smaller or empty.
HRESULT ObjectIdBatches(IFeatureClass* featureClass, LONG workspaceType, int32_t batchSize,
                        std::vector<std::wstring>* clauses) {
  clauses->clear();
  if (!featureClass) return E_POINTER;
  if (workspaceType != kGisWorkspaceRemoteDatabase) {
    clauses->emplace_back();
    return S_OK;
  }
  auto dataset = QueryAs<IDataset>(featureClass);
  if (!dataset) return E_NOINTERFACE;
  // The class and its id as the workspace quotes them: a name is never read as SQL.
  std::wstring table;
  HRESULT hr = QuotedTableName(dataset.Get(), &table);
  if (FAILED(hr)) return hr;
  const BString tables(table.c_str());
  ComPtr<IWorkspace> workspace;
  if (FAILED(hr = dataset->get_Workspace(&workspace))) return hr;
  auto queries = QueryAs<IFeatureWorkspace>(workspace.Get());
  if (!queries) return E_NOINTERFACE;
  Variant count;
  if (FAILED(hr = QueryFirstValue(queries.Get(), tables, L"COUNT(*)", &count))) return hr;
  LONG features = 0;
  // A batch size of 0 or less would keep the loop below from advancing, so it means no batches. So
  // does a count that does not fit 32 bits. An empty table, with count 0, also ends here, before
  // MIN and MAX could give null.
  if (batchSize <= 0 || !ToLong(count.Get(), &features) || features <= batchSize) {
    clauses->emplace_back();
    return S_OK;
  }
  BString oidField;
  std::wstring oid;
  if (FAILED(hr = featureClass->get_OIDFieldName(&oidField)) ||
      FAILED(hr = QuotedColumnName(dataset.Get(), oidField, &oid)))
    return hr;
  Variant smallest;
  Variant largest;
  if (FAILED(hr = QueryFirstValue(queries.Get(), tables, L"MIN(" + oid + L")", &smallest))) return hr;
  if (FAILED(hr = QueryFirstValue(queries.Get(), tables, L"MAX(" + oid + L")", &largest))) return hr;
  LONG low = 0;
  LONG high = 0;
  if (!ToLong(smallest.Get(), &low) || !ToLong(largest.Get(), &high)) return E_FAIL;
  // 64-bit bounds: a batch that ends past the largest 32-bit id neither wraps nor loops.
  for (int64_t first = low; first <= high; first += batchSize) {
    // Both bounds are inclusive, and the minus 1 keeps neighbouring batches from sharing an id,
    // which would extract a feature twice. Ids 5 to 25 with batches of 10 give 5 to 14, 15 to 24
    // and 25 to 34.
    const int64_t lastId = first + batchSize - 1;
    clauses->push_back(oid + Utf8ToWide(FormatText(" >= %" PRId64 " AND ", first)) + oid +
                       Utf8ToWide(FormatText(" <= %" PRId64, lastId)));
  }
  return S_OK;
}

HRESULT GetObjectIdBatches(IFeatureClass* featureClass, std::vector<std::wstring>* clauses) {
  clauses->clear();
  if (!featureClass) return E_POINTER;
  ComPtr<IWorkspace> workspace;
  auto dataset = QueryAs<IDataset>(featureClass);
  HRESULT hr = dataset ? dataset->get_Workspace(&workspace) : E_NOINTERFACE;
  if (FAILED(hr)) return hr;
  ComPtr<IWorkspaceFactory> factory;
  if (FAILED(hr = workspace->get_WorkspaceFactory(&factory))) return hr;
  LONG type = 0;
  if (FAILED(hr = factory->get_WorkspaceType(&type))) return hr;
  // The batch size setting is read just for a remote database; other workspace types pass 0, which
  // ObjectIdBatches does not look at for them.
  return ObjectIdBatches(featureClass, type, type == kGisWorkspaceRemoteDatabase ? BuildBatchSize() : 0, clauses);
}

HRESULT ExtractGeometry(const ExtractionInput& input, std::unique_ptr<VertexSorter> vertices, BuildContext& context,
                        ExtractedVertices* out) {
  // The sorter has to be in out before any source runs, because SourceExtraction adds its records
  // through it. It also stays there when a later step fails.
  out->vertices = std::move(vertices);
  HRESULT hr = context.events.FireProgress(kGeometryExtractionStarts);
  if (FAILED(hr)) return hr;
  context.log.LogStep("\nGeometry Extraction: ", true);
  for (size_t i = 0; i < input.sources.size(); ++i) {
    const LONG type = input.sources[i].sourceType;
    // Other source types are passed over but still use up their position, so a source index stays
    // the position in input.sources.
    if (type != kJunctionSourceType && type != kEdgeSourceType) continue;
    // A new object for each source, so field indexes, the evaluator and the counts do not carry
    // over from the one before.
    SourceExtraction source(input, SourceIndex{static_cast<int32_t>(i)}, *out, context);
    hr = type == kJunctionSourceType ? source.Junctions() : source.Edges();
    if (FAILED(hr)) return hr;
  }
  context.log.LogStep("Geometry Extraction Done: ", false);
  return S_OK;
}

}  // namespace kalvex::builder
