// The serialisation data object over pugixml: one object per element being written or read, all
// of one document sharing its state. Typed values, nested objects, VARIANTs and the document text.
//
// Document form: element names are the names given; an element's type is an xsi:type attribute
// ("prefix:TypeName", prefixes declared on the root element); a null object is xsi:nil="true".
// VARIANT elements carry their type as xsi:type: xs:short, xs:int, xs:float, xs:double,
// xs:boolean, xs:string, kxv:date (the day number itself, so it reads back exactly), kxv:ArrayOf*
// lists of "Item" elements (attribute lowerBound when not 0), or the type of the object held;
// VT_EMPTY has no type and no content, VT_NULL is nil without type, a null object nil with type
// xs:anyType. A text with characters XML 1.0 cannot carry is written as xs:base64Binary of its
// UTF-16LE form. Carriage returns are kept (the reader does not normalise line ends).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "platform/com/class_map.h"
#include "platform/com/safearray.h"
#include "platform/core/constants.h"
#include "platform/core/host_object.h"
#include "platform/core/host_objects.h"
#include "platform/xml/xml_document.h"

namespace {

// Turns objects into an XML tree and back. The writer and reader factories each build one Document
// and an XmlData on its root at depth 0, which is passed to the object's Serialize or Deserialize.
// For a nested object, XmlData makes a child XmlData on the nested element, sharing the Document
// and carrying a greater depth, so recursion stops at a fixed limit. When reading, a type name is
// resolved to namespace and name, looked up in the registry for a class, and the instance reads
// its own element. While writing, the Document collects the namespaces used; XmlWriterToText
// declares them on the root, so it has to run after the writing is done.
constexpr wchar_t kXsiNamespace[] = L"http://www.w3.org/2001/XMLSchema-instance";
constexpr wchar_t kXsNamespace[] = L"http://www.w3.org/2001/XMLSchema";
constexpr wchar_t kVariantNamespace[] = L"urn:kalvex:xml:variant";

// ---- small text helpers

std::string Utf8(std::wstring_view text) { return WideToUtf8(text); }
std::wstring Wide(const char* text) { return Utf8ToWide(text ? text : ""); }

// Refuses control characters other than tab, line feed and carriage return, the surrogate range,
// 0xFFFE and 0xFFFF. The last range can only match where wchar_t is wider than 16 bits.
bool IsXmlChar(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

bool IsXmlSafe(std::wstring_view text) {
  return std::all_of(text.begin(), text.end(), [](wchar_t c) { return IsXmlChar(static_cast<uint32_t>(c)); });
}

// A colon is refused, so a caller's element name cannot bring in a namespace prefix. Digits, '-'
// and '.' are accepted only after the first character: "a1" passes, "1a" does not.
bool IsNameChar(wchar_t c, bool first) {
  if ((c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || c == L'_' || (c >= 0x80 && IsXmlChar(c))) return true;
  return !first && ((c >= L'0' && c <= L'9') || c == L'-' || c == L'.');
}

// Callers check this before they touch the tree and turn false into E_INVALIDARG; null and empty
// names are refused too.
bool IsValidName(LPCOLESTR name) {
  if (!name || !*name) return false;
  for (const wchar_t* p = name; *p; ++p)
    if (!IsNameChar(*p, p == name)) return false;
  return true;
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each UTF-16 unit is stored low byte first, as TextOfBase64 expects. Example: "A" is 0x0041,
// giving bytes 41 00, v = 0x410000, indexes 16, 16, 0 and one pad: "QQA=".
std::string Base64OfText(std::wstring_view text) {
  const std::u16string units = WideToUtf16(text);
  std::string bytes;
  for (char16_t u : units) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Bytes missing from the last group count as zero bits in v; the two tests below decide which
    // of its characters become '='.
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 2]);
    out += kBase64[(v >> 18) & 63];
    out += kBase64[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kBase64[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kBase64[v & 63] : '=';
  }
  return out;
}

// Collects 6 bits per character and emits a byte whenever 8 are there. For "QQA=", the second Q
// makes 12 bits, emitting 0x41 and leaving 4; the A makes 10, emitting 0x00 and leaving 2, which
// are dropped. Old high bits shifted out of v do no harm, since a byte is taken only from the
// newest bits. *text is written only on success.
bool TextOfBase64(const char* in, std::wstring* text) {
  std::string bytes;
  uint32_t v = 0;
  int bits = 0;
  bool padding = false;
  for (const char* p = in; *p; ++p) {
    const char c = *p;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '=') {
      padding = true;
      continue;
    }
    const char* at = std::strchr(kBase64, c);
    // After the first '=' only whitespace and further '=' may follow; data after padding fails
    // like a character outside the alphabet.
    if (!at || padding) return false;
    v = (v << 6) | static_cast<uint32_t>(at - kBase64);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((v >> bits) & 0xFF);
    }
  }
  // The bytes are pairs making UTF-16 units, so an odd count cannot be a text.
  if (bytes.size() % 2) return false;
  std::u16string units;
  for (size_t i = 0; i < bytes.size(); i += 2)
    units += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8));
  *text = Utf16ToWide(units);
  return true;
}

// Null counts as empty. The end is trimmed first, so a string of blanks is already empty when the
// leading blanks are counted.
std::string Trim(const char* text) {
  std::string s = text ? text : "";
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && blank(s.back())) s.pop_back();
  size_t b = 0;
  while (b < s.size() && blank(s[b])) ++b;
  return s.substr(b);
}

