// Variant: the core library's owning holder of a VARIANT, with its stream form.
#pragma once

#include "platform/com/variant.h"

struct IStream;

class Variant {
 public:
  Variant() { VariantInit(&v_); }
  Variant(const VARIANT& value);  // deep copy
  Variant(const Variant& other) : Variant(other.v_) {}
  Variant(Variant&& other) noexcept;
  explicit Variant(LONG value);
  explicit Variant(SHORT value);
  explicit Variant(double value);
  explicit Variant(const wchar_t* text);
  ~Variant() { VariantClear(&v_); }

  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept;
  Variant& operator=(const VARIANT& value);

  const VARIANT& Get() const { return v_; }
  VARIANT* Ptr() { return &v_; }
  operator const VARIANT&() const { return v_; }
  VARTYPE Type() const { return v_.vt; }
  // For an out argument: clears the held value first.
  VARIANT* operator&();
  void Clear() { VariantClear(&v_); }
  // Hands the value over to the caller (the holder becomes VT_EMPTY).
  VARIANT Detach();

  // Stream form: the VARTYPE (int16), then the value: numbers little-endian, texts as int32 length
  // (-1 for a null BSTR) and UTF-16LE units, objects through SaveObject, one-dimensional arrays as
  // lower bound, count and elements. The second argument is kept for callers; pass false.
  // VT_BYREF values and types outside that list are refused (DISP_E_BADVARTYPE).
  HRESULT Write(IStream* stream, bool reserved = false) const;
  // A failed Read leaves the held value unchanged.
  HRESULT Read(IStream* stream, bool reserved = false);

 private:
  VARIANT v_;
};

// Writes and reads one VARIANT in the form above, for holders of their own.
HRESULT KbWriteVariant(IStream* stream, const VARIANT& value);
HRESULT KbReadVariant(IStream* stream, VARIANT* out);  // *out must be initialised; replaced on success
