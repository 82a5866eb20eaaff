// The framework's connection points: ConnectionPointContainer (the base of an object that fires
// events), its ConnectionPoint objects with cookies and deferred removal, and EnumConnections.
#pragma once

#include "framework/containers.h"
#include "framework/enumerators.h"
#include "framework/object_base.h"
#include "platform/com/connection_points.h"

namespace kalvex {

class ConnectionPoint final : public ComObject<IConnectionPoint> {
 public:
  struct ConnectionRecord {
    IUnknown* sink;  // the advised object's outgoing interface; holds one reference
    DWORD cookie;
    LONG removalPending;
  };

  ConnectionPoint(IUnknown* outer, IConnectionPointContainer* container, REFIID outgoing);
  ~ConnectionPoint() override;
  const wchar_t* GetClassName() const override { return L"ConnectionPoint"; }

  HRESULT GetConnectionInterface(IID* out) override;
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) override;
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
  HRESULT Unadvise(DWORD cookie) override;
  HRESULT EnumConnections(IEnumConnections** out) override;

  // For the enumerators: the records in Advise order, and the count of live enumerators that keeps
  // Unadvise from moving records under their cursors.
  int RecordCount() const { return connections_.Count(); }
  const ConnectionRecord& Record(int index) const { return connections_[index]; }
  void EnumeratorOpened() { ++liveEnumerators_; }
  void EnumeratorClosed();

  // The container is not counted; it detaches its points when it goes, so a point a client still
  // holds never reaches a destroyed container.
  void DetachContainer() { container_ = nullptr; }

 private:
  void SweepRemoved();

  IConnectionPointContainer* container_;
  IID outgoing_;
  DWORD nextCookie_ = 100;
  HeapArray<ConnectionRecord> connections_;
  LONG liveEnumerators_ = 0;
};

class EnumConnections final : public ComObject<IEnumConnections> {
 public:
  EnumConnections(IUnknown* outer, ConnectionPoint* point, LONG cursor = 0);
  ~EnumConnections() override;
  const wchar_t* GetClassName() const override { return L"EnumConnections"; }

  HRESULT Next(ULONG count, CONNECTDATA* out, ULONG* fetched) override;
  HRESULT Skip(ULONG count) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumConnections** out) override;

 private:
  LONG cursor_;
  ConnectionPoint* point_;
};

// The points of one container, apart from the container template so that its code is written once.
class ConnectionPointList {
 public:
  ConnectionPointList() = default;
  ~ConnectionPointList();
  ConnectionPointList(const ConnectionPointList&) = delete;
  ConnectionPointList& operator=(const ConnectionPointList&) = delete;

  HRESULT Add(IConnectionPointContainer* container, REFIID outgoing);
  HRESULT Enumerate(IConnectionPointContainer* container, IEnumConnectionPoints** out);
  HRESULT Find(REFIID riid, IConnectionPoint** out);

 private:
  HeapArray<IConnectionPoint*> points_;
};

// Base of an object with outgoing interfaces: IConnectionPointContainer first, then the class's own.
template <class... Interfaces>
class ConnectionPointContainer : public ComObject<IConnectionPointContainer, Interfaces...> {
 public:
  explicit ConnectionPointContainer(IUnknown* outer) : ComObject<IConnectionPointContainer, Interfaces...>(outer) {}
  const wchar_t* GetClassName() const override { return L"ConnectionPointContainer"; }

  HRESULT AddConnectionPoint(REFIID outgoing) { return points_.Add(Container(), outgoing); }

  HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) override { return points_.Enumerate(Container(), out); }
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** out) override { return points_.Find(riid, out); }

 private:
  IConnectionPointContainer* Container() { return static_cast<IConnectionPointContainer*>(this); }

  ConnectionPointList points_;
};

}  // namespace kalvex