// Succeeds only if the whole trimmed text is a number that fits T: "40000" fails for a SHORT,
// "12x" fails because parsing stops before the end. In that last case *out has already received
// 12, so callers must pass a local and use it only when true is returned.
template <class T>
bool ParseInteger(const char* text, T* out) {
  const std::string s = Trim(text);
  const char* b = s.data();
  // from_chars does not accept a leading plus sign, so it is stepped over here.
  if (!s.empty() && *b == '+') ++b;
  const auto r = std::from_chars(b, s.data() + s.size(), *out);
  return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// The three special spellings are those FormatFloating writes, so NaN and the infinities survive a
// round trip. As in ParseInteger, *out may be changed even when the result is false.
bool ParseDouble(const char* text, double* out) {
  const std::string s = Trim(text);
  if (s == "NaN") *out = std::nan("");
  else if (s == "INF") *out = HUGE_VAL;
  else if (s == "-INF") *out = -HUGE_VAL;
  else {
    const char* b = s.data();
    if (!s.empty() && *b == '+') ++b;
    const auto r = std::from_chars(b, s.data() + s.size(), *out);
    return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
  }
  return true;
}

// to_chars without a precision gives the shortest text that reads back to the same value of type
// T, so the type matters: 0.1f gives "0.1", not the longer digits of its double value. That form
// fits easily in 64 characters.
template <class T>
std::string FormatFloating(T value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, r.ptr);
}

// The comparison is case-sensitive, so "True" is refused. *out is left alone on failure, which
// lets callers pass their final target directly.
bool ParseBoolean(const char* text, VARIANT_BOOL* out) {
  const std::string s = Trim(text);
  if (s == "true" || s == "1") *out = VARIANT_TRUE;
  else if (s == "false" || s == "0") *out = VARIANT_FALSE;
  else return false;
  return true;
}

// ---- the document

struct Document {
  // Owns every node. A pugi::xml_node is only a handle into this tree, so it is valid only as long
  // as the Document lives.
  pugi::xml_document xml;
  std::map<std::wstring, std::string> prefixes;  // namespace -> prefix, while writing
  // Set by PrefixFor and read by XmlWriterToText, which declares kxv on the root only when this is
  // true.
  bool usesVariantTypes = false;

  // Returns the prefix without a colon and remembers it for the root declarations. The first
  // caller namespace gets "typens", the second "typens1", the third "typens2"; asking again for
  // the same one returns the same prefix. The three built-in namespaces never enter the map.
  std::string PrefixFor(const std::wstring& ns) {
    if (ns == kXsiNamespace) return "xsi";
    if (ns == kXsNamespace) return "xs";
    if (ns == kVariantNamespace) {
      usesVariantTypes = true;
      return "kxv";
    }
    auto it = prefixes.find(ns);
    if (it != prefixes.end()) return it->second;
    std::string prefix = prefixes.empty() ? "typens" : "typens" + std::to_string(prefixes.size());
    prefixes.emplace(ns, prefix);
    return prefix;
  }
};

// The namespace bound to prefix at node (empty prefix: the default namespace).
std::wstring ResolvePrefix(pugi::xml_node node, const std::string& prefix) {
  // XML binds this prefix by definition, so documents need not declare it and the search below
  // could miss it.
  if (prefix == "xml") return L"http://www.w3.org/XML/1998/namespace";
  const std::string attribute = prefix.empty() ? "xmlns" : "xmlns:" + prefix;
  // Walks from the node outwards, so an inner declaration overrides an outer one. An undeclared
  // prefix gives an empty string, the same result as no namespace.
  for (pugi::xml_node n = node; n; n = n.parent())
    if (pugi::xml_attribute a = n.attribute(attribute.c_str())) return Wide(a.value());
  return L"";
}

// An attribute of the XML-schema-instance namespace, whatever its prefix.
pugi::xml_attribute XsiAttribute(pugi::xml_node node, const char* localName) {
  const size_t length = std::strlen(localName);
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    const char* name = a.name();
    const char* colon = std::strchr(name, ':');
    // An attribute without a prefix belongs to no namespace, whatever the default namespace is, so
    // it cannot match. The local name is compared first, which saves resolving prefixes of
    // unrelated attributes.
    if (!colon || std::strcmp(colon + 1, localName) != 0 || std::strlen(colon + 1) != length) continue;
    if (ResolvePrefix(node, std::string(name, colon)) == kXsiNamespace) return a;
  }
  return {};
}

struct QualifiedType {
  std::wstring ns;
  std::wstring name;
  // Tells an element without a type attribute from one whose type has an empty namespace; readers
  // treat the two differently.
  bool present = false;
};

// Splits the value at its first colon: "xs:int" becomes the schema namespace and "int". A value
// without a colon takes the default namespace in force at the node.
QualifiedType TypeOf(pugi::xml_node node) {
  QualifiedType t;
  pugi::xml_attribute a = XsiAttribute(node, "type");
  if (!a) return t;
  const std::string value = a.value();
  const size_t colon = value.find(':');
  t.present = true;
  t.ns = ResolvePrefix(node, colon == std::string::npos ? "" : value.substr(0, colon));
  t.name = Wide((colon == std::string::npos ? value : value.substr(colon + 1)).c_str());
  return t;
}

bool IsNil(pugi::xml_node node) {
  pugi::xml_attribute a = XsiAttribute(node, "nil");
  return a && (Trim(a.value()) == "true" || Trim(a.value()) == "1");
}

// Element text: the concatenated character data of the element's own children.
std::string TextOf(pugi::xml_node node) {
  // A CDATA section splits an element's text into several nodes, so the pieces are joined. Text
  // inside child elements is not included.
  std::string text;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
  return text;
}

