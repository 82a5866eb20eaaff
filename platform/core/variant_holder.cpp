// Variant and the stream form of a VARIANT.
#include "platform/core/variant_holder.h"

#include <cstring>
#include <memory>
#include <vector>

#include "platform/com/safearray.h"
#include "platform/core/text_form.h"

namespace {

// Byte width of the number types; 0 for the others.
ULONG NumberWidth(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    // VT_BOOL is a 16-bit VARIANT_BOOL, not a one-byte C++ bool.
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
    case VT_R8: case VT_DATE: case VT_CY: case VT_I8: case VT_UI8: return 8;
    default: return 0;
  }
}

// Narrower than the set of single values: VT_UI2, VT_UI4, VT_INT, VT_UINT, VT_CY and VT_UI8 stream
// on their own but not as arrays. VT_VARIANT is the reverse, valid only as an element type. Writer
// and reader both ask here, so they agree on the set.
bool IsArrayElementType(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_DATE: case VT_I8:
    case VT_ERROR: case VT_BOOL: case VT_BSTR: case VT_UNKNOWN: case VT_DISPATCH: case VT_VARIANT: return true;
    default: return false;
  }
}

constexpr int kMaxVariantNesting = 64;
// One count per thread, shared by reading and writing. A plain value uses one level and each array
// of VARIANTs inside another adds one, so the 65th level is refused before the recursion can
// exhaust the stack.
thread_local int g_variantNesting = 0;

