// Helpers of the host stand-in's tests: owned texts, a scratch folder, class building and tools.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/gis/geodatabase.h"

namespace kxgis::test {

// A BSTR freed at the end of the scope.
class Text {
 public:
  // Copies up to the first null character. The overload below passes the length and so keeps the
  // whole string, nulls included.
  Text(const wchar_t* s = L"") : b_(SysAllocString(s)) {}
  Text(const std::wstring& s) : b_(SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))) {}
  ~Text() { SysFreeString(b_); }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  // Lends the string and keeps ownership, so the callee must not free it. A Text made in the
  // argument list lives until the end of that statement, long enough for the call.
  operator BSTR() const { return b_; }
  // For calls that return a new BSTR. The old one is freed first, or it would leak when the callee
  // writes over it, and the pointer is set to null so that a call that writes nothing leaves a
  // value the destructor can still free.
  BSTR* Out() {
    SysFreeString(b_);
    b_ = nullptr;
    return &b_;
  }
  std::wstring str() const { return std::wstring(BstrView(b_)); }

 private:
  BSTR b_;
};

class ScratchFolder {
 public:
  ScratchFolder() {
    // mkdtemp writes the chosen name over the six X's, so it needs a string it may change.
    std::string pattern = (std::filesystem::temp_directory_path() / "kxgis-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~ScratchFolder() {
    // The overload with an error code does not throw, which matters in a destructor: a folder that
    // cannot be removed is left behind without ending the test run.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::wstring wpath() const { return Utf8ToWide(path_.string()); }

 private:
  std::filesystem::path path_;
};

inline bool OnPath(const char* tool) {
  const std::string probe = std::string("command -v ") + tool + " > /dev/null 2>&1";
  return std::system(probe.c_str()) == 0;
}

// Standard output of a command.
inline std::string CommandOutput(const std::string& command) {
  std::string out;
  // pclose as the deleter waits for the command to end on every way out. Its exit status is
  // dropped, so a command that fails without printing looks the same as one that has nothing to
  // say.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
  return out;
}

// Opened in binary, so the bytes come back as stored. A file that cannot be opened gives an empty
// string, just as an empty file does.
inline std::string FileBytes(const std::string& path) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) out.append(buffer, n);
  return out;
}

inline VARIANT Long(LONG v) {
  VARIANT r;
  VariantInit(&r);
  r.vt = VT_I4;
  r.lVal = v;
  return r;
}
inline VARIANT Real(double v) {
  VARIANT r;
  VariantInit(&r);
  r.vt = VT_R8;
  r.dblVal = v;
  return r;
}

// Fields of a class: OBJECTID, SHAPE (when a geometry type is given), then the attribute fields.
struct FieldSpec {
  const wchar_t* name;
  LONG type;
  LONG length = 0;
  bool nullable = true;
};

// The order fixes the field numbers that tests use: the identifier is 0 and SHAPE is 1, so the
// extra fields start at 2. Without a geometry type there is no SHAPE and they start at 1.
inline ComPtr<IFields> MakeFields(LONG geometryType, ISpatialReference* reference, std::initializer_list<FieldSpec> extra,
                                  const wchar_t* oidName = L"OBJECTID") {
  ComPtr<IFieldsEdit> fields;
  EXPECT_EQ(NewFields(&fields), S_OK);
  ComPtr<IFieldEdit> oid;
  NewField(oidName, kGisFieldOID, &oid);
  oid->put_IsNullable(VARIANT_FALSE);
  fields->AddField(oid.Get());
  if (geometryType != kGisGeometryNull) {
    ComPtr<IFieldEdit> shape;
    NewField(L"SHAPE", kGisFieldGeometry, &shape);
    ComPtr<IGeometryDefEdit> def;
    NewGeometryDef(geometryType, reference, &def);
    def->put_GridCount(1);
    def->put_GridSize(0, 1000.0);
    shape->putref_GeometryDef(def.Get());
    fields->AddField(shape.Get());
  }
  for (const FieldSpec& s : extra) {
    ComPtr<IFieldEdit> f;
    NewField(s.name, s.type, &f);
    f->put_Length(s.length);
    f->put_IsNullable(s.nullable ? VARIANT_TRUE : VARIANT_FALSE);
    fields->AddField(f.Get());
  }
  return fields.As<IFields>();
}