// Decodes when the element is marked base64Binary, the mark SetText leaves, and otherwise returns
// the text untrimmed, unlike the number and boolean parsers.
HRESULT ReadText(pugi::xml_node node, std::wstring* text) {
  const QualifiedType t = TypeOf(node);
  if (t.present && t.ns == kXsNamespace && t.name == L"base64Binary") {
    if (!TextOfBase64(TextOf(node).c_str(), text)) return XML_E_BADVALUE;
    return S_OK;
  }
  *text = Wide(TextOf(node).c_str());
  return S_OK;
}

// Private access from one data object of a document to another's node (for the root text).
KX_INTERFACE(IXmlDataNode, "50F9FA76-13E4-434D-8A80-73A895A732C6") : IUnknown {
  virtual Document* GetDocument() = 0;
  virtual pugi::xml_node GetNode() = 0;
};

// Looks up the class, creates it, has it run and returns its IXMLSerialize. Nothing is
// deserialized yet; the caller does that with a data object on the right element. out is assigned
// only at the last step.
HRESULT CreateObjectOfType(const std::wstring& ns, const std::wstring& name, ComPtr<IXMLSerialize>& out) {
  CLSID clsid{};
  HRESULT hr = xmltypes::Find(ns.c_str(), name.c_str(), &clsid);
  if (FAILED(hr)) return hr;
  ComPtr<IUnknown> object;
  hr = KbCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, object.VoidAddress());
  if (FAILED(hr)) return hr;
  if (!object) return E_UNEXPECTED;
  hr = OleRun(object.Get());
  if (FAILED(hr)) return hr;
  // A list learns its item type from its own type name.
  const std::wstring_view prefix = kXmlArrayTypePrefix;
  // The rest of the name after the prefix is the item type; a name equal to the bare prefix has
  // none and is left out. This has to happen before the caller runs Deserialize, so that the item
  // type is already known then.
  if (auto items = object.As<IXMLArrayItemType>(); items && name.size() > prefix.size() && name.starts_with(prefix)) {
    items->put_ItemTypeName(name.substr(prefix.size()).c_str());
    items->put_ItemNamespaceURI(ns.c_str());
  }
  out = object.As<IXMLSerialize>();
  return out ? S_OK : E_NOINTERFACE;
}

class XmlData final : public kbcore::HostObject<IXMLSerializeData, IXmlDataNode> {
 public:
  // depth is 0 for the root element and is used with the VARIANT level to enforce
  // kXmlMaxObjectNesting.
  XmlData(std::shared_ptr<Document> document, pugi::xml_node node, int depth)
      : document_(std::move(document)), node_(node), depth_(depth) {}

  Document* GetDocument() override { return document_.get(); }
  pugi::xml_node GetNode() override { return node_; }

  // ---- writing

  HRESULT put_TypeName(LPCOLESTR typeName) override {
    if (!typeName) return E_POINTER;
    typeName_ = typeName;
    return WriteType();
  }
  HRESULT put_TypeNamespaceURI(LPCOLESTR namespaceURI) override {
    if (!namespaceURI) return E_POINTER;
    typeNamespace_ = namespaceURI;
    return WriteType();
  }
  HRESULT AddString(LPCOLESTR name, LPCOLESTR text) override {
    pugi::xml_node e;
    HRESULT hr = NewElement(name, &e);
    if (FAILED(hr)) return hr;
    // A null text is written as an empty one, so the two cannot be told apart when read back.
    SetText(e, text ? text : L"");
    return S_OK;
  }
  HRESULT AddBoolean(LPCOLESTR name, VARIANT_BOOL value) override {
    pugi::xml_node e;
    HRESULT hr = NewElement(name, &e);
    if (SUCCEEDED(hr)) e.text().set(value ? "true" : "false");
    return hr;
  }
  HRESULT AddInteger(LPCOLESTR name, LONG value) override {
    pugi::xml_node e;
    HRESULT hr = NewElement(name, &e);
    if (SUCCEEDED(hr)) e.text().set(std::to_string(value).c_str());
    return hr;
  }
  // A null object is a valid value and leaves a nil element, which GetObject reports as success
  // with a null pointer.
  HRESULT AddObject(LPCOLESTR name, IUnknown* object) override {
    pugi::xml_node e;
    HRESULT hr = NewElement(name, &e);
    if (FAILED(hr)) return hr;
    hr = WriteObject(e, object);
    if (FAILED(hr)) node_.remove_child(e);  // nothing half-written
    return hr;
  }
  HRESULT AddVariant(LPCOLESTR name, VARIANT value) override {
    pugi::xml_node e;
    HRESULT hr = NewElement(name, &e);
    if (FAILED(hr)) return hr;
    hr = WriteVariant(e, value, 0);
    // An array may fail after some items are written; removing the element drops those too.
    // Prefixes registered on the way stay in the Document and merely add a declaration to the
    // root.
    if (FAILED(hr)) node_.remove_child(e);
    return hr;
  }

  // ---- reading

