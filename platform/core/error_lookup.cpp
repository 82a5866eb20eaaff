// The host error-lookup object: texts of error codes from a process-wide table that starts with
// the texts of the library's own codes and that callers can extend.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/core/host_classes.h"
#include "platform/core/host_object.h"
#include "platform/core/host_objects.h"

namespace {

// Answers lookups of error texts from one map shared by the whole process and guarded by its
// mutex. The first call to Table, from a lookup or from AddText, builds the map out of
// kLibraryTexts; after that only AddText changes it. A lookup copies the text while it holds the
// lock and makes the caller's string after letting go. The lookup object keeps no texts of its
// own, so a text added through AddText shows up in objects that already exist.
struct KnownText {
  // Unsigned because the codes have the top bit set: 0x80040855 does not fit a signed 32-bit
  // HRESULT, and a braced initializer refuses the narrowing. ErrorTexts casts it, which gives
  // -2147219371 for that code.
  uint32_t code;
  const wchar_t* text;
};

// The library's own codes. Some values are raised for more than one reason; their text covers each.
constexpr KnownText kLibraryTexts[] = {
    {0x80040855, L"The dataset type is not one the container holds."},
    {0x8004040E, L"No connectivity setting is stored for the subtype."},
    {0x80041203, L"The spatial reference differs from the Kalvex's."},
    {0x80042102, L"A required XML element is missing."},
    {0x80042251, L"The attribute has no default turn evaluator, and the Kalvex supports turns."},
    {0x80042254, L"No attribute has that name."},
    {0x80042255, L"The evaluator does not support the source."},
    {0x80042256, L"The expression is empty or does not compile."},
    {0x80042257, L"The constant's value is not a number or a boolean."},
    {0x80042258, L"The source's connectivity is set by subtype, not for the whole class."},
    {0x80042259, L"The version of the stored property set is not supported."},
    {0x8004225A, L"The expression could not be compiled or run."},
    {0x8004225D, L"The attribute has no default junction evaluator."},
    {0x8004225E, L"The attribute has no default edge evaluator."},
    {0x8004225F, L"The Kalvex does not support turns."},
    {0x80042260, L"The script failed while it ran."},
    {0x80042262, L"The source cannot be used: its kind does not fit the Kalvex, it has no name, or its "
                 L"feature class cannot be opened."},
    {0x80042263, L"The attribute is not found, or its kind does not fit the Kalvex."},
    {0x80042264, L"The connectivity group is not set or is outside 1 to 1000."},
    {0x80042265, L"The source's connectivity is not set by subtype."},
    {0x80042268, L"A subtype has no connectivity group."},
    {0x80042269, L"A subtype has no connectivity policy."},
    {0x8004226A, L"The source's feature class has the wrong geometry type."},
    {0x8004226D, L"The evaluator class cannot be created."},
    {0x8004226E, L"The evaluator refused the data stored for it."},
    {0x80042277, L"The source has no name, or no source has the name given."},
    {0x80042278, L"The element type is not junction, edge or turn."},
    {0x8004227C, L"The Kalvex has attributes but no sources."},
    {0x8004227D, L"The first entry of the entry table is greater than a later entry."},
    {0x8004227F, L"Directions can be set only on an edge or junction feature source."},
    {0x80042281, L"The Kalvex has no source of that name."},
    {0x80042282, L"A field evaluator cannot be a default evaluator."},
    {0x80042283, L"An expression cannot evaluate a hierarchy attribute."},
    {0x80042286, L"The evaluator is not initialized."},
    {0x80042287, L"The evaluator's expression did not compile."},
    {0x80042288, L"A field named in the expression is not in the source's feature class."},
    {0x8004228C, L"A junction source is assigned with an edge direction."},
    {0x8004228E, L"A Kalvex kept directly in a workspace takes at most one edge feature source, at most one "
                 L"system junction source, and turn sources."},
    {0x8004228F, L"Only one of the two elevation fields is given."},
    {0x800422A2, L"A turn source is assigned with an edge direction."},
    {0x800422A4, L"The source's feature class does not hold simple features."},
    {0x800422A5, L"The source's feature class is already a source of another Kalvex."},
    {0x800422A6, L"The evaluator class of a stored assignment cannot be created."},
    {0x800422A7, L"A field evaluator cannot be set as a default evaluator."},
    {0x800422A8, L"An edge source is assigned only along or against its digitized direction."},
    {0x800422A9, L"An evaluator is assigned to a source that is not in the Kalvex."},
    {0x800422B1, L"No script engine is available."},
    {0x800422B6, L"An attribute used by default needs a newer workspace release."},
    {0x800422B7, L"The workspace cannot hold signposts."},
    {0x800422B8, L"Two attributes have the same name."},
    {0x800422B9, L"Directions length units must be feet, yards, miles, meters or kilometers."},
    {0x80043066, L"The directions length units text is not known."},
};

// The constructor fills the map without taking the mutex: it runs inside the initialization of
// Table's static, which one thread does while any others wait.
struct ErrorTexts {
  ErrorTexts() {
    // Assignment through the index means that a code listed twice would keep its later text, with
    // no error.
    for (const KnownText& known : kLibraryTexts) texts[static_cast<HRESULT>(known.code)] = known.text;
  }
  std::mutex mutex;
  // Holds its own copies, so the pointer given to AddText need not outlive that call.
  std::map<HRESULT, std::wstring> texts;
};

ErrorTexts& Table() {
  static ErrorTexts* table = new ErrorTexts();  // process lifetime: lookups may run at exit
  return *table;
}

class ErrorLookup final : public RefCounted<IErrorLookup> {
 public:
  // Gives S_OK with the text, or S_FALSE with an empty string for an unknown code. The caller
  // frees the string in both cases.
  HRESULT GetErrorDescription(HRESULT code, BSTR* description) override {
    if (!description) return E_POINTER;
    std::wstring text;
    // Kept apart from the text because a known code may have an empty text, which still gives
    // S_OK.
    bool found = false;
    {
      // The mutex is not recursive, so nothing in this block may call AddText.
      std::lock_guard lock(Table().mutex);
      // Indexing the map here would insert an empty text for an unknown code, and the next lookup
      // of it would give S_OK instead of S_FALSE.
      auto it = Table().texts.find(code);
      if (it != Table().texts.end()) {
        text = it->second;
        found = true;
      }
    }
    *description = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    // An empty text still yields a non-null string of length 0, so null here means only that the
    // allocation failed.
    if (!*description) return E_OUTOFMEMORY;
    return found ? S_OK : S_FALSE;
  }
};

}  // namespace

// Adds a text or replaces the one stored for the code, the library's own included.
void errorlookup::AddText(HRESULT code, const wchar_t* text) {
  std::lock_guard lock(Table().mutex);
  // A null text is stored as an empty one, since a wide string cannot be assigned from a null
  // pointer; the code then counts as known.
  Table().texts[code] = text ? text : L"";
}

HRESULT kbcore::CreateErrorLookup(IUnknown* outer, REFIID riid, void** ppv) {
  return CreateHostObject<ErrorLookup>(outer, riid, ppv);
}
