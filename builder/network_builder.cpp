// The network builder's pipeline: the table of contents of a build, in the order the stages run.
#include "builder/network_builder.h"

#include "builder/build_codes.h"
#include "builder/build_settings.h"
#include "builder/build_steps.h"
#include "builder/connectivity_matching.h"
#include "builder/hierarchy.h"
#include "builder/sort_budget.h"
#include "builder/turn_extraction.h"
#include "platform/com/bstr.h"
#include "platform/com/class_map.h"
#include "platform/com/error_info.h"
#include "platform/gis/geometry.h"

namespace kalvex::builder {
namespace {

// Runs a build from binding to cleanup: features become vertex records, the sorted vertices are
// matched into junction and edge records, and these are sorted and created as network elements
// before turns are extracted. Each stage hands its sorter to the next and stops the build on the
// first failed HRESULT. Whatever the outcome, control comes back through Finish, which closes a
// build edit or element load still open. The network handle, the writer and the system junction
// load are members shared by the stages, so binding has to come first.
inline constexpr LONG kAllElementTypes = -1;
inline constexpr LONG kHierarchyUsage = 3;

// The Kalvex's answer when it has no system junction source is a chained failure; the build takes
// it as "none" and leaves no stale error record behind.
ComPtr<INetworkSource> SystemJunctionSourceOf(IKalvex* owner) {
  ComPtr<INetworkSource> source;
  auto attributes = QueryAs<IKalvexAttributes>(owner);
  if (!attributes || FAILED(attributes->get_SystemJunctionSource(&source))) {
    SetErrorInfo(0, nullptr);
    return nullptr;
  }
  return source;
}

}  // namespace

HRESULT NetworkBuilder::BindSources() {
  sources_.clear();
  LONG count = 0;
  HRESULT hr = owner_->get_SourceCount(&count);
  if (FAILED(hr)) return hr;
  auto attributes = QueryAs<IKalvexAttributes>(owner_);
  if (!attributes) return E_NOINTERFACE;
  for (LONG i = 0; i < count; ++i) {
    // A fresh entry per pass leaves the feature class null for turn sources, and sources of other
    // types are dropped without an error.
    BuildSource entry;
    if (FAILED(hr = owner_->get_Source(i, &entry.source))) return hr;
    if (FAILED(hr = entry.source->get_SourceType(&entry.sourceType))) return hr;
    if (entry.sourceType != kJunctionSourceType && entry.sourceType != kEdgeSourceType &&
        entry.sourceType != kTurnSourceType)
      continue;
    LONG id = -1;
    if (FAILED(hr = entry.source->get_ID(&id))) return hr;
    // Turn classes are read by turn extraction itself.
    if (entry.sourceType != kTurnSourceType && FAILED(hr = attributes->get_SourceClass(id, &entry.featureClass)))
      return hr;
    sources_.push_back(std::move(entry));
  }
  auto networkFace = QueryAs<IKalvexLogicalNetwork>(owner_);
  if (!networkFace) return E_NOINTERFACE;
  ComPtr<ILogicalNetworkHandle> handle;
  if (FAILED(hr = networkFace->get_LogicalNetwork(&handle))) return hr;
  network_ = handle.As<ILogicalNetwork>();
  if (!network_) return E_NOINTERFACE;
  BuiltInColumns columns;
  if (FAILED(hr = networkFace->get_EdgeFromPositionColumn(&columns.edgeFromPosition)) ||
      FAILED(hr = networkFace->get_EdgeToPositionColumn(&columns.edgeToPosition)) ||
      FAILED(hr = networkFace->get_EdgeFromAzimuthColumn(&columns.edgeFromAzimuth)) ||
      FAILED(hr = networkFace->get_EdgeToAzimuthColumn(&columns.edgeToAzimuth)) ||
      FAILED(hr = networkFace->get_JcnXColumn(&columns.jcnX)) || FAILED(hr = networkFace->get_JcnYColumn(&columns.jcnY)))
    return hr;
  return NetworkWriter::Of(network_.Get(), columns, &writer_);
}

void NetworkBuilder::ReleaseNetwork() {
  // The next build binds the network, the writer and the sources again, so nothing here has to
  // survive.
  writer_ = NetworkWriter{};
  network_ = nullptr;
  sources_.clear();
  systemJunctionClass_ = nullptr;
}

HRESULT NetworkBuilder::Build(IEnvelope*, BuildEvents& events) {
  summary_ = BuildSummary{};
  log_.Open();
  log_.LogStep("Building Network: ", true);
  if (SkipConnectivityInBuilding()) {
    // Nothing has been bound in this build at this point; Finish copes with a null network and
    // still closes the log.
    log_.LogStep("Skipping connectivity building.", false);
    return Finish(S_OK, false);
  }
  BuildContext context{log_, events};
  bool removeOnFailure = false;
  const HRESULT hr = RunStages(context, &removeOnFailure);
  // Removal needs both a failure and the flag, which RunStages sets just before matching; an
  // earlier failure therefore does not trigger it.
  return Finish(hr, FAILED(hr) && removeOnFailure);
}

// Steps up to matching leave the network as it was on failure (but for the old elements once they
// are removed); from matching on, a failure takes out what this build made.
HRESULT NetworkBuilder::RunStages(BuildContext& context, bool* removeOnFailure) {
  HRESULT hr = BindSources();
  if (FAILED(hr)) return hr;
  auto session = network_.As<ILogicalNetworkEditSession>();
  if (!session) return E_NOINTERFACE;
  // The edit stays open across the stages that follow; when one of them fails, Finish finds it
  // through get_InBuildEdit and ends it.
  if (FAILED(hr = session->BeginBuildEdit())) return hr;
  if (FAILED(hr = PrepareSystemJunctions())) return hr;
  ExtractionInput input;
  if (FAILED(hr = ReadXYPrecision(&input.xyPrecision))) return hr;
  auto vertices = std::make_unique<VertexSorter>(SortBudget(kVertexSortShare));
  if (FAILED(hr = FindHierarchyAttribute(&input.hierarchy))) return hr;
  input.sources = sources_;

  ExtractedVertices extracted;
  if (FAILED(hr = ExtractGeometry(input, std::move(vertices), context, &extracted))) return hr;
  // Only extraction reads the hierarchy input, so the attribute and the edge element are let go
  // before the sorts begin.
  input.hierarchy = HierarchyInput{};
  if (FAILED(hr = context.events.FireProgress(kGeometryExtracted))) return hr;
  // Sorting comes before the old elements are removed, so running out of room here still leaves
  // the previous network in place.
  if (!extracted.vertices->Sort()) return SortFailure(extracted.vertices->Error());
  if (FAILED(hr = RemoveNetworkElements(writer_, SystemJunctionClassOrNull(), log_))) return hr;

  double xmin = 0, ymin = 0, width = 0, height = 0;
  // The extent has to be read before matching, because the vertex sorter is moved into that call.
  // It fixes the grid whose keys order the new junctions and edges.
  extracted.vertices->GetExtent(&xmin, &ymin, &width, &height);
  const Grid grid = MakeGrid(xmin, ymin, width, height);
  *removeOnFailure = true;
  MatchedLocations matched;
  if (FAILED(hr = MatchConnectivity(std::move(extracted), input.xyPrecision,
                                    std::make_unique<JunctionSorter>(grid, SortBudget(kJunctionSortShare)),
                                    std::make_unique<EdgeSorter>(grid, SortBudget(kEdgeSortShare)), *systemJunctions_,
                                    context, &matched)))
    return hr;
  summary_.systemJunctions = matched.systemJunctionsCreated;
  summary_.vertexSortPeakBytes = matched.vertexSortPeakBytes;
  return BuildJunctionsAndEdges(matched, context);
}

HRESULT NetworkBuilder::BuildJunctionsAndEdges(MatchedLocations& matched, BuildContext& context) {
  // The count has two uses: zero ends the build early as a success, with the open edit left to
  // Finish, and any other count is what the id array is made for.
  const uint64_t junctionRecords = matched.junctions->RecordCount();
  if (!matched.junctions->Sort()) return SortFailure(matched.junctions->Error());
  if (junctionRecords == 0) {
    log_.Write("Network is empty.\n");
    return S_OK;
  }
  if (!matched.edges->Sort()) return SortFailure(matched.edges->Error());
  junctionIds_ = MakeJunctionIdArray(junctionRecords, log_);
  if (!junctionIds_) return BuildFailure(E_OUTOFMEMORY);
  auto info = network_.As<ILogicalNetworkClassInfo>();
  auto session = network_.As<ILogicalNetworkEditSession>();
  if (!info || !session) return E_NOINTERFACE;
  HRESULT hr = info->BeginElementLoad(kAllElementTypes);
  if (FAILED(hr)) return hr;
  // Set only once the load has begun, so Finish never ends a load that was not opened.
  inElementLoad_ = true;
  CreatedJunctions junctions;
  if (FAILED(hr = CreateJunctions(*matched.junctions, systemJunctions_->JunctionDescriptor(), *junctionIds_, writer_,
                                  context, &junctions)))
    return hr;
  // The junction sorter is finished with; freeing it now keeps its memory from adding to what edge
  // creation needs.
  matched.junctions.reset();
  if (FAILED(hr = context.events.FireProgress(kJunctionsCreated))) return hr;
  CreatedEdges edges;
  // Edges come after junctions because they are given the id array that junction creation was
  // handed; it can be freed only once this call returns.
  if (FAILED(hr = CreateEdges(*matched.edges, *junctionIds_, writer_, context, &edges))) return hr;
  junctionIds_.reset();
  matched.edges.reset();
  summary_.junctions = junctions.count;
  summary_.edges = edges.count;
  // The elements go to the network's store and are committed: a step of its own in the log, so
  // that turn extraction is not charged with it.
  log_.LogStep("\nSaving Network: ", true);
  // If this fails, the load flag is still set and Finish ends the load. Once it succeeds the flag
  // is cleared before EndElementLoad, so a failure there does not make Finish end the load a
  // second time.
  if (FAILED(hr = session->EndBuildEdit())) return hr;
  inElementLoad_ = false;
  if (FAILED(hr = info->EndElementLoad(kAllElementTypes))) return hr;
  // Turn extraction gets an edit of its own, which Finish ends. If it fails, the removal flag is
  // still set, so the elements just saved are removed too.
  if (FAILED(hr = session->BeginBuildEdit())) return hr;
  log_.LogStep("Network Saved: ", false);
  return ExtractTurns(TurnExtractionInput{owner_, network_.Get(), sources_}, context);
}

HRESULT NetworkBuilder::PrepareSystemJunctions() {
  // Cleared first so that a Kalvex without a system junction source does not keep the class found
  // by an earlier build.
  systemJunctionClass_ = nullptr;
  ComPtr<INetworkSource> source = SystemJunctionSourceOf(owner_);
  LONG sourceId = -1;
  std::wstring elevationField;
  HRESULT hr = S_OK;
  if (source) {
    if (FAILED(hr = source->get_ID(&sourceId))) return hr;
    // The face needs no null check: a source was returned, and SystemJunctionSourceOf gets one
    // only through this same face.
    if (FAILED(hr = QueryAs<IKalvexAttributes>(owner_)->get_SystemJunctionClass(&systemJunctionClass_))) return hr;
    auto junctionSource = source.As<ISystemJunctionSource>();
    if (!junctionSource) return E_NOINTERFACE;
    BSTR name = nullptr;
    if (FAILED(hr = junctionSource->get_ElevationFieldName(&name))) return hr;
    elevationField.assign(BstrView(name));
    // The string belongs to the caller, so it is freed once its text has been copied.
    SysFreeString(name);
  }
  // Made even without a system junction source, with a null class, an id of -1 and no elevation
  // field, because matching dereferences it unconditionally.
  systemJunctions_ = std::make_unique<SystemJunctionLoad>(systemJunctionClass_.Get(), sourceId, elevationField);
  return systemJunctions_->Prepare();
}

HRESULT NetworkBuilder::ReadXYPrecision(double* precision) {
  auto geo = QueryAs<IGeoDataset>(owner_);
  if (!geo) return E_NOINTERFACE;
  ComPtr<ISpatialReference> reference;
  HRESULT hr = geo->get_SpatialReference(&reference);
  if (FAILED(hr)) return hr;
  auto units = reference.As<ISpatialReferenceUnits>();
  if (!units) return E_NOINTERFACE;
  double falseX = 0, falseY = 0;
  // Only the precision is kept. At a precision of 1000, the tolerance of 2 / precision is 0.002.
  return units->QueryXYPrecision(&falseX, &falseY, precision);
}

HRESULT NetworkBuilder::FindHierarchyAttribute(HierarchyInput* hierarchy) {
  LONG count = 0;
  HRESULT hr = owner_->get_AttributeCount(&count);
  if (FAILED(hr)) return hr;
  // The loop stops at the first attribute with the hierarchy usage, so later ones are ignored.
  // Finding none is no error, and the ranges are still read.
  for (LONG i = 0; i < count && !hierarchy->attribute; ++i) {
    ComPtr<INetworkAttribute> attribute;
    if (FAILED(hr = owner_->get_Attribute(i, &attribute))) return hr;
    LONG usage = 0;
    if (FAILED(hr = attribute->get_UsageType(&usage))) return hr;
    if (usage != kHierarchyUsage) continue;
    hierarchy->attribute = attribute.As<IEvaluatedNetworkAttribute>();
    if (!hierarchy->attribute) return E_NOINTERFACE;
  }
  auto source = QueryAs<IKalvexDataElementSource>(owner_);
  if (!source) return E_NOINTERFACE;
  ComPtr<IDEDataset> element;
  if (FAILED(hr = source->get_DataElement(&element))) return hr;
  // A data element that lacks the IDEKalvex face arrives as null and gives an empty range table,
  // not a failure.
  hierarchy->ranges = ReadHierarchyRanges(element.As<IDEKalvex>().Get());
  if (hierarchy->attribute) {
    // The hierarchy evaluators see an edge that names no element: they read the feature's row.
    if (FAILED(hr = CreateByClsid(CLSID_NetworkEdge, hierarchy->edgeElement.AddressOf()))) return hr;
  }
  return S_OK;
}

HRESULT NetworkBuilder::Finish(HRESULT result, bool removeElements) {
  junctionIds_.reset();
  auto session = network_ ? network_.As<ILogicalNetworkEditSession>() : ComPtr<ILogicalNetworkEditSession>();
  VARIANT_BOOL inBuildEdit = VARIANT_FALSE;
  if (SUCCEEDED(result)) {
    // Ending the edit is part of a successful build, so its failure becomes the result that is
    // logged and returned.
    if (session && SUCCEEDED(session->get_InBuildEdit(&inBuildEdit)) && inBuildEdit) result = session->EndBuildEdit();
  } else {
    HeldErrorRecord held;
    if (systemJunctions_) systemJunctions_->Abandon();
    // The results of the cleanup calls are dropped on purpose: the caller gets the failure that
    // stopped the build.
    if (removeElements) RemoveNetworkElements(writer_, SystemJunctionClassOrNull(), log_);
    if (inElementLoad_) {
      if (auto info = network_.As<ILogicalNetworkClassInfo>()) info->EndElementLoad(kAllElementTypes);
    }
    if (session && SUCCEEDED(session->get_InBuildEdit(&inBuildEdit)) && inBuildEdit) session->EndBuildEdit();
  }
  inElementLoad_ = false;
  systemJunctions_.reset();
  log_.LogFinish(result);
  log_.Close();
  return result;
}

}  // namespace kalvex::builder
