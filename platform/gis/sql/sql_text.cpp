// Statement text the SQL drivers share.
#include "platform/gis/sql/sql_text.h"

namespace kxgis::sql {

// A quote inside the name is written twice, so a"b becomes "a""b" and cannot end the identifier
// early.
std::string Quote(std::string_view identifier) {
  std::string out = "\"";
  for (char c : identifier) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// The temporary UTF-8 string lives until the end of the full expression, so the view is valid
// throughout the call.
std::string Quote(std::wstring_view identifier) { return Quote(std::string_view(WideToUtf8(identifier))); }

std::string QuotedList(const std::vector<std::wstring>& names) {
  std::string list;
  for (const std::wstring& name : names) list += (list.empty() ? "" : ", ") + Quote(name);
  return list;
}

// The line break keeps the closing parenthesis out of a trailing line comment: for a = 1 -- x it
// stands on the next line.
std::string Enclosed(const std::string& condition) { return condition.empty() ? std::string() : "(" + condition + "\n)"; }

std::string ColumnDefinitions(const std::vector<FieldDef>& fields,
                              const std::function<std::string(const FieldDef&)>& typeOf) {
  std::string columns;
  for (const FieldDef& f : fields) {
    if (!columns.empty()) columns += ", ";
    columns += Quote(f.name) + " " + typeOf(f);
    // The id column gets no NOT NULL here; anything it needs must come from typeOf.
    if (!f.nullable && f.type != kGisFieldOID) columns += " NOT NULL";
    columns += SqlDefaultClause(f);
  }
  return columns;
}

// The first id field decides the order; without one the rows come in no set order. The condition
// goes in as given, not through Enclosed.
std::string SelectSql(const std::string& list, const std::wstring& table, const std::vector<FieldDef>& fields,
                      const std::string& condition) {
  std::string sql = "SELECT " + list + " FROM " + Quote(table);
  if (!condition.empty()) sql += " WHERE " + condition;
  for (const FieldDef& f : fields)
    if (f.type == kGisFieldOID) return sql + " ORDER BY " + Quote(f.name);
  return sql;
}

std::string CountSql(const std::wstring& table, const std::string& condition) {
  std::string sql = "SELECT count(*) FROM " + Quote(table);
  if (!condition.empty()) sql += " WHERE " + condition;
  return sql;
}

std::string QuerySql(const std::string& list, const std::vector<std::wstring>& tables, const std::string& condition) {
  std::string sql = "SELECT " + list + "\nFROM " + QuotedList(tables);
  if (!condition.empty()) sql += " WHERE " + Enclosed(condition);
  return sql;
}

}  // namespace kxgis::sql
