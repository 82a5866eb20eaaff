// The engine's variant value and the language's conversion rules between its subtypes.
// Arrays are shared and copied on write, which gives the language's copy-on-assignment semantics.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/com/variant.h"
#include "platform/script/budget.h"

namespace kxscript {

struct ArrayData;

// Text shared between copies: assigning a long text to many variables or array items costs no
// copy of it. Texts never change in place. A text counts against the memory account that was
// running when it was made, until its last copy goes.
class SharedText {
 public:
  SharedText() = default;
  explicit SharedText(std::wstring text);
  const std::wstring& str() const { return p_ ? p_->text : Empty(); }
  operator const std::wstring&() const { return str(); }
  size_t size() const { return p_ ? p_->text.size() : 0; }
  bool empty() const { return size() == 0; }

 private:
  struct Block {
    std::wstring text;
    MemoryAccount* account = nullptr;
    size_t bytes = 0;
    Block(std::wstring t, MemoryAccount* a, size_t b) : text(std::move(t)), account(a), bytes(b) {}
    ~Block() {
      if (account) account->Remove(bytes);
    }
  };
  static const std::wstring& Empty() {
    static const std::wstring empty;
    return empty;
  }
  std::shared_ptr<const Block> p_;
};

// A value of one of the language's subtypes: Empty, Null, Boolean, Byte, Integer, Long, Single,
// Double, Date, String, Object (Nothing is a null object) or an array of values.
struct Value {
  VARTYPE vt = VT_EMPTY;  // VT_ARRAY | VT_VARIANT for arrays
  union {
    bool b;
    uint8_t ui1;
    int16_t i2;
    int32_t i4;
    float r4;
    double r8;  // also dates
  };
  SharedText s;
  ComPtr<IDispatch> obj;
  std::shared_ptr<ArrayData> arr;

  Value() : r8(0) {}
  static Value Null() { Value v; v.vt = VT_NULL; return v; }
  static Value Bool(bool x) { Value v; v.vt = VT_BOOL; v.b = x; return v; }
  static Value Byte(uint8_t x) { Value v; v.vt = VT_UI1; v.ui1 = x; return v; }
  static Value Integer(int16_t x) { Value v; v.vt = VT_I2; v.i2 = x; return v; }
  static Value Long(int32_t x) { Value v; v.vt = VT_I4; v.i4 = x; return v; }
  static Value Single(float x) { Value v; v.vt = VT_R4; v.r4 = x; return v; }
  static Value Double(double x) { Value v; v.vt = VT_R8; v.r8 = x; return v; }
  static Value Date(double x) { Value v; v.vt = VT_DATE; v.r8 = x; return v; }
  static Value String(std::wstring x);
  static Value Object(IDispatch* x);  // null gives Nothing
  static Value Array(std::shared_ptr<ArrayData> a);

  bool IsEmpty() const { return vt == VT_EMPTY; }
  bool IsNull() const { return vt == VT_NULL; }
  bool IsString() const { return vt == VT_BSTR; }
  bool IsObject() const { return vt == VT_DISPATCH; }
  bool IsArray() const { return vt == (VT_ARRAY | VT_VARIANT); }
  bool IsNumeric() const;  // Boolean, Byte, Integer, Long, Single, Double, Date
};

// Dimensions keep their own lower bounds (arrays from automation objects may not start at 0);
// items are stored with the first index varying fastest. depth bounds arrays held in arrays
// (never lowered when an item is replaced, and kept by copies), so freeing or converting a nested
// array cannot exhaust the stack. The items count against the memory account of the operation
// that sized or copied the array.
struct ArrayData {
  std::vector<int32_t> lower;
  std::vector<int32_t> count;
  std::vector<Value> items;
  int32_t depth = 1;

  ArrayData() = default;
  ArrayData(const ArrayData& other);  // a copy on write: charged like the items it copies
  ArrayData& operator=(const ArrayData&) = delete;
  ~ArrayData();
  // Gives the array n Empty items (it has none yet).
  void Resize(size_t n);

 private:
  MemoryAccount* account_ = nullptr;
  size_t bytes_ = 0;
};

// Limits of single values: the longest text, the largest array and the most array nesting.
// Going past one ends the run like the memory budget does.
constexpr size_t kMaxStringLength = 4u << 20;
constexpr size_t kMaxArrayItems = 1u << 20;
constexpr int32_t kMaxArrayDepth = 32;
// Throws the memory-budget abort when a text of n characters would be too long.
inline void CheckTextLength(size_t n) {
  if (n > kMaxStringLength) MemoryBudgetSpent();
}
// Stores item in a at the given place, keeping the nesting bound.
void PutItem(ArrayData& a, Value* place, Value item);

std::shared_ptr<ArrayData> MakeArray(const std::vector<int32_t>& upperBounds);  // lower bounds 0
Value* ArrayItem(ArrayData& a, const std::vector<Value>& indices);  // error 9 when out of range
// Gives the caller an array it alone holds (copy on write).
ArrayData& UniqueArray(Value& v);

// Objects stand for their default member wherever a plain value is needed.
Value Plain(const Value& v);

// Conversions with the language's rules; each raises the language's run-time error on failure.
double ToDouble(const Value& v);
int32_t ToLong(const Value& v);     // banker's rounding, overflow 6
int16_t ToInteger(const Value& v);  // banker's rounding, overflow 6
uint8_t ToByte(const Value& v);
float ToSingle(const Value& v);
bool ToBool(const Value& v);
std::wstring ToString(const Value& v);  // Null: error 94
// Conditions of If, While and loops: Null and Empty count as False.
bool ToCondition(const Value& v);

// Parses a numeric text as the language does (blanks, sign, decimals, exponent, &H/&O); false when it
// is not a number.
bool ParseNumber(std::wstring_view text, double* out);
std::wstring FormatDouble(double d, int digits = 15);
double RoundHalfEven(double d);

// Between the engine's values and automation VARIANTs; by-reference VARIANTs are read through.
Value FromVariant(const VARIANT& v);
// The caller owns the VARIANT it receives (VariantClear).
HRESULT ToVariant(const Value& v, VARIANT* out);

}  // namespace kxscript
