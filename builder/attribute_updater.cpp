// The attribute updater: stored attribute values, source by source and batch by batch.
#include "builder/attribute_updater.h"

#include <algorithm>
#include <cinttypes>
#include <ctime>

#include "builder/build_log.h"
#include "builder/build_settings.h"
#include "builder/sql_names.h"
#include "evaluators/field_expression.h"
#include "framework/evaluator_interfaces.h"
#include "framework/guids.h"
#include "platform/core/stream.h"
#include "platform/core/text.h"
#include "framework/workspace_kind.h"
#include "platform/com/bstr.h"
#include "platform/com/class_map.h"
#include "platform/com/error_info.h"
#include "platform/com/module.h"
#include "platform/core/variant_holder.h"

namespace kalvex::builder {
namespace {

// Evaluates the stored attribute values of a network and writes them into its value columns.
// UpdateAttributes opens one edit and passes the sources in turn to UpdateSource, which gathers
// the attribute and direction pairs, the object id range and the field list, then runs UpdateBatch
// for each slice of ids. UpdateBatch caches the network elements of the slice before it reads the
// features; UpdateFeature then finds a feature's elements in that cache by binary search, has
// owner_ evaluate them and writes through values_. The session_ and values_ faces are held just
// for the length of UpdateAttributes, and Commit closes and reopens the edit along the way.
std::string Narrow(BSTR text) { return WideToUtf8(BstrView(text)); }

// One element of a cached batch.
struct CachedElement {
  // The sort key of the cache. It may repeat, since one feature can have several elements.
  LONGLONG oid;
  LONG type;
  LONGLONG eid;
};

// A source type that is neither an edge nor a turn feature counts as a junction; an unknown type
// raises no error.
LONG ElementTypeOfSource(LONG sourceType) {
  switch (sourceType) {
    case ulvoNSTEdgeFeature:
      return ulvoNETEdge;
    case ulvoNSTTurnFeature:
      return ulvoNETTurn;
    default:
      return ulvoNETJunction;
  }
}

// The smallest and largest object id of a class: by a scan beside shapefiles, by MIN and MAX
// sub-fields in a file database, by nested selects elsewhere. An empty class gives 1 and 0.
HRESULT QueryOidBound(IFeatureWorkspace* workspace, BSTR table, const std::wstring& subFields, LONGLONG* out) {
  ComPtr<IWorkspaceQuery> query;
  HRESULT hr = workspace->CreateQuery(&query);
  if (FAILED(hr) || FAILED(hr = query->put_Tables(table)) || FAILED(hr = query->put_SubFields(BString(subFields.c_str()))))
    return hr;
  ComPtr<ICursor> rows;
  if (FAILED(hr = query->Evaluate(&rows))) return hr;
  ComPtr<IRow> row;
  if (FAILED(hr = rows->NextRow(&row))) return hr;
  // S_FALSE means there is no bound, and *out keeps its old value. The caller tells it apart from
  // S_OK, so a plain SUCCEEDED test would not be enough.
  if (!row) return S_FALSE;
  Variant value;
  if (FAILED(hr = row->get_Value(0, value.Ptr()))) return hr;
  Variant changed;
  // MIN and MAX over an empty table still return one row, holding NULL, so the missing row tested
  // above does not cover an empty class.
  if (value.Type() == VT_NULL || value.Type() == VT_EMPTY) return S_FALSE;
  // The store may return the aggregate in another numeric type. A value that does not fit 32 bits
  // fails the conversion instead of wrapping.
  if (FAILED(hr = VariantChangeType(changed.Ptr(), &value.Get(), 0, VT_I4))) return hr;
  *out = changed.Get().lVal;
  return S_OK;
}

// Gives the id of the first feature that matches, or S_FALSE with *out untouched when none does.
// On an empty class the nested select yields NULL, which equals nothing, so that case ends in
// S_FALSE as well.
HRESULT OidOfWhere(IFeatureClass* featureClass, const std::wstring& where, LONGLONG* out) {
  ComPtr<IQueryFilter> filter;
  HRESULT hr = kxgis::NewQueryFilter(where.c_str(), &filter);
  if (FAILED(hr)) return hr;
  ComPtr<IFeatureCursor> cursor;
  if (FAILED(hr = featureClass->Search(filter.Get(), VARIANT_TRUE, &cursor))) return hr;
  ComPtr<IFeature> feature;
  if (FAILED(hr = cursor->NextFeature(&feature))) return hr;
  if (!feature) return S_FALSE;
  LONG oid = 0;
  if (FAILED(hr = feature->get_OID(&oid))) return hr;
  *out = oid;
  return S_OK;
}

// The outputs start as the empty range 1 to 0 and are replaced once real ids are known.
// AttributeBatches returns no batches for such a range, so an empty class needs no special case in
// UpdateSource.
HRESULT GetObjectIdRange(IFeatureClass* featureClass, LONGLONG* smallest, LONGLONG* largest) {
  *smallest = 1;
  *largest = 0;
  auto dataset = QueryAs<IDataset>(featureClass);
  if (!dataset) return E_NOINTERFACE;
  ComPtr<IWorkspace> workspace;
  HRESULT hr = dataset->get_Workspace(&workspace);
  if (FAILED(hr)) return hr;
  BString oidField;
  if (FAILED(hr = featureClass->get_OIDFieldName(&oidField))) return hr;
  if (!KalvexUtil::IsVantrel(workspace.Get())) {
    // The ids alone: a store may then leave the shapes unread.
    ComPtr<IQueryFilter> ids;
    if (FAILED(hr = kxgis::NewQueryFilter(L"", &ids)) || FAILED(hr = ids->put_SubFields(oidField))) return hr;
    ComPtr<IFeatureCursor> cursor;
    if (FAILED(hr = featureClass->Search(ids.Get(), VARIANT_TRUE, &cursor))) return hr;
    // Tells the first id from the later ones, so the starting 1 and 0 never enter the comparison:
    // ids 5, 3, 9 give 5 to 5, then 3 to 5, then 3 to 9.
    bool any = false;
    for (ComPtr<IFeature> feature; SUCCEEDED(hr = cursor->NextFeature(&feature)) && feature;) {
      LONG oid = 0;
      if (FAILED(hr = feature->get_OID(&oid))) return hr;
      *smallest = any ? std::min<LONGLONG>(*smallest, oid) : oid;
      *largest = any ? std::max<LONGLONG>(*largest, oid) : oid;
      any = true;
    }
    // The loop ends both on a failed read and at the end of the rows. A failure is passed on,
    // while any success code of the last read becomes plain S_OK.
    return FAILED(hr) ? hr : S_OK;
  }
  // The class and its id as the workspace quotes them: a name is never read as SQL.
  std::wstring table, oid;
  if (FAILED(hr = QuotedTableName(dataset.Get(), &table)) || FAILED(hr = QuotedColumnName(dataset.Get(), oidField, &oid)))
    return hr;
  LONGLONG low = 0, high = 0;
  HRESULT lowFound = S_OK, highFound = S_OK;
  if (KalvexUtil::IsFileVTLWorkspace(workspace.Get())) {
    auto queries = workspace.As<IFeatureWorkspace>();
    if (!queries) return E_NOINTERFACE;
    const BString tables(table.c_str());
    lowFound = QueryOidBound(queries.Get(), tables, L"MIN(" + oid + L")", &low);
    highFound = QueryOidBound(queries.Get(), tables, L"MAX(" + oid + L")", &high);
  } else {
    // The aggregate sits in the where clause here, so the ordinary feature search can run it and
    // the id is read from the feature found.
    lowFound = OidOfWhere(featureClass, oid + L" = (SELECT MIN(" + oid + L") FROM " + table + L")", &low);
    highFound = OidOfWhere(featureClass, oid + L" = (SELECT MAX(" + oid + L") FROM " + table + L")", &high);
  }
  if (FAILED(lowFound)) return lowFound;
  if (FAILED(highFound)) return highFound;
  // Both bounds must have been found. If either query gave S_FALSE, the range stays 1 to 0 and is
  // never half filled.
  if (lowFound == S_OK && highFound == S_OK) {
    *smallest = low;
    *largest = high;
  }
  return S_OK;
}

// The field expression of an evaluator of this library: false for any other evaluator.
bool FieldExpressionOf(INetworkEvaluator* evaluator, std::wstring* expression, std::wstring* preLogic) {
  auto persist = QueryAs<IPersistStream>(evaluator);
  auto field = QueryAs<INetworkFieldEvaluator>(evaluator);
  CLSID clsid{};
  // The class id is compared as well as the faces, because another evaluator class could offer the
  // same faces and give its expression a different meaning.
  if (!persist || !field || FAILED(persist->GetClassID(&clsid)) || clsid != CLSID_NetworkFieldEvaluator) return false;
  BString text, logic;
  if (FAILED(field->GetExpression(&text, &logic))) return false;
  expression->assign(text.View());
  preLogic->assign(logic.View());
  return true;
}

// Whether an edge's two directions are given one value: both evaluators read the same lone field
// (the shape's length, or a value) without pre-logic. That value comes from the feature alone; the
// part of an edge scales it by its span, which is the same both ways.
bool SameValueBothWays(INetworkEvaluator* along, INetworkEvaluator* against) {
  // The texts are compared exactly. Two expressions that differ just in spacing count as different
  // and are evaluated twice, which costs time but does not change the stored values.
  std::wstring alongText, alongLogic, againstText, againstLogic, field;
  return along && against && FieldExpressionOf(along, &alongText, &alongLogic) &&
         FieldExpressionOf(against, &againstText, &againstLogic) && alongLogic.empty() && againstLogic.empty() &&
         alongText == againstText && IsLoneFieldExpression(alongText, &field);
}

// The Kalvex's logical network, through its face.
HRESULT LogicalNetworkOf(IKalvex* kalvex, ComPtr<ILogicalNetwork>& out) {
  auto face = QueryAs<IKalvexLogicalNetwork>(kalvex);
  if (!face) return E_NOINTERFACE;
  ComPtr<ILogicalNetworkHandle> handle;
  HRESULT hr = face->get_LogicalNetwork(&handle);
  if (FAILED(hr)) return hr;
  out = handle.As<ILogicalNetwork>();
  return out ? S_OK : E_NOINTERFACE;
}

}  // namespace

// One (attribute, role) that takes part: where its value goes and what gives it.
struct NetworkAttributeUpdater::Pair {
  LONG attributeId;
  LONG direction;  // edges: along or against; 0 otherwise
  // The network column the value is written to. CollectPairs admits no pair with a negative
  // column, so it can go to SetValue unchecked.
  LONG column;
  // An edge's value against the digitized direction that is the one just evaluated along it.
  bool repeatsAlong = false;
};

// The state of one source's pass, built by UpdateSource and shared by its batches. The cache is
// refilled for each batch, while the feature count runs on across them.
struct NetworkAttributeUpdater::SourceWork {
  ComPtr<INetworkSource> source;
  LONG sourceId = -1;
  LONG elementType = 0;
  std::string name;
  std::vector<Pair> pairs;
  ComPtr<IFeatureClass> featureClass;
  std::wstring oidField;
  std::vector<CachedElement> cache;
  int64_t features = 0;
  // Element objects reused for every element of the source, with the faces the evaluators take.
  ComPtr<INetworkEdgeSetup> along, against;
  ComPtr<INetworkJunctionSetup> junction;
  ComPtr<INetworkTurnSetup> turn;
  ComPtr<INetworkEdge> alongFace, againstFace;
  ComPtr<INetworkJunction> junctionFace;
  ComPtr<INetworkTurn> turnFace;
  bool evaluatesAgainst = true;  // some value against the digitized direction is evaluated
};

// Cuts the range into half-open slices, the last one clipped to one past the largest id: 1 to 10
// with size 4 gives {1, 5}, {5, 9} and {9, 11}.
std::vector<ObjectIdBatch> AttributeBatches(int64_t smallest, int64_t largest, int64_t batchSize) {
  std::vector<ObjectIdBatch> batches;
  if (largest < smallest) return batches;
  // Without a size, a small range becomes one batch and a large one is cut at the limit: 1 to
  // 2500000 gives {1, 1000001}, {1000001, 2000001} and {2000001, 2500001}.
  if (batchSize <= 0) batchSize = std::min<int64_t>(largest - smallest + 1, kDefaultAttributeBatchLimit);
  for (int64_t start = smallest; start <= largest; start += batchSize) {
    const int64_t end = start + batchSize > largest ? largest + 1 : start + batchSize;
    batches.push_back({start, end});
  }
  return batches;
}

std::string NetworkAttributeUpdater::LogPath() { return WideToUtf8(GetTempFolder()) + "Attributes.txt"; }

HRESULT NetworkAttributeUpdater::ClearLog() {
  // Opening with trunc is what empties the file; the unnamed stream closes it again at the end of
  // the statement. A file that cannot be opened is not reported.
  std::ofstream(LogPath(), std::ios::out | std::ios::trunc);
  return S_OK;
}

void NetworkAttributeUpdater::LogStep(std::string_view text, bool withTime) {
  // Without an open log the step is dropped, and the timer is not asked for a line either.
  if (!log_) return;
  const std::string line = timer_.NextLine(text, withTime);
  log_->write(line.data(), static_cast<std::streamsize>(line.size()));
  // Flushed line by line, so the file shows how far the update got even if the process ends
  // abruptly.
  log_->flush();
}

HRESULT NetworkAttributeUpdater::UpdateAttributes(BuildEvents& events) {
  log_ = std::make_unique<std::ofstream>(LogPath(), std::ios::out | std::ios::trunc);
  // A log that cannot be opened does not stop the update: the null pointer turns LogStep into a
  // no-op.
  if (!log_->is_open()) log_.reset();
  timer_.Start();
  LogStep("Updating Attributes: ", true);
  // Runs on each way out of the function, so no early return leaves the network faces held or the
  // log file open. It is declared before the network pointer and is therefore destroyed after it.
  struct Closed {
    NetworkAttributeUpdater* self;
    ~Closed() {
      self->session_ = nullptr;
      self->values_ = nullptr;
      self->Close();
    }
  } closed{this};

  LONG attributes = 0;
  HRESULT hr = faces_->get_AttributeCount(&attributes);
  if (FAILED(hr)) return hr;
  // Returns before the network is asked for, so no edit is opened when there is nothing to store.
  if (attributes == 0) {
    LogStep("\nDone, no attributes to update.", false);
    return S_OK;
  }
  ComPtr<ILogicalNetwork> network;
  if (FAILED(hr = LogicalNetworkOf(faces_, network))) return hr;
  // Both faces come from the same network object: session_ opens and ends the edit under which
  // values_ writes. Neither is of use without the other, so a missing one ends the update.
  session_ = network.As<ILogicalNetworkEditSession>();
  values_ = network.As<ILogicalNetworkValuesEdit64>();
  if (!session_ || !values_) return E_NOINTERFACE;
  if (FAILED(hr = session_->BeginEdit())) return hr;
  LONG sources = 0;
  // From here on the edit is open, so failures are carried in hr and not returned. A failed count
  // skips the loop and reaches the branch below, which ends the edit.
  hr = faces_->get_SourceCount(&sources);
  for (LONG i = 0; SUCCEEDED(hr) && i < sources; ++i) {
    ComPtr<INetworkSource> source;
    if (SUCCEEDED(hr = faces_->get_Source(i, &source))) hr = UpdateSource(source.Get(), events);
  }
  if (FAILED(hr)) {
    // Ending the edit may replace the thread's error record, so the record of the first failure is
    // held across the call, and the result of EndEdit is dropped in its favour. Nothing is rolled
    // back here: portions that Commit has already ended stay written.
    HeldErrorRecord held;
    session_->EndEdit();
    return hr;
  }
  // Ends the edit holding whatever was written since the last Commit, so its failure is the result
  // of the whole update.
  hr = session_->EndEdit();
  LogStep("\nDone updating network attributes: ", true);
  return hr;
}

// Lists what has to be written for each element of the source. For edges the order matters: each
// attribute gives its along pair and then its against pair, and MarkRepeatedValues looks for the
// along pair directly before the against one. Two attributes stored both ways give four pairs:
// first along, first against, second along, second against.
HRESULT NetworkAttributeUpdater::CollectPairs(LONG sourceId, LONG elementType, SourceWork* work) {
  LONG count = 0;
  HRESULT hr = faces_->get_AttributeCount(&count);
  if (FAILED(hr)) return hr;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<INetworkAttribute> attribute;
    LONG id = -1;
    if (FAILED(hr = faces_->get_Attribute(i, &attribute)) || FAILED(hr = attribute->get_ID(&id))) return hr;
    auto take = [&](LONG direction, LONG column, bool stored) {
      // A pair needs both a stored value and a column to put it in; -1 means the attribute has no
      // column.
      if (stored && column >= 0) work->pairs.push_back({id, direction, column});
    };
    if (elementType == ulvoNETEdge) {
      for (LONG direction : {ulvoNEDAlongDigitized, ulvoNEDAgainstDigitized})
        take(direction, owner_->GetEdgeAttributeColumn(id, direction),
             owner_->StoresEdgeValues(sourceId, id, direction));
    } else {
      // Turns take this branch too. Their values have no direction, so each attribute gives at
      // most one pair, with direction 0.
      take(0, owner_->GetAttributeColumn(id), owner_->StoresJunctionValues(sourceId, id));
    }
  }
  return S_OK;
}

