// The definition's validation as one table of cases: the kinds of source and attribute that fit
// a buildable or a plain definition, the findings of the parts, repeated attribute names,
// assignments on unknown sources, the rules of a Kalvex kept in a workspace and the entry table;
// and the agreement of validation with the stored forms: what validates saves and copies, and an
// assignment whose source has gone is a finding.
#include <gtest/gtest.h>

#include <functional>

#include "definition/de_kalvex.h"
#include "tests/definition/de_kalvex_test_support.h"
#include "tests/definition/definition_test_doubles.h"

namespace kalvex {
namespace {

using namespace testing;

// A source whose kind, class id and own verdict are chosen.
class CheckedSource final : public ComObject<INetworkSource, INetworkSourceEdit, ISchemaItemValidation> {
 public:
  // The verdict and its text are handed out unchanged by Validate, with 0 standing for no finding;
  // a case can thus provoke any source problem without real data behind it.
  CheckedSource(IUnknown* outer, std::wstring name, LONG sourceType, LONG classId, LONG verdict, std::wstring text)
      : ComObject(outer),
        name_(std::move(name)),
        sourceType_(sourceType),
        classId_(classId),
        verdict_(verdict),
        text_(std::move(text)) {}

  // All instances answer the same id, so the cases tell their sources apart by name, kind and
  // class id.
  HRESULT get_ID(LONG* id) override {
    *id = 1;
    return S_OK;
  }
  HRESULT get_ElementType(LONG* type) override {
    *type = ulvoNETEdge;
    return S_OK;
  }
  HRESULT put_ElementType(LONG) override { return S_OK; }
  HRESULT get_Name(BSTR* name) override {
    *name = NewText(name_);
    return S_OK;
  }
  HRESULT put_Name(BSTR) override { return S_OK; }
  // Properties and directions are answered as S_OK with a null object, meaning the source has
  // none.
  HRESULT get_Properties(IPropertySet** properties) override {
    *properties = nullptr;
    return S_OK;
  }
  HRESULT putref_Properties(IPropertySet*) override { return S_OK; }
  HRESULT get_IsConnectivitySource(VARIANT_BOOL* is) override {
    *is = VARIANT_TRUE;
    return S_OK;
  }
  HRESULT get_SourceType(LONG* type) override {
    *type = sourceType_;
    return S_OK;
  }
  HRESULT get_NetworkSourceDirections(INetworkSourceDirections** d) override {
    *d = nullptr;
    return S_OK;
  }
  HRESULT putref_NetworkSourceDirections(INetworkSourceDirections*) override { return S_OK; }

