// A small definition to test the whole definition with: one source of each kind (in the order
// edge, junction, system junction, turn unless asked otherwise) and evaluated attributes whose
// evaluators are constants.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/evaluator_interfaces.h"
#include "framework/source_interfaces.h"
#include "platform/com/class_map.h"
#include "platform/core/host_objects.h"
#include "platform/core/text.h"
#include "platform/core/variant_holder.h"
#include "tests/definition/definition_test_support.h"

namespace kalvex::testing {

// Gives null if the class cannot be created; the name is set only on a source that exists.
inline ComPtr<INetworkSource> NewSource(const CLSID& clsid, const wchar_t* name) {
  ComPtr<INetworkSource> source = Make<INetworkSource>(clsid);
  if (source) source->put_Name(BString(name));
  return source;
}

inline ComPtr<INetworkEvaluatorInfo> ConstantEvaluator(LONG value) {
  ComPtr<INetworkConstantEvaluator> constant = Make<INetworkConstantEvaluator>(CLSID_NetworkConstantEvaluator);
  // The value goes in as a LONG variant, which is the form ConstantOf reads back.
  constant->put_ConstantValue(Variant(value));
  return constant.As<INetworkEvaluatorInfo>();
}

// The constant of an evaluator (-1 when there is none).
inline LONG ConstantOf(IUnknown* evaluator) {
  // An evaluator of another kind also ends up as -1, since it does not offer the constant
  // interface.
  const ComPtr<INetworkConstantEvaluator> constant = QueryAs<INetworkConstantEvaluator>(evaluator);
  if (!constant) return -1;
  Variant value;
  constant->get_ConstantValue(value.Ptr());
  // Reads the LONG member without looking at the variant's type, so it suits just evaluators whose
  // constant was stored as a LONG, as ConstantEvaluator does.
  return value.Get().lVal;
}

// Sets defaults for junctions and edges and nothing more. A default for turns or an evaluator on a
// source is left to the test, and tests that list the assignments count on that.
inline ComPtr<IEvaluatedNetworkAttribute> NewEvaluatedAttribute(const wchar_t* name, LONG junction, LONG edge) {
  ComPtr<IEvaluatedNetworkAttribute> attribute = Make<IEvaluatedNetworkAttribute>(CLSID_EvaluatedNetworkAttribute);
  attribute->put_Name(BString(name));
  EXPECT_EQ(S_OK, attribute->put_DefaultEvaluator(ulvoNETJunction, ConstantEvaluator(junction).Get()));
  EXPECT_EQ(S_OK, attribute->put_DefaultEvaluator(ulvoNETEdge, ConstantEvaluator(edge).Get()));
  return attribute;
}

// Takes plain pointers, so the callers' objects must live until the call returns. A temporary
// created inside the same expression does.
inline ComPtr<IArray> ArrayOf(std::initializer_list<IUnknown*> items) {
  ComPtr<IArray> list = Make<IArray>(CLSID_Array);
  for (IUnknown* item : items) list->Add(item);
  return list;
}

// A null list gives an empty vector, so callers need not check first. The vector holds references
// of its own and stays valid after the array is released.
inline std::vector<ComPtr<IUnknown>> ItemsOf(IArray* list) {
  std::vector<ComPtr<IUnknown>> items;
  LONG count = 0;
  if (list) list->get_Count(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IUnknown> item;
    list->get_Element(i, &item);
    items.push_back(item);
  }
  return items;
}

inline std::wstring NameOf(IUnknown* part) {
  BString name;
  // Sources are tried before attributes; a part that is neither gets an empty name.
  if (auto source = QueryAs<INetworkSource>(part))
    source->get_Name(&name);
  else if (auto attribute = QueryAs<INetworkAttribute>(part))
    attribute->get_Name(&name);
  return std::wstring(name.View());
}

// Keeps the list's order, so comparing two results checks the order of the parts as well as their
// names.
inline std::vector<std::wstring> NamesOf(IArray* list) {
  std::vector<std::wstring> names;
  for (const auto& item : ItemsOf(list)) names.push_back(NameOf(item.Get()));
  return names;
}

// The definition comes first and the rest default to null, so SmallDefinition{definition} can wrap
// any definition just to use the two list methods. The other members are the objects first put in;
// a load replaces the parts inside the definition but not these pointers.
struct SmallDefinition {
  ComPtr<IDEKalvex> definition;
  ComPtr<INetworkSource> streets{};
  ComPtr<INetworkSource> stops{};
  ComPtr<INetworkSource> systemJunctions{};
  ComPtr<INetworkSource> turns{};
  ComPtr<IEvaluatedNetworkAttribute> minutes{};

  // Asks the definition at every call, so the answer reflects loads and setters that came after
  // the object was built.
  ComPtr<IArray> Sources() const {
    ComPtr<IArray> list;
    EXPECT_EQ(S_OK, definition->get_Sources(&list));
    return list;
  }
  ComPtr<IArray> Attributes() const {
    ComPtr<IArray> list;
    EXPECT_EQ(S_OK, definition->get_Attributes(&list));
    return list;
  }
};

// "Minutes": junction default 1, edge default 2, along the streets 10 and against them 11.
inline SmallDefinition MakeSmallDefinition() {
  SmallDefinition small;
  small.definition = Make<IDEKalvex>(CLSID_DEKalvex);
  small.streets = NewSource(CLSID_EdgeFeatureSource, L"Streets");
  small.stops = NewSource(CLSID_JunctionFeatureSource, L"Stops");
  small.systemJunctions = NewSource(CLSID_SystemJunctionSource, L"Net_Junctions");
  small.turns = NewSource(CLSID_TurnFeatureSource, L"Turns");
  small.minutes = NewEvaluatedAttribute(L"Minutes", 1, 2);
  // The evaluators are tied to the same streets object that goes into the source list below.
  // Another source, even an equal one, would make Save refuse the definition.
  EXPECT_EQ(S_OK,
            small.minutes->put_Evaluator(small.streets.Get(), ulvoNEDAlongDigitized, ConstantEvaluator(10).Get()));
  EXPECT_EQ(S_OK,
            small.minutes->put_Evaluator(small.streets.Get(), ulvoNEDAgainstDigitized, ConstantEvaluator(11).Get()));
  // This order fixes the positions the stream tests rely on: streets 0, stops 1, system junctions
  // 2, turns 3.
  small.definition->putref_Sources(
      ArrayOf({small.streets.Get(), small.stops.Get(), small.systemJunctions.Get(), small.turns.Get()}).Get());
  small.definition->putref_Attributes(ArrayOf({small.minutes.Get()}).Get());
  small.definition->put_LogicalNetworkName(BString(L"Net"));
  small.definition->put_ConfigurationKeyword(BString(L"Keyword"));
  return small;
}

// Saved into a fresh stream and loaded into a new definition.
inline ComPtr<IDEKalvex> ThroughStream(IDEKalvex* definition) {
  ComPtr<IDEKalvex> copy = Make<IDEKalvex>(CLSID_DEKalvex);
  // EXPECT is used because a fatal ASSERT cannot stand in a function that returns a value. After a
  // failed load the caller still gets the definition, without the saved content.
  EXPECT_EQ(S_OK, LoadImage(copy.Get(), SaveImage(definition)));
  return copy;
}

}  // namespace kalvex::testing
