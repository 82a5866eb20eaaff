// Junction and edge creation and the built-in attribute values.
#include "builder/element_creation.h"

#include <cinttypes>
#include <limits>
#include <new>

#include "builder/build_codes.h"
#include "builder/build_steps.h"
#include "platform/com/class_map.h"

namespace kalvex::builder {
namespace {

// Turns sorted build records into elements of the logical network. CreateJunctions writes the
// element id of each new junction into the id array under the record's slot, and CreateEdges looks
// up both ends of an edge there, so junctions must be complete before edges start. Both go through
// one NetworkWriter, poll for cancel as they run, and return the first failure with the elements
// added so far left in place.
constexpr LONG kJunction = 1;
constexpr LONG kEdge = 2;
constexpr uint32_t kJunctionIdBlock = 10240;
constexpr uint32_t kJunctionIdIncrement = 16;

// A VT_R8 variant owns no memory, so it needs no VariantClear. Success codes other than S_OK are
// folded into S_OK, which lets callers pass the result straight on.
HRESULT SetDouble(const NetworkWriter& network, ElementId eid, LONG elementType, LONG column, double value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_R8;
  v.dblVal = value;
  const HRESULT hr = network.values->SetValue(eid.value, elementType, column, &v);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT MissingSlot(int32_t slot) {
  const std::wstring text = Utf8ToWide(FormatText("junction slot %" PRId32, slot));
  return BuildFailure(KX_E_BUILD_JUNCTION_SLOT_MISSING, text.c_str());
}

}  // namespace

// The members of out are assigned even when a face is lacking, so a caller must go by the result
// and not use out after E_NOINTERFACE.
HRESULT NetworkWriter::Of(IUnknown* network, const BuiltInColumns& columns, NetworkWriter* out) {
  out->elements = QueryAs<ILogicalNetworkBuildEdit>(network);
  out->values = QueryAs<ILogicalNetworkValuesEdit64>(network);
  out->maintenance = QueryAs<ILogicalNetworkMaintenance>(network);
  out->columns = columns;
  return out->elements && out->values && out->maintenance ? S_OK : E_NOINTERFACE;
}

// The feature rows go before the elements: if deleting rows fails, the elements have not been
// touched yet.
HRESULT RemoveNetworkElements(const NetworkWriter& network, IFeatureClass* systemJunctionClass, BuildLog& log) {
  log.LogStep("\nRemoving Network Elements: ", true);
  HRESULT hr = S_OK;
  if (systemJunctionClass) {
    ComPtr<IQueryFilter> everything;
    if (FAILED(hr = kxgis::NewQueryFilter(nullptr, &everything))) return hr;
    if (FAILED(hr = systemJunctionClass->DeleteSearchedRows(everything.Get()))) return hr;
  }
  if (FAILED(hr = network.maintenance->RemoveAllElements())) return hr;
  log.LogStep("Network Elements Removed: ", false);
  return S_OK;
}

std::unique_ptr<PagedIdArray> MakeJunctionIdArray(uint64_t junctionCount, BuildLog& log) {
  std::unique_ptr<PagedIdArray> ids;
  // The array is sized with 32 bits. Without this test the cast would wrap, and a count of
  // 4294967296 would give an array for 0 junctions.
  if (junctionCount <= std::numeric_limits<uint32_t>::max()) {
    const auto count = static_cast<uint32_t>(junctionCount);
    // With nothrow a failed allocation gives null, which ends in the same log line and null result
    // as an array that reports itself not valid.
    ids.reset(new (std::nothrow) PagedIdArray(count, kJunctionIdBlock, kJunctionIdIncrement, true));
    if (ids && ids->Valid()) {
      ids->SetLimit(count);
      return ids;
    }
  }
  log.Write("Not enough memory\n");
  return nullptr;
}

HRESULT CreateJunctions(JunctionSorter& junctions, IElementDescriptorSetup* junctionDescriptor, PagedIdArray& ids,
                        const NetworkWriter& network, BuildContext& context, CreatedJunctions* out) {
  out->count = 0;
  if (!junctionDescriptor) {
    return BuildFailure(KX_E_BUILD_NO_SYSTEM_JUNCTION_SOURCE,
                        L"Junctions cannot be created: the Kalvex has no system junction source.");
  }
  context.log.LogStep("\nCreating Junctions: ", true);
  // The same object seen as IUnknown, which is what AddJunction takes. It is fetched once, and the
  // puts in the loop change the object behind it for each record.
  auto descriptor = QueryAs<IUnknown>(junctionDescriptor);
  HRESULT hr = S_OK;
  // Next gives null at the end of the records and also on a sorter failure; the Error test after
  // the loop tells the two apart.
  while (JunctionPointRecord* record = junctions.Next()) {
    junctionDescriptor->put_SourceID(record->sourceID);
    junctionDescriptor->put_OID64(record->objectID);
    ElementId eid;
    if (FAILED(hr = network.elements->AddJunction(descriptor.Get(), &eid.value))) return hr;
    if (FAILED(hr = WriteJunctionCoordinates(network, eid, record->x, record->y))) return hr;
    // A slot without an entry cannot come from matching; edge creation fails on it.
    if (uint64_t* entry = ids.At(static_cast<uint32_t>(record->junctionSlot)))
      *entry = static_cast<uint64_t>(eid.value);
    ++out->count;
    // The count has already been raised here, so the first poll comes after kPollInterval
    // junctions.
    if (out->count % kPollInterval == 0) {
      context.log.LogStep(FormatText("  %6" PRIu64 " Junctions: ", out->count), false);
      if (FAILED(hr = PollCancel(context.events))) return hr;
    }
  }
  if (FAILED(junctions.Error())) return SortFailure(junctions.Error());
  context.log.LogStep(FormatText("Created %" PRIu64 " Junctions: ", out->count), false);
  return S_OK;
}

HRESULT CreateEdges(EdgeSorter& edges, PagedIdArray& ids, const NetworkWriter& network, BuildContext& context,
                    CreatedEdges* out) {
  out->count = 0;
  HRESULT hr = context.events.FireProgress(kEdgeCreationStarts);
  if (FAILED(hr)) return hr;
  // One descriptor serves the whole loop: the element type is set once, and source, object and sub
  // id are overwritten for each edge.
  ComPtr<IElementDescriptorSetup> descriptor;
  if (FAILED(hr = CreateByClsid(kxnet::CLSID_ElementDescriptor, descriptor.AddressOf()))) return hr;
  descriptor->put_ElementType(kEdge);
  auto descriptorUnknown = descriptor.As<IUnknown>();
  context.log.LogStep("\nCreating Edges: ", true);
  EdgeVertexRecord* previous = nullptr;
  EdgeVertexRecord* current = nullptr;
  while (edges.NextPair(&previous, &current)) {
    // A pair may straddle two lines or two parts, which no edge joins. Kept vertices A, B, C of
    // one part followed by D of another give the edges A-B and B-C, and the pair C-D is passed
    // over.
    if (previous->sourceID != current->sourceID || previous->objectID != current->objectID ||
        previous->partIndex != current->partIndex)
      continue;
    descriptor->put_SourceID(previous->sourceID);
    descriptor->put_OID64(previous->objectID);
    // An edge is identified by the segment id of the vertex it starts from.
    descriptor->put_SubID64(previous->segmentID);
    const uint64_t* from = ids.At(static_cast<uint32_t>(previous->junctionSlot));
    const uint64_t* to = ids.At(static_cast<uint32_t>(current->junctionSlot));
    if (!from) return MissingSlot(previous->junctionSlot);
    if (!to) return MissingSlot(current->junctionSlot);
    ElementId edge;
    const auto fromEid = static_cast<int64_t>(*from);
    const auto toEid = static_cast<int64_t>(*to);
    if (FAILED(hr = network.elements->AddEdge(descriptorUnknown.Get(), fromEid, toEid, &edge.value))) {
      context.log.Write(FormatText("Couldn't create edge from %" PRId64 " to %" PRId64 ".\n", fromEid, toEid));
      return hr;
    }
    // The edge leaves its first vertex and arrives at its second, hence the out azimuth of the one
    // and the in azimuth of the other.
    if (FAILED(hr = WriteEdgeBuiltInValues(network, edge, previous->position, current->position, previous->outAzimuth,
                                           current->inAzimuth)))
      return hr;
    // The count is raised after this test, so the first edge already polls, at count 0.
    if (out->count % kPollInterval == 0) {
      context.log.LogStep(FormatText("  %6" PRIu64 " Edges: ", out->count), false);
      if (FAILED(hr = PollCancel(context.events))) return hr;
    }
    ++out->count;
  }
  if (FAILED(edges.Error())) return SortFailure(edges.Error());
  context.log.LogStep(FormatText("Created %" PRIu64 " Edges: ", out->count), false);
  return S_OK;
}

HRESULT WriteJunctionCoordinates(const NetworkWriter& network, ElementId junction, double x, double y) {
  const HRESULT hr = SetDouble(network, junction, kJunction, network.columns.jcnX, x);
  if (FAILED(hr)) return hr;
  return SetDouble(network, junction, kJunction, network.columns.jcnY, y);
}

HRESULT WriteEdgeBuiltInValues(const NetworkWriter& network, ElementId edge, double fromPosition, double toPosition,
                               double fromAzimuth, double toAzimuth) {
  HRESULT hr = SetDouble(network, edge, kEdge, network.columns.edgeFromPosition, fromPosition);
  // The first write that fails stops the later ones, and its code is what the caller gets.
  if (SUCCEEDED(hr)) hr = SetDouble(network, edge, kEdge, network.columns.edgeToPosition, toPosition);
  if (SUCCEEDED(hr)) hr = SetDouble(network, edge, kEdge, network.columns.edgeFromAzimuth, fromAzimuth);
  if (SUCCEEDED(hr)) hr = SetDouble(network, edge, kEdge, network.columns.edgeToAzimuth, toAzimuth);
  return hr;
}

}  // namespace kalvex::builder
