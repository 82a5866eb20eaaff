// The element enumerators: every element of one type as the logical network lists them, the set
// bits of a barrier bitmap, and a list of elements collected beforehand. With recycling on, every
// Next re-initialises one element object per type instead of making a new one.
#pragma once

#include <memory>

#include "dataset/network_element.h"
#include "framework/containers.h"
#include "platform/network/element_bitmap.h"

namespace kalvex::dataset {

// The three scratch objects and the hand-out step the enumerators share.
class ElementHandOut {
 public:
  ElementHandOut();
  // Initialises (unchecked, no cached list) the scratch object of the type, or a new one when
  // recycling is off, and hands out its INetworkElement face.
  HRESULT HandOut(IKalvex* network, LONG type, LONGLONG eid, LONGLONG fromJunction, LONGLONG toJunction,
                  LONG direction, bool recycle, INetworkElement** out);

 private:
  ComPtr<INetworkJunctionSetup> junction_;
  ComPtr<INetworkEdgeSetup> edge_;
  ComPtr<INetworkTurnSetup> turn_;
};

class EnumLogicalNetworkElement final : public ComObject<IEnumNetworkElement> {
 public:
  EnumLogicalNetworkElement(IUnknown* outer, IKalvex* network, LONG elementType, IEnumNetworkEID* elements,
                            bool recycle)
      : ComObject(outer), network_(network), elements_(elements), type_(elementType), recycle_(recycle) {}
  const wchar_t* GetClassName() const override { return L"EnumLogicalNetworkElement"; }

  HRESULT Reset() override;
  HRESULT Next(INetworkElement** element) override;

 private:
  IKalvex* network_;
  ComPtr<IEnumNetworkEID> elements_;
  LONG type_;
  bool recycle_;
  ElementHandOut scratch_;
};

class EnumBitmapElement final : public ComObject<IEnumNetworkElement> {
 public:
  EnumBitmapElement(IUnknown* outer, IKalvex* network, LONG elementType, LONG direction, bool recycle)
      : ComObject(outer), network_(network), type_(elementType), direction_(direction), recycle_(recycle) {}
  const wchar_t* GetClassName() const override { return L"EnumBitmapElement"; }

  // Enumerates a copy of the bitmap; null enumerates nothing.
  HRESULT SetBitmap(const DR::Bitmap* bitmap);
  HRESULT Reset() override;
  HRESULT Next(INetworkElement** element) override;

 private:
  IKalvex* network_;
  LONG type_;
  LONG direction_;
  bool recycle_;
  std::unique_ptr<DR::Bitmap> bitmap_;
  int64_t position_ = -1;  // -1 before the first element, -2 after the last
  ElementHandOut scratch_;
};

// Keeps whole 64-bit ids: an element beyond 32 bits comes back as itself.
class EnumNetworkElement final : public ComObject<IEnumNetworkElement, IEnumNetworkElementSetup> {
 public:
  explicit EnumNetworkElement(IUnknown* outer) : ComObject(outer) {}
  const wchar_t* GetClassName() const override { return L"EnumNetworkElement"; }

  HRESULT Add(INetworkElement* element);
  LONG Count() const { return static_cast<LONG>(eids_.Count()); }

  HRESULT Reset() override;
  HRESULT Next(INetworkElement** element) override;
  HRESULT put_Recycle(VARIANT_BOOL recycle) override;
  HRESULT get_ElementType(LONG* elementType) override;

 private:
  int position_ = 0;
  bool typed_ = false;
  bool recycle_ = true;
  LONG type_ = ulvoNETEdge;
  IKalvex* network_ = nullptr;
  SimpleArray<LONGLONG, 1024> eids_;
  SimpleArray<LONGLONG, 1024> fromJunctions_;
  SimpleArray<LONGLONG, 1024> toJunctions_;
  SimpleArray<LONG, 1024> directions_;
  ElementHandOut scratch_;
};

}  // namespace kalvex::dataset
