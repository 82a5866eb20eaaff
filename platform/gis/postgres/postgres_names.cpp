// Writes the column names of caller SQL as the server stores them.
#include "platform/gis/postgres/postgres_names.h"

#include <cctype>
#include <set>

#include "platform/gis/postgres/postgres_connection.h"

namespace kxgis::pg {
namespace {

// The server's reserved words, and BETWEEN: words that shape the statement and never stand bare
// for a column, even where a table or column bears that name ("select", "from").
bool IsKeyword(const std::string& word) {
  static const std::set<std::string> keywords = {
      "all", "analyse", "analyze", "and", "any", "array", "as", "asc", "asymmetric", "authorization", "between",
      "binary", "both", "case", "cast", "check", "collate", "collation", "column", "concurrently", "constraint",
      "create", "cross", "current_catalog", "current_date", "current_role", "current_schema", "current_time",
      "current_timestamp", "current_user", "default", "deferrable", "desc", "distinct", "do", "else", "end", "except",
      "false", "fetch", "for", "foreign", "freeze", "from", "full", "grant", "group", "having", "ilike", "in",
      "initially", "inner", "intersect", "into", "is", "isnull", "join", "lateral", "leading", "left", "like",
      "limit", "localtime", "localtimestamp", "natural", "not", "notnull", "null", "offset", "on", "only", "or",
      "order", "outer", "overlaps", "placing", "primary", "references", "returning", "right", "select",
      "session_user", "similar", "some", "symmetric", "table", "tablesample", "then", "to", "trailing", "true",
      "union", "unique", "user", "using", "variadic", "verbose", "when", "where", "window", "with"};
  std::string lower = word;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return keywords.count(lower) > 0;
}

bool StartsName(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool InName(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

const FieldDef* Match(const std::string& word, const std::vector<FieldDef>& known) {
  const std::wstring wide = Utf8ToWide(word);
  const FieldDef* found = nullptr;
  for (const FieldDef& f : known) {
    if (f.name == wide) return &f;
    if (!found && SameName(f.name, wide)) found = &f;
  }
  return found;
}

}  // namespace

std::string ResolveNames(const std::string& sql, const std::vector<FieldDef>& known) {
  std::string out;
  out.reserve(sql.size() + 16);
  size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == '\'') {  // a literal, with '' inside
      size_t j = i + 1;
      while (j < sql.size() && !(sql[j] == '\'' && (j + 1 >= sql.size() || sql[j + 1] != '\''))) j += sql[j] == '\'' ? 2 : 1;
      out.append(sql, i, j + 1 - i);
      i = j + 1;
    } else if (c == '"') {  // a quoted name: written as stored when it matches one
      size_t j = i + 1;
      std::string name;
      while (j < sql.size()) {
        if (sql[j] == '"') {
          if (j + 1 < sql.size() && sql[j + 1] == '"') {
            name += '"';
            j += 2;
            continue;
          }
          break;
        }
        name += sql[j++];
      }
      const FieldDef* f = Match(name, known);
      out += f ? Quote(f->name) : sql.substr(i, j + 1 - i);
      i = j + 1;
    } else if (StartsName(c) && (i == 0 || !InName(sql[i - 1]))) {
      size_t j = i;
      while (j < sql.size() && InName(sql[j])) ++j;
      const std::string word = sql.substr(i, j - i);
      // A name before "(" is a function; after "::" or a "." of a number, a type or part.
      const bool call = j < sql.size() && sql[j] == '(';
      const bool cast = i >= 2 && sql.compare(i - 2, 2, "::") == 0;
      const FieldDef* f = call || cast || IsKeyword(word) ? nullptr : Match(word, known);
      out += f ? Quote(f->name) : word;
      i = j;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace kxgis::pg
