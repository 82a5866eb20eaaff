// A small network drawn as junctions with coordinates and edges between them, made straight into a
// logical network with its built-in values (positions, azimuths, junction points), and a stand-in
// Kalvex over it that answers the faces the element objects, enumerators and forward star call.
// Attribute values come from a column of the network, a constant or a function (as a script
// evaluator would give them).
#pragma once

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dataset/network_element.h"
#include "framework/evaluator_interfaces.h"
#include "framework/query_interfaces.h"
#include "platform/core/text.h"
#include "platform/gis/geodatabase.h"
#include "tests/dataset/kalvex_face_stubs.h"
#include "tests/platform/network/network_fixture.h"

namespace kalvex::testing {

using kxtest::Bstr;

// How a test attribute's value is found for (element type, EID, direction).
struct ValueSource {
  LONG alongColumn = -1;  // a network column; against values in againstColumn
  LONG againstColumn = -1;
  bool constant = false;
  Variant constantValue;
  std::function<HRESULT(LONG type, LONGLONG eid, LONG direction, VARIANT* out)> function;
  // An evaluator run on the element object itself, as the Kalvex runs a script evaluator.
  ComPtr<INetworkEvaluator> evaluator;
  LONG evaluatorType = 0;  // the element type it is assigned for; 0: every type
};

class KalvexDouble final
    : public UnusedQueryMembers<ComObject<IKalvex, IKalvexQuery, IKalvexLogicalNetwork, IGeoDataset>> {
 public:
  explicit KalvexDouble(IUnknown* outer) : UnusedQueryMembers(outer) {}

  // IKalvex
  HRESULT get_SupportsTurns(VARIANT_BOOL* supports) override { return (*supports = supportsTurns), S_OK; }
  HRESULT QueryEdgeAzimuths(LONGLONG eid, double* from, double* to) override {
    return ReadPair(eid, kxnet::kEdge, builtIn[4], builtIn[5], from, to);
  }
  HRESULT QueryEdgePositions(LONGLONG eid, double* from, double* to) override {
    return ReadPair(eid, kxnet::kEdge, builtIn[2], builtIn[3], from, to);
  }
  HRESULT QueryJunctionXY(LONGLONG eid, double* x, double* y) override {
    if (!x || !y) return E_POINTER;
    return ReadPair(eid, kxnet::kJunction, builtIn[0], builtIn[1], x, y);
  }

  // IKalvexAttributes
  HRESULT QueryEdgeValue(LONGLONG eid, LONG direction, INetworkEdge* edge, LONG id, IRowValues*,
                         VARIANT* out) override {
    return Value(ulvoNETEdge, eid, direction, edge, id, out);
  }
  HRESULT QueryEdgeValues(LONGLONG eid, LONG direction, INetworkEdge* edge, IIntegerList* ids, IRowValues*,
                          IIntegerList* values) override {
    ++batchQueries;
    values->RemoveAll();
    LONG n = 0;
    ids->Count(&n);
    HRESULT result = S_OK;
    for (LONG i = 0; i < n; ++i) {
      LONG id = 0, whole = 0;
      ids->Element(i, &id);
      Variant v;
      // As the Kalvex: a value a long does not hold exactly fails the batch.
      if (FAILED(Value(ulvoNETEdge, eid, direction, edge, id, v.Ptr())) || !dataset::WholeLong(v.Get(), &whole))
        result = DISP_E_OVERFLOW;
      values->SetElement(i, whole);
    }
    return result;
  }
  HRESULT QueryJunctionValue(LONGLONG eid, INetworkJunction* junction, LONG id, IRowValues*, VARIANT* out) override {
    return Value(ulvoNETJunction, eid, 0, junction, id, out);
  }
  HRESULT QueryTurnValue(LONGLONG eid, INetworkTurn* turn, LONG id, IRowValues*, VARIANT* out) override {
    return Value(ulvoNETTurn, eid, 0, turn, id, out);
  }
  HRESULT QueryEdgeValueByName(LONGLONG eid, LONG direction, INetworkEdge* edge, BSTR name, VARIANT* out) override {
    auto found = names.find(std::wstring(BstrView(name)));
    if (found == names.end()) return KX_E_ATTRIBUTE_NOT_FOUND_BY_NAME;
    return QueryEdgeValue(eid, direction, edge, found->second, nullptr, out);
  }
  // As the Kalvex: no batch for junctions and turns.
  HRESULT QueryJunctionValues(LONGLONG, INetworkJunction*, IIntegerList*, IRowValues*, IIntegerList*) override {
    return E_NOTIMPL;
  }
  HRESULT QueryTurnValues(LONGLONG, INetworkTurn*, IIntegerList*, IRowValues*, IIntegerList*) override {
    return E_NOTIMPL;
  }

  // IKalvexQuery: counts only.
  HRESULT get_ElementCount(LONG type, LONG* count) override {
    LONG n = 0;
    if (type == ulvoNETJunction) net->get_JunctionCount(&n);
    if (type == ulvoNETEdge) net->get_EdgeCount(&n);
    if (type == ulvoNETTurn) net->get_TurnCount(&n);
    *count = n;
    return S_OK;
  }
  // Elements by EID, as the script evaluator fills its script objects.
  HRESULT QueryEdge(LONG eid, LONG direction, INetworkEdge* edge) override {
    return QueryAs<INetworkEdgeSetup>(edge)->Init(VARIANT_TRUE, this, eid, -1, -1, direction, nullptr);
  }
  HRESULT QueryJunction(LONG eid, INetworkJunction* junction) override {
    return QueryAs<INetworkJunctionSetup>(junction)->Init(VARIANT_TRUE, this, eid, nullptr);
  }
  HRESULT QueryTurn(LONG eid, INetworkTurn* turn) override {
    return QueryAs<INetworkTurnSetup>(turn)->Init(VARIANT_TRUE, this, eid, nullptr);
  }

  // IKalvexLogicalNetwork
  HRESULT get_LogicalNetwork(ILogicalNetworkHandle** out) override {
    return net->QueryInterface(iid_of<ILogicalNetworkHandle>(), reinterpret_cast<void**>(out));
  }
  HRESULT get_JcnXColumn(LONG* c) override { return (*c = builtIn[0]), S_OK; }
  HRESULT get_JcnYColumn(LONG* c) override { return (*c = builtIn[1]), S_OK; }
  HRESULT get_EdgeFromPositionColumn(LONG* c) override { return (*c = builtIn[2]), S_OK; }
  HRESULT get_EdgeToPositionColumn(LONG* c) override { return (*c = builtIn[3]), S_OK; }
  HRESULT get_EdgeFromAzimuthColumn(LONG* c) override { return (*c = builtIn[4]), S_OK; }
  HRESULT get_EdgeToAzimuthColumn(LONG* c) override { return (*c = builtIn[5]), S_OK; }

  // IGeoDataset
  HRESULT get_SpatialReference(ISpatialReference** out) override { return (*out = reference.CopyOut()), S_OK; }
  HRESULT get_Extent(IEnvelope**) override { return E_NOTIMPL; }

  ComPtr<ILogicalNetwork> net;
  VARIANT_BOOL supportsTurns = VARIANT_TRUE;
  LONG builtIn[6] = {-1, -1, -1, -1, -1, -1};
  std::map<LONG, ValueSource> attributes;
  std::map<std::wstring, LONG> names;
  ComPtr<ISpatialReference> reference;
  int valueQueries = 0, batchQueries = 0;

 private:
  HRESULT ReadPair(LONGLONG eid, LONG type, LONG first, LONG second, double* a, double* b) {
    if (!a && !b) return E_POINTER;
    auto values = QueryAs<ILogicalNetworkValues64>(net.Get());
    const std::pair<double*, LONG> outs[] = {{a, first}, {b, second}};
    for (const auto& [out, column] : outs) {
      if (!out) continue;
      Variant v;
      if (HRESULT hr = values->GetValue(eid, type, column, v.Ptr()); FAILED(hr)) return hr;
      *out = v.Get().vt == VT_R8 ? v.Get().dblVal : std::nan("");
    }
    return S_OK;
  }
  HRESULT Value(LONG type, LONGLONG eid, LONG direction, IUnknown* object, LONG id, VARIANT* out) {
    ++valueQueries;
    VariantInit(out);
    auto found = attributes.find(id);
    if (found == attributes.end()) return KX_E_ATTRIBUTE_ID_OUT_OF_RANGE;
    const ValueSource& source = found->second;
    if (source.constant) return VariantCopy(out, &source.constantValue.Get());
    if (source.function) return source.function(type, eid, direction, out);
    if (source.evaluator && source.evaluatorType && source.evaluatorType != type) return S_OK;
    if (source.evaluator) {
      ComPtr<INetworkElement> element = QueryAs<INetworkElement>(object);
      return source.evaluator->Evaluate(element.Get(), nullptr, out);
    }
    const LONG column = type == ulvoNETEdge && direction != 1 ? source.againstColumn : source.alongColumn;
    return QueryAs<ILogicalNetworkValues64>(net.Get())->GetValue(eid, type, column, out);
  }
};

// A network picture: junctions by letter with coordinates, edges in the order added (EIDs from 1),
// turns by their edges; the built-in values are written as the build writes them (positions 0 to 1
// along each edge, azimuths in degrees clockwise from north, JcnX and JcnY).
class PictureNetwork {
 public:
  explicit PictureNetwork(bool turns = true) {
    EXPECT_EQ(ws.Networks()->CreateLogicalNetwork(Bstr(L"Net"), 1, Bstr(L""), turns ? -1 : 0, -1, 0, -1,
                                                  net.AddressOf()),
              S_OK);
    auto session = QueryAs<ILogicalNetworkEditSession>(net.Get());
    session->StartSchemaChange();
    builtIn[0] = kxtest::AddAttribute(net.Get(), L"JcnX", kxnet::kDouble, kxnet::kMaskJunction);
    builtIn[1] = kxtest::AddAttribute(net.Get(), L"JcnY", kxnet::kDouble, kxnet::kMaskJunction);
    builtIn[2] = kxtest::AddAttribute(net.Get(), L"EdgeFromPosition", kxnet::kDouble, kxnet::kMaskEdge);
    builtIn[3] = kxtest::AddAttribute(net.Get(), L"EdgeToPosition", kxnet::kDouble, kxnet::kMaskEdge);
    builtIn[4] = kxtest::AddAttribute(net.Get(), L"EdgeFromAzimuth", kxnet::kDouble, kxnet::kMaskEdge);
    builtIn[5] = kxtest::AddAttribute(net.Get(), L"EdgeToAzimuth", kxnet::kDouble, kxnet::kMaskEdge);
    session->EndSchemaChange();
  }

