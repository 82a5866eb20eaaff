// Forward-star queries from every junction of the 1000 x 1000 grid (10^6 junctions, about 2 * 10^6
// edges), each beside the plain CSR adjacency scan of the same graph: plain, from an edge,
// turn-aware, with a restriction read from a stored column and with a script restriction. The
// Kalvex is a lean stand-in over the logical network: the figures are the forward star's, the
// element objects' and the host adjacency's.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "benchmarks/support/grid_graph.h"
#include "dataset/forward_star.h"
#include "dataset/network_element.h"
#include "framework/evaluator_interfaces.h"
#include "platform/com/bstr.h"
#include "platform/core/text.h"
#include "platform/network/workspace_networks.h"
#include "tests/dataset/kalvex_face_stubs.h"

namespace {

using namespace kalvex;
using kxbench::TheGrid;

// Attribute IDs that QueryEdgeValue dispatches on. They are separate from the column ID the
// network assigns to Closed, which GridNetwork::closed holds.
constexpr LONG kClosed = 1, kScripted = 2;

// Answers what the forward star and the script evaluator ask: turns, the network, counts, element
// objects by EID, and values: the Closed column of edges, or the script's value.
class GridKalvex final : public kalvex::testing::UnusedQueryMembers<ComObject<IKalvex, IKalvexQuery, IKalvexLogicalNetwork>> {
 public:
  explicit GridKalvex(IUnknown* outer) : UnusedQueryMembers(outer) {}
  HRESULT get_SupportsTurns(VARIANT_BOOL* s) override { return (*s = turns), S_OK; }
  // Only kScripted reaches the script evaluator, so script must be set before a query uses that
  // ID; any other ID reads closedColumn. The 2 is the element type for edges, the same number
  // get_ElementCount uses.
  HRESULT QueryEdgeValue(LONGLONG eid, LONG, INetworkEdge* edge, LONG id, IRowValues*, VARIANT* out) override {
    if (id == kScripted) return script->Evaluate(edge, nullptr, out);
    return values->GetValue(eid, 2, closedColumn, out);
  }
  // Junctions and turns carry no values here: the answer is an empty VARIANT with S_OK, so a
  // caller sees success without a value.
  HRESULT QueryJunctionValue(LONGLONG, INetworkJunction*, LONG, IRowValues*, VARIANT* out) override {
    VariantInit(out);
    return S_OK;
  }
  HRESULT QueryTurnValue(LONGLONG, INetworkTurn*, LONG, IRowValues*, VARIANT* out) override {
    VariantInit(out);
    return S_OK;
  }
  // Type 1 counts junctions and type 2 edges; any other type falls through to the turn count.
  HRESULT get_ElementCount(LONG type, LONG* count) override {
    return type == 1 ? net->get_JunctionCount(count) : type == 2 ? net->get_EdgeCount(count) : net->get_TurnCount(count);
  }
  // Refills the caller's object instead of creating one and binds it to this Kalvex, so one object
  // can serve many queries.
  HRESULT QueryEdge(LONG eid, LONG direction, INetworkEdge* edge) override {
    return QueryAs<INetworkEdgeSetup>(edge)->Init(VARIANT_FALSE, this, eid, -1, -1, direction, nullptr);
  }
  HRESULT QueryJunction(LONG eid, INetworkJunction* junction) override {
    return QueryAs<INetworkJunctionSetup>(junction)->Init(VARIANT_FALSE, this, eid, nullptr);
  }
  HRESULT QueryTurn(LONG eid, INetworkTurn* turn) override {
    return QueryAs<INetworkTurnSetup>(turn)->Init(VARIANT_FALSE, this, eid, nullptr);
  }
  // QueryInterface adds a reference for the caller, who must release it.
  HRESULT get_LogicalNetwork(ILogicalNetworkHandle** out) override {
    return net->QueryInterface(iid_of<ILogicalNetworkHandle>(), reinterpret_cast<void**>(out));
  }
  HRESULT get_JcnXColumn(LONG*) override { return E_NOTIMPL; }
  HRESULT get_JcnYColumn(LONG*) override { return E_NOTIMPL; }
  HRESULT get_EdgeFromPositionColumn(LONG*) override { return E_NOTIMPL; }
  HRESULT get_EdgeToPositionColumn(LONG*) override { return E_NOTIMPL; }
  HRESULT get_EdgeFromAzimuthColumn(LONG*) override { return E_NOTIMPL; }
  HRESULT get_EdgeToAzimuthColumn(LONG*) override { return E_NOTIMPL; }