HRESULT NetworkAttributeUpdater::UpdateSource(INetworkSource* source, BuildEvents& events) {
  SourceWork work;
  work.source = ComPtr<INetworkSource>(source);
  BString name;
  LONG sourceType = 0;
  HRESULT hr = source->get_Name(&name);
  if (FAILED(hr) || FAILED(hr = source->get_ID(&work.sourceId)) || FAILED(hr = source->get_SourceType(&sourceType)))
    return hr;
  work.name = Narrow(name);
  work.elementType = ElementTypeOfSource(sourceType);
  if (FAILED(hr = CollectPairs(work.sourceId, work.elementType, &work))) return hr;
  // Tested before the feature class is opened, so a source with nothing to store costs no id query
  // and no cursor.
  if (work.pairs.empty()) {
    LogStep(FormatText("\nSkipping source %s: ", work.name.c_str()), false);
    return S_OK;
  }
  if (FAILED(hr = faces_->get_SourceClass(work.sourceId, &work.featureClass))) return hr;
  LONGLONG smallest = 1, largest = 0;
  if (FAILED(hr = GetObjectIdRange(work.featureClass.Get(), &smallest, &largest))) return hr;
  LogStep(FormatText("\nSource %s [%" PRId64 " ... %" PRId64 "]: ", work.name.c_str(), smallest, largest), false);
  BString oidField;
  if (FAILED(hr = work.featureClass->get_OIDFieldName(&oidField))) return hr;
  work.oidField.assign(oidField.View());
  std::wstring subFields;
  if (FAILED(hr = BuildSubFields(work.featureClass.Get(), work, &subFields))) return hr;

  if (work.elementType == ulvoNETEdge) {
    // Done once per source, ahead of the batches, because the answer depends on the evaluators and
    // not on the features.
    MarkRepeatedValues(work);
    if (FAILED(hr = CreateByClsid(CLSID_NetworkEdge, work.along.AddressOf())) ||
        FAILED(hr = CreateByClsid(CLSID_NetworkEdge, work.against.AddressOf())))
      return hr;
    work.alongFace = work.along.As<INetworkEdge>();
    work.againstFace = work.against.As<INetworkEdge>();
  } else if (work.elementType == ulvoNETJunction) {
    if (FAILED(hr = CreateByClsid(CLSID_NetworkJunction, work.junction.AddressOf()))) return hr;
    work.junctionFace = work.junction.As<INetworkJunction>();
  } else {
    if (FAILED(hr = CreateByClsid(CLSID_NetworkTurn, work.turn.AddressOf()))) return hr;
    work.turnFace = work.turn.As<INetworkTurn>();
  }
  // An empty id range gives no batches, and the source is then simply logged as done.
  for (const ObjectIdBatch& batch : AttributeBatches(smallest, largest, BuildAttributeBatchSize())) {
    if (FAILED(hr = UpdateBatch(work, batch, subFields, events))) return hr;
  }
  LogStep(FormatText("Source %s is done: ", work.name.c_str()), false);
  return S_OK;
}

