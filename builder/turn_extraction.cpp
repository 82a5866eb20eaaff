// Turn extraction: the edge class map, then one pass over each turn source's rows.
#include "builder/turn_extraction.h"

#include <string>

#include "builder/build_codes.h"
#include "builder/build_steps.h"
#include "builder/prime_hash_map.h"
#include "definition/turn_feature_class_info.h"
#include "framework/guids.h"
#include "framework/module_texts.h"
#include "framework/turn_interfaces.h"
#include "platform/com/bstr.h"
#include "platform/com/class_map.h"
#include "platform/core/variant_holder.h"

namespace kalvex::builder {
namespace {

constexpr LONG kEdgeElement = 2;
constexpr LONG kTurnElement = 3;
// A turn class names an edge class that no edge source of the Kalvex has.
constexpr HRESULT KX_E_TURN_EDGE_CLASS_UNKNOWN = static_cast<HRESULT>(0x800422AC);

// Texts of the row error lines.
constexpr UINT kObjectIdFails = 60;
constexpr UINT kTurnRowUnreadable = 72;
constexpr UINT kTurnEdgeUnreadable = 73;
constexpr UINT kTurnEdgeNotFound = 74;
constexpr UINT kNoAtJunction = 75;
constexpr UINT kTurnNotAdded = 76;

UINT AddTurnFailureText(HRESULT code) {
  switch (static_cast<uint32_t>(code)) {
    case 0x8004026A: return 81;
    case 0x8004026B: return 82;
    case 0x8004026C: return 83;
    case 0x8004026D: return 84;
    case 0x8004026E: return 85;
    case 0x8004026F: return 86;
    default: return kTurnNotAdded;
  }
}

// "<text> <edge number>.", the edge counted from 1.
std::wstring EdgeText(UINT text, LONG index) { return LoadModuleString(text) + L" " + std::to_wstring(index + 1) + L"."; }

bool ReadDouble(ILogicalNetworkElementValues* values, LONG eid, LONG column, double* out, HRESULT* hr) {
  Variant raw, number;
  if (FAILED(*hr = values->GetValue(eid, kEdgeElement, column, &raw))) return false;
  if (FAILED(*hr = VariantChangeType(&number, &raw.Get(), 0, VT_R8))) return false;
  *out = number.Get().dblVal;
  return true;
}

// The network's faces that extraction reads and writes through.
struct TurnNetwork {
  ComPtr<ILogicalNetworkFeatureElements> features;
  ComPtr<ILogicalNetworkElementValues> values;
  ComPtr<ILogicalNetworkTopology> topology;
  ComPtr<ILogicalNetworkMaintenance> maintenance;
  LONG edgeFromPosition = -1;
  LONG edgeToPosition = -1;
};

class TurnExtraction {
 public:
  TurnExtraction(const TurnExtractionInput& input, BuildContext& context) : input_(input), context_(context) {}

  HRESULT Run();

 private:
  HRESULT BindNetwork();
  void FillEdgeClassMap();
  HRESULT ExtractTurnSource(size_t index);
  // S_OK when the row was added; S_FALSE after its error line.
  HRESULT ExtractRow(IFeature* row, ITurnFeatureClassInfo* reader, IElementDescriptorSetup* descriptor);
  HRESULT FindTurnEdgeElement(LONG classId, LONG objectId, double position, LONG* eid);
  HRESULT CacheBuiltInColumns();
  HRESULT TurnLayoutFailure(HRESULT hr, IFeatureClass* turnClass);