  HRESULT Find(LPCOLESTR name, LONG* index) override {
    if (!index) return E_POINTER;
    *index = -1;
    if (!name) return E_POINTER;
    const std::string wanted = Utf8(name);
    const auto& children = Children();
    for (size_t i = 0; i < children.size(); ++i)
      if (wanted == children[i].name()) {
        *index = static_cast<LONG>(i);
        return S_OK;
      }
    return XML_E_NOTFOUND;
  }
  HRESULT get_ElementCount(LONG* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(Children().size());
    return S_OK;
  }
  HRESULT GetElementName(LONG index, BSTR* name) override {
    if (!name) return E_POINTER;
    *name = nullptr;
    pugi::xml_node e;
    HRESULT hr = Element(index, &e);
    if (FAILED(hr)) return hr;
    *name = SysAllocStringView(Wide(e.name()));
    return *name ? S_OK : E_OUTOFMEMORY;
  }
  // Nil is not examined here: a nil element without content reads as an empty string.
  HRESULT GetString(LONG index, BSTR* text) override {
    if (!text) return E_POINTER;
    *text = nullptr;
    pugi::xml_node e;
    HRESULT hr = Element(index, &e);
    std::wstring value;
    if (SUCCEEDED(hr)) hr = ReadText(e, &value);
    if (FAILED(hr)) return hr;
    *text = SysAllocStringView(value);
    return *text ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT GetBoolean(LONG index, VARIANT_BOOL* value) override {
    if (!value) return E_POINTER;
    pugi::xml_node e;
    HRESULT hr = Element(index, &e);
    if (FAILED(hr)) return hr;
    return ParseBoolean(TextOf(e).c_str(), value) ? S_OK : XML_E_BADVALUE;
  }
  HRESULT GetInteger(LONG index, LONG* value) override {
    if (!value) return E_POINTER;
    pugi::xml_node e;
    HRESULT hr = Element(index, &e);
    if (FAILED(hr)) return hr;
    // Parsed into a local because ParseInteger may write a partial number before it fails; *value
    // changes only on success.
    LONG v = 0;
    if (!ParseInteger(TextOf(e).c_str(), &v)) return XML_E_BADVALUE;
    *value = v;
    return S_OK;
  }
  // The caller's type decides which class is created; the element's own xsi:type is not consulted.
  // A null namespaceURI means the empty namespace, while a null typeName is an error even for a
  // nil element.
  HRESULT GetObject(LONG index, LPCOLESTR namespaceURI, LPCOLESTR typeName, IUnknown** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!typeName) return E_POINTER;
    pugi::xml_node e;
    HRESULT hr = Element(index, &e);
    if (FAILED(hr)) return hr;
    // Success with *object still null, so callers have to test the pointer as well as the result.
    if (IsNil(e)) return S_OK;
    ComPtr<IUnknown> read;
    hr = ReadObject(e, namespaceURI ? namespaceURI : L"", typeName, read);
    if (FAILED(hr)) return hr;
    *object = read.Detach();
    return S_OK;
  }
  HRESULT GetVariant(LONG index, VARIANT* value) override {
    if (!value) return E_POINTER;
    pugi::xml_node e;
    HRESULT hr = Element(index, &e);
    if (FAILED(hr)) return hr;
    // Reading goes to a local, so *value keeps its old content on any failure.
    VARIANT read;
    VariantInit(&read);
    hr = ReadVariant(e, &read, 0);
    if (FAILED(hr)) {
      VariantClear(&read);
      return hr;
    }
    // Releases what the caller's VARIANT held, so it must be initialised before the call. The
    // struct copy then hands over ownership, and read is not cleared.
    VariantClear(value);
    *value = read;
    return S_OK;
  }

 private:
  // Without a namespace the bare name is written, with no colon. Asking for the prefix also
  // records the namespace for declaration on the root.
  HRESULT WriteType() {
    const std::string prefix = typeNamespace_.empty() ? "" : document_->PrefixFor(typeNamespace_) + ":";
    SetXsi(node_, "type", prefix + Utf8(typeName_));
    return S_OK;
  }

  // Reuses an existing attribute, so an element never gets a second one of the same name. SetText
  // relies on this when it replaces a type already set.
  void SetXsi(pugi::xml_node e, const char* localName, const std::string& value) {
    const std::string name = std::string("xsi:") + localName;
    pugi::xml_attribute a = e.attribute(name.c_str());
    if (!a) a = e.append_attribute(name.c_str());
    a.set_value(value.c_str());
  }

  void SetText(pugi::xml_node e, std::wstring_view text) {
    // A zero character fails this test as well, so the c_str() call below cannot cut a text short.
    if (IsXmlSafe(text)) {
      e.text().set(Utf8(text).c_str());
    } else {
      // Replaces the xs:string that WriteScalar has set before, so the type has to be written
      // before the text there, not after.
      SetXsi(e, "type", "xs:base64Binary");
      e.text().set(Base64OfText(text).c_str());
    }
  }

  HRESULT NewElement(LPCOLESTR name, pugi::xml_node* out) {
    // Checked before anything is appended, so a refused name leaves the tree unchanged.
    if (!IsValidName(name)) return E_INVALIDARG;
    *out = node_.append_child(Utf8(name).c_str());
    children_.clear();  // the reading view is rebuilt when next asked for
    childrenBuilt_ = false;
    return *out ? S_OK : E_OUTOFMEMORY;
  }

  // level: the VARIANT nesting the object sits in, which counts towards the document's depth.
  HRESULT WriteObject(pugi::xml_node e, IUnknown* object, int level = 0) {
    if (!object) {
      SetXsi(e, "nil", "true");
      return S_OK;
    }
    auto serialize = QueryAs<IXMLSerialize>(object);
    if (!serialize) return E_NOINTERFACE;
    // Example: a data object at depth 2 writing an object held in an array item (level 1) gives it
    // depth 2 + 1 + 1 = 4. Counting both kinds of nesting also ends the recursion for objects that
    // contain each other in a cycle, with XML_E_TOODEEP.
    const int depth = depth_ + 1 + level;
    if (depth > kXmlMaxObjectNesting) return XML_E_TOODEEP;
    auto* child = new (std::nothrow) XmlData(document_, e, depth);
    if (!child) return E_OUTOFMEMORY;
    const HRESULT hr = serialize->Serialize(child);
    // Drops only the reference held here. An object that kept the data object can still use it,
    // because the child shares ownership of the Document.
    child->Release();
    return hr;
  }

