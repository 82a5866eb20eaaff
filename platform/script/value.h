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
#include "platform/script/shared_text.h"

namespace kxscript {

struct ArrayData;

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
  static Value String(SharedText x);  // shares the text: no copy, no charge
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
// The text of a value to keep: a String's own text (shared, not copied), else its conversion,
// charged and counted like any text made.
SharedText ToText(const Value& v);
// Conditions of If, While and loops: Null and Empty count as False.
bool ToCondition(const Value& v);

// Parses a numeric text as the language does (blanks, sign, decimals, exponent, &H/&O); false when it
// is not a number.
bool ParseNumber(std::wstring_view text, double* out);
std::wstring FormatDouble(double d, int digits = 15);
double RoundHalfEven(double d);

// Between the engine's values and automation VARIANTs; by-reference VARIANTs are read through.
// A host's text longer than the engine allows ends the run like the memory budget, uncopied.
Value FromVariant(const VARIANT& v);

// Copies of values handed to a host: the arguments of a member call, a run's result. A copy is
// charged like the engine's own work, a step for each character (whoever receives a text reads
// it) and kStepsPerItem for each array item, a part that many items share being copied and
// charged each time; and its bytes count against the running memory account while the handout
// lasts, so what a run hands out at once fits in what its values may take.
class Handout {
 public:
  Handout();
  ~Handout();  // the bytes leave the account; the VARIANTs stay the caller's to clear
  Handout(const Handout&) = delete;
  Handout& operator=(const Handout&) = delete;
  // The caller owns what out receives (VariantClear), also on failure; a budget stop leaves it
  // empty.
  HRESULT Copy(const Value& v, VARIANT* out);

 private:
  void Hold(size_t bytes);
  MemoryAccount* account_;
  size_t bytes_ = 0;
};

// A copy handed out for good (a run's result): its bytes leave the account once it is made.
HRESULT ToVariant(const Value& v, VARIANT* out);

}  // namespace kxscript