  HRESULT put_ID(LONG) override { return S_OK; }
  HRESULT get_ClassID(LONG* classId) override {
    *classId = classId_;
    return S_OK;
  }
  // The one setter that keeps its value; the other setters accept the call and drop the argument.
  HRESULT put_ClassID(LONG classId) override {
    classId_ = classId;
    return S_OK;
  }
  HRESULT Refresh() override { return S_OK; }
  // With no policies and no groups there is no valid index, which is why the three Query methods
  // below can answer E_NOTIMPL.
  HRESULT get_SubtypePolicyCount(LONG* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT get_SubtypeGroupCount(LONG* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT QueryEdgeSubtypePolicy(LONG, LONG*, LONG*) override { return E_NOTIMPL; }
  HRESULT QueryJunctionSubtypePolicy(LONG, LONG*, LONG*) override { return E_NOTIMPL; }
  HRESULT QuerySubtypeGroup(LONG, LONG*, IIntegerList**) override { return E_NOTIMPL; }

  // A problem is not a failed call: the finding travels in code while the result stays S_OK. The
  // text may be left out by passing null, but code is written unconditionally and must be given.
  HRESULT Validate(IUnknown*, IDEKalvex*, BSTR* text, LONG* code) override {
    *code = verdict_;
    if (text) *text = NewText(text_);
    return S_OK;
  }
  HRESULT GetErrorDescription(LONG, BSTR*) override { return E_NOTIMPL; }

 private:
  std::wstring name_;
  LONG sourceType_;
  LONG classId_;
  LONG verdict_;
  std::wstring text_;
};

// The defaults describe a source of class 1 that reports no problem, so a case spells out only
// what it is about. A verdict given without a text stands for a source that reports a bare code.
ComPtr<INetworkSource> Checked(const wchar_t* name, LONG sourceType, LONG classId = 1, LONG verdict = 0,
                               const wchar_t* text = L"") {
  ComPtr<INetworkSource> source;
  CreateObject<CheckedSource>(&source, name, sourceType, classId, verdict, text);
  return source;
}

// An evaluated attribute that validates: constants for every element type.
ComPtr<IEvaluatedNetworkAttribute> Valid(const wchar_t* name) {
  // The turn default is set here, apart from the two constants passed to the helper. Cases that
  // need a difference between sources add their own evaluator on top of these defaults.
  ComPtr<IEvaluatedNetworkAttribute> attribute = NewEvaluatedAttribute(name, 1, 2);
  attribute->put_DefaultEvaluator(ulvoNETTurn, ConstantEvaluator(3).Get());
  return attribute;
}

// Has a name and no evaluators, which is enough in a plain definition and a wrong kind in a
// buildable one.
ComPtr<INetworkAttribute> Plain(const wchar_t* name) {
  ComPtr<INetworkAttribute> attribute = Make<INetworkAttribute>(CLSID_NetworkAttribute);
  attribute->put_Name(BString(name));
  return attribute;
}

// Any part as an item of a list (null included).
struct Part {
  // Held as IUnknown so that one list can mix kinds, which the cases use to put an attribute among
  // sources and a source among attributes.
  ComPtr<IUnknown> object;
  // Both constructors are implicit on purpose: they let a case write a list such as {Plain(L"x"),
  // nullptr} directly.
  template <class T>
  Part(const ComPtr<T>& part) : object(part.template As<IUnknown>()) {}
  Part(std::nullptr_t) {}
};

// The raw material of one case. The build function fills the lists and may set flags and entries
// directly on the definition; Apply then hands over the lists. A container left null means
// validation without one.
struct Parts {
  ComPtr<IDEKalvex> definition = Make<IDEKalvex>(CLSID_DEKalvex);
  std::vector<Part> sources;
  std::vector<Part> attributes;
  ComPtr<IUnknown> container;
  std::vector<Part> keep;  // parts an assignment names without holding them
  // Call it once the lists are filled, since later changes to the vectors do not reach the
  // definition. Both arrays are set even when empty, and a null part is added as a null item, so
  // validation meets it as such. Flags and entries already set on the definition are not touched
  // here.
  void Apply() {
    ComPtr<IArray> s = Make<IArray>(CLSID_Array), a = Make<IArray>(CLSID_Array);
    for (auto& item : sources) s->Add(item.object.Get());
    for (auto& item : attributes) a->Add(item.object.Get());
    definition->putref_Sources(s.Get());
    definition->putref_Attributes(a.Get());
  }
};

// The true flag asks for the container that the workspace rules apply to; the feature dataset case
// passes false instead.
ComPtr<IUnknown> Workspace() { return MakeContainer(true); }

TEST(DEKalvexValidation, CasesTable) {
  // Each row pairs a build function with what Validate must answer. The result tells whether
  // validation could run at all, and the code what it found, with 0 for nothing. Code and text are
  // compared only for rows whose result succeeds. A text of "*" accepts any wording that is not
  // empty, for messages composed by the part itself.
  const struct {
    const char* what;
    std::function<void(Parts&)> build;
    HRESULT result;
    LONG code;
    std::wstring text;
  } cases[] = {
      {"empty definition", [](Parts&) {}, S_OK, 0, L""},
      {"buildable with feature sources and evaluated attributes",
       [](Parts& s) {
         s.sources = {Checked(L"Streets", ulvoNSTEdgeFeature), Checked(L"J", ulvoNSTSystemJunction)};
         s.attributes = {Valid(L"Minutes")};
       },
       S_OK, 0, L""},
      {"attributes but no sources",
       [](Parts& s) {
         // The missing sources are reported before the attributes are looked at: the plain
         // attribute alone would otherwise give KX_E_ATTRIBUTE_KIND in this buildable definition,
         // and the null item is never reached as a finding.
         s.attributes = {Plain(L"x"), nullptr};
       },
       S_OK, KX_E_ATTRIBUTES_WITHOUT_SOURCES, L""},
      {"buildable with a plain source", [](Parts& s) { s.sources = {Checked(L"Plain", ulvoNSTNetworkSource)}; }, S_OK,
       KX_E_SOURCE_KIND_NOT_BUILDABLE, L" [Plain]"},
      {"plain definition with a feature source",
       [](Parts& s) {
         // A new definition is buildable, so each plain case has to switch that off first. The
         // same kind of source that passes in the buildable case above is the finding here.
         s.definition->put_Buildable(VARIANT_FALSE);
         s.sources = {Checked(L"Streets", ulvoNSTEdgeFeature)};
       },
       S_OK, KX_E_SOURCE_KIND_NOT_BUILDABLE, L" [Streets]"},
      {"plain definition with plain parts",
       [](Parts& s) {
         // The counterpart of the buildable case: a plain source with a plain attribute passes as
         // soon as the definition is not buildable.
         s.definition->put_Buildable(VARIANT_FALSE);
         s.sources = {Checked(L"Plain", ulvoNSTNetworkSource)};
         s.attributes = {Plain(L"Length")};
       },
       S_OK, 0, L""},
      {"source reports a problem with a text",
       [](Parts& s) { s.sources = {Checked(L"Streets", ulvoNSTEdgeFeature, 1, KX_E_SOURCE_GEOMETRY_TYPE, L"bad")}; },
       S_OK, KX_E_SOURCE_GEOMETRY_TYPE, L"bad [Streets]"},
      {"source reports a problem without a text",
       [](Parts& s) { s.sources = {Checked(L"Streets", ulvoNSTEdgeFeature, 1, KX_E_SOURCE_GEOMETRY_TYPE)}; }, S_OK,
       KX_E_SOURCE_GEOMETRY_TYPE, L""},
      {"item of the source list is no source", [](Parts& s) { s.sources = {Plain(L"x")}; }, E_FAIL, 0, L""},
      {"item of the attribute list is no attribute",
       [](Parts& s) {
         // A valid source is needed first, or the missing sources would be the finding. A foreign
         // object among the attributes is a finding with S_OK, whereas one among the sources makes
         // the whole call fail.
         s.sources = {Checked(L"Streets", ulvoNSTEdgeFeature)};
         s.attributes = {Checked(L"Streets", ulvoNSTEdgeFeature)};
       },
       S_OK, KX_E_ATTRIBUTE_KIND, L""},
      {"plain attribute in a buildable definition",
       [](Parts& s) {
         s.sources = {Checked(L"Streets", ulvoNSTEdgeFeature)};
         s.attributes = {Plain(L"Length")};
       },
       S_OK, KX_E_ATTRIBUTE_KIND, L""},
      {"attribute names repeated in another letter case",
       [](Parts& s) {
         s.sources = {Checked(L"Streets", ulvoNSTEdgeFeature)};
         // Names are compared without regard to letter case, and the text quotes the later of the
         // two: Minutes is accepted, MINUTES is reported.
         s.attributes = {Valid(L"Minutes"), Valid(L"MINUTES")};
       },
       S_OK, KX_E_ATTRIBUTE_NAME_REPEATED, L"attribute: MINUTES"},
      {"attribute reports a problem",
       [](Parts& s) {
         s.sources = {Checked(L"Streets", ulvoNSTEdgeFeature)};
         ComPtr<IEvaluatedNetworkAttribute> noDefaults =
             Make<IEvaluatedNetworkAttribute>(CLSID_EvaluatedNetworkAttribute);
         // Named but without any default evaluator. Of the defaults it lacks, the one for
         // junctions is the one reported.
         noDefaults->put_Name(BString(L"Bare"));
         s.attributes = {noDefaults};
       },
       S_OK, KX_E_NO_DEFAULT_JUNCTION_ASSIGNMENT, L"*"},
      {"assignment on a source the definition does not hold",
       [](Parts& s) {
         // Differs from the member Streets in both name and class id, so it cannot be taken for an
         // equal member. The entry in keep holds it alive until validation has run; otherwise the
         // case would test a freed source instead of a foreign one.
         ComPtr<INetworkSource> elsewhere = Checked(L"Elsewhere", ulvoNSTEdgeFeature, 9);
         s.keep = {elsewhere};
         s.sources = {Checked(L"Streets", ulvoNSTEdgeFeature, 1)};
         ComPtr<IEvaluatedNetworkAttribute> minutes = Valid(L"Minutes");
         minutes->put_Evaluator(elsewhere.Get(), ulvoNEDAlongDigitized, ConstantEvaluator(5).Get());
         s.attributes = {minutes};
       },
       S_OK, KX_E_ASSIGNMENT_SOURCE_UNKNOWN, L"attribute: Minutes"},
      {"workspace: one edge, one system junction and turns pass",
       [](Parts& s) {
         s.container = Workspace();
         // Turn sources are not limited in number, unlike edge sources: two of them pass here,
         // while two edge sources are refused in the next case.
         s.sources = {Checked(L"Streets", ulvoNSTEdgeFeature), Checked(L"J", ulvoNSTSystemJunction),
                      Checked(L"T1", ulvoNSTTurnFeature), Checked(L"T2", ulvoNSTTurnFeature)};
       },
       S_OK, 0, L""},
      {"workspace: a second edge source",
       [](Parts& s) {
         s.container = Workspace();
         // The first edge source is allowed, so the text names the second one, Roads.
         s.sources = {Checked(L"Streets", ulvoNSTEdgeFeature), Checked(L"Roads", ulvoNSTEdgeFeature)};
       },
       S_OK, KX_E_WORKSPACE_KALVEX_SOURCES, L"Roads"},
      {"workspace: a junction feature source",
       [](Parts& s) {
         s.container = Workspace();
         // Refused although it is the only source: in a workspace this is a matter of kind, not of
         // count.
         s.sources = {Checked(L"Stops", ulvoNSTJunctionFeature)};
       },
       S_OK, KX_E_WORKSPACE_KALVEX_SOURCES, L"Stops"},
      {"feature dataset: two edge sources pass",
       [](Parts& s) {
         // The same two edge sources as in the workspace case, which shows that the limit comes
         // from the container and not from the definition.
         s.container = MakeContainer(false);
         s.sources = {Checked(L"Streets", ulvoNSTEdgeFeature), Checked(L"Roads", ulvoNSTEdgeFeature)};
       },
       S_OK, 0, L""},
      {"entry 1 above a later entry",
       [](Parts& s) {
         // The count comes first to make room for the entries. Entry 1 is 5 and entry 2 is 3;
         // since 5 is greater than 3, the order is a finding.
         s.definition->put_EntryCount(2);
         s.definition->put_Entry(1, 5);
         s.definition->put_Entry(2, 3);
       },
       S_OK, KX_E_ENTRY_TABLE_ORDER, L""},
      {"only entry 1 is compared with the others",
       [](Parts& s) {
         s.definition->put_EntryCount(3);
         s.definition->put_Entry(1, 3);
         s.definition->put_Entry(2, 5);
         s.definition->put_Entry(3, 4);
         s.definition->put_EntryCount(2);
       },
       S_OK, 0, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // New parts for each row, so no flag, entry or source carries over. They live to the end of
    // the iteration, which also keeps alive the parts that assignments only name.
    Parts setup;
    c.build(setup);
    setup.Apply();
    const ComPtr<ISchemaItemValidation> validation = setup.definition.As<ISchemaItemValidation>();
    // The text is optional: each row runs with and without a place for it, and result and code
    // must be the same both times.
    for (bool withText : {true, false}) {
      BString text;
      // Starts at a value other than 0, so a validation that finds nothing has to write its 0 and
      // cannot pass by leaving the variable alone.
      LONG code = 7;
      EXPECT_EQ(c.result,
                validation->Validate(setup.container.Get(), setup.definition.Get(), withText ? &text : nullptr, &code));
      // After a failed call the code and the text carry no promise, so neither is compared.
      if (FAILED(c.result)) continue;
      EXPECT_EQ(c.code, code);
      if (!withText) continue;
      if (c.text == L"*")
        EXPECT_FALSE(text.IsEmpty());
      else
        EXPECT_EQ(c.text, std::wstring(text.View()));
    }
  }
}

// A definition that validates without a container: two system junction sources (their check needs
// no feature class) and "Minutes" with constants everywhere, 5 on the second source.
struct JunctionDefinition {
  // The fixture holds its own references to the parts beside those of the definition. A test can
  // therefore take a source out of the list and still decide when it is freed.
  ComPtr<IDEKalvex> definition = Make<IDEKalvex>(CLSID_DEKalvex);
  ComPtr<INetworkSource> first = NewSource(CLSID_SystemJunctionSource, L"J1");
  ComPtr<INetworkSource> second = NewSource(CLSID_SystemJunctionSource, L"J2");
  ComPtr<IEvaluatedNetworkAttribute> minutes = Valid(L"Minutes");

  JunctionDefinition() {
    // Junctions have no direction along a line, hence ulvoNEDNone; reading the evaluator back has
    // to use the same value.
    EXPECT_EQ(S_OK, minutes->put_Evaluator(second.Get(), ulvoNEDNone, ConstantEvaluator(5).Get()));
    definition->putref_Sources(ArrayOf({first.Get(), second.Get()}).Get());
    definition->putref_Attributes(ArrayOf({minutes.Get()}).Get());
  }
  // Runs without a container and returns the finding, 0 for none. The result itself is expected to
  // be S_OK even when there is a finding.
  LONG Validate(std::wstring* text = nullptr) const {
    BString found;
    LONG code = 7;
    const ComPtr<ISchemaItemValidation> validation = QueryAs<ISchemaItemValidation>(definition.Get());
    EXPECT_EQ(S_OK, validation->Validate(nullptr, definition.Get(), &found, &code));
    if (text) *text = std::wstring(found.View());
    return code;
  }
  // Save into a fresh stream: the result and the bytes written.
  HRESULT Save(std::string* bytes) const {
    ComPtr<IStream> stream;
    EXPECT_EQ(S_OK, CreateMemoryStream(nullptr, &stream, 1));
    // The result is kept while the bytes are fetched, because the bytes matter after a failed save
    // too: the caller checks that nothing was written.
    const HRESULT hr = QueryAs<IPersistStream>(definition.Get())->Save(stream.Get(), TRUE);
    EXPECT_EQ(S_OK, MemoryStreamBytes(stream.Get(), bytes));
    return hr;
  }
  // Only the result is of interest; the copy is released on return.
  HRESULT Clone() const {
    ComPtr<IClone> copy;
    return QueryAs<IClone>(definition.Get())->Clone(&copy);
  }
};

// Save and Clone refuse only what the stored form cannot name; parts equal to members are named
// by the first equal member.
TEST(DEKalvexValidation, DefinitionThatValidatesAlsoSavesAndClones) {
  const struct {
    const char* what;
    // Returns what the assignment names without holding it.
    std::function<ComPtr<IUnknown>(JunctionDefinition&)> build;
    LONG onFirst;  // the constant read back on the first source, -1 for none
  } cases[] = {
      {"as built", [](JunctionDefinition&) { return ComPtr<IUnknown>(); }, -1},
      {"per-source assignment on a source equal to a member",
       [](JunctionDefinition& d) {
         // Not in the source list, but equal to J1, which is. Storing must name J1 in its place,
         // so the 7 put on the twin is read back from the first source after loading.
         ComPtr<INetworkSource> twin = NewSource(CLSID_SystemJunctionSource, L"J1");
         EXPECT_EQ(VARIANT_TRUE, EqualAnswer(twin.Get(), d.first.Get()));
         EXPECT_EQ(S_OK, d.minutes->put_Evaluator(twin.Get(), ulvoNEDNone, ConstantEvaluator(7).Get()));
         return twin.As<IUnknown>();
       },
       7},
      {"assignment of an attribute equal to a member",
       [](JunctionDefinition& d) {
         ComPtr<IEvaluatedNetworkAttribute> twin = Valid(L"Minutes");
         // The twin needs the same 5 on the second source as the member has; without it the two
         // would not be equal and the assignment would name an unknown attribute.
         twin->put_Evaluator(d.second.Get(), ulvoNEDNone, ConstantEvaluator(5).Get());
         EXPECT_EQ(VARIANT_TRUE, EqualAnswer(twin.Get(), d.minutes.Get()));
         ComPtr<INetworkAssignment> edge;
         d.minutes->get_DefaultEdgeAssignment(&edge);
         // Only the default edge assignment is pointed at the twin; the attribute in the
         // definition's list stays the original one. No evaluator is added on the first source, so
         // the row expects -1.
         EXPECT_EQ(S_OK, edge->putref_NetworkAttribute(QueryAs<INetworkAttribute>(twin.Get()).Get()));
         return twin.As<IUnknown>();
       },
       -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JunctionDefinition setup;
    // Must live until the end of the iteration: validating, saving and cloning all follow the
    // assignment to this object, which the assignment does not keep alive.
    const ComPtr<IUnknown> named = c.build(setup);
    ASSERT_EQ(0, setup.Validate());
    std::string image;
    EXPECT_EQ(S_OK, setup.Save(&image));
    // Loading into a new definition shows what the bytes hold, independent of the objects they
    // were saved from.
    ComPtr<IDEKalvex> loaded = Make<IDEKalvex>(CLSID_DEKalvex);
    EXPECT_EQ(S_OK, LoadImage(loaded.Get(), image));
    const auto sources = ItemsOf(SmallDefinition{loaded}.Sources().Get());
    const auto attributes = ItemsOf(SmallDefinition{loaded}.Attributes().Get());
    // Still two sources and one attribute: the twin was stored as the member it equals, not as an
    // additional part. The checks also guard the indexing below.
    ASSERT_EQ(sources.size(), 2u);
    ASSERT_EQ(attributes.size(), 1u);
    ComPtr<INetworkEvaluatorInfo> onFirst;
    QueryAs<IEvaluatedNetworkAttribute>(attributes[0].Get())
        ->get_Evaluator(QueryAs<INetworkSource>(sources[0].Get()).Get(), ulvoNEDNone, &onFirst);
    // The constant on the first source tells the rows apart: 7 when the twin stood for J1, and -1
    // when no evaluator was set there.
    EXPECT_EQ(c.onFirst, ConstantOf(onFirst.Get()));
    EXPECT_EQ(S_OK, setup.Clone());
  }
}

// The source left the definition and was freed while a per-source evaluator still named it.
TEST(DEKalvexValidation, AssignmentWhoseSourceHasGoneIsAFindingAndIsNotStored) {
  JunctionDefinition setup;
  ASSERT_EQ(0, setup.Validate());
  // Two steps free J2: the new list drops the definition's reference, then clearing the member
  // drops the fixture's. Minutes still has its evaluator with the constant 5 recorded for that
  // source.
  setup.definition->putref_Sources(ArrayOf({setup.first.Get()}).Get());
  setup.second = nullptr;

  std::wstring text;
  EXPECT_EQ(KX_E_ASSIGNMENT_SOURCE_UNKNOWN, setup.Validate(&text));
  EXPECT_EQ(text, L"attribute: Minutes");
  std::string image;
  // Save and Clone refuse the same state that validation reports. The empty image shows that the
  // refusal comes before the first byte, so no half-written definition is left in the stream.
  EXPECT_EQ(E_FAIL, setup.Save(&image));
  EXPECT_TRUE(image.empty());
  EXPECT_EQ(E_FAIL, setup.Clone());
}

TEST(DEKalvexValidation, AFindingIsDescribedInWords) {
  Parts setup;
  // The same table as in the cases above, entry 1 with 5 over entry 2 with 3, is the shortest way
  // to a finding that needs neither sources nor a container.
  setup.definition->put_EntryCount(2);
  setup.definition->put_Entry(1, 5);
  setup.definition->put_Entry(2, 3);
  setup.Apply();
  const ComPtr<ISchemaItemValidation> validation = setup.definition.As<ISchemaItemValidation>();
  LONG code = 0;
  ASSERT_EQ(S_OK, validation->Validate(nullptr, setup.definition.Get(), nullptr, &code));
  ASSERT_EQ(KX_E_ENTRY_TABLE_ORDER, code);
  BString text;
  // The description depends on the code alone, so a caller that passed no text to Validate can
  // still get the words afterwards.
  EXPECT_EQ(S_OK, validation->GetErrorDescription(code, &text));
  EXPECT_EQ(L"The first entry of the entry table is greater than a later entry.", std::wstring(text.View()));
  EXPECT_EQ(E_POINTER, validation->GetErrorDescription(code, nullptr));
  // Missing pointers are answered with E_POINTER, which keeps a caller's mistake apart from a
  // finding about the definition.
  EXPECT_EQ(E_POINTER, validation->Validate(nullptr, nullptr, nullptr, nullptr));
}

}  // namespace
}  // namespace kalvex
