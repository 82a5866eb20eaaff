// Connection points: Advise hands out cookies from 100 up, never reused; while an enumerator is
// alive Unadvise only marks a record, and the last enumerator to go sweeps the marked ones.
#include "framework/connection_points.h"

namespace kalvex {

ConnectionPoint::ConnectionPoint(IUnknown* outer, IConnectionPointContainer* container, REFIID outgoing)
    : ComObject(outer), container_(container), outgoing_(outgoing) {}

// Each record owns the reference that QueryInterface returned in Advise, including records still
// marked for removal.
ConnectionPoint::~ConnectionPoint() {
  for (int i = 0; i < connections_.Count(); ++i) connections_[i].sink->Release();
  connections_.FreeStorage();
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* out) {
  if (!out) return E_POINTER;
  *out = outgoing_;
  return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The container pointer is null once the container has detached its points, which a client still
  // holding this point can observe.
  if (!container_) return E_UNEXPECTED;
  return container_->QueryInterface(iid_of<IConnectionPointContainer>(), reinterpret_cast<void**>(out));
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!sink) return E_POINTER;
  // The record stores the outgoing interface itself, not the IUnknown passed in, so whoever fires
  // events can use it without another query. The reference obtained here passes to the record.
  IUnknown* outgoing = nullptr;
  if (FAILED(sink->QueryInterface(outgoing_, reinterpret_cast<void**>(&outgoing))) || !outgoing)
    return CONNECT_E_CANNOTCONNECT;
  try {
    connections_.Add(ConnectionRecord{outgoing, nextCookie_, 0});
  } catch (const std::bad_alloc&) {
    // No record took over the reference, so it is dropped here, and the exception does not cross
    // the COM boundary. nextCookie_ has not moved yet, so a failed call uses up no cookie.
    outgoing->Release();
    return E_OUTOFMEMORY;
  }
  *cookie = nextCookie_++;
  return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie) {
  // Advise sets the cookie to 0 on failure and numbers real connections from 100, so 0 cannot name
  // a connection.
  if (cookie == 0) return E_INVALIDARG;
  for (int i = 0; i < connections_.Count(); ++i) {
    ConnectionRecord& record = connections_[i];
    if (record.cookie != cookie) continue;
    // Removing a record would shift the later ones under an enumerator's cursor. With the cursor
    // at 2 of three records, removing record 0 would move the last one to index 1, and it would be
    // passed over.
    if (liveEnumerators_ > 0) {
      record.removalPending = 1;
    } else {
      // Out of the list before the release, in case the sink calls back into this point.
      IUnknown* sink = record.sink;
      connections_.RemoveAt(1, i);
      sink->Release();
    }
    return S_OK;
  }
  return CONNECT_E_NOCONNECTION;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (connections_.Count() == 0) return OLE_E_NOCONNECTION;
  // The qualified name selects the enumerator class; inside this class the plain name means this
  // method.
  return CreateObject<kalvex::EnumConnections>(out, this);
}

void ConnectionPoint::EnumeratorClosed() {
  if (--liveEnumerators_ == 0) SweepRemoved();
}

// The index stays put after a removal, because the next record has moved into that place. With the
// first two of three records marked, index 0 is handled twice before the third record is reached.
void ConnectionPoint::SweepRemoved() {
  for (int i = 0; i < connections_.Count();) {
    if (!connections_[i].removalPending) {
      ++i;
      continue;
    }
    IUnknown* sink = connections_[i].sink;
    connections_.RemoveAt(1, i);
    sink->Release();
  }
}

// Registering with the point defers removals for as long as this enumerator lives, and the
// reference keeps the point alive for it.
EnumConnections::EnumConnections(IUnknown* outer, ConnectionPoint* point, LONG cursor)
    : ComObject(outer), cursor_(cursor), point_(point) {
  point_->EnumeratorOpened();
  static_cast<IConnectionPoint*>(point_)->AddRef();
}

