/*
 * Checks that the module hands out a working factory for each entry of its class table, and how
 * those factories treat aggregation, refused interfaces and shared instances. ClassObject fetches
 * a factory by class identifier through DllGetClassObject, and the tests create objects from what
 * it returns. NewDataTypeFactory builds on it for the singleton test, which keeps its references
 * by hand and uses DllCanUnloadNow as the point where an unused instance is let go.
 */
#include <gtest/gtest.h>

#include <thread>

#include "module/class_objects.h"
#include "module/class_table.h"
#include "framework/guids.h"
#include "platform/com/class_map.h"

namespace kalvex {
namespace {

ComPtr<IClassFactory> ClassObject(const CLSID& clsid) {
  ComPtr<IClassFactory> factory;
  EXPECT_EQ(DllGetClassObject(clsid, IID_IClassFactory, factory.VoidAddress()), S_OK);
  return factory;
}

TEST(ClassTable, ServesAllThirtyFiveClassesInOrderAndRefusesOthers) {
  int count = 0;
  // The table ends at an entry whose clsid is null, so the walk needs no length; count is compared
  // with kClassCount afterwards.
  for (ClassTableEntry* entry = ClassTable(); entry->clsid; ++entry, ++count) {
    ComPtr<IUnknown> object;
    EXPECT_EQ(ClassObject(*entry->clsid)->CreateInstance(nullptr, IID_IUnknown, object.VoidAddress()), S_OK)
        << WideToUtf8(entry->name);
    EXPECT_EQ(entry->threadingModel, kApartment);
    EXPECT_EQ(entry->categoryDefinition, 0);
  }
  EXPECT_EQ(count, kClassCount);
  EXPECT_STREQ(ClassTable()[0].name, L"KalvexFDExtension");
  EXPECT_EQ(*ClassTable()[34].clsid, CLSID_GPKalvexMembership);

  // Starting from a non-null value shows that the refusing call writes null. A null start would
  // pass even if out were left untouched.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(DllGetClassObject(MakeGuid("12345678-1234-1234-1234-123456789ABC"), IID_IClassFactory, &out),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  ComPtr<IUnknown> other;
  EXPECT_EQ(ClassObject(CLSID_DEKalvex)->QueryInterface(iid_of<IThreadInstanceRelease>(), other.VoidAddress()),
            E_NOINTERFACE);
}

TEST(ClassTable, ObjectsOfTheModuleAreCreatedByClassIdentifierThroughTheClassMap) {
  ComPtr<IUnknown> object;
  ASSERT_EQ(CreateByClsid(CLSID_EdgeFeatureSource, &object), S_OK);
  EXPECT_TRUE(object);
}

TEST(ClassFactory, AggregationOnlyForIUnknownAndRefusedByTheDataTypeFactory) {
  struct Outer final : IUnknown {
    // The outer object lives on the stack, so its counts are fixed numbers and no Release deletes
    // it.
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
  } outer;
  void* out = nullptr;
  EXPECT_EQ(ClassObject(CLSID_DEKalvex)->CreateInstance(&outer, iid_of<IComObjectBase>(), &out),
            CLASS_E_NOAGGREGATION);
  // A raw pointer keeps the count in the test's hands: the one reference is dropped explicitly and
  // Release has to report 0.
  IUnknown* inner = nullptr;
  ASSERT_EQ(ClassObject(CLSID_DEKalvex)->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)),
            S_OK);
  EXPECT_EQ(inner->Release(), 0u);  // handed out at its construction count of 1
  EXPECT_EQ(ClassObject(CLSID_DEKalvexDataTypeFactory)->CreateInstance(&outer, IID_IUnknown, &out),
            CLASS_E_NOAGGREGATION);
}

TEST(ClassFactory, ARefusedInterfaceDestroysTheNewObject) {
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(ClassObject(CLSID_NetworkEdge)->CreateInstance(nullptr, IID_IClassFactory, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);  // and the sanitizer sees no leak
}

IUnknown* NewDataTypeFactory() {
  IUnknown* object = nullptr;
  EXPECT_EQ(ClassObject(CLSID_DEKalvexDataTypeFactory)
                ->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)),
            S_OK);
  return object;
}

TEST(SingletonClassFactory, OneInstancePerThreadReleasedOnlyWhenUnused) {
  IUnknown* first = NewDataTypeFactory();
  IUnknown* second = NewDataTypeFactory();
  EXPECT_EQ(first, second);

  IUnknown* onOtherThread = nullptr;
  // Creation, release and the unload query all run on the new thread, because the instance belongs
  // to the thread that made it. The join finishes the write to onOtherThread before it is compared
  // below.
  std::thread([&] {
    onOtherThread = NewDataTypeFactory();
    onOtherThread->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  }).join();
  EXPECT_NE(onOtherThread, first);

  // Still held here: survives.
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  // This call takes a third reference on the same object, after the two at the top, which is why
  // three releases follow.
  EXPECT_EQ(NewDataTypeFactory(), first);
  first->Release();
  first->Release();
  second->Release();

  // Unused: released by DllCanUnloadNow; the next creation makes a new one.
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  IUnknown* fresh = NewDataTypeFactory();
  fresh->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
}

}  // namespace
}  // namespace kalvex
