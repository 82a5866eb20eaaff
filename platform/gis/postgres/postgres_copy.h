// Rows for the server's binary COPY: each value in its column's own binary form, made on this side
// so the server neither parses nor plans anything per row. A value the server would have to convert
// (a text into a number column, a column of a type not written here) is not encoded: its batch
// goes the ordinary way, with the same outcome as ever.
#pragma once

#include <libpq-fe.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/gis/driver.h"

namespace kxgis::pg {

// The binary form a column takes; kNone: none written here.
enum class CopyKind { kNone, kInt2, kInt4, kInt8, kFloat4, kFloat8, kText, kBytea, kTimestamp, kGeometry };
CopyKind CopyKindOf(Oid type, std::string_view typeName);

class CopyRows {
 public:
  CopyRows();
  void BeginRow(int columns);
  void Null();
  // False when the value is not the column's kind as given: the server would convert it.
  bool Put(CopyKind kind, const Value& value);
  bool PutInt(CopyKind kind, int64_t value);
  // The shape as the column's type stores it, with the column's srid (0: none).
  void PutShape(const FieldDef& field, const ShapeData& shape, int32_t srid);
  // The rows with the closing mark.
  std::string_view Finish();
  size_t Size() const { return data_.size(); }

 private:
  template <class T>
  void Big(T value);
  void Bytes(const void* data, size_t size);
  bool PutDouble(CopyKind kind, double value);
  std::string data_;
  std::vector<uint8_t> wkb_;  // one row's shape, kept from row to row
};

}  // namespace kxgis::pg
