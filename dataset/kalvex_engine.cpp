// Single junctions, edges, turns and values written into the logical network one call at a time.
// The first call tells the network that its elements are being edited; the destructor ends that.
#include "dataset/kalvex.h"

#include <bit>
#include <limits>

#include "platform/com/class_map.h"
#include "platform/gis/sorbane_util.h"

namespace kalvex::dataset {
namespace {

// A junction without a point: the double whose bit pattern is 1.
const double kEmptyCoordinate = std::bit_cast<double>(uint64_t{1});

// Builds the descriptor that the logical network takes when an element is added. With wide set,
// both the object id and the sub id go through the 64-bit setters; otherwise the 32-bit pair is
// used and oid is narrowed to LONG. The first setter that fails ends the work.
HRESULT NewDescriptor(LONG type, LONG source, LONGLONG oid, LONG sub, bool wide, IUnknown** out) {
  ComPtr<IElementDescriptorSetup> setup;
  HRESULT hr = CreateByClsid(kxnet::CLSID_ElementDescriptor, setup.AddressOf());
  if (FAILED(hr)) return hr;
  if (FAILED(hr = setup->put_ElementType(type)) || FAILED(hr = setup->put_SourceID(source))) return hr;
  hr = wide ? setup->put_OID64(oid) : setup->put_OID(static_cast<LONG>(oid));
  if (SUCCEEDED(hr)) hr = wide ? setup->put_SubID64(sub) : setup->put_SubID(sub);
  if (FAILED(hr)) return hr;
  // Hands out a reference of its own, so the descriptor outlives setup, which lets go of its
  // reference on return. The caller must release it.
  return setup->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
}

// VT_R8 holds the number inside the VARIANT itself, so callers need no VariantClear and can reuse
// one VARIANT for several writes. It cannot fail, which is why callers ignore the result.
HRESULT DoubleValue(double value, VARIANT* out) {
  VariantInit(out);
  out->vt = VT_R8;
  out->dblVal = value;
  return S_OK;
}

}  // namespace

// Each element writer below calls this before it touches network_. Later calls still go through
// OpenLogicalNetwork but stop at editNotified_, so a run of additions shares one edit session and
// one edit operation.
HRESULT Kalvex::EngineStart() {
  HRESULT hr = OpenLogicalNetwork();
  if (FAILED(hr)) return hr;
  if (editNotified_) return S_OK;
  ComPtr<ISchemaEvents2> events = network_.As<ISchemaEvents2>();
  if (!events) return E_NOINTERFACE;
  if (FAILED(hr = events->StartEdits(VARIANT_FALSE)) || FAILED(hr = events->StartEditOperation())) return hr;
  // Set only after both notifications have succeeded, so a failed start is not remembered as a
  // started one.
  editNotified_ = true;
  return S_OK;
}

// Finds the source by the dataset name of the class, so the class must be an IDataset whose name
// is known to FindSourceID.
HRESULT Kalvex::SourceIdOfClass(IUnknown* classObject, LONG* id) {
  ComPtr<IDataset> dataset = QueryAs<IDataset>(classObject);
  if (!dataset) return E_FAIL;
  BString name;
  HRESULT hr = dataset->get_Name(&name);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = FindSourceID(name, id))) return hr;
  // A lookup can succeed and still leave -1, meaning no such source; that becomes a failure here
  // so that no descriptor is made with source -1.
  return *id == -1 ? E_FAIL : S_OK;
}

// Must run right before the element is added, because the sub id is read from the current count:
// with 7 junctions present, the next junction gets sub id 7. Adding another element of the same
// type in between would make that number stale.
HRESULT Kalvex::NextElementDescriptor(IUnknown* classObject, LONG oid, LONG elementType, IUnknown** descriptor) {
  LONG source = -1;
  HRESULT hr = SourceIdOfClass(classObject, &source);
  if (FAILED(hr)) return hr;
  ComPtr<ILogicalNetworkClassInfo> info = network_.As<ILogicalNetworkClassInfo>();
  if (!info) return E_NOINTERFACE;
  // The element's sub id is its class's element count before it is added.
  LONGLONG classValue = 0;
  // Anything that is neither junction nor edge is counted as a turn, so callers must pass one of
  // the three element types.
  hr = elementType == ulvoNETJunction ? info->get_JunctionCount64(&classValue)
       : elementType == ulvoNETEdge   ? info->get_EdgeCount64(&classValue)
                                      : info->get_TurnCount64(&classValue);
  if (FAILED(hr)) return hr;
  // Turns carry 64-bit ids in their descriptors.
  return NewDescriptor(elementType, source, oid, static_cast<LONG>(classValue), elementType == ulvoNETTurn,
                       descriptor);
}

