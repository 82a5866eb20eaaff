// The main job's read-back of a built network: element names, rejections and the plain export.
#include "tools/demo/network_readback.h"

#include <algorithm>
#include <fstream>
#include <regex>

#include "framework/query_interfaces.h"
#include "framework/source_interfaces.h"
#include "platform/core/variant_holder.h"
#include "platform/gis/geometry.h"
#include "tools/demo/steps.h"

namespace kalvex::demo {
namespace {

// Converts into a second variant, which leaves the caller's value as it was. Integer and other
// numeric types come out as double; a value that cannot be converted fails under the caller's
// step.
double AsDouble(Variant& value, const std::string& step) {
  Variant converted;
  Check(VariantChangeType(converted.Ptr(), value.Ptr(), 0, VT_R8), step);
  return converted.Get().dblVal;
}

// The part of `shape` between the positions `from` and `to` (fractions of its length), as a new
// line in the same reference: whole when they span it.
ComPtr<IGeometry> SubLine(IGeometry* shape, double from, double to, const std::string& what) {
  // The order of the two positions does not matter: 0.8 to 0.2 cuts the same piece as 0.2 to 0.8,
  // and the result runs in the shape's own vertex order either way.
  const double lo = std::min(from, to), hi = std::max(from, to);
  auto vertices = Face<ILineVertices>(shape, "the vertices of " + what);
  LONG count = 0;
  Check(vertices->get_PointCount(&count), "count the vertices of " + what);
  std::vector<LineVertexInfo> info(static_cast<size_t>(count));
  Check(Face<ILineVertexInfo>(shape, "the vertex positions of " + what)->QueryVertexInfo(count, info.data()),
        "read the vertex positions of " + what);
  auto line = Create<ILineEdit>(CLSID_GisPolyline, "a line");
  bool open = false;
  double lastX = 0, lastY = 0;
  // Adds a vertex, first starting a part when asked to or when none is open yet. Neighbouring
  // segments share a vertex, the end of one and the start of the next, so within a part a vertex
  // equal to the last one is dropped. The first vertex of a new part is written even if it repeats
  // the previous part's last.
  auto add = [&](double x, double y, bool newPart) {
    if (newPart || !open) {
      Check(line->StartPart(), "start a part of " + what);
      open = true;
    } else if (x == lastX && y == lastY) {
      return;
    }
    Check(line->AddVertex(x, y), "add a vertex to " + what);
    lastX = x, lastY = y;
  };
  // No part has been written yet; the first segment kept differs from this value and so starts
  // one.
  LONG part = -1;
  for (size_t i = 1; i < info.size(); ++i) {
    const LineVertexInfo& a = info[i - 1];
    const LineVertexInfo& b = info[i];
    // Two vertices from different parts have no line between them. Vertices at the same position
    // are skipped as well, since the interpolation below divides by the difference of their
    // positions.
    if (a.partIndex != b.partIndex || b.position <= a.position) continue;
    if (b.position < lo || a.position > hi) continue;
    auto at = [&](double position) {
      // Linear interpolation between the two vertices. With a at position 0.2 and x 0, and b at
      // position 0.6 and x 100, position 0.3 gives t = 0.25 and x = 25.
      const double t = (position - a.position) / (b.position - a.position);
      return std::pair{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
    };
    // Clamping to the range cuts the first and last segments at lo and hi; segments wholly inside
    // keep both their vertices. For a range of 0.3 to 0.9, a segment from 0.2 to 0.6 is written
    // from 0.3 to 0.6.
    const auto [x0, y0] = at(std::max(a.position, lo));
    const auto [x1, y1] = at(std::min(b.position, hi));
    // A change of part in the source starts a part in the result, so gaps between parts are not
    // bridged by a line.
    add(x0, y0, a.partIndex != part);
    add(x1, y1, false);
    part = a.partIndex;
  }
  // The new line starts without the source's reference, so it is copied over; the coordinates were
  // taken unchanged and mean the same only in that reference.
  auto geometry = Face<IGeometry>(line.Get(), "the line's geometry");
  ComPtr<ISpatialReference> reference;
  Check(shape->get_SpatialReference(&reference), "read the reference of " + what);
  Check(geometry->putref_SpatialReference(reference.Get()), "set the reference of a line");
  return geometry;
}

ComPtr<IFieldEdit> NewField(const wchar_t* name, LONG type) {
  auto field = Create<IFieldEdit>(CLSID_GisField, "a field");
  Check(field->put_Name(BString(name)), "name the field " + WideToUtf8(name));
  Check(field->put_Type(type), "type the field " + WideToUtf8(name));
  // The length is set for text fields alone.
  if (type == kGisFieldString) Check(field->put_Length(64), "size the field " + WideToUtf8(name));
  return field;
}

// The name is a bare pointer, which suits the string literals passed here; a spec must not outlive
// the text it points to.
struct FieldSpec {
  const wchar_t* name;
  LONG type;
};

// OBJECTID, Shape of `geometryType` in `reference`, then the fields.
ComPtr<IFields> ExportFields(LONG geometryType, ISpatialReference* reference, std::initializer_list<FieldSpec> specs) {
  auto fields = Create<IFieldsEdit>(CLSID_GisFields, "a field list");
  Check(fields->AddField(NewField(L"OBJECTID", kGisFieldOID).Get()), "add the id field");
  auto definition = Create<IGeometryDefEdit>(CLSID_GisGeometryDef, "a geometry definition");
  Check(definition->put_GeometryType(geometryType), "set the geometry type");
  Check(definition->putref_SpatialReference(reference), "set the geometry's reference");
  auto shape = NewField(L"Shape", kGisFieldGeometry);
  // The geometry type and the reference are set on the definition before the shape field takes it,
  // and the field is complete before it joins the list.
  Check(shape->putref_GeometryDef(Face<IGeometryDef>(definition.Get(), "the geometry definition").Get()),
        "set the shape field's geometry");
  Check(fields->AddField(shape.Get()), "add the shape field");
  for (const FieldSpec& spec : specs) Check(fields->AddField(NewField(spec.name, spec.type).Get()), "add a field");
  return Face<IFields>(fields.Get(), "the field list");
}

// Creates the class inside the feature dataset when the place has one, otherwise directly in the
// workspace. Both ways use the same shape field name, L"Shape", which must match the one
// ExportFields gives the field. The step text is built once so that a failure reads the same from
// either branch.
ComPtr<IFeatureClass> CreateClass(const ExportPlace& place, const std::wstring& name, IFields* fields) {
  const std::string step = "create the class " + WideToUtf8(name) + " in " + place.label;
  ComPtr<IFeatureClass> created;
  if (place.featureDataset)
    Check(place.featureDataset->CreateFeatureClass(BString(name.c_str()), fields, nullptr, nullptr,
                                                    kGisFeatureTypeSimple, BString(L"Shape"), BString(L""), &created),
          step);
  else
    Check(Face<IFeatureWorkspace>(place.workspace, "the workspace's features")
              ->CreateFeatureClass(BString(name.c_str()), fields, nullptr, nullptr, kGisFeatureTypeSimple,
                                   BString(L"Shape"), BString(L""), &created),
          step);
  return created;
}

// Writes rows through one insert cursor: each row a list of (field, value) and a shape.
class RowWriter {
 public:
  // Keeps a plain pointer to the target, so the caller must hold the class for as long as the
  // writer lives. The cursor is opened once and serves all the rows.
  RowWriter(IFeatureClass* target, const std::string& what) : target_(target), what_(what) {
    Check(target->Insert(VARIANT_TRUE, &cursor_), "open an insert cursor for " + what);
  }
  // Takes a fresh buffer for the row, so a value left out cannot be carried over from the row
  // before. Fields are found by name, so the order of the values need not follow the order of the
  // class's fields. A null shape is handed on as it is.
  void Write(const std::vector<std::pair<const wchar_t*, Variant>>& values, IGeometry* shape) {
    ComPtr<IRowValues> buffer;
    Check(target_->CreateFeatureBuffer(&buffer), "make a feature buffer for " + what_);
    ComPtr<IFields> fields;
    Check(target_->get_Fields(&fields), "read the fields of " + what_);
    for (const auto& [name, value] : values) {
      LONG index = -1;
      Check(fields->FindField(BString(name), &index), "find the field " + WideToUtf8(name) + " in " + what_);
      Check(buffer->put_Value(index, value.Get()), "set " + WideToUtf8(name) + " in " + what_);
    }
    Check(Face<IFeatureShape>(buffer.Get(), "the buffer's shape")->putref_Shape(shape), "set a shape in " + what_);
    // InsertFeature hands back the new row's id, which is not used: exported rows are identified
    // by their EID field.
    Variant oid;
    Check(cursor_->InsertFeature(buffer.Get(), oid.Ptr()), "write a row of " + what_);
  }
  // Must be called after the last Write. The class has no destructor that does it, and calling it
  // openly lets a failed write be reported as a step.
  void Flush() { Check(cursor_->Flush(), "write " + what_); }

 private:
  IFeatureClass* target_;
  std::string what_;
  ComPtr<IFeatureCursor> cursor_;
};

}  // namespace

ElementNames::ElementNames(IUnknown* kalvex, const InputIds& ids)
    : kalvex_(Face<IKalvex>(kalvex, "the Kalvex")), ids_(ids) {}

// Asks the network for a source's name once and then answers from names_, which matters when a
// name is wanted for each row of an export.
std::wstring ElementNames::SourceName(LONG sourceId) {
  auto known = names_.find(sourceId);
  if (known != names_.end()) return known->second;
  ComPtr<INetworkSource> source;
  BString name;
  Check(kalvex_->get_SourceByID(sourceId, &source), "find the source " + std::to_string(sourceId));
  // The call can succeed and still give no source; that is turned into a failure here, before the
  // pointer is used.
  if (!source) throw StepFailure{"find the source " + std::to_string(sourceId), GIS_E_NOT_FOUND};
  Check(source->get_Name(&name), "name the source " + std::to_string(sourceId));
  return names_[sourceId] = std::wstring(name.View());
}

// Turns a feature id of a copy into the id of the input feature it was copied from. A source with
// no entry in ids_ has nothing to translate, and its id comes back unchanged.
LONG ElementNames::InputId(const std::wstring& source, LONG oid) const {
  const auto copied = ids_.find(source);
  if (copied == ids_.end()) return oid;
  return copied->second.InputId(oid);
}

// If the copy "streets" holds input feature 17 under id 3, this gives "streets feature 17", the
// number the user can look up in the input.
std::string ElementNames::Feature(LONG sourceId, LONG oid) {
  const std::wstring source = SourceName(sourceId);
  return WideToUtf8(source) + " feature " + std::to_string(InputId(source, oid));
}

// Reads the build's error log and prints a short summary, grouped by source in name order. Lines
// of the known form are counted per source with their ids translated to the input's; other lines
// are kept aside and printed as they stand.
void PrintRejections(const std::filesystem::path& buildErrors, const InputIds& ids) {
  std::ifstream log(buildErrors);
  // A log that cannot be opened prints nothing and is not a failure.
  if (!log) return;
  // "SourceName: turns, ObjectID: 2, Cannot find at junction."
  static const std::regex kLine(R"(^SourceName: (.*), ObjectID: (-?[0-9]+), (.*)$)");
  struct Rejected {
    LONG count = 0;
    std::vector<std::string> first;
  };
  std::map<std::string, Rejected> bySource;
  std::vector<std::string> other;
  constexpr size_t kShown = 3;
  for (std::string line; std::getline(log, line);) {
    // getline removes the newline but leaves the carriage return of a CRLF ending. The pattern's
    // dot does not match one, so the line would miss the known form.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::smatch match;
    if (!std::regex_match(line, match, kLine)) {
      other.push_back(line);
      continue;
    }
    const std::string source = match[1];
    LONG oid = 0;
    // The pattern allows digits without limit, so stol can throw when the number is out of range.
    // Such a line is shown as it stands instead of ending the job.
    try {
      oid = static_cast<LONG>(std::stol(match[2]));
    } catch (const std::exception&) {
      other.push_back(line);
      continue;
    }
    const std::wstring wide = Utf8ToWide(source);
    LONG input = oid;
    // Same rule as ElementNames::InputId: a source without an entry keeps the id from the log.
    if (auto copied = ids.find(wide); copied != ids.end()) input = copied->second.InputId(oid);
    Rejected& rejected = bySource[source];
    // The count covers all rejections, while the text is kept for the first three. Five rejections
    // in one source print three reasons and "... and 2 more".
    if (++rejected.count <= static_cast<LONG>(kShown))
      rejected.first.push_back("feature " + std::to_string(input) + ": " + match[3].str());
  }
  for (const auto& [source, rejected] : bySource) {
    Say("Rejected by the build: %d feature%s of %s (by the input's feature ids)\n", rejected.count,
        rejected.count == 1 ? "" : "s", source.c_str());
    for (const std::string& reason : rejected.first) Say("  %s\n", reason.c_str());
    if (rejected.count > static_cast<LONG>(kShown))
      Say("  ... and %d more in BuildErrors.txt\n", rejected.count - static_cast<LONG>(kShown));
  }
  // Lines of another form are capped at three as well.
  for (size_t i = 0; i < std::min(other.size(), kShown); ++i) Say("Build error: %s\n", other[i].c_str());
}

// Reads the network in two passes. The first walks the junctions, and their forward stars also
// reveal which junctions each edge joins; the second reads the edges and picks those pairs up. The
// element objects are created once and overwritten by each query, so what is needed from them is
// copied into a row before the next query.
NetworkRows QueryNetwork(IUnknown* kalvex, LONG junctionCount, LONG edgeCount) {
  auto query = Face<IKalvexQuery>(kalvex, "the Kalvex's queries");
  auto network = Face<IKalvex>(kalvex, "the Kalvex");
  NetworkRows rows;
  auto junction = NewElement<INetworkJunction>(query.Get(), ulvoNETJunction, "a junction element");
  auto edge = NewElement<INetworkEdge>(query.Get(), ulvoNETEdge, "an edge element");
  auto to = NewElement<INetworkJunction>(query.Get(), ulvoNETJunction, "a junction element");
  ComPtr<IForwardStar> star;
  ComPtr<IForwardStarAdjacencies> adjacencies;
  Check(query->CreateForwardStar(&star), "make a forward star");
  Check(query->CreateForwardStarAdjacencies(&adjacencies), "make a forward star's result");
  // Each edge's junctions as the forward stars give them: left along from its from-junction.
  std::vector<std::pair<LONG, LONG>> ends(static_cast<size_t>(edgeCount) + 1, {0, 0});
  // Element ids run from 1 to the count. That is why ends has one slot more than there are edges:
  // slot 0 is unused, and a pair still at {0, 0} marks an edge that no star has given.
  for (LONG eid = 1; eid <= junctionCount; ++eid) {
    const std::string what = "junction " + std::to_string(eid);
    JunctionRow row{eid};
    Check(query->QueryJunction(eid, junction.Get()), "read " + what);
    Check(junction->get_SourceID(&row.sourceId), "read the source of " + what);
    Check(junction->get_OID(&row.oid), "read the feature of " + what);
    Check(network->QueryJunctionXY(eid, &row.x, &row.y), "locate " + what);
    rows.junctions.push_back(row);
    Check(star->QueryAdjacencies(junction.Get(), nullptr, nullptr, adjacencies.Get()),
          "query the forward star of " + what);
    LONG count = 0;
    Check(adjacencies->get_Count(&count), "count the adjacencies of " + what);
    // Counts entries, not edges: an edge that can be left from both its ends adds two.
    rows.adjacencies += count;
    for (LONG i = 0; i < count; ++i) {
      double from = 0, until = 0;
      VARIANT_BOOL blocked = VARIANT_FALSE;
      LONG edgeId = 0, direction = 0, toId = 0;
      Check(adjacencies->QueryEdge(i, edge.Get(), &from, &until), "read an edge at " + what);
      Check(adjacencies->QueryToJunction(i, to.Get(), &blocked), "read a junction next to " + what);
      Check(edge->get_EID(&edgeId), "read an edge's id at " + what);
      Check(edge->get_Direction(&direction), "read an edge's direction at " + what);
      Check(to->get_EID(&toId), "read a junction's id next to " + what);
      // An edge left along its digitized direction starts at the junction being queried. For edge
      // 7 from junction 3 to 5, the star of 3 sets ends[7] to {3, 5}; the star of 5 meets the edge
      // against its direction and leaves the pair alone. The range test guards the index into
      // ends.
      if (direction == ulvoNEDAlongDigitized && edgeId >= 1 && edgeId <= edgeCount)
        ends[static_cast<size_t>(edgeId)] = {eid, toId};
    }
  }
  // A second junction element, needed because the fallback below reads both ends of an edge in one
  // call.
  auto fromJunction = NewElement<INetworkJunction>(query.Get(), ulvoNETJunction, "a junction element");
  for (LONG eid = 1; eid <= edgeCount; ++eid) {
    const std::string what = "edge " + std::to_string(eid);
    EdgeRow row{eid};
    // Read along the digitized direction, the same one that filled ends, so that positions, Length
    // and junctions of a row agree.
    Check(query->QueryEdge(eid, ulvoNEDAlongDigitized, edge.Get()), "read " + what);
    Check(edge->get_SourceID(&row.sourceId), "read the source of " + what);
    Check(edge->get_OID(&row.oid), "read the feature of " + what);
    Check(edge->QueryPositions(&row.fromPosition, &row.toPosition), "read the positions of " + what);
    Variant length;
    Check(edge->get_AttributeValueByName(BString(L"Length"), length.Ptr()), "read the Length of " + what);
    // The attribute's type is not assumed: whatever numeric type it holds is converted to double.
    row.length = AsDouble(length, "read the Length of " + what);
    std::tie(row.fromJunction, row.toJunction) = ends[static_cast<size_t>(eid)];
    if (row.fromJunction == 0) {  // in no forward star along (a blocked start): ask the edge itself
      // The edge element still holds this edge along its digitized direction, so from and to come
      // out in the same sense as the pairs in ends.
      Check(edge->QueryJunctions(fromJunction.Get(), to.Get()), "read the junctions of " + what);
      Check(fromJunction->get_EID(&row.fromJunction), "read the from-junction of " + what);
      Check(to->get_EID(&row.toJunction), "read the to-junction of " + what);
    }
    rows.edges.push_back(row);
  }
  return rows;
}

// For the prefix "roads" the two classes are "roads_export_junctions" and "roads_export_edges".
std::wstring ExportJunctionsName(const std::wstring& prefix) { return prefix + L"_export_junctions"; }
std::wstring ExportEdgesName(const std::wstring& prefix) { return prefix + L"_export_edges"; }

// Writes the rows as two ordinary feature classes, points for junctions and lines for edges.
// FromJunc and ToJunc hold junction EIDs, so the two classes can be joined on them. The rows must
// come from this same network, since their source ids and feature ids are looked up in it again.
void ExportNetwork(IUnknown* kalvex, const NetworkRows& rows, const ExportPlace& place, const std::wstring& prefix) {
  auto network = Face<IKalvex>(kalvex, "the Kalvex");
  InputIds none;
  ElementNames names(kalvex, none);  // the export names the copy's features, which it sits beside
  ComPtr<IFeatureClass> firstSource;
  if (!rows.edges.empty())
    Check(network->get_SourceClass(rows.edges.front().sourceId, &firstSource), "open an edge source");
  // The first edge's source gives the reference for both classes and for the points. Without edges
  // it stays null and is passed on that way.
  ComPtr<ISpatialReference> reference;
  if (firstSource)
    Check(Face<IGeoDataset>(firstSource.Get(), "the source's geodataset face")->get_SpatialReference(&reference),
          "read the reference of the edges");

  const std::wstring junctionsName = ExportJunctionsName(prefix), edgesName = ExportEdgesName(prefix);
  auto junctions = CreateClass(place, junctionsName,
                               ExportFields(kGisGeometryPoint, reference.Get(),
                                            {{L"EID", kGisFieldInteger}, {L"SourceName", kGisFieldString},
                                             {L"SourceOID", kGisFieldInteger}})
                                   .Get());
  {
    // The enclosing block ends the writer, and with it its cursor on the junctions, before the
    // edge class is created.
    RowWriter writer(junctions.Get(), WideToUtf8(junctionsName));
    for (const JunctionRow& row : rows.junctions) {
      auto point = Create<IPointShape>(CLSID_GisPoint, "a point");
      Check(point->PutCoords(row.x, row.y), "place junction " + std::to_string(row.eid));
      auto geometry = Face<IGeometry>(point.Get(), "the point's geometry");
      Check(geometry->putref_SpatialReference(reference.Get()), "set a point's reference");
      writer.Write({{L"EID", Variant(row.eid)},
                    {L"SourceName", Variant(names.SourceName(row.sourceId).c_str())},
                    {L"SourceOID", Variant(row.oid)}},
                   geometry.Get());
    }
    // Inside the block, while the cursor is still open.
    writer.Flush();
  }
  auto edges = CreateClass(place, edgesName,
                           ExportFields(kGisGeometryPolyline, reference.Get(),
                                        {{L"EID", kGisFieldInteger}, {L"FromJunc", kGisFieldInteger},
                                         {L"ToJunc", kGisFieldInteger}, {L"SourceName", kGisFieldString},
                                         {L"SourceOID", kGisFieldInteger}, {L"FromPos", kGisFieldDouble},
                                         {L"ToPos", kGisFieldDouble}, {L"Length", kGisFieldDouble}})
                               .Get());
  {
    RowWriter writer(edges.Get(), WideToUtf8(edgesName));
    // Source classes opened so far, by source id, so that each is opened once however many edges
    // come from it.
    std::map<LONG, ComPtr<IFeatureClass>> sources;
    for (const EdgeRow& row : rows.edges) {
      const std::string what = "the source feature of edge " + std::to_string(row.eid);
      // A reference into the map: opening the class through it fills the cache, and the next edge
      // of this source finds it there.
      ComPtr<IFeatureClass>& source = sources[row.sourceId];
      if (!source)
        Check(network->get_SourceClass(row.sourceId, &source), "open the source of edge " + std::to_string(row.eid));
      ComPtr<IFeature> feature;
      ComPtr<IGeometry> shape;
      Check(source->GetFeature(row.oid, &feature), "read " + what);
      Check(feature->get_Shape(&shape), "read the line of " + what);
      // One feature can yield several edges, and each gets its own stretch: positions 0 to 0.5 and
      // 0.5 to 1 give two lines that meet in the middle. A feature without a shape gives a null
      // line, and its row is still written, so the class has one row per edge.
      ComPtr<IGeometry> line = shape ? SubLine(shape.Get(), row.fromPosition, row.toPosition, what) : nullptr;
      writer.Write({{L"EID", Variant(row.eid)},
                    {L"FromJunc", Variant(row.fromJunction)},
                    {L"ToJunc", Variant(row.toJunction)},
                    {L"SourceName", Variant(names.SourceName(row.sourceId).c_str())},
                    {L"SourceOID", Variant(row.oid)},
                    {L"FromPos", Variant(row.fromPosition)},
                    {L"ToPos", Variant(row.toPosition)},
                    {L"Length", Variant(row.length)}},
                   line.Get());
    }
    // The message below is printed after this, so it appears when both classes have been written
    // in full.
    writer.Flush();
  }
  Say("Exported the network to %s: %zu junctions in %s, %zu edges in %s\n", place.label.c_str(),
      rows.junctions.size(), WideToUtf8(junctionsName).c_str(), rows.edges.size(), WideToUtf8(edgesName).c_str());
}

}  // namespace kalvex::demo