// An edge source's value against the digitized direction that is provably the one along it is
// measured once: pairs come along, then against, per attribute.
void NetworkAttributeUpdater::MarkRepeatedValues(SourceWork& work) {
  // Starts false and turns true at the first against pair that needs its own evaluation. While it
  // stays false, UpdateFeature does not fill the against element at all.
  work.evaluatesAgainst = false;
  for (size_t i = 0; i < work.pairs.size(); ++i) {
    Pair& pair = work.pairs[i];
    if (pair.direction != ulvoNEDAgainstDigitized) continue;
    const Pair* previous = i > 0 ? &work.pairs[i - 1] : nullptr;
    // The along value must be stored too. If just the against value is stored, no earlier pair has
    // produced it, and it has to be evaluated.
    if (previous && previous->attributeId == pair.attributeId && previous->direction == ulvoNEDAlongDigitized) {
      // Raw pointers, since GetEdgeEvaluator hands out its evaluators without a reference; they
      // must not be released here. A null one makes SameValueBothWays false, so the value is
      // evaluated in the ordinary way.
      INetworkEvaluator *along = nullptr, *against = nullptr;
      owner_->GetEdgeEvaluator(work.sourceId, pair.attributeId, ulvoNEDAlongDigitized, &along);
      owner_->GetEdgeEvaluator(work.sourceId, pair.attributeId, ulvoNEDAgainstDigitized, &against);
      pair.repeatsAlong = SameValueBothWays(along, against);
    }
    if (!pair.repeatsAlong) work.evaluatesAgainst = true;
  }
}