  ComPtr<ILogicalNetwork> net;
  ComPtr<ILogicalNetworkValues64> values;
  ComPtr<INetworkEvaluator> script;
  // Stays -1 until MakeKalvex copies in the ID that the network gave the Closed column.
  LONG closedColumn = -1;
  VARIANT_BOOL turns = VARIANT_FALSE;
};

// Owns a BSTR for the length of one call: as a temporary it lives until the full expression ends,
// so p stays valid while the callee runs. It must not be copied, since both copies would free the
// same string.
struct Bstr {
  BSTR p;
  explicit Bstr(const wchar_t* s) : p(SysAllocString(s)) {}
  ~Bstr() { SysFreeString(p); }
};

// The grid in a folder workspace, with turns straight through every tenth junction and one
// edge in a hundred closed; arriving[j] is an edge that arrives at junction j (0 for none).
struct GridNetwork {
  std::string folder = kxbench::TempPath("query_grid");
  ComPtr<IWorkspaceLogicalNetworks> networks;
  ComPtr<ILogicalNetwork> net;
  // Indexed by junction EID, which starts at 1, so slot 0 is unused.
  std::vector<int64_t> arriving;
  LONG closed = -1;
  double bytesPerElement = 0;

  // Builds in a fixed order: schema, junctions, edges, turns, then values. Each step uses numbers
  // from the ones before: edges name junction EIDs, turns name edge EIDs, and values need both the
  // edges and the column ID.
  GridNetwork() {
    const kxbench::Grid& g = TheGrid();
    std::filesystem::create_directories(folder);
    kxnet::CreateFolderNetworks(folder, nullptr, networks.AddressOf());
    networks->CreateLogicalNetwork(Bstr(L"Grid").p, 1, Bstr(L"").p, -1, -1, 0, -1, net.AddressOf());
    auto session = QueryAs<ILogicalNetworkEditSession>(net.Get());
    session->StartSchemaChange();
    ComPtr<ILogicalNetworkAttributeEdit> d;
    CreateByClsid(kxnet::CLSID_LogicalNetworkAttributeDescription, d.AddressOf());
    d->put_Name(Bstr(L"Closed").p);
    d->put_ValueType(kxnet::kBoolean);
    d->put_ElementTypes(kxnet::kMaskEdge);
    QueryAs<ILogicalNetworkSchema>(net.Get())->AddAttribute(d.Get());
    session->EndSchemaChange();
    d.As<ILogicalNetworkAttribute>()->get_ID(&closed);

    // The grid arrays already exist at this point, so the reading leaves them out. The difference
    // taken after EndBuildEdit is the growth of the whole process, which includes arriving but not
    // the turns and closed values added later.
    const size_t before = kxbench::ResidentBytes();
    session->BeginBuildEdit();
    auto edit = QueryAs<ILogicalNetworkBuildEdit>(net.Get());
    ComPtr<IElementDescriptorSetup> e;
    CreateByClsid(kxnet::CLSID_ElementDescriptor, e.AddressOf());
    e->put_ElementType(1);
    e->put_SourceID(1);
    LONGLONG eid = 0;
    // The EIDs returned are not kept. The rest of the build relies on junctions being numbered 1,
    // 2, 3 and so on in the order they are added, because g.from and g.to are passed on as
    // junction EIDs.
    for (int64_t j = 1; j <= g.junctions; ++j) {
      e->put_OID64(j);
      edit->AddJunction(e.Get(), &eid);
    }
    e->put_ElementType(2);
    e->put_SourceID(2);
    arriving.assign(static_cast<size_t>(g.junctions) + 1, 0);
    for (size_t i = 0; i < g.from.size(); ++i) {
      e->put_OID64(static_cast<LONGLONG>(i + 1));
      edit->AddEdge(e.Get(), g.from[i], g.to[i], &eid);
      // Edge i is taken to have EID i + 1. When several edges end at the same junction, the last
      // one added wins.
      arriving[static_cast<size_t>(g.to[i])] = static_cast<int64_t>(i + 1);
    }
    session->EndBuildEdit();
    bytesPerElement = static_cast<double>(kxbench::ResidentBytes() - before) / static_cast<double>(g.junctions + g.Edges());
    // Straight on eastwards through every tenth junction of a row: (edge in from the west, edge out east).
    auto turnEdit = QueryAs<ILogicalNetworkTurnEdit>(net.Get());
    e->put_ElementType(3);
    e->put_SourceID(3);
    std::vector<int64_t> eastOf(static_cast<size_t>(g.junctions) + 1, 0);
    // An edge whose end is numbered one above its start runs east to the next junction of the row.
    // An edge from 5 to 6, for example, is stored in eastOf[5]; a junction without such an edge
    // keeps 0.
    for (size_t i = 0; i < g.from.size(); ++i)
      if (g.to[i] == g.from[i] + 1) eastOf[static_cast<size_t>(g.from[i])] = static_cast<int64_t>(i + 1);
    // Starting at 2 keeps j - 1 a valid EID. For j = 12 the turn enters by eastOf[11], the edge
    // from 11 to 12, and leaves by eastOf[12], the edge from 12 to 13.
    for (int64_t j = 2; j <= g.junctions; j += 10) {
      const LONGLONG in = eastOf[static_cast<size_t>(j - 1)], out = eastOf[static_cast<size_t>(j)];
      // A turn needs both edges, so a junction at the start or end of a row gets none.
      if (!in || !out) continue;
      const LONGLONG edges[] = {in, out};
      e->put_OID64(j);
      turnEdit->AddTurn(e.Get(), j, 2, edges, &eid);
    }
    auto values = QueryAs<ILogicalNetworkValuesEdit64>(net.Get());
    VARIANT on;
    on.vt = VT_BOOL;
    on.boolVal = VARIANT_TRUE;
    // Closes edges 1, 101, 201 and so on. These are the edges for which the script in RunStar, EID
    // Mod 100 = 1, is true, so both restriction modes close the same set; change the two together.
    for (int64_t edge = 1; edge <= g.Edges(); edge += 100) values->SetValue(edge, 2, closed, &on);
  }
  ~GridNetwork() {
    // The network and its workspace are released before the folder they live in is deleted.
    net.Reset();
    networks.Reset();
    std::filesystem::remove_all(folder);
  }
};

// Built on the first call and shared by the benchmarks after that. RunStar calls it ahead of its
// timed loop, so the build is not part of the measured time.
GridNetwork& TheNetwork() {
  static GridNetwork* grid = new GridNetwork();  // kept for the whole run
  return *grid;
}

// Each run gets its own Kalvex over the shared network, so the turn flag or script of one mode
// does not carry over to another. Attach takes the new pointer without adding a reference.
ComPtr<GridKalvex> MakeKalvex(bool turns) {
  GridNetwork& grid = TheNetwork();
  ComPtr<GridKalvex> kalvex = ComPtr<GridKalvex>::Attach(new GridKalvex(nullptr));
  kalvex->net = grid.net;
  kalvex->values = QueryAs<ILogicalNetworkValues64>(grid.net.Get());
  kalvex->closedColumn = grid.closed;
  kalvex->turns = turns ? VARIANT_TRUE : VARIANT_FALSE;
  return kalvex;
}

// Makes a Boolean restriction whose ID selects the branch taken in QueryEdgeValue.
ComPtr<INetworkAttribute> Restriction(LONG id) {
  ComPtr<INetworkAttribute> attribute;
  CreateByClsid(CLSID_NetworkAttribute, attribute.AddressOf());
  attribute->put_UsageType(ulvoNAUTRestriction);
  attribute->put_DataType(ulvoNADTBoolean);
  QueryAs<ISchemaItemState>(attribute.Get())->put_ID(id);
  return attribute;
}

// FromEdge and TurnAware both pass an arriving edge, but only TurnAware switches turns on. Each
// restriction mode adds one attribute and queries without an edge.
enum class Mode { Plain, FromEdge, TurnAware, StoredRestriction, ScriptRestriction };

void RunStar(benchmark::State& state, Mode mode) {
  GridNetwork& grid = TheNetwork();
  const int64_t junctions = TheGrid().junctions;
  auto kalvex = MakeKalvex(mode == Mode::TurnAware);
  if (mode == Mode::ScriptRestriction) {
    CreateByClsid(CLSID_NetworkScriptEvaluator, kalvex->script.AddressOf());
    QueryAs<INetworkScriptEvaluator>(kalvex->script.Get())
        ->SetExpression(BString(L"Edge.EID Mod 100 = 1"), BString(L""));
    ComPtr<IDEKalvex> definition;
    CreateByClsid(CLSID_DEKalvex, definition.AddressOf());
    kalvex->script->Initialize(kalvex.Get(), definition.Get(), nullptr, Restriction(kScripted).Get());
  }
  ComPtr<IForwardStar> star;
  // Turn support is set in two places, the Kalvex's own flag and this argument, and both come from
  // the same test so that they agree.
  if (FAILED(dataset::CreateForwardStar(kalvex.Get(), mode == Mode::TurnAware, star.AddressOf()))) {
    state.SkipWithError("no forward star");
    return;
  }
  auto settings = QueryAs<IForwardStarSettings>(star.Get());
  if (mode == Mode::StoredRestriction) settings->AddRestrictionAttribute(Restriction(kClosed).Get());
  if (mode == Mode::ScriptRestriction) settings->AddRestrictionAttribute(Restriction(kScripted).Get());
  // The result, junction and edge objects are created once and refilled for each query. The timed
  // loop therefore covers Init and the query but not object creation.
  ComPtr<IForwardStarAdjacencies> result;
  CreateByClsid(CLSID_NetworkForwardStarAdjacencies, result.AddressOf());
  ComPtr<INetworkJunction> at;
  CreateByClsid(CLSID_NetworkJunction, at.AddressOf());
  auto atSetup = QueryAs<INetworkJunctionSetup>(at.Get());
  ComPtr<INetworkEdge> from;
  CreateByClsid(CLSID_NetworkEdge, from.AddressOf());
  auto fromSetup = QueryAs<INetworkEdgeSetup>(from.Get());
  const bool withEdge = mode == Mode::FromEdge || mode == Mode::TurnAware;
  int64_t failures = 0;
  for (auto _ : state) {
    int64_t sum = 0;
    for (int64_t j = 1; j <= junctions; ++j) {
      atSetup->Init(VARIANT_FALSE, kalvex.Get(), j, nullptr);
      INetworkEdge* fromEdge = nullptr;
      // A junction where no edge arrives is still queried, with a null edge, so every mode makes
      // one query per junction.
      if (withEdge && grid.arriving[static_cast<size_t>(j)]) {
        fromSetup->Init(VARIANT_FALSE, kalvex.Get(), grid.arriving[static_cast<size_t>(j)], -1, -1, 1, nullptr);
        fromEdge = from.Get();
      }
      // Failures are counted and reported after the loop, so one failed query does not cut the
      // pass short.
      if (FAILED(star->QueryAdjacencies(at.Get(), fromEdge, nullptr, result.Get()))) ++failures;
      LONG count = 0;
      result->get_Count(&count);
      sum += count;
    }
    benchmark::DoNotOptimize(sum);
  }
  if (failures) state.SkipWithError("a query failed");
  state.counters["network_bytes_per_element"] = grid.bytesPerElement;
  // An item is one junction queried, not one adjacency found, so the reported rate is junctions
  // per second.
  state.SetItemsProcessed(state.iterations() * junctions);
}

void BM_ForwardStar_Plain(benchmark::State& s) { RunStar(s, Mode::Plain); }
void BM_ForwardStar_FromEdge(benchmark::State& s) { RunStar(s, Mode::FromEdge); }
void BM_ForwardStar_TurnAware(benchmark::State& s) { RunStar(s, Mode::TurnAware); }
void BM_ForwardStar_StoredRestriction(benchmark::State& s) { RunStar(s, Mode::StoredRestriction); }
void BM_ForwardStar_ScriptRestriction(benchmark::State& s) { RunStar(s, Mode::ScriptRestriction); }
BENCHMARK(BM_ForwardStar_Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ForwardStar_FromEdge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ForwardStar_TurnAware)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ForwardStar_StoredRestriction)->Unit(benchmark::kMillisecond);
// The iteration count is fixed at two here, while the other modes leave it to the library.
BENCHMARK(BM_ForwardStar_ScriptRestriction)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_AdjacencyScan_Csr(benchmark::State& state) {
  kxbench::Csr csr;
  // Built before the loop, so only the scan is timed. One scan covers the same junctions as one
  // pass of RunStar, which makes the item rates comparable.
  csr.Build(TheGrid());
  for (auto _ : state) benchmark::DoNotOptimize(csr.ScanAll(TheGrid().junctions));
  // Divides by junctions plus edges, as bytesPerElement does, so the two memory figures can be set
  // side by side.
  state.counters["csr_bytes_per_element"] =
      static_cast<double>(csr.Bytes()) / static_cast<double>(TheGrid().junctions + TheGrid().Edges());
  state.SetItemsProcessed(state.iterations() * TheGrid().junctions);
}
BENCHMARK(BM_AdjacencyScan_Csr)->Unit(benchmark::kMillisecond);

// What one element object, one adjacency entry and one collected edge cost.
void BM_QueryObjectSizes(benchmark::State& state) {
  // The loop only gives the library an iteration to run; the figures are compile-time sizes.
  // sizeof counts the object itself, not any heap memory it points to.
  for (auto _ : state) benchmark::DoNotOptimize(state.iterations());
  state.counters["edge_object_bytes"] = sizeof(dataset::NetworkEdge);
  state.counters["junction_object_bytes"] = sizeof(dataset::NetworkJunction);
  state.counters["turn_object_bytes"] = sizeof(dataset::NetworkTurn);
  state.counters["adjacency_entry_bytes"] = sizeof(dataset::ForwardStarAdjacency);
  // A sum of fields without padding: with 8-byte LONGLONG and 4-byte LONG it is 3 * 8 + 4 = 28.
  state.counters["collected_edge_bytes"] = 3 * sizeof(LONGLONG) + sizeof(LONG);
}
BENCHMARK(BM_QueryObjectSizes)->Iterations(1);

}  // namespace