using LineParts = std::vector<std::vector<std::pair<double, double>>>;

// AddVertex takes no part number, so each part has to be started before its vertices are added.
inline ComPtr<IGeometry> Line(const LineParts& parts) {
  ComPtr<ILineEdit> line;
  NewPolyline(&line);
  for (const auto& part : parts) {
    line->StartPart();
    for (const auto& [x, y] : part) line->AddVertex(x, y);
  }
  return line.As<IGeometry>();
}

// Lets tests write nested braces directly. The named vector passed on at the end is not an
// initializer list, so that call picks the overload above and does not come back here.
inline ComPtr<IGeometry> Line(std::initializer_list<std::initializer_list<std::pair<double, double>>> parts) {
  LineParts copied;
  for (const auto& part : parts) copied.emplace_back(part);
  return Line(copied);
}

inline ComPtr<IGeometry> Point(double x, double y) {
  ComPtr<IPointShape> p;
  NewPoint(x, y, &p);
  return p.As<IGeometry>();
}


// A buffering insert cursor hands out, row by row, the ids the rows are stored under when the
// buffer is written; a row stored by another writer in between makes the write fail whole.
// points: a point class whose field 2 is a small or whole number.
inline void CheckBufferedIdsAreTheStoredOnes(IFeatureClass* points) {
  LONG before = 0;
  ASSERT_EQ(points->FeatureCount(nullptr, &before), S_OK);
  ComPtr<IFeatureCursor> cursor;
  ASSERT_EQ(points->Insert(VARIANT_TRUE, &cursor), S_OK);
  std::vector<LONG> ids;
  for (LONG i = 0; i < 3; ++i) {
    ComPtr<IRowValues> buffer;
    ASSERT_EQ(points->CreateFeatureBuffer(&buffer), S_OK);
    // The values 100 to 102 fit a small field as well as a whole one, so the same check works for
    // both.
    ASSERT_EQ(buffer->put_Value(2, Long(100 + i)), S_OK);
    ASSERT_EQ(buffer.As<IFeatureShape>()->putref_Shape(Point(i, i).Get()), S_OK);
    VARIANT oid;
    ASSERT_EQ(cursor->InsertFeature(buffer.Get(), &oid), S_OK);
    ASSERT_EQ(oid.vt, VT_I4);
    ids.push_back(oid.lVal);
  }
  // The ids are promised before anything is flushed and must already run on without gaps.
  EXPECT_EQ(ids[1], ids[0] + 1);
  EXPECT_EQ(ids[2], ids[0] + 2);
  ASSERT_EQ(cursor->Flush(), S_OK);
  for (LONG i = 0; i < 3; ++i) {
    ComPtr<IFeature> stored;
    ASSERT_EQ(points->GetFeature(ids[i], &stored), S_OK);
    VARIANT kind;
    stored->get_Value(2, &kind);
    // The field may come back as a 16-bit or a 32-bit number, and the type tag says which member
    // of the union to read.
    EXPECT_EQ(kind.vt == VT_I2 ? kind.iVal : kind.lVal, 100 + i);
  }

  ComPtr<IRowValues> buffer;
  points->CreateFeatureBuffer(&buffer);
  buffer->put_Value(2, Long(7));
  buffer.As<IFeatureShape>()->putref_Shape(Point(9, 9).Get());
  VARIANT promised;
  // The fourth row stays in the buffer. No Flush follows until another writer has stored a row of
  // its own.
  ASSERT_EQ(cursor->InsertFeature(buffer.Get(), &promised), S_OK);
  ComPtr<IFeature> other;
  ASSERT_EQ(points->CreateFeature(&other), S_OK);
  LONG taken = -1;
  other->get_OID(&taken);
  // The buffered row has not claimed its id in the class, so the other writer is given the same
  // number.
  EXPECT_EQ(taken, promised.lVal);
  // Writing the row under a different id would break the promise made by InsertFeature, so the
  // write fails instead.
  EXPECT_TRUE(FAILED(cursor->Flush()));
  LONG after = 0;
  points->FeatureCount(nullptr, &after);
  // Three rows from the first flush and one from the other writer make four. The row whose flush
  // failed adds none.
  EXPECT_EQ(after, before + 4);
}

}  // namespace kxgis::test