// The object-id field and the fields the taking-part evaluators name; empty (every field) when one
// of them needs fields without naming them.
HRESULT NetworkAttributeUpdater::BuildSubFields(IFeatureClass* featureClass, SourceWork& work,
                                                std::wstring* subFields) {
  subFields->clear();
  ComPtr<IFields> fields;
  HRESULT hr = featureClass->get_Fields(&fields);
  LONG count = 0;
  if (FAILED(hr) || FAILED(hr = fields->get_FieldCount(&count))) return hr;
  // One flag for each field of the class, by index. A field named by several evaluators is
  // therefore listed once, and the list follows the order of the class and not that of the
  // evaluators.
  std::vector<bool> flags(static_cast<size_t>(count), false);
  LONG oidIndex = -1;
  if (FAILED(hr = fields->FindField(BString(work.oidField.c_str()), &oidIndex))) return hr;
  // Needed whatever the evaluators ask for: UpdateFeature matches a feature to its cached elements
  // by this id.
  if (oidIndex >= 0) flags[static_cast<size_t>(oidIndex)] = true;
  for (const Pair& pair : work.pairs) {
    ComPtr<INetworkAssignment> assignment;
    if (FAILED(owner_->FindAssignment(pair.attributeId, work.sourceId, work.elementType, pair.direction,
                                      &assignment)) ||
        !assignment) {
      // A pair without an assignment is no failure here. The error record is cleared so that a
      // leftover one is not taken for the cause of a later failure.
      SetErrorInfo(0, nullptr);
      continue;
    }
    ComPtr<INetworkEvaluator> evaluator;
    if (FAILED(hr = assignment->get_Evaluator(&evaluator))) return hr;
    auto info = evaluator ? evaluator.As<INetworkEvaluatorInfo>() : ComPtr<INetworkEvaluatorInfo>();
    if (!info) continue;
    VARIANT_BOOL needs = VARIANT_FALSE;
    if (FAILED(hr = info->get_NeedsFields(&needs))) return hr;
    if (!needs) continue;
    ComPtr<IStringArray> names;
    if (FAILED(info->get_RequiredFieldNames(&names)) || !names) {
      // One such evaluator decides for the whole source, so the fields gathered so far are dropped
      // and the search ends. UpdateBatch sets no subfields when the text is empty.
      subFields->clear();
      return S_OK;
    }
    LONG named = 0;
    if (FAILED(hr = names->get_Count(&named))) return hr;
    for (LONG i = 0; i < named; ++i) {
      BString field;
      LONG index = -1;
      if (FAILED(hr = names->get_Element(i, &field)) || FAILED(hr = fields->FindField(field, &index))) return hr;
      // A name the class does not have gives a negative index and is left out of the list, without
      // an error.
      if (index >= 0) flags[static_cast<size_t>(index)] = true;
    }
  }
  for (LONG i = 0; i < count; ++i) {
    if (!flags[static_cast<size_t>(i)]) continue;
    ComPtr<IField> field;
    BString fieldName;
    if (FAILED(hr = fields->get_Field(i, &field)) || FAILED(hr = field->get_Name(&fieldName))) return hr;
    if (!subFields->empty()) *subFields += L", ";
    *subFields += fieldName.View();
  }
  return S_OK;
}

