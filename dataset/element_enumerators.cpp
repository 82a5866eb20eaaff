// The element enumerators.
#include "dataset/element_enumerators.h"

#include "dataset/network_edge.h"

namespace kalvex::dataset {

// Hands out network elements from three origins: the id list of a logical network, the set bits of
// a copied bitmap, and a list gathered through Add. Each enumerator keeps its own position and
// scratch objects and passes the id it reaches to HandOut, which fills an element and gives the
// caller a counted face. With recycling on, an element from an earlier Next changes when the next
// one is handed out, so a caller must read it before moving on.
ElementHandOut::ElementHandOut() {
  // A scratch object that cannot be made is made at hand-out instead.
  CreateElement(ulvoNETJunction, junction_.AddressOf());
  CreateElement(ulvoNETEdge, edge_.AddressOf());
  CreateElement(ulvoNETTurn, turn_.AddressOf());
}

HRESULT ElementHandOut::HandOut(IKalvex* network, LONG type, LONGLONG eid, LONGLONG fromJunction,
                                LONGLONG toJunction, LONG direction, bool recycle, INetworkElement** out) {
  *out = nullptr;
  ComPtr<IUnknown> object;
  HRESULT hr = S_OK;
  switch (type) {
    case ulvoNETJunction: {
      // The setup pointer stays empty when recycling is off or the scratch object could not be
      // made; a separate object is then made, so elements handed out earlier keep their values.
      ComPtr<INetworkJunctionSetup> setup = recycle ? junction_ : ComPtr<INetworkJunctionSetup>();
      if (!setup && FAILED(hr = CreateElement(type, setup.AddressOf()))) return hr;
      hr = setup->Init(VARIANT_FALSE, network, eid, nullptr);
      object = setup.As<IUnknown>();
      break;
    }
    case ulvoNETEdge: {
      ComPtr<INetworkEdgeSetup> setup = recycle ? edge_ : ComPtr<INetworkEdgeSetup>();
      if (!setup && FAILED(hr = CreateElement(type, setup.AddressOf()))) return hr;
      hr = setup->Init(VARIANT_FALSE, network, eid, fromJunction, toJunction, direction, nullptr);
      object = setup.As<IUnknown>();
      break;
    }
    case ulvoNETTurn: {
      ComPtr<INetworkTurnSetup> setup = recycle ? turn_ : ComPtr<INetworkTurnSetup>();
      if (!setup && FAILED(hr = CreateElement(type, setup.AddressOf()))) return hr;
      hr = setup->Init(VARIANT_FALSE, network, eid, nullptr);
      object = setup.As<IUnknown>();
      break;
    }
    default:
      return E_UNEXPECTED;
  }
  if (FAILED(hr)) return hr;
  // QueryInterface adds the reference the caller receives, while the scratch object keeps its own
  // for the next round.
  return object->QueryInterface(IID_INetworkElement, reinterpret_cast<void**>(out));
}

// ---- every element of a type ----

HRESULT EnumLogicalNetworkElement::Reset() { return elements_ ? elements_->Reset() : E_UNEXPECTED; }

HRESULT EnumLogicalNetworkElement::Next(INetworkElement** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  if (!elements_) return E_UNEXPECTED;
  LONGLONG eid = -1;
  const HRESULT hr = elements_->Next(&eid);
  if (hr != S_OK) return hr;
  if (type_ < ulvoNETJunction || type_ > ulvoNETTurn) return S_OK;
  return scratch_.HandOut(network_, type_, eid, -1, -1, ulvoNEDAlongDigitized, recycle_, element);
}

// ---- the set bits of a bitmap ----

HRESULT EnumBitmapElement::SetBitmap(const DR::Bitmap* bitmap) {
  // The old position and bitmap go first, so a failed copy leaves an enumerator that yields
  // nothing instead of the previous bits.
  position_ = -1;
  bitmap_.reset();
  if (!bitmap) return S_OK;
  try {
    bitmap_ = std::make_unique<DR::Bitmap>(*bitmap);
  } catch (const std::bad_alloc&) {
    return PemmetUtil::ChainError(E_OUTOFMEMORY, IID_IEnumNetworkElement, nullptr);
  }
  if (bitmap_->HasError()) {
    bitmap_.reset();
    return PemmetUtil::ChainError(E_FAIL, IID_IEnumNetworkElement, nullptr);
  }
  return S_OK;
}

HRESULT EnumBitmapElement::Reset() {
  position_ = -1;
  return S_OK;
}

HRESULT EnumBitmapElement::Next(INetworkElement** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  // -2 keeps the end final: position -1 means the start, so it cannot also mark the end. With bits
  // 3 and 7 set, position_ goes -1, 3, 7, -2 and stays there until Reset.
  if (!bitmap_ || position_ == -2) return S_FALSE;
  position_ = bitmap_->Next(position_);
  if (position_ < 0) {
    position_ = -2;
    return S_FALSE;
  }
  return scratch_.HandOut(network_, type_, position_, -1, -1, direction_, recycle_, element);
}

// ---- a collected list ----

HRESULT EnumNetworkElement::Add(INetworkElement* element) {
  if (!element) return E_INVALIDARG;
  LONG type = 0;
  if (HRESULT hr = element->get_ElementType(&type); FAILED(hr)) return hr;
  // The first element added fixes the type; one of another type is refused, because all ids share
  // one type_ when they are handed out.
  if (typed_ && type != type_) return E_INVALIDARG;
  ComPtr<INetworkElement64> wide = QueryAs<INetworkElement64>(element);
  if (!wide) return E_NOINTERFACE;
  LONGLONG eid = -1;
  if (HRESULT hr = wide->get_EID64(&eid); FAILED(hr)) return hr;
  LONGLONG from = -1, to = -1;
  LONG direction = 0;
  if (type == ulvoNETEdge) {
    ComPtr<INetworkEdge> edge = QueryAs<INetworkEdge>(element);
    if (!edge) return E_NOINTERFACE;
    if (HRESULT hr = edge->get_Direction(&direction); FAILED(hr)) return hr;
    // The stored junctions as the edge holds them; the setup face gives 32 bits, our own edge all 64.
    if (auto* own = dynamic_cast<NetworkEdge*>(edge.Get())) {
      from = own->FromJunction();
      to = own->ToJunction();
    } else if (ComPtr<INetworkEdgeSetup> setup = QueryAs<INetworkEdgeSetup>(element)) {
      LONG from32 = -1, to32 = -1;
      if (SUCCEEDED(setup->GetJunctionIDs(&from32, &to32))) {
        from = from32;
        to = to32;
      }
    }
  }
  if (!typed_) {
    ComPtr<INetworkElementOwner> owner = QueryAs<INetworkElementOwner>(element);
    ComPtr<IKalvex> network;
    if (owner) owner->get_Network(network.AddressOf());
    network_ = network.Get();  // not counted: the Kalvex outlives its enumerators
    type_ = type;
    typed_ = true;
  }
  try {
    eids_.Add(eid);
    // The three edge lists are indexed like eids_, so index i names the same edge in all four; for
    // junctions and turns they stay empty.
    if (type == ulvoNETEdge) {
      fromJunctions_.Add(from);
      toJunctions_.Add(to);
      directions_.Add(direction);
    }
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT EnumNetworkElement::Reset() {
  position_ = 0;
  return S_OK;
}

HRESULT EnumNetworkElement::Next(INetworkElement** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  if (position_ >= eids_.Count()) return S_FALSE;
  const int i = position_++;
  if (type_ < ulvoNETJunction || type_ > ulvoNETTurn) return S_OK;
  // For junctions and turns the edge lists have no entry i, so they must not be indexed; -1 and 0
  // are passed instead.
  const bool edge = type_ == ulvoNETEdge;
  scratch_.HandOut(network_, type_, eids_[i], edge ? fromJunctions_[i] : -1, edge ? toJunctions_[i] : -1,
                   edge ? directions_[i] : 0, recycle_, element);
  return S_OK;
}

HRESULT EnumNetworkElement::put_Recycle(VARIANT_BOOL recycle) {
  recycle_ = recycle != 0;
  return S_OK;
}

HRESULT EnumNetworkElement::get_ElementType(LONG* elementType) {
  if (!elementType) return E_POINTER;
  // Until an element is added, type_ only holds its initial edge value, which must not pass for an
  // answer.
  if (!typed_) return E_FAIL;
  *elementType = type_;
  return S_OK;
}

}  // namespace kalvex::dataset