EnumConnections::~EnumConnections() {
  // Closing comes first because it may sweep the point's records, while the release after it may
  // destroy the point.
  point_->EnumeratorClosed();
  static_cast<IConnectionPoint*>(point_)->Release();
}

HRESULT EnumConnections::Next(ULONG count, CONNECTDATA* out, ULONG* fetched) {
  // The fetched count may be omitted only when at most one item is asked for, since the return
  // code then tells the whole result.
  if (!out || (!fetched && count >= 2)) return E_POINTER;
  if (fetched) *fetched = 0;
  if (count == 0) return S_OK;
  ULONG filled = 0;
  // The cursor also moves past records marked for removal, which are not handed out. Asking for 3
  // when two unmarked records remain fills two entries and returns S_FALSE. The record count is
  // read on each pass, so connections added during the enumeration are included.
  while (filled < count && cursor_ < point_->RecordCount()) {
    const ConnectionPoint::ConnectionRecord& record = point_->Record(cursor_++);
    if (record.removalPending) continue;
    // Each returned sink carries a reference that the caller must release.
    record.sink->AddRef();
    out[filled++] = CONNECTDATA{record.sink, record.cookie};
  }
  if (fetched) *fetched = filled;
  return filled == count ? S_OK : S_FALSE;
}

HRESULT EnumConnections::Skip(ULONG count) {
  ULONG skipped = 0;
  while (skipped < count && cursor_ < point_->RecordCount())
    if (!point_->Record(cursor_++).removalPending) ++skipped;
  return skipped == count ? S_OK : S_FALSE;
}

HRESULT EnumConnections::Reset() {
  cursor_ = 0;
  return S_OK;
}

HRESULT EnumConnections::Clone(IEnumConnections** out) {
  if (!out) return E_POINTER;
  // The copy starts at the same cursor and registers as a live enumerator itself, so removals stay
  // deferred until both are gone.
  return CreateObject<EnumConnections>(out, point_, cursor_);
}

ConnectionPointList::~ConnectionPointList() {
  // Detaching precedes the releases, because a client's reference can keep a point alive after the
  // list has let go. The cast holds because Add puts nothing but ConnectionPoint objects into the
  // list.
  for (int i = 0; i < points_.Count(); ++i) static_cast<ConnectionPoint*>(points_[i])->DetachContainer();
  points_.RemoveAllReleasing();
}

HRESULT ConnectionPointList::Add(IConnectionPointContainer* container, REFIID outgoing) {
  ConnectionPoint* point = nullptr;
  try {
    point = new ConnectionPoint(nullptr, container, outgoing);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  IConnectionPoint* face = nullptr;
  // On success this reference becomes the list's. If the query or the insertion fails, the release
  // at the end drops the last reference and the point is destroyed.
  HRESULT hr = point->NonDelegatingQueryInterface(iid_of<IConnectionPoint>(), reinterpret_cast<void**>(&face));
  if (SUCCEEDED(hr)) {
    try {
      points_.Add(face);
    } catch (const std::bad_alloc&) {
      face->Release();
      hr = E_OUTOFMEMORY;
    }
  }
  point->NonDelegatingRelease();  // the list's reference is the only one
  return hr;
}

HRESULT ConnectionPointList::Enumerate(IConnectionPointContainer* container, IEnumConnectionPoints** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (points_.Count() == 0) return OLE_E_NOCONNECTION;
  return CreateObject<EnumConnectionPoints>(out, container, points_, false);
}

HRESULT ConnectionPointList::Find(REFIID riid, IConnectionPoint** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The first point with a matching interface wins, and the query gives the caller a reference of
  // its own.
  for (int i = 0; i < points_.Count(); ++i) {
    IID outgoing = GUID_NULL;
    if (SUCCEEDED(points_[i]->GetConnectionInterface(&outgoing)) && outgoing == riid)
      return points_[i]->QueryInterface(iid_of<IConnectionPoint>(), reinterpret_cast<void**>(out));
  }
  return E_NOINTERFACE;
}

}  // namespace kalvex