HRESULT NetworkAttributeUpdater::UpdateBatch(SourceWork& work, const ObjectIdBatch& batch,
                                             const std::wstring& subFields, BuildEvents& events) {
  // The elements of the whole batch in one request, so the cursor loop asks the network nothing.
  work.cache.clear();
  auto query = QueryAs<ILogicalNetworkQuery>(values_.Get());
  if (!query) return E_NOINTERFACE;
  ComPtr<IEnumFeatureElements> found;
  // The batch end is one past the last id while this range includes both ends, hence the minus
  // one: batch {5, 9} asks for 5 to 8. The BETWEEN clause below must cover the same ids, or
  // features would be read without their elements.
  HRESULT hr = query->QueryRangeElements(work.sourceId, batch.start, batch.end - 1, &found);
  if (FAILED(hr)) return hr;
  for (CachedElement element{}; found->Next(&element.oid, &element.type, &element.eid) == S_OK;)
    work.cache.push_back(element);
  const auto byOid = [](const CachedElement& a, const CachedElement& b) { return a.oid < b.oid; };
  // The binary search in UpdateFeature relies on this order. A list that already arrives sorted
  // costs one pass, and the stable sort keeps the elements of one feature in the order they were
  // returned.
  if (!std::is_sorted(work.cache.begin(), work.cache.end(), byOid))
    std::stable_sort(work.cache.begin(), work.cache.end(), byOid);
  LogStep(FormatText("  Cached feature ID range [%" PRId64 " .. %" PRId64 "]: ", batch.start, batch.end), false);

  std::wstring oid;
  // The temporary dataset pointer lives until the whole call is over, so passing its raw pointer
  // is valid.
  if (FAILED(hr = QuotedColumnName(QueryAs<IDataset>(work.featureClass.Get()).Get(), BString(work.oidField.c_str()), &oid)))
    return hr;
  ComPtr<IQueryFilter> filter;
  const std::wstring where =
      oid + Utf8ToWide(FormatText(" BETWEEN %" PRId64 " and %" PRId64, batch.start, batch.end - 1));
  if (FAILED(hr = kxgis::NewQueryFilter(where.c_str(), &filter))) return hr;
  // Set just when the fields are known; an empty text leaves the filter at its default.
  if (!subFields.empty() && FAILED(hr = filter->put_SubFields(BString(subFields.c_str())))) return hr;
  ComPtr<IFeatureCursor> cursor;
  if (FAILED(hr = work.featureClass->Search(filter.Get(), VARIANT_TRUE, &cursor))) return hr;
  LogStep("  Feature cursor search: ", false);
  for (ComPtr<IFeature> feature; SUCCEEDED(hr = cursor->NextFeature(&feature)) && feature;) {
    LONG featureOid = 0;
    if (FAILED(hr = feature->get_OID(&featureOid))) return hr;
    // The row face is a temporary that lasts for this call, so UpdateFeature must not keep the
    // pointer.
    if (FAILED(hr = UpdateFeature(work, featureOid, QueryAs<IRowValues>(feature.Get()).Get()))) return hr;
    ++work.features;
    if (work.features % kPollInterval == 0) {
      LogStep(FormatText("  %" PRId64 " features: ", work.features), false);
      // A failed poll, as after a cancel, leaves through the ordinary error path, and
      // UpdateAttributes then ends the open edit.
      if (FAILED(hr = PollCancel(events))) return hr;
    }
    // Comes after the feature is finished, so one feature's values are never split between two
    // edits. The count starts anew with each source: commits fall at 131071, 262142 and so on, and
    // the remainder stays in the open edit for a later Commit or the final EndEdit.
    if (work.features % kAttributeCommitInterval == 0 && FAILED(hr = Commit())) return hr;
  }
  // The loop also ends on a failed read, which must not pass for the end of the rows.
  if (FAILED(hr)) return hr;
  LogStep(FormatText("  %" PRId64 " features: ", work.features), false);
  return S_OK;
}

