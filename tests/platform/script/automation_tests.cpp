// Late-bound calls on automation objects: properties with arguments, methods, by-reference out
// arguments, the default member, members as bare names, and failures of the object.
#include "script_test_support.h"

namespace scripttest {
namespace {

// Runs short scripts against one FakeObject and compares the described result, or the error left
// on the control, with what is expected. The fixture gives the object its members as lambdas, and
// Value and Failure each wrap a body in Function T inside a new Control. Script variables
// therefore never carry over between calls, but the object does, so a property changed in one call
// stays changed for the rest of the test. Deref lets a member read an argument passed either
// directly or as a reference to a variant.
const VARIANT* Deref(const VARIANT* v) { return v->vt == (VT_BYREF | VT_VARIANT) ? v->pvarVal : v; }

// An element-like object: Item(i) gives i * 10, Positions(a, b) writes two fractions into its
// by-reference arguments, Touch counts calls, Speed is a read-write property, the default member is 5;
// Lengths and Names answer arrays of numbers (from index 1) and of texts.
class ElementFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    element = new FakeObject();
    element->AddMember(L"Item", 1, [](WORD, std::vector<VARIANT*>& args, VARIANT* result) -> HRESULT {
      if (args.size() != 1) return DISP_E_BADPARAMCOUNT;
      const VARIANT* a = Deref(args[0]);
      // Only Integer and Long are taken; a text argument ends here and reaches the script as error
      // 13.
      if (a->vt != VT_I2 && a->vt != VT_I4) return DISP_E_TYPEMISMATCH;
      result->vt = VT_I4;
      result->lVal = (a->vt == VT_I2 ? a->iVal : a->lVal) * 10;
      return S_OK;
    });
    element->AddMember(L"Positions", 2, [](WORD, std::vector<VARIANT*>& args, VARIANT*) -> HRESULT {
      if (args.size() != 2) return DISP_E_BADPARAMCOUNT;
      // Both arguments are checked before either is written, so a mismatch leaves the caller's
      // variables untouched.
      for (VARIANT* a : args)
        if (a->vt != (VT_BYREF | VT_VARIANT)) return DISP_E_TYPEMISMATCH;
      // Whatever the variable held must be freed first, since the plain assignment below would
      // leak a text or an object. The arguments arrive in script order: args[0] is the first one
      // written in the call.
      VariantClear(args[0]->pvarVal);
      *args[0]->pvarVal = Double(0.25);
      VariantClear(args[1]->pvarVal);
      *args[1]->pvarVal = Double(0.75);
      return S_OK;
    });
    element->AddMember(L"Touch", 3, [this](WORD, std::vector<VARIANT*>&, VARIANT*) -> HRESULT {
      ++touches;
      return S_OK;
    });
    element->AddProperty(L"Speed", 4, Long(50));
    element->AddMember(L"Fails", 5, [](WORD, std::vector<VARIANT*>&, VARIANT*) -> HRESULT { return E_INVALIDARG; });
    element->AddMember(L"Raises", 6, [](WORD, std::vector<VARIANT*>&, VARIANT*) -> HRESULT { return DISP_E_EXCEPTION; });
    // Two different answers show whether the arguments reached the default member: 5 for a plain
    // Edge, 500 for Edge(1).
    element->AddMember(L"Value", DISPID_VALUE, [](WORD, std::vector<VARIANT*>& args, VARIANT* result) -> HRESULT {
      result->vt = VT_I4;
      result->lVal = args.empty() ? 5 : 500;
      return S_OK;
    });
    element->AddProperty(L"Child", 7, Null());
    element->AddMember(L"Lengths", 8, [](WORD, std::vector<VARIANT*>&, VARIANT* result) -> HRESULT {
      result->vt = VT_ARRAY | VT_R8;
      // The lower bound is 1 but pvData counts from 0, so the script's a(1) is slot 0, holding
      // 1.5.
      result->parray = SafeArrayCreateVector(VT_R8, 1, 2);
      static_cast<double*>(result->parray->pvData)[0] = 1.5;
      static_cast<double*>(result->parray->pvData)[1] = 2.5;
      return S_OK;
    });
    element->AddMember(L"Names", 9, [](WORD, std::vector<VARIANT*>&, VARIANT* result) -> HRESULT {
      result->vt = VT_ARRAY | VT_BSTR;
      result->parray = SafeArrayCreateVector(VT_BSTR, 0, 2);
      // The array owns these strings and frees them when it is destroyed, so they are not freed
      // here.
      static_cast<BSTR*>(result->parray->pvData)[0] = SysAllocString(L"a");
      static_cast<BSTR*>(result->parray->pvData)[1] = SysAllocString(L"bc");
      return S_OK;
    });
  }
  // The fixture holds the first reference; a count above 0 means that a control, a script variable
  // or the object itself still holds another.
  void TearDown() override { EXPECT_EQ(element->Release(), 0u); }