  // These names are written after "kxv:ArrayOf" and matched again by ArrayTypeOf, so a type added
  // here must also be added to the list there. nullptr means arrays of that type are refused,
  // which includes VT_DISPATCH although a single one can be written.
  static const char* ArrayItemType(VARTYPE base) {
    switch (base) {
      case VT_I2: return "Short";
      case VT_I4: return "Int";
      case VT_R4: return "Float";
      case VT_R8: return "Double";
      case VT_DATE: return "Date";
      case VT_BSTR: return "String";
      case VT_BOOL: return "Boolean";
      case VT_VARIANT: return "Variant";
      case VT_UNKNOWN: return "Object";
      default: return nullptr;
    }
  }

  // Scalar VARIANTs; an array element is passed as a VARIANT of the element type.
  HRESULT WriteScalar(pugi::xml_node e, const VARIANT& v, int level) {
    switch (v.vt) {
      // The element stays bare; ReadVariant takes an element with neither type nor children as
      // VT_EMPTY.
      case VT_EMPTY: return S_OK;
      case VT_NULL: SetXsi(e, "nil", "true"); return S_OK;
      case VT_I2: SetXsi(e, "type", "xs:short"); e.text().set(std::to_string(v.iVal).c_str()); return S_OK;
      case VT_I4: SetXsi(e, "type", "xs:int"); e.text().set(std::to_string(v.lVal).c_str()); return S_OK;
      case VT_R4: SetXsi(e, "type", "xs:float"); e.text().set(FormatFloating(v.fltVal).c_str()); return S_OK;
      case VT_R8: SetXsi(e, "type", "xs:double"); e.text().set(FormatFloating(v.dblVal).c_str()); return S_OK;
      case VT_DATE: SetXsi(e, "type", "kxv:date"); e.text().set(FormatFloating(v.date).c_str()); return S_OK;
      case VT_BOOL: SetXsi(e, "type", "xs:boolean"); e.text().set(v.boolVal ? "true" : "false"); return S_OK;
      case VT_BSTR:
        SetXsi(e, "type", "xs:string");
        SetText(e, BstrView(v.bstrVal));
        return S_OK;
      case VT_UNKNOWN:
      case VT_DISPATCH:
        // The anyType mark keeps a null object apart from VT_NULL. Without it, a null in an array
        // of objects would read back as VT_NULL and fail the item type check in ReadArray.
        if (!v.punkVal) {
          SetXsi(e, "type", "xs:anyType");
          SetXsi(e, "nil", "true");
          return S_OK;
        }
        // No type is set here; the object names its own through the data object it is given. Both
        // pointer kinds read back as VT_UNKNOWN.
        return WriteObject(e, v.punkVal, level);
      default: return DISP_E_BADVARTYPE;
    }
  }