  LONGLONG Junction(char name, double x, double y, LONG source = 1, LONGLONG oid = 0) {
    const LONGLONG eid = kxtest::AddJ(net.Get(), source, oid ? oid : 100 + (name - 'a'));
    junctions[name] = eid;
    points[name] = {x, y};
    Set(eid, kxnet::kJunction, builtIn[0], x);
    Set(eid, kxnet::kJunction, builtIn[1], y);
    return eid;
  }
  // A junction without a point, as the engine writes it: the empty coordinate in JcnX and JcnY.
  LONGLONG JunctionWithoutPoint(char name) {
    const LONGLONG eid = kxtest::AddJ(net.Get(), 1, 100 + (name - 'a'));
    junctions[name] = eid;
    double empty = 0;
    const uint64_t bits = 1;
    std::memcpy(&empty, &bits, sizeof empty);
    Set(eid, kxnet::kJunction, builtIn[0], empty);
    Set(eid, kxnet::kJunction, builtIn[1], empty);
    return eid;
  }
  // A straight edge from a to b; a and b may be the same junction (a loop).
  LONGLONG Edge(char a, char b, LONG source = 2, LONGLONG oid = 0, double fromPosition = 0, double toPosition = 1) {
    const LONGLONG eid = kxtest::AddE(net.Get(), junctions.at(a), junctions.at(b), source,
                                      oid ? oid : static_cast<LONGLONG>(edgeCount + 1));
    ++edgeCount;
    const auto [ax, ay] = points.count(a) ? points[a] : std::pair<double, double>{0, 0};
    const auto [bx, by] = points.count(b) ? points[b] : std::pair<double, double>{0, 0};
    double azimuth = std::atan2(bx - ax, by - ay) * 180.0 / M_PI;
    if (azimuth < 0) azimuth += 360.0;
    Set(eid, kxnet::kEdge, builtIn[2], fromPosition);
    Set(eid, kxnet::kEdge, builtIn[3], toPosition);
    Set(eid, kxnet::kEdge, builtIn[4], azimuth);
    Set(eid, kxnet::kEdge, builtIn[5], azimuth);
    return eid;
  }
  void Azimuths(LONGLONG edge, double from, double to) {
    Set(edge, kxnet::kEdge, builtIn[4], from);
    Set(edge, kxnet::kEdge, builtIn[5], to);
  }
  LONGLONG Turn(char at, std::vector<LONGLONG> edges) {
    LONGLONG eid = -1;
    EXPECT_EQ(kxtest::TryAddT(net.Get(), junctions.at(at), edges, &eid), S_OK);
    return eid;
  }
  // A column of the network for a test attribute.
  LONG Column(const std::wstring& name, LONG valueType, LONG mask) {
    auto session = QueryAs<ILogicalNetworkEditSession>(net.Get());
    session->StartSchemaChange();
    const LONG id = kxtest::AddAttribute(net.Get(), name, valueType, mask);
    session->EndSchemaChange();
    return id;
  }
  void Set(LONGLONG eid, LONG type, LONG column, const VARIANT& value) {
    EXPECT_EQ(QueryAs<ILogicalNetworkValuesEdit64>(net.Get())->SetValue(eid, type, column, &value), S_OK);
  }
  void Set(LONGLONG eid, LONG type, LONG column, double value) {
    VARIANT v;
    v.vt = VT_R8;
    v.dblVal = value;
    Set(eid, type, column, v);
  }

