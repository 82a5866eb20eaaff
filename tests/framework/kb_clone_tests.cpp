/*
 * Tests cloning, assignment and comparison that are built on persistence. A test class supplies
 * Save and Load, and KBClone derives the IClone behaviour from the saved bytes. A copy is
 * therefore made by writing an object to a stream and reading it back, which needs the class to be
 * registered in the class map. Whatever Save leaves out is neither copied nor compared. The tests
 * go through IClone and reach the values through ITestParameter.
 */
#include <gtest/gtest.h>

#include <string>

#include "framework/instance_creation.h"
#include "framework/kb_clone.h"
#include "platform/com/class_map.h"
#include "platform/core/text.h"

namespace kalvex {
namespace {

KX_INTERFACE(ITestParameter, "A7D3E400-0000-4000-8000-000000000001") : IUnknown {
  virtual void Set(LONG value, const wchar_t* name) = 0;
  virtual LONG Value() = 0;
  virtual void SetScratch(LONG scratch) = 0;
  virtual void Touch() = 0;
};

// A persistable test class: a version, a value and a name are saved; the scratch field is not.
template <const CLSID* Clsid>
class Persistable final : public KBClone<ITestParameter> {
 public:
  explicit Persistable(IUnknown* outer) : KBClone(outer) {}

  HRESULT GetClassID(CLSID* out) override {
    if (!out) return E_POINTER;
    *out = *Clsid;
    return S_OK;
  }
  HRESULT Load(IStream* stream) override {
    // The read order and types must mirror Save: a SHORT, a LONG, then the string. Any change to
    // one side shifts all that follows in the stream.
    SHORT version = 0;
    HRESULT hr = KbStreamReadValue(stream, &version);
    if (FAILED(hr)) return hr;
    // A newer version may have another layout, so it is refused before any field is read.
    if (version > 1) return E_FAIL;
    LONG value = 0;
    String name;
    if (FAILED(hr = KbStreamReadValue(stream, &value)) || FAILED(hr = name.Read(stream))) return hr;
    // The members are set only after every read has worked, so a failed Load leaves the old values
    // in place.
    value_ = value;
    name_ = name;
    SetDirty(false);
    return S_OK;
  }
  HRESULT Save(IStream* stream, BOOL clearDirty) override {
    const SHORT version = 1;
    HRESULT hr;
    if (FAILED(hr = KbStreamWriteValue(stream, version)) || FAILED(hr = KbStreamWriteValue(stream, value_)) ||
        FAILED(hr = name_.Write(stream)))
      return hr;
    // The flag is cleared only on request and after all writes have succeeded. Copying and
    // comparing rely on this, since they must leave the source dirty.
    if (clearDirty) SetDirty(false);
    return S_OK;
  }
  // Cloning and comparing work in these tests although this call fails, so they must not come to
  // depend on a size given in advance.
  HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

  void Set(LONG value, const wchar_t* name) override {
    value_ = value;
    name_ = name;
    // A new object filled through Set is dirty, which the dirty flag tests use as their starting
    // point.
    SetDirty(true);
  }
  LONG Value() override { return value_; }
  void SetScratch(LONG scratch) override { scratch_ = scratch; }
  void Touch() override { SetDirty(true); }