// Holds one nesting level for the length of a scope. The destructor gives back only a level that
// was taken, so a refused guard leaves the count at the limit.
class NestingGuard {
 public:
  NestingGuard() : ok_(g_variantNesting < kMaxVariantNesting) {
    if (ok_) ++g_variantNesting;
  }
  ~NestingGuard() {
    if (ok_) --g_variantNesting;
  }
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

HRESULT WriteVariantValue(IStream* stream, const VARIANT& v);
HRESULT ReadVariantValue(IStream* stream, VARIANT* out);

// One value of base type vt kept at slot (a VARIANT's union or an array element).
HRESULT WriteElement(IStream* stream, VARTYPE vt, const void* slot) {
  if (const ULONG width = NumberWidth(vt)) return KbStreamWrite(stream, slot, width);
  switch (vt) {
    case VT_BSTR: {
      const BSTR text = *static_cast<const BSTR*>(slot);
      // The null flag is passed apart from the view so that a null BSTR (-1) and an empty one (0)
      // stay different in the stream.
      return KbWriteText(stream, BstrView(text), text == nullptr);
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: return SaveObject(*static_cast<IUnknown* const*>(slot), stream, TRUE);
    case VT_VARIANT: return WriteVariantValue(stream, *static_cast<const VARIANT*>(slot));
    default: return DISP_E_BADVARTYPE;
  }
}

// Reads one value of base type vt into *out (VT_EMPTY on entry), as a VARIANT of that type.
HRESULT ReadElement(IStream* stream, VARTYPE vt, VARIANT* out) {
  if (const ULONG width = NumberWidth(vt)) {
    // All members of the union start at the same address, so reading width bytes at llVal fills
    // the member that belongs to vt. The type is set only after a good read; until then the
    // VARIANT stays VT_EMPTY and clearing it frees nothing.
    const HRESULT hr = KbStreamRead(stream, &out->llVal, width);
    if (SUCCEEDED(hr)) out->vt = vt;
    return hr;
  }
  switch (vt) {
    case VT_BSTR: {
      std::wstring text;
      bool isNull = false;
      const HRESULT hr = KbReadText(stream, &text, &isNull, true);
      if (FAILED(hr)) return hr;
      BSTR b = nullptr;
      if (!isNull) {
        b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        if (!b) return E_OUTOFMEMORY;
      }
      out->vt = VT_BSTR;
      out->bstrVal = b;
      return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      void* object = nullptr;
      // The interface asked for must match the type, since the pointer is stored as it comes and
      // later used as an IDispatch when vt is VT_DISPATCH. The loaded reference passes to *out.
      const HRESULT hr = LoadObject(&object, vt == VT_UNKNOWN ? IID_IUnknown : iid_of<IDispatch>(), stream);
      if (FAILED(hr)) return hr;
      out->vt = vt;
      out->punkVal = static_cast<IUnknown*>(object);
      return S_OK;
    }
    case VT_VARIANT: return ReadVariantValue(stream, out);
    default: return STG_E_DOCFILECORRUPT;
  }
}

HRESULT WriteArray(IStream* stream, VARTYPE base, SAFEARRAY* array) {
  if (!array || array->cDims != 1) return DISP_E_BADVARTYPE;
  VARTYPE held = VT_EMPTY;
  // The element type recorded in the array must equal the one in the VARIANT's type word, which is
  // already in the stream and tells the reader how to decode each element.
  if (FAILED(SafeArrayGetVartype(array, &held)) || held != base) return DISP_E_BADVARTYPE;
  const LONG lower = array->rgsabound[0].lLbound;
  const ULONG count = array->rgsabound[0].cElements;
  HRESULT hr = KbStreamWrite(stream, &lower, sizeof lower);
  if (SUCCEEDED(hr)) hr = KbStreamWrite(stream, &count, sizeof count);
  const auto* data = static_cast<const BYTE*>(array->pvData);
  for (ULONG i = 0; SUCCEEDED(hr) && i < count; ++i)
    hr = WriteElement(stream, base, data + size_t{i} * array->cbElements);
  return hr;
}

// Moves a read element into its array slot (ownership passes to the array).
void MoveIntoSlot(VARTYPE base, VARIANT* element, void* slot, ULONG size) {
  // An element of a VARIANT array is the whole structure, type word included; for other types the
  // slot takes just the value, size bytes from the start of the union.
  if (base == VT_VARIANT)
    std::memcpy(slot, element, sizeof(VARIANT));
  else
    std::memcpy(slot, &element->llVal, size);
  // After the bitwise copy both places hold the same pointer. Resetting the source without
  // clearing it leaves the array as the only owner.
  VariantInit(element);
}

HRESULT ReadArray(IStream* stream, VARTYPE base, VARIANT* out) {
  LONG lower = 0;
  ULONG count = 0;
  HRESULT hr = KbStreamRead(stream, &lower, sizeof lower);
  if (SUCCEEDED(hr)) hr = KbStreamRead(stream, &count, sizeof count);
  if (FAILED(hr)) return hr;
  // At most 268,435,456 elements (1 << 28) are accepted.
  if (count > (1u << 28)) return STG_E_DOCFILECORRUPT;
  // Elements are read before the array is made, so a corrupt count costs no more than the stream holds.
  std::vector<VARIANT> elements;
  for (ULONG i = 0; i < count && SUCCEEDED(hr); ++i) {
    VARIANT e;
    VariantInit(&e);
    hr = ReadElement(stream, base, &e);
    // The bits of e move into the vector, which now holds the value; e must not be cleared as
    // well.
    if (SUCCEEDED(hr)) elements.push_back(e);
    else VariantClear(&e);
  }
  SAFEARRAY* array = SUCCEEDED(hr) ? SafeArrayCreateVector(base, lower, count) : nullptr;
  if (SUCCEEDED(hr) && !array) hr = E_OUTOFMEMORY;
  if (FAILED(hr)) {
    // VARIANT has no destructor, so texts and objects read so far must be released by hand when a
    // later element or the array itself fails.
    for (VARIANT& e : elements) VariantClear(&e);
    return hr;
  }
  auto* data = static_cast<BYTE*>(array->pvData);
  for (ULONG i = 0; i < count; ++i) MoveIntoSlot(base, &elements[i], data + size_t{i} * array->cbElements, array->cbElements);
  out->vt = static_cast<VARTYPE>(VT_ARRAY | base);
  out->parray = array;
  return S_OK;
}

HRESULT WriteVariantValue(IStream* stream, const VARIANT& v) {
  NestingGuard guard;
  if (!guard.ok()) return E_UNEXPECTED;
  // The type word is checked before the first write, so a type refused here leaves the stream as
  // it was.
  if (v.vt & VT_BYREF) return DISP_E_BADVARTYPE;
  // The mask strips the flags: VT_ARRAY | VT_BSTR is 0x2008, which gives base 8 (VT_BSTR). Flags
  // other than VT_ARRAY are refused below.
  const auto base = static_cast<VARTYPE>(v.vt & VT_TYPEMASK);
  if (v.vt & VT_ARRAY) {
    if ((v.vt & ~(VT_ARRAY | VT_TYPEMASK)) || !IsArrayElementType(base)) return DISP_E_BADVARTYPE;
  } else if (v.vt & ~VT_TYPEMASK || base == VT_VARIANT ||
             !(base == VT_EMPTY || base == VT_NULL || NumberWidth(base) || base == VT_BSTR || base == VT_UNKNOWN ||
               base == VT_DISPATCH)) {
    return DISP_E_BADVARTYPE;
  }
  const VARTYPE vt = v.vt;
  HRESULT hr = KbStreamWrite(stream, &vt, sizeof vt);
  if (FAILED(hr)) return hr;
  if (v.vt & VT_ARRAY) return WriteArray(stream, base, v.parray);
  // These two have no value part; the type word alone is their stream form.
  if (base == VT_EMPTY || base == VT_NULL) return S_OK;
  return WriteElement(stream, base, &v.llVal);
}

HRESULT ReadVariantValue(IStream* stream, VARIANT* out) {
  NestingGuard guard;
  if (!guard.ok()) return STG_E_DOCFILECORRUPT;
  VARTYPE vt = 0;
  HRESULT hr = KbStreamRead(stream, &vt, sizeof vt);
  if (FAILED(hr)) return hr;
  const auto base = static_cast<VARTYPE>(vt & VT_TYPEMASK);
  if (vt & VT_ARRAY) {
    // The same rules as in WriteVariantValue, but a breach here means bad stream data, hence the
    // different error code.
    if ((vt & ~(VT_ARRAY | VT_TYPEMASK)) || !IsArrayElementType(base)) return STG_E_DOCFILECORRUPT;
    return ReadArray(stream, base, out);
  }
  if (vt & ~VT_TYPEMASK) return STG_E_DOCFILECORRUPT;
  if (base == VT_EMPTY || base == VT_NULL) {
    out->vt = base;
    return S_OK;
  }
  // ReadElement would accept VT_VARIANT and recurse, so a lone one is stopped here; it is valid
  // only as the element type of an array. Unknown base types pass on and fail in ReadElement.
  if (base == VT_VARIANT) return STG_E_DOCFILECORRUPT;
  return ReadElement(stream, base, out);
}

}  // namespace

HRESULT KbWriteVariant(IStream* stream, const VARIANT& value) {
  if (!stream) return E_POINTER;
  return WriteVariantValue(stream, value);
}

HRESULT KbReadVariant(IStream* stream, VARIANT* out) {
  if (!stream || !out) return E_POINTER;
  // Reading goes into a local, so *out is cleared and replaced only after the whole value, nested
  // elements included, has arrived.
  VARIANT read;
  VariantInit(&read);
  const HRESULT hr = ReadVariantValue(stream, &read);
  if (FAILED(hr)) {
    VariantClear(&read);
    return hr;
  }
  VariantClear(out);
  *out = read;
  return S_OK;
}

// ---- Variant

Variant::Variant(const VARIANT& value) {
  // VariantCopy clears its destination first, so v_ must be a valid empty VARIANT by then.
  VariantInit(&v_);
  VariantCopy(&v_, &value);
}

Variant::Variant(Variant&& other) noexcept : v_(other.v_) { VariantInit(&other.v_); }

Variant::Variant(LONG value) {
  VariantInit(&v_);
  v_.vt = VT_I4;
  v_.lVal = value;
}

Variant::Variant(SHORT value) {
  VariantInit(&v_);
  v_.vt = VT_I2;
  v_.iVal = value;
}

Variant::Variant(double value) {
  VariantInit(&v_);
  v_.vt = VT_R8;
  v_.dblVal = value;
}

Variant::Variant(const wchar_t* text) {
  VariantInit(&v_);
  v_.vt = VT_BSTR;
  // A null text becomes an empty BSTR, not a null one.
  v_.bstrVal = SysAllocString(text ? text : L"");
}

Variant& Variant::operator=(const Variant& other) { return *this = other.v_; }

Variant& Variant::operator=(Variant&& other) noexcept {
  // std::addressof is required: a plain & on other would call the overloaded operator, which
  // clears the value about to be moved.
  if (this != std::addressof(other)) {
    VariantClear(&v_);
    v_ = other.v_;
    VariantInit(&other.v_);
  }
  return *this;
}

Variant& Variant::operator=(const VARIANT& value) {
  // The operands are plain VARIANTs, so & is the built-in one here. The test covers assigning a
  // holder its own Get().
  if (&value != &v_) VariantCopy(&v_, &value);
  return *this;
}

// Use Ptr() instead when the held value must survive taking the address.
VARIANT* Variant::operator&() {
  VariantClear(&v_);
  return &v_;
}

VARIANT Variant::Detach() {
  VARIANT out = v_;
  VariantInit(&v_);
  return out;
}

HRESULT Variant::Write(IStream* stream, bool) const { return KbWriteVariant(stream, v_); }

HRESULT Variant::Read(IStream* stream, bool) { return KbReadVariant(stream, &v_); }