HRESULT Kalvex::GrowBuildExtent(double x, double y) {
  if (!buildExtent_) return E_FAIL;
  ComPtr<IGeometry> geometry = buildExtent_.As<IGeometry>();
  VARIANT_BOOL empty = VARIANT_TRUE;
  HRESULT hr = geometry ? geometry->get_IsEmpty(&empty) : E_NOINTERFACE;
  if (FAILED(hr)) return hr;
  // An empty envelope has no bounds to compare with, so the first point becomes the whole extent.
  // Starting empty, (3, 4) gives 3, 4, 3, 4, and a following (1, 6) widens it to 1, 4, 3, 6.
  if (empty) return buildExtent_->PutCoords(x, y, x, y);
  double xMin, yMin, xMax, yMax;
  if (FAILED(hr = buildExtent_->QueryCoords(&xMin, &yMin, &xMax, &yMax))) return hr;
  return buildExtent_->PutCoords(std::min(xMin, x), std::min(yMin, y), std::max(xMax, x), std::max(yMax, y));
}

// Does not look at buildable_; AddJunction makes that check before it calls here. A null or empty
// point is accepted: both coordinate columns then receive kEmptyCoordinate, and neither the
// spatial reference check nor the extent is involved.
HRESULT Kalvex::AddJunctionElement(IUnknown* classObject, LONG oid, IGeometry* point, LONG* eid) {
  if (!eid) return E_POINTER;
  HRESULT hr = EngineStart();
  if (FAILED(hr)) return hr;
  double x = kEmptyCoordinate, y = kEmptyCoordinate;
  if (point) {
    VARIANT_BOOL empty = VARIANT_TRUE;
    if (FAILED(hr = point->get_IsEmpty(&empty))) return hr;
    if (!empty) {
      ComPtr<ISpatialReference> reference;
      if (FAILED(hr = point->get_SpatialReference(&reference))) return hr;
      if (FAILED(hr = SorbaneUtil::SpatialReferencesEqual(reference.Get(), spatialReference_.Get()))) return hr;
      // The comparison answers through its success code: S_OK means equal, and any other success
      // means the references differ. Testing with FAILED alone would let coordinates of another
      // system into the network.
      if (hr != S_OK) return PemmetUtil::ChainError(KX_E_SPATIAL_REFERENCE_DIFFERS, IID_IKalvexBuild, nullptr);
      ComPtr<IPointShape> coords = QueryAs<IPointShape>(point);
      if (!coords) return E_NOINTERFACE;
      if (FAILED(hr = coords->QueryCoords(&x, &y)) || FAILED(hr = GrowBuildExtent(x, y))) return hr;
    }
  }
  ComPtr<IUnknown> descriptor;
  if (FAILED(hr = NextElementDescriptor(classObject, oid, ulvoNETJunction, &descriptor))) return hr;
  ComPtr<ILogicalNetworkEdit> edit = network_.As<ILogicalNetworkEdit>();
  ComPtr<ILogicalNetworkValues> values = network_.As<ILogicalNetworkValues>();
  if (!edit || !values) return E_NOINTERFACE;
  // The coordinates are stored by element id, so the junction has to exist before SetValue can be
  // called with the id returned here.
  if (FAILED(hr = edit->AddJunction(descriptor.Get(), eid))) return hr;
  VARIANT value;
  DoubleValue(x, &value);
  if (FAILED(hr = values->SetValue(*eid, ulvoNETJunction, builtIn_[kColJcnX], &value))) return hr;
  DoubleValue(y, &value);
  return values->SetValue(*eid, ulvoNETJunction, builtIn_[kColJcnY], &value);
}

