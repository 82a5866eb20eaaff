/*
 * Turns the classes copied into one output workspace into a network definition and has that
 * workspace's container validate it. DefineOverCopies picks the name and the spatial reference,
 * has MakeDefinition assemble the sources and the two attributes, and passes the result to
 * ValidateDefinition before returning it. Roles come from the inputs and stored names from the
 * output, matched by position, so the copies must already be recorded in input order. Failures
 * leave as StepFailure, and NameTheCost can then reword one that concerns the Length attribute.
 */
#include "tools/demo/definition.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "framework/evaluator_interfaces.h"
#include "framework/guids.h"
#include "framework/source_interfaces.h"
#include "platform/core/text.h"
#include "platform/core/variant_holder.h"
#include "tools/demo/output_names.h"
#include "tools/demo/spatial_reference.h"

namespace kalvex::demo {
namespace {

// Set up through its own interface, then returned as the evaluator face that the attribute's
// setters take.
ComPtr<INetworkEvaluatorInfo> ConstantEvaluator(LONG value) {
  auto constant = Create<INetworkConstantEvaluator>(CLSID_NetworkConstantEvaluator, "a constant evaluator");
  Check(constant->put_ConstantValue(Variant(value)), "set a constant");
  return Face<INetworkEvaluatorInfo>(constant.Get(), "the constant's evaluator face");
}

ComPtr<INetworkEvaluatorInfo> FieldEvaluator(const std::string& expression) {
  auto field = Create<INetworkFieldEvaluator>(CLSID_NetworkFieldEvaluator, "a field evaluator");
  Check(field->SetExpression(BString(Utf8ToWide(expression).c_str()), BString(L"")),
        "set the cost expression " + expression);
  return Face<INetworkEvaluatorInfo>(field.Get(), "the field evaluator's face");
}

ComPtr<INetworkEvaluatorInfo> ScriptEvaluator(const wchar_t* expression) {
  auto script = Create<INetworkScriptEvaluator>(CLSID_NetworkScriptEvaluator, "a script evaluator");
  Check(script->SetExpression(BString(expression), BString(L"")), "set the script expression");
  return Face<INetworkEvaluatorInfo>(script.Get(), "the script evaluator's face");
}

// The pointers are borrowed: the caller's references must stay alive until the list is filled.
ComPtr<IArray> ListOf(const std::vector<IUnknown*>& items) {
  auto list = Create<IArray>(CLSID_Array, "a list");
  for (IUnknown* item : items) Check(list->Add(item), "add to a list");
  return list;
}

struct AttributeSpec {
  const wchar_t* name;
  LONG usage;
  LONG units;
};

// An attribute with constant 0 defaults and `evaluator` along and against every edge source.
ComPtr<IEvaluatedNetworkAttribute> EdgeAttribute(const AttributeSpec& spec, INetworkEvaluatorInfo* evaluator,
                                                 const std::vector<INetworkSource*>& edgeSources, bool turns) {
  // Completes the step texts below, as in "set the units of the Length attribute".
  const std::string what = "the " + WideToUtf8(spec.name) + " attribute";
  auto attribute = Create<IEvaluatedNetworkAttribute>(CLSID_EvaluatedNetworkAttribute, what);
  Check(attribute->put_Name(BString(spec.name)), "name " + what);
  Check(attribute->put_UsageType(spec.usage), "set the usage of " + what);
  Check(attribute->put_DataType(ulvoNADTDouble), "set the data type of " + what);
  Check(attribute->put_Units(spec.units), "set the units of " + what);
  // The temporary evaluator lives to the end of the full expression, so the pointer stays valid
  // throughout the call.
  Check(attribute->put_DefaultEvaluator(ulvoNETJunction, ConstantEvaluator(0).Get()), "assign junctions in " + what);
  Check(attribute->put_DefaultEvaluator(ulvoNETEdge, ConstantEvaluator(0).Get()), "assign edges in " + what);
  // Assigned only with turn support, by the same flag that MakeDefinition gives to
  // put_SupportsTurns.
  if (turns) Check(attribute->put_DefaultEvaluator(ulvoNETTurn, ConstantEvaluator(0).Get()), "assign turns in " + what);
  // One evaluator object serves every edge source in both directions. Junction and turn sources
  // get none of their own here and are left to the defaults above.
  for (INetworkSource* source : edgeSources) {
    Check(attribute->put_Evaluator(source, ulvoNEDAlongDigitized, evaluator), "assign " + what + " along the edges");
    Check(attribute->put_Evaluator(source, ulvoNEDAgainstDigitized, evaluator), "assign " + what + " against the edges");
  }
  return attribute;
}

ComPtr<INetworkSource> Source(const CLSID& clsid, const std::wstring& name) {
  auto source = Create<INetworkSource>(clsid, "the source " + WideToUtf8(name));
  Check(source->put_Name(BString(name.c_str())), "name the source " + WideToUtf8(name));
  return source;
}

}  // namespace

ComPtr<IDEKalvex> MakeDefinition(const Options& options, const std::vector<OpenedInput>& inputs,
                                 const OutputWorkspace& output, const std::wstring& kalvexName,
                                 ISpatialReference* reference) {
  auto definition = Create<IDEKalvex>(CLSID_DEKalvex, "the definition");
  Check(Face<IDataElement>(definition.Get(), "the definition's element face")->put_Name(BString(kalvexName.c_str())),
        "name the definition " + WideToUtf8(kalvexName));
  Check(Face<IDEGeoDataset>(definition.Get(), "the definition's geodataset face")->putref_SpatialReference(reference),
        "set the definition's spatial reference");
  Check(definition->put_NetworkType(ulvoKXTVantrel), "set the network type");
  const bool turns = options.turns.has_value();
  Check(definition->put_SupportsTurns(turns ? VARIANT_TRUE : VARIANT_FALSE), "set whether turns are supported");

  std::vector<ComPtr<INetworkSource>> sources;
  // Borrowed pointers into the objects that `sources` holds, kept apart because only edge sources
  // get evaluators. They stay valid when `sources` grows, since only the ComPtrs move.
  std::vector<INetworkSource*> edgeSources;
  for (size_t i = 0; i < inputs.size(); ++i) {
    // CopyClass appends one name per input, so index i fits both lists only when every input was
    // copied, in the same order. A shorter list would be read out of range.
    const std::wstring& name = output.classNames[i];
    switch (inputs[i].role) {
      case Role::kEdges: {
        auto source = Source(CLSID_EdgeFeatureSource, name);
        auto edges = Face<IEdgeFeatureSource>(source.Get(), "the edge source face");
        Check(edges->put_ClassConnectivityGroup(1), "set the connectivity group of " + WideToUtf8(name));
        // One option decides for all edge classes; the policy cannot differ between them.
        Check(edges->put_ClassConnectivityPolicy(options.anyVertex ? ulvoNECPAnyVertex : ulvoNECPEndVertex),
              "set the connectivity policy of " + WideToUtf8(name));
        edgeSources.push_back(source.Get());
        sources.push_back(source);
        break;
      }
      case Role::kJunctions: {
        auto source = Source(CLSID_JunctionFeatureSource, name);
        auto points = Face<IJunctionFeatureSource>(source.Get(), "the junction source face");
        // The same group as the edge sources, so that junctions and edges can connect.
        Check(points->AddClassConnectivityGroup(1), "set the connectivity group of " + WideToUtf8(name));
        Check(points->put_ClassConnectivityPolicy(ulvoNJCPHonor), "set the connectivity policy of " + WideToUtf8(name));
        sources.push_back(source);
        break;
      }
      // A turn source gets a name only: no connectivity group and no policy.
      case Role::kTurns: sources.push_back(Source(CLSID_TurnFeatureSource, name)); break;
    }
  }
  // Added last and in every definition, even when junction classes were given. A network named
  // Roads gets Roads_Junctions.
  sources.push_back(Source(CLSID_SystemJunctionSource, kalvexName + L"_Junctions"));

  std::vector<IUnknown*> sourceItems;
  for (const auto& source : sources) sourceItems.push_back(source.Get());
  Check(definition->putref_Sources(ListOf(sourceItems).Get()), "set the sources");

  // The units come from the reference passed in, so it must be the one the network is stored in.
  auto length = EdgeAttribute({L"Length", ulvoNAUTCost, LinearUnits(reference)}, FieldEvaluator(options.cost).Get(),
                              edgeSources, turns);
  // The direction the edge leaves its from-junction in, from the script engine's edge object.
  auto heading = EdgeAttribute({L"Heading", ulvoNAUTDescriptor, ulvoNAUUnknown},
                               ScriptEvaluator(L"Edge.FromAzimuth").Get(), edgeSources, turns);
  Check(definition->putref_Attributes(ListOf({length.Get(), heading.Get()}).Get()), "set the attributes");
  return definition;
}

void ValidateDefinition(IDEKalvex* definition, const OutputWorkspace& output, IDatasetContainer* container) {
  auto validation = Face<ISchemaItemValidation>(definition, "the definition's validation");
  BString text;
  LONG code = 0;
  const std::string step = "validate the definition in " + output.path.string();
  // The HRESULT tells only whether the validation ran. The verdict is in `code`, so a successful
  // call can still mean an invalid definition.
  Check(validation->Validate(container, definition, &text, &code), step);
  if (code == 0) {
    Say("Validation in %s: valid\n", output.label.c_str());
    return;
  }
  // The validation's text becomes the failure's detail, which is what NameTheCost searches.
  throw StepFailure{step, code, Narrow(text)};
}

ComPtr<IDEKalvex> DefineOverCopies(const Options& options, const std::vector<OpenedInput>& inputs,
                                   const OutputWorkspace& output) {
  // Needs at least one input and its copy: front() on an empty list is undefined.
  const std::wstring kalvexName = KalvexName(options, output.classNames.front());
  // The copy's reference: the workspace may have stored the input's with other precisions.
  ComPtr<ISpatialReference> reference;
  Check(Face<IGeoDataset>(output.copies.front().Get(), "the edges' geodataset face")->get_SpatialReference(&reference),
        "read the spatial reference of the copy of " + inputs.front().input.text);
  // Outside a feature dataset, the reference the copies were created with wins over the one just
  // read back.
  if (!output.featureDataset && output.reference) reference = output.reference;
  PrintTolerance(reference.Get(), output.label);
  auto definition = MakeDefinition(options, inputs, output, kalvexName, reference.Get());
  {
    // The inner scope ends the release before the definition is returned, and also when the
    // validation throws.
    CacheRelease release(output);
    ValidateDefinition(definition.Get(), output, KalvexContainer(output).Get());
  }
  return definition;
}

// Works on the message text alone and changes nothing unless the Length attribute is named.
// "Source: FT_streets, ..." becomes "Source: streets (along), ...", and a TF_ prefix gives
// "(against)".
void NameTheCost(StepFailure& failure, const std::string& cost) {
  if (failure.detail.find("Attribute: Length,") == std::string::npos) return;
  failure.step += " with --cost " + cost;
  for (const auto& [prefix, direction] :
       {std::pair{"Source: FT_", " (along)"}, std::pair{"Source: TF_", " (against)"}}) {
    const size_t at = failure.detail.find(prefix);
    if (at == std::string::npos) continue;
    const size_t name = at + std::strlen(prefix);
    // With no comma after the name, find gives npos and min cuts it to the text's length, so the
    // name runs to the end. In "Source: FT_streets, x" the name starts at 11 and ends at 18.
    const size_t end = std::min(failure.detail.find(',', name), failure.detail.size());
    failure.detail = failure.detail.substr(0, at) + "Source: " + failure.detail.substr(name, end - name) + direction +
                     failure.detail.substr(end);
  }
}

}  // namespace kalvex::demo
