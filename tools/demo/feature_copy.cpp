#include "tools/demo/feature_copy.h"

#include <algorithm>
#include <cwctype>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/guids.h"
#include "platform/core/text.h"
#include "platform/core/variant_holder.h"
#include "tools/demo/steps.h"

namespace kalvex::demo {
namespace {

constexpr wchar_t kShapeField[] = L"Shape";

// The input's fields, its geometry field named "Shape", so that [Shape] is the line's length
// whatever the input called it.
ComPtr<IFields> CopyFieldList(IFeatureClass* from, const std::string& where, ISpatialReference* reference) {
  ComPtr<IFields> fields;
  Check(from->get_Fields(&fields), "read the fields of " + where);
  LONG count = 0;
  Check(fields->get_FieldCount(&count), "count the fields of " + where);
  auto list = Create<IFieldsEdit>(CLSID_GisFields, "a field list");
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IField> field;
    LONG type = 0;
    Check(fields->get_Field(i, &field), "read a field of " + where);
    Check(field->get_Type(&type), "read a field's type in " + where);
    if (type == kGisFieldGeometry) {
      ComPtr<IGeometryDef> geometry;
      Check(field->get_GeometryDef(&geometry), "read the geometry of " + where);
      if (reference) {
        LONG type = kGisGeometryNull;
        Check(geometry->get_GeometryType(&type), "read the geometry type of " + where);
        auto edit = Create<IGeometryDefEdit>(CLSID_GisGeometryDef, "a geometry definition");
        Check(edit->put_GeometryType(type), "set the geometry type of the copy of " + where);
        Check(edit->putref_SpatialReference(reference), "set the tolerance of the copy of " + where);
        geometry = Face<IGeometryDef>(edit.Get(), "the geometry definition");
      }
      auto shape = Create<IFieldEdit>(CLSID_GisField, "a field");
      Check(shape->put_Name(BString(kShapeField)), "name the shape field");
      Check(shape->put_Type(kGisFieldGeometry), "type the shape field");
      Check(shape->putref_GeometryDef(geometry.Get()), "set the shape field's geometry");
      field = Face<IField>(shape.Get(), "the shape field");
    }
    Check(list->AddField(field.Get()), "copy a field of " + where);
  }
  return Face<IFields>(list.Get(), "the field list");
}

bool EndsWithNoCase(std::wstring_view text, std::wstring_view end) {
  return text.size() >= end.size() &&
         std::equal(end.begin(), end.end(), text.end() - end.size(),
                    [](wchar_t a, wchar_t b) { return std::towlower(a) == std::towlower(b); });
}

// The edge number N of a turn field "Edge<N>FCID" or "Edge<N>FID" (0 for any other field), and
// whether it holds the class id.
LONG TurnEdgeField(std::wstring_view name, bool* classId) {
  *classId = EndsWithNoCase(name, L"FCID");
  if (!*classId && !EndsWithNoCase(name, L"FID")) return 0;
  if (name.size() < 5 || std::towlower(name[0]) != L'e' || std::towlower(name[1]) != L'd' ||
      std::towlower(name[2]) != L'g' || std::towlower(name[3]) != L'e')
    return 0;
  const std::wstring_view digits = name.substr(4, name.size() - 4 - (*classId ? 4 : 3));
  if (digits.empty() || digits[0] == L'0' || digits.size() > 2) return 0;
  LONG n = 0;
  for (wchar_t c : digits) {
    if (c < L'0' || c > L'9') return 0;
    n = n * 10 + (c - L'0');
  }
  return n;
}

// A turn row names its edges by the input classes' ids; in the copy they name the copies.
void RenameTurnEdges(std::vector<Variant>& values, const std::vector<std::pair<LONG, LONG>>& edgeFields,
                     const std::map<LONG, EdgeCopyIds>& edgeIds) {
  for (const auto& [classField, objectField] : edgeFields) {
    Variant& classId = values[static_cast<size_t>(classField)];
    if (classId.Type() != VT_I4) continue;
    const auto copied = edgeIds.find(classId.Get().lVal);
    if (copied == edgeIds.end()) continue;
    Variant& objectId = values[static_cast<size_t>(objectField)];
    if (objectId.Type() == VT_I4) {
      const auto& ids = copied->second.objectIds;
      const LONG input = objectId.Get().lVal;
      const auto oid = std::lower_bound(ids.begin(), ids.end(), input,
                                        [](const std::pair<LONG, LONG>& id, LONG n) { return id.first < n; });
      if (oid != ids.end() && oid->first == input) objectId = Variant(oid->second);
    }
    classId = Variant(copied->second.classId);
  }
}

// Sorts (id, id) pairs by the first; of pairs with the same first, the one added later stays.
void SortKeepingLater(std::vector<std::pair<LONG, LONG>>& ids) {
  const auto byFirst = [](const std::pair<LONG, LONG>& a, const std::pair<LONG, LONG>& b) { return a.first < b.first; };
  if (!std::is_sorted(ids.begin(), ids.end(), byFirst)) std::stable_sort(ids.begin(), ids.end(), byFirst);
  size_t kept = 0;
  for (const auto& id : ids) {
    if (kept > 0 && ids[kept - 1].first == id.first) ids[kept - 1] = id;
    else ids[kept++] = id;
  }
  ids.resize(kept);
}

// Every feature with its fields, in one transaction where the workspace has them. The ids of copied
// edges are recorded, and the edges that turn rows name are renamed after their copies.
void CopyFeatures(IFeatureClass* from, IFeatureClass* to, Role role, OutputWorkspace& output, const std::string& where,
                  const std::wstring& copyName) {
  IWorkspace* workspace = output.workspace.Get();
  ComPtr<IFields> fields, target;
  Check(from->get_Fields(&fields), "read the fields of " + where);
  LONG fieldCount = 0;
  Check(fields->get_FieldCount(&fieldCount), "count the fields of " + where);
  BString oidName, shapeName;
  Check(from->get_OIDFieldName(&oidName), "name the id field of " + where);
  Check(from->get_ShapeFieldName(&shapeName), "name the shape field of " + where);
  // Where each input field goes in the copy; -1 for the id and the shape, which are set apart.
  std::vector<LONG> targetIndex(fieldCount, -1);
  Check(to->get_Fields(&target), "read the fields of the copy of " + where);
  for (LONG i = 0; i < fieldCount; ++i) {
    ComPtr<IField> field;
    BString name;
    Check(fields->get_Field(i, &field), "read a field of " + where);
    Check(field->get_Name(&name), "name a field of " + where);
    if (name.CompareNoCase(oidName) == 0 || name.CompareNoCase(shapeName) == 0) continue;
    Check(target->FindField(name, &targetIndex[i]), "find the field " + Narrow(name) + " in the copy of " + where);
  }
  // (class id field, object id field) of each edge a turn row names.
  std::vector<std::pair<LONG, LONG>> edgeFields;
  if (role == Role::kTurns) {
    std::map<LONG, std::pair<LONG, LONG>> byEdge;
    for (LONG i = 0; i < fieldCount; ++i) {
      ComPtr<IField> field;
      BString name;
      Check(fields->get_Field(i, &field), "read a field of " + where);
      Check(field->get_Name(&name), "name a field of " + where);
      bool classId = false;
      if (const LONG n = TurnEdgeField(name.View(), &classId)) {
        auto& pair = byEdge.try_emplace(n, -1, -1).first->second;
        (classId ? pair.first : pair.second) = i;
      }
    }
    for (const auto& [n, pair] : byEdge)
      if (pair.first >= 0 && pair.second >= 0) edgeFields.push_back(pair);
  }
  EdgeCopyIds* edgeCopy = nullptr;
  if (role == Role::kEdges) {
    LONG inputId = 0;
    Check(from->get_ObjectClassID(&inputId), "read the class id of " + where);
    edgeCopy = &output.edgeIds[inputId];
    Check(to->get_ObjectClassID(&edgeCopy->classId), "read the class id of the copy of " + where);
  }

  // A transaction of the class's own, unless the copy runs in the job's (S_FALSE: one is open).
  ComPtr<IWorkspaceTransactions> transactions = QueryAs<IWorkspaceTransactions>(workspace);
  if (transactions) {
    const HRESULT started = transactions->StartTransaction();
    Check(started, "start copying " + where);
    if (started != S_OK) transactions = nullptr;
  }
  std::vector<std::pair<LONG, LONG>>& inputIds = output.inputIds[copyName].pairs;
  ComPtr<IFeatureCursor> cursor, inserts;
  Check(from->Search(nullptr, VARIANT_FALSE, &cursor), "read " + where);
  // Loading a new class: the insert cursor may hold larger batches.
  Check(to->Insert(VARIANT_TRUE, &inserts), "open an insert cursor for " + where);
  // One buffer for every feature: each copied field and the shape are set anew for each.
  ComPtr<IRowValues> buffer;
  Check(to->CreateFeatureBuffer(&buffer), "make a feature buffer");
  const ComPtr<IFeatureShape> bufferShape = Face<IFeatureShape>(buffer.Get(), "the buffer's shape");
  std::vector<Variant> values(static_cast<size_t>(fieldCount));
  ComPtr<IFeature> feature;
  HRESULT hr = S_OK;
  // The steps a row can fail at, named once rather than for every row.
  const std::string readFeature = "read a feature of " + where, copyFeature = "copy a feature of " + where,
                    readShape = "read a shape of " + where, copyShape = "copy a shape of " + where,
                    readId = "read the id of a feature of " + where;
  for (LONG copied = 0; (hr = cursor->NextFeature(&feature)) == S_OK && feature; ++copied) {
    if (copied % 1024 == 0) CheckInterrupt();
    for (LONG i = 0; i < fieldCount; ++i) {
      if (targetIndex[i] >= 0) Check(feature->get_Value(i, &values[static_cast<size_t>(i)]), readFeature);
    }
    if (!edgeFields.empty()) RenameTurnEdges(values, edgeFields, output.edgeIds);
    for (LONG i = 0; i < fieldCount; ++i) {
      if (targetIndex[i] >= 0) Check(buffer->put_Value(targetIndex[i], values[static_cast<size_t>(i)]), copyFeature);
    }
    ComPtr<IGeometry> shape;
    Check(feature->get_Shape(&shape), readShape);
    Check(bufferShape->putref_Shape(shape.Get()), copyShape);
    Variant oid;
    Check(inserts->InsertFeature(buffer.Get(), oid.Ptr()), copyFeature);
    if (oid.Type() == VT_I4) {
      LONG inputOid = 0;
      Check(feature->get_OID(&inputOid), readId);
      inputIds.emplace_back(oid.Get().lVal, inputOid);
      if (edgeCopy) edgeCopy->objectIds.emplace_back(inputOid, oid.Get().lVal);
    }
  }
  Check(hr, "read the next feature of " + where);
  Check(inserts->Flush(), "write the copy of " + where);
  if (transactions) Check(transactions->CommitTransaction(), "finish copying " + where);
  SortKeepingLater(inputIds);
  // An input id met twice (two edge classes of one class id) names its later copy.
  if (edgeCopy) SortKeepingLater(edgeCopy->objectIds);
}

}  // namespace