  // Recursive for arrays, with level counting the arrays around e inside this one VARIANT.
  // Example: a VT_I4 array with lower bound 1 holding 7 and 8 becomes type kxv:ArrayOfInt,
  // lowerBound 1 and two Item elements of type xs:int.
  HRESULT WriteVariant(pugi::xml_node e, const VARIANT& v, int level) {
    if (depth_ + level > kXmlMaxObjectNesting) return XML_E_TOODEEP;
    // Called for its side effect: the "kxv:" names below are written as literals, and this is what
    // gets the prefix declared on the root.
    document_->PrefixFor(kVariantNamespace);
    if (!(v.vt & VT_ARRAY)) return WriteScalar(e, v, level);
    const auto base = static_cast<VARTYPE>(v.vt & VT_TYPEMASK);
    const char* item = ArrayItemType(base);
    SAFEARRAY* array = v.parray;
    VARTYPE held = VT_EMPTY;
    // Accepts only a one-dimensional array whose own element type agrees with the VARIANT's. Extra
    // flags such as VT_BYREF are refused, as parray would then not be the array itself.
    if ((v.vt & ~(VT_ARRAY | VT_TYPEMASK)) || !item || !array || array->cDims != 1 ||
        FAILED(SafeArrayGetVartype(array, &held)) || held != base)
      return DISP_E_BADVARTYPE;
    SetXsi(e, "type", std::string("kxv:ArrayOf") + item);
    if (array->rgsabound[0].lLbound != 0) e.append_attribute("lowerBound").set_value(array->rgsabound[0].lLbound);
    for (ULONG i = 0; i < array->rgsabound[0].cElements; ++i) {
      const BYTE* slot = static_cast<const BYTE*>(array->pvData) + size_t{i} * array->cbElements;
      VARIANT element;
      VariantInit(&element);
      if (base == VT_VARIANT) {
        // A bitwise copy that takes no reference, which is why it must not be cleared.
        element = *reinterpret_cast<const VARIANT*>(slot);
      } else {
        element.vt = base;
        // The permitted types other than VT_VARIANT take at most 8 bytes, so an element fits in
        // llVal, which shares its storage with the typed members that WriteScalar reads.
        std::memcpy(&element.llVal, slot, array->cbElements);
      }
      pugi::xml_node child = e.append_child("Item");
      const HRESULT hr = WriteVariant(child, element, level + 1);  // element is borrowed, not cleared
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  // Holds element nodes only, so indexes do not count text between them. The list is built on
  // first use; NewElement empties it, after which a reference obtained earlier no longer shows the
  // children.
  const std::vector<pugi::xml_node>& Children() {
    if (!childrenBuilt_) {
      children_.clear();
      for (pugi::xml_node c = node_.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element) children_.push_back(c);
      childrenBuilt_ = true;
    }
    return children_;
  }

  // Indexes run from 0 to the element count minus 1; anything else is E_INVALIDARG.
  HRESULT Element(LONG index, pugi::xml_node* out) {
    const auto& children = Children();
    if (index < 0 || static_cast<size_t>(index) >= children.size()) return E_INVALIDARG;
    *out = children[static_cast<size_t>(index)];
    return S_OK;
  }

  HRESULT ReadObject(pugi::xml_node e, const std::wstring& ns, const std::wstring& type, ComPtr<IUnknown>& out,
                     int level = 0) {
    const int depth = depth_ + 1 + level;
    // Tested before the object is created, so a document nested too deeply creates nothing beyond
    // the limit.
    if (depth > kXmlMaxObjectNesting) return XML_E_TOODEEP;
    ComPtr<IXMLSerialize> object;
    HRESULT hr = CreateObjectOfType(ns, type, object);
    if (FAILED(hr)) return hr;
    auto* child = new (std::nothrow) XmlData(document_, e, depth);
    if (!child) return E_OUTOFMEMORY;
    hr = object->Deserialize(child);
    child->Release();
    if (FAILED(hr)) return hr;
    // Assigned only after Deserialize succeeds; on failure the half-read object is released with
    // the local pointer.
    out = object.As<IUnknown>();
    return S_OK;
  }

  // VT_EMPTY means "not a scalar", which sends ReadVariant on to the object path. base64Binary
  // maps to VT_BSTR because ReadText looks at the element's type again and decodes it.
  static VARTYPE ScalarTypeOf(const QualifiedType& t) {
    if (t.ns == kXsNamespace) {
      if (t.name == L"short") return VT_I2;
      if (t.name == L"int") return VT_I4;
      if (t.name == L"float") return VT_R4;
      if (t.name == L"double") return VT_R8;
      if (t.name == L"boolean") return VT_BOOL;
      if (t.name == L"string" || t.name == L"base64Binary") return VT_BSTR;
      if (t.name == L"anyType") return VT_UNKNOWN;
    }
    if (t.ns == kVariantNamespace && t.name == L"date") return VT_DATE;
    return VT_EMPTY;
  }

  static VARTYPE ArrayTypeOf(const QualifiedType& t) {
    if (t.ns != kVariantNamespace || !t.name.starts_with(L"ArrayOf")) return VT_EMPTY;
    // 7 is the length of "ArrayOf": "ArrayOfInt" leaves "Int", which gives VT_I4. Each type in the
    // list below needs a name in ArrayItemType, since a null pointer cannot be compared with a
    // string.
    const std::string item = Utf8(t.name.substr(7));
    for (VARTYPE vt : {VT_I2, VT_I4, VT_R4, VT_R8, VT_DATE, VT_BSTR, VT_BOOL, VT_VARIANT, VT_UNKNOWN})
      if (item == ArrayItemType(vt)) return vt;
    return VT_EMPTY;
  }

  // out->vt is set only at the end. After a failure it is still VT_EMPTY, so the caller's
  // VariantClear does not touch a half-filled value.
  HRESULT ReadScalar(pugi::xml_node e, VARTYPE vt, VARIANT* out) {
    const std::string text = TextOf(e);
    switch (vt) {
      case VT_I2: {
        SHORT v;
        if (!ParseInteger(text.c_str(), &v)) return XML_E_BADVALUE;
        out->iVal = v;
        break;
      }
      case VT_I4: {
        LONG v;
        if (!ParseInteger(text.c_str(), &v)) return XML_E_BADVALUE;
        out->lVal = v;
        break;
      }
      case VT_R4:
      case VT_R8:
      case VT_DATE: {
        double d;
        if (!ParseDouble(text.c_str(), &d)) return XML_E_BADVALUE;
        if (vt == VT_R4) {
          // The bound is the largest finite float; converting a larger finite double would be
          // undefined. Infinities and NaN pass, as float can hold them.
          if (std::isfinite(d) && std::fabs(d) > 3.4028234663852886e38) return XML_E_BADVALUE;
          out->fltVal = static_cast<float>(d);
        } else {
          // Serves VT_DATE too, since date and dblVal are both doubles in the same union.
          out->dblVal = d;
        }
        break;
      }
      case VT_BOOL:
        if (!ParseBoolean(text.c_str(), &out->boolVal)) return XML_E_BADVALUE;
        break;
      case VT_BSTR: {
        std::wstring value;
        HRESULT hr = ReadText(e, &value);
        if (FAILED(hr)) return hr;
        out->bstrVal = SysAllocStringView(value);
        if (!out->bstrVal) return E_OUTOFMEMORY;
        break;
      }
      default: return XML_E_BADVALUE;
    }
    out->vt = vt;
    return S_OK;
  }

  HRESULT ReadArray(pugi::xml_node e, VARTYPE base, VARIANT* out, int level) {
    LONG lower = 0;
    if (pugi::xml_attribute a = e.attribute("lowerBound"); a && !ParseInteger(a.value(), &lower)) return XML_E_BADVALUE;
    std::vector<pugi::xml_node> items;
    for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_element) items.push_back(c);
    // Allows up to 16,777,216 items and is tested before the array is allocated.
    if (items.size() > (1u << 24)) return XML_E_TOOLARGE;
    SAFEARRAY* array = SafeArrayCreateVector(base, lower, static_cast<ULONG>(items.size()));
    if (!array) return E_OUTOFMEMORY;
    for (size_t i = 0; i < items.size(); ++i) {
      VARIANT element;
      VariantInit(&element);
      // Each item goes through the full VARIANT reader, so it needs its own type. A bare Item
      // gives VT_EMPTY, which is valid only in an array of VARIANTs.
      HRESULT hr = ReadVariant(items[i], &element, level + 1);
      if (SUCCEEDED(hr) && base != VT_VARIANT && element.vt != base)
        hr = XML_E_BADVALUE;  // an item of another type than its list's
      if (FAILED(hr)) {
        // The current item is not yet in the array and is cleared by itself; destroying the array
        // releases the items already moved in.
        VariantClear(&element);
        SafeArrayDestroy(array);
        return hr;
      }
      BYTE* slot = static_cast<BYTE*>(array->pvData) + i * array->cbElements;
      if (base == VT_VARIANT) std::memcpy(slot, &element, sizeof element);
      else std::memcpy(slot, &element.llVal, array->cbElements);  // ownership passes to the array
    }
    out->vt = static_cast<VARTYPE>(VT_ARRAY | base);
    out->parray = array;
    return S_OK;
  }

  // out must arrive initialised, because the VT_EMPTY case returns without writing to it. Nil is
  // tested before the type, since a nil element has no content to parse.
  HRESULT ReadVariant(pugi::xml_node e, VARIANT* out, int level) {
    if (depth_ + level > kXmlMaxObjectNesting) return XML_E_TOODEEP;
    const QualifiedType t = TypeOf(e);
    if (IsNil(e)) {
      if (t.present && ScalarTypeOf(t) == VT_UNKNOWN) {
        out->vt = VT_UNKNOWN;
        out->punkVal = nullptr;
      } else {
        out->vt = VT_NULL;
      }
      return S_OK;
    }
    if (!t.present) {
      // No type: an empty element is VT_EMPTY, one with text a text.
      const std::string text = TextOf(e);
      // An untyped element with child nodes but no text of its own is read as an empty string, not
      // as VT_EMPTY.
      if (text.empty() && !e.first_child()) return S_OK;
      return ReadScalar(e, VT_BSTR, out);
    }
    if (const VARTYPE base = ArrayTypeOf(t); base != VT_EMPTY) return ReadArray(e, base, out, level);
    // anyType maps to VT_UNKNOWN but has meaning only with nil. Without nil it falls through and
    // is looked up like any other object type.
    if (const VARTYPE vt = ScalarTypeOf(t); vt != VT_EMPTY && vt != VT_UNKNOWN) return ReadScalar(e, vt, out);
    // Anything else is an object of that type.
    ComPtr<IUnknown> object;
    HRESULT hr = ReadObject(e, t.ns, t.name, object, level);
    if (FAILED(hr)) return hr;
    out->vt = VT_UNKNOWN;
    // Detach moves the reference into the VARIANT, whose VariantClear will release it.
    out->punkVal = object.Detach();
    return S_OK;
  }

  // Shared so that node_ stays valid even if this object outlives the one it was created from.
  std::shared_ptr<Document> document_;
  pugi::xml_node node_;
  int depth_;
  std::wstring typeName_;
  std::wstring typeNamespace_;
  std::vector<pugi::xml_node> children_;
  bool childrenBuilt_ = false;
};

// ---- the type registry

struct TypeRegistry {
  // Guards types; Register and Find both hold it for their access to the map.
  std::mutex mutex;
  std::map<std::pair<std::wstring, std::wstring>, CLSID> types;
};

TypeRegistry& Types() {
  // Created on first call, so Register works from static initialisers in any order, and never
  // destroyed, so lookups still work while the process shuts down.
  static TypeRegistry* registry = new TypeRegistry();  // process lifetime
  return *registry;
}

// Exists only for the registration its initialiser performs when the program loads; the value is
// not used.
const bool g_hostTypesRegistered = [] {
  xmltypes::Register(c_bstr_xml_ns_ulvo, kXmlTypePropertySet, CLSID_PropertySet);
  return true;
}();

}  // namespace

