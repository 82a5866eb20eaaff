// The main job's input classes and their checks.
#include "tools/demo/input_classes.h"

#include "platform/core/text.h"
#include "tools/demo/spatial_reference.h"

namespace kalvex::demo {
namespace {

// Opening a GeoPackage adds the system tables it lacks, so a layer is read from a copy of its file
// in `staging`, never from the user's file.
ComPtr<IWorkspace> OpenInputWorkspace(const InputClass& input, const std::filesystem::path& staging, int index,
                                      const std::string& step) {
  namespace fs = std::filesystem;
  std::error_code error;
  // A shapefile is opened in place, with its folder as the workspace. A bare file name has an
  // empty parent path, which becomes the current folder.
  if (!input.geoPackage) {
    const fs::path folder = fs::path(input.file).parent_path();
    return OpenWorkspace(CLSID_GisShapefileWorkspaceFactory, folder.empty() ? "." : folder.string(), step);
  }
  fs::create_directories(staging, error);
  // The index keeps the copies apart, so two layers of one file get input-0.gpkg and input-1.gpkg.
  // copy_file without options refuses an existing target, so `staging` must not hold these names
  // yet.
  const fs::path copy = staging / ("input-" + std::to_string(index) + ".gpkg");
  // Tests the folder's creation first: if that failed, the copy is not tried and the message keeps
  // the first error.
  if (error || !fs::copy_file(input.file, copy, error))
    throw StepFailure{step, S_OK, "it could not be copied: " + error.message()};
  try {
    return OpenWorkspace(CLSID_GisGpkgWorkspaceFactory, copy.string(), step);
  } catch (StepFailure& failure) {
    // Caught by reference, so the bare throw passes on the changed failure. A detail that is
    // already there is kept.
    if (failure.detail.empty()) failure.detail = "it cannot be read as a GeoPackage";
    throw;
  }
}

// What a class of the shape type holds, in words.
const char* ShapeTypeName(LONG shapeType) {
  switch (shapeType) {
    case kGisGeometryPoint: return "points";
    case kGisGeometryMultipoint: return "multipoints";
    case kGisGeometryPolyline: return "lines";
    case kGisGeometryPolygon: return "polygons";
  }
  // Reached by the null type and by any type not listed above.
  return "no shapes";
}

void CheckInputClass(const OpenedInput& opened, const std::string& step) {
  LONG shapeType = kGisGeometryNull;
  Check(opened.features->get_ShapeType(&shapeType), step);
  // Turn classes must hold lines, as edge classes do. Junctions must be single points, so
  // multipoints are refused.
  const LONG wanted = opened.role == Role::kJunctions ? kGisGeometryPoint : kGisGeometryPolyline;
  if (shapeType != wanted)
    throw StepFailure{step, S_OK, std::string("it holds ") + ShapeTypeName(shapeType) + ", and " +
                                      ShapeTypeName(wanted) + " are needed"};
  // Only edge classes need content; an empty junction or turn class passes.
  if (opened.role != Role::kEdges) return;
  LONG count = 0;
  Check(opened.features->FeatureCount(nullptr, &count), step);
  if (count == 0) throw StepFailure{step, S_OK, "the line class is empty"};
  // Lines that are all null or empty would build an empty network without a word.
  ComPtr<IFeatureCursor> cursor;
  Check(opened.features->Search(nullptr, VARIANT_TRUE, &cursor), step);
  ComPtr<IFeature> feature;
  HRESULT hr = S_OK;
  while ((hr = cursor->NextFeature(&feature)) == S_OK && feature) {
    ComPtr<IGeometry> shape;
    VARIANT_BOOL empty = VARIANT_TRUE;
    // The first usable line settles it, so the whole class is read only when none is found. A
    // shape that cannot be read counts as empty.
    if (SUCCEEDED(feature->get_Shape(&shape)) && shape && SUCCEEDED(shape->get_IsEmpty(&empty)) && !empty) return;
  }
  // The loop also ends on a read error, which must be reported as such before the class is
  // declared empty.
  Check(hr, step);
  throw StepFailure{step, S_OK, "every one of its " + std::to_string(count) + " lines is null or empty"};
}

OpenedInput OpenInput(const InputClass& input, Role role, const std::filesystem::path& staging, int index) {
  const std::string step = std::string("open the ") + RoleName(role) + " " + input.text;
  std::error_code error;
  if (input.geoPackage && input.layer.empty())
    throw StepFailure{step, S_OK, "name the layer as FILE.gpkg:LAYER"};
  // The error_code overloads do not throw on a file system error, so a path that cannot be
  // examined is reported here as missing.
  if (!std::filesystem::exists(input.file, error)) throw StepFailure{step, STG_E_FILENOTFOUND, "there is no such file"};
  if (!std::filesystem::is_regular_file(input.file, error)) throw StepFailure{step, S_OK, "it is not a file"};
  // The class is filled in by the call below, and copyName later by OpenInputs.
  OpenedInput opened{input, role, OpenInputWorkspace(input, staging, index, step), {}, {}};
  const HRESULT hr = Face<IFeatureWorkspace>(opened.workspace.Get(), "the input's features")
                         ->OpenFeatureClass(BString(Utf8ToWide(input.layer).c_str()), &opened.features);
  // Only E_FAIL is put down to a missing class; other failures keep their own code through Check.
  if (hr == E_FAIL) throw StepFailure{step, hr, "there is no class " + input.layer + " in " + input.file};
  Check(hr, step);
  CheckInputClass(opened, step);
  return opened;
}

ComPtr<ISpatialReference> ReferenceOf(const OpenedInput& opened) {
  ComPtr<ISpatialReference> reference;
  Check(Face<IGeoDataset>(opened.features.Get(), "the geodataset face of " + opened.input.text)
            ->get_SpatialReference(&reference),
        "read the coordinate system of " + opened.input.text);
  return reference;
}

std::string ReferenceName(ISpatialReference* reference) {
  BString name;
  // A null reference, a failed read and an empty name all give the same words.
  if (!reference || FAILED(reference->get_Name(&name)) || name.View().empty()) return "an unknown coordinate system";
  return Narrow(name);
}

// The same system, also where only one side carries its registry code (a GeoPackage's does, a
// shapefile's .prj does not): then the name, kind and spheroid must agree.
bool SameCoordinateSystem(ISpatialReference* one, ISpatialReference* other) {
  // Two missing references count as the same system, one missing reference as a difference.
  if (!one || !other) return !one && !other;
  VARIANT_BOOL same = VARIANT_FALSE;
  Check(one->IsEqual(other, &same), "compare the coordinate systems of the inputs");
  if (same) return true;
  LONG codes[2] = {}, kinds[2] = {};
  double axes[2] = {};
  ISpatialReference* both[] = {one, other};
  for (int i = 0; i < 2; ++i) {
    const std::string step = "read a coordinate system of the inputs";
    Check(both[i]->get_SrsId(&codes[i]), step);
    Check(both[i]->get_Kind(&kinds[i]), step);
    Check(both[i]->get_SemiMajorAxis(&axes[i]), step);
  }
  // Goes on only when exactly one side has a code. With codes 26910 and 26911, or 0 and 0, the
  // answer from IsEqual stands; with 26910 and 0, the kinds and axes must match exactly, and then
  // the names.
  if ((codes[0] != 0) == (codes[1] != 0) || kinds[0] != kinds[1] || axes[0] != axes[1]) return false;
  return ReferenceName(one) == ReferenceName(other);
}

// One network is in one coordinate system: every class must be in the first edge class's.
void CheckSameCoordinateSystem(const std::vector<OpenedInput>& inputs) {
  // OpenInputs puts the edge classes first, so front() is an edge class. The list must not be
  // empty.
  const ComPtr<ISpatialReference> first = ReferenceOf(inputs.front());
  for (size_t i = 1; i < inputs.size(); ++i) {
    const ComPtr<ISpatialReference> other = ReferenceOf(inputs[i]);
    if (SameCoordinateSystem(first.Get(), other.Get())) continue;
    throw StepFailure{std::string("use the ") + RoleName(inputs[i].role) + " " + inputs[i].input.text, S_OK,
                      "it is in " + ReferenceName(other.Get()) + ", the " + RoleName(inputs.front().role) + " " +
                          inputs.front().input.text + " in " + ReferenceName(first.Get()) +
                          "; one network takes one coordinate system: project the classes into one first"};
  }
}

// A cost that is one field must be a number: a text field would give every edge 0.
void CheckCostFields(const Options& options, const std::vector<OpenedInput>& inputs) {
  const std::string& cost = options.cost;
  // Lets through a lone bracketed field only. In "[Len]" the next bracket after the first is the
  // last character, so it is checked; in "[A] + [B]" it is at 2 and not at 8, so the expression is
  // left alone.
  if (cost.size() < 3 || cost.front() != '[' || cost.back() != ']' ||
      cost.find_first_of("[]", 1) != cost.size() - 1)
    return;
  const std::string field = cost.substr(1, cost.size() - 2);
  for (const OpenedInput& input : inputs) {
    if (input.role != Role::kEdges) continue;
    ComPtr<IFields> fields;
    Check(input.features->get_Fields(&fields), "read the fields of " + input.input.text);
    LONG index = -1;
    // Looks in the input, not the copy. Its geometry field may have another name there, so [Shape]
    // can go unfound and is then skipped.
    Check(fields->FindField(BString(Utf8ToWide(field).c_str()), &index), "find the field " + field);
    if (index < 0) continue;  // not a field: the definition's check names it
    ComPtr<IField> found;
    LONG type = 0;
    Check(fields->get_Field(index, &found), "read the field " + field);
    Check(found->get_Type(&type), "read the type of the field " + field);
    // Geometry counts as numeric because [Shape] stands for the line's length.
    const bool numeric = type == kGisFieldSmallInteger || type == kGisFieldInteger || type == kGisFieldSingle ||
                         type == kGisFieldDouble || type == kGisFieldOID || type == kGisFieldGeometry;
    if (numeric) continue;
    const char* holds = type == kGisFieldString ? "text" : type == kGisFieldDate ? "dates" : "no numbers";
    throw StepFailure{"use --cost " + cost + " over the edge class " + input.input.text, S_OK,
                      "its field " + field + " holds " + holds +
                          ", and a cost must be numeric: give a number field or an expression ([Shape] / 5280)"};
  }
}

}  // namespace

// The words fit into step texts, as in "open the edge class roads.shp".
const char* RoleName(Role role) {
  switch (role) {
    case Role::kEdges: return "edge class";
    case Role::kJunctions: return "junction class";
    case Role::kTurns: return "turn class";
  }
  return "class";
}

// What a copy of the input class is named: its own name, or NAME_ its name under --name, so that a
// second network in one server database copies its classes beside the first's.
std::string CopyName(const Options& options, const InputClass& input) {
  return options.nameGiven ? options.name + "_" + input.layer : input.layer;
}

// `path` is a folder for the shapefile factory and a file for the GeoPackage one, in UTF-8 either
// way.
ComPtr<IWorkspace> OpenWorkspace(const CLSID& factoryClass, const std::string& path, const std::string& step) {
  auto factory = Create<IWorkspaceFactory>(factoryClass, "a workspace factory");
  ComPtr<IWorkspace> workspace;
  Check(factory->OpenFromFile(BString(Utf8ToWide(path).c_str()), &workspace), step);
  return workspace;
}

// The order is fixed: edges, then junctions, then the turn class. Code that takes the first input
// as an edge class depends on it, and CopyClass keeps it if called in this order.
std::vector<OpenedInput> OpenInputs(const Options& options, const std::filesystem::path& staging) {
  std::vector<OpenedInput> inputs;
  // Runs on across the roles, so that no two staged GeoPackage copies share a name: two edge
  // classes and one junction class take 0, 1 and 2.
  int index = 0;
  for (const InputClass& edges : options.edges) inputs.push_back(OpenInput(edges, Role::kEdges, staging, index++));
  for (const InputClass& points : options.junctions)
    inputs.push_back(OpenInput(points, Role::kJunctions, staging, index++));
  if (options.turns) inputs.push_back(OpenInput(*options.turns, Role::kTurns, staging, index++));
  for (OpenedInput& opened : inputs) opened.copyName = CopyName(options, opened.input);
  // These checks compare classes with each other and with the cost, so they wait until all are
  // open. The "Opened" lines appear only once they have passed.
  CheckSameCoordinateSystem(inputs);
  CheckCostFields(options, inputs);
  for (const OpenedInput& opened : inputs)
    Say("Opened %s %s\n", RoleName(opened.role), opened.input.text.c_str());
  return inputs;
}

// The inputs' reference is that of the first edge class, with which the other classes have by now
// been found to agree.
JobInputs OpenJobInputs(const Options& options, const std::filesystem::path& staging) {
  JobInputs inputs{OpenInputs(options, staging), {}};
  Check(Face<IGeoDataset>(inputs.classes.front().features.Get(), "the edges' geodataset face")
            ->get_SpatialReference(&inputs.reference),
        "read the spatial reference of " + inputs.classes.front().input.text);
  Say("Length: %s, in %s\n\n", options.cost.c_str(), LengthUnitText(inputs.reference.Get()).c_str());
  // Zero or less leaves the input's own tolerance in place. The units printed above come from the
  // reference as it was read.
  if (options.tolerance > 0) inputs.reference = WithTolerance(inputs.reference.Get(), options.tolerance);
  return inputs;
}

}  // namespace kalvex::demo