  // The stand-in Kalvex over the network; the test keeps it as long as its elements.
  ComPtr<KalvexDouble> MakeKalvex() {
    auto* k = new KalvexDouble(nullptr);
    ComPtr<KalvexDouble> kalvex = ComPtr<KalvexDouble>::Attach(k);
    k->net = net;
    VARIANT_BOOL turns = 0;
    QueryAs<ILogicalNetworkHandle>(net.Get())->get_SupportsTurns(&turns);
    k->supportsTurns = turns;
    std::copy(std::begin(builtIn), std::end(builtIn), k->builtIn);
    return kalvex;
  }

  kxtest::Workspace ws{kxtest::Kind::Folder};
  ComPtr<ILogicalNetwork> net;
  LONG builtIn[6] = {};
  std::map<char, LONGLONG> junctions;
  std::map<char, std::pair<double, double>> points;
  int edgeCount = 0;
};

template <class I>
ComPtr<I> MakeElement(LONG type) {
  ComPtr<I> element;
  const CLSID& clsid = type == 1 ? CLSID_NetworkJunction : type == 2 ? CLSID_NetworkEdge : CLSID_NetworkTurn;
  EXPECT_EQ(CreateByClsid(clsid, element.AddressOf()), S_OK);
  return element;
}

}  // namespace kalvex::testing