// A null namespace is stored as the empty one, and Find does the same. Registering a pair again
// replaces its class; a null typeName is ignored.
void xmltypes::Register(LPCOLESTR namespaceURI, LPCOLESTR typeName, REFCLSID clsid) {
  if (!typeName) return;
  std::lock_guard lock(Types().mutex);
  Types().types[{namespaceURI ? namespaceURI : L"", typeName}] = clsid;
}

// An exact registration wins over the array rule, so a particular array type can have its own
// class. On failure *clsid is left as it was.
HRESULT xmltypes::Find(LPCOLESTR namespaceURI, LPCOLESTR typeName, CLSID* clsid) {
  if (!typeName || !clsid) return E_POINTER;
  {
    std::lock_guard lock(Types().mutex);
    auto it = Types().types.find({namespaceURI ? namespaceURI : L"", typeName});
    if (it != Types().types.end()) {
      *clsid = it->second;
      return S_OK;
    }
  }
  const std::wstring_view name = typeName;
  const std::wstring_view prefix = kXmlArrayTypePrefix;
  // The namespace plays no part in this rule, and the bare prefix without an item name does not
  // match.
  if (name.size() > prefix.size() && name.starts_with(prefix)) {
    *clsid = CLSID_Array;
    return S_OK;
  }
  return XML_E_UNKNOWNTYPE;
}