HRESULT NetworkAttributeUpdater::UpdateFeature(SourceWork& work, LONGLONG oid, IRowValues* row) {
  // The comparison looks at the id alone, so the zeros in the key do not matter. With cached ids
  // 3, 5, 5, 8, feature 5 gets the middle two entries; feature 4 gets an empty range, writes
  // nothing and still succeeds.
  auto [first, last] = std::equal_range(
      work.cache.begin(), work.cache.end(), CachedElement{oid, 0, 0},
      [](const CachedElement& a, const CachedElement& b) { return a.oid < b.oid; });
  HRESULT hr = S_OK;
  // Shared by all the pairs and read by the write lambda at the time of the call. Declared outside
  // the loops, it still holds the along value when a repeated against pair is written.
  Variant value;
  auto write = [&](LONGLONG eid, LONG type, LONG column) { return values_->SetValue(eid, type, column, &value.Get()); };
  for (auto element = first; element != last; ++element) {
    switch (element->type) {
      case ulvoNETEdge: {
        // The against element is filled just when some pair will be evaluated on it, which saves
        // one fill per edge when the against values all repeat.
        if (FAILED(hr = owner_->InitEdgeElement(work.along.Get(), element->eid, ulvoNEDAlongDigitized)) ||
            (work.evaluatesAgainst &&
             FAILED(hr = owner_->InitEdgeElement(work.against.Get(), element->eid, ulvoNEDAgainstDigitized))))
          return hr;
        // Pairs must run in the order CollectPairs gave them. For an attribute with column 2 along
        // and column 3 against, the latter repeated, the value is evaluated once and written
        // twice, to column 2 and then to column 3.
        for (const Pair& pair : work.pairs) {
          INetworkEdge* face = pair.direction == ulvoNEDAlongDigitized ? work.alongFace.Get() : work.againstFace.Get();
          // A repeated value is still in hand from the pair before.
          if ((!pair.repeatsAlong &&
               FAILED(hr = owner_->GetEdgeAttributeValue(face, work.sourceId, pair.attributeId, value.Ptr(), row))) ||
              FAILED(hr = write(element->eid, ulvoNETEdge, pair.column)))
            return hr;
        }
        break;
      }
      case ulvoNETJunction: {
        if (FAILED(hr = owner_->InitJunctionElement(work.junction.Get(), element->eid))) return hr;
        for (const Pair& pair : work.pairs) {
          if (FAILED(hr = owner_->GetJunctionAttributeValue(work.junctionFace.Get(), work.sourceId, pair.attributeId,
                                                            value.Ptr(), row)) ||
              FAILED(hr = write(element->eid, ulvoNETJunction, pair.column)))
            return hr;
        }
        break;
      }
      case ulvoNETTurn: {
        if (FAILED(hr = owner_->InitTurnElement(work.turn.Get(), element->eid))) return hr;
        for (const Pair& pair : work.pairs) {
          if (FAILED(hr = owner_->GetTurnAttributeValue(work.turnFace.Get(), work.sourceId, true, pair.attributeId,
                                                        value.Ptr(), row)) ||
              FAILED(hr = write(element->eid, ulvoNETTurn, pair.column)))
            return hr;
        }
        break;
      }
      // Elements of any other type are passed over without an error.
      default:
        break;
    }
  }
  return S_OK;
}

// The written values are committed in portions, so the open edit stays bounded.
HRESULT NetworkAttributeUpdater::Commit() {
  // After success an edit is open again, as the next SetValue and the final EndEdit need. If
  // ending fails, no new edit is begun and the failure goes up through UpdateBatch.
  HRESULT hr = session_->EndEdit();
  return FAILED(hr) ? hr : session_->BeginEdit();
}

}  // namespace kalvex::builder
