/*
 * Exercises the ComObject base through small classes built on it: reference counting, interface
 * lookup, aliased interface ids, aggregation under an outer object, error-info support and the
 * tear-offs that report class identity. Most tests take their object from CreateObject, which
 * fills a ComPtr; the counting test uses new directly because it checks the raw count. Two
 * process-wide counters record final releases and destructions, so a test that compares one sets
 * it to zero first. In the aggregation test, Outer plays the controlling object and records the
 * calls that come back to it.
 */
#include <gtest/gtest.h>

#include "framework/instance_creation.h"
#include "framework/object_base.h"

namespace kalvex {
namespace {

KX_INTERFACE(ITestFirst, "A1A1A1A1-0000-4000-8000-000000000001") : IUnknown {
  virtual int First() = 0;
};
KX_INTERFACE(ITestSecond, "A1A1A1A1-0000-4000-8000-000000000002") : IUnknown {
  virtual int Second() = 0;
};

constexpr CLSID kTestClsid = MakeGuid("A1A1A1A1-0000-4000-8000-0000000000FF");

int g_destroyed = 0;
int g_finalReleased = 0;

class TestObject final : public ComObject<ITestFirst, ITestSecond> {
 public:
  explicit TestObject(IUnknown* outer) : ComObject(outer) {}
  ~TestObject() override { ++g_destroyed; }
  int First() override { return 1; }
  int Second() override { return 2; }
  void FinalRelease() override { ++g_finalReleased; }
};

// No interface is declared with this id. WithAliases lists it as a second name for ITestSecond, so
// a query for it must return the ITestSecond pointer.
constexpr IID kOlderFirst = MakeGuid("A1A1A1A1-0000-4000-8000-000000000011");

// The second face answers an older IID of its own, and the object's identity is the first face.
class WithAliases final : public ComObject<Aliased<ITestFirst, IID_IUnknown>, Aliased<ITestSecond, kOlderFirst>> {
 public:
  explicit WithAliases(IUnknown* outer) : ComObject(outer) {}
  int First() override { return 1; }
  int Second() override { return 2; }
};

class WithErrorSource final : public ComObject<ITestFirst> {
 public:
  explicit WithErrorSource(IUnknown* outer) : ComObject(outer) {}
  int First() override { return 1; }
  const wchar_t* ErrorSource() const override { return L"ulvo.Kalvex"; }
  HRESULT GetClassID(CLSID* out) override {
    *out = kTestClsid;
    return S_OK;
  }
};

// An outer object that counts what reaches it.
class Outer final : public IUnknown {
 public:
  // Answers IUnknown with the outer itself and hands every other id to the inner object's own
  // unknown. That unknown must not delegate back here, or an id neither side knows would bounce
  // between the two without end.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    ++queries;
    if (riid == IID_IUnknown) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  // Reaching zero deletes nothing, because the test keeps the outer on its stack.
  ULONG Release() override { return --refs; }
  IUnknown* inner = nullptr;
  ULONG refs = 1;
  int queries = 0;
};

TEST(ObjectBase, CountsFromOneAndDestroysAtZeroAfterFinalRelease) {
  g_destroyed = g_finalReleased = 0;
  auto* object = new TestObject(nullptr);
  // The object starts at one, so the count goes 1, 2, 1, 0, and the pointer must not be used after
  // the last release.
  EXPECT_EQ(object->NonDelegatingAddRef(), 2u);
  EXPECT_EQ(object->NonDelegatingRelease(), 1u);
  EXPECT_EQ(g_destroyed, 0);
  EXPECT_EQ(object->NonDelegatingRelease(), 0u);
  EXPECT_EQ(g_finalReleased, 1);
  EXPECT_EQ(g_destroyed, 1);
}

TEST(ObjectBase, AnswersItsInterfacesInOrderAndRefusesOthers) {
  ComPtr<ITestFirst> first;
  ASSERT_EQ(CreateObject<TestObject>(&first), S_OK);
  ComPtr<ITestSecond> second;
  ASSERT_EQ(first->QueryInterface(iid_of<ITestSecond>(), second.VoidAddress()), S_OK);
  EXPECT_EQ(second->Second(), 2);
  EXPECT_TRUE(SameObject(first.Get(), second.Get()));
  // The non-null start value shows that a refused query writes null instead of leaving the pointer
  // as it was.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(first->QueryInterface(MakeGuid("00000000-0000-0000-0000-000000000001"), &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(first->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

TEST(ObjectBase, AnAliasedFaceAnswersItsAliasesAsItself) {
  ComPtr<ITestFirst> first;
  ASSERT_EQ(CreateObject<WithAliases>(&first), S_OK);
  struct Case {
    IID asked;
    void* expected;
  };
  ComPtr<ITestSecond> second;
  ASSERT_EQ(first->QueryInterface(iid_of<ITestSecond>(), second.VoidAddress()), S_OK);
  for (const Case& c : {Case{IID_IUnknown, first.Get()}, Case{iid_of<ITestFirst>(), first.Get()},
                        Case{kOlderFirst, second.Get()}, Case{iid_of<ITestSecond>(), second.Get()}}) {
    void* answer = nullptr;
    ASSERT_EQ(first->QueryInterface(c.asked, &answer), S_OK) << FormatGuidNarrow(c.asked);
    EXPECT_EQ(answer, c.expected) << FormatGuidNarrow(c.asked);
    static_cast<IUnknown*>(answer)->Release();
  }
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(first->QueryInterface(MakeGuid("A1A1A1A1-0000-4000-8000-000000000012"), &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
}

TEST(ObjectBase, AggregatedObjectForwardsToItsOuterButItsOwnUnknownStaysInner) {
  Outer outer;
  IUnknown* inner = nullptr;
  ASSERT_EQ(CreateClassInstance<TestObject>(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  outer.inner = inner;

  // The non-delegating unknown answers IUnknown with itself, not with the outer.
  IUnknown* self = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&self)), S_OK);
  EXPECT_EQ(self, inner);
  self->Release();

  // Interface pointers reach the outer for every IUnknown call.
  ITestFirst* first = nullptr;
  ASSERT_EQ(inner->QueryInterface(iid_of<ITestFirst>(), reinterpret_cast<void**>(&first)), S_OK);
  EXPECT_EQ(outer.refs, 2u);  // counted on the outer
  const int before = outer.queries;
  ITestSecond* second = nullptr;
  // The call goes from the inner's face to the outer, which counts it and then asks the inner. The
  // pointer handed back adds a reference on the outer, so its count runs 1, 2, 3 and is back at 1
  // after the two releases.
  first->QueryInterface(iid_of<ITestSecond>(), reinterpret_cast<void**>(&second));
  EXPECT_EQ(outer.queries, before + 1);
  second->Release();
  first->Release();
  EXPECT_EQ(outer.refs, 1u);
  inner->Release();  // the outer's reference on the inner object
}

TEST(ObjectBase, SupportErrorInfoOnlyForClassesWithAnErrorSource) {
  ComPtr<ITestFirst> plain;
  CreateObject<TestObject>(&plain);
  ComPtr<ISupportErrorInfo> support;
  EXPECT_EQ(plain->QueryInterface(iid_of<ISupportErrorInfo>(), support.VoidAddress()), E_NOINTERFACE);

  ComPtr<ITestFirst> sourced;
  CreateObject<WithErrorSource>(&sourced);
  ASSERT_EQ(sourced->QueryInterface(iid_of<ISupportErrorInfo>(), support.VoidAddress()), S_OK);
  // ITestSecond is not among this class's interfaces, yet the answer is S_OK: it does not depend
  // on the class implementing the id asked about.
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(iid_of<ITestSecond>()), S_OK);
}

TEST(ObjectBase, ClassIdentityTearOffsAreDistinctAndKeepTheOwnerAlive) {
  g_destroyed = 0;
  ComPtr<ITestFirst> first;
  CreateObject<TestObject>(&first);
  ComPtr<IComObjectBase> a, b;
  ASSERT_EQ(first->QueryInterface(iid_of<IComObjectBase>(), a.VoidAddress()), S_OK);
  ASSERT_EQ(first->QueryInterface(iid_of<IComObjectBase>(), b.VoidAddress()), S_OK);
  EXPECT_NE(a.Get(), b.Get());
  // From here the object lives through the two tear-offs alone: it must survive the release of a
  // and be destroyed with the release of b.
  first = nullptr;
  EXPECT_EQ(g_destroyed, 0);
  a = nullptr;
  EXPECT_EQ(g_destroyed, 0);
  // Nothing writes a class id for this class and nothing is registered for GUID_NULL.
  BSTR progId = nullptr;
  EXPECT_EQ(b->GetProgID(&progId), REGDB_E_CLASSNOTREG);
  b = nullptr;
  EXPECT_EQ(g_destroyed, 1);
}

}  // namespace
}  // namespace kalvex
