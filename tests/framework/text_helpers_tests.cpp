/*
 * Checks the helpers that read optional elements from a serialized object, build VARIANT values,
 * shorten enum names, order doubles and convert text between wide and narrow form. The reading
 * tests fill a FakeElement with named children, call a helper on it, and then look at both the
 * returned code and the target, which tells absent, present, null and failing elements apart.
 * TestPart objects are counted while they live, so a lost or doubled reference shows up in that
 * count. The remaining tests are mostly tables of inputs and expected results.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>

#include "framework/object_base.h"
#include "framework/text_helpers.h"
#include "platform/com/module.h"

namespace kalvex {
namespace {

// Children of one element, found by name; a read of a chosen element can be made to fail.
class FakeElement final : public ComObject<IXMLSerializeData> {
 public:
  explicit FakeElement(IUnknown* outer) : ComObject(outer) {}
  ~FakeElement() override {
    // Gives back the references that AddChildObject took, so a part held by the element dies with
    // it unless someone else still holds it.
    for (auto& [name, child] : children_)
      if (child.object) child.object->Release();
  }

  void AddText(const wchar_t* name, const wchar_t* text) { Child(name).text = text; }
  void AddNumber(const wchar_t* name, LONG value) { Child(name).number = value; }
  // Takes its own reference, so the caller may drop its pointer right after the call. A null
  // object still creates the entry: the element is then found, and its value is null.
  void AddChildObject(const wchar_t* name, IUnknown* object) {
    if (object) object->AddRef();
    Child(name).object = object;
  }
  // Also creates the entry, so Find succeeds for this name and the failure comes from the read
  // itself. That keeps a failing element distinct from an absent one.
  void FailReadsOf(const wchar_t* name, HRESULT code) { Child(name).readFailure = code; }

  // The index is the position at which the name was first added, and At uses the same numbering.
  // An unknown name gives -1 and E_FAIL, which the read helpers are expected to turn into S_FALSE.
  HRESULT Find(LPCOLESTR name, LONG* index) override {
    for (size_t i = 0; i < order_.size(); ++i)
      if (order_[i] == name) {
        *index = static_cast<LONG>(i);
        return S_OK;
      }
    *index = -1;
    return E_FAIL;
  }
  HRESULT GetString(LONG index, BSTR* text) override {
    Entry& e = At(index);
    if (FAILED(e.readFailure)) return e.readFailure;
    *text = SysAllocString(e.text.c_str());
    return S_OK;
  }
  HRESULT GetBoolean(LONG index, VARIANT_BOOL* value) override {
    Entry& e = At(index);
    *value = VARIANT_TRUE;  // a failing host may still scribble on the out value
    if (FAILED(e.readFailure)) return e.readFailure;
    *value = e.number ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  // Writes -999 before it can fail. A helper that passed the caller's variable straight through
  // would lose the default, and the failure test would see -999 where it expects 42.
  HRESULT GetInteger(LONG index, LONG* value) override {
    Entry& e = At(index);
    *value = -999;
    if (FAILED(e.readFailure)) return e.readFailure;
    *value = e.number;
    return S_OK;
  }
  // Records the requested type as namespace, bar, name, for example "ns|NetworkDirections", even
  // when the read then fails. On success the caller receives its own reference and must release
  // it.
  HRESULT GetObject(LONG index, LPCOLESTR ns, LPCOLESTR typeName, IUnknown** object) override {
    Entry& e = At(index);
    lastType_ = std::wstring(ns) + L"|" + typeName;
    if (FAILED(e.readFailure)) return e.readFailure;
    *object = e.object;
    if (e.object) e.object->AddRef();
    return S_OK;
  }
  // The read helpers are tested through Find and the four getters above; the rest of the interface
  // just has to exist for the class to be complete.
  HRESULT put_TypeName(LPCOLESTR) override { return E_NOTIMPL; }
  HRESULT put_TypeNamespaceURI(LPCOLESTR) override { return E_NOTIMPL; }
  HRESULT GetVariant(LONG, VARIANT*) override { return E_NOTIMPL; }
  HRESULT AddString(LPCOLESTR, LPCOLESTR) override { return E_NOTIMPL; }
  HRESULT AddBoolean(LPCOLESTR, VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT AddInteger(LPCOLESTR, LONG) override { return E_NOTIMPL; }
  HRESULT AddObject(LPCOLESTR, IUnknown*) override { return E_NOTIMPL; }
  HRESULT AddVariant(LPCOLESTR, VARIANT) override { return E_NOTIMPL; }
  HRESULT get_ElementCount(LONG*) override { return E_NOTIMPL; }
  HRESULT GetElementName(LONG, BSTR*) override { return E_NOTIMPL; }

  const std::wstring& LastObjectType() const { return lastType_; }

 private:
  struct Entry {
    std::wstring text;
    LONG number = 0;
    IUnknown* object = nullptr;
    HRESULT readFailure = S_OK;
  };
  // Returns the entry for a name, adding it on first use. The name goes into order_ once, so
  // several setters can work on the same element without changing the indexes Find has given out.
  Entry& Child(const wchar_t* name) {
    if (!children_.count(name)) order_.push_back(name);
    return children_[name];
  }
  // The index must come from a successful Find. With -1 the cast gives a huge position, and at()
  // throws instead of reading outside the list.
  Entry& At(LONG index) { return children_[order_.at(static_cast<size_t>(index))]; }

  std::map<std::wstring, Entry> children_;
  std::vector<std::wstring> order_;
  std::wstring lastType_;
};

KX_INTERFACE(ITestPart, "B4E2F000-0000-4000-8000-000000000001") : IUnknown {
  virtual int Id() = 0;
};

// Raised by the TestPart constructor and lowered by its destructor, so it is the number of parts
// alive at that moment.
int g_liveParts = 0;
class TestPart final : public ComObject<ITestPart> {
 public:
  TestPart(IUnknown* outer, int id) : ComObject(outer), id_(id) { ++g_liveParts; }
  ~TestPart() override { --g_liveParts; }
  int Id() override { return id_; }

 private:
  int id_;
};

ComPtr<ITestPart> NewPart(int id) {
  ComPtr<ITestPart> p;
  CreateObject<TestPart>(&p, id);
  return p;
}

class OptionalXml : public ::testing::Test {
 protected:
  void SetUp() override {
    g_liveParts = 0;
    element = new FakeElement(nullptr);
  }
  // Runs after the test body's own pointers are gone. Releasing the element destroys it and its
  // references on child parts, so a part still counted afterwards was leaked by a helper or by the
  // test.
  void TearDown() override {
    element->NonDelegatingRelease();
    EXPECT_EQ(g_liveParts, 0);
  }
  FakeElement* element;
};

TEST_F(OptionalXml, AbsentElementsKeepTheDefaultExceptTextWhichBecomesEmpty) {
  BString text(L"old");
  VARIANT_BOOL flag = VARIANT_TRUE;
  LONG number = 42;
  ComPtr<ITestPart> part = NewPart(1);
  EXPECT_EQ(ReadOptionalXMLString(element, L"Name", text), S_FALSE);
  EXPECT_EQ(ReadOptionalXMLBoolean(element, L"UseByDefault", &flag), S_FALSE);
  EXPECT_EQ(ReadOptionalXMLInteger(element, L"Units", &number), S_FALSE);
  EXPECT_EQ(ReadOptionalXMLObject(element, L"NetworkDirections", L"ns", L"NetworkDirections", part), S_FALSE);
  // An absent text becomes an empty string that is really allocated, not a null BSTR, so both the
  // pointer and the content are checked.
  EXPECT_NE(text.Get(), nullptr);
  EXPECT_EQ(text.View(), L"");
  EXPECT_EQ(flag, VARIANT_TRUE);
  EXPECT_EQ(number, 42);
  ASSERT_TRUE(part);
  EXPECT_EQ(part->Id(), 1);
}

TEST_F(OptionalXml, PresentElementsAreReadIntoTheTarget) {
  element->AddText(L"Name", L"Streets");
  element->AddNumber(L"UseByDefault", 1);
  element->AddNumber(L"Units", 9);
  // The temporary pointer lives until the end of this statement. By then the element holds its own
  // reference, which keeps part 2 alive.
  element->AddChildObject(L"NetworkDirections", NewPart(2).Get());
  BString text;
  VARIANT_BOOL flag = VARIANT_FALSE;
  LONG number = 0;
  ComPtr<ITestPart> part = NewPart(1);
  EXPECT_EQ(ReadOptionalXMLString(element, L"Name", text), S_OK);
  EXPECT_EQ(ReadOptionalXMLBoolean(element, L"UseByDefault", &flag), S_OK);
  EXPECT_EQ(ReadOptionalXMLInteger(element, L"Units", &number), S_OK);
  EXPECT_EQ(ReadOptionalXMLObject(element, L"NetworkDirections", L"ns", L"NetworkDirections", part), S_OK);
  EXPECT_EQ(text.View(), L"Streets");
  EXPECT_EQ(flag, VARIANT_TRUE);
  EXPECT_EQ(number, 9);
  ASSERT_TRUE(part);
  EXPECT_EQ(part->Id(), 2);
  EXPECT_EQ(element->LastObjectType(), L"ns|NetworkDirections");
  EXPECT_EQ(g_liveParts, 1);  // the old object was released
}

TEST_F(OptionalXml, AFailedReadReturnsItsCodeAndKeepsTheTarget) {
  const HRESULT code = static_cast<HRESULT>(0x80042102);
  for (const wchar_t* name : {L"Name", L"UseByDefault", L"Units", L"NetworkDirections"}) {
    element->AddNumber(name, 0);
    element->FailReadsOf(name, code);
  }
  VARIANT_BOOL flag = VARIANT_FALSE;
  LONG number = 42;
  ComPtr<ITestPart> part = NewPart(1);
  // Detach passes the reference to the raw pointer, so no ComPtr will release it. This exercises
  // the overload that takes a plain IUnknown pointer, and the test must release the part by hand.
  IUnknown* raw = NewPart(3).Detach();
  EXPECT_EQ(ReadOptionalXMLBoolean(element, L"UseByDefault", &flag), code);
  EXPECT_EQ(ReadOptionalXMLInteger(element, L"Units", &number), code);
  EXPECT_EQ(ReadOptionalXMLObject(element, L"NetworkDirections", L"ns", L"NetworkDirections", part), code);
  EXPECT_EQ(ReadOptionalXMLObject(element, L"NetworkDirections", L"ns", L"NetworkDirections", &raw), code);
  EXPECT_EQ(flag, VARIANT_FALSE);
  EXPECT_EQ(number, 42);
  ASSERT_TRUE(part);
  EXPECT_EQ(part->Id(), 1);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(static_cast<ITestPart*>(raw)->Id(), 3);
  raw->Release();
  BString text(L"old");
  // Just the code is checked for text: unlike the other three helpers, this one is not held to
  // keeping the old value on failure.
  EXPECT_EQ(ReadOptionalXMLString(element, L"Name", text), code);
}

TEST_F(OptionalXml, AWrittenNullObjectReplacesTheTargetWithNull) {
  element->AddChildObject(L"Shields", nullptr);
  ComPtr<ITestPart> part = NewPart(1);
  EXPECT_EQ(ReadOptionalXMLObject(element, L"Shields", L"ns", L"Shields", part), S_OK);
  EXPECT_EQ(part, nullptr);
}

TEST_F(OptionalXml, AnObjectWithoutTheTargetsInterfaceIsRefusedAndTheTargetKept) {
  ComPtr<IXMLSerializeData> notAPart;
  CreateObject<FakeElement>(&notAPart);
  // A FakeElement serves as an object that exists but has no ITestPart face, so the read works and
  // the conversion to the target's type fails.
  element->AddChildObject(L"Shields", notAPart.Get());
  ComPtr<ITestPart> part = NewPart(1);
  EXPECT_EQ(ReadOptionalXMLObject(element, L"Shields", L"ns", L"Shields", part), E_NOINTERFACE);
  ASSERT_TRUE(part);
  EXPECT_EQ(part->Id(), 1);
}

TEST(VariantBuilders, WriteTheirTypeAndRefuseANullOut) {
  VARIANT v;
  VariantInit(&v);
  ASSERT_EQ(MakeBstrVariant(BString(L"Meters"), &v), S_OK);
  EXPECT_EQ(v.vt, VT_BSTR);
  EXPECT_EQ(BstrView(v.bstrVal), L"Meters");
  VariantClear(&v);
  ASSERT_EQ(DescribeValueFromString(String(L"Cost"), &v), S_OK);
  EXPECT_EQ(v.vt, VT_BSTR);
  EXPECT_EQ(BstrView(v.bstrVal), L"Cost");
  VariantClear(&v);
  ASSERT_EQ(MakeLongVariant(-7, &v), S_OK);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, -7);

  // A null object is described as VT_NULL, not as VT_UNKNOWN with a null pointer. The preceding
  // VT_I4 value owns no memory, so v can be overwritten without a clear.
  ASSERT_EQ(MakeUnknownVariant(nullptr, &v), S_OK);
  EXPECT_EQ(v.vt, VT_NULL);
  g_liveParts = 0;
  {
    ComPtr<ITestPart> part = NewPart(1);
    ASSERT_EQ(MakeUnknownVariant(part.Get(), &v), S_OK);
    EXPECT_EQ(v.vt, VT_UNKNOWN);
    EXPECT_EQ(v.punkVal, static_cast<IUnknown*>(part.Get()));
  }
  EXPECT_EQ(g_liveParts, 1);  // the VARIANT holds its own reference
  VariantClear(&v);
  EXPECT_EQ(g_liveParts, 0);

  EXPECT_EQ(MakeBstrVariant(BString(L"x"), nullptr), E_POINTER);
  EXPECT_EQ(DescribeValueFromString(String(L"x"), nullptr), E_POINTER);
  EXPECT_EQ(MakeUnknownVariant(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(MakeLongVariant(1, nullptr), E_POINTER);
  EXPECT_EQ(DescribeValueFromEnumName(L"x", nullptr, nullptr, nullptr), E_POINTER);
}

TEST(DescribeValueFromEnumName, DropsThePrefixAndSuffixLengthsWithoutPassingTheEnds) {
  struct Case {
    const wchar_t* name;
    const wchar_t* prefix;
    const wchar_t* suffix;
    const wchar_t* expected;
  };
  // The prefix and suffix count by length alone. For "abcdefXY" four characters go from the front
  // and two from the back, and 8 - 4 - 2 leaves "ef". For "ulvoNADT" the prefix leaves four
  // characters, fewer than the suffix's six, so the result is empty. A null name also gives an
  // empty string with S_OK.
  for (const Case& c : {Case{L"ulvoNADTInteger", L"ulvoNADT", nullptr, L"Integer"},
                        Case{L"ulvoNADTInteger", L"ulvoNADT", L"", L"Integer"},
                        Case{L"ulvoNAUMeters", L"", nullptr, L"ulvoNAUMeters"},
                        Case{L"abcdefXY", L"zzzz", L"ZZ", L"ef"},  // the characters are not compared
                        Case{L"ulvo", L"ulvoNADT", nullptr, L""},  // prefix longer than the name
                        Case{L"ulvoNADT", L"ulvo", L"NADTxx", L""},
                        Case{nullptr, L"ulvo", nullptr, L""}}) {
    VARIANT v;
    VariantInit(&v);
    ASSERT_EQ(DescribeValueFromEnumName(c.name, c.prefix, c.suffix, &v), S_OK);
    EXPECT_EQ(v.vt, VT_BSTR);
    EXPECT_EQ(BstrView(v.bstrVal), c.expected) << (c.name ? c.name : L"<null>");
    VariantClear(&v);
  }
}

TEST(CompareDoubles, PlacesNanFirstOrLast) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double a, b;
    bool nanLast;
    int expected;
  };
  // NaN compares equal to NaN and, according to nanLast, sorts below or above every number.
  // Swapping the arguments flips the sign, which a sort needs to get a consistent order. Negative
  // and positive zero are equal.
  for (const Case& c : {Case{nan, nan, false, 0}, Case{nan, nan, true, 0}, Case{nan, 1.0, false, -1},
                        Case{nan, 1.0, true, 1}, Case{1.0, nan, false, 1}, Case{1.0, nan, true, -1},
                        Case{1.0, 2.0, true, -1}, Case{2.0, 2.0, false, 0}, Case{2.0, 2.0, true, 0},
                        Case{3.0, 2.0, false, 1}, Case{-0.0, 0.0, false, 0}})
    EXPECT_EQ(CompareDoubles(c.a, c.b, c.nanLast), c.expected) << c.a << " vs " << c.b << " nanLast " << c.nanLast;
}

// A character no narrow code page can hold (a lone surrogate half).
constexpr wchar_t kNoNarrowForm = static_cast<wchar_t>(0xD800);

class ConvertedStringTest : public ::testing::Test {
 protected:
  // The language source outlives a test, so the one a test installed is dropped here and cannot
  // affect the tests that follow.
  void TearDown() override { SetUserLanguageSource(nullptr); }
};

TEST_F(ConvertedStringTest, ConvertsOnceAndKeepsItsCopy) {
  ConvertedString s(L"Build.txt");
  const char* first = s.Narrow();
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first, "Build.txt");
  // The same pointer on a second call shows that the converted text is kept, so an earlier result
  // stays valid while the object lives.
  EXPECT_EQ(s.Narrow(), first);
  EXPECT_STREQ(s.Wide(), L"Build.txt");  // the source itself

  const char* source = "Attributes.txt";
  ConvertedString n(source);
  EXPECT_EQ(n.Narrow(), source);
  const wchar_t* wide = n.Wide();
  EXPECT_STREQ(wide, L"Attributes.txt");
  EXPECT_EQ(n.Wide(), wide);
}

TEST_F(ConvertedStringTest, NullSourcesGiveNull) {
  ConvertedString w(static_cast<const wchar_t*>(nullptr));
  EXPECT_EQ(w.Narrow(), nullptr);
  EXPECT_EQ(w.Wide(), nullptr);
  ConvertedString n(static_cast<const char*>(nullptr));
  EXPECT_EQ(n.Narrow(), nullptr);
  EXPECT_EQ(n.Wide(), nullptr);
}

TEST_F(ConvertedStringTest, ACharacterWithoutNarrowFormCostsOnlyItselfInAnyLanguage) {
  const std::wstring text = std::wstring(L"ab") + kNoNarrowForm + L"cd";
  for (LANGID language : {LANGID{9}, LANGID{17}, LANGID{4}}) {
    SetUserLanguageSource([language] { return language; });
    ConvertedString s(text.c_str());
    const char* narrow = s.Narrow();
    ASSERT_NE(narrow, nullptr);
    // Terminated, and every other character kept.
    EXPECT_STREQ(narrow, "ab?cd") << "language " << language;
  }
  SetUserLanguageSource([] { return LANGID{9}; });
  const std::wstring alone(1, kNoNarrowForm);
  ConvertedString single(alone.c_str());
  EXPECT_STREQ(single.Narrow(), "?");
}

// The literal is written in two pieces because a hex escape takes every hex digit that follows: in
// one piece, c and d would become part of the escape. The expected text has one question mark in
// place of the bad byte.
TEST_F(ConvertedStringTest, AnInvalidNarrowSequenceStillGivesATerminatedWideText) {
  // Under the C locale bytes above 0x7F have no wide form; under UTF-8 a lone 0xFF has none either.
  ConvertedString s("ab\xff" "cd");
  const wchar_t* wide = s.Wide();
  ASSERT_NE(wide, nullptr);
  EXPECT_STREQ(wide, L"ab?cd");
}

}  // namespace
}  // namespace kalvex