 private:
  LONG value_ = 0;
  String name_;
  // Left out of Save on purpose, so two objects that differ only here compare as equal.
  LONG scratch_ = 0;
};

constexpr CLSID kParameterClsid = MakeGuid("A7D3E400-0000-4000-8000-0000000000A1");
constexpr CLSID kOtherClsid = MakeGuid("A7D3E400-0000-4000-8000-0000000000A2");
// Never added to the class map, so an object of this class can be saved but not created again from
// its image.
constexpr CLSID kUnregisteredClsid = MakeGuid("A7D3E400-0000-4000-8000-0000000000A3");
using Parameter = Persistable<&kParameterClsid>;
using OtherClass = Persistable<&kOtherClsid>;
using Unregistered = Persistable<&kUnregisteredClsid>;

class KbCloneTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. Without these entries a clone could not create
  // the class named in the saved image.
  static void SetUpTestSuite() {
    classmap::AddClass(kParameterClsid, &CreateClassInstance<Parameter>);
    classmap::AddClass(kOtherClsid, &CreateClassInstance<OtherClass>);
  }
  template <class T = Parameter>
  static ComPtr<IClone> Make(LONG value, const wchar_t* name) {
    // Returned as IClone, with the values set through the other interface of the same object. The
    // object comes back dirty because of Set.
    ComPtr<IClone> c;
    EXPECT_EQ(CreateObject<T>(&c), S_OK);
    QueryAs<ITestParameter>(c.Get())->Set(value, name);
    return c;
  }
  // The result is borrowed and valid only while c holds the object, so it must not be kept or
  // released.
  static ITestParameter* Face(const ComPtr<IClone>& c) {
    ITestParameter* p = QueryAs<ITestParameter>(c.Get()).Get();
    return p;  // the ComPtr's reference is gone, the object's own remains
  }
  static VARIANT_BOOL Equal(IClone* a, IClone* b) {
    // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so an IsEqual that returns S_OK
    // without writing its answer is noticed.
    VARIANT_BOOL equal = 7;
    EXPECT_EQ(a->IsEqual(b, &equal), S_OK);
    return equal;
  }
};

TEST_F(KbCloneTest, CloneIsEqualButNotIdentical) {
  ComPtr<IClone> original = Make(17, L"Minutes");
  ComPtr<IClone> copy;
  ASSERT_EQ(original->Clone(&copy), S_OK);
  ASSERT_TRUE(copy);
  EXPECT_EQ(Face(copy)->Value(), 17);
  EXPECT_EQ(Equal(original.Get(), copy.Get()), VARIANT_TRUE);
  VARIANT_BOOL identical = VARIANT_TRUE;
  // Equal content is not identity: the copy is another object, and the answer comes both as
  // S_FALSE and in the out value.
  EXPECT_EQ(original->IsIdentical(copy.Get(), &identical), S_FALSE);
  EXPECT_EQ(identical, VARIANT_FALSE);
}

// Cloning, comparing and assigning all save the source, but none of them stores it permanently. If
// the flag were cleared, a later real save could be skipped and the changes lost.
TEST_F(KbCloneTest, CopyingAndComparingDoNotClearTheDirtyFlag) {
  ComPtr<IClone> original = Make(1, L"a");
  auto persist = QueryAs<IPersistStream>(original.Get());
  ASSERT_EQ(persist->IsDirty(), S_OK);
  ComPtr<IClone> copy;
  ASSERT_EQ(original->Clone(&copy), S_OK);
  Equal(original.Get(), copy.Get());
  ComPtr<IClone> target = Make(2, L"b");
  ASSERT_EQ(target->Assign(original.Get()), S_OK);
  EXPECT_EQ(persist->IsDirty(), S_OK);
}

TEST_F(KbCloneTest, EqualityIsByteEqualityOfTheSavedImages) {
  ComPtr<IClone> a = Make(5, L"Length");
  ComPtr<IClone> b = Make(5, L"Length");
  Face(b)->SetScratch(99);  // not saved: no difference
  EXPECT_EQ(Equal(a.Get(), b.Get()), VARIANT_TRUE);
  // The temporary object lives until the end of the whole statement, so its raw pointer is valid
  // during the call.
  EXPECT_EQ(Equal(a.Get(), Make(6, L"Length").Get()), VARIANT_FALSE);
  EXPECT_EQ(Equal(a.Get(), Make(5, L"length").Get()), VARIANT_FALSE);     // same size, other bytes
  EXPECT_EQ(Equal(a.Get(), Make(5, L"Lengths").Get()), VARIANT_FALSE);    // other size
  EXPECT_EQ(Equal(a.Get(), Make<OtherClass>(5, L"Length").Get()), VARIANT_FALSE);  // the class id is saved
  VARIANT_BOOL equal = VARIANT_TRUE;
  // A null partner is a valid question with the answer false, whereas IsIdentical treats it as an
  // error.
  EXPECT_EQ(a->IsEqual(nullptr, &equal), S_OK);
  EXPECT_EQ(equal, VARIANT_FALSE);
}

TEST_F(KbCloneTest, AssignCopiesFromTheSameClassOnly) {
  ComPtr<IClone> target = Make(1, L"old");
  ASSERT_EQ(target->Assign(Make(23, L"new").Get()), S_OK);
  EXPECT_EQ(Face(target)->Value(), 23);
  EXPECT_EQ(Equal(target.Get(), Make(23, L"new").Get()), VARIANT_TRUE);

  // The class ids differ, so the assignment is refused although the layouts match, and the target
  // keeps its 23.
  EXPECT_EQ(target->Assign(Make<OtherClass>(42, L"other").Get()), E_FAIL);
  EXPECT_EQ(Face(target)->Value(), 23);
  EXPECT_EQ(target->Assign(nullptr), E_INVALIDARG);
}

TEST_F(KbCloneTest, IdentityThroughAnyTwoInterfacesOfOneObject) {
  ComPtr<IClone> a = Make(1, L"x");
  ComPtr<IClone> again = a;
  VARIANT_BOOL identical = VARIANT_FALSE;
  EXPECT_EQ(a->IsIdentical(again.Get(), &identical), S_OK);
  EXPECT_EQ(identical, VARIANT_TRUE);
  EXPECT_EQ(a->IsIdentical(nullptr, &identical), E_POINTER);
}

// Out values must be null after a failed clone, so that a caller who releases them regardless does
// no harm. The orphan can be saved, but reading it back fails.
TEST_F(KbCloneTest, CloneFailuresLeaveTheOutNull) {
  ComPtr<IClone> a = Make(1, L"x");
  EXPECT_EQ(a->Clone(nullptr), E_INVALIDARG);
  // A class that the class map cannot create cannot be read back.
  ComPtr<IClone> orphan = Make<Unregistered>(1, L"x");
  IClone* out = reinterpret_cast<IClone*>(1);
  EXPECT_TRUE(FAILED(orphan->Clone(&out)));
  EXPECT_EQ(out, nullptr);
}

// IPersist and IPersistStream have to come from one base of the object, hence the comparison of
// their addresses. The object starts dirty through Set, and a save with TRUE must make it clean.
TEST_F(KbCloneTest, AnswersPersistInterfacesThroughOneFace) {
  ComPtr<IClone> a = Make(1, L"x");
  auto persist = QueryAs<IPersistStream>(a.Get());
  auto plain = QueryAs<IPersist>(a.Get());
  ASSERT_TRUE(persist);
  EXPECT_EQ(static_cast<IUnknown*>(plain.Get()), static_cast<IUnknown*>(persist.Get()));
  CLSID clsid = GUID_NULL;
  EXPECT_EQ(plain->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, kParameterClsid);
  ComPtr<IStream> stream;
  ASSERT_EQ(CreateMemoryStream(nullptr, &stream, 1), S_OK);
  ASSERT_EQ(persist->Save(stream.Get(), TRUE), S_OK);
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
}

}  // namespace
}  // namespace kalvex