HRESULT Kalvex::AddEdgeElement(IUnknown* classObject, LONG oid, LONG fromJunction, LONG toJunction,
                               double fromPosition, double toPosition, double fromAzimuth, double toAzimuth,
                               LONG* eid) {
  if (!eid) return E_POINTER;
  // Equal positions pass; 0.8 to 0.2 is refused. The test comes before EngineStart, so a reversed
  // edge does not open an edit.
  if (fromPosition > toPosition)
    return PemmetUtil::ChainError(KX_E_EDGE_POSITIONS_REVERSED, IID_IKalvexBuild, nullptr);
  HRESULT hr = EngineStart();
  if (FAILED(hr)) return hr;
  ComPtr<IUnknown> descriptor;
  if (FAILED(hr = NextElementDescriptor(classObject, oid, ulvoNETEdge, &descriptor))) return hr;
  ComPtr<ILogicalNetworkEdit> edit = network_.As<ILogicalNetworkEdit>();
  ComPtr<ILogicalNetworkValues> values = network_.As<ILogicalNetworkValues>();
  if (!edit || !values) return E_NOINTERFACE;
  if (FAILED(hr = edit->AddEdge(descriptor.Get(), fromJunction, toJunction, eid))) return hr;
  const std::pair<BuiltInColumn, double> writes[] = {{kColEdgeFromPosition, fromPosition},
                                                     {kColEdgeToPosition, toPosition},
                                                     {kColEdgeFromAzimuth, fromAzimuth},
                                                     {kColEdgeToAzimuth, toAzimuth}};
  // Pairs each built-in column with its number, so a new edge column needs only another entry
  // above. The first failed write ends the loop and its code is returned.
  for (const auto& [column, number] : writes) {
    VARIANT value;
    DoubleValue(number, &value);
    if (FAILED(hr = values->SetValue(*eid, ulvoNETEdge, builtIn_[column], &value))) return hr;
  }
  return hr;
}

HRESULT Kalvex::AddTurnElement(IUnknown* classObject, LONG oid, LONG junction, IIntegerList* edges, LONG* eid) {
  if (!eid) return E_POINTER;
  if (!edges) return E_INVALIDARG;
  // Refused before EngineStart, so a network without turns is not put into editing by this call.
  if (!supportsTurns_) return KX_E_TURNS_NOT_SUPPORTED;
  HRESULT hr = EngineStart();
  if (FAILED(hr)) return hr;
  ComPtr<IUnknown> descriptor;
  if (FAILED(hr = NextElementDescriptor(classObject, oid, ulvoNETTurn, &descriptor))) return hr;
  ComPtr<ILogicalNetworkTurnEdit> edit = network_.As<ILogicalNetworkTurnEdit>();
  if (!edit) return E_NOINTERFACE;
  LONG count = 0;
  if (FAILED(hr = edges->Count(&count))) return hr;
  // AddTurn takes 64-bit edge ids while the list yields LONG, hence the widened copy. The clamp
  // keeps a negative count from becoming an enormous size_t.
  std::vector<LONGLONG> ids(static_cast<size_t>(std::max<LONG>(count, 0)));
  for (LONG i = 0; i < count; ++i) {
    LONG edge = -1;
    if (FAILED(hr = edges->Element(i, &edge))) return hr;
    ids[i] = edge;
  }
  LONGLONG made = -1;
  hr = edit->AddTurn(descriptor.Get(), junction, count, ids.data(), &made);
  *eid = static_cast<LONG>(made);
  // The network answers with a 64-bit id but eid is a LONG. An id of 2147483648 is one past the
  // largest LONG, so the call reports E_FAIL instead of success with a narrowed id.
  if (SUCCEEDED(hr) && (made > std::numeric_limits<LONG>::max() || made < std::numeric_limits<LONG>::min()))
    return E_FAIL;
  return hr;
}

HRESULT Kalvex::SetElementAttributeValue(INetworkAttribute* attribute, LONG direction, LONG elementType, LONG eid,
                                         VARIANT value) {
  if (!attribute) return E_INVALIDARG;
  HRESULT hr = EngineStart();
  if (FAILED(hr)) return hr;
  LONG id = -1;
  if (FAILED(hr = attribute->get_ID(&id))) return hr;
  LONG column = -1;
  // Junctions and turns have one column per attribute, whereas edges are looked up by attribute
  // and direction; direction is therefore ignored for the other two types.
  switch (elementType) {
    case ulvoNETJunction:
    case ulvoNETTurn: column = GetAttributeColumn(id); break;
    case ulvoNETEdge: column = GetEdgeAttributeColumn(id, direction); break;
    default: return E_UNEXPECTED;
  }
  ComPtr<ILogicalNetworkValuesEdit64> edit;
  if (FAILED(hr = GetLogicalNetworkValuesEdit(&edit))) return hr;
  if (!edit) return E_NOINTERFACE;
  return edit->SetValue(eid, elementType, column, &value);
}

}  // namespace kalvex::dataset