void CopyClass(const OpenedInput& input, OutputWorkspace& output) {
  const std::string where = input.input.text;
  const std::wstring name = Utf8ToWide(input.copyName);
  const std::string step = "copy " + where + " into " + output.label + " as " + input.copyName;
  const std::string taken = "a class named " + input.copyName;
  ComPtr<IFields> fields = CopyFieldList(input.features.Get(), where, output.reference.Get());
  ComPtr<IFeatureClass> copy;
  if (output.featureDataset) {
    CheckNameFree(output.featureDataset->CreateFeatureClass(BString(name.c_str()), fields.Get(), nullptr, nullptr,
                                                            kGisFeatureTypeSimple, BString(kShapeField), BString(L""),
                                                            &copy),
                  step, taken);
  } else {
    CheckNameFree(Face<IFeatureWorkspace>(output.workspace.Get(), "the shapefile folder's features")
                      ->CreateFeatureClass(BString(name.c_str()), fields.Get(), nullptr, nullptr, kGisFeatureTypeSimple,
                                           BString(kShapeField), BString(L""), &copy),
                  step, taken);
  }
  CopyFeatures(input.features.Get(), copy.Get(), input.role, output, where, name);
  LONG read = 0, written = 0;
  Check(input.features->FeatureCount(nullptr, &read), "count the features of " + where);
  Check(copy->FeatureCount(nullptr, &written), "count the features copied from " + where);
  Say("  copied %d of %d features of %s as %s\n", written, read, where.c_str(), input.copyName.c_str());
  if (read != written) throw StepFailure{step, S_OK, "not every feature was copied"};
  output.classNames.push_back(name);
  output.copies.push_back(copy);
}

}  // namespace kalvex::demo