  std::wstring Value(const std::wstring& body) {
    Control c;
    EXPECT_EQ(c->AddObject(Bstr(L"Edge"), element, VARIANT_FALSE), S_OK);
    EXPECT_EQ(c.AddCode(L"Function T()\r\n" + body + L"\r\nEnd Function"), S_OK) << WideToUtf8(c.Error().description);
    Var result;
    EXPECT_EQ(c.Run(L"T", nullptr, &result.v), S_OK) << WideToUtf8(c.Error().description);
    return Describe(result.v);
  }

  // The body must compile and fail only when run. The snapshot is taken while the control still
  // exists.
  ErrorSnapshot Failure(const std::wstring& body) {
    Control c;
    EXPECT_EQ(c->AddObject(Bstr(L"Edge"), element, VARIANT_FALSE), S_OK);
    EXPECT_EQ(c.AddCode(L"Function T()\r\n" + body + L"\r\nEnd Function"), S_OK);
    Var result;
    EXPECT_TRUE(FAILED(c.Run(L"T", nullptr, &result.v)));
    return c.Error();
  }

  FakeObject* element = nullptr;
  int touches = 0;
};

TEST_F(ElementFixture, PropertiesMethodsAndDefaultMember) {
  EXPECT_EQ(Value(L"T = Edge.Item(3)"), L"Long 30");
  EXPECT_EQ(Value(L"i = 4\r\nT = Edge.Item(i) + Edge.Item(i + 1)"), L"Long 90");
  EXPECT_EQ(Value(L"T = Edge.Speed / 2"), L"Double 25");
  // Member names ignore case, and the property takes the type assigned: Integer 30 replaces Long
  // 50.
  EXPECT_EQ(Value(L"Edge.Speed = 30\r\nT = Edge.speed"), L"Integer 30");
  EXPECT_EQ(Value(L"T = Edge + 1"), L"Long 6");
  EXPECT_EQ(Value(L"T = Edge(1)"), L"Long 500");
  // Without Set an assignment reads the default member, giving 5; with Set, as in the next check,
  // the variable holds the object.
  EXPECT_EQ(Value(L"x = Edge\r\nT = x"), L"Long 5");
  EXPECT_EQ(Value(L"Set x = Edge\r\nT = x Is Edge"), L"Boolean True");
  EXPECT_EQ(Value(L"Set x = Nothing\r\nT = x Is Nothing"), L"Boolean True");
  EXPECT_EQ(Value(L"T = IsObject(Edge)"), L"Boolean True");
  // Child makes the object refer to itself, so the closing Null is needed for the count in
  // TearDown to reach 0.
  EXPECT_EQ(Value(L"Set Edge.Child = Edge\r\nT = Edge.Child Is Edge\r\nEdge.Child = Null"), L"Boolean True");
  EXPECT_EQ(Value(L"a = Edge.Lengths\r\nT = LBound(a) & \":\" & (a(1) + a(2)) & \":\" & Join(Edge.Names, \"+\")"),
            L"String 1:4:a+bc");
  Value(L"Edge.Touch\r\nCall Edge.Touch()");
  EXPECT_EQ(touches, 2);
}

TEST_F(ElementFixture, OutArgumentsComeBackThroughVariables) {
  // Neither variable is declared or set beforehand, yet each gets its value: 0.75 - 0.25 = 0.5.
  EXPECT_EQ(Value(L"Edge.Positions a, b\r\nT = b - a"), L"Double 0.5");
  EXPECT_EQ(Value(L"Call Edge.Positions(a, b)\r\nT = a"), L"Double 0.25");
}

