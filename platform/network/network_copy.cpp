// Copying a logical network's elements and values into another one through the network faces, so
// that the copy's own store writes them as it writes a build.
#include "platform/network/network_copy.h"

#include <vector>

#include "platform/com/variant.h"
#include "platform/network/host_objects.h"

namespace kxnet {
namespace {

// Copies one network into another, empty one by replaying it through the target's editing faces.
// CopyNetworkContents checks both networks, opens a build session and runs the steps in order:
// junctions, edges, turns, then attribute values, since each step refers to elements made before
// it. Element ids of the source run from 1 to its counts and are used unchanged on the target, so
// the target has to number its elements in the order they are added. The first failing call ends
// the copy, and the target is then emptied.
struct Faces {
  ComPtr<ILogicalNetworkClassInfo> info;
  ComPtr<ILogicalNetworkElements> elements;
  ComPtr<ILogicalNetworkTurnEdit> topology;
  ComPtr<ILogicalNetworkAttributes> attributes;
  ComPtr<ILogicalNetworkValues64> values;
  // Checked once before copying starts, so the helpers use these pointers without testing them.
  bool Complete() const { return info && elements && topology && attributes && values; }
};

// The initialisers follow the declaration order of Faces; a new face needs its place in both and
// in Complete.
Faces FacesOf(IUnknown* network) {
  return {QueryAs<ILogicalNetworkClassInfo>(network), QueryAs<ILogicalNetworkElements>(network),
          QueryAs<ILogicalNetworkTurnEdit>(network), QueryAs<ILogicalNetworkAttributes>(network),
          QueryAs<ILogicalNetworkValues64>(network)};
}

struct Counts {
  LONGLONG junctions = 0, edges = 0, turns = 0;
  // Every type other than junction and edge gets the turn count, so callers pass only 1 to 3.
  LONGLONG Of(LONG type) const { return type == kJunction ? junctions : type == kEdge ? edges : turns; }
};

// Stops at the first failure and leaves the later counts untouched, so a zero means empty only
// when the result is a success.
HRESULT CountsOf(ILogicalNetworkClassInfo* info, Counts* counts) {
  HRESULT hr = info->get_JunctionCount64(&counts->junctions);
  if (SUCCEEDED(hr)) hr = info->get_EdgeCount64(&counts->edges);
  if (SUCCEEDED(hr)) hr = info->get_TurnCount64(&counts->turns);
  return hr;
}

// A descriptor carrying the ids the source network keeps for the element.
HRESULT DescriptorOf(const Faces& from, LONGLONG eid, LONG type, IUnknown** out) {
  LONG source = 0, sub = 0;
  LONGLONG oid = 0;
  HRESULT hr = from.elements->QueryIDs(eid, type, &source, &oid, &sub);
  if (FAILED(hr)) return hr;
  ComPtr<IElementDescriptorSetup> setup;
  if (FAILED(hr = MakeObject<ElementDescriptor>(setup.AddressOf()))) return hr;
  setup->put_ElementType(type);
  setup->put_SourceID(source);
  // The object id goes through the 64-bit setter so that large ids are not cut.
  setup->put_OID64(oid);
  setup->put_SubID64(sub);
  *out = setup.As<IUnknown>().Detach();
  // The caller now owns the reference; on the failing paths above, out is left as it was.
  return S_OK;
}

HRESULT CopyJunctionsAndEdges(const Faces& from, const Counts& counts, IUnknown* to) {
  auto edit = QueryAs<ILogicalNetworkBuildEdit>(to);
  if (!edit) return E_NOINTERFACE;
  for (LONGLONG eid = 1; eid <= counts.junctions; ++eid) {
    ComPtr<IUnknown> descriptor;
    // The new id is not compared with eid, although the edges below name junctions by their source
    // ids.
    LONGLONG made = 0;
    HRESULT hr = DescriptorOf(from, eid, kJunction, &descriptor);
    if (SUCCEEDED(hr)) hr = edit->AddJunction(descriptor.Get(), &made);
    if (FAILED(hr)) return hr;
  }
  for (LONGLONG eid = 1; eid <= counts.edges; ++eid) {
    ComPtr<IUnknown> descriptor;
    LONGLONG fromJunction = 0, toJunction = 0, made = 0;
    HRESULT hr = DescriptorOf(from, eid, kEdge, &descriptor);
    if (SUCCEEDED(hr)) hr = from.topology->QueryEdgeJunctions(eid, &fromJunction, &toJunction);
    if (SUCCEEDED(hr)) hr = edit->AddEdge(descriptor.Get(), fromJunction, toJunction, &made);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Without turns it returns before asking for the turn face, so a target lacking that face can
// still take such a network.
HRESULT CopyTurns(const Faces& from, const Counts& counts, IUnknown* to) {
  if (counts.turns == 0) return S_OK;
  auto edit = QueryAs<ILogicalNetworkTurnEdit>(to);
  if (!edit) return E_NOINTERFACE;
  for (LONGLONG eid = 1; eid <= counts.turns; ++eid) {
    ComPtr<ILogicalNetworkTurnData> data;
    HRESULT hr = MakeObject<TurnDataObject>(data.AddressOf());
    if (FAILED(hr) || FAILED(hr = from.topology->QueryTurnData(eid, data.Get()))) return hr;
    LONGLONG junction = 0;
    LONG count = 0;
    if (FAILED(hr = data->get_Junction(&junction)) || FAILED(hr = data->get_EdgeCount(&count))) return hr;
    std::vector<LONGLONG> edges(static_cast<size_t>(count));
    for (LONG i = 0; i < count; ++i) {
      // QueryEdge delivers the flag along with the edge, but AddTurn takes only the edge ids, so
      // it is not passed on.
      VARIANT_BOOL against = VARIANT_FALSE;
      if (FAILED(hr = data->QueryEdge(i, &edges[static_cast<size_t>(i)], &against))) return hr;
    }
    ComPtr<IUnknown> descriptor;
    LONGLONG made = 0;
    if (FAILED(hr = DescriptorOf(from, eid, kTurn, &descriptor)) ||
        FAILED(hr = edit->AddTurn(descriptor.Get(), junction, count, edges.data(), &made)))
      return hr;
  }
  return S_OK;
}

// The values of one attribute, for each element type both columns cover.
HRESULT CopyColumn(const Faces& from, ILogicalNetworkAttribute* source, ILogicalNetworkAttribute* target,
                   const Counts& counts, ILogicalNetworkValuesEdit64* edit) {
  // The two columns may have different ids, as they were paired by name: values read from column 4
  // may be written to column 2.
  LONG sourceId = -1, targetId = -1, sourceMask = 0, targetMask = 0;
  HRESULT hr = source->get_ID(&sourceId);
  if (SUCCEEDED(hr)) hr = target->get_ID(&targetId);
  if (SUCCEEDED(hr)) hr = source->get_ElementTypes(&sourceMask);
  if (SUCCEEDED(hr)) hr = target->get_ElementTypes(&targetMask);
  if (FAILED(hr)) return hr;
  for (LONG type = kJunction; type <= kTurn; ++type) {
    // Both masks must hold the type's bit. With source 6 and target 4, junctions give 6 & 4 & 2 =
    // 0 and are skipped, while edges give 4 and are copied.
    if (!(sourceMask & targetMask & MaskOf(type))) continue;
    for (LONGLONG eid = 1; eid <= counts.Of(type); ++eid) {
      VARIANT value;
      // Initialised first so that VariantClear below is valid even when GetValue fails without
      // filling it.
      VariantInit(&value);
      hr = from.values->GetValue(eid, type, sourceId, &value);
      // An empty value is not written, so the target element keeps what it already holds.
      if (SUCCEEDED(hr) && value.vt != VT_EMPTY) hr = edit->SetValue(eid, type, targetId, &value);
      // Cleared before the result is tested, so a failed SetValue does not leak what the value
      // owns.
      VariantClear(&value);
      if (FAILED(hr)) return hr;
    }
  }
  return S_OK;
}

// Adds no attributes: the target's schema must be in place beforehand, and a source attribute
// whose name is not found there is skipped without an error.
HRESULT CopyValues(const Faces& from, const Counts& counts, IUnknown* to) {
  auto targetAttributes = QueryAs<ILogicalNetworkAttributes>(to);
  auto edit = QueryAs<ILogicalNetworkValuesEdit64>(to);
  if (!targetAttributes || !edit) return E_NOINTERFACE;
  LONG count = 0;
  HRESULT hr = from.attributes->get_AttributeCount(&count);
  if (FAILED(hr)) return hr;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<ILogicalNetworkAttribute> source, target;
    BSTR name = nullptr;
    if (FAILED(hr = from.attributes->get_Attribute(i, &source)) || FAILED(hr = source->get_Name(&name))) return hr;
    hr = targetAttributes->FindAttribute(name, &target);
    // Freed before the result is tested, so that the failing path releases the name too.
    SysFreeString(name);
    if (FAILED(hr)) return hr;
    if (target && FAILED(hr = CopyColumn(from, source.Get(), target.Get(), counts, edit.Get()))) return hr;
  }
  return S_OK;
}

}  // namespace

HRESULT CopyNetworkContents(IUnknown* from, IUnknown* to) {
  if (!from || !to) return E_POINTER;
  const Faces source = FacesOf(from);
  auto targetInfo = QueryAs<ILogicalNetworkClassInfo>(to);
  auto session = QueryAs<ILogicalNetworkEditSession>(to);
  auto maintenance = QueryAs<ILogicalNetworkMaintenance>(to);
  if (!source.Complete() || !targetInfo || !session || !maintenance) return E_NOINTERFACE;
  Counts counts, present;
  HRESULT hr = CountsOf(source.info.Get(), &counts);
  if (FAILED(hr) || FAILED(hr = CountsOf(targetInfo.Get(), &present))) return hr;
  // The target must be empty for ids to match. If it already held 5 junctions, source junction 1
  // would be added as a later one, and copied edges would attach to the old junctions.
  if (present.junctions || present.edges || present.turns) return E_INVALIDARG;

  if (FAILED(hr = session->BeginBuildEdit())) return hr;
  hr = CopyJunctionsAndEdges(source, counts, to);
  if (SUCCEEDED(hr)) hr = CopyTurns(source, counts, to);
  if (SUCCEEDED(hr)) hr = CopyValues(source, counts, to);
  // Emptied while the session is still open, so that ending it does not store a partial copy. The
  // result of this call is ignored to keep the original error.
  if (FAILED(hr)) maintenance->RemoveAllElements();
  // Called after a failed copy as well, since the session would otherwise stay open.
  const HRESULT ended = session->EndBuildEdit();
  // An error from ending the session is reported only when the copy itself succeeded; otherwise
  // the earlier one is returned.
  if (SUCCEEDED(hr) && FAILED(ended)) {
    maintenance->RemoveAllElements();  // the store kept the empty network; memory follows it
    hr = ended;
  }
  return hr;
}

}  // namespace kxnet