HRESULT XmlCreateWriter(LPCOLESTR rootName, IXMLSerializeData** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!IsValidName(rootName)) return E_INVALIDARG;
  auto document = std::make_shared<Document>();
  pugi::xml_node root = document->xml.append_child(Utf8(rootName).c_str());
  if (!root) return E_OUTOFMEMORY;
  // Declared at once because SetXsi and the VARIANT types write "xsi:" and "xs:" as literals; the
  // other prefixes wait for XmlWriterToText.
  root.append_attribute("xmlns:xsi").set_value(Utf8(kXsiNamespace).c_str());
  root.append_attribute("xmlns:xs").set_value(Utf8(kXsNamespace).c_str());
  *out = new (std::nothrow) XmlData(document, root, 0);
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT XmlWriterToText(IXMLSerializeData* writer, BSTR* xml) {
  if (!writer || !xml) return E_POINTER;
  *xml = nullptr;
  // Only a data object that answers the private interface gives access to its Document; another
  // implementation of IXMLSerializeData is refused.
  auto access = QueryAs<IXmlDataNode>(writer);
  if (!access) return E_INVALIDARG;
  Document* document = access->GetDocument();
  // The text is that of the whole document, even when writer stands on a nested element.
  pugi::xml_node root = document->xml.document_element();
  // Every namespace used is declared once, on the root.
  for (const auto& [ns, prefix] : document->prefixes) {
    const std::string attribute = "xmlns:" + prefix;
    // The test lets the function be called more than once on a document without declaring a prefix
    // twice.
    if (!root.attribute(attribute.c_str())) root.append_attribute(attribute.c_str()).set_value(Utf8(ns).c_str());
  }
  if (document->usesVariantTypes && !root.attribute("xmlns:kxv"))
    root.append_attribute("xmlns:kxv").set_value(Utf8(kVariantNamespace).c_str());
  struct Writer : pugi::xml_writer {
    std::string text;
    // pugixml may deliver the output in several pieces, so they are gathered and converted to wide
    // text in one go at the end.
    void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
  } out;
  document->xml.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  *xml = SysAllocStringView(Utf8ToWide(out.text));
  return *xml ? S_OK : E_OUTOFMEMORY;
}

HRESULT XmlCreateReader(LPCOLESTR xml, IXMLSerializeData** out) {
  if (!xml || !out) return E_POINTER;
  *out = nullptr;
  const std::wstring_view text = xml;
  // Checked before conversion and parsing, so an oversized text costs neither.
  if (text.size() > kXmlMaxDocumentChars) return XML_E_TOOLARGE;
  auto document = std::make_shared<Document>();
  const std::string utf8 = Utf8(text);
  // Line ends are not normalised, so a carriage return in a text reads back as written.
  const unsigned options = (pugi::parse_default & ~pugi::parse_eol) | pugi::parse_ws_pcdata_single;
  // load_buffer parses its own copy, so utf8 may go out of scope while the nodes live on.
  const pugi::xml_parse_result result = document->xml.load_buffer(utf8.data(), utf8.size(), options, pugi::encoding_utf8);
  if (!result) return XML_E_PARSE;
  pugi::xml_node root = document->xml.document_element();
  if (!root) return XML_E_PARSE;
  *out = new (std::nothrow) XmlData(document, root, 0);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Each step runs only if the one before succeeded. If Serialize fails, the unfinished document is
// dropped with the writer and *xml stays null.
HRESULT XmlSerializeToText(IUnknown* object, LPCOLESTR rootName, BSTR* xml) {
  if (!object || !xml) return E_POINTER;
  *xml = nullptr;
  auto serialize = QueryAs<IXMLSerialize>(object);
  if (!serialize) return E_NOINTERFACE;
  ComPtr<IXMLSerializeData> writer;
  HRESULT hr = XmlCreateWriter(rootName, &writer);
  if (SUCCEEDED(hr)) hr = serialize->Serialize(writer.Get());
  if (SUCCEEDED(hr)) hr = XmlWriterToText(writer.Get(), xml);
  return hr;
}

HRESULT XmlDeserializeFromText(LPCOLESTR xml, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IXMLSerializeData> reader;
  HRESULT hr = XmlCreateReader(xml, &reader);
  if (FAILED(hr)) return hr;
  // The reader was just made by XmlCreateReader and is therefore an XmlData, which answers this
  // interface.
  auto access = QueryAs<IXmlDataNode>(reader.Get());
  const QualifiedType type = TypeOf(access->GetNode());
  // The root's type is the only clue to the class here; XmlDeserializeInto gets its object from
  // the caller and does not need one.
  if (!type.present) return XML_E_UNKNOWNTYPE;
  ComPtr<IXMLSerialize> object;
  hr = CreateObjectOfType(type.ns, type.name, object);
  if (SUCCEEDED(hr)) hr = object->Deserialize(reader.Get());
  if (SUCCEEDED(hr)) hr = object->QueryInterface(riid, out);
  return hr;
}

// The root's type is not compared with the object. After a failed Deserialize the object keeps
// whatever state that call left it in.
HRESULT XmlDeserializeInto(LPCOLESTR xml, IUnknown* object) {
  if (!object) return E_POINTER;
  auto serialize = QueryAs<IXMLSerialize>(object);
  if (!serialize) return E_NOINTERFACE;
  ComPtr<IXMLSerializeData> reader;
  HRESULT hr = XmlCreateReader(xml, &reader);
  if (SUCCEEDED(hr)) hr = serialize->Deserialize(reader.Get());
  return hr;
}