TEST_F(ElementFixture, ObjectFailuresBecomeRunTimeErrors) {
  ErrorSnapshot e = Failure(L"x = 1\r\nT = Edge.Fails");
  EXPECT_EQ(e.number, 5);
  EXPECT_EQ(e.line, 3);
  e = Failure(L"T = Edge.NoSuchThing");
  EXPECT_EQ(e.number, 438);
  e = Failure(L"T = Edge.Item(\"x\")");
  EXPECT_EQ(e.number, 13);
  e = Failure(L"T = Edge.Raises");
  // The member gives no details with its exception, so the number is the whole E_FAIL code and not
  // a small script number.
  EXPECT_EQ(e.number, static_cast<LONG>(E_FAIL));
  e = Failure(L"Set x = 5");
  EXPECT_EQ(e.number, 424);
  e = Failure(L"x = 5\r\nT = x.Speed");
  EXPECT_EQ(e.number, 424);
  // Nothing counts as an object variable that is not set, hence 91, while a number in the same
  // place gives 424.
  e = Failure(L"Set x = Nothing\r\nT = x.Speed");
  EXPECT_EQ(e.number, 91);
}

TEST_F(ElementFixture, MemberIdsAreLookedUpOncePerCallSite) {
  Control c;
  ASSERT_EQ(c->AddObject(Bstr(L"Edge"), element, VARIANT_FALSE), S_OK);
  ASSERT_EQ(c.AddCode(L"Function T()\r\n T = Edge.Speed + Edge.Item(2)\r\nEnd Function"), S_OK);
  for (int i = 0; i < 50; ++i) {
    Var result;
    ASSERT_EQ(c.Run(L"T", nullptr, &result.v), S_OK);
    ASSERT_EQ(result.v.lVal, 70);
  }
  // 50 runs of two call sites make 100 calls but only two lookups, so the ids must outlast a
  // single Run.
  EXPECT_EQ(element->lookupCount, 2);
}

TEST_F(ElementFixture, MembersAsBareNamesResolveAtRunTime) {
  Control c;
  ASSERT_EQ(c.AddCode(L"Function T()\r\n T = Item(4) + Speed\r\nEnd Function"), S_OK);
  Var before;
  EXPECT_TRUE(FAILED(c.Run(L"T", nullptr, &before.v)));  // nothing supplies Item yet
  // VARIANT_TRUE offers the object's members as bare names. The code is not added again, so the
  // earlier failed lookup must not stick: 40 + 50 = 90.
  ASSERT_EQ(c->AddObject(Bstr(L"Attribute"), element, VARIANT_TRUE), S_OK);
  Var after;
  ASSERT_EQ(c.Run(L"T", nullptr, &after.v), S_OK) << WideToUtf8(c.Error().description);
  EXPECT_EQ(Describe(after.v), L"Long 90");
}

TEST_F(ElementFixture, ObjectsAreReleasedWithTheControl) {
  {
    Control c;
    ASSERT_EQ(c->AddObject(Bstr(L"Edge"), element, VARIANT_TRUE), S_OK);
    // The object is held by a script global and by the returned result; both must let go when this
    // block ends.
    ASSERT_EQ(c.AddCode(L"Dim keep\r\nSet keep = Edge\r\nFunction T()\r\n Set T = Edge\r\nEnd Function"), S_OK);
    Var result;
    ASSERT_EQ(c.Run(L"T", nullptr, &result.v), S_OK);
    ASSERT_EQ(result.v.vt, VT_DISPATCH);
    EXPECT_TRUE(result.v.pdispVal == element);
  }
  // TearDown checks that the last reference is the fixture's own.
}

TEST(NamedObjects, NamesCannotBeAddedTwice) {
  Control c;
  auto* a = new FakeObject();
  EXPECT_EQ(c->AddObject(Bstr(L"Edge"), a, VARIANT_FALSE), S_OK);
  // Names are compared without case. The low word 0x411 is 1041, the number that duplicate
  // declarations give too.
  EXPECT_EQ(c->AddObject(Bstr(L"edge"), a, VARIANT_FALSE), static_cast<HRESULT>(0x800A0411));
  EXPECT_EQ(c->AddObject(Bstr(L""), a, VARIANT_FALSE), E_INVALIDARG);
  EXPECT_EQ(c->AddObject(Bstr(L"Other"), nullptr, VARIANT_FALSE), E_INVALIDARG);
  // A named object cannot be assigned over.
  EXPECT_EQ(c.AddCode(L"Function T()\r\n Edge = 1\r\nEnd Function"), S_OK);
  Var result;
  EXPECT_TRUE(FAILED(c.Run(L"T", nullptr, &result.v)));
  EXPECT_EQ(c.Error().number, 501);
  // The control has to go first, as it still holds a reference to the object.
  c.control = nullptr;
  EXPECT_EQ(a->Release(), 0u);
}

}  // namespace
}  // namespace scripttest