  const TurnExtractionInput& input_;
  BuildContext& context_;
  TurnNetwork network_;
  // Object-class id of an edge source's class -> the source's id.
  PrimeHashMap edgeClasses_{0, true, 0.667};
  std::wstring name_;
  int64_t added_ = 0;
};

HRESULT TurnExtraction::Run() {
  HRESULT hr = context_.events.FireProgress(kTurnExtractionStarts);
  if (FAILED(hr)) return hr;
  context_.log.LogStep("\nExtracting Turns: ", true);
  if (FAILED(hr = BindNetwork())) return hr;
  FillEdgeClassMap();
  for (size_t i = 0; i < input_.sources.size(); ++i) {
    if (input_.sources[i].sourceType != kTurnSourceType) continue;
    if (FAILED(hr = ExtractTurnSource(i))) return hr;
  }
  edgeClasses_.RemoveAll();
  context_.log.LogStep("Turns Extracted:  ", false);
  return S_OK;
}

HRESULT TurnExtraction::BindNetwork() {
  network_.features = QueryAs<ILogicalNetworkFeatureElements>(input_.network);
  network_.values = QueryAs<ILogicalNetworkElementValues>(input_.network);
  network_.topology = QueryAs<ILogicalNetworkTopology>(input_.network);
  network_.maintenance = QueryAs<ILogicalNetworkMaintenance>(input_.network);
  return network_.features && network_.values && network_.topology && network_.maintenance ? S_OK : E_NOINTERFACE;
}

// A source's class id is the one its definition keeps. Beside shapefiles the definition cannot keep
// one (shapefile class ids are negative), so the bound class's own id stands in for it: that is the
// id the turn rows of such a class carry.
void TurnExtraction::FillEdgeClassMap() {
  for (const BuildSource& entry : input_.sources) {
    if (entry.sourceType != kEdgeSourceType) continue;
    LONG sourceId = -1, classId = -1;
    entry.source->get_ID(&sourceId);
    if (auto edit = entry.source.As<INetworkSourceEdit>()) edit->get_ClassID(&classId);
    if (classId < 0 && entry.featureClass) entry.featureClass->get_ObjectClassID(&classId);
    edgeClasses_.SetAt(static_cast<uint32_t>(classId), static_cast<uint32_t>(sourceId));
  }
}

// A class the reader cannot bind fails the build with its name and the field that does not fit.
HRESULT TurnExtraction::TurnLayoutFailure(HRESULT hr, IFeatureClass* turnClass) {
  std::wstring fault;
  if (FAILED(TurnFeatureClassInfo::DescribeLayoutFault(turnClass, &fault)) || fault.empty()) return hr;
  const std::wstring text = L"The turn class " + name_ + L" is not one: " + fault;
  return BuildFailure(hr, text.c_str());
}

HRESULT TurnExtraction::CacheBuiltInColumns() {
  auto columns = QueryAs<IKalvexLogicalNetwork>(input_.owner);
  if (!columns) return E_NOINTERFACE;
  HRESULT hr = columns->get_EdgeFromPositionColumn(&network_.edgeFromPosition);
  if (SUCCEEDED(hr)) hr = columns->get_EdgeToPositionColumn(&network_.edgeToPosition);
  return hr;
}

HRESULT TurnExtraction::ExtractTurnSource(size_t index) {
  const BuildSource& entry = input_.sources[index];
  LONG sourceId = -1;
  entry.source->get_ID(&sourceId);
  name_ = SourceName(entry.source.Get());
  ComPtr<IFeatureClass> turnClass;
  HRESULT hr = input_.owner->get_SourceClass(sourceId, &turnClass);
  if (FAILED(hr)) return hr;
  if (!turnClass) return E_FAIL;
  ComPtr<IQueryFilter> everything;
  if (FAILED(hr = kxgis::NewQueryFilter(nullptr, &everything))) return hr;
  ComPtr<IFeatureCursor> cursor;
  if (FAILED(hr = turnClass->Search(everything.Get(), VARIANT_TRUE, &cursor))) return hr;
  ComPtr<ITurnFeatureClassInfo> reader;
  if (FAILED(hr = CreateByClsid(CLSID_TurnFeatureClassInfo, reader.AddressOf()))) return hr;
  LONG edgeFields = 0;
  if (FAILED(hr = reader->Bind(turnClass.Get())) || FAILED(hr = reader->GetEdgeFieldCount(turnClass.Get(), &edgeFields)))
    return TurnLayoutFailure(hr, turnClass.Get());
  ComPtr<IElementDescriptorSetup> descriptor;
  if (FAILED(hr = CreateByClsid(kxnet::CLSID_ElementDescriptor, descriptor.AddressOf()))) return hr;
  descriptor->put_ElementType(kTurnElement);
  descriptor->put_SourceID(sourceId);
  descriptor->put_SubID(0);
  if (FAILED(hr = CacheBuiltInColumns())) return hr;

  const std::string name = WideToUtf8(name_);
  context_.log.LogStep(FormatText("  Extracting %s: ", name.c_str()), true);
  added_ = 0;
  for (;;) {
    ComPtr<IFeature> row;
    hr = cursor->NextFeature(&row);
    // A cursor that fails is not the end of the rows: the network would silently lack turns.
    if (FAILED(hr)) return hr;
    if (hr != S_OK || !row) break;
    if (ExtractRow(row.Get(), reader.Get(), descriptor.Get()) != S_OK) continue;
    if (added_ % kPollInterval == 0) {
      context_.log.LogStep(FormatText("    %6lld features: ", static_cast<long long>(added_)), false);
      if (FAILED(hr = PollCancel(context_.events))) return hr;
    }
    ++added_;
  }
  context_.log.LogStep(FormatText("  Extracted %s, %lld features: ", name.c_str(), static_cast<long long>(added_)),
                       false);
  return S_OK;
}

HRESULT TurnExtraction::ExtractRow(IFeature* row, ITurnFeatureClassInfo* reader, IElementDescriptorSetup* descriptor) {
  LONG oid = 0;
  auto reject = [&](const std::wstring& message) {
    context_.log.LogFeatureError(name_, oid, message);
    return S_FALSE;
  };
  if (FAILED(row->get_OID(&oid))) return reject(LoadModuleString(kObjectIdFails));
  LONG count = 0;
  VARIANT_BOOL edge1End = VARIANT_FALSE;
  if (FAILED(reader->ReadTurn(row)) || FAILED(reader->get_EdgeCount(&count)) || FAILED(reader->get_Edge1End(&edge1End)))
    return reject(LoadModuleString(kTurnRowUnreadable));
  std::vector<LONG> edges(static_cast<size_t>(count), 0);
  for (LONG i = 0; i < count; ++i) {
    LONG classId = 0, objectId = 0;
    double position = 0;
    if (FAILED(reader->GetEdge(i, &classId, &objectId, &position))) return reject(EdgeText(kTurnEdgeUnreadable, i));
    if (FAILED(FindTurnEdgeElement(classId, objectId, position, &edges[static_cast<size_t>(i)])))
      return reject(EdgeText(kTurnEdgeNotFound, i));
  }
  const LONG atJunction = FindTurnAtJunction(network_.topology.Get(), count, edges.data(), edge1End);
  if (atJunction == 0) return reject(LoadModuleString(kNoAtJunction));
  descriptor->put_OID(oid);
  LONG turn = 0;
  const HRESULT hr = network_.maintenance->AddTurn(descriptor, atJunction, count, edges.data(), &turn);
  if (FAILED(hr)) return reject(LoadModuleString(AddTurnFailureText(hr)));
  return S_OK;
}

// The edge element of the feature whose range [from, to) holds the position; the feature's end
// (1.0) belongs to the edge that ends there. A position in no edge's range is an error: the edge
// that happens to come last is no answer.
HRESULT TurnExtraction::FindTurnEdgeElement(LONG classId, LONG objectId, double position, LONG* eid) {
  *eid = 0;
  uint32_t sourceId = 0;
  if (!edgeClasses_.Lookup(static_cast<uint32_t>(classId), &sourceId)) return BuildFailure(KX_E_TURN_EDGE_CLASS_UNKNOWN);
  ComPtr<IElementIDEnum> elements;
  HRESULT hr = network_.features->QueryFeatureElements(static_cast<LONG>(sourceId), objectId, kEdgeElement, &elements);
  if (FAILED(hr)) return hr;
  LONG count = 0;
  if (FAILED(hr = elements->get_Count(&count))) return hr;
  for (LONG i = 0; i < count; ++i) {
    LONG candidate = 0;
    if (elements->Next(&candidate) != S_OK) break;
    double from = 0, to = 0;
    if (!ReadDouble(network_.values.Get(), candidate, network_.edgeFromPosition, &from, &hr) ||
        !ReadDouble(network_.values.Get(), candidate, network_.edgeToPosition, &to, &hr))
      return hr;
    if ((from <= position && position < to) || (position == 1.0 && position == to)) {
      *eid = candidate;
      return S_OK;
    }
  }
  return E_FAIL;
}

}  // namespace

HRESULT ExtractTurns(const TurnExtractionInput& input, BuildContext& context) {
  return TurnExtraction(input, context).Run();
}

LONG FindTurnAtJunction(ILogicalNetworkTopology* topology, LONG edgeCount, const LONG* edges, VARIANT_BOOL edge1End) {
  if (edgeCount < 2) return 0;
  LONG a = 0, b = 0, c = 0, d = 0;
  if (FAILED(topology->QueryEdgeJunctions(edges[edgeCount - 2], &a, &b)) ||
      FAILED(topology->QueryEdgeJunctions(edges[edgeCount - 1], &c, &d)))
    return 0;
  if ((a == c && b == d) || (a == d && b == c)) {
    // The turn leaves its first edge at the to-junction exactly when Edge1End is set.
    if (edgeCount == 2) return edge1End ? b : a;
    const LONG before = FindTurnAtJunction(topology, edgeCount - 1, edges, edge1End);
    if (before == 0) return 0;
    return before == a ? b : a;
  }
  if (a == c || a == d) return a;
  if (b == c || b == d) return b;
  return 0;
}

}  // namespace kalvex::builder
